/* What a CPU ray does between its entry and exit: plane-by-plane sampling,
 * pre-integrated steps, shading, compositing, and the intensity projections. */
#include "hxgpu_math.h"
#include "hxraycast.h"

#include <limits.h>
#include <math.h>
#include <pthread.h>
#include <stdlib.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

static float s_reciprocals[131071];
/* Read by the tracers directly: every frame and query builds the table on its
 * calling thread before any worker starts. */
static const float *const s_recip = s_reciprocals + 65535;
static pthread_once_t s_reciprocalOnce = PTHREAD_ONCE_INIT;

static void hxBuildReciprocals(void)
{
    for (int d = -65535; d <= 65535; ++d)
        s_reciprocals[d + 65535] = d == 0 ? 1.0f : 1.0f / (float)d;
}

void hxInitReciprocalTable(void)
{
    pthread_once(&s_reciprocalOnce, hxBuildReciprocals);
}

const float *hxReciprocalTable(void)
{
    hxInitReciprocalTable();
    return s_reciprocals + 65535;
}

static inline int hxAt(const uint8_t *data, const int64_t *t0, const int64_t *t1, const int64_t *t2, int i0,
                       int i1, int i2)
{
    return *(const VoxelType *)(data + t0[i0] + t1[i1] + t2[i2]);
}

/* The bilinear value on a plane times 2^30, exact: each row's blend stays
 * below 2^31, so only the last one needs 64 bits. */
static inline int64_t hxPlaneScaled(const uint8_t *data, const int64_t *tA, const int64_t *tB, const int64_t *tM,
                                    int m, int a0, int b0, int fa, int fb)
{
    const uint8_t *plane = data + tM[m];
    const uint8_t *row0 = plane + tB[b0], *row1 = plane + tB[b0 + 1];
    const int64_t x0 = tA[a0], x1 = tA[a0 + 1];
    const uint32_t ga = HX_FIXED_ONE - (uint32_t)fa, gb = HX_FIXED_ONE - (uint32_t)fb;
    const uint32_t r0 = *(const VoxelType *)(row0 + x0) * ga + *(const VoxelType *)(row0 + x1) * (uint32_t)fa;
    const uint32_t r1 = *(const VoxelType *)(row1 + x0) * ga + *(const VoxelType *)(row1 + x1) * (uint32_t)fa;
    return (int64_t)((uint64_t)r0 * gb + (uint64_t)r1 * (uint32_t)fb);
}

/* The plane loops' own copy, so that their samples are inlined. */
static inline int hxPlaneSample(const uint8_t *data, const int64_t *tA, const int64_t *tB, const int64_t *tM, int m,
                                int a0, int b0, int fa, int fb)
{
    return (int)(hxPlaneScaled(data, tA, tB, tM, m, a0, b0, fa, fb) >> 30);
}

int hxSamplePlane(const uint8_t *data, const int64_t *tA, const int64_t *tB, const int64_t *tM, int m, int a0,
                  int b0, int fa, int fb)
{
    return hxPlaneSample(data, tA, tB, tM, m, a0, b0, fa, fb);
}

/* The trilinear value times 2^45, exact: rounding each of the seven
 * interpolations would put a sample up to 3 below the value it stands for.
 * Stored values below 2^16 keep the products below 2^61. */
static int64_t hxTrilinearScaled(const uint8_t *data, const int64_t *t0, const int64_t *t1, const int64_t *t2,
                                 int32_t p0, int32_t p1, int32_t p2)
{
    const int i = p0 >> HX_FIXED_SHIFT, j = p1 >> HX_FIXED_SHIFT, k = p2 >> HX_FIXED_SHIFT;
    const int64_t f0 = p0 & HX_FIXED_MASK, f1 = p1 & HX_FIXED_MASK, f2 = p2 & HX_FIXED_MASK;
    const int64_t g0 = HX_FIXED_ONE - f0, g1 = HX_FIXED_ONE - f1, g2 = HX_FIXED_ONE - f2;
    const int64_t e00 = hxAt(data, t0, t1, t2, i, j, k) * g0 + hxAt(data, t0, t1, t2, i + 1, j, k) * f0;
    const int64_t e10 = hxAt(data, t0, t1, t2, i, j + 1, k) * g0 + hxAt(data, t0, t1, t2, i + 1, j + 1, k) * f0;
    const int64_t e01 = hxAt(data, t0, t1, t2, i, j, k + 1) * g0 + hxAt(data, t0, t1, t2, i + 1, j, k + 1) * f0;
    const int64_t e11 =
        hxAt(data, t0, t1, t2, i, j + 1, k + 1) * g0 + hxAt(data, t0, t1, t2, i + 1, j + 1, k + 1) * f0;
    return (e00 * g1 + e10 * f1) * g2 + (e01 * g1 + e11 * f1) * f2;
}

int hxSampleTrilinear(const uint8_t *data, const int64_t *t0, const int64_t *t1, const int64_t *t2, int32_t p0,
                      int32_t p1, int32_t p2)
{
    return (int)(hxTrilinearScaled(data, t0, t1, t2, p0, p1, p2) >> 45);
}

int hxSampleAt(const HXVolume *volume, const float *point)
{
    const int n[3] = { volume->nx, volume->ny, volume->nz };
    int32_t fixed[3];
    for (int c = 0; c < 3; ++c) {
        const float cell = floorf(point[c]);
        if (!(cell >= 0.0f && cell <= (float)(n[c] - 1)))
            return -1;
        fixed[c] = (int32_t)(point[c] * HX_FIXED_ONE);
    }
    return hxSampleTrilinear(volume->cpuBricks, volume->offsetX, volume->offsetY, volume->offsetZ, fixed[0],
                             fixed[1], fixed[2]);
}

