/* CPU planes and slabs of a volume: the general sampling, and the one of
 * images whose two axes each run along a volume axis. */
#ifndef HXALIGNED_H
#define HXALIGNED_H

#include "hxvolume.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A query position in the samplers' fixed point, truncated toward zero. */
static inline int32_t hxQueryFixed(double value)
{
    return (int32_t)(value * 32768);
}

/* The samples i, first <= i <= last, of the line p + i d, 0 <= i < count,
 * that lie inside the volume box; last < first when none does. */
void hxLineRange(const HXVolume *volume, const double *p, const double *d, int count, int *first, int *last);

/* The part entry <= t <= exit of the segment start + t step, 0 <= t <= 1,
 * inside the volume box; 0 when there is none. */
int hxClipSegment(const HXVolume *volume, const double *start, const double *step, double *entry, double *exit);

/* A slab's unit normal n, u x v, and its depth step n * thickness. */
void hxSlabStep(const double *u, const double *v, float thickness, double *n, double *step);

/* Major axis, fixed-point minor increments and sign of a slab direction. */
int hxSlabAxes(const double *n, int32_t *incA, int32_t *incB, int *sign);

/* The fixed-point ends of the segment centre -/+ step/2 inside the volume
 * box, as a slab pixel projects it; 0 when it misses the box. */
int hxSlabSegment(const HXVolume *volume, const double *centre, const double *step, int32_t *from, int32_t *to);

/* The stored values of a plane (HXTraceMPR) or slab image of origin +
 * c u + r v: trilinear samples, and stored 0 outside the volume. */
void hxGeneralSlab(const HXVolume *volume, const double *origin, const double *u, const double *v, int width,
                   int height, HXEnum method, float thickness, VoxelType *work);

/* The same image, equal to hxGeneralSlab's value for value, when u and v
 * each have one non-zero component and on different axes: each column then
 * shares its position along one volume axis, each row along another.
 * Returns 1 when done; 0, having written nothing, for other axes or when
 * out of memory. */
int hxAlignedSlab(const HXVolume *volume, const double *origin, const double *u, const double *v, int width,
                  int height, HXEnum method, float thickness, VoxelType *work);

/* Gaps of the image hxGeneralSlab gives for the same arguments at count
 * pixels (column, row pairs): 1 where the pixel's value is not read from
 * data alone (see hxGetVolumeSlabGaps). The volume's removed mask is read. */
void hxPlaneGaps(const HXVolume *volume, const double *origin, const double *u, const double *v, int width,
                 int height, HXEnum method, float thickness, const int *pixels, int count, hx_uint8 *gaps);
/* The same for a curved slice: records resampled to width columns, each
 * pixel long along its row direction, its first row at ymin. */
void hxCurveGaps(const HXVolume *volume, const HXCurvePoint *records, double pixel, double ymin, int width,
                 int height, HXEnum method, float thickness, const int *pixels, int count, hx_uint8 *gaps);

#ifdef __cplusplus
}
#endif

#endif /* HXALIGNED_H */
