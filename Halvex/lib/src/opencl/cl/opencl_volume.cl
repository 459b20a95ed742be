/* Volume program: voxel upload, histograms, octree minima and maxima,
 * section tests, visible voxels, slices, slabs and curved slices. */

/* Squared distances of the nearest-voxel search in double where the device
 * has it: the CPU path measures in double, and both then round the same
 * distance to the same float. */
#if defined(cl_khr_fp64)
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
typedef double hx_distance;
#else
typedef float hx_distance;
#endif

/* A stored sample at integer voxel coordinates. The normalised read is
 * v / 65535 rounded to float; rounding back gives v itself, where truncation
 * would turn some values into v - 1. */
static int hxSampleAt(__read_only image3d_t volume, sampler_t sampler, int x, int y, int z)
{
    return (int)(read_imagef(volume, sampler, (int4)(x, y, z, 0)).x * 65535.0f + 0.5f);
}

/* A linearly filtered sample at a normalised position in stored-value
 * units, not rounded. */
static float hxSampleLinearf(__read_only image3d_t volume, sampler_t sampler, float3 p)
{
    return read_imagef(volume, sampler, (float4)(p, 0.0f)).x * 65535.0f;
}

/* The same sample truncated. The small bias keeps a read that lands on a
 * voxel centre at that voxel's value: the normalised coordinate is not exact
 * in float, so the neighbour gets a weight of a few millionths and the sum
 * may end a hair below the voxel's value. */
static int hxSampleLinear(__read_only image3d_t volume, sampler_t sampler, float3 p)
{
    return (int)(hxSampleLinearf(volume, sampler, p) + 1.0f / 64.0f);
}

__kernel void shiftDensityKernel(__global VoxelType *dst, int dst_offset, __global const void *src,
                                 int pixelType, int xsize, int ysize, int shift, int minVal,
                                 int maxVal)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= xsize || y >= ysize)
        return;
    const size_t i = (size_t)y * xsize + x;
    int v;
    switch (pixelType) {
    case HXTypeSigned8:
        v = ((__global const char *)src)[i];
        break;
    case HXTypeUnsigned8:
        v = ((__global const uchar *)src)[i];
        break;
    case HXTypeSigned16:
        v = ((__global const short *)src)[i];
        break;
    case HXTypeUnsigned16:
        v = ((__global const ushort *)src)[i];
        break;
    default:
        v = 0;
        break;
    }
    dst[(size_t)dst_offset + i] = (VoxelType)(clamp(v, minVal, maxVal) + shift);
}

/* Adds a run of equal in-range samples to its bin at once. */
#define HX_HISTOGRAM_ROW(COUNT_RUN) \
    int current = -1; \
    uint run = 0; \
    for (int x = 0; x < volumeDim.x; ++x) { \
        const int v = hxSampleAt(volume, sampler, x, y, z); \
        if (v < minDensity || v > maxDensity) \
            continue; \
        if (v == current) { \
            ++run; \
            continue; \
        } \
        if (run) \
            COUNT_RUN; \
        current = v; \
        run = 1; \
    } \
    if (run) \
        COUNT_RUN;

__kernel void getHistogramKernel(__read_only image3d_t volume, sampler_t sampler, int3 volumeDim,
                                 __global volatile uint *histogram, int minDensity, int maxDensity)
{
    const int y = get_global_id(0);
    const int z = get_global_id(1);
    if (y >= volumeDim.y || z >= volumeDim.z)
        return;
    HX_HISTOGRAM_ROW(atomic_add(&histogram[current - minDensity], run))
}

/* At most 4096 densities per launch, counted per work-group of 16 x 16 in
 * local memory first. Work-items outside the volume still take part in the
 * barriers. */
__kernel void getHistogramKernelShared(__read_only image3d_t volume, sampler_t sampler,
                                       int3 volumeDim, __global volatile uint *histogram,
                                       int minDensity, int maxDensity, int offset,
                                       __local volatile uint *localHistogram)
{
    const int y = get_global_id(0);
    const int z = get_global_id(1);
    const int localIndex = get_local_id(1) * 16 + get_local_id(0);
    for (int i = localIndex; i < 4096; i += 256)
        localHistogram[i] = 0;
    barrier(CLK_LOCAL_MEM_FENCE);
    if (y < volumeDim.y && z < volumeDim.z) {
        HX_HISTOGRAM_ROW(atomic_add(&localHistogram[current - minDensity], run))
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    for (int i = localIndex; i < 4096; i += 256) {
        const uint count = localHistogram[i];
        if (count)
            atomic_add(&histogram[offset + i], count);
    }
}

__kernel void fillOctreeNodesKernel(__read_only image3d_t volume, sampler_t sampler,
                                    int3 volumeDim, int3 octreeDim, __global OctreeNode *nodes)
{
    const int nx = get_global_id(0);
    const int ny = get_global_id(1);
    if (nx >= octreeDim.x || ny >= octreeDim.y)
        return;
    const int x0 = 4 * nx;
    const int x1 = min(x0 + 4, volumeDim.x);
    const int y0 = 4 * ny;
    const int y1 = min(y0 + 4, volumeDim.y);
    for (int nz = 0; nz < octreeDim.z; ++nz) {
        const int z0 = 4 * nz;
        const int z1 = min(z0 + 4, volumeDim.z);
        int low = 0xffff;
        int high = 0;
        for (int z = z0; z < z1; ++z) {
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const int v = hxSampleAt(volume, sampler, x, y, z);
                    low = min(low, v);
                    high = max(high, v);
                }
            }
        }
        __global OctreeNode *node = &nodes[nx + ((size_t)ny + (size_t)nz * octreeDim.y) * octreeDim.x];
        node->minValue = (VoxelType)low;
        node->maxValue = (VoxelType)high;
    }
}

