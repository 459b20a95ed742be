/* Per-thread arithmetic of the GPU kernels that reads no texture: step
 * opacity and composition, packed normals, shading, histogram runs and the
 * contour and clip tests of cuts. The CUDA kernels call these helpers, and
 * the host calls the very same code, so that machines without a GPU can
 * check it against the CPU and OpenCL results. They follow the OpenCL
 * program texts, which differ from the CPU ray caster in places (a traced
 * ray's step touching density 0 is transparent, colours clamp to 0..1,
 * bytes truncate). */
#ifndef HXGPU_MATH_H
#define HXGPU_MATH_H

#include "Halvex.h"
#include "hxflags.h"

#include <math.h>
#include <string.h>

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
 * density 0 is transparent: the rule of hxTraceRays' rays; a frame's steps
 * take hxGpuFrameStepOpacity. */
static inline HX_HOST_DEVICE float hxGpuStepOpacity(const float *I, int *from, int to, float *denom)
{
    if (*from == to)
        *from = to - 1;
    *denom = *denom / (float)(to - *from);
    if (*from == 0 || to == 0)
        return 0.0f;
    return (I[to] - I[*from]) * *denom;
}

/* The opacity of a frame's step, as the CPU caster takes it: without a
 * previous density (-1, or 0) or at the same density, the step is that of
 * the density alone. *from and *denom as for hxGpuStepOpacity. */
static inline HX_HOST_DEVICE float hxGpuFrameStepOpacity(const float *I, int *from, int to, float *denom)
{
    if (*from == to || *from <= 0)
        *from = to - 1;
    *denom = *denom / (float)(to - *from);
    return (I[to] - I[*from]) * *denom;
}

static inline HX_HOST_DEVICE unsigned hxGpuFloatBits(float v)
{
    unsigned bits;
    memcpy(&bits, &v, sizeof bits);
    return bits;
}

static inline HX_HOST_DEVICE float hxGpuBitsFloat(unsigned bits)
{
    float v;
    memcpy(&v, &bits, sizeof v);
    return v;
}

/* x^(1 + d) / x - 1 = exp(d ln x) - 1 for x in (0, 1] and |d| <= 1/32:
 * a short polynomial for the logarithm and three terms of the series leave
 * x times it within about 2e-7 of the true value (the error scales with d).
 * A ray's step differs little from the tables' one, so its opacity powers
 * take this instead of a call to powf. */
static inline HX_HOST_DEVICE float hxGpuNearOnePower(float x, float d)
{
    const unsigned bits = hxGpuFloatBits(x);
    const int high = (bits & 0x7fffffu) > 0x3504f3u; /* mantissa above sqrt(2) */
    const int k = (int)(bits >> 23) - 127 + high;
    const float f = hxGpuBitsFloat((bits & 0x7fffffu) | (high ? 0x3f000000u : 0x3f800000u)) - 1.0f;
    /* ln(1 + f) / f for f in [sqrt(1/2) - 1, sqrt(2) - 1], within 1.5e-6;
     * in pairs, so that the terms do not wait for one another. */
    const float f2 = f * f;
    const float p = (1.000012600e+00f - 4.998506844e-01f * f) + f2 * (3.322624032e-01f - 2.547223331e-01f * f)
        + f2 * f2 * (2.232840085e-01f - 1.432042643e-01f * f);
    const float z = d * ((float)k * 0.693147181f + f * p);
    return z + z * z * (0.5f + z * (1.0f / 6.0f));
}

/* Whether hxGpuNearOnePower holds for the exponent e. */
static inline HX_HOST_DEVICE int hxGpuNearOne(float e)
{
    return fabsf(e - 1.0f) <= 0.03125f;
}

/* 1 - (1 - w)^e for w in (0, 1). */
static inline HX_HOST_DEVICE float hxGpuOpacityPower(float w, float e)
{
    const float x = 1.0f - w;
    if (!hxGpuNearOne(e))
        return 1.0f - powf(x, e);
    return w - x * hxGpuNearOnePower(x, e - 1.0f);
}

/* The opacity of a step of the given weight (1 for a whole step) whose
 * tables hold for another step length: its whole-step opacity taken to the
 * power exponent, the ray's step over the tables' (a perspective frame's
 * rays each step a length of their own). *denom, the factor of the step's
 * colour differences, follows the opacity. The exponent 1 keeps both. */
