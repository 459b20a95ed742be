/* Where plane, slab and curved-slice images hold no data: the same sample
 * positions as the image queries, looked up in the volume's mask of removed
 * voxels rather than in the voxels, whose stored values cannot tell a removed
 * voxel from one at the bottom of the range once they are delivered. */
#include "bitops.h"
#include "hxaligned.h"
#include "hxraycast.h"

static int hxClampIndex(int i, int n)
{
    return i < 0 ? 0 : i >= n ? n - 1 : i;
}

static int hxRemoved(const HXVolume *volume, int x, int y, int z)
{
    x = hxClampIndex(x, volume->nx);
    y = hxClampIndex(y, volume->ny);
    z = hxClampIndex(z, volume->nz);
    const uint32_t *row = volume->removedMask + ((int64_t)z * volume->ny + y) * volume->maskRowWords;
    return HX_TEST_BIT(row, x);
}

/* Whether a sample at fixed-point p weighs a removed voxel: along each axis
 * the voxel at or below p, and the next one where p lies between them. The
 * offset tables clamp indices to the volume, and so does this. */
static int hxSampleGap(const HXVolume *volume, const int32_t *p)
{
    int first[3];
    int last[3];
    for (int c = 0; c < 3; ++c) {
        first[c] = p[c] >> HX_FIXED_SHIFT;
        last[c] = first[c] + ((p[c] & HX_FIXED_MASK) != 0);
    }
    for (int z = first[2]; z <= last[2]; ++z)
        for (int y = first[1]; y <= last[1]; ++y)
            for (int x = first[0]; x <= last[0]; ++x)
                if (hxRemoved(volume, x, y, z))
                    return 1;
    return 0;
}

/* The planes of a slab, as hxProjectSegment walks them: the partial end
 * samples where they weigh, and a sample on each plane of the major axis m
 * between them. A MIP lacks data where none of them has it (removed voxels
 * are the lowest and lose to any data); MinIP and AIP lack it where any of
 * them lacks it, since the removed voxels enter their value. */
static int hxSlabGap(const HXVolume *volume, HXEnum method, const double *centre, const double *step, int m,
                     int32_t incA, int32_t incB, int sign)
{
    int32_t from[3];
    int32_t to[3];
    if (!hxSlabSegment(volume, centre, step, from, to))
        return 1;
    HXSlabWalk walk;
    hxPlanSlabWalk(method, from[m], to[m], sign, &walk);
    const int a = (m + 1) % 3;
    const int b = (m + 2) % 3;
    const int any = method == HXTraceMIP;
    int samples = 0;
    int gaps = 0;
    if (walk.w0 > 0) {
        ++samples;
        gaps += hxSampleGap(volume, from);
    }
    if (walk.w1 > 0) {
        ++samples;
        gaps += hxSampleGap(volume, to);
    }
    int32_t A = from[a];
    int32_t B = from[b];
    if (walk.w0 > 0) {
        A = from[a] + (int32_t)((walk.w0 * incA) >> HX_FIXED_SHIFT);
        B = from[b] + (int32_t)((walk.w0 * incB) >> HX_FIXED_SHIFT);
    }
    for (int i = 0, p = walk.firstPlane; i < walk.planes; ++i, p += sign, A += incA, B += incB) {
        int32_t at[3];
        at[m] = p * HX_FIXED_ONE;
        at[a] = A;
        at[b] = B;
        ++samples;
        gaps += hxSampleGap(volume, at);
        if (!any && gaps)
            return 1;
    }
    return samples == 0 || (any ? gaps == samples : gaps > 0);
}

/* Pixel (c, r) of the line image p + i d, i < count (a row of a plane, or
 * a column of a curved slice), at index i. */
static int hxLineGap(const HXVolume *volume, const double *p, const double *d, int count, int i)
{
    int first;
    int last;
    hxLineRange(volume, p, d, count, &first, &last);
    if (i < first || i > last)
        return 1;
    const int32_t at[3] = { hxQueryFixed(p[0] + i * d[0]), hxQueryFixed(p[1] + i * d[1]),
                            hxQueryFixed(p[2] + i * d[2]) };
    return hxSampleGap(volume, at);
}

/* A slab pixel centred on p whose depth runs along the unit normal n. */
static int hxSlabGapAlong(const HXVolume *volume, HXEnum method, const double *p, const double *n, float thickness)
{
    const double step[3] = { n[0] * thickness, n[1] * thickness, n[2] * thickness };
    int32_t incA;
    int32_t incB;
    int sign;
    const int m = hxSlabAxes(n, &incA, &incB, &sign);
    return hxSlabGap(volume, method, p, step, m, incA, incB, sign);
}

/* Pixel k of a query's list, when it lies inside the image. */
static int hxGapPixel(const int *pixels, int k, int width, int height, int *c, int *r)
{
    *c = pixels[2 * k];
    *r = pixels[2 * k + 1];
    return *c >= 0 && *c < width && *r >= 0 && *r < height;
}

void hxPlaneGaps(const HXVolume *volume, const double *origin, const double *u, const double *v, int width,
                 int height, HXEnum method, float thickness, const int *pixels, int count, hx_uint8 *gaps)
{
    double n[3];
    double step[3];
    hxSlabStep(u, v, thickness, n, step);
    for (int k = 0; k < count; ++k) {
        int c;
        int r;
        if (!hxGapPixel(pixels, k, width, height, &c, &r)) {
            gaps[k] = 1;
        } else if (method == HXTraceMPR) {
            const double p[3] = { origin[0] + r * v[0], origin[1] + r * v[1], origin[2] + r * v[2] };
            gaps[k] = (hx_uint8)hxLineGap(volume, p, u, width, c);
        } else {
            const double p[3] = { origin[0] + c * u[0] + r * v[0], origin[1] + c * u[1] + r * v[1],
                                  origin[2] + c * u[2] + r * v[2] };
            gaps[k] = (hx_uint8)hxSlabGapAlong(volume, method, p, n, thickness);
        }
    }
}

void hxCurveGaps(const HXVolume *volume, const HXCurvePoint *records, double pixel, double ymin, int width,
                 int height, HXEnum method, float thickness, const int *pixels, int count, hx_uint8 *gaps)
{
    for (int k = 0; k < count; ++k) {
        int c;
        int r;
        if (!hxGapPixel(pixels, k, width, height, &c, &r)) {
            gaps[k] = 1;
            continue;
        }
        const HXCurvePoint *record = &records[c];
        const double row[3] = { record->rowDirection[0], record->rowDirection[1], record->rowDirection[2] };
        const double p[3] = { record->position[0] + row[0] * ymin, record->position[1] + row[1] * ymin,
                              record->position[2] + row[2] * ymin };
        const double d[3] = { row[0] * pixel, row[1] * pixel, row[2] * pixel };
        if (method == HXTraceMPR) {
            gaps[k] = (hx_uint8)hxLineGap(volume, p, d, height, r);
        } else {
            const double n[3] = { record->depthDirection[0], record->depthDirection[1], record->depthDirection[2] };
            const double q[3] = { p[0] + r * d[0], p[1] + r * d[1], p[2] + r * d[2] };
            gaps[k] = (hx_uint8)hxSlabGapAlong(volume, method, q, n, thickness);
        }
    }
}