__kernel void checkSectionIntersectVoxelsKernel(__read_only image3d_t volume, sampler_t sampler,
                                                OPENCL_DEVICE_CONTEXT context,
                                                __global const OPENCL_DEVICE_LAYER *layers,
                                                float3 volumeDim, int cntSections,
                                                __global const float3 *sections,
                                                __global float *intersections)
{
    const int i = get_global_id(0);
    if (i >= cntSections)
        return;
    float3 p = sections[2 * i];
    const float3 v = sections[2 * i + 1] - p;
    const float segmentLength = length(v);
    float3 step = segmentLength > 0.0f ? v / segmentLength : (float3)(0.0f);
    p /= volumeDim;
    step /= volumeDim;
    /* T[-1] is the table's leading zero. */
    __global const float *T = layers[context.currentLayer].integralOpacity + 1;
    int prev = hxSampleLinear(volume, sampler, p);
    for (int path = 0; path < segmentLength; ++path) {
        p += step;
        const int intensity = hxSampleLinear(volume, sampler, p);
        if (prev == intensity)
            prev = intensity - 1;
        const float opacity = (T[intensity] - T[prev]) / (float)(intensity - prev);
        if (opacity > context.minOpacity) {
            intersections[i] = path / segmentLength;
            return;
        }
        prev = intensity;
    }
    intersections[i] = -1.0f;
}

__kernel void readVisibleVoxelsKernel(__read_only image3d_t volume, sampler_t sampler,
                                      __global const float *opacityTable, float opacityThreshold,
                                      __global uint *bitmap, int scanLineWords, int3 boxMin,
                                      int3 boxMax)
{
    const int y = get_global_id(0);
    const int z = get_global_id(1);
    const int height = boxMax.y - boxMin.y + 1;
    if (y >= height || z > boxMax.z - boxMin.z)
        return;
    __global uint *row = bitmap + ((size_t)z * height + y) * scanLineWords;
    const int words = (boxMax.x - boxMin.x) / 32 + 1;
    for (int w = 0; w < words; ++w) {
        const int x0 = boxMin.x + 32 * w;
        const int bits = min(32, boxMax.x - x0 + 1);
        uint word = 0;
        for (int b = 0; b < bits; ++b) {
            const int d = hxSampleAt(volume, sampler, x0 + b, boxMin.y + y, boxMin.z + z);
            if (d != 0 && opacityTable[d] > opacityThreshold)
                word |= 1u << b;
        }
        row[w] = word;
    }
}

__kernel void getSliceKernel(__read_only image3d_t volume, sampler_t sampler, float3 origin,
                             float3 xaxis, float3 yaxis, int width, int height,
                             __global VoxelType *slice)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= width || y >= height)
        return;
    const float3 p = origin + (float)x * xaxis + (float)y * yaxis;
    slice[(size_t)y * width + x] = (VoxelType)hxSampleLinear(volume, sampler, p);
}

/* The MIP, MinIP or AIP of the segment start .. start + ray clipped to the
 * box of the voxel centres; -1 for another method. Positions are voxel
 * coordinates with the centres at i + 0.5, as the normalised reads place
 * them, so the box is [0.5, volumeDim - 0.5]. A ray of no length (thickness
 * 0) samples its one point. */