static inline HX_HOST_DEVICE float hxGpuRayStepOpacity(float opacity, float weight, float exponent, float *denom)
{
    if (exponent == 1.0f || !(weight > 0.0f))
        return opacity;
    const float whole = opacity / weight;
    if (!(whole > 0.0f) || !(whole < 1.0f))
        return opacity;
    const float corrected = hxGpuOpacityPower(whole, exponent);
    *denom *= corrected / whole;
    return corrected * weight;
}

/* The exponent of hxGpuRayStepOpacity for a ray stepping step (voxels) in
 * a volume whose voxels scale by scale into units of its smallest spacing,
 * with tables made for a step of tableRatio such units. */
static inline HX_HOST_DEVICE float hxGpuRayStepExponent(HXVec3 step, HXVec3 scale, float tableRatio)
{
    const float x = step.x * scale.x, y = step.y * scale.y, z = step.z * scale.z;
    const float exponent = sqrtf(x * x + y * y + z * z) / tableRatio;
    return exponent > 0.0f && exponent < 1e30f && fabsf(exponent - 1.0f) > 1e-6f ? exponent : 1.0f;
}

/* A coordinate within 1/32768 of a voxel plane (the CPU caster's
 * fixed-point resolution) counts as on it. */
static inline HX_HOST_DEVICE float hxGpuSnapToPlane(float v)
{
    const float nearest = floorf(v + 0.5f);
    return fabsf(v - nearest) < 1.0f / 32768.0f ? nearest : v;
}

/* A composite ray samples as the CPU caster steps it, one voxel along its
 * major axis a step: from the entry, whole steps until one is clear (the
 * entry segment); then the voxel planes of the major axis, from the first
 * past where the entry segment stopped to the last before the exit; then
 * whole steps from that plane. Each segment that reaches the exit ends with
 * a shorter step to it. The whole steps from `from` toward `end` along sign
 * and, in *rest, the fraction of a step left to the end (0 for none). */
static inline HX_HOST_DEVICE int hxGpuSegmentSteps(float from, float end, int sign, float *rest)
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

/* The planes after an entry segment that stopped at stop: *first, and their
 * count (0 for none). */
