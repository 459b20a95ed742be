/* Trace program: the rays of a frame, one to four layers, and the rays of
 * hxTraceRays. */

#define HX_CAST_RAY_ARGUMENTS \
    sampler_t sampler, int width, int height, \
    RAY_CAST_DATA_OPENCL_DEVICE rayCastData, __global uchar *image, \
    __global const float *depth_buffer, __global const uint *mask, \
    __global const float3 *curveData, OPENCL_DEVICE_CONTEXT context, \
    __global const OPENCL_DEVICE_LAYER *layers, __global const float4 *clippingPlanes

/* A linearly filtered sample at a normalised position as a stored value.
 * The small bias keeps a read on a voxel centre at that voxel's value: the
 * normalised coordinate is not exact in float, and a plain truncation of a
 * sum a hair below the value would give the next lower density. */
static int hxTraceSample(__read_only image3d_t volume, sampler_t sampler, float3 p)
{
    return (int)(read_imagef(volume, sampler, (float4)(p, 0.0f)).x * 65535.0f + 1.0f / 64.0f);
}

/* The colour byte of a composed channel; truncated, as the frames do. */
static uchar hxTraceByte(float value)
{
    return (uchar)(255.0f * clamp(value, 0.0f, 1.0f));
}


/* Three 10-bit two's-complement fields, x lowest. */
static int hxPackVector3(float3 v)
{
    return ((int)(v.x * 511.0f) & 0x3ff) | (((int)(v.y * 511.0f) & 0x3ff) << 10)
        | (((int)(v.z * 511.0f) & 0x3ff) << 20);
}

static float3 hxUnpackVector3(int n)
{
    return (float3)((float)((n << 22) >> 22), (float)((n << 12) >> 22), (float)((n << 2) >> 22))
        * (1.0f / 511.0f);
}

static float3 hxTransformPoint(const float4 *m, float3 p)
{
    return (float3)(dot(m[0].xyz, p) + m[0].w, dot(m[1].xyz, p) + m[1].w, dot(m[2].xyz, p) + m[2].w);
}

static float3 hxTransformVector(const float4 *m, float3 v)
{
    return (float3)(dot(m[0].xyz, v), dot(m[1].xyz, v), dot(m[2].xyz, v));
}

/* The ray of pixel (x, y) clipped to the box, the planes, the background
 * depth and the frame's depth range; 0 when the pixel is not traced. */
static int hxComputeRayPath(int x, int y, const RAY_CAST_DATA_OPENCL_DEVICE *rcd,
                            const OPENCL_DEVICE_CONTEXT *context,
                            __global const float4 *clippingPlanes,
                            __global const float3 *curveData, __global const float *depth_buffer,
                            TRACE_LOCAL_DATA *out)
{
    const float xs = rcd->screenOffset.x + x * rcd->modelScale.x;
    const float ys = rcd->screenOffset.y + y * rcd->modelScale.y;
    const int parallel = rcd->projection == HXParallelProjection;
    float3 origin, direction;
    if (curveData) {
        const float3 c = curveData[3 * x];
        const float3 v = curveData[3 * x + 1];
        const float3 r = curveData[3 * x + 2];
        if (dot(v, v) == 0.0f)
            return 0;
        const float3 q = c + v * (ys * rcd->curveYScale);
        if (parallel) {
            origin = q;
            direction = r;
        } else {
            origin = hxTransformPoint(rcd->im, (float3)(0.0f));
            direction = q - origin;
        }
    } else {
        origin = hxTransformPoint(rcd->im, parallel ? (float3)(xs, ys, 0.0f) : (float3)(0.0f));
        direction = hxTransformVector(rcd->im, parallel ? (float3)(0.0f, 0.0f, 1.0f)
                                                        : (float3)(xs, ys, rcd->screenOffset.z));
    }
    const float maxz = parallel ? 1.0f : rcd->screenOffset.z;
    const float3 box = convert_float3(rcd->modelDimension - 1);
    /* The program is built for finite maths: an axis the ray runs parallel
     * to is decided by the origin alone, not by infinite slab distances. */
    const int3 parallelAxis = fabs(direction) < (float3)(1e-30f);
    if (any(parallelAxis & (origin < 0.0f || origin > box)))
        return 0;
    const float3 safe = select(direction, (float3)(1.0f), parallelAxis);
    const float3 t0 = (0.0f - origin) / safe;
    const float3 t1 = (box - origin) / safe;
    const float3 low = select(fmin(t0, t1), (float3)(-FLT_MAX), parallelAxis);
    const float3 high = select(fmax(t0, t1), (float3)(FLT_MAX), parallelAxis);
    float tnear = fmax(fmax(low.x, low.y), low.z);
    float tfar = fmin(fmin(high.x, high.y), high.z);
    for (int i = 0; i < context->cntClippingPlanes; ++i) {
        const float4 plane = clippingPlanes[i];
        const float nr = dot(plane.xyz, direction);
        float t = plane.w - dot(plane.xyz, origin);
        if (nr != 0.0f) {
            t /= nr;
            if (nr > 0.0f) {
                if (t > tnear)
                    tnear = t;
            } else if (t < tfar) {
                tfar = t;
            }
        } else if (t > 0.0f) {
            return 0;
        }
    }
    if (depth_buffer) {
        tfar = fmin(tfar, depth_buffer[x + y * rcd->depth_buffer_width] / maxz);
        if (!(tfar > tnear))
            return 0;
    }
    if (!parallel)
        tnear = fmax(tnear, 0.0f);
    const float screenZ = (context->flags & HX_FLAG_CURVED_RENDER) ? 0.0f : rcd->screenOffset.z;
    if ((context->flags & HX_FLAG_MPR_RENDER) && screenZ < tnear)
        return 0;
    if (context->flags & HX_FLAG_CLIP_BY_SCREEN)
        tnear = fmax(tnear, screenZ);
    if (context->flags & HX_FLAG_PROJECTIONS) {
        tnear = fmax(tnear, rcd->mipRange.x);
        tfar = fmin(tfar, rcd->mipRange.y);
    }
    if (!(tfar > tnear))
        return 0;
    const float3 ray = direction * rcd->scale;
    out->frameTraceData.frameData.ray = normalize(ray);
    const float3 dim = convert_float3(rcd->modelDimension);
    const float3 p = origin + direction * tnear;
    out->frameTraceData.traceData.p = (p + 0.5f) / dim;
    /* The face the ray enters through, 0 where it enters elsewhere: the
     * first step is lit by it, as on the CPU. */
    const float3 n = (float3)(p.x < 0.01f ? -1.0f : p.x > dim.x - 1.01f ? 1.0f : 0.0f,
                              p.y < 0.01f ? -1.0f : p.y > dim.y - 1.01f ? 1.0f : 0.0f,
                              p.z < 0.01f ? -1.0f : p.z > dim.z - 1.01f ? 1.0f : 0.0f);
    out->frameTraceData.frameData.normal = hxPackVector3(n);
    /* One voxel along the major axis a step, as the CPU steps. */
    const float3 path = direction * (tfar - tnear);
    const float3 a = fabs(path);
    const float stepsf = a.x >= a.y && a.x >= a.z ? a.x : a.y >= a.z ? a.y : a.z;
    if (!(stepsf > 0.0f))
        return 0;
    int nSteps = (int)stepsf;
    if ((float)nSteps < stepsf)
        ++nSteps;
    out->nSteps = nSteps;
    out->lastStep = stepsf - (float)(nSteps - 1);
    out->frameTraceData.traceData.step = (path / stepsf) / dim;
    return 1;
}

