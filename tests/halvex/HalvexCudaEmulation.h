// The CUDA frames cast on the host: the records the CUDA backend uploads,
// built in host memory from a rendered context, and the rays of the CUDA
// kernels traced through the shared trace code with a software texture
// filter. Machines without a GPU compare these frames with the OpenCL ones.
#pragma once

#include <hxcontext.h>
#include <hxcuda.h>
#include <hxgpu_trace.h>
#include <hxopencl.h>
#include <hxvolume.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// A volume's stored samples read as a normalised, linearly filtered texture
// with texel centres at (i + 0.5) / n, reading 0 beyond the box as OpenCL's
// clamp addressing does, or the edge voxel where a kernel's texture clamps.
struct HostVolume {
    // Voxels run fastest along x, then y, then z, so voxel (x, y, z) is at (z * ny + y) * nx + x.
    std::vector<uint16_t> samples;
    int n[3] = { 0, 0, 0 };
    // Set before the first sample is taken. readHostVolume leaves it alone, so a volume reads zero
    // outside unless its user picks another mode.
    hxgpu::HXGpuEdge edge = hxgpu::HX_GPU_EDGE_ZERO;

    // Takes any integer coordinates, since the filter asks for neighbours one step outside the
    // box. The stored 16-bit value is scaled so that 65535 becomes 1.
    float texel(int x, int y, int z) const
    {
        // Decided before the clamps below, which would otherwise hide that the point was outside.
        // In zero mode the clamps then change nothing.
        const bool outside = x < 0 || y < 0 || z < 0 || x >= n[0] || y >= n[1] || z >= n[2];
        if (outside && edge == hxgpu::HX_GPU_EDGE_ZERO)
            return 0.0f;
        x = std::clamp(x, 0, n[0] - 1);
        y = std::clamp(y, 0, n[1] - 1);
        z = std::clamp(z, 0, n[2] - 1);
        return samples[(size_t(z) * n[1] + y) * n[0] + x] / 65535.0f;
    }
    // Trilinear filter at a normalised position. With n[0] = 4, p.x = 0.5 gives u = 1.5, so voxels
    // 1 and 2 count half each. At p.x = 0, u = -0.5 and half the weight falls on voxel -1: the
    // zero edge halves the value of voxel 0, the clamped edge returns it whole.
    float operator()(HXVec3 p) const
    {
        const float u[3] = { p.x * n[0] - 0.5f, p.y * n[1] - 0.5f, p.z * n[2] - 0.5f };
        int i[3];
        float f[3];
        for (int c = 0; c < 3; ++c) {
            // floor, not a plain cast: a cast would round -0.5 up to 0 and leave a negative
            // fraction, so the weights near the lower faces would be wrong.
            i[c] = int(std::floor(u[c]));
            f[c] = u[c] - float(i[c]);
        }
        float value = 0.0f;
        // The three low bits of k pick one of the eight surrounding voxels, e.g. k = 5 is the
        // neighbour one up in x and z. The eight weights add up to 1.
        for (int k = 0; k < 8; ++k) {
            const int dx = k & 1, dy = (k >> 1) & 1, dz = (k >> 2) & 1;
            const float w = (dx ? f[0] : 1.0f - f[0]) * (dy ? f[1] : 1.0f - f[1]) * (dz ? f[2] : 1.0f - f[2]);
            value += w * texel(i[0] + dx, i[1] + dy, i[2] + dz);
        }
        return value;
    }
};

// Fills the dimensions and samples of out and returns false if the read fails, in which case out
// is already resized but its contents must not be used.
inline bool readHostVolume(HXVolume *volume, HostVolume *out)
{
    out->n[0] = volume->nx;
    out->n[1] = volume->ny;
    out->n[2] = volume->nz;
    out->samples.resize(size_t(volume->nx) * volume->ny * volume->nz);
    return hxOpenCLReadVolume(volume, out->samples.data()) == HXNoError;
}

