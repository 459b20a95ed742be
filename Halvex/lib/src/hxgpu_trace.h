/* The ray casting of the CUDA frames, one pixel at a time, written against
 * a volume reader: the kernels read a texture object, and the host reads a
 * copy of the stored samples with the same filter, so that machines without
 * a GPU can run every ray the kernels would cast and compare the frames with
 * the OpenCL ones. The algorithms are the OpenCL trace program's. C++ only. */
#ifndef HXGPU_TRACE_H
#define HXGPU_TRACE_H

#include "hxgpu_math.h"

/* Layer flags as the layer tables carry them. */
#define HX_GPU_LAYER_AMBIENT 1
#define HX_GPU_LAYER_DIFFUSE 2
#define HX_GPU_LAYER_SPECULAR 4
#define HX_GPU_LAYER_ONE_COLOR 8
/* What the ray kernels read of a layer: its transfer tables (each pointer
 * addresses entry 1, so that index -1 is the leading zero), the matrix from
 * layer 0's voxels into its own, shading data, one-colour RGB and flags. */
typedef struct LAYER_SHADE_DATA_CUDA {
    HXVec3 volumeDim;
    HXVec3 gradDelta;
    HXVec3 light;
    /* Voxels to the physical shading space (hxGpuShadingScale). */
    HXVec3 scale;
} LAYER_SHADE_DATA_CUDA;

typedef struct CUDA_DEVICE_LAYER {
    const float *integralOpacity;
    const float *resampledOpacity;
    /* Ambient, diffuse, specular. */
    const HXVec3 *integralColors[3];
    const HXVec3 *resampledColors[3];
    HXVec4 layerMatrix[3];
    LAYER_SHADE_DATA_CUDA shadeData;
    HXVec3 color;
    int flags;
    float gradientThreshold;
    /* The step ratio the integral tables were made for. */
    float stepRatio;
} CUDA_DEVICE_LAYER;

/* Passed by value to every ray kernel: the rendered layer (its light in the
 * frame's voxel space) and the frame's settings; flags are the context's
 * combined with the layer's. */
typedef struct CUDA_DEVICE_CONTEXT {
    CUDA_DEVICE_LAYER layer;
    float minOpacity;
    float maxOpacity;
    float specularShinyness;
    float specularThreshold;
    int cntClippingPlanes;
    int nRayFractionalSteps;
    float rayStepFactor;
    int flags;
    int currentLayer;
    int cntLayers;
    int lightType;
    int renderMethod;
} CUDA_DEVICE_CONTEXT;

/* The projection rows from voxel coordinates to clip space and the item
 * masks of a contour cut. */
typedef struct CUT_DATA_CUDA {
    HXVec4 projection[4];
    unsigned firstItemMask;
    unsigned lastItemMask;
    int cntScanlineItems;
    int cntClippingPlanes;
    int contourLength;
} CUT_DATA_CUDA;

#ifdef __cplusplus