/* The running state of one layer along a ray; the pixel it composes into
 * is kept apart, since fused layers share it. */
typedef struct HXLayerRay {
    float3 p;
    float3 step;
    float3 ray;
    int normal;
    int prev;
    /* The ray's step ratio over the tables' (hxRayStepOpacity). */
    float exponent;
} HXLayerRay;

/* Layer flags as the tables' upload sets them. */
#define HX_TRACE_LAYER_AMBIENT 1
#define HX_TRACE_LAYER_SHADED 6
#define HX_TRACE_LAYER_ONE_COLOR 8

/* The opacity of the step from the previous sample to the sample at p; sets
 * *from and *denom for the colour differences. Without a previous sample
 * (-1, or 0 as on the CPU) or at the same density, the step is that of the
 * density alone. */
static float hxStepOpacity(__global const float *I, int *from, int to, float *denom)
{
    if (*from == to || *from <= 0)
        *from = to - 1;
    *denom = *denom / (float)(to - *from);
    return (I[to] - I[*from]) * *denom;
}

/* 1 - (1 - w)^e for w in (0, 1), as hxGpuOpacityPower takes it: near
 * e = 1 by a short logarithm and series, so that every device computes the
 * same value. */
static float hxOpacityPower(float w, float e)
{
    const float x = 1.0f - w;
    const float d = e - 1.0f;
    if (!(fabs(d) <= 0.03125f))
        return 1.0f - pow(x, e);
    const uint bits = as_uint(x);
    const int high = (bits & 0x7fffffu) > 0x3504f3u;
    const int k = (int)(bits >> 23) - 127 + high;
    const float f = as_float((bits & 0x7fffffu) | (high ? 0x3f000000u : 0x3f800000u)) - 1.0f;
    const float f2 = f * f;
    const float p = (1.000012600e+00f - 4.998506844e-01f * f) + f2 * (3.322624032e-01f - 2.547223331e-01f * f)
        + f2 * f2 * (2.232840085e-01f - 1.432042643e-01f * f);
    const float z = d * ((float)k * 0.693147181f + f * p);
    return w - x * (z + z * z * (0.5f + z * (1.0f / 6.0f)));
}

/* The opacity of a step of the given weight taken to the power of the
 * ray's step ratio over the tables' (hxGpuRayStepOpacity): in a perspective
 * frame each ray steps a length of its own. */
static float hxRayStepOpacity(float opacity, float weight, float exponent, float *denom)
{
    if (exponent == 1.0f || !(weight > 0.0f))
        return opacity;
    const float whole = opacity / weight;
    if (!(whole > 0.0f) || !(whole < 1.0f))
        return opacity;
    const float corrected = hxOpacityPower(whole, exponent);
    *denom *= corrected / whole;
    return corrected * weight;
}

static float hxRayStepExponent(float3 step, float3 scale, float tableRatio)
{
    const float exponent = length(step * scale) / tableRatio;
    return exponent > 0.0f && exponent < 1e30f && fabs(exponent - 1.0f) > 1e-6f ? exponent : 1.0f;
}

static float4 hxUpdatePixel(float4 pixel, float opacity, float3 colour)
{
    colour = clamp(colour, 0.0f, 1.0f);
    const float transparency = 1.0f - pixel.x;
    pixel.x += opacity * transparency;
    pixel.yzw += colour * transparency;
    return pixel;
}