/* Mean opacity of the densities between prev (exclusive) and v (inclusive);
 * *lower receives the adjusted previous density. */
static inline float hxStepOpacity(const float *integral, int v, int prev, int *lower)
{
    if (prev == v || prev == 0)
        prev = v - 1;
    *lower = prev;
    return (integral[v + 1] - integral[prev + 1]) * s_recip[v - prev];
}

static inline void hxStepColour(const HXColorRecord *records, int kind, int v, int lower, float *out)
{
    const float r = s_recip[v - lower];
    const HXColorRecord *high = &records[(size_t)(v + 1) * HX_COLOR_KINDS + kind];
    const HXColorRecord *low = &records[(size_t)(lower + 1) * HX_COLOR_KINDS + kind];
    for (int c = 0; c < 3; ++c)
        out[c] = (high->c[c] - low->c[c]) * r;
}

/* Front-to-back composition; 1 when the ray is opaque enough to stop. */
static inline int hxCompose(const HXRay *ray, HXAccumulator *acc, float a, const float *colour)
{
    const float t = 1.0f - acc->opacity;
    acc->opacity += a * t;
    for (int c = 0; c < 3; ++c)
        acc->c[c] += (colour[c] < 1.0f ? colour[c] : 1.0f) * t;
    return acc->opacity >= ray->maxOpacity;
}

static inline float hxRsqrt(float x)
{
    return 1.0f / sqrtf(x);
}

/* The specular power as the frames have always had it, (float)exp(log(rr)
 * * p), without the two calls where p is a whole number up to 64: rr^p by
 * squaring is within 1e-15 of the true power, and so is the exp(log) form
 * (its error is about 3e-16 times |log(rr) * p|, which stays below 104
 * wherever the float is not 0). So when every value within 1e-11 of the
 * product rounds to one float, that float is the exp(log) one too;
 * otherwise (a few times in 10^4 samples, and always where the product lies
 * on a float's rounding boundary, as 2^-15 to the 10th does) the exp(log)
 * form decides. */
float hxSpecularPower(float rr, double p)
{
    if (!(rr > 0.0f && p >= 1.0 && p <= 64.0 && p == (double)(int)p))
        return (float)exp(log((double)rr) * p);
    unsigned n = (unsigned)p;
    double base = (double)rr, y = 1.0;
    for (;;) {
        if (n & 1u)
            y *= base;
        n >>= 1;
        if (!n)
            break;
        base *= base;
    }
    /* Below 1e-50 the squares may have lost their precision, but the power
     * rounds to a float 0 either way. */
    if (y < 1e-50)
        return 0.0f;
    const float low = (float)(y * (1.0 - 1e-11));
    const float high = (float)(y * (1.0 + 1e-11));
    if (low == high)
        return low;
    return (float)exp(log((double)rr) * p);
}

/* The normalised gradient n (0 where it has no length) and, where light[3]
 * holds its squared length, the light normalised in place. With SSE2 the
 * divisions and square roots go side by side: each lane gives the value it
 * gives alone, and a point light's normalisation shares the gradient's. */
static inline void hxShadingVectors(const HXRay *ray, const float *voxelGradient, float *light, float *n)
{
#ifdef __SSE2__
    float g[4];
    _mm_storeu_ps(g, _mm_div_ps(_mm_setr_ps(voxelGradient[0], voxelGradient[1], voxelGradient[2], 0.0f),
                                _mm_setr_ps(ray->scale[0], ray->scale[1], ray->scale[2], 1.0f)));
#else
    const HXVec3 v = hxGpuShadingGradient(hxGpuVec3(voxelGradient[0], voxelGradient[1], voxelGradient[2]),
                                          hxGpuVec3(ray->scale[0], ray->scale[1], ray->scale[2]));
    const float g[3] = { v.x, v.y, v.z };
#endif
    const float length2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
    const float lightLength2 = light[3];
    float r, lightR = 1.0f;
#ifdef __SSE2__
    float roots[4];
    _mm_storeu_ps(roots, _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(_mm_setr_ps(length2, lightLength2, 1.0f, 1.0f))));
    r = roots[0];
    lightR = roots[1];
#else
    r = hxRsqrt(length2);
    if (lightLength2 >= 0.0f)
        lightR = hxRsqrt(lightLength2);
#endif
    for (int c = 0; c < 3; ++c)
        n[c] = length2 > 0.0f ? g[c] * r : 0.0f;
    if (lightLength2 > 0.0f) {
        for (int c = 0; c < 3; ++c)
            light[c] *= lightR;
    }
}

/* Diffuse factor and reflection-based specular factor of a gradient. */
static inline void hxShade(const HXRay *ray, float *light, const float *voxelGradient, float *diffuse,
                           float *specular)
{
    float n[3];
    hxShadingVectors(ray, voxelGradient, light, n);
    const float *d = ray->shade;
    const float nl = n[0] * light[0] + n[1] * light[1] + n[2] * light[2];
    const float nd = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
    float ds = nd > 0.0f ? nl : -nl;
    if (ds < 0.0f)
        ds = 0.0f;
    float rr = 0.0f;
    for (int c = 0; c < 3; ++c)
        rr += (2.0f * nl * n[c] - light[c]) * d[c];
    const double threshold = ray->context->specularThreshold;
    *diffuse = ds;
    *specular = rr > threshold ? hxSpecularPower(rr, ray->context->lightParameter) : 0.0f;
}

