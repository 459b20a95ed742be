/* Per-thread arithmetic of the GPU kernels that reads no texture: step
 * opacity and composition, packed normals, shading, histogram runs and the
 * contour and clip tests of cuts. The CUDA kernels call these helpers, and
 * the host calls the very same code, so that machines without a GPU can
 * check it against the CPU and OpenCL results. They follow the OpenCL
 * program texts, which differ from the CPU ray caster in places (a step
 * touching density 0 is transparent, colours clamp to 0..1, bytes
 * truncate). */
#ifndef HXGPU_MATH_H
#define HXGPU_MATH_H

#include <math.h>

#ifndef HX_HOST_DEVICE
#ifdef __CUDACC__
#define HX_HOST_DEVICE __host__ __device__
#else
#define HX_HOST_DEVICE
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HXVec2 {
    float x, y;
} HXVec2;

typedef struct HXVec3 {
    float x, y, z;
} HXVec3;

/* A clip plane (x, y, z) . p >= w keeps p; a composed pixel is (opacity in
 * x, colour in y, z, w), as in the OpenCL kernels. */
typedef struct HXVec4 {
    float x, y, z, w;
} HXVec4;

static inline HX_HOST_DEVICE HXVec3 hxGpuVec3(float x, float y, float z)
{
    HXVec3 v;
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

static inline HX_HOST_DEVICE float hxGpuDot3(HXVec3 a, HXVec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

static inline HX_HOST_DEVICE float hxGpuClamp01(float v)
{
    return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

/* Three 10-bit two's-complement fields, x lowest; a component is stored as
 * trunc(c * 511). */
static inline HX_HOST_DEVICE int hxGpuPackVector3(HXVec3 v)
{
    return ((int)(v.x * 511.0f) & 0x3ff) | (((int)(v.y * 511.0f) & 0x3ff) << 10)
        | (((int)(v.z * 511.0f) & 0x3ff) << 20);
}

/* The fields sign-extended; shifted as unsigned so that no negative value is
 * shifted left. */
static inline HX_HOST_DEVICE HXVec3 hxGpuUnpackVector3(int n)
{
    const unsigned u = (unsigned)n;
    const float scale = 1.0f / 511.0f;
    return hxGpuVec3((float)((int)(u << 22) >> 22) * scale, (float)((int)(u << 12) >> 22) * scale,
                     (float)((int)(u << 2) >> 22) * scale);
}

/* Whole steps and the last step's length of a path stepsf steps long: a path
 * of exactly n steps takes n steps, the last one whole. */
static inline HX_HOST_DEVICE void hxGpuRaySteps(float stepsf, int *nSteps, float *lastStep)
{
    int n = (int)stepsf;
    if ((float)n < stepsf)
        ++n;
    *nSteps = n;
    *lastStep = stepsf - (float)(n - 1);
}

/* The opacity of the step from density *from to density to, with I the
 * integral opacity table shifted by one entry (I[v] = sum over 0..v). Equal
 * densities take the step from to - 1; *denom is divided by the density
 * span, for the colour differences of the same step. A step touching
 * density 0 is transparent. */
static inline HX_HOST_DEVICE float hxGpuStepOpacity(const float *I, int *from, int to, float *denom)
{
    if (*from == to)
        *from = to - 1;
    *denom = *denom / (float)(to - *from);
    if (*from == 0 || to == 0)
        return 0.0f;
    return (I[to] - I[*from]) * *denom;
}

/* Front-to-back composition of one step: the colour clamped to 0..1. */
static inline HX_HOST_DEVICE HXVec4 hxGpuUpdatePixel(HXVec4 pixel, float opacity, HXVec3 colour)
{
    const float transparency = 1.0f - pixel.x;
    pixel.x += opacity * transparency;
    pixel.y += hxGpuClamp01(colour.x) * transparency;
    pixel.z += hxGpuClamp01(colour.y) * transparency;
    pixel.w += hxGpuClamp01(colour.z) * transparency;
    return pixel;
}

/* A traced pixel over the target's RGBA bytes (over 0 when fromZero):
 * premultiplied, clamped and truncated to bytes. */
static inline HX_HOST_DEVICE void hxGpuComposePixel(unsigned char *target, HXVec4 pixel, int fromZero)
{
    const float ialpha = (1.0f - pixel.x) / 255.0f;
    const float channel[4] = { pixel.y, pixel.z, pixel.w, pixel.x };
    for (int c = 0; c < 4; ++c) {
        const float under = fromZero ? 0.0f : (float)target[c];
        target[c] = (unsigned char)(255.0f * hxGpuClamp01(under * ialpha + channel[c]));
    }
}

/* Diffuse (x) and specular (y) factors of a gradient seen along ray under a
 * light; no specular where the diffuse factor is below 0.001. */
static inline HX_HOST_DEVICE HXVec2 hxGpuShading(HXVec3 grad, HXVec3 ray, HXVec3 light, float specularThreshold,
                                                 float specularShinyness)
{
    const float length2 = hxGpuDot3(grad, grad);
    const float r = length2 > 0.0f ? 1.0f / sqrtf(length2) : 0.0f;
    const HXVec3 n = hxGpuVec3(grad.x * r, grad.y * r, grad.z * r);
    const float nl = hxGpuDot3(n, light);
    const float ds = hxGpuClamp01(hxGpuDot3(n, ray) < 0.0f ? -nl : nl);
    const HXVec3 reflected = hxGpuVec3(2.0f * nl * n.x - light.x, 2.0f * nl * n.y - light.y,
                                       2.0f * nl * n.z - light.z);
    const float rr = hxGpuDot3(reflected, ray);
    HXVec2 f;
    f.x = ds;
    f.y = rr > specularThreshold && ds >= 0.001f ? powf(rr, specularShinyness) : 0.0f;
    return f;
}

/* One filtered RGBA pixel (the weighted sums acc, in bytes) stored over the
 * destination bytes as premultiplied colour, or over 0 with zeroImage: no
 * colour above the alpha, rounded to the nearest byte. */
static inline HX_HOST_DEVICE void hxGpuResampledPixel(const float *acc, unsigned char *out, int zeroImage)
{
    const float alpha = acc[3] < 0.0f ? 0.0f : acc[3] > 255.0f ? 255.0f : acc[3];
    const float keep = 1.0f - alpha * 0.003921569f;
    for (int c = 0; c < 4; ++c) {
        const float value = c == 3 ? alpha : acc[c] < 0.0f ? 0.0f : acc[c] > alpha ? alpha : acc[c];
        const float old = zeroImage ? 0.0f : (float)out[c];
        const int v = (int)(old * keep + value + 0.5f);
        out[c] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

/* The ray-parameter limit of a background depth-buffer value d in 0..1:
 * linear between the planes for a parallel projection, the inverse of the
 * perspective depth mapping otherwise; 0 and 1 give znear and zfar. */
static inline HX_HOST_DEVICE float hxGpuDepthLimit(float d, float znear, float zfar, int parallel)
{
    if (parallel)
        return znear + (zfar - znear) * d;
    const float C = -(zfar + znear) / (zfar - znear);
    const float D = -2.0f * zfar * znear / (zfar - znear);
    return D / (2.0f * d - 1.0f + C);
}

/* Runs of equal in-range densities along a histogram row: a run is counted
 * with one addition when the density changes and at the row's end; samples
 * out of range neither count nor end a run. */
typedef struct HXHistogramRun {
    int current;
    unsigned run;
} HXHistogramRun;

static inline HX_HOST_DEVICE void hxGpuHistogramRunStart(HXHistogramRun *run)
{
    run->current = -1;
    run->run = 0;
}

/* 1 when the sample ends a run that is to be counted: *bin (relative to
 * minimum) gets *count more. */
static inline HX_HOST_DEVICE int hxGpuHistogramRunAdd(HXHistogramRun *run, int v, int minimum, int maximum,
                                                      int *bin, unsigned *count)
{
    if (v < minimum || v > maximum)
        return 0;
    if (v == run->current) {
        ++run->run;
        return 0;
    }
    const int finished = run->run != 0;
    *bin = run->current - minimum;
    *count = run->run;
    run->current = v;
    run->run = 1;
    return finished;
}

/* 1 when the row ends with a run to be counted. */
static inline HX_HOST_DEVICE int hxGpuHistogramRunEnd(const HXHistogramRun *run, int minimum, int *bin,
                                                      unsigned *count)
{
    *bin = run->current - minimum;
    *count = run->run;
    return run->run != 0;
}

/* 0 outside, 1 inside, 2 on the boundary of the closed contour; a point at
 * or behind the eye (depth <= 0) is outside. */
static inline HX_HOST_DEVICE int hxGpuContourTest(const HXVec2 *contour, int n, HXVec2 p, float depth)
{
    if (depth <= 0.0f)
        return 0;
    int inside = 0;
    for (int i = 0; i < n; ++i) {
        const HXVec2 a = contour[i];
        const HXVec2 b = contour[(i + 1) % n];
        if (p.y > a.y && p.y > b.y)
            continue;
        if (p.x < fminf(a.x, b.x) || p.x > fmaxf(a.x, b.x))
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

static inline HX_HOST_DEVICE int hxGpuSegmentsCross(HXVec2 a0, HXVec2 a1, HXVec2 b0, HXVec2 b1)
{
    const float ax = a1.x - a0.x, ay = a1.y - a0.y;
    const float bx = b1.x - b0.x, by = b1.y - b0.y;
    const float cx = b0.x - a0.x, cy = b0.y - a0.y;
    const float denominator = ay * bx - ax * by;
    if (denominator == 0.0f)
        return 0;
    const float s = (cy * ax - cx * ay) / denominator;
    const float t = (cy * bx - cx * by) / denominator;
    return s >= 0.0f && s <= 1.0f && t >= 0.0f && t <= 1.0f;
}

/* 1 when the segment a-b crosses an edge of the closed contour; a segment of
 * no length crosses nothing. */
static inline HX_HOST_DEVICE int hxGpuCrossesContour(const HXVec2 *contour, int n, HXVec2 a, HXVec2 b)
{
    if (a.x == b.x && a.y == b.y)
        return 0;
    for (int i = 0; i < n; ++i) {
        if (hxGpuSegmentsCross(a, b, contour[i], contour[(i + 1) % n]))
            return 1;
    }
    return 0;
}

static inline HX_HOST_DEVICE int hxGpuClipped(HXVec4 plane, HXVec3 p)
{
    return plane.x * p.x + plane.y * p.y + plane.z * p.z < plane.w;
}

/* 1 when the box (centre c, size s) is clipped away, 2 when partly clipped,
 * else 0. The faces' centres are the test points, the -x one first. */
static inline HX_HOST_DEVICE int hxGpuClipBox(const HXVec4 *planes, int count, HXVec3 c, HXVec3 s)
{
    const float hx = 0.5f * s.x, hy = 0.5f * s.y, hz = 0.5f * s.z;
    const HXVec3 first = hxGpuVec3(c.x - hx, c.y, c.z);
    const HXVec3 others[5] = { hxGpuVec3(c.x + hx, c.y, c.z), hxGpuVec3(c.x, c.y - hy, c.z),
                               hxGpuVec3(c.x, c.y + hy, c.z), hxGpuVec3(c.x, c.y, c.z - hz),
                               hxGpuVec3(c.x, c.y, c.z + hz) };
    int partly = 0;
    int anyOther = 0;
    for (int i = 0; i < count; ++i) {
        int clippedOthers = 0;
        for (int k = 0; k < 5; ++k)
            clippedOthers += hxGpuClipped(planes[i], others[k]);
        anyOther |= clippedOthers > 0;
        if (hxGpuClipped(planes[i], first)) {
            if (clippedOthers == 5)
                return 1;
            partly = 1;
        }
    }
    return partly || anyOther ? 2 : 0;
}

#ifdef __cplusplus
}
#endif

#endif /* HXGPU_MATH_H */