static float3 hxGradient(__read_only image3d_t volume, sampler_t sampler, float3 p, float3 delta)
{
    const float4 q = (float4)(p, 0.0f);
    return (float3)(read_imagef(volume, sampler, q + (float4)(delta.x, 0.0f, 0.0f, 0.0f)).x
                        - read_imagef(volume, sampler, q - (float4)(delta.x, 0.0f, 0.0f, 0.0f)).x,
                    read_imagef(volume, sampler, q + (float4)(0.0f, delta.y, 0.0f, 0.0f)).x
                        - read_imagef(volume, sampler, q - (float4)(0.0f, delta.y, 0.0f, 0.0f)).x,
                    read_imagef(volume, sampler, q + (float4)(0.0f, 0.0f, delta.z, 0.0f)).x
                        - read_imagef(volume, sampler, q - (float4)(0.0f, 0.0f, delta.z, 0.0f)).x);
}

/* The unit direction from a point light (voxel centres at integers) to a
 * sample at p (normalised, centres half a voxel in), in physical space;
 * none within 1/256 of a scaled voxel of the light, where the direction is
 * only rounding (hxGpuSampleLight). */
static float3 hxPointLight(float3 light, float3 p, float3 volumeDim, float3 scale)
{
    const float3 v = (p * volumeDim - 0.5f - light) * scale;
    const float nearest = 1.0f / 256.0f;
    return dot(v, v) < nearest * nearest ? (float3)(0.0f) : normalize(v);
}

/* Diffuse and specular factors of a gradient. */
static float2 hxShading(float3 grad, float3 ray, float3 light, const OPENCL_DEVICE_CONTEXT *context)
{
    const float length2 = dot(grad, grad);
    const float3 n = length2 > 0.0f ? grad * rsqrt(length2) : (float3)(0.0f);
    const float nl = dot(n, light);
    const float ds = clamp(dot(n, ray) < 0.0f ? -nl : nl, 0.0f, 1.0f);
    const float rr = dot(2.0f * nl * n - light, ray);
    float ss = rr > context->specularThreshold ? pow(rr, context->specularShinyness) : 0.0f;
    if (ds < 0.001f)
        ss = 0.0f;
    return (float2)(ds, ss);
}

/* One step of a layer: ambient only, shaded at the step's start point (or,
 * atEnd, its end; the entry normal standing in for the gradient on a first
 * step that enters through a face), or, for a one-colour layer of a fused
 * frame, its colour weighted by the opacity. Returns 1 when the step is
 * clear, below minOpacity: it composes nothing. */
static int hxProcessStep(__read_only image3d_t volume, sampler_t sampler, HXLayerRay *r,
                         float4 *pixel, __global const OPENCL_DEVICE_LAYER *layer,
                         const LAYER_SHADE_DATA *shade, int flags,
                         const OPENCL_DEVICE_CONTEXT *context, float minOpacity, float stepScale,
                         float weight, int shaded, int first, int resampled, int atEnd)
{
    const float3 start = r->p;
    r->p += r->step * stepScale;
    const int to = hxTraceSample(volume, sampler, r->p);
    int from = r->prev;
    float denom = weight;
    __global const float *I = (resampled ? layer->resampledOpacity : layer->integralOpacity) + 1;
    const float opacity = hxRayStepOpacity(hxStepOpacity(I, &from, to, &denom), weight, r->exponent, &denom);
    r->prev = to;
    if (opacity < minOpacity)
        return 1;
    if (flags & HX_TRACE_LAYER_ONE_COLOR) {
        *pixel = hxUpdatePixel(*pixel, opacity, layer->common.color * opacity);
        return 0;
    }
    __global const float3 *ambient = (resampled ? layer->resampledAmbientColors
                                                : layer->integralAmbientColors) + 1;
    float3 colour = (float3)(0.0f);
    if (flags & HX_TRACE_LAYER_AMBIENT)
        colour += ambient[to] - ambient[from];
    if (shaded) {
        __global const float3 *diffuse = (resampled ? layer->resampledDiffuseColors
                                                    : layer->integralDiffuseColors) + 1;
        __global const float3 *specular = (resampled ? layer->resampledSpecularColors
                                                     : layer->integralSpecularColors) + 1;
        const float3 at = atEnd ? r->p : start;
        /* In physical space, as hxGpuShadingGradient and hxGpuSampleLight
         * shade on the other devices. */
        const float3 grad = (first && r->normal ? hxUnpackVector3(r->normal)
                                                : hxGradient(volume, sampler, at, shade->gradDelta))
            / shade->scale;
        const float3 light = context->lightType == HXLightDirectional
            ? shade->light
            : hxPointLight(shade->light, at, shade->volumeDim, shade->scale);
        const float2 f = hxShading(grad, r->ray, light, context);
        colour += f.x * (diffuse[to] - diffuse[from]);
        if (f.y != 0.0f)
            colour += f.y * (specular[to] - specular[from]);
    }
    *pixel = hxUpdatePixel(*pixel, opacity, colour * denom);
    return 0;
}

/* A coarse step tested with the integral table and, when visible, redone in
 * sub-steps with the resampled tables from the coarse step's density, each
 * shaded at its end, as the CPU refines. Returns 1 when the coarse step is
 * clear. */
static int hxProcessFractionalStep(__read_only image3d_t volume, sampler_t sampler,
                                   HXLayerRay *r, float4 *pixel,
                                   __global const OPENCL_DEVICE_LAYER *layer,
                                   const LAYER_SHADE_DATA *shade, int flags,
                                   const OPENCL_DEVICE_CONTEXT *context, float stepScale,
                                   int shaded)
{
    const float3 start = r->p;
    const float3 end = start + r->step * stepScale;
    const int to = hxTraceSample(volume, sampler, end);
    int from = r->prev;
    float denom = stepScale;
    const float coarse = hxRayStepOpacity(hxStepOpacity(layer->integralOpacity + 1, &from, to, &denom),
                                          stepScale, r->exponent, &denom);
    const int clear = coarse < context->minOpacity;
    if (!clear) {
        HXLayerRay sub = *r;
        sub.prev = from;
        const float factor = context->rayStepFactor;
        int count = (int)(stepScale / factor);
        float remainder = stepScale - (float)count * factor;
        for (int i = 0; i < count; ++i)
            hxProcessStep(volume, sampler, &sub, pixel, layer, shade, flags, context,
                          context->minOpacity, factor, 1.0f, shaded, 0, 1, 1);
        if (remainder > 1e-6f)
            hxProcessStep(volume, sampler, &sub, pixel, layer, shade, flags, context,
                          context->minOpacity, remainder, remainder / factor, shaded, 0, 1, 1);
    }
    r->p = end;
    r->prev = to;
    return clear;
}