/* The light vector at a position given as indices and 15-bit fractions in
 * (a, b, m) order, in physical space: a directional light's as it is (out[3]
 * -1), a point light's toward the position, with its squared length in
 * out[3] for hxShade to normalise it. */
static inline void hxLightVector(const HXRay *ray, const int *index, const int *fraction, float *out)
{
    const float *light = ray->shade + 4;
    if (ray->context->lightType == HXLightDirectional) {
        out[0] = light[0];
        out[1] = light[1];
        out[2] = light[2];
        out[3] = -1.0f;
        return;
    }
    float v[3];
    for (int c = 0; c < 3; ++c)
        v[c] = ((float)index[c] + (float)fraction[c] / HX_FIXED_ONE - light[c]) * ray->scale[c];
    const float length2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    /* At the light itself it gives no direction, as on the devices. */
    const int lit = !(length2 < HX_LIGHT_NEAREST * HX_LIGHT_NEAREST);
    out[0] = lit ? v[0] : 0.0f;
    out[1] = lit ? v[1] : 0.0f;
    out[2] = lit ? v[2] : 0.0f;
    out[3] = lit ? length2 : 0.0f;
}

static inline int hxRayAt(const HXRay *ray, int a, int b, int m)
{
    return hxAt(ray->data, ray->table[0], ray->table[1], ray->table[2], a, b, m);
}

/* A neighbour of a gradient corner: 0 beyond the volume, as the devices'
 * textures read there, so that a face cutting through tissue is lit alike. */
static inline int hxRayAtOrZero(const HXRay *ray, int a, int b, int m)
{
    if ((unsigned)a >= (unsigned)ray->size[0] || (unsigned)b >= (unsigned)ray->size[1]
        || (unsigned)m >= (unsigned)ray->size[2])
        return 0;
    return hxRayAt(ray, a, b, m);
}

/* Central differences at a corner (a, b, m), in (a, b, m) order. */
static void hxCornerGradient(const HXRay *ray, int a, int b, int m, float *g)
{
    g[0] = (float)(hxRayAtOrZero(ray, a + 1, b, m) - hxRayAtOrZero(ray, a - 1, b, m));
    g[1] = (float)(hxRayAtOrZero(ray, a, b + 1, m) - hxRayAtOrZero(ray, a, b - 1, m));
    g[2] = (float)(hxRayAtOrZero(ray, a, b, m + 1) - hxRayAtOrZero(ray, a, b, m - 1));
}

/* Central differences at a corner whose six neighbours all lie inside the
 * volume: the same values without the bounds tests. */
static inline void hxInnerCornerGradient(const HXRay *ray, int a, int b, int m, float *g)
{
    g[0] = (float)(hxRayAt(ray, a + 1, b, m) - hxRayAt(ray, a - 1, b, m));
    g[1] = (float)(hxRayAt(ray, a, b + 1, m) - hxRayAt(ray, a, b - 1, m));
    g[2] = (float)(hxRayAt(ray, a, b, m + 1) - hxRayAt(ray, a, b, m - 1));
}

/* The gradient at a position on plane m: the bilinear blend of the central
 * differences at the four corners of its square. */
static void hxPlaneGradient(const HXRay *ray, int a0, int b0, int m, int fa, int fb, float *g)
{
    float corner[4][3];
    if (a0 >= 1 && a0 + 2 < ray->size[0] && b0 >= 1 && b0 + 2 < ray->size[1] && m >= 1 && m + 1 < ray->size[2]) {
        hxInnerCornerGradient(ray, a0, b0, m, corner[0]);
        hxInnerCornerGradient(ray, a0 + 1, b0, m, corner[1]);
        hxInnerCornerGradient(ray, a0, b0 + 1, m, corner[2]);
        hxInnerCornerGradient(ray, a0 + 1, b0 + 1, m, corner[3]);
    } else {
        hxCornerGradient(ray, a0, b0, m, corner[0]);
        hxCornerGradient(ray, a0 + 1, b0, m, corner[1]);
        hxCornerGradient(ray, a0, b0 + 1, m, corner[2]);
        hxCornerGradient(ray, a0 + 1, b0 + 1, m, corner[3]);
    }
    const float wa = (float)fa / HX_FIXED_ONE;
    const float wb = (float)fb / HX_FIXED_ONE;
    for (int c = 0; c < 3; ++c) {
        const float low = corner[0][c] + (corner[1][c] - corner[0][c]) * wa;
        const float high = corner[2][c] + (corner[3][c] - corner[2][c]) * wa;
        g[c] = low + (high - low) * wb;
    }
}

