/* Curves of curved renderings: length, arc-length resampling and mapping
 * between layers. */
#include "hxcontext.h"
#include "hxvolume.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* The floats are widened to double before the subtraction, so short segments between distant
   positions keep their precision in the summed length. */
static double hxDistance(const float *a, const float *b)
{
    const double dx = (double)b[0] - a[0];
    const double dy = (double)b[1] - a[1];
    const double dz = (double)b[2] - a[2];
    return sqrt(dx * dx + dy * dy + dz * dz);
}

double hxGetCurveLength(const HXCurvePoint *records, int count)
{
    /* Fewer than two points span no segment, so the length is zero; hxResampleCurve and
       hxPrepareCurve both take that as no usable curve. */
    if (!records || count < 2)
        return 0.0;
    double length = 0.0;
    for (int i = 1; i < count; ++i)
        length += hxDistance(records[i - 1].position, records[i].position);
    return length;
}

/* A record is a key when its row direction is non-zero; the depth direction is not looked at.
   hxResampleCurve blends the directions of the keys around the records that have none. */
static int hxIsKey(const HXCurvePoint *record)
{
    return record->rowDirection[0] != 0.0f || record->rowDirection[1] != 0.0f || record->rowDirection[2] != 0.0f;
}

/* out = normalised (1 - t) a + t b; a zero blend stays zero. */
static void hxBlend(float *out, const float *a, const float *b, double t)
{
    double v[3];
    for (int c = 0; c < 3; ++c)
        v[c] = (1.0 - t) * a[c] + t * b[c];
    const double length = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int c = 0; c < 3; ++c)
        out[c] = length > 0.0 ? (float)(v[c] / length) : 0.0f;
}

HXCurvePoint *hxResampleCurve(const HXCurvePoint *records, int count, double from, double to, int n)
{
    const double length = hxGetCurveLength(records, count);
    /* Written as !(length > 0.0) so that a NaN length is refused along with zero. */
    if (n < 0 || !(length > 0.0) || !isfinite(length) || !isfinite(from) || !isfinite(to))
        return NULL;
    /* Zeroed memory matters: samples outside the curve are never written, and hxFrameRay reads a
       zero direction as a column without a ray. For n == 0 one element is still allocated, so NULL
       keeps meaning failure. The caller frees the result. */
    HXCurvePoint *out = calloc(n > 0 ? (size_t)n : 1, sizeof *out);
    if (!out || n == 0 || from >= 1.0)
        return out;
    /* The range is given in fractions of the curve length: from 0.25 to 0.75 of a curve of length
       100 with n = 50 gives a step of 1.0. */
    const double step = (to - from) * length / n;
    if (!(step > 0.0))
        return out;
    const double stop = to < 1.0 ? to : 1.0;

    int k = 0;
    double s = from * length;
    /* With length 100, from -0.125 and step 2, the offset 12.5 / 2 truncates to k = 6. Sample 6
       would lie at -0.5 and is moved to the start, and sample 7 follows at 1.5. The fmin keeps the
       conversion to int within n. */
    if (from < 0.0) {
        /* Samples before the curve's start stay zero. */
        k = (int)fmin((double)n, trunc(-from * length / step));
        s = 0.0;
    }
    int previousKey = 0;
    double segmentStart = 0.0;
    for (int i = 0; i + 1 < count && k < n; ++i) {
        if (i > 0 && hxIsKey(&records[i]))
            previousKey = i;
        const double segment = hxDistance(records[i].position, records[i + 1].position);
        /* A repeated point would divide by zero below. The key is updated before this test, so a
           key on a repeated point still counts. */
        if (segment == 0.0)
            continue;
        int nextKey = -1;
        for (int j = i + 1; j < count && nextKey < 0; ++j) {
            if (hxIsKey(&records[j]))
                nextKey = j;
        }
        while (k < n && s <= segmentStart + segment) {
            /* Samples from the stop on stay zero, like those before the start. */
            if (s / length >= stop)
                return out;
            const double t = fmin(1.0, fmax(0.0, (s - segmentStart) / segment));
            HXCurvePoint *sample = &out[k];
            for (int c = 0; c < 3; ++c)
                sample->position[c] = (float)((1.0 - t) * records[i].position[c] + t * records[i + 1].position[c]);
            /* Beyond the last key nextKey is -1, and the directions of record i are copied
               unchanged. */
            if (nextKey > previousKey) {
                hxBlend(sample->rowDirection, records[previousKey].rowDirection, records[nextKey].rowDirection, t);
                hxBlend(sample->depthDirection, records[previousKey].depthDirection,
                        records[nextKey].depthDirection, t);
            } else {
                memcpy(sample->rowDirection, records[i].rowDirection, sizeof sample->rowDirection);
                memcpy(sample->depthDirection, records[i].depthDirection, sizeof sample->depthDirection);
            }
            ++k;
            /* Computed anew from k instead of adding the step each time, so rounding errors do not
               build up along the curve. */
            s = from * length + k * step;
            if (from < 0.0 && s < 0.0)
                s = 0.0;
        }
        segmentStart += segment;
    }
    return out;
}