// A layer's tables as the CUDA backend splits them, and its record.
struct HostLayer {
    // Entry 0 is the integral table, entry 1 the resampled one.
    std::vector<float> opacity[2];
    // Indexed 3 * table + kind, so 0 to 2 are the integral colours and 3 to 5 the resampled ones.
    std::vector<HXVec3> colours[6];
    // Holds pointers into the vectors above. They must outlive every copy of the record and must
    // not be resized once it is built; a copied HostLayer would still point at the tables of its
    // source.
    CUDA_DEVICE_LAYER record {};
};

// Copies the layer's tables into out, points the record at them and derives the matrix and shading
// values. Returns false if a matrix cannot be had or inverted, leaving the record partly filled.
inline bool buildHostLayer(HXContext *context, int index, HostLayer *out)
{
    const HXLayer &layer = context->layers[index];
    out->opacity[0].assign(layer.integralOpacity, layer.integralOpacity + HX_TABLE_ENTRIES);
    out->opacity[1].assign(layer.resampledIntegralOpacity, layer.resampledIntegralOpacity + HX_TABLE_ENTRIES);
    for (int kind = 0; kind < 3; ++kind) {
        for (int table = 0; table < 2; ++table) {
            const HXColorRecord *records = table ? layer.resampledIntegralColors : layer.integralColors;
            std::vector<HXVec3> &colours = out->colours[3 * table + kind];
            colours.resize(HX_TABLE_ENTRIES);
            for (int v = 0; v < HX_TABLE_ENTRIES; ++v) {
                // The source interleaves HX_COLOR_KINDS records per table entry, while each output
                // table holds one kind, so the loop strides over the kinds and takes the first
                // three.
                const HXColorRecord &r = records[size_t(v) * HX_COLOR_KINDS + kind];
                colours[v] = HXVec3 { r.c[0], r.c[1], r.c[2] };
            }
        }
    }
    CUDA_DEVICE_LAYER &record = out->record;
    // The pointers start one entry in, so index -1 is valid and reads the first table entry. Valid
    // indices end at HX_TABLE_ENTRIES - 2.
    record.integralOpacity = out->opacity[0].data() + 1;
    record.resampledOpacity = out->opacity[1].data() + 1;
    for (int kind = 0; kind < 3; ++kind) {
        record.integralColors[kind] = out->colours[kind].data() + 1;
        record.resampledColors[kind] = out->colours[3 + kind].data() + 1;
    }
    double toLayer[16], fromLayer0[16], m[16];
    // toLayer is fetched as the layer's model-view matrix and becomes its inverse only in the last
    // call. Combined with the matrix of layer 0 it carries positions of layer 0 over to this
    // layer; for index 0 the product is the identity, up to rounding.
    if (hxGetLayerModelViewMatrix(context, index, toLayer) != HXNoError
        || hxGetLayerModelViewMatrix(context, 0, fromLayer0) != HXNoError || hxMatrixInvert(toLayer) != HXNoError)
        return false;
    hxMatrixMultiply(m, toLayer, fromLayer0);
    // Only the upper three rows are kept, which is enough for an affine transform; the fourth
    // element of each is the translation.
    for (int row = 0; row < 3; ++row)
        record.layerMatrix[row] = HXVec4 { float(m[4 * row]), float(m[4 * row + 1]), float(m[4 * row + 2]),
                                           float(m[4 * row + 3]) };
    const HXVolume *volume = layer.volume;
    // Set before the next line, which derives the gradient step from it.
    record.shadeData.volumeDim = HXVec3 { float(volume->nx), float(volume->ny), float(volume->nz) };
    record.shadeData.gradDelta = hxGpuGradientDelta(record.shadeData.volumeDim);
    record.shadeData.scale = hxGpuShadingScale(volume->spacingX, volume->spacingY, volume->spacingZ);
    record.color = HXVec3 { layer.oneColor[0], layer.oneColor[1], layer.oneColor[2] };
    record.flags = layer.layerFlags;
    record.gradientThreshold = layer.gradientThreshold;
    record.stepRatio = float(layer.stepRatio);
    return true;
}