/* The gradient inside a cell: the trilinear blend of its eight corners. */
static void hxCellGradient(const HXRay *ray, const int *index, const int *fraction, float *g)
{
    float corner[8][3];
    if (index[0] >= 1 && index[0] + 2 < ray->size[0] && index[1] >= 1 && index[1] + 2 < ray->size[1]
        && index[2] >= 1 && index[2] + 2 < ray->size[2]) {
        for (int k = 0; k < 8; ++k)
            hxInnerCornerGradient(ray, index[0] + (k & 1), index[1] + ((k >> 1) & 1), index[2] + ((k >> 2) & 1),
                                  corner[k]);
    } else {
        for (int k = 0; k < 8; ++k)
            hxCornerGradient(ray, index[0] + (k & 1), index[1] + ((k >> 1) & 1), index[2] + ((k >> 2) & 1),
                             corner[k]);
    }
    const float w[3] = { (float)fraction[0] / HX_FIXED_ONE, (float)fraction[1] / HX_FIXED_ONE,
                         (float)fraction[2] / HX_FIXED_ONE };
    for (int c = 0; c < 3; ++c) {
        float e[4];
        for (int k = 0; k < 4; ++k)
            e[k] = corner[2 * k][c] + (corner[2 * k + 1][c] - corner[2 * k][c]) * w[0];
        const float f0 = e[0] + (e[1] - e[0]) * w[1];
        const float f1 = e[2] + (e[3] - e[2]) * w[1];
        g[c] = f0 + (f1 - f0) * w[2];
    }
}

/* Colour of a step: the ambient mean, plus shading where asked. */
static void hxShadedColour(const HXRay *ray, const HXColorRecord *records, int v, int lower, const float *gradient,
                           float *light, float *colour)
{
    hxStepColour(records, 0, v, lower, colour);
    if (!gradient)
        return;
    float diffuse[3];
    float specular[3];
    hxStepColour(records, 1, v, lower, diffuse);
    hxStepColour(records, 2, v, lower, specular);
    float ds;
    float ss;
    hxShade(ray, light, gradient, &ds, &ss);
    for (int c = 0; c < 3; ++c)
        colour[c] += ds * diffuse[c] + ss * specular[c];
}

/* A plane loop's step: its colour (the ambient mean, lit when a gradient is
 * given) composed front to back; 1 when the ray is opaque enough to stop.
 * With SSE2 the three components go side by side, each through the same
 * operations in the same order as alone. */
#ifdef __SSE2__
/* A colour record as (reserved, c0, c1, c2): the accumulator's order. */
static inline __m128 hxStepColourLanes(const HXColorRecord *records, int kind, int v, int lower)
{
    const __m128 r = _mm_set1_ps(s_recip[v - lower]);
    const __m128 high = _mm_loadu_ps((const float *)&records[(size_t)(v + 1) * HX_COLOR_KINDS + kind]);
    const __m128 low = _mm_loadu_ps((const float *)&records[(size_t)(lower + 1) * HX_COLOR_KINDS + kind]);
    return _mm_mul_ps(_mm_sub_ps(high, low), r);
}

static inline int hxComposeStep(const HXRay *ray, HXAccumulator *acc, const HXColorRecord *records, int v,
                                int lower, float a, float scale, const float *gradient, float *light)
{
    __m128 colour = hxStepColourLanes(records, 0, v, lower);
    if (gradient) {
        float ds;
        float ss;
        hxShade(ray, light, gradient, &ds, &ss);
        const __m128 diffuse = hxStepColourLanes(records, 1, v, lower);
        const __m128 specular = hxStepColourLanes(records, 2, v, lower);
        colour = _mm_add_ps(colour, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(ds), diffuse),
                                               _mm_mul_ps(_mm_set1_ps(ss), specular)));
    }
    colour = _mm_mul_ps(colour, _mm_set1_ps(scale));
    float *sum = &acc->opacity;
    const float t = 1.0f - acc->opacity;
    /* (a, the colour clamped to 1): minps keeps the first operand only
     * where it is below the second, as the scalar test does. */
    const __m128 step = _mm_move_ss(_mm_min_ps(colour, _mm_set1_ps(1.0f)), _mm_set_ss(a));
    const __m128 next = _mm_add_ps(_mm_loadu_ps(sum), _mm_mul_ps(step, _mm_set1_ps(t)));
    _mm_storeu_ps(sum, next);
    return _mm_cvtss_f32(next) >= ray->maxOpacity;
}
#else
static inline int hxComposeStep(const HXRay *ray, HXAccumulator *acc, const HXColorRecord *records, int v,
                                int lower, float a, float scale, const float *gradient, float *light)
{
    float colour[3];
    hxShadedColour(ray, records, v, lower, gradient, light, colour);
    for (int c = 0; c < 3; ++c)
        colour[c] *= scale;
    return hxCompose(ray, acc, a, colour);
}
#endif

static inline void hxSplit(int32_t p, int *index, int *fraction)
{
    *index = p >> HX_FIXED_SHIFT;
    *fraction = p & HX_FIXED_MASK;
}

/* The plane loops keep the ray's sums, its previous density and what they
 * read of the ray in locals: stores through the pointers would make every
 * step reload them. One body serves the shaded and the unshaded loop, each
 * made with its own constant so that neither pays for the other's test. */
