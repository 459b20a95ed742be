/* Edit program: the contour cut of a volume's bit mask. */

/* 0 outside, 1 inside, 2 on the boundary of the closed contour; a point at
 * or behind the eye (depth <= 0) is outside. */
static int hxContourTest(__global const float2 *contour, int n, float2 p, float depth)
{
    if (depth <= 0.0f)
        return 0;
    int inside = 0;
    for (int i = 0; i < n; ++i) {
        const float2 a = contour[i];
        const float2 b = contour[(i + 1) % n];
        if (p.y > a.y && p.y > b.y)
            continue;
        if (p.x < fmin(a.x, b.x) || p.x > fmax(a.x, b.x))
            continue;
        if (a.x == b.x) {
            if (p.y >= a.y || p.y >= b.y)
                return 2;
            continue;
        }
        const float ye = a.y + (b.y - a.y) * (p.x - a.x) / (b.x - a.x);
        if (ye == p.y)
            return 2;
        if (p.y < ye)
            inside = !inside;
    }
    return inside;
}

static int hxSegmentsCross(float2 a0, float2 a1, float2 b0, float2 b1)
{
    const float2 a = a1 - a0;
    const float2 b = b1 - b0;
    const float2 c = b0 - a0;
    const float denominator = a.y * b.x - a.x * b.y;
    if (denominator == 0.0f)
        return 0;
    const float s = (c.y * a.x - c.x * a.y) / denominator;
    const float t = (c.y * b.x - c.x * b.y) / denominator;
    return s >= 0.0f && s <= 1.0f && t >= 0.0f && t <= 1.0f;
}

static int hxCrossesContour(__global const float2 *contour, int n, float2 a, float2 b)
{
    if (a.x == b.x && a.y == b.y)
        return 0;
    for (int i = 0; i < n; ++i) {
        if (hxSegmentsCross(a, b, contour[i], contour[(i + 1) % n]))
            return 1;
    }
    return 0;
}

static int hxClipped(float4 plane, float3 p)
{
    return plane.x * p.x + plane.y * p.y + plane.z * p.z < plane.w;
}

/* 1 when the box (centre c, size s) is clipped away, 2 when partly clipped,
 * else 0. The faces' centres are the test points, the -x one first. */
static int hxClipBox(__global const float4 *planes, int count, float3 c, float3 s)
{
    const float3 h = s * 0.5f;
    const float3 others[5] = { c + (float3)(h.x, 0.0f, 0.0f), c - (float3)(0.0f, h.y, 0.0f),
                               c + (float3)(0.0f, h.y, 0.0f), c - (float3)(0.0f, 0.0f, h.z),
                               c + (float3)(0.0f, 0.0f, h.z) };
    const float3 first = c - (float3)(h.x, 0.0f, 0.0f);
    int partly = 0;
    int anyOther = 0;
    for (int i = 0; i < count; ++i) {
        const float4 plane = planes[i];
        int clippedOthers = 0;
        for (int k = 0; k < 5; ++k)
            clippedOthers += hxClipped(plane, others[k]);
        anyOther |= clippedOthers > 0;
        if (hxClipped(plane, first)) {
            if (clippedOthers == 5)
                return 1;
            partly = 1;
        }
    }
    return partly || anyOther ? 2 : 0;
}

static float3 hxProject(const CUT_DATA_OPENCL *data, float3 v, float *depth)
{
    const float4 p = (float4)(v, 1.0f);
    const float w = dot(data->projection[3], p);
    const float inverse = w == 0.0f ? 0.0f : 1.0f / w;
    *depth = w;
    return (float3)(dot(data->projection[0], p) * inverse, dot(data->projection[1], p) * inverse, 0.0f);
}

__kernel void cutContourKernel2D(__global uint *bitmap, int3 volumeDim, CUT_DATA_OPENCL data,
                                 __global const float2 *contour,
                                 __global const float4 *clippingPlanes)
{
    const int item = get_global_id(0);
    const int y = get_global_id(1);
    if (item >= data.cntScanlineItems || y >= volumeDim.y)
        return;
    const int x0 = 32 * item;
    const int nBits = min(32, volumeDim.x - x0);
    uint itemMask = 0xffffffffu;
    if (item == 0)
        itemMask = data.firstItemMask;
    if (item == data.cntScanlineItems - 1)
        itemMask = data.lastItemMask;
    const int n = data.contourLength;
    for (int z = 0; z < volumeDim.z; ++z) {
        __global uint *word = bitmap + item + (size_t)data.cntScanlineItems * ((size_t)y + (size_t)z * volumeDim.y);
        const int clip = data.cntClippingPlanes > 0
            ? hxClipBox(clippingPlanes, data.cntClippingPlanes,
                        (float3)((float)x0 + (float)(nBits - 1) * 0.5f, (float)y, (float)z),
                        (float3)((float)nBits, 1.0f, 1.0f))
            : 0;
        if (clip == 1) {
            *word = 0;
            continue;
        }
        float depthFirst;
        float depthLast;
        const float2 first = hxProject(&data, (float3)((float)x0, (float)y, (float)z), &depthFirst).xy;
        const float2 last = hxProject(&data, (float3)((float)(x0 + nBits - 1), (float)y, (float)z), &depthLast).xy;
        const int insideFirst = hxContourTest(contour, n, first, depthFirst) != 0;
        const int insideLast = hxContourTest(contour, n, last, depthLast) != 0;
        if (insideFirst == insideLast) {
            if (depthFirst > 0.0f && depthLast > 0.0f && clip == 0
                && !hxCrossesContour(contour, n, first, last)) {
                *word = insideFirst ? itemMask : 0;
                continue;
            }
            if (depthFirst * depthLast >= 0.0f && !(depthFirst > 0.0f && depthLast > 0.0f)) {
                *word = 0;
                continue;
            }
        }
        uint bits = 0;
        for (int i = 0; i < nBits; ++i) {
            const float3 v = (float3)((float)(x0 + i), (float)y, (float)z);
            float depth;
            const float2 p = hxProject(&data, v, &depth).xy;
            if (hxContourTest(contour, n, p, depth) == 0)
                continue;
            if (clip == 2 && hxClipBox(clippingPlanes, data.cntClippingPlanes, v, (float3)(1.0f)) == 1)
                continue;
            bits |= 1u << i;
        }
        *word = bits & itemMask;
    }
}