HXCurvePoint *hxMapCurveToLayer(HXContext *context, int layer, double *scale)
{
    if (!context || !context->curveData || !hxContextLayer(context, layer))
        return NULL;
    double target[16];
    double source[16];
    if (hxGetLayerVolumeMatrix(context, layer, target) != HXNoError
        || hxGetLayerVolumeMatrix(context, context->curveLayer, source) != HXNoError
        || hxMatrixInvert(target) != HXNoError)
        return NULL;
    /* Source voxels go to the space both layers share, then through the inverted target matrix
       into the voxels of the requested layer. */
    double m[16];
    hxMatrixMultiply(m, target, source);
    const int count = context->curvePointCount;
    HXCurvePoint *out = malloc((size_t)count * sizeof *out);
    if (!out)
        return NULL;
    for (int i = 0; i < count; ++i) {
        const HXCurvePoint *in = &context->curveData[i];
        const double p[4] = { in->position[0], in->position[1], in->position[2], 1.0 };
        /* The zero fourth component keeps the translation out of the directions. They take on the
           scale of the matrix and are not normalised again. */
        const double r[4] = { in->rowDirection[0], in->rowDirection[1], in->rowDirection[2], 0.0 };
        const double d[4] = { in->depthDirection[0], in->depthDirection[1], in->depthDirection[2], 0.0 };
        double q[4];
        for (int pass = 0; pass < 3; ++pass) {
            hxMatrixTransformVector(q, m, pass == 0 ? p : pass == 1 ? r : d);
            float *dest = pass == 0 ? out[i].position : pass == 1 ? out[i].rowDirection : out[i].depthDirection;
            for (int c = 0; c < 3; ++c)
                dest[c] = (float)q[c];
        }
    }
    /* The length of the first matrix row: a row of (0, 2, 0) gives 2. */
    if (scale)
        *scale = sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    return out;
}

HXCurvePoint *hxPrepareCurve(HXContext *context, int layer, double a, double b, int n, double *length)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target || !target->volume || !context->curveData || n < 1)
        return NULL;
    double scale = 1.0;
    HXCurvePoint *mapped = NULL;
    const HXCurvePoint *curve = context->curveData;
    /* A curve already on this layer is read in place with scale 1; mapped stays NULL, and free
       accepts that. */
    if (context->curveLayer != layer) {
        mapped = hxMapCurveToLayer(context, layer, &scale);
        if (!mapped)
            return NULL;
        curve = mapped;
    }
    const double curveLength = hxGetCurveLength(curve, context->curvePointCount);
    HXCurvePoint *out = NULL;
    if (curveLength > 0.0) {
        const HXVolume *volume = target->volume;
        int largest = volume->nx > volume->ny ? volume->nx : volume->ny;
        if (volume->nz > largest)
            largest = volume->nz;
        /* A largest count of 101, scale 1 and curve length 200 give k = 0.5. With a = -0.5, b =
           0.01 and n = 100 the range runs from 0.25 to 0.75 of the curve, centred on its middle,
           and *length becomes 100. */
        const double k = (largest - 1) * scale / curveLength;
        const double from = k * a + 0.5;
        out = hxResampleCurve(curve, context->curvePointCount, from, from + k * b * n, n);
        if (out && length)
            *length = k * curveLength;
    }
    free(mapped);
    return out;
}