static float4 hxTraceMPR(__read_only image3d_t volume, sampler_t sampler, float3 p,
                         __global const OPENCL_DEVICE_LAYER *layer)
{
    const int v = hxTraceSample(volume, sampler, p);
    __global const float *I = layer->integralOpacity;
    __global const float3 *A = layer->integralAmbientColors;
    return (float4)(I[v + 1] - I[v], A[v + 1] - A[v]);
}

static float hxSnapToPlane(float v)
{
    const float nearest = floor(v + 0.5f);
    return fabs(v - nearest) < 1.0f / 32768.0f ? nearest : v;
}

static int hxProjectionSample(__read_only image3d_t volume, sampler_t sampler, float3 origin, float3 along,
                              float3 dim, float f)
{
    return hxTraceSample(volume, sampler, (origin + along * f + 0.5f) / dim);
}

/* MIP, MinIP and AIP on the voxel planes of the major axis, as the CPU
 * samples them, whatever the spacing or the step of the composite rays: the
 * planes between the ends, and each end that lies between planes (an AIP
 * weighs it by its distance to the next plane inward). Ends within 1/32768
 * of a plane count as on it, the CPU's fixed-point resolution. */
static float4 hxTraceProjection(__read_only image3d_t volume, sampler_t sampler,
                                const TRACE_LOCAL_DATA *t,
                                __global const OPENCL_DEVICE_LAYER *layer, int method)
{
    const float3 dim = convert_float3(get_image_dim(volume).xyz);
    const float3 origin = t->frameTraceData.traceData.p * dim - 0.5f;
    const float3 along = t->frameTraceData.traceData.step * dim * ((float)(t->nSteps - 1) + t->lastStep);
    const float3 a = fabs(along);
    const int m = a.x >= a.y && a.x >= a.z ? 0 : a.y >= a.z ? 1 : 2;
    const float startM = m == 0 ? origin.x : m == 1 ? origin.y : origin.z;
    const float pathM = m == 0 ? along.x : m == 1 ? along.y : along.z;
    const int sign = pathM > 0.0f ? 1 : -1;
    const float s = hxSnapToPlane(startM), e = hxSnapToPlane(startM + pathM);
    const float fs = s - floor(s), fe = e - floor(e);
    const int first = (fs > 0.0f && sign > 0) ? (int)floor(s) + 1 : (int)floor(s);
    const int endPlane = (fe > 0.0f && sign > 0) ? (int)floor(e) + 1 : (int)floor(e);
    const int startSample = fs > 0.0f, endSample = fe > 0.0f;
    const int extreme = method == HXTraceMIP || method == HXTraceMinIP;
    int last = endPlane;
    if (first == endPlane && startSample + endSample < 2)
        last = endPlane + sign;
    else if (!endSample && first != endPlane && extreme)
        last = endPlane + sign; /* the exit plane itself */
    const int count = max((last - first) * sign, 0);

    int v = method == HXTraceMinIP ? 65536 : -1;
    float sum = 0.0f, weight = 0.0f;
    for (int i = -2; i < count; ++i) {
        int sample;
        float w = 1.0f;
        if (i == -2) {
            if (!startSample)
                continue;
            sample = hxProjectionSample(volume, sampler, origin, along, dim, 0.0f);
            w = sign > 0 ? 1.0f - fs : fs;
        } else if (i == -1) {
            if (!endSample)
                continue;
            sample = hxProjectionSample(volume, sampler, origin, along, dim, 1.0f);
            w = sign > 0 ? fe : 1.0f - fe;
        } else {
            const float plane = (float)(first + i * sign);
            sample = hxProjectionSample(volume, sampler, origin, along, dim, (plane - startM) / pathM);
        }
        v = method == HXTraceMinIP ? min(v, sample) : max(v, sample);
        sum += w * (float)sample;
        weight += w;
    }
    if (method == HXTraceAIP)
        v = weight > 0.0f ? (int)(sum / weight) : -1;
    if (v < 0 || v > 65535)
        return (float4)(0.0f);
    /* The colour difference of the integral table is already weighted by
     * the opacity, as in MPR frames and on the CPU. */
    __global const float *I = layer->integralOpacity;
    __global const float3 *A = layer->integralAmbientColors;
    return (float4)(I[v + 1] - I[v], A[v + 1] - A[v]);
}

static HXLayerRay hxStartLayerRay(__read_only image3d_t volume, sampler_t sampler,
                                  const TRACE_LOCAL_DATA *t)
{
    HXLayerRay r;
    r.p = t->frameTraceData.traceData.p;
    r.step = t->frameTraceData.traceData.step;
    r.ray = t->frameTraceData.frameData.ray;
    r.normal = t->frameTraceData.frameData.normal;
    r.prev = hxTraceSample(volume, sampler, r.p);
    r.exponent = 1.0f;
    return r;
}

/* Whole steps from `from` toward end along sign and the fraction of a step
 * left to the end (hxGpuSegmentSteps). */