// The frame the CUDA kernels would draw of a context that has just been
// rendered (its tables, planes and trace method are those of that frame):
// one layer, or up to four fused, at the output size.
inline bool emulateCudaFrame(HXContext *context, bool fused, std::vector<uint32_t> *image)
{
    // A fused frame silently uses no more than the first four layers. A fused frame of a single
    // layer still goes through the fused trace below.
    const int count = fused ? std::min(context->layerCount, 4) : 1;
    std::vector<HostVolume> volumes(count);
    // The records copied from here keep pointing at these tables, so the vector has to live until
    // the last ray is traced.
    std::vector<HostLayer> layers(count);
    for (int i = 0; i < count; ++i) {
        if (!readHostVolume(context->layers[i].volume, &volumes[i]) || !buildHostLayer(context, i, &layers[i]))
            return false;
    }
    RAY_CAST_FRAME_DATA_CUDA rcd;
    // Index -1 asks for the frame data of the fused layers, 0 for those of the first layer alone.
    if (hxCudaComputeFrameData(context, fused ? -1 : 0, &rcd) != HXNoError)
        return false;
    // A curved frame's columns: point, vertical and ray direction each.
    std::vector<HXVec3> curve;
    if (context->flags & HX_FLAG_CURVED_RENDER) {
        double scale = 0.0;
        // The returned array belongs to this function, which copies it into curve and frees it. A
        // null result ends the frame before the image is touched.
        HXCurvePoint *points = hxPrepareCurve(context, 0, rcd.screenOffset.x, rcd.modelScale.x, context->outputWidth,
                                              &scale);
        if (!points)
            return false;
        const HXVec3 *vectors = reinterpret_cast<const HXVec3 *>(points);
        // Three vectors per output column, so column x starts at 3 * x.
        curve.assign(vectors, vectors + 3 * size_t(context->outputWidth));
        std::free(points);
        // Has to be in place before the pixel loop, where rcd is handed to the ray set-up.
        rcd.curveYScale = float(scale);
    }
    const HXVec3 *columns = curve.empty() ? nullptr : curve.data();
    std::vector<CUDA_DEVICE_LAYER> records(count);
    for (int i = 0; i < count; ++i) {
        records[i] = layers[i].record;
        // The light is worked out for each layer from its own record, so the record has to be
        // copied first.
        records[i].shadeData.light = hxgpu::layerLight(records[i], rcd.light, context->lightType == HXLightDirectional,
                                                       fused);
    }
    CUDA_DEVICE_CONTEXT device {};
    // Taken after the loop above so that the copy already carries its light.
    device.layer = records[0];
    device.minOpacity = float(context->minOpacity);
    device.maxOpacity = float(context->maxOpacity);
    device.specularShinyness = float(context->lightParameter);
    device.specularThreshold = float(context->specularThreshold);
    // Each quality level doubles the sub-steps: level 2 gives 4 steps of factor 0.25.
    device.nRayFractionalSteps = 1 << context->qualityLevel;
    device.rayStepFactor = 1.0f / float(device.nRayFractionalSteps);
    device.lightType = context->lightType;
    device.renderMethod = context->traceMethod;
    // Context flags and those of layer 0 share one word. Other layers' flags are found only in
    // their own records.
    device.flags = int(context->flags) | context->layers[0].layerFlags;
    device.cntLayers = count;
    const HXVec4 *planes = reinterpret_cast<const HXVec4 *>(context->layers[0].clipPlanes);
    // Without a plane array the count is forced to 0, whatever number the context holds.
    device.cntClippingPlanes = planes ? context->preparedPlaneCount : 0;
    const HXEnum method = context->traceMethod;
    const bool shaded = method == HXTraceDefault || method == HXTraceFractional;
    const HXVec3 dim0 { float(rcd.modelDimension[0]), float(rcd.modelDimension[1]), float(rcd.modelDimension[2]) };
    const int width = context->outputWidth;
    const int height = context->outputHeight;
    // Pixels whose ray is rejected below keep this 0, or the background colour copied over it.
    image->assign(size_t(width) * height, 0);
    // With a background the frame starts from its colour, and its depth
    // limits the rays where it has colour (the render size is the output's).
    const bool background = (context->flags & HX_FLAG_BACKGROUND_IMAGE) != 0;
    // Copies width * height packed four-byte pixels, and must come before the depth limits, which
    // look for non-zero pixels in the image.
    if (background && context->backgroundImage)
        std::memcpy(image->data(), context->backgroundImage, image->size() * 4);
    std::vector<float> limits;
    if (background && context->backgroundDepth) {
        const double *p = context->projectionMatrix;
        const bool parallel = context->projectionKind == HXParallelProjection;
        const float znear = float(parallel ? -(p[11] + 1.0) / p[10] : p[11] / (-p[10] - 1.0));
        const float zfar = float(parallel ? -(p[11] - 1.0) / p[10] : p[11] / (1.0 - p[10]));
        limits.resize(image->size());
        // A pixel of value 0 has no background, so its ray is unlimited. If there is depth but no
        // background image, every pixel is 0 and the depth limits nothing.
        for (size_t i = 0; i < limits.size(); ++i)
            limits[i] = (*image)[i] == 0 ? INFINITY
                                         : hxGpuDepthLimit(context->backgroundDepth[i], znear, zfar, parallel);
    }
    const float *depth = limits.empty() ? nullptr : limits.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            HXGpuRay t;
            if (!hxGpuComputeRayPath(x, y, &rcd, device.flags, planes, device.cntClippingPlanes, columns, depth, &t))
                continue;
            // A fresh copy per pixel, so nothing the single-layer trace changes in it can reach
            // the next ray.
            CUDA_DEVICE_CONTEXT pixelContext = device;
            HXVec4 pixel;
            if (!fused)
            {
                const HXVec3 *column = columns ? columns + 3 * x : nullptr;
                // Shading is a template argument and must be known at compile time, so the
                // run-time choice is made between two instantiations.
                pixel = shaded ? hxgpu::traceLayer<true>(volumes[0], t, pixelContext, column)
                               : hxgpu::traceLayer<false>(volumes[0], t, pixelContext, column);
            }
            else if (count == 2)
                pixel = shaded ? hxgpu::traceFused2<true>(volumes.data(), t, device, records.data(), dim0)
                               : hxgpu::traceFused2<false>(volumes.data(), t, device, records.data(), dim0);
            else
                pixel = shaded ? hxgpu::traceFused<true>(volumes.data(), t, device, records.data(), dim0)
                               : hxgpu::traceFused<false>(volumes.data(), t, device, records.data(), dim0);
            // The target already holds the background colour or 0 when the traced pixel is
            // composed into it.
            unsigned char *target = reinterpret_cast<unsigned char *>(&(*image)[size_t(y) * width + x]);
            hxGpuComposePixel(target, pixel, 0);
        }
    }
    return true;
}