static int hxProjectSlab(__read_only image3d_t volume, sampler_t sampler, float3 start,
                         float3 ray, float3 volumeDim, int renderType)
{
    if (renderType != HXTraceMIP && renderType != HXTraceMinIP && renderType != HXTraceAIP)
        return -1;
    if (!(fmax(fmax(fabs(ray.x), fabs(ray.y)), fabs(ray.z)) > 0.0f)) {
        const int inside = all(start >= 0.5f) && all(start <= volumeDim - 0.5f);
        return inside ? hxSampleLinear(volume, sampler, start / volumeDim) : 0;
    }
    const float3 t1 = (0.5f - start) / ray;
    const float3 t2 = (volumeDim - 0.5f - start) / ray;
    /* A ray parallel to a face, starting on it, gives 0 / 0: that axis
     * imposes no limit. */
    const int3 undefined = isnan(t1) || isnan(t2);
    const float3 tmin = select(fmin(t1, t2), (float3)(-INFINITY), undefined);
    const float3 tmax = select(fmax(t1, t2), (float3)(INFINITY), undefined);
    const float tnear = fmax(fmax(fmax(tmin.x, tmin.y), tmin.z), 0.0f);
    const float tfar = fmin(fmin(fmin(tmax.x, tmax.y), tmax.z), 1.0f);
    if (tnear > tfar)
        return 0;
    const float3 p = (start + tnear * ray) / volumeDim;
    const float3 r = (tfar - tnear) * ray;
    const float m = fmax(fmax(fabs(r.x), fabs(r.y)), fabs(r.z));
    if (tnear == tfar || !(m > 0.0f))
        return hxSampleLinear(volume, sampler, p);
    const float3 step = r / m / volumeDim;
    const int n = (int)ceil(m);
    const float f = m - (float)(n - 1);
    const float3 exit = p + ((float)(n - 1) + f) * step;
    if (renderType == HXTraceAIP) {
        /* Samples averaged unrounded: the one rounding keeps the average
         * within one of the exact one. */
        float sum = f * hxSampleLinearf(volume, sampler, exit);
        for (int k = 0; k < n; ++k)
            sum += hxSampleLinearf(volume, sampler, p + (float)k * step);
        return (int)(sum / ((float)n + f) + 1.0f / 64.0f);
    }
    const int last = hxSampleLinear(volume, sampler, exit);
    int best = renderType == HXTraceMIP ? -1 : 65536;
    for (int k = 0; k < n; ++k) {
        const int v = hxSampleLinear(volume, sampler, p + (float)k * step);
        best = renderType == HXTraceMIP ? max(best, v) : min(best, v);
    }
    return renderType == HXTraceMIP ? max(best, last) : min(best, last);
}

__kernel void getSlabKernel(__read_only image3d_t volume, sampler_t sampler, float3 origin,
                            float3 xaxis, float3 yaxis, int width, int height,
                            __global VoxelType *slice, float3 volumeDim, float thickness,
                            int renderType)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= width || y >= height)
        return;
    const float3 zaxis = normalize(cross(xaxis, yaxis));
    const float3 start = origin + (float)x * xaxis + (float)y * yaxis - thickness * 0.5f * zaxis;
    const int value = hxProjectSlab(volume, sampler, start, thickness * zaxis, volumeDim, renderType);
    if (value >= 0)
        slice[(size_t)y * width + x] = (VoxelType)value;
}

__kernel void getCurveSliceKernel(__read_only image3d_t volume, sampler_t sampler,
                                  float3 volumeDim, __global const float3 *curve,
                                  float curveLength, float ymin, float ymax, int width, int height,
                                  float thickness, int renderType, __global VoxelType *slice)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= width || y >= height)
        return;
    const float pixelSize = curveLength / (float)width;
    const float3 point = curve[3 * x] + curve[3 * x + 1] * (ymin + (float)y * pixelSize);
    const float3 zaxis = curve[3 * x + 2];
    int value;
    if (renderType == HXTraceMPR)
        value = hxSampleLinear(volume, sampler, point / volumeDim);
    else
        value = hxProjectSlab(volume, sampler, point - thickness * 0.5f * zaxis, thickness * zaxis,
                              volumeDim, renderType);
    if (value >= 0)
        slice[(size_t)y * width + x] = (VoxelType)value;
}

__kernel void nearestVisibleVoxelKernel(__read_only image3d_t volume, sampler_t sampler,
                                        int3 volumeDim, int3 octreeDim,
                                        __global const OPENCL_DEVICE_LAYER *layers, int layerIndex,
                                        float minOpacity, __global const float3 *points,
                                        __global const OctreeLeafDistanceInfo *leaves,
                                        __global LEAF_DISTANCE_INFO *infos, int cntLeaves)
{
    const int i = get_global_id(0);
    if (i >= cntLeaves)
        return;
    const float3 point = points[infos[i].pointIndex];
    const int index = leaves[i].index;
    const int n = index / octreeDim.x;
    const int x0 = 4 * (index % octreeDim.x);
    const int y0 = 4 * (n % octreeDim.y);
    const int z0 = 4 * (n / octreeDim.y);
    __global const float *T = layers[layerIndex].integralOpacity;
    hx_distance best = INFINITY;
    int3 voxel = (int3)(0);
    for (int z = z0; z < min(z0 + 4, volumeDim.z); ++z) {
        const hx_distance dz = (hx_distance)z + 0.5 - (hx_distance)point.z;
        for (int y = y0; y < min(y0 + 4, volumeDim.y); ++y) {
            const hx_distance dy = (hx_distance)y + 0.5 - (hx_distance)point.y;
            for (int x = x0; x < min(x0 + 4, volumeDim.x); ++x) {
                const int v = hxSampleAt(volume, sampler, x, y, z);
                if (!(T[v + 1] - T[v] > minOpacity))
                    continue;
                const hx_distance dx = (hx_distance)x + 0.5 - (hx_distance)point.x;
                const hx_distance squared = dx * dx + dy * dy + dz * dz;
                if (squared < best) {
                    best = squared;
                    voxel = (int3)(x, y, z);
                }
            }
        }
    }
    infos[i].distance = best < INFINITY ? (float)sqrt(best) : -1.0f;
    infos[i].voxel = convert_short3(voxel);
}