static int hxSegmentSteps(float from, float end, int sign, float *rest)
{
    const float length = (end - from) * (float)sign;
    if (!(length > 0.0f)) {
        *rest = 0.0f;
        return 0;
    }
    const int whole = (int)(length + 1.0f / 32768.0f);
    const float left = length - (float)whole;
    *rest = left >= 1.0f / 32768.0f ? left : 0.0f;
    return whole;
}

/* The voxel planes after an entry segment that stopped at stop
 * (hxGpuSegmentPlanes). */
static int hxSegmentPlanes(float stop, float end, int sign, int *first)
{
    *first = sign > 0 ? (int)floor(stop) + 1 : (int)floor(stop);
    int last = (int)floor(end);
    if (sign < 0 && end - (float)last >= 1e-6f)
        last += 1;
    return max((last - *first) * sign, 0);
}

/* One step of a single-layer composite ray; 1 when it is clear. Sub-steps
 * refine whole steps only; a one-colour ray composes clear steps too where
 * it walks the planes, as the CPU's plane loop does. */
static int hxCompositeStep(__read_only image3d_t volume, sampler_t sampler, HXLayerRay *r,
                           float4 *pixel, __global const OPENCL_DEVICE_LAYER *layer,
                           const OPENCL_DEVICE_CONTEXT *context, int flags, float scale,
                           int shaded, int fractional, int first, int planes)
{
    if (fractional && scale == 1.0f)
        return hxProcessFractionalStep(volume, sampler, r, pixel, layer, &context->shadeData, flags,
                                       context, 1.0f, shaded);
    const float least = planes && (flags & HX_TRACE_LAYER_ONE_COLOR) ? -1.0f : context->minOpacity;
    return hxProcessStep(volume, sampler, r, pixel, layer, &context->shadeData, flags, context, least,
                         scale, scale, shaded, first, 0, 0);
}

/* Composite tracing of one layer (ambient only, shaded, shaded with
 * sub-steps, or one colour) at the CPU caster's sample points: the entry
 * segment, the voxel planes, the exit segment (hxGpuSegmentSteps). */
static float4 hxTraceComposite(__read_only image3d_t volume, sampler_t sampler,
                               const TRACE_LOCAL_DATA *t,
                               __global const OPENCL_DEVICE_LAYER *layer,
                               const OPENCL_DEVICE_CONTEXT *context, int shaded, int fractional,
                               int oneColour, int perspective)
{
    HXLayerRay r = hxStartLayerRay(volume, sampler, t);
    const float3 dim = context->shadeData.volumeDim;
    const float3 entry = r.p * dim - 0.5f;
    const float3 d = r.step * dim;
    const float3 a = fabs(d);
    const int m = a.x >= a.y && a.x >= a.z ? 0 : a.y >= a.z ? 1 : 2;
    const float entryM = m == 0 ? entry.x : m == 1 ? entry.y : entry.z;
    const float stepM = m == 0 ? d.x : m == 1 ? d.y : d.z;
    const int sign = stepM > 0.0f ? 1 : -1;
    const float start = hxSnapToPlane(entryM);
    const float end = hxSnapToPlane(entryM + stepM * ((float)(t->nSteps - 1) + t->lastStep));
    if (perspective)
        r.exponent = hxRayStepExponent(d, context->shadeData.scale, layer->common.stepRatio);
    float4 pixel = (float4)(0.0f);
    /* The one-colour bit only selects the single-layer method here. */
    const int flags = (context->flags & ~HX_TRACE_LAYER_ONE_COLOR) | (oneColour ? HX_TRACE_LAYER_ONE_COLOR : 0);
    float rest;
    int whole = hxSegmentSteps(start, end, sign, &rest);
    int i = 0, clear = 0;
    for (; i < whole && !clear; ++i) {
        clear = hxCompositeStep(volume, sampler, &r, &pixel, layer, context, flags, 1.0f, shaded,
                                fractional, i == 0, 0);
        if (pixel.x >= context->maxOpacity)
            return pixel;
    }
    if (!clear) {
        if (rest > 0.0f)
            hxCompositeStep(volume, sampler, &r, &pixel, layer, context, flags, rest, shaded,
                            fractional, whole == 0, 0);
        return pixel;
    }
    int first;
    const int planes = hxSegmentPlanes(start + (float)(i * sign), end, sign, &first);
    if (!planes)
        return pixel;
    /* From the plane before the first, without a previous density. */
    r.p = t->frameTraceData.traceData.p + r.step * ((float)(first - sign) - start) * (float)sign;
    r.prev = -1;
    for (int k = 0; k < planes; ++k) {
        hxCompositeStep(volume, sampler, &r, &pixel, layer, context, flags, 1.0f, shaded, fractional,
                        0, 1);
        if (pixel.x >= context->maxOpacity)
            return pixel;
    }
    r.prev = hxTraceSample(volume, sampler, r.p);
    whole = hxSegmentSteps((float)(first + (planes - 1) * sign), end, sign, &rest);
    for (int k = 0; k < whole; ++k) {
        hxCompositeStep(volume, sampler, &r, &pixel, layer, context, flags, 1.0f, shaded, fractional,
                        0, 0);
        if (pixel.x >= context->maxOpacity)
            return pixel;
    }
    if (rest > 0.0f)
        hxCompositeStep(volume, sampler, &r, &pixel, layer, context, flags, rest, shaded, fractional,
                        0, 0);
    return pixel;
}

static float4 hxTraceOneColor(__read_only image3d_t volume, sampler_t sampler,
                              const TRACE_LOCAL_DATA *t, __global const OPENCL_DEVICE_LAYER *layer,
                              const OPENCL_DEVICE_CONTEXT *context, int perspective)
{
    const float acc = clamp(hxTraceComposite(volume, sampler, t, layer, context, 0, 0, 1, perspective).x,
                            0.0f, 1.0f);
    return (float4)(acc, layer->common.color * acc);
}