// The colours the CUDA ray-trace kernel would give, for a context whose
// tables are current (after a trace on another device): the kinds are the
// layer's ambient and diffuse colours, as hxTraceRays takes them.
inline bool emulateCudaTraceRays(HXContext *context, int steps, const std::vector<float> &origins,
                                 const std::vector<float> &directions, std::vector<uint32_t> *colours)
{
    HostVolume volume;
    HostLayer layer;
    if (!readHostVolume(context->layers[0].volume, &volume) || !buildHostLayer(context, 0, &layer))
        return false;
    // Fields not set below stay zero, including the clip plane count and the light type.
    CUDA_DEVICE_CONTEXT device {};
    device.layer = layer.record;
    device.minOpacity = float(context->minOpacity);
    device.maxOpacity = float(context->maxOpacity);
    // Other flags of the layer are masked out and have no effect on these rays.
    device.flags = context->layers[0].layerFlags & (HX_GPU_LAYER_AMBIENT | HX_GPU_LAYER_DIFFUSE);
    const HXVec3 dim { float(volume.n[0]), float(volume.n[1]), float(volume.n[2]) };
    // One colour per three floats of origins, leftover floats being ignored. directions must be at
    // least as long, as its length is not checked.
    colours->assign(origins.size() / 3, 0);
    for (size_t r = 0; r < colours->size(); ++r) {
        const HXVec3 o { origins[3 * r], origins[3 * r + 1], origins[3 * r + 2] };
        const HXVec3 d { directions[3 * r], directions[3 * r + 1], directions[3 * r + 2] };
        // Cleared for every ray, so no colour is composed over that of the ray before.
        unsigned char bytes[4] = { 0, 0, 0, 0 };
        hxGpuComposePixel(bytes, hxgpu::traceRay(volume, o, d, dim, steps, device), 1);
        std::memcpy(&(*colours)[r], bytes, 4);
    }
    return true;
}