static inline __attribute__((always_inline)) int hxTracePlaneSteps(const HXRay *ray, HXAccumulator *acc, int first,
                                                                   int end, int32_t A, int32_t B, int *prev,
                                                                   const int shaded)
{
    const HXLayer *layer = ray->layer;
    const uint8_t *data = ray->data;
    const int64_t *tA = ray->table[0], *tB = ray->table[1], *tM = ray->table[2];
    const int sign = ray->sign;
    const int32_t incA = ray->incA, incB = ray->incB;
    const float minOpacity = ray->minOpacity;
    const float exponent = ray->exponent;
    const float *integral = layer->integralOpacity;
    HXAccumulator sum = *acc;
    int previous = *prev;
    int terminated = 0;
    for (int m = first; m != end; m += sign, A += incA, B += incB) {
        int a0, fa, b0, fb;
        hxSplit(A, &a0, &fa);
        hxSplit(B, &b0, &fb);
        const int v = hxPlaneSample(data, tA, tB, tM, m, a0, b0, fa, fb);
        int lower;
        float scale = 1.0f;
        const float a = hxGpuRayStepOpacity(hxStepOpacity(integral, v, previous, &lower), 1.0f, exponent, &scale);
        previous = v;
        if (a < minOpacity)
            continue;
        float gradient[3];
        float light[4];
        if (shaded) {
            /* Shaded at the step's start position. */
            int sa, sfa, sb, sfb;
            hxSplit(A - incA, &sa, &sfa);
            hxSplit(B - incB, &sb, &sfb);
            hxPlaneGradient(ray, sa, sb, m - sign, sfa, sfb, gradient);
            const int index[3] = { sa, sb, m - sign };
            const int fraction[3] = { sfa, sfb, 0 };
            hxLightVector(ray, index, fraction, light);
        }
        if (hxComposeStep(ray, &sum, layer->integralColors, v, lower, a, scale, shaded ? gradient : NULL,
                          shaded ? light : NULL)) {
            terminated = 1;
            break;
        }
    }
    *acc = sum;
    *prev = previous;
    return terminated;
}

int hxTracePlanes(const HXRay *ray, HXAccumulator *acc, int first, int end, int32_t A, int32_t B, int *prev)
{
    return hxTracePlaneSteps(ray, acc, first, end, A, B, prev, 1);
}

int hxTracePlanesNoShade(const HXRay *ray, HXAccumulator *acc, int first, int end, int32_t A, int32_t B, int *prev)
{
    return hxTracePlaneSteps(ray, acc, first, end, A, B, prev, 0);
}

static void hxFinishOneColor(const HXRay *ray, HXAccumulator *acc)
{
    if (acc->opacity > 1.0f)
        acc->opacity = 1.0f;
    for (int c = 0; c < 3; ++c)
        acc->c[c] = ray->layer->oneColor[c] * acc->opacity;
}

/* x^e for x in [0, 1]. */
static inline float hxPower(float x, float e)
{
    if (!(x > 0.0f))
        return 0.0f;
    return hxGpuNearOne(e) ? x + x * hxGpuNearOnePower(x, e - 1.0f) : powf(x, e);
}

/* The one-colour loop. A ray whose steps take their opacity to a power (a
 * perspective frame's, powered) lets through the product of its steps'
 * (1 - opacity)^exponent, which is the product of the (1 - opacity) raised
 * once: that loop multiplies the plain transparencies and stops where their
 * product passes the power's root of what may still pass, without a power
 * at every step. Each loop is made with its own constant. */
static inline __attribute__((always_inline)) int hxOneColorSteps(const HXRay *ray, HXAccumulator *acc, int first,
                                                                 int end, int32_t A, int32_t B, int *prev,
                                                                 const int powered)
{
    const uint8_t *data = ray->data;
    const int64_t *tA = ray->table[0], *tB = ray->table[1], *tM = ray->table[2];
    const int sign = ray->sign;
    const int32_t incA = ray->incA, incB = ray->incB;
    const float maxOpacity = ray->maxOpacity;
    const float *integral = ray->layer->integralOpacity;
    const float exponent = ray->exponent;
    float opacity = acc->opacity;
    const float before = 1.0f - opacity;
    float limit = 0.0f;
    if (powered) {
        const float left = (1.0f - maxOpacity) / before;
        limit = left < 1.0f ? hxPower(left, 1.0f / exponent) : left;
    }
    float kept = 1.0f;
    int previous = *prev;
    int terminated = 0;
    for (int m = first; m != end; m += sign, A += incA, B += incB) {
        int a0, fa, b0, fb;
        hxSplit(A, &a0, &fa);
        hxSplit(B, &b0, &fb);
        const int v = hxPlaneSample(data, tA, tB, tM, m, a0, b0, fa, fb);
        int lower;
        const float plain = hxStepOpacity(integral, v, previous, &lower);
        previous = v;
        if (powered) {
            kept = plain < 1.0f ? kept * (1.0f - plain) : 0.0f;
            terminated = kept <= limit;
        } else {
            float scale = 1.0f;
            const float a = hxGpuRayStepOpacity(plain, 1.0f, exponent, &scale);
            opacity += a * (1.0f - opacity);
            terminated = opacity >= maxOpacity;
        }
        if (terminated)
            break;
    }
    acc->opacity = powered ? 1.0f - before * hxPower(kept, exponent) : opacity;
    *prev = previous;
    hxFinishOneColor(ray, acc);
    return terminated;
}

int hxTracePlanesOneColor(const HXRay *ray, HXAccumulator *acc, int first, int end, int32_t A, int32_t B,
                          int *prev)
{
    if (ray->exponent != 1.0f && acc->opacity < 1.0f)
        return hxOneColorSteps(ray, acc, first, end, A, B, prev, 1);
    return hxOneColorSteps(ray, acc, first, end, A, B, prev, 0);
}

/* The n sub-steps of one composed coarse step, from the previous position
 * (A, B, M) by (incA, incB, incM), with the opacity-corrected tables. */