/* The traced pixel over the target, or over 0 with pixel flag 0x0001. */
static void hxComposePixel(__global uchar *image, const RAY_CAST_DATA_OPENCL_DEVICE *rcd, int x,
                           int y, float4 pixel)
{
    __global uchar *target = image + (size_t)y * rcd->image_bytes_per_scan + 4 * x;
    const int fromZero = rcd->flags & 1;
    const float ialpha = (1.0f - pixel.x) / 255.0f;
    const float channel[4] = { pixel.y, pixel.z, pixel.w, pixel.x };
    for (int c = 0; c < 4; ++c) {
        const float under = fromZero ? 0.0f : (float)target[c];
        target[c] = (uchar)(255.0f * clamp(under * ialpha + channel[c], 0.0f, 1.0f));
    }
}

static void hxZeroPixel(__global uchar *image, const RAY_CAST_DATA_OPENCL_DEVICE *rcd, int x,
                        int y)
{
    if (rcd->flags & 1)
        *(__global uint *)(image + (size_t)y * rcd->image_bytes_per_scan + 4 * x) = 0;
}

static int hxMasked(__global const uint *mask, int width, int x, int y)
{
    const int n = y * width + x;
    return mask && !(mask[n >> 5] & (1u << (n & 31)));
}

/* The pixel's ray, or 0 when it is masked or not traced (the pixel is then
 * zeroed where the frame asks for it). */
static int hxStartPixel(int x, int y, int width, int height,
                        const RAY_CAST_DATA_OPENCL_DEVICE *rcd, __global uchar *image,
                        __global const float *depth_buffer, __global const uint *mask,
                        __global const float3 *curveData, OPENCL_DEVICE_CONTEXT *context,
                        __global const float4 *clippingPlanes, TRACE_LOCAL_DATA *t)
{
    if (x >= width || y >= height)
        return 0;
    if (hxMasked(mask, width, x, y)
        || !hxComputeRayPath(x, y, rcd, context, clippingPlanes, curveData, depth_buffer, t)) {
        hxZeroPixel(image, rcd, x, y);
        return 0;
    }
    return 1;
}

/* One layer of a frame with the method of the device context. */
static void hxCastRay(__read_only image3d_t volume, sampler_t sampler, int width, int height,
                      RAY_CAST_DATA_OPENCL_DEVICE rayCastData, __global uchar *image,
                      __global const float *depth_buffer, __global const uint *mask,
                      __global const float3 *curveData, OPENCL_DEVICE_CONTEXT context,
                      __global const OPENCL_DEVICE_LAYER *layers,
                      __global const float4 *clippingPlanes, int shadedKernel)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    TRACE_LOCAL_DATA t;
    if (!hxStartPixel(x, y, width, height, &rayCastData, image, depth_buffer, mask, curveData,
                      &context, clippingPlanes, &t))
        return;
    __global const OPENCL_DEVICE_LAYER *layer = &layers[context.currentLayer];
    const int method = context.renderMethod;
    const int perspective = rayCastData.projection == HXPerspectiveProjection;
    float4 pixel = (float4)(0.0f);
    if (shadedKernel) {
        if (curveData) {
            const float3 v = curveData[3 * x + 1];
            const float3 r = curveData[3 * x + 2];
            const float3 h = cross(v, r);
            const float3 L = context.shadeData.light;
            context.shadeData.light = h * L.x + v * L.y + r * L.z;
        }
        pixel = hxTraceComposite(volume, sampler, &t, layer, &context, 1,
                                 method == HXTraceFractional, 0, perspective);
    } else if (method == HXTraceMPR) {
        pixel = hxTraceMPR(volume, sampler, t.frameTraceData.traceData.p, layer);
    } else if (method == HXTraceMIP || method == HXTraceMinIP || method == HXTraceAIP) {
        pixel = hxTraceProjection(volume, sampler, &t, layer, method);
    } else if (method == HXTraceOneColor) {
        pixel = hxTraceOneColor(volume, sampler, &t, layer, &context, perspective);
    } else if (method == HXTraceNoShade) {
        pixel = hxTraceComposite(volume, sampler, &t, layer, &context, 0, 0, 0, perspective);
    }
    hxComposePixel(image, &rayCastData, x, y, pixel);
}

__kernel void castRayKernel(__read_only image3d_t volume, HX_CAST_RAY_ARGUMENTS)
{
    hxCastRay(volume, sampler, width, height, rayCastData, image, depth_buffer, mask, curveData,
              context, layers, clippingPlanes, 1);
}

__kernel void castRayNoShadeKernel(__read_only image3d_t volume, HX_CAST_RAY_ARGUMENTS)
{
    hxCastRay(volume, sampler, width, height, rayCastData, image, depth_buffer, mask, curveData,
              context, layers, clippingPlanes, 0);
}

/* A fused layer: its ray in its own voxel space, its tables, shading data
 * and flags. */
typedef struct HXFusedLayer {
    HXLayerRay r;
    __global const OPENCL_DEVICE_LAYER *layer;
    LAYER_SHADE_DATA shade;
    int flags;
    int shaded;
} HXFusedLayer;

/* Layer i's ray from layer 0's: the matrix maps layer 0's voxels (centres at
 * integers) into layer i's. */