// The first visible points the CUDA section kernel would find along
// sections (six floats each) in layer 0, whose tables are current.
inline bool emulateCudaSections(HXContext *context, const std::vector<float> &sections, std::vector<float> *results)
{
    HostVolume volume;
    if (!readHostVolume(context->layers[0].volume, &volume))
        return false;
    // Must precede the first sample, since it decides what the filter returns at the faces of the
    // box.
    volume.edge = hxgpu::sectionEdge;
    const HXVec3 dim { float(volume.n[0]), float(volume.n[1]), float(volume.n[2]) };
    // Offset by one entry as in the layer records, so index -1 is valid. Only opacity is needed
    // here, so no HostLayer is built.
    const float *table = context->layers[0].integralOpacity + 1;
    results->assign(sections.size() / 6, 0.0f);
    for (size_t i = 0; i < results->size(); ++i) {
        const float *s = &sections[6 * i];
        (*results)[i] = hxgpu::sectionIntersection(volume, HXVec3 { s[0], s[1], s[2] }, HXVec3 { s[3], s[4], s[5] },
                                                   dim, table, float(context->minOpacity));
    }
    return true;
}

// Stored values at integer coordinates inside the volume.
struct HostVoxels {
    // Borrowed, so the volume must outlive the reader.
    const HostVolume *volume;
    int operator()(int x, int y, int z) const
    {
        // Returns the raw 16-bit value, unscaled, and makes no bounds check, unlike
        // HostVolume::texel.
        return volume->samples[(size_t(z) * volume->n[1] + y) * volume->n[0] + x];
    }
};