namespace hxgpu {

/* The filtered sample at a normalised position as a stored value; the small
 * bias keeps a read on a voxel centre at that voxel's value. */
template <typename Volume>
HX_HOST_DEVICE inline int traceSample(const Volume &volume, HXVec3 p)
{
    return (int)(volume(p) * 65535.0f + 1.0f / 64.0f);
}

template <typename Volume>
HX_HOST_DEVICE inline HXVec3 gradient(const Volume &volume, HXVec3 p, HXVec3 d)
{
    return hxGpuVec3(volume(hxGpuVec3(p.x + d.x, p.y, p.z)) - volume(hxGpuVec3(p.x - d.x, p.y, p.z)),
                     volume(hxGpuVec3(p.x, p.y + d.y, p.z)) - volume(hxGpuVec3(p.x, p.y - d.y, p.z)),
                     volume(hxGpuVec3(p.x, p.y, p.z + d.z)) - volume(hxGpuVec3(p.x, p.y, p.z - d.z)));
}

/* The difference of a colour table (entry-1 pointer) between two densities. */
HX_HOST_DEVICE inline HXVec3 colourStep(const HXVec3 *table, int from, int to)
{
    return hxGpuSub3(table[to], table[from]);
}

/* The running state of one layer along a ray; the pixel it composes into is
 * kept apart, since fused layers share it. exponent is the ray's step ratio
 * over the tables' (hxGpuRayStepOpacity). */
struct LayerRay {
    HXVec3 p;
    HXVec3 step;
    HXVec3 ray;
    int normal;
    int prev;
    float exponent;
};

template <typename Volume>
HX_HOST_DEVICE inline LayerRay startLayerRay(const Volume &volume, const HXGpuRay &t)
{
    LayerRay r;
    r.p = t.p;
    r.step = t.step;
    r.ray = t.ray;
    r.normal = t.normal;
    r.prev = traceSample(volume, r.p);
    r.exponent = 1.0f;
    return r;
}

/* One step of a layer: ambient only, shaded at the step's start point (or,
 * atEnd, its end; the entry normal standing in for the gradient on a first
 * step that enters through a face), or, for a one-colour layer of a fused
 * frame, its colour weighted by the opacity. Returns 1 when the step is
 * clear, below minOpacity: it composes nothing. */
template <typename Volume>
HX_HOST_DEVICE inline int processStep(const Volume &volume, LayerRay *r, HXVec4 *pixel, const CUDA_DEVICE_LAYER *layer,
                           int flags, const CUDA_DEVICE_CONTEXT &context, float minOpacity, float stepScale,
                           float weight, bool shaded, bool first, bool resampled, bool atEnd)
{
    const HXVec3 start = r->p;
    r->p = hxGpuAdd3(r->p, hxGpuScale3(r->step, stepScale));
    const int to = traceSample(volume, r->p);
    int from = r->prev;
    float denom = weight;
    const float opacity = hxGpuRayStepOpacity(
        hxGpuFrameStepOpacity(resampled ? layer->resampledOpacity : layer->integralOpacity, &from, to, &denom), weight,
        r->exponent, &denom);
    r->prev = to;
    if (opacity < minOpacity)
        return 1;
    if (flags & HX_GPU_LAYER_ONE_COLOR) {
        *pixel = hxGpuUpdatePixel(*pixel, opacity, hxGpuScale3(layer->color, opacity));
        return 0;
    }
    const HXVec3 *const *colours = resampled ? layer->resampledColors : layer->integralColors;
    HXVec3 colour = hxGpuVec3(0.0f, 0.0f, 0.0f);
    if (flags & HX_GPU_LAYER_AMBIENT)
        colour = colourStep(colours[0], from, to);
    if (shaded) {
        const LAYER_SHADE_DATA_CUDA &shade = layer->shadeData;
        const HXVec3 at = atEnd ? r->p : start;
        const HXVec3 grad = hxGpuShadingGradient(
            first && r->normal ? hxGpuUnpackVector3(r->normal) : gradient(volume, at, shade.gradDelta), shade.scale);
        const HXVec3 light = hxGpuSampleLight(context.lightType == HXLightDirectional, shade.light, at,
                                              shade.volumeDim, shade.scale);
        const HXVec2 f = hxGpuShading(grad, r->ray, light, context.specularThreshold, context.specularShinyness);
        colour = hxGpuAdd3(colour, hxGpuScale3(colourStep(colours[1], from, to), f.x));
        if (f.y != 0.0f)
            colour = hxGpuAdd3(colour, hxGpuScale3(colourStep(colours[2], from, to), f.y));
    }
    *pixel = hxGpuUpdatePixel(*pixel, opacity, hxGpuScale3(colour, denom));
    return 0;
}

/* A coarse step tested with the integral table and, when visible, redone in
 * sub-steps with the resampled tables from the coarse step's density, each
 * shaded at its end, as the CPU refines. Returns 1 when the coarse step is
 * clear. */
template <typename Volume>
HX_HOST_DEVICE inline int processFractionalStep(const Volume &volume, LayerRay *r, HXVec4 *pixel,
                                     const CUDA_DEVICE_LAYER *layer, int flags, const CUDA_DEVICE_CONTEXT &context,
                                     float stepScale, bool shaded)
{
    const HXVec3 end = hxGpuAdd3(r->p, hxGpuScale3(r->step, stepScale));
    const int to = traceSample(volume, end);
    int from = r->prev;
    float denom = stepScale;
    const float coarse = hxGpuRayStepOpacity(hxGpuFrameStepOpacity(layer->integralOpacity, &from, to, &denom),
                                             stepScale, r->exponent, &denom);
    const int clear = coarse < context.minOpacity;
    if (!clear) {
        LayerRay sub = *r;
        sub.prev = from;
        const float factor = context.rayStepFactor;
        int count;
        float remainder;
        const int partial = hxGpuFractionalSteps(stepScale, factor, &count, &remainder);
        for (int i = 0; i < count; ++i)
            processStep(volume, &sub, pixel, layer, flags, context, context.minOpacity, factor, 1.0f, shaded, false,
                        true, true);
        if (partial)
            processStep(volume, &sub, pixel, layer, flags, context, context.minOpacity, remainder, remainder / factor,
                        shaded, false, true, true);
    }
    r->p = end;
    r->prev = to;
    return clear;
}

/* Opacity and ambient colour of one density, from the integral tables. */
HX_HOST_DEVICE inline HXVec4 densityPixel(const CUDA_DEVICE_LAYER *layer, int v)
{
    if (v < 0 || v > 65535)
        return HXVec4{ 0.0f, 0.0f, 0.0f, 0.0f };
    const float *I = layer->integralOpacity;
    const HXVec3 c = colourStep(layer->integralColors[0], v - 1, v);
    return HXVec4{ I[v] - I[v - 1], c.x, c.y, c.z };
}

/* MIP, MinIP and AIP on the voxel planes of the major axis, as the CPU
 * samples them, whatever the spacing or the step of the composite rays. */
template <typename Volume>
HX_HOST_DEVICE inline HXVec4 traceProjection(const Volume &volume, const HXGpuRay &t, const CUDA_DEVICE_LAYER *layer,
                                  int method)
{
    const HXVec3 dim = layer->shadeData.volumeDim;
    const HXVec3 origin = hxGpuSub3(hxGpuMul3(t.p, dim), hxGpuVec3(0.5f, 0.5f, 0.5f));
    const HXVec3 along = hxGpuScale3(hxGpuMul3(t.step, dim), (float)(t.nSteps - 1) + t.lastStep);
    const float start[3] = { origin.x, origin.y, origin.z };
    const float path[3] = { along.x, along.y, along.z };
    const bool extreme = method == HXTraceMIP || method == HXTraceMinIP;
    const HXGpuProjectionPlanes planes = hxGpuProjectionPlanes(start, path, extreme);
    const auto sampleAt = [&](float f) {
        const HXVec3 q = hxGpuAdd3(origin, hxGpuScale3(along, f));
        return traceSample(volume, hxGpuDiv3(hxGpuAdd3(q, hxGpuVec3(0.5f, 0.5f, 0.5f)), dim));
    };
    int v = method == HXTraceMinIP ? 65536 : -1;
    float sum = 0.0f, weight = 0.0f;
    const auto take = [&](int s, float w) {
        v = method == HXTraceMinIP ? (s < v ? s : v) : (s > v ? s : v);
        sum += w * (float)s;
        weight += w;
    };
    if (planes.startSample)
        take(sampleAt(0.0f), planes.startWeight);
    if (planes.endSample)
        take(sampleAt(1.0f), planes.endWeight);
    for (int i = 0; i < planes.count; ++i) {
        const float plane = (float)(planes.first + i * planes.sign);
        take(sampleAt((plane - start[planes.m]) / path[planes.m]), 1.0f);
    }
    if (method == HXTraceAIP)
        v = weight > 0.0f ? (int)(sum / weight) : -1;
    return densityPixel(layer, v);
}

/* One step of a single-layer composite ray; 1 when it is clear. Sub-steps
 * refine whole steps only; a one-colour ray composes clear steps too where
 * it walks the planes, as the CPU's plane loop does. */
template <typename Volume>
HX_HOST_DEVICE inline int compositeStep(const Volume &volume, LayerRay *r, HXVec4 *pixel,
                                        const CUDA_DEVICE_CONTEXT &context, int flags, float scale, bool shaded,
                                        bool fractional, bool first, bool planes)
{
    if (fractional && scale == 1.0f)
        return processFractionalStep(volume, r, pixel, &context.layer, flags, context, 1.0f, shaded);
    const float least = planes && (flags & HX_GPU_LAYER_ONE_COLOR) ? -1.0f : context.minOpacity;
    return processStep(volume, r, pixel, &context.layer, flags, context, least, scale, scale, shaded, first, false,
                       false);
}

/* Composite tracing of one layer (ambient only, shaded, shaded with
 * sub-steps, or one colour) at the CPU caster's sample points: the entry
 * segment, the voxel planes, the exit segment (hxGpuSegmentSteps). */
template <typename Volume>
HX_HOST_DEVICE inline HXVec4 traceComposite(const Volume &volume, const HXGpuRay &t, const CUDA_DEVICE_CONTEXT &context,
                                 bool shaded, bool fractional, bool oneColour = false)
{
    LayerRay r = startLayerRay(volume, t);
    const HXVec3 dim = context.layer.shadeData.volumeDim;
    const HXVec3 entry = hxGpuSub3(hxGpuMul3(r.p, dim), hxGpuVec3(0.5f, 0.5f, 0.5f));
    const HXVec3 d = hxGpuMul3(r.step, dim);
    const float ax = fabsf(d.x), ay = fabsf(d.y), az = fabsf(d.z);
    const int m = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;
    const float entryM = m == 0 ? entry.x : m == 1 ? entry.y : entry.z;
    const float stepM = m == 0 ? d.x : m == 1 ? d.y : d.z;
    const int sign = stepM > 0.0f ? 1 : -1;
    const float start = hxGpuSnapToPlane(entryM);
    const float end = hxGpuSnapToPlane(entryM + stepM * ((float)(t.nSteps - 1) + t.lastStep));
    if (t.perspective)
        r.exponent = hxGpuRayStepExponent(d, context.layer.shadeData.scale, context.layer.stepRatio);
    HXVec4 pixel = { 0.0f, 0.0f, 0.0f, 0.0f };
    /* The one-colour bit only selects the single-layer method here. */
    const int flags = (context.flags & ~HX_GPU_LAYER_ONE_COLOR) | (oneColour ? HX_GPU_LAYER_ONE_COLOR : 0);
    float rest;
    int whole = hxGpuSegmentSteps(start, end, sign, &rest);
    int i = 0, clear = 0;
    for (; i < whole && !clear; ++i) {
        clear = compositeStep(volume, &r, &pixel, context, flags, 1.0f, shaded, fractional, i == 0, false);
        if (pixel.x >= context.maxOpacity)
            return pixel;
    }
    if (!clear) {
        if (rest > 0.0f)
            compositeStep(volume, &r, &pixel, context, flags, rest, shaded, fractional, whole == 0, false);
        return pixel;
    }
    int first;
    const int planes = hxGpuSegmentPlanes(start + (float)(i * sign), end, sign, &first);
    if (!planes)
        return pixel;
    /* From the plane before the first, without a previous density. */
    r.p = hxGpuAdd3(t.p, hxGpuScale3(r.step, ((float)(first - sign) - start) * (float)sign));
    r.prev = -1;
    for (int k = 0; k < planes; ++k) {
        compositeStep(volume, &r, &pixel, context, flags, 1.0f, shaded, fractional, false, true);
        if (pixel.x >= context.maxOpacity)
            return pixel;
    }
    r.prev = traceSample(volume, r.p);
    whole = hxGpuSegmentSteps((float)(first + (planes - 1) * sign), end, sign, &rest);
    for (int k = 0; k < whole; ++k) {
        compositeStep(volume, &r, &pixel, context, flags, 1.0f, shaded, fractional, false, false);
        if (pixel.x >= context.maxOpacity)
            return pixel;
    }
    if (rest > 0.0f)
        compositeStep(volume, &r, &pixel, context, flags, rest, shaded, fractional, false, false);
    return pixel;
}

template <typename Volume>
HX_HOST_DEVICE inline HXVec4 traceOneColor(const Volume &volume, const HXGpuRay &t, const CUDA_DEVICE_LAYER *layer,
                                const CUDA_DEVICE_CONTEXT &context)
{
    const float acc = hxGpuClamp01(traceComposite(volume, t, context, false, false, true).x);
    return HXVec4{ acc, layer->color.x * acc, layer->color.y * acc, layer->color.z * acc };
}

/* A fused layer: its ray in its own voxel space, its tables, shading data
 * and flags. */
struct FusedLayer {
    LayerRay r;
    const CUDA_DEVICE_LAYER *layer;
    int flags;
    bool shaded;
};

template <typename Volume>
HX_HOST_DEVICE inline void startFusedLayer(const Volume &volume, FusedLayer *l, const CUDA_DEVICE_LAYER *layers, int index,
                                const CUDA_DEVICE_CONTEXT &context, const HXGpuRay &t, HXVec3 dim0, bool shadedKernel)
{
    if (index == 0) {
        l->layer = &context.layer;
        l->flags = context.flags;
        l->r = startLayerRay(volume, t);
    } else {
        l->layer = &layers[index];
        l->flags = l->layer->flags;
        HXGpuRay own;
        hxGpuLayerRay(l->layer->layerMatrix, dim0, l->layer->shadeData.volumeDim, &t, &own);
        l->r = startLayerRay(volume, own);
    }
    if (t.perspective)
        l->r.exponent = hxGpuRayStepExponent(hxGpuMul3(l->r.step, l->layer->shadeData.volumeDim),
                                             l->layer->shadeData.scale, l->layer->stepRatio);
    l->shaded = shadedKernel && !(l->flags & HX_GPU_LAYER_ONE_COLOR) && (l->flags & (HX_GPU_LAYER_DIFFUSE | HX_GPU_LAYER_SPECULAR));
}

template <typename Volume>
HX_HOST_DEVICE inline void fusedStep(const Volume &volume, FusedLayer *l, HXVec4 *pixel, const CUDA_DEVICE_CONTEXT &context,
                          float scale, bool first, bool fractional)
{
    if (fractional)
        processFractionalStep(volume, &l->r, pixel, l->layer, l->flags, context, scale, l->shaded);
    else
        processStep(volume, &l->r, pixel, l->layer, l->flags, context,
                    (l->flags & HX_GPU_LAYER_ONE_COLOR) ? -1.0f : context.minOpacity, scale, scale, l->shaded, first,
                    false, false);
}


/* One layer of a frame: the shaded kernel's method, or the unshaded
 * kernel's per the context's render method. column is the pixel's curve
 * record (point, vertical, ray direction) or null; the context's light is
 * turned into the column's axes for it. */
template <bool Shaded, typename Volume>
HX_HOST_DEVICE inline HXVec4 traceLayer(const Volume &volume, const HXGpuRay &t, CUDA_DEVICE_CONTEXT &context,
                                        const HXVec3 *column)
{
    const int method = context.renderMethod;
    if (Shaded) {
        if (column)
            context.layer.shadeData.light = hxGpuCurveLight(column[1], column[2], context.layer.shadeData.light);
        return traceComposite(volume, t, context, true, method == HXTraceFractional);
    }
    if (method == HXTraceMPR)
        return densityPixel(&context.layer, traceSample(volume, t.p));
    if (method == HXTraceMIP || method == HXTraceMinIP || method == HXTraceAIP)
        return traceProjection(volume, t, &context.layer, method);
    if (method == HXTraceOneColor)
        return traceOneColor(volume, t, &context.layer, context);
    if (method == HXTraceNoShade)
        return traceComposite(volume, t, context, false, false);
    return HXVec4{ 0.0f, 0.0f, 0.0f, 0.0f };
}

/* Three or four layers stepped together (volumes[i] reads layer i); at each
 * step the higher layers go first, so at equal depth they lie in front. */
template <bool Shaded, typename Volume>
HX_HOST_DEVICE inline HXVec4 traceFused(const Volume *volumes, const HXGpuRay &t, const CUDA_DEVICE_CONTEXT &context,
                                        const CUDA_DEVICE_LAYER *layers, HXVec3 dim0)
{
    const int count = context.cntLayers > 3 ? 4 : 3;
    FusedLayer l[4];
    for (int i = 0; i < count; ++i)
        startFusedLayer(volumes[i], &l[i], layers, i, context, t, dim0, Shaded);
    HXVec4 pixel = { 0.0f, 0.0f, 0.0f, 0.0f };
    for (int i = 0; i < t.nSteps; ++i) {
        const float scale = i == t.nSteps - 1 ? t.lastStep : 1.0f;
        for (int k = count - 1; k >= 0; --k)
            fusedStep(volumes[k], &l[k], &pixel, context, scale, i == 0, false);
        if (pixel.x >= context.maxOpacity)
            break;
    }
    return pixel;
}

/* Two layers stepped together, layer 1 first. Shaded frames refine with
 * fractional steps: both layers on the first and the last step, layer 0 on
 * every step and layer 1 where it is shaded. */
template <bool Shaded, typename Volume>
HX_HOST_DEVICE inline HXVec4 traceFused2(const Volume *volumes, const HXGpuRay &t, const CUDA_DEVICE_CONTEXT &context,
                                         const CUDA_DEVICE_LAYER *layers, HXVec3 dim0)
{
    FusedLayer l[2];
    startFusedLayer(volumes[0], &l[0], layers, 0, context, t, dim0, Shaded);
    startFusedLayer(volumes[1], &l[1], layers, 1, context, t, dim0, Shaded);
    const bool fractional = Shaded && context.renderMethod == HXTraceFractional;
    HXVec4 pixel = { 0.0f, 0.0f, 0.0f, 0.0f };
    for (int i = 0; i < t.nSteps; ++i) {
        const bool last = i == t.nSteps - 1;
        const float scale = last ? t.lastStep : 1.0f;
        const bool edge = i == 0 || last;
        fusedStep(volumes[1], &l[1], &pixel, context, scale, i == 0, fractional && (edge || l[1].shaded));
        /* Unshaded, the ray ends as soon as either layer makes it opaque. */
        if (!Shaded && pixel.x >= context.maxOpacity)
            break;
        fusedStep(volumes[0], &l[0], &pixel, context, scale, i == 0, fractional);
        if (pixel.x >= context.maxOpacity)
            break;
    }
    return pixel;
}

/* A ray of hxTraceRays: nSteps steps from the origin (voxel units, centres
 * at integers, so half a voxel from the texel corner), unclipped; the colour
 * kinds are the low bits of the context's flags (1 ambient, 2 diffuse,
 * 4 specular), unshaded. */
template <typename Volume>
HX_HOST_DEVICE inline HXVec4 traceRay(const Volume &volume, HXVec3 origin, HXVec3 direction, HXVec3 volumeDim,
                                      int nSteps, const CUDA_DEVICE_CONTEXT &context)
{
    const CUDA_DEVICE_LAYER &layer = context.layer;
    HXVec3 p = hxGpuDiv3(hxGpuAdd3(origin, hxGpuVec3(0.5f, 0.5f, 0.5f)), volumeDim);
    const HXVec3 step = hxGpuDiv3(direction, volumeDim);
    int prev = traceSample(volume, p);
    HXVec4 pixel = { 0.0f, 0.0f, 0.0f, 0.0f };
    for (int s = 0; s < nSteps; ++s) {
        p = hxGpuAdd3(p, step);
        const int to = traceSample(volume, p);
        int from = prev;
        prev = to;
        float denom = 1.0f;
        const float opacity = hxGpuStepOpacity(layer.integralOpacity, &from, to, &denom);
        /* A step touching stored value 0 is outside the data. */
        if (from == 0 || to == 0 || !(opacity > context.minOpacity))
            continue;
        HXVec3 colour = { 0.0f, 0.0f, 0.0f };
        for (int kind = 0; kind < 3; ++kind) {
            if (context.flags & (1 << kind))
                colour = hxGpuAdd3(colour, colourStep(layer.integralColors[kind], from, to));
        }
        pixel = hxGpuUpdatePixel(pixel, opacity, hxGpuScale3(colour, denom));
        if (pixel.x >= context.maxOpacity)
            break;
    }
    return pixel;
}

/* The frame's light (given in the frame layer's voxels) in a rendered
 * layer's voxels: through its matrix in a fused frame, as a direction for a
 * directional light; a directional light stays a unit vector. */
HX_HOST_DEVICE inline HXVec3 layerLight(const CUDA_DEVICE_LAYER &layer, HXVec3 light, bool directional, bool fused)
{
    HXVec3 v = light;
    if (fused) {
        v = hxGpuTransformVector(layer.layerMatrix, light);
        if (!directional)
            v = hxGpuAdd3(v, hxGpuVec3(layer.layerMatrix[0].w, layer.layerMatrix[1].w, layer.layerMatrix[2].w));
    }
    return directional ? hxGpuNormalize3(v) : v;
}

/* What a kernel's volume texture reads beyond the box: 0, as OpenCL's
 * samplers do, or the nearest edge voxel. */
enum HXGpuEdge { HX_GPU_EDGE_ZERO, HX_GPU_EDGE_CLAMP };

/* Sections often start outside the box (a pick from the eye): there they
 * must read 0, or a visible edge voxel would be met at the segment's start
 * rather than where the segment reaches the volume. */
const HXGpuEdge sectionEdge = HX_GPU_EDGE_ZERO;

/* The first visible point along the segment from start to end as a
 * fraction of its length, or -1. Points are in voxel units with texel
 * corners at integers, as the CPU sections take them; unit steps; T is the
 * integral opacity at entry 1, so that a step from density -1 reads the
 * leading zero. */
template <typename Volume>
HX_HOST_DEVICE inline float sectionIntersection(const Volume &volume, HXVec3 start, HXVec3 end, HXVec3 volumeDim,
                                                const float *T, float minOpacity)
{
    const HXVec3 v = hxGpuSub3(end, start);
    const float segmentLength = sqrtf(hxGpuDot3(v, v));
    const HXVec3 direction = segmentLength > 0.0f ? hxGpuScale3(v, 1.0f / segmentLength) : hxGpuVec3(0.0f, 0.0f, 0.0f);
    HXVec3 p = hxGpuDiv3(start, volumeDim);
    const HXVec3 step = hxGpuDiv3(direction, volumeDim);
    int prev = traceSample(volume, p);
    for (int path = 0; path < segmentLength; ++path) {
        p = hxGpuAdd3(p, step);
        const int intensity = traceSample(volume, p);
        if (prev == intensity)
            prev = intensity - 1;
        const float opacity = (T[intensity] - T[prev]) / (float)(intensity - prev);
        if (opacity > minOpacity)
            return path / segmentLength;
        prev = intensity;
    }
    return -1.0f;
}

/* The visible voxel of one candidate octree leaf (4 x 4 x 4 voxels, leaves
 * stored x fastest) nearest to the point, measured from voxel centres at
 * i + 0.5; voxels reads a stored value at integer coordinates inside the
 * volume, T is the integral opacity at entry 1. The distance is -1 when
 * the leaf has no visible voxel. */
template <typename Voxels>
HX_HOST_DEVICE inline float nearestLeafVoxel(const Voxels &voxels, const int dim[3], const int leafCounts[3],
                                             int leafIndex, HXVec3 point, const float *T, float minOpacity,
                                             int voxel[3])
{
    const int n = leafIndex / leafCounts[0];
    const int x0 = 4 * (leafIndex % leafCounts[0]);
    const int y0 = 4 * (n % leafCounts[1]);
    const int z0 = 4 * (n / leafCounts[1]);
    double best = INFINITY;
    voxel[0] = voxel[1] = voxel[2] = 0;
    for (int z = z0; z < z0 + 4 && z < dim[2]; ++z) {
        const double dz = (double)z + 0.5 - (double)point.z;
        for (int y = y0; y < y0 + 4 && y < dim[1]; ++y) {
            const double dy = (double)y + 0.5 - (double)point.y;
            for (int x = x0; x < x0 + 4 && x < dim[0]; ++x) {
                const int v = voxels(x, y, z);
                if (!(T[v] - T[v - 1] > minOpacity))
                    continue;
                const double dx = (double)x + 0.5 - (double)point.x;
                const double squared = dx * dx + dy * dy + dz * dz;
                if (squared < best) {
                    best = squared;
                    voxel[0] = x;
                    voxel[1] = y;
                    voxel[2] = z;
                }
            }
        }
    }
    return best < INFINITY ? (float)sqrt(best) : -1.0f;
}

HX_HOST_DEVICE inline float cutDot(HXVec4 row, float x, float y, float z)
{
    return row.x * x + row.y * y + row.z * z + row.w;
}

/* The screen position of voxel (x, y, z); its clip-space w is the depth. */
HX_HOST_DEVICE inline HXVec2 cutProject(const CUT_DATA_CUDA &data, float x, float y, float z, float *depth)
{
    const float w = cutDot(data.projection[3], x, y, z);
    const float inverse = w == 0.0f ? 0.0f : 1.0f / w;
    *depth = w;
    HXVec2 p;
    p.x = cutDot(data.projection[0], x, y, z) * inverse;
    p.y = cutDot(data.projection[1], x, y, z) * inverse;
    return p;
}

/* Mask word item of row y in plane z of a volume nx voxels wide: whole
 * runs where both ends agree and nothing between them crosses the contour
 * or a clip plane, voxel by voxel otherwise. Voxel centres are at integers
 * in the projection's and the planes' voxel space. */
HX_HOST_DEVICE inline unsigned cutContourWord(int nx, const CUT_DATA_CUDA &data, const HXVec2 *contour,
                                              const HXVec4 *clippingPlanes, int item, int y, int z)
{
    const int x0 = 32 * item;
    const int nBits = nx - x0 < 32 ? nx - x0 : 32;
    unsigned itemMask = 0xffffffffu;
    if (item == 0)
        itemMask = data.firstItemMask;
    if (item == data.cntScanlineItems - 1)
        itemMask = data.lastItemMask;
    const int n = data.contourLength;
    const int clip = data.cntClippingPlanes > 0
                         ? hxGpuClipBox(clippingPlanes, data.cntClippingPlanes,
                                        hxGpuVec3((float)x0 + (float)(nBits - 1) * 0.5f, (float)y, (float)z),
                                        hxGpuVec3((float)nBits, 1.0f, 1.0f))
                         : 0;
    if (clip == 1)
        return 0;
    float depthFirst;
    float depthLast;
    const HXVec2 first = cutProject(data, (float)x0, (float)y, (float)z, &depthFirst);
    const HXVec2 last = cutProject(data, (float)(x0 + nBits - 1), (float)y, (float)z, &depthLast);
    const int insideFirst = hxGpuContourTest(contour, n, first, depthFirst) != 0;
    const int insideLast = hxGpuContourTest(contour, n, last, depthLast) != 0;
    if (insideFirst == insideLast) {
        if (depthFirst > 0.0f && depthLast > 0.0f && clip == 0 && !hxGpuCrossesContour(contour, n, first, last))
            return insideFirst ? itemMask : 0;
        if (depthFirst * depthLast >= 0.0f && !(depthFirst > 0.0f && depthLast > 0.0f))
            return 0;
    }
    unsigned bits = 0;
    for (int i = 0; i < nBits; ++i) {
        float depth;
        const HXVec2 p = cutProject(data, (float)(x0 + i), (float)y, (float)z, &depth);
        if (hxGpuContourTest(contour, n, p, depth) == 0)
            continue;
        if (clip == 2
            && hxGpuClipBox(clippingPlanes, data.cntClippingPlanes, hxGpuVec3((float)(x0 + i), (float)y, (float)z),
                            hxGpuVec3(1.0f, 1.0f, 1.0f))
                   == 1)
            continue;
        bits |= 1u << i;
    }
    return bits & itemMask;
}

} // namespace hxgpu

#endif /* __cplusplus */

#endif /* HXGPU_TRACE_H */