static void hxComputeLayerTraceData(HXFusedLayer *l, const TRACE_LOCAL_DATA *t, float3 dim0)
{
    const float4 m[3] = { l->layer->common.layerMatrix[0], l->layer->common.layerMatrix[1],
                          l->layer->common.layerMatrix[2] };
    const float3 dim = l->shade.volumeDim;
    const LAYER_TRACE_DATA *trace = &t->frameTraceData.traceData;
    l->r.p = (hxTransformPoint(m, trace->p * dim0 - 0.5f) + 0.5f) / dim;
    l->r.step = hxTransformVector(m, trace->step * dim0) / dim;
    const float3 ray = hxTransformVector(m, t->frameTraceData.frameData.ray);
    const float3 normal = hxTransformVector(m, hxUnpackVector3(t->frameTraceData.frameData.normal));
    l->r.ray = dot(ray, ray) > 0.0f ? normalize(ray) : ray;
    l->r.normal = hxPackVector3(dot(normal, normal) > 0.0f ? normalize(normal) : normal);
}

static void hxStartFusedLayer(__read_only image3d_t volume, sampler_t sampler, HXFusedLayer *l,
                              __global const OPENCL_DEVICE_LAYER *layers, int index,
                              const OPENCL_DEVICE_CONTEXT *context, const TRACE_LOCAL_DATA *t,
                              float3 dim0, int shadedKernel, int perspective)
{
    l->layer = &layers[index];
    if (index == 0) {
        l->shade = context->shadeData;
        l->flags = context->flags;
        l->r = hxStartLayerRay(volume, sampler, t);
    } else {
        l->shade = l->layer->common.shadeData;
        l->flags = l->layer->common.flags;
        hxComputeLayerTraceData(l, t, dim0);
        l->r.prev = hxTraceSample(volume, sampler, l->r.p);
    }
    l->shaded = shadedKernel && !(l->flags & HX_TRACE_LAYER_ONE_COLOR)
        && (l->flags & HX_TRACE_LAYER_SHADED);
    l->r.exponent = 1.0f;
    if (perspective)
        l->r.exponent = hxRayStepExponent(l->r.step * l->shade.volumeDim, l->shade.scale,
                                          l->layer->common.stepRatio);
}

static void hxFusedStep(__read_only image3d_t volume, sampler_t sampler, HXFusedLayer *l,
                        float4 *pixel, const OPENCL_DEVICE_CONTEXT *context, float scale,
                        int first, int fractional)
{
    if (fractional)
        hxProcessFractionalStep(volume, sampler, &l->r, pixel, l->layer, &l->shade, l->flags,
                                context, scale, l->shaded);
    else
        hxProcessStep(volume, sampler, &l->r, pixel, l->layer, &l->shade, l->flags, context,
                      (l->flags & HX_TRACE_LAYER_ONE_COLOR) ? -1.0f : context->minOpacity, scale,
                      scale, l->shaded, first, 0, 0);
}

/* Three or four layers stepped together; at each step the higher layers
 * go first, so at equal depth they lie in front. */
static void hxCastRayFused(__read_only image3d_t volume1, __read_only image3d_t volume2,
                           __read_only image3d_t volume3, __read_only image3d_t volume,
                           sampler_t sampler, int width, int height,
                           RAY_CAST_DATA_OPENCL_DEVICE rayCastData, __global uchar *image,
                           __global const float *depth_buffer, __global const uint *mask,
                           __global const float3 *curveData, OPENCL_DEVICE_CONTEXT context,
                           __global const OPENCL_DEVICE_LAYER *layers,
                           __global const float4 *clippingPlanes, int shadedKernel)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    TRACE_LOCAL_DATA t;
    if (!hxStartPixel(x, y, width, height, &rayCastData, image, depth_buffer, mask, curveData,
                      &context, clippingPlanes, &t))
        return;
    const float3 dim0 = convert_float3(rayCastData.modelDimension);
    const int count = context.cntLayers > 3 ? 4 : 3;
    HXFusedLayer l[4];
    hxStartFusedLayer(volume, sampler, &l[0], layers, 0, &context, &t, dim0, shadedKernel,
                      rayCastData.projection == HXPerspectiveProjection);
    hxStartFusedLayer(volume1, sampler, &l[1], layers, 1, &context, &t, dim0, shadedKernel,
                      rayCastData.projection == HXPerspectiveProjection);
    hxStartFusedLayer(volume2, sampler, &l[2], layers, 2, &context, &t, dim0, shadedKernel,
                      rayCastData.projection == HXPerspectiveProjection);
    if (count > 3)
        hxStartFusedLayer(volume3, sampler, &l[3], layers, 3, &context, &t, dim0, shadedKernel,
                      rayCastData.projection == HXPerspectiveProjection);
    float4 pixel = (float4)(0.0f);
    for (int i = 0; i < t.nSteps; ++i) {
        const float scale = i == t.nSteps - 1 ? t.lastStep : 1.0f;
        if (count > 3)
            hxFusedStep(volume3, sampler, &l[3], &pixel, &context, scale, i == 0, 0);
        hxFusedStep(volume2, sampler, &l[2], &pixel, &context, scale, i == 0, 0);
        hxFusedStep(volume1, sampler, &l[1], &pixel, &context, scale, i == 0, 0);
        hxFusedStep(volume, sampler, &l[0], &pixel, &context, scale, i == 0, 0);
        if (pixel.x >= context.maxOpacity)
            break;
    }
    hxComposePixel(image, &rayCastData, x, y, pixel);
}

/* Two layers stepped together, layer 1 first. Shaded frames refine with
 * fractional steps: both layers on the first and the last step, layer 0 on
 * every step and layer 1 where it is shaded. */