// The nearest visible voxels the CUDA kernel and its host reduction would
// give for points among their candidate leaves, in layer 0 with current
// tables and octree.
inline bool emulateCudaNearestVoxels(HXContext *context, int pointCount, const int *candidateCounts,
                                     const OctreeLeafDistanceInfo *const *candidates, const float *points,
                                     int *voxels, float *distances)
{
    HostVolume volume;
    const HXVolume *source = context->layers[0].volume;
    // Both conditions are tested before any output is written, so a false return leaves voxels and
    // distances as they were.
    if (!source->octree || !readHostVolume(context->layers[0].volume, &volume))
        return false;
    const HostVoxels reader { &volume };
    // Level 0 of the octree holds the leaves.
    const int leafCounts[3] = { source->octree->cntNodes[0][0], source->octree->cntNodes[0][1],
                                source->octree->cntNodes[0][2] };
    const float *table = context->layers[0].integralOpacity + 1;
    for (int p = 0; p < pointCount; ++p) {
        // A distance of -1 and a voxel of -1, -1, -1 remain if no candidate leaf yields a visible
        // voxel.
        distances[p] = -1.0f;
        voxels[3 * p] = voxels[3 * p + 1] = voxels[3 * p + 2] = -1;
        const HXVec3 point { points[3 * p], points[3 * p + 1], points[3 * p + 2] };
        // A null candidate list counts as empty.
        for (int k = 0; candidates[p] && k < candidateCounts[p]; ++k) {
            int voxel[3];
            const float d = hxgpu::nearestLeafVoxel(reader, volume.n, leafCounts, candidates[p][k].index, point,
                                                    table, float(context->minOpacity), voxel);
            // A negative d means the leaf gave no voxel. Otherwise only a strictly smaller
            // distance replaces the best, so with distances 4, 2, 2 the second leaf is kept.
            if (d < 0.0f || (distances[p] >= 0.0f && !(d < distances[p])))
                continue;
            distances[p] = d;
            std::copy(voxel, voxel + 3, voxels + 3 * p);
        }
    }
    return true;
}

// The contour mask the CUDA cut kernel would give for layer 0 of a context
// with an output size and prepared clip planes (contour in output pixels).
inline bool emulateCudaCut(HXContext *context, const std::vector<double> &contour, std::vector<uint32_t> *mask)
{
    const HXVolume *volume = context->layers[0].volume;
    double projection[16];
    if (!volume || hxGetLayerModelViewProjectionMatrix(context, 0, projection) != HXNoError)
        return false;
    CUT_DATA_CUDA cut {};
    // All four rows are kept here, unlike in the layer matrix, because a projection needs the last
    // one for its w.
    for (int row = 0; row < 4; ++row) {
        const double *m = projection + 4 * row;
        cut.projection[row] = HXVec4 { float(m[0]), float(m[1]), float(m[2]), float(m[3]) };
    }
    // Rounds up to whole 32-bit words: nx = 32 gives 1 and nx = 33 gives 2.
    cut.cntScanlineItems = (volume->nx - 1) / 32 + 1;
    // Keeps the low bits that stand for real voxels in the last word: nx = 40 shifts by 24 and
    // leaves 0xff, nx = 32 shifts by 0 and leaves all bits.
    cut.lastItemMask = unsigned(0xffffffffull >> (31 - (volume->nx - 1) % 32));
    // With a single word per scanline the first word is also the last and needs the same mask.
    cut.firstItemMask = cut.cntScanlineItems == 1 ? cut.lastItemMask : 0xffffffffu;
    const HXVec4 *planes = reinterpret_cast<const HXVec4 *>(context->layers[0].clipPlanes);
    cut.cntClippingPlanes = planes ? context->preparedPlaneCount : 0;
    cut.contourLength = int(contour.size() / 2);
    // The contour is a flat list of x, y pairs, so there are half as many points as numbers.
    std::vector<HXVec2> points(contour.size() / 2);
    // Maps output pixels to the range -1 to 1 without flipping y: at a width of 512, x = 128
    // becomes -0.5.
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = HXVec2 { float(2.0 * contour[2 * i] / context->outputWidth - 1.0),
                             float(2.0 * contour[2 * i + 1] / context->outputHeight - 1.0) };
    const int items = cut.cntScanlineItems;
    // Words run along x first, then y, then z, and each scanline starts on a new word.
    mask->assign(size_t(items) * volume->ny * volume->nz, 0);
    for (int z = 0; z < volume->nz; ++z)
        for (int y = 0; y < volume->ny; ++y)
            for (int item = 0; item < items; ++item)
                (*mask)[item + size_t(items) * (y + size_t(z) * volume->ny)] =
                    hxgpu::cutContourWord(volume->nx, cut, points.data(), planes, item, y, z);
    return true;
}