static int hxRefineStep(const HXRay *ray, HXAccumulator *acc, int64_t A, int64_t B, int64_t M, int64_t incA,
                        int64_t incB, int64_t incM, int lower, int shaded)
{
    const HXLayer *layer = ray->layer;
    const int n = 1 << ray->quality;
    int prev = lower;
    for (int k = 1; k <= n; ++k) {
        const int32_t pa = (int32_t)(A + incA * k / n);
        const int32_t pb = (int32_t)(B + incB * k / n);
        const int32_t pm = (int32_t)(M + incM * k / n);
        const int v = hxSampleTrilinear(ray->data, ray->table[0], ray->table[1], ray->table[2], pa, pb, pm);
        int subLower;
        float scale = 1.0f;
        const float a = hxGpuRayStepOpacity(hxStepOpacity(layer->resampledIntegralOpacity, v, prev, &subLower), 1.0f,
                                            ray->exponent, &scale);
        prev = v;
        if (a < ray->minOpacity)
            continue;
        float colour[3];
        if (shaded) {
            int index[3], fraction[3];
            hxSplit(pa, &index[0], &fraction[0]);
            hxSplit(pb, &index[1], &fraction[1]);
            hxSplit(pm, &index[2], &fraction[2]);
            float gradient[3];
            float light[4];
            hxCellGradient(ray, index, fraction, gradient);
            hxLightVector(ray, index, fraction, light);
            hxShadedColour(ray, layer->resampledIntegralColors, v, subLower, gradient, light, colour);
        } else {
            hxStepColour(layer->resampledIntegralColors, 0, v, subLower, colour);
        }
        for (int c = 0; c < 3; ++c)
            colour[c] *= scale;
        if (hxCompose(ray, acc, a, colour))
            return 1;
    }
    return 0;
}

int hxTracePlanesFractional(const HXRay *ray, HXAccumulator *acc, int first, int end, int32_t A, int32_t B,
                            int *prev)
{
    const HXLayer *layer = ray->layer;
    for (int m = first; m != end; m += ray->sign, A += ray->incA, B += ray->incB) {
        int a0, fa, b0, fb;
        hxSplit(A, &a0, &fa);
        hxSplit(B, &b0, &fb);
        const int v = hxPlaneSample(ray->data, ray->table[0], ray->table[1], ray->table[2], m, a0, b0, fa, fb);
        int lower;
        float scale = 1.0f;
        const float a = hxGpuRayStepOpacity(hxStepOpacity(layer->integralOpacity, v, *prev, &lower), 1.0f,
                                            ray->exponent, &scale);
        *prev = v;
        if (a < ray->minOpacity)
            continue;
        const int64_t M = (int64_t)(m - ray->sign) * HX_FIXED_ONE;
        if (hxRefineStep(ray, acc, A - ray->incA, B - ray->incB, M, ray->incA, ray->incB,
                         (int64_t)ray->sign * HX_FIXED_ONE, lower, 1))
            return 1;
    }
    return 0;
}

/* One trilinear step of the segment tracer ending at (A, B, M) with weight f
 * (1 for a whole step); 1 when the ray stops. */
static int hxSegmentStep(const HXRay *ray, HXAccumulator *acc, int *prev, int32_t A, int32_t B, int32_t M,
                         int32_t fromA, int32_t fromB, int32_t fromM, float f, int mode, int first, int *transparent)
{
    const HXLayer *layer = ray->layer;
    const int v = hxSampleTrilinear(ray->data, ray->table[0], ray->table[1], ray->table[2], A, B, M);
    int lower;
    float scale = 1.0f;
    const float a =
        hxGpuRayStepOpacity(hxStepOpacity(layer->integralOpacity, v, *prev, &lower), 1.0f, ray->exponent, &scale);
    *prev = v;
    *transparent = a < ray->minOpacity;
    if (*transparent)
        return 0;
    if (ray->method == HXTraceFractional && f == 1.0f)
        return hxRefineStep(ray, acc, fromA, fromB, fromM, (int64_t)A - fromA, (int64_t)B - fromB,
                            (int64_t)M - fromM, lower, 1);
    /* One colour composes opacity only: the layer's colour is applied at
     * the end of the ray. */
    if (ray->method == HXTraceOneColor) {
        acc->opacity += a * f * (1.0f - acc->opacity);
        return acc->opacity >= ray->maxOpacity;
    }
    float colour[3];
    if (ray->method == HXTraceDefault || ray->method == HXTraceFractional) {
        int index[3], fraction[3];
        hxSplit(fromA, &index[0], &fraction[0]);
        hxSplit(fromB, &index[1], &fraction[1]);
        hxSplit(fromM, &index[2], &fraction[2]);
        float gradient[3];
        float light[4];
        if (first && ray->onFace) {
            for (int c = 0; c < 3; ++c)
                gradient[c] = ray->entryNormal[c];
        } else {
            hxCellGradient(ray, index, fraction, gradient);
        }
        hxLightVector(ray, index, fraction, light);
        hxShadedColour(ray, layer->integralColors, v, lower, gradient, light, colour);
    } else {
        hxStepColour(layer->integralColors, 0, v, lower, colour);
    }
    for (int c = 0; c < 3; ++c)
        colour[c] *= scale * f;
    return hxCompose(ray, acc, a * f, colour);
}

