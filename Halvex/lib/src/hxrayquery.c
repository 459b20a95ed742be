/* CPU ray queries: colours of caller-given rays and the first visible point
 * of segments. */
#include "hxraycast.h"

#include <math.h>

/* Maps 0..1 to 0..255 with rounding, so 0.5 gives 128. The upper bound is applied before the
   conversion, so that a large colour sum cannot overflow the int. */
static int hxByte(float value)
{
    const int b = (int)((value < 1.0f ? value : 1.0f) * 255.0f + 0.5f);
    return b < 255 ? (b > 0 ? b : 0) : 255;
}

/* Composites each ray front to back into one packed colour; a ray that misses the volume box keeps
   0. The layer's step tables and the reciprocal table must be ready beforehand, which hxTraceRays
   sees to. */
HXError hxTraceRaysCpu(HXContext *context, int layer, int steps, const float *origins, const float *directions,
                       uint32_t *colours, int count, int kinds)
{
    const HXLayer *target = &context->layers[layer];
    const HXVolume *volume = target->volume;
    const float *recip = hxReciprocalTable();
    const float minOpacity = (float)context->minOpacity;
    const float maxOpacity = (float)context->maxOpacity;
    for (int r = 0; r < count; ++r) {
        colours[r] = 0;
        const double o[3] = { origins[3 * r], origins[3 * r + 1], origins[3 * r + 2] };
        /* A direction is the advance of one step, so the whole ray is steps times as long and t
           from 0 to 1 covers it. */
        const double d[3] = { (double)directions[3 * r] * steps, (double)directions[3 * r + 1] * steps,
                              (double)directions[3 * r + 2] * steps };
        double t0;
        double t1;
        hxGetVolumeBox(volume, o, d, &t0, &t1);
        if (t0 < 0.0)
            t0 = 0.0;
        if (t1 > 1.0)
            t1 = 1.0;
        /* Written as a negation so that NaN limits skip the ray too. */
        if (!(t0 <= t1))
            continue;
        const float *dir = directions + 3 * r;
        const int m = (fabsf(dir[0]) >= fabsf(dir[1]) && fabsf(dir[0]) >= fabsf(dir[2])) ? 0
            : fabsf(dir[1]) >= fabsf(dir[2])                                            ? 1
                                                                                        : 2;
        const int sign = dir[m] > 0.0f ? 1 : -1;
        int32_t p[3];
        int32_t e[3];
        int32_t inc[3];
        for (int c = 0; c < 3; ++c) {
            p[c] = (int32_t)((o[c] + t0 * d[c]) * HX_FIXED_ONE);
            e[c] = (int32_t)((o[c] + t1 * d[c]) * HX_FIXED_ONE);
            inc[c] = (int32_t)(dir[c] * HX_FIXED_ONE);
        }
        /* The entry sample only seeds prev: opacity belongs to the interval between two samples,
           so compositing starts one step further in. */
        int prev = hxSampleTrilinear(volume->cpuBricks, volume->offsetX, volume->offsetY, volume->offsetZ, p[0], p[1],
                                     p[2]);
        float acc[4] = { 0, 0, 0, 0 };
        for (;;) {
            for (int c = 0; c < 3; ++c)
                p[c] += inc[c];
            /* Multiplying by the sign lets one comparison end rays of both directions; 64 bits
               keep the negation of the smallest int32 from overflowing. */
            if ((int64_t)p[m] * sign > (int64_t)e[m] * sign)
                break;
            const int v = hxSampleTrilinear(volume->cpuBricks, volume->offsetX, volume->offsetY, volume->offsetZ,
                                            p[0], p[1], p[2]);
            /* Equal samples would divide by zero, so they use the one-density interval below v.
               From prev 100 to v 120 the mean is (I[121] - I[101]) * recip[20]. A falling density
               gives a negative index, so recip must be valid on both sides of zero. */
            const int lower = (prev == v || prev == 0) ? v - 1 : prev;
            const float a = (target->integralOpacity[v + 1] - target->integralOpacity[lower + 1]) * recip[v - lower];
            prev = v;
            if (a > minOpacity) {
                float colour[3] = { 0, 0, 0 };
                for (int k = 0; k < 2; ++k) {
                    if (!(kinds & (1 << k)))
                        continue;
                    const HXColorRecord *high = &target->integralColors[(size_t)(v + 1) * HX_COLOR_KINDS + k];
                    const HXColorRecord *low = &target->integralColors[(size_t)(lower + 1) * HX_COLOR_KINDS + k];
                    for (int c = 0; c < 3; ++c)
                        colour[c] += (high->c[c] - low->c[c]) * recip[v - lower];
                }
                /* The colour is weighted only by the transparency left, not by a, so the integral
                   colours must already include opacity. */
                const float t = 1.0f - acc[3];
                for (int c = 0; c < 3; ++c)
                    acc[c] += (colour[c] < 1.0f ? colour[c] : 1.0f) * t;
                acc[3] += a * t;
                if (acc[3] >= maxOpacity)
                    break;
            }
            /* A step that rounds to zero in fixed point would never pass the end. */
            if (inc[m] == 0)
                break;
        }
        colours[r] = (uint32_t)hxByte(acc[0]) | (uint32_t)hxByte(acc[1]) << 8 | (uint32_t)hxByte(acc[2]) << 16
            | (uint32_t)hxByte(acc[3]) << 24;
    }
    return HXNoError;
}

/* Walks the segment in steps of length one and returns the fraction of it at which the first
   visible step begins, or -1 when nothing is visible. A segment of no length counts as hit at 0. */
float hxIntersectSectionCpu(HXContext *context, int layer, const float *start, const float *end)
{
    const HXLayer *target = &context->layers[layer];
    const float D[3] = { end[0] - start[0], end[1] - start[1], end[2] - start[2] };
    const float L = sqrtf(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
    if (L == 0.0f)
        return 0.0f;
    if (!isfinite(L))
        return -1.0f;
    const float u[3] = { D[0] / L, D[1] / L, D[2] / L };
    float q[3] = { start[0] - 0.5f, start[1] - 0.5f, start[2] - 0.5f };
    int prev = hxSampleAt(target->volume, q);
    for (float t = 0.0f; t < L; t += 1.0f) {
        /* The last step is cut to end on the segment's end: a length of 2.5 is walked as 1, 1 and
           0.5. */
        const float h = L - t < 1.0f ? L - t : 1.0f;
        for (int c = 0; c < 3; ++c)
            q[c] += h * u[c];
        const int v = hxSampleAt(target->volume, q);
        double a;
        /* The sampler gave no density here, so there is no interval to average over and the
           previous density's own opacity is used. */
        if (v == -1) {
            a = prev == -1 ? 0.0 : target->opacity[prev];
        } else {
            const int lower = (prev == -1 || prev == v) ? v - 1 : prev;
            a = ((double)target->integralOpacity[v + 1] - target->integralOpacity[lower + 1]) / (double)(v - lower);
            /* The tables hold the opacity of a full step; a shorter one lets more through. An
               opacity of 0.36 over half a step becomes 1 - 0.64^0.5 = 0.2. */
            if (h < 1.0f)
                a = 1.0 - pow(1.0 - a, h);
        }
        if (a > context->minOpacity)
            return t / L;
        prev = v;
    }
    return -1.0f;
}