static void hxCastRayFused2(__read_only image3d_t volume1, __read_only image3d_t volume,
                            sampler_t sampler, int width, int height,
                            RAY_CAST_DATA_OPENCL_DEVICE rayCastData, __global uchar *image,
                            __global const float *depth_buffer, __global const uint *mask,
                            __global const float3 *curveData, OPENCL_DEVICE_CONTEXT context,
                            __global const OPENCL_DEVICE_LAYER *layers,
                            __global const float4 *clippingPlanes, int shadedKernel)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    TRACE_LOCAL_DATA t;
    if (!hxStartPixel(x, y, width, height, &rayCastData, image, depth_buffer, mask, curveData,
                      &context, clippingPlanes, &t))
        return;
    const float3 dim0 = convert_float3(rayCastData.modelDimension);
    HXFusedLayer l[2];
    hxStartFusedLayer(volume, sampler, &l[0], layers, 0, &context, &t, dim0, shadedKernel,
                      rayCastData.projection == HXPerspectiveProjection);
    hxStartFusedLayer(volume1, sampler, &l[1], layers, 1, &context, &t, dim0, shadedKernel,
                      rayCastData.projection == HXPerspectiveProjection);
    const int fractional = shadedKernel && context.renderMethod == HXTraceFractional;
    float4 pixel = (float4)(0.0f);
    for (int i = 0; i < t.nSteps; ++i) {
        const int last = i == t.nSteps - 1;
        const float scale = last ? t.lastStep : 1.0f;
        const int edge = i == 0 || last;
        hxFusedStep(volume1, sampler, &l[1], &pixel, &context, scale, i == 0,
                    fractional && (edge || l[1].shaded));
        /* Unshaded, the ray ends as soon as either layer makes it opaque. */
        if (!shadedKernel && pixel.x >= context.maxOpacity)
            break;
        hxFusedStep(volume, sampler, &l[0], &pixel, &context, scale, i == 0, fractional);
        if (pixel.x >= context.maxOpacity)
            break;
    }
    hxComposePixel(image, &rayCastData, x, y, pixel);
}

__kernel void castRayFusedKernel(__read_only image3d_t volume1, __read_only image3d_t volume2,
                                 __read_only image3d_t volume3, __read_only image3d_t volume,
                                 HX_CAST_RAY_ARGUMENTS)
{
    hxCastRayFused(volume1, volume2, volume3, volume, sampler, width, height, rayCastData, image,
                   depth_buffer, mask, curveData, context, layers, clippingPlanes, 1);
}

__kernel void castRayNoShadeFusedKernel(__read_only image3d_t volume1,
                                        __read_only image3d_t volume2,
                                        __read_only image3d_t volume3,
                                        __read_only image3d_t volume, HX_CAST_RAY_ARGUMENTS)
{
    hxCastRayFused(volume1, volume2, volume3, volume, sampler, width, height, rayCastData, image,
                   depth_buffer, mask, curveData, context, layers, clippingPlanes, 0);
}

__kernel void castRayFusedKernel2(__read_only image3d_t volume1, __read_only image3d_t volume,
                                  HX_CAST_RAY_ARGUMENTS)
{
    hxCastRayFused2(volume1, volume, sampler, width, height, rayCastData, image, depth_buffer,
                    mask, curveData, context, layers, clippingPlanes, 1);
}

__kernel void castRayNoShadeFusedKernel2(__read_only image3d_t volume1,
                                         __read_only image3d_t volume, HX_CAST_RAY_ARGUMENTS)
{
    hxCastRayFused2(volume1, volume, sampler, width, height, rayCastData, image, depth_buffer,
                    mask, curveData, context, layers, clippingPlanes, 0);
}

__kernel void traceRaysKernel(__read_only image3d_t volume, sampler_t sampler, float3 volumeDim,
                              int nSteps, __global const float3 *origins,
                              __global const float3 *directions, int cntRays,
                              __global uchar4 *colors, OPENCL_DEVICE_CONTEXT context,
                              __global const OPENCL_DEVICE_LAYER *layers)
{
    const int i = get_global_id(0);
    if (i >= cntRays)
        return;
    __global const OPENCL_DEVICE_LAYER *layer = &layers[context.currentLayer];
    /* Entry 1 + v of an integral table is the sum over densities 0..v. */
    __global const float *opacities = layer->integralOpacity + 1;
    __global const float3 *ambient = layer->integralAmbientColors + 1;
    __global const float3 *diffuse = layer->integralDiffuseColors + 1;
    __global const float3 *specular = layer->integralSpecularColors + 1;
    float3 p = origins[i] / volumeDim;
    const float3 step = directions[i] / volumeDim;
    int prev = hxTraceSample(volume, sampler, p);
    float alpha = 0.0f;
    float3 colour = (float3)(0.0f);
    for (int s = 0; s < nSteps; ++s) {
        p += step;
        const int to = hxTraceSample(volume, sampler, p);
        const int from = prev == to ? to - 1 : prev;
        prev = to;
        /* A step touching stored value 0 is outside the data. */
        if (from == 0 || to == 0)
            continue;
        const float denom = 1.0f / (float)(to - from);
        const float opacity = (opacities[to] - opacities[from]) * denom;
        if (!(opacity > context.minOpacity))
            continue;
        float3 c = (float3)(0.0f);
        if (context.flags & 1)
            c += ambient[to] - ambient[from];
        if (context.flags & 2)
            c += diffuse[to] - diffuse[from];
        if (context.flags & 4)
            c += specular[to] - specular[from];
        c = clamp(c * denom, 0.0f, 1.0f);
        const float transparency = 1.0f - alpha;
        alpha += opacity * transparency;
        colour += c * transparency;
        if (alpha >= context.maxOpacity)
            break;
    }
    colors[i] = (uchar4)(hxTraceByte(colour.x), hxTraceByte(colour.y), hxTraceByte(colour.z),
                         hxTraceByte(alpha));
}