int32_t hxTraceSegment(const HXRay *ray, HXAccumulator *acc, int *prev, int32_t A, int32_t B, int32_t M,
                       int32_t end, int mode)
{
    const int sign = ray->sign;
    *prev = hxSampleTrilinear(ray->data, ray->table[0], ray->table[1], ray->table[2], A, B, M);
    const int64_t step = (int64_t)sign * HX_FIXED_ONE;
    /* The entry step is lit by the entry face's normal. */
    int first = mode == HXSegmentStart;
    while (((int64_t)M + step) * sign <= (int64_t)end * sign) {
        const int32_t nextA = A + ray->incA;
        const int32_t nextB = B + ray->incB;
        const int32_t nextM = (int32_t)(M + step);
        int transparent;
        if (hxSegmentStep(ray, acc, prev, nextA, nextB, nextM, A, B, M, 1.0f, mode, first, &transparent))
            return end;
        first = 0;
        A = nextA;
        B = nextB;
        M = nextM;
        if (mode == HXSegmentStart && transparent)
            return M;
    }
    if (M == end)
        return end;
    /* The last, shorter step goes exactly to the end; a hair-thin segment
     * whose end rounds to before its start has none. */
    const float f = (float)((double)((int64_t)end - M) / (double)step);
    if (!(f > 0.0f))
        return end;
    const int32_t lastA = A + (int32_t)(f * ray->incA);
    const int32_t lastB = B + (int32_t)(f * ray->incB);
    int transparent;
    hxSegmentStep(ray, acc, prev, lastA, lastB, end, A, B, M, f, mode, first, &transparent);
    return end;
}

/* Octree level whose nodes bound the runs of a projection: 16 voxels a side
 * (leaves of 4). */
#define HX_RUN_SHIFT (2 + HX_RUN_LEVEL)

/* The nodes of HX_RUN_LEVEL as a projection's (a, b, m) axes see them. */
typedef struct HXRunNodes {
    const OctreeNode *nodes;
    int64_t stride[3];
    int count[3];
} HXRunNodes;

static void hxRunNodes(const Octree *octree, int a, int b, int m, HXRunNodes *out)
{
    const hx_int32 *count = octree->cntNodes[HX_RUN_LEVEL];
    const int64_t stride[3] = { 1, count[0], (int64_t)count[0] * count[1] };
    const int axis[3] = { a, b, m };
    out->nodes = octree->layers[HX_RUN_LEVEL];
    for (int c = 0; c < 3; ++c) {
        out->stride[c] = stride[axis[c]];
        out->count[c] = count[axis[c]];
    }
}

/* The lowest (or, high, the highest) stored value over the nodes that hold
 * the cells of n planes from plane p, all in one node layer along m, from
 * minor positions A, B; -1 (INT_MAX) when the run leaves the node grid. A
 * leaf's one voxel of padding puts a cell's far corners in the node of its
 * near one, and a bilinear value lies between its corners. */
static inline int hxRunBound(const HXRunNodes *grid, int32_t A, int32_t B, int32_t incA, int32_t incB, int p, int n,
                             int sign, int high)
{
    const int64_t endA = (int64_t)A + (int64_t)(n - 1) * incA;
    const int64_t endB = (int64_t)B + (int64_t)(n - 1) * incB;
    const int64_t lowA = A < endA ? A : endA, highA = A < endA ? endA : A;
    const int64_t lowB = B < endB ? B : endB, highB = B < endB ? endB : B;
    const int low = sign > 0 ? p : p - (n - 1);
    const int unknown = high ? INT_MAX : -1;
    if (lowA < 0 || lowB < 0 || low < 0)
        return unknown;
    const int shift = HX_FIXED_SHIFT + HX_RUN_SHIFT;
    const int a0 = (int)(lowA >> shift), a1 = (int)(highA >> shift);
    const int b0 = (int)(lowB >> shift), b1 = (int)(highB >> shift);
    const int layer = low >> HX_RUN_SHIFT;
    if (a1 >= grid->count[0] || b1 >= grid->count[1] || layer >= grid->count[2] || a1 - a0 > 1 || b1 - b0 > 1)
        return unknown;
    const OctreeNode *node = grid->nodes + a0 * grid->stride[0] + b0 * grid->stride[1] + layer * grid->stride[2];
    const int64_t da = (a1 - a0) * grid->stride[0], db = (b1 - b0) * grid->stride[1];
    if (high) {
        const int x = node->maxValue > node[da].maxValue ? node->maxValue : node[da].maxValue;
        const int y = node[db].maxValue > node[da + db].maxValue ? node[db].maxValue : node[da + db].maxValue;
        return x > y ? x : y;
    }
    const int x = node->minValue < node[da].minValue ? node->minValue : node[da].minValue;
    const int y = node[db].minValue < node[da + db].minValue ? node[db].minValue : node[da + db].minValue;
    return x < y ? x : y;
}

/* Planes from p to the end of its node layer along m, at most left. */
static inline int hxRunLength(int p, int sign, int left)
{
    if (p < 0)
        return 1;
    const int layer = p >> HX_RUN_SHIFT;
    const int n = sign > 0 ? ((layer + 1) << HX_RUN_SHIFT) - p : p - (layer << HX_RUN_SHIFT) + 1;
    return n < left ? n : left;
}

/* Runs bounded together, at most this many at a time. */
#define HX_RUN_BATCH 64

typedef struct HXRunRecord {
    int p;
    int32_t A, B;
    int n;
    int bound;
} HXRunRecord;

/* The highest (high) or lowest of best and the bilinear samples on n planes
 * from plane p at minor positions A, B. Every plane is blended: skipping
 * those whose corners cannot beat best measured slower on noisy air. */
static inline int hxPlanesExtreme(const uint8_t *data, const int64_t *tA, const int64_t *tB, const int64_t *tM,
                                  int p, int32_t A, int32_t B, int32_t incA, int32_t incB, int sign, int n, int high,
                                  int best)
{
    for (int i = 0; i < n; ++i, p += sign, A += incA, B += incB) {
        const int v = (int)(hxPlaneScaled(data, tA, tB, tM, p, A >> HX_FIXED_SHIFT, B >> HX_FIXED_SHIFT,
                                          A & HX_FIXED_MASK, B & HX_FIXED_MASK)
                            >> 30);
        if (high ? v > best : v < best)
            best = v;
    }
    return best;
}