static inline HX_HOST_DEVICE int hxGpuSegmentPlanes(float stop, float end, int sign, int *first)
{
    *first = sign > 0 ? (int)floorf(stop) + 1 : (int)floorf(stop);
    int last = (int)floorf(end);
    if (sign < 0 && end - (float)last >= 1e-6f)
        last += 1;
    const int count = (last - *first) * sign;
    return count > 0 ? count : 0;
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

/* Word w of a changes mask over pixels pixels: bit i set when pixel 32w + i
 * changed colour or depth. A missing image counts as colour 0, a missing
 * depth buffer as depth 1. */
static inline HX_HOST_DEVICE unsigned hxGpuChangesWord(long long w, long long pixels, const unsigned *prevImage,
                                                       const float *prevDepth, const unsigned *curImage,
                                                       const float *curDepth)
{
    unsigned word = 0;
    const long long first = w * 32;
    for (int i = 0; i < 32 && first + i < pixels; ++i) {
        const long long n = first + i;
        const unsigned before = prevImage ? prevImage[n] : 0u;
        const unsigned now = curImage ? curImage[n] : 0u;
        const float depthBefore = prevDepth ? prevDepth[n] : 1.0f;
        const float depthNow = curDepth ? curDepth[n] : 1.0f;
        if (before != now || depthBefore != depthNow)
            word |= 1u << i;
    }
    return word;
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
        /* Half-open in x, as the CPU marking: a ray through a vertex
         * crosses one of its two edges, not both. */
        if (p.y < ye && (a.x <= p.x) != (b.x <= p.x))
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

/* Vector arithmetic of the ray kernels. */
static inline HX_HOST_DEVICE HXVec3 hxGpuAdd3(HXVec3 a, HXVec3 b)
{
    return hxGpuVec3(a.x + b.x, a.y + b.y, a.z + b.z);
}

static inline HX_HOST_DEVICE HXVec3 hxGpuSub3(HXVec3 a, HXVec3 b)
{
    return hxGpuVec3(a.x - b.x, a.y - b.y, a.z - b.z);
}

static inline HX_HOST_DEVICE HXVec3 hxGpuScale3(HXVec3 a, float s)
{
    return hxGpuVec3(a.x * s, a.y * s, a.z * s);
}

static inline HX_HOST_DEVICE HXVec3 hxGpuMul3(HXVec3 a, HXVec3 b)
{
    return hxGpuVec3(a.x * b.x, a.y * b.y, a.z * b.z);
}

static inline HX_HOST_DEVICE HXVec3 hxGpuDiv3(HXVec3 a, HXVec3 b)
{
    return hxGpuVec3(a.x / b.x, a.y / b.y, a.z / b.z);
}

static inline HX_HOST_DEVICE HXVec3 hxGpuCross3(HXVec3 a, HXVec3 b)
{
    return hxGpuVec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

/* A zero vector stays zero instead of becoming NaN. */
static inline HX_HOST_DEVICE HXVec3 hxGpuNormalize3(HXVec3 v)
{
    const float length2 = hxGpuDot3(v, v);
    return length2 > 0.0f ? hxGpuScale3(v, 1.0f / sqrtf(length2)) : v;
}

/* Every device shades in physical space, so that one preset lights a volume
 * of unequal spacings alike whatever the device or the view direction. The
 * space is the voxels scaled by the spacing over the smallest spacing: a
 * physical direction up to a common factor, which normalising removes. A
 * spacing that is not positive and finite leaves the voxels as they are. */
static inline HX_HOST_DEVICE HXVec3 hxGpuShadingScale(double sx, double sy, double sz)
{
    const double smallest = sx < sy ? (sx < sz ? sx : sz) : (sy < sz ? sy : sz);
    if (!(smallest > 0.0) || !isfinite(sx) || !isfinite(sy) || !isfinite(sz))
        return hxGpuVec3(1.0f, 1.0f, 1.0f);
    return hxGpuVec3((float)(sx / smallest), (float)(sy / smallest), (float)(sz / smallest));
}

/* A voxel-space direction (ray, light to sample) as a unit physical one. */
static inline HX_HOST_DEVICE HXVec3 hxGpuShadingDirection(HXVec3 v, HXVec3 scale)
{
    return hxGpuNormalize3(hxGpuMul3(v, scale));
}

/* The offsets (normalised texture coordinates) of the device gradient's
 * central differences: one voxel either side. Trilinear sampling makes that
 * the trilinear blend of the corners' central differences, the CPU's
 * gradient, so that every device lights a surface alike. */
static inline HX_HOST_DEVICE HXVec3 hxGpuGradientDelta(HXVec3 volumeDim)
{
    return hxGpuVec3(1.0f / volumeDim.x, 1.0f / volumeDim.y, 1.0f / volumeDim.z);
}

/* A voxel-space gradient (differences per voxel) as a physical one, per
 * unit length of the scaled space; the shading normalises it. */
static inline HX_HOST_DEVICE HXVec3 hxGpuShadingGradient(HXVec3 g, HXVec3 scale)
{
    return hxGpuDiv3(g, scale);
}

/* m: the first three rows of a row-major 4x4 matrix. */
static inline HX_HOST_DEVICE HXVec3 hxGpuTransformVector(const HXVec4 *m, HXVec3 v)
{
    return hxGpuVec3(m[0].x * v.x + m[0].y * v.y + m[0].z * v.z, m[1].x * v.x + m[1].y * v.y + m[1].z * v.z,
                     m[2].x * v.x + m[2].y * v.y + m[2].z * v.z);
}

static inline HX_HOST_DEVICE HXVec3 hxGpuTransformPoint(const HXVec4 *m, HXVec3 p)
{
    const HXVec3 v = hxGpuTransformVector(m, p);
    return hxGpuVec3(v.x + m[0].w, v.y + m[1].w, v.z + m[2].w);
}

/* The per-frame record of the ray-casting kernels: im maps camera space to
 * the layer's voxels; screenOffset.z is the near distance; flags bit 0 makes
 * pixels start from 0 and writes untraced pixels as 0. */
typedef struct RAY_CAST_FRAME_DATA_CUDA {
    HXVec4 im[4];
    HXVec3 scale;
    HXVec3 light;
    int modelDimension[3];
    HXVec3 screenOffset;
    HXVec2 modelScale;
    HXVec2 mipRange;
    float curveYScale;
    int layer;
    int image_bytes_per_scan;
    int depth_buffer_width;
    int projection;
    int flags;
} RAY_CAST_FRAME_DATA_CUDA;

/* A traced pixel's ray: entry point p and step in normalised volume
 * coordinates, the ray direction in scaled voxel units, the packed normal
 * of the entry face; nSteps - 1 whole steps and one of lastStep. */
typedef struct HXGpuRay {
    HXVec3 p;
    HXVec3 step;
    HXVec3 ray;
    int normal;
    int nSteps;
    float lastStep;
    /* The frame's rays differ in direction, and so in step length. */
    int perspective;
} HXGpuRay;

/* The ray of render pixel (x, y) clipped to the volume box, the planes, the
 * background depth limits and the frame's depth range; 0 when the pixel is
 * not traced. curve holds three vectors per column (point, vertical, ray
 * direction) or is null; depth is null without a background depth. */
static inline HX_HOST_DEVICE int hxGpuComputeRayPath(int x, int y, const RAY_CAST_FRAME_DATA_CUDA *rcd, int flags,
                                                     const HXVec4 *planes, int planeCount, const HXVec3 *curve,
                                                     const float *depth, HXGpuRay *out)
{
    const float xs = rcd->screenOffset.x + (float)x * rcd->modelScale.x;
    const float ys = rcd->screenOffset.y + (float)y * rcd->modelScale.y;
    const int parallel = rcd->projection == HXParallelProjection;
    HXVec3 origin, direction;
    if (curve) {
        const HXVec3 c = curve[3 * x];
        const HXVec3 v = curve[3 * x + 1];
        const HXVec3 r = curve[3 * x + 2];
        if (hxGpuDot3(v, v) == 0.0f)
            return 0;
        const HXVec3 q = hxGpuAdd3(c, hxGpuScale3(v, ys * rcd->curveYScale));
        if (parallel) {
            origin = q;
            direction = r;
        } else {
            origin = hxGpuTransformPoint(rcd->im, hxGpuVec3(0.0f, 0.0f, 0.0f));
            direction = hxGpuSub3(q, origin);
        }
    } else {
        origin = hxGpuTransformPoint(rcd->im, parallel ? hxGpuVec3(xs, ys, 0.0f) : hxGpuVec3(0.0f, 0.0f, 0.0f));
        direction = hxGpuTransformVector(rcd->im, parallel ? hxGpuVec3(0.0f, 0.0f, 1.0f)
                                                           : hxGpuVec3(xs, ys, rcd->screenOffset.z));
    }
    const float maxz = parallel ? 1.0f : rcd->screenOffset.z;
    const float o[3] = { origin.x, origin.y, origin.z };
    const float d[3] = { direction.x, direction.y, direction.z };
    float tnear = -3.402823466e38f;
    float tfar = 3.402823466e38f;
    /* An axis the ray runs parallel to is decided by the origin alone, not
     * by infinite slab distances. */
    for (int a = 0; a < 3; ++a) {
        const float box = (float)(rcd->modelDimension[a] - 1);
        if (fabsf(d[a]) < 1e-30f) {
            if (o[a] < 0.0f || o[a] > box)
                return 0;
            continue;
        }
        const float t0 = (0.0f - o[a]) / d[a];
        const float t1 = (box - o[a]) / d[a];
        tnear = fmaxf(tnear, fminf(t0, t1));
        tfar = fminf(tfar, fmaxf(t0, t1));
    }
    for (int i = 0; i < planeCount; ++i) {
        const HXVec3 n = hxGpuVec3(planes[i].x, planes[i].y, planes[i].z);
        const float nr = hxGpuDot3(n, direction);
        float t = planes[i].w - hxGpuDot3(n, origin);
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
    if (depth) {
        tfar = fminf(tfar, depth[x + y * rcd->depth_buffer_width] / maxz);
        if (!(tfar > tnear))
            return 0;
    }
    if (!parallel)
        tnear = fmaxf(tnear, 0.0f);
    const float screenZ = (flags & HX_FLAG_CURVED_RENDER) ? 0.0f : rcd->screenOffset.z;
    if ((flags & HX_FLAG_MPR_RENDER) && screenZ < tnear)
        return 0;
    if (flags & HX_FLAG_CLIP_BY_SCREEN)
        tnear = fmaxf(tnear, screenZ);
    if (flags & HX_FLAG_PROJECTIONS) {
        tnear = fmaxf(tnear, rcd->mipRange.x);
        tfar = fminf(tfar, rcd->mipRange.y);
    }
    if (!(tfar > tnear))
        return 0;
    out->ray = hxGpuShadingDirection(direction, rcd->scale);
    const HXVec3 dim = hxGpuVec3((float)rcd->modelDimension[0], (float)rcd->modelDimension[1],
                                 (float)rcd->modelDimension[2]);
    const HXVec3 p = hxGpuAdd3(origin, hxGpuScale3(direction, tnear));
    out->p = hxGpuDiv3(hxGpuAdd3(p, hxGpuVec3(0.5f, 0.5f, 0.5f)), dim);
    /* The face the ray enters through, 0 where it enters elsewhere: the
     * first step is lit by it, as on the CPU. */
    out->normal = hxGpuPackVector3(hxGpuVec3(p.x < 0.01f ? -1.0f : p.x > dim.x - 1.01f ? 1.0f : 0.0f,
                                             p.y < 0.01f ? -1.0f : p.y > dim.y - 1.01f ? 1.0f : 0.0f,
                                             p.z < 0.01f ? -1.0f : p.z > dim.z - 1.01f ? 1.0f : 0.0f));
    /* One voxel along the major axis a step, as the CPU steps. */
    const HXVec3 path = hxGpuScale3(direction, tfar - tnear);
    const float ax = fabsf(path.x), ay = fabsf(path.y), az = fabsf(path.z);
    const float stepsf = ax >= ay && ax >= az ? ax : ay >= az ? ay : az;
    if (!(stepsf > 0.0f))
        return 0;
    hxGpuRaySteps(stepsf, &out->nSteps, &out->lastStep);
    out->perspective = !parallel;
    out->step = hxGpuDiv3(hxGpuScale3(path, 1.0f / stepsf), dim);
    return 1;
}

/* A fused layer's ray from layer 0's: m (three rows) maps layer 0's voxels,
 * centres at integers, into the layer's; dim0 and dim are the two volume
 * sizes. The ray and entry normal turn with the layer and stay unit length. */
static inline HX_HOST_DEVICE void hxGpuLayerRay(const HXVec4 *m, HXVec3 dim0, HXVec3 dim, const HXGpuRay *ray0,
                                                HXGpuRay *out)
{
    const HXVec3 half = hxGpuVec3(0.5f, 0.5f, 0.5f);
    out->p = hxGpuDiv3(hxGpuAdd3(hxGpuTransformPoint(m, hxGpuSub3(hxGpuMul3(ray0->p, dim0), half)), half), dim);
    out->step = hxGpuDiv3(hxGpuTransformVector(m, hxGpuMul3(ray0->step, dim0)), dim);
    out->ray = hxGpuNormalize3(hxGpuTransformVector(m, ray0->ray));
    out->normal = hxGpuPackVector3(hxGpuNormalize3(hxGpuTransformVector(m, hxGpuUnpackVector3(ray0->normal))));
    out->nSteps = ray0->nSteps;
    out->lastStep = ray0->lastStep;
    out->perspective = ray0->perspective;
}

/* The light of a curved frame's column: the frame's light given in the
 * column's own axes (across, vertical, along the ray). */
static inline HX_HOST_DEVICE HXVec3 hxGpuCurveLight(HXVec3 vertical, HXVec3 ray, HXVec3 light)
{
    const HXVec3 across = hxGpuCross3(vertical, ray);
    return hxGpuAdd3(hxGpuAdd3(hxGpuScale3(across, light.x), hxGpuScale3(vertical, light.y)),
                     hxGpuScale3(ray, light.z));
}

/* A sample nearer a point light than this, in the scaled voxels of the
 * shading space, takes no light from it: there the direction would be only
 * the rounding of the two positions, which no two devices share. An
 * endoscope carries its light at its eye, where the first sample of every
 * ray lies when the eye is inside the volume. Well above any device's
 * rounding of a position, well below a step. */
#define HX_LIGHT_NEAREST (1.0f / 256.0f)

/* The light direction at a sample in physical space: the directional light
 * itself (given in the model's axes, physical ones), else the unit vector
 * from the light's voxel position to the sample (p normalised, so voxel
 * centres lie half a voxel in), or none where the light is at the sample. */
static inline HX_HOST_DEVICE HXVec3 hxGpuSampleLight(int directional, HXVec3 light, HXVec3 p, HXVec3 volumeDim,
                                                     HXVec3 scale)
{
    if (directional)
        return light;
    const HXVec3 half = hxGpuVec3(0.5f, 0.5f, 0.5f);
    const HXVec3 v = hxGpuMul3(hxGpuSub3(hxGpuSub3(hxGpuMul3(p, volumeDim), half), light), scale);
    if (hxGpuDot3(v, v) < HX_LIGHT_NEAREST * HX_LIGHT_NEAREST)
        return hxGpuVec3(0.0f, 0.0f, 0.0f);
    return hxGpuNormalize3(v);
}

/* The average intensity of a ray: the whole samples and the exit sample,
 * which counts with the last step's weight. */
static inline HX_HOST_DEVICE int hxGpuAverageSample(float sum, int samples, int exitSample, float lastStep)
{
    return (int)((sum + lastStep * (float)exitSample) / ((float)samples + lastStep));
}

/* Where an intensity projection samples a ray from start along path (voxel
 * units, centres at integers), as the CPU caster does: the voxel planes of
 * the major axis m between the two ends, plus each end that lies between
 * planes (an AIP weighs it by its distance to the next plane inward). The
 * planes are first, first + sign, ... (count of them). Ends within 1/32768
 * of a plane count as on it, the CPU's fixed-point resolution. */
typedef struct HXGpuProjectionPlanes {
    int m, sign;
    int first, count;
    int startSample, endSample;
    float startWeight, endWeight;
} HXGpuProjectionPlanes;

static inline HX_HOST_DEVICE HXGpuProjectionPlanes hxGpuProjectionPlanes(const float *start, const float *path,
                                                                        int minimumOrMaximum)
{
    HXGpuProjectionPlanes r;
    const float ax = fabsf(path[0]), ay = fabsf(path[1]), az = fabsf(path[2]);
    r.m = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;
    r.sign = path[r.m] > 0.0f ? 1 : -1;
    const float s = hxGpuSnapToPlane(start[r.m]);
    const float e = hxGpuSnapToPlane(start[r.m] + path[r.m]);
    const float fs = s - floorf(s), fe = e - floorf(e);
    r.first = (fs > 0.0f && r.sign > 0) ? (int)floorf(s) + 1 : (int)floorf(s);
    const int endPlane = (fe > 0.0f && r.sign > 0) ? (int)floorf(e) + 1 : (int)floorf(e);
    r.startSample = fs > 0.0f;
    r.endSample = fe > 0.0f;
    r.startWeight = r.startSample ? (r.sign > 0 ? 1.0f - fs : fs) : 0.0f;
    r.endWeight = r.endSample ? (r.sign > 0 ? fe : 1.0f - fe) : 0.0f;
    int last = endPlane;
    if (r.first == endPlane && r.startSample + r.endSample < 2)
        last = endPlane + r.sign;
    else if (!r.endSample && r.first != endPlane && minimumOrMaximum)
        last = endPlane + r.sign; /* the exit plane itself */
    r.count = (last - r.first) * r.sign;
    if (r.count < 0)
        r.count = 0;
    return r;
}

/* The sub-steps a visible coarse step of length stepScale is redone in:
 * *count whole sub-steps of factor and, when 1 is returned, one more of
 * *remainder. */
static inline HX_HOST_DEVICE int hxGpuFractionalSteps(float stepScale, float factor, int *count, float *remainder)
{
    *count = (int)(stepScale / factor);
    *remainder = stepScale - (float)*count * factor;
    return *remainder > 1e-6f;
}

#ifdef __cplusplus
}
#endif

#endif /* HXGPU_MATH_H */