/* The extreme of best and the samples of count planes from p0, as
 * hxPlanesExtreme takes it, with the planes in runs of one node layer: the
 * run of the most extreme bound goes first, and then the runs that cannot
 * pass best are passed over. The extreme of a set does not depend on the
 * order its samples are taken in. */
static inline __attribute__((always_inline)) int
hxPlanesRunsExtreme(const uint8_t *data, const int64_t *tA, const int64_t *tB, const int64_t *tM, int p0, int32_t A,
                    int32_t B, int32_t incA, int32_t incB, int sign, int count, const int high, int best,
                    const Octree *bounds, int a, int b, int m)
{
    if (!bounds)
        return hxPlanesExtreme(data, tA, tB, tM, p0, A, B, incA, incB, sign, count, high, best);
    HXRunNodes grid;
    hxRunNodes(bounds, a, b, m, &grid);
    HXRunRecord runs[HX_RUN_BATCH];
    int i = 0;
    while (i < count) {
        int k = 0, top = 0;
        for (; k < HX_RUN_BATCH && i < count; ++k) {
            const int p = p0 + i * sign;
            const int32_t runA = (int32_t)(A + (int64_t)i * incA);
            const int32_t runB = (int32_t)(B + (int64_t)i * incB);
            const int n = hxRunLength(p, sign, count - i);
            const int bound = hxRunBound(&grid, runA, runB, incA, incB, p, n, sign, high);
            runs[k] = (HXRunRecord){ p, runA, runB, n, bound };
            if (high ? bound > runs[top].bound : bound < runs[top].bound)
                top = k;
            i += n;
        }
        for (int r = -1; r < k; ++r) {
            const HXRunRecord *run = &runs[r < 0 ? top : r];
            if (r == top || (high ? run->bound <= best : run->bound >= best))
                continue;
            best = hxPlanesExtreme(data, tA, tB, tM, run->p, run->A, run->B, incA, incB, sign, run->n, high, best);
        }
    }
    return best;
}

int hxProjectSegment(const uint8_t *data, HXEnum method, const int64_t *const tables[3], const int32_t *start,
                     const int32_t *end, int a, int b, int m, int32_t incA, int32_t incB, int sign, int initial,
                     const Octree *bounds)
{
    HXSlabWalk walk;
    hxPlanSlabWalk(method, start[m], end[m], sign, &walk);
    const int p0 = walk.firstPlane;
    const int64_t w0 = walk.w0, w1 = walk.w1;
    const int64_t *tA = tables[a];
    const int64_t *tB = tables[b];
    const int64_t *tM = tables[m];

    int vs = 0, ve = 0;
    /* The end samples times 2^30, for an average of unrounded samples. */
    int64_t vs30 = 0, ve30 = 0;
    int32_t A = start[a];
    int32_t B = start[b];
    if (w0 > 0) {
        vs30 = hxTrilinearScaled(data, tables[0], tables[1], tables[2], start[0], start[1], start[2]) >> 15;
        vs = (int)(vs30 >> 30);
        A = start[a] + (int32_t)((w0 * incA) >> HX_FIXED_SHIFT);
        B = start[b] + (int32_t)((w0 * incB) >> HX_FIXED_SHIFT);
    }
    if (w1 > 0) {
        ve30 = hxTrilinearScaled(data, tables[0], tables[1], tables[2], end[0], end[1], end[2]) >> 15;
        ve = (int)(ve30 >> 30);
    }

    int64_t sum = 0;
    int64_t planes = 0;
    int best = initial;
    if (method == HXTraceMIP) {
        if (w0 > 0 && vs > best)
            best = vs;
        if (w1 > 0 && ve > best)
            best = ve;
    } else if (method == HXTraceMinIP) {
        if (w0 > 0 && vs < best)
            best = vs;
        if (w1 > 0 && ve < best)
            best = ve;
    }
    const int count = walk.planes;
    /* Each with its comparison made constant. */
    if (method == HXTraceMIP)
        return hxPlanesRunsExtreme(data, tA, tB, tM, p0, A, B, incA, incB, sign, count, 1, best, bounds, a, b, m);
    if (method == HXTraceMinIP)
        return hxPlanesRunsExtreme(data, tA, tB, tM, p0, A, B, incA, incB, sign, count, 0, best, bounds, a, b, m);
    for (int i = 0, p = p0; i < count; ++i, p += sign, A += incA, B += incB) {
        const int64_t v30 = hxPlaneScaled(data, tA, tB, tM, p, A >> HX_FIXED_SHIFT, B >> HX_FIXED_SHIFT,
                                          A & HX_FIXED_MASK, B & HX_FIXED_MASK);
        sum += v30;
        ++planes;
    }
    if (method == HXTraceAIP) {
        /* Rounded once, at the end, so the average stays within one of the
         * exact one. A constant's terms are exact in double, so it averages
         * to itself. */
        const int64_t weight = planes * HX_FIXED_ONE + w0 + w1;
        if (weight == 0)
            return initial;
        const double total = (double)sum * HX_FIXED_ONE + (double)(w0 * vs30) + (double)(w1 * ve30);
        return (int)floor(total / ((double)weight * 1073741824.0));
    }
    return initial;
}
