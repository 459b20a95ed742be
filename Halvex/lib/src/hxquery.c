/* Volume queries on the CPU: density histograms, planes and slabs, curved
 * reformations, bitmaps of visible voxels and first visible points of
 * segments. */
#include "bitops.h"
#include "hxaligned.h"
#include "hxcuda.h"
#include "hxopencl.h"
#include "hxraycast.h"
#include "hxthreads.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Answers queries by checking the arguments and the volume's state, then passing the work to CUDA
   or OpenCL when the volume is stored there, or else running it over the CPU bricks. Images are
   first computed as 16-bit stored values in a work image, which hxDeliverImage turns into
   densities of the caller's type. Planes are sampled line by line, while slabs project a short
   segment through each pixel; curved slices do the same with a new direction for each column. Gap
   queries share the checks but call one helper wherever the volume is stored. */
#define HX_HISTOGRAM_BINS 65536

static int hxIsCpuVolume(const HXVolume *volume)
{
    return volume->device == 0 && volume->cpuBricks;
}

/* The state a query needs: a placed volume, on the CPU or a GPU device. */
static HXError hxQueryableVolume(const HXVolume *volume)
{
    /* A negative device means the volume has not been placed; device 0 is the CPU and also needs
       its bricks. */
    if (volume->device < 0 || (volume->device == 0 && !volume->cpuBricks))
        return HXErrorInvalidContextState;
    return hxIsCpuVolume(volume) || volume->openclStorage || volume->cudaStorage ? HXNoError
                                                                                 : HXErrorNotImplemented;
}

/* The device counts the stored values of the densities both in [from, to]
 * and in the volume's range; the others count 0. */
static HXError hxDeviceHistogram(HXVolume *volume, hx_uint32 *counts, int from, int to)
{
    /* counts must hold to - from + 1 entries. They are zeroed first because the device fills only
       the part that overlaps the volume's range; the 64-bit difference keeps a very wide range
       from overflowing. */
    memset(counts, 0, ((size_t)((int64_t)to - from) + 1) * sizeof *counts);
    const int64_t low = from > volume->densityMin ? from : volume->densityMin;
    const int64_t high = to < volume->densityMax ? to : volume->densityMax;
    if (low > high)
        return HXNoError;
    /* Turns a density into its stored value: with densityMin -1024 and densityOffset 1 the shift
       is 1025, so density 0 is stored as 1025. */
    const int shift = (int)volume->densityOffset - volume->densityMin;
    /* The device writes its first count where the overlap begins: from = -2000 and densityMin =
       -1024 skip 976 entries. */
    hx_uint32 *first = counts + (low - from);
    const int minimum = (int)(low + shift);
    const int maximum = (int)(high + shift);
    /* Both device functions answer nonzero for success, so the test is the reverse of an HXError
       test. Whatever the cause, a failure is passed on as out of memory. */
    if (!(volume->cudaStorage ? hxCudaGetHistogram(volume, first, minimum, maximum)
                              : hxOpenCLGetHistogram(volume, first, minimum, maximum)))
        return HXErrorOutOfMemory;
    return HXNoError;
}

/* Work shared by the histogram's chunks. Each chunk counts into its own table, so the counters
   need no locks or atomic operations. */
typedef struct HistogramTask {
    const HXVolume *volume;
    uint32_t *bins; /* HX_HISTOGRAM_BINS per chunk */
} HistogramTask;

static void hxHistogramTask(void *record)
{
    HXParallelTask *task = record;
    const HistogramTask *histogram = task->user;
    const HXVolume *volume = histogram->volume;
    uint32_t *bins = histogram->bins + (size_t)task->chunk * HX_HISTOGRAM_BINS;
    /* task->last is included, which is why the caller gives nz - 1 as the end of the range. */
    for (int64_t z = task->first; z <= task->last; ++z)
        for (int y = 0; y < volume->ny; ++y)
            for (int x = 0; x < volume->nx; ++x)
                ++bins[hxVoxel(volume, x, y, (int)z)];
}

/* Counts the voxels of each density from from to to, both included. The CPU path counts all stored
   values first and picks the requested densities afterwards, so its cost hardly depends on the
   range. */
HXError hxGetVolumeHistogram(HXVolume *volume, hx_uint32 *counts, int from, int to)
{
    if (!volume || !counts || from > to)
        return HXErrorBadValue;
    const HXError state = hxQueryableVolume(volume);
    if (state != HXNoError)
        return state;
    if (volume->openclStorage || volume->cudaStorage)
        return hxDeviceHistogram(volume, counts, from, to);
    /* One table per thread, or a single one without a thread pool. Eight threads take 8 * 65536 *
       4 bytes, which is 2 MiB. The tables fit only while the chunk numbers stay below this count. */
    const int chunks = volume->threads ? volume->threads->threadCount : 1;
    HistogramTask histogram = { volume, calloc((size_t)chunks * HX_HISTOGRAM_BINS, sizeof(uint32_t)) };
    if (!histogram.bins)
        return HXErrorOutOfMemory;
    hxParallelFor(volume->threads, hxHistogramTask, 0, volume->nz - 1, &histogram, 1);
    /* The counter has 64 bits because an int could not step past to = INT_MAX to end the loop. */
    for (int64_t d = from; d <= to; ++d) {
        /* A density outside the volume's range has no bin of its own. */
        uint32_t sum = 0;
        if (d >= volume->densityMin && d <= volume->densityMax) {
            const int64_t bin = d - volume->densityMin + volume->densityOffset;
            for (int c = 0; c < chunks; ++c)
                sum += histogram.bins[(size_t)c * HX_HISTOGRAM_BINS + (size_t)bin];
        }
        counts[d - from] = sum;
    }
    free(histogram.bins);
    return HXNoError;
}

/* Positions this far outside the volume box still convert to fixed point;
 * the box intersection keeps samples far closer. */
static int hxFiniteVector(const double *v, int n)
{
    for (int i = 0; i < n; ++i) {
        if (!isfinite(v[i]))
            return 0;
    }
    return 1;
}

/* Query geometry is bounded by the volume's extent times this margin, far
 * beyond any view of the volume: every position derived from it (an origin
 * plus image-size multiples of its axes, the ends of a slab) then stays
 * finite, in float on the devices too, and the samplers stay inside. */
#define HX_QUERY_MARGIN 64.0

static double hxQueryBound(const HXVolume *volume)
{
    int n = volume->nx > volume->ny ? volume->nx : volume->ny;
    n = n > volume->nz ? n : volume->nz;
    /* A volume of 512 x 512 x 300 gives a bound of 32768 voxels; the smallest possible bound is
       64. */
    return HX_QUERY_MARGIN * (n > 1 ? n : 1);
}

/* NaN fails every comparison, so it is outside too. */
static int hxWithin(double value, double bound)
{
    return fabs(value) <= bound;
}

/* A plane (and for a slab, its direction) every point of which is bounded. */
static int hxPlaneWithinBounds(const HXVolume *volume, const double *origin, const double *u, const double *v,
                               int width, int height, HXEnum method, float thickness)
{
    const double bound = hxQueryBound(volume);
    if (!hxWithin(thickness, bound))
        return 0;
    for (int c = 0; c < 3; ++c) {
        /* The origin and the full extent along each axis are bounded separately, so a pixel's
           coordinate, their sum, stays below three times the bound. */
        if (!hxWithin(origin[c], bound) || !hxWithin(u[c] * width, bound) || !hxWithin(v[c] * height, bound))
            return 0;
    }
    if (method == HXTraceMPR)
        return 1;
    /* Axes that span no area, here or in the devices' float, give no slab
     * direction to project along. */
    const double n[3] = { u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0] };
    /* The normal is computed again in float because a plane can pass in double and still collapse
       there: perpendicular axes of length 1e-25 have a cross product of 1e-50, which a float
       rounds to 0. */
    const float uf[3] = { (float)u[0], (float)u[1], (float)u[2] };
    const float vf[3] = { (float)v[0], (float)v[1], (float)v[2] };
    const float nf[3] = { uf[1] * vf[2] - uf[2] * vf[1], uf[2] * vf[0] - uf[0] * vf[2], uf[0] * vf[1] - uf[1] * vf[0] };
    const double length = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const float lengthf = sqrtf(nf[0] * nf[0] + nf[1] * nf[1] + nf[2] * nf[2]);
    /* A zero length could not be normalized in hxSlabStep, so such a plane is refused here. */
    return length > 0.0 && isfinite(length) && lengthf > 0.0f && isfinite(lengthf);
}

/* The resampled records of a curved slice: column c samples record c's
 * position + row direction * (ymin + r * pixel), r < height, and slabs reach
 * thickness / 2 along its depth direction. */
static int hxCurveWithinBounds(const HXVolume *volume, const HXCurvePoint *records, int width, int height,
                               double ymin, double ymax, double pixel, float thickness)
{
    const double bound = hxQueryBound(volume);
    if (!hxWithin(ymin, bound) || !hxWithin(ymax, bound) || !hxWithin(thickness, bound)
        || !hxWithin(pixel * height, bound))
        return 0;
    for (int c = 0; c < width; ++c) {
        for (int k = 0; k < 3; ++k) {
            /* Covers every row offset of a column whatever the sign of ymin: with ymin = -50,
               pixel = 0.5 and 200 rows, the offsets run from -50 to 49.5 and reach is 150. */
            const double reach = fabs(ymin) + pixel * height;
            if (!hxWithin(records[c].position[k], bound) || !hxWithin(records[c].rowDirection[k] * reach, bound)
                || !hxWithin(records[c].depthDirection[k] * thickness, bound))
                return 0;
        }
    }
    return 1;
}

static int hxSample(const HXVolume *volume, const double *p)
{
    /* Takes positions inside the volume box; the only caller, hxSampleLine, ensures this through
       hxLineRange. */
    return hxSampleTrilinear(volume->cpuBricks, volume->offsetX, volume->offsetY, volume->offsetZ, hxQueryFixed(p[0]),
                             hxQueryFixed(p[1]), hxQueryFixed(p[2]));
}

/* Finds the whole steps t in 0 .. count - 1 for which p + t * d lies in the volume box. An empty
   range is returned as last < first, never as an error. */
void hxLineRange(const HXVolume *volume, const double *p, const double *d, int count, int *first, int *last)
{
    double entry;
    double exit;
    hxGetVolumeBox(volume, p, d, &entry, &exit);
    /* Rounding inwards keeps both ends inside the box: entry 2.3, exit 7.9 and count 6 give first
       = 3 and last = 5. The comparisons below are negated so that a NaN picks a limit of the range
       instead of being cast to int. */
    const double low = ceil(entry);
    const double high = floor(exit);
    *first = !(low > 0.0) ? 0 : low > count ? count : (int)low;
    *last = !(high < count - 1.0) ? count - 1 : high < 0.0 ? -1 : (int)high;
    /* A line that misses the box gets an empty range, whatever the clamping above made of its
       ends. */
    if (entry > exit)
        *last = *first - 1;
}

/* Samples along the line p + t d, t = first, first + 1, ..., count of them,
 * where the line is inside the volume box; 0 elsewhere. */
static void hxSampleLine(const HXVolume *volume, const double *p, const double *d, int count, VoxelType *out,
                         ptrdiff_t stride)
{
    int first;
    int last;
    hxLineRange(volume, p, d, count, &first, &last);
    for (int i = 0; i < count; ++i) {
        if (i < first || i > last) {
            /* Stored 0 lies at or below a densityOffset of 0 or more, so hxDeliverImage shows it
               as densityMin. */
            out[i * stride] = 0;
            continue;
        }
        /* Each position is computed from the start of the line, not added up, so rounding errors
           do not grow along a row. */
        const double q[3] = { p[0] + i * d[0], p[1] + i * d[1], p[2] + i * d[2] };
        out[i * stride] = (VoxelType)hxSample(volume, q);
    }
}

/* Limits the box intersection to the segment itself, t = 0 at start and t = 1 at start + step.
   Returns 0 when nothing is left; entry and exit are written in either case. */
int hxClipSegment(const HXVolume *volume, const double *start, const double *step, double *entry, double *exit)
{
    hxGetVolumeBox(volume, start, step, entry, exit);
    if (*entry < 0.0)
        *entry = 0.0;
    if (*exit > 1.0)
        *exit = 1.0;
    return *entry <= *exit;
}

/* Sets n to the unit normal of the plane and step to the whole slab thickness along it. The axes
   must span an area, which hxPlaneWithinBounds has checked for slabs. */
void hxSlabStep(const double *u, const double *v, float thickness, double *n, double *step)
{
    n[0] = u[1] * v[2] - u[2] * v[1];
    n[1] = u[2] * v[0] - u[0] * v[2];
    n[2] = u[0] * v[1] - u[1] * v[0];
    hxNormalize3d(n);
    for (int c = 0; c < 3; ++c)
        step[c] = n[c] * thickness;
}

int hxSlabSegment(const HXVolume *volume, const double *centre, const double *step, int32_t *from, int32_t *to)
{
    /* The slab is centred on the image plane, half the thickness on either side. For a step of 10
       along z and a centre at z = 2, start is at -3; if the box begins at 0, entry is 0.3 and the
       segment runs from 0 to 7. */
    const double start[3] = { centre[0] - step[0] / 2, centre[1] - step[1] / 2, centre[2] - step[2] / 2 };
    double entry;
    double exit;
    /* from and to stay unwritten when the segment misses the volume. */
    if (!hxClipSegment(volume, start, step, &entry, &exit))
        return 0;
    for (int c = 0; c < 3; ++c) {
        from[c] = hxQueryFixed(start[c] + entry * step[c]);
        to[c] = hxQueryFixed(start[c] + exit * step[c]);
    }
    return 1;
}

/* The projection of the segment centre -/+ step/2 through the volume. */
static int hxProjectSlab(const HXVolume *volume, HXEnum method, const double *centre, const double *step, int m,
                         int32_t incA, int32_t incB, int sign)
{
    int32_t from[3];
    int32_t to[3];
    if (!hxSlabSegment(volume, centre, step, from, to))
        return 0;
    const int64_t *tables[3] = { volume->offsetX, volume->offsetY, volume->offsetZ };
    /* The starting value must lose against the first sample: 65535 is the largest stored value for
       a minimum and -1 lies below them all for a maximum. The average starts from 0. */
    const int initial = method == HXTraceMinIP ? 65535 : method == HXTraceAIP ? 0 : -1;
    /* The axes go in as the two minor ones and then the major one, the order in which hxSlabAxes
       computed incA and incB. */
    const int v = hxProjectSegment(volume->cpuBricks, method, tables, from, to, (m + 1) % 3, (m + 2) % 3, m, incA,
                                   incB, sign, initial, NULL);
    /* Brings the result into the 16 bits of the work image; a negative result becomes 0, the same
       value as for a segment outside the volume. */
    return v < 0 ? 0 : v > 65535 ? 65535 : v;
}

/* Picks the axis along which the direction is longest and the slopes of the other two per voxel
   along it. For n = (0.6, 0, -0.8) this gives m = 2, slopes 0.75 along x and 0 along y, and sign
   -1. The slopes are divided by the absolute value, so the direction along m is carried by sign
   alone. */
int hxSlabAxes(const double *n, int32_t *incA, int32_t *incB, int *sign)
{
    const double ax = fabs(n[0]), ay = fabs(n[1]), az = fabs(n[2]);
    /* Equal lengths prefer x, then y. The longest axis keeps both slopes between -1 and 1. */
    const int m = (ax >= ay && ax >= az) ? 0 : ay >= az ? 1 : 2;
    const double major = fabs(n[m]);
    *incA = major > 0.0 ? hxQueryFixed(n[(m + 1) % 3] / major) : 0;
    *incB = major > 0.0 ? hxQueryFixed(n[(m + 2) % 3] / major) : 0;
    *sign = n[m] < 0.0 ? -1 : 1;
    return m;
}

/* Arguments of an image query; the 16-bit work image on success: the
 * caller's own image when inPlace, which the stored values then overwrite
 * before they are delivered as densities of the same size. */
static HXError hxCheckImageArguments(void *buffer, int width, int height, HXEnum method, float thickness,
                                     HXEnum voxelType, int inPlace, VoxelType **work)
{
    if (!buffer || width <= 0 || height <= 0 || method < HXTraceMIP || method > HXTraceAIP
        || voxelType < HXTypeSigned8 || voxelType > HXTypeUnsigned16 || !isfinite(thickness))
        return HXErrorBadValue;
    /* Only a 16-bit image can hold the stored values in place; an 8-bit one needs a separate work
       image that is twice its size. */
    const int sameSize = voxelType == HXTypeSigned16 || voxelType == HXTypeUnsigned16;
    *work = inPlace && sameSize ? buffer : malloc((size_t)width * (size_t)height * sizeof **work);
    return *work ? HXNoError : HXErrorOutOfMemory;
}

static void hxReleaseWork(VoxelType *work, const void *buffer)
{
    /* Work may be the caller's own image, which must not be freed here. */
    if ((const void *)work != buffer)
        free(work);
}

/* Stored values written to the caller's image as densities of its type; in
 * place when work is that image. The volume's fields are read once: the
 * image's stores might alias them. */
#define HX_DELIVER(type, out)                                                                                      \
    for (int64_t i = 0; i < count; ++i)                                                                            \
        (out)[i] = (type)(work[i] < offset ? minimum : work[i] - offset + minimum);

static void hxDeliverImage(const HXVolume *volume, const VoxelType *work, int64_t count, void *buffer,
                           HXEnum voxelType)
{
    /* The reverse of the shift in hxDeviceHistogram: with offset 1 and minimum -1024, stored 1025
       becomes 0. Values below the offset, such as the 0 of samples outside the volume, become the
       minimum. */
    const int32_t offset = volume->densityOffset;
    const int32_t minimum = volume->densityMin;
    if ((const void *)work == buffer) {
        /* 16-bit densities over their own stored values: one pointer, so
         * the loop needs no overlap check. */
        VoxelType *stored = buffer;
        work = stored;
        /* Serves signed images too: -1024 is written as 64512, which has the same bits in 16-bit
           two's complement. */
        HX_DELIVER(VoxelType, stored)
        return;
    }
    switch (voxelType) {
    case HXTypeSigned8:
        HX_DELIVER(hx_int8, (hx_int8 *)buffer)
        break;
    case HXTypeUnsigned8:
        HX_DELIVER(hx_uint8, (hx_uint8 *)buffer)
        break;
    case HXTypeSigned16:
        HX_DELIVER(hx_int16, (hx_int16 *)buffer)
        break;
    default:
        HX_DELIVER(hx_uint16, (hx_uint16 *)buffer)
        break;
    }
}

void hxGeneralSlab(const HXVolume *volume, const double *origin, const double *u, const double *v, int width,
                   int height, HXEnum method, float thickness, VoxelType *work)
{
    /* A plane without thickness needs one sample per pixel, so each row is a single line with step
       u that is clipped once. */
    if (method == HXTraceMPR) {
        for (int r = 0; r < height; ++r) {
            const double p[3] = { origin[0] + r * v[0], origin[1] + r * v[1], origin[2] + r * v[2] };
            hxSampleLine(volume, p, u, width, work + (size_t)r * width, 1);
        }
        return;
    }
    double n[3];
    double step[3];
    hxSlabStep(u, v, thickness, n, step);
    int32_t incA;
    int32_t incB;
    int sign;
    /* The normal is the same across a flat plane, so the step and slopes are computed once for all
       pixels. */
    const int m = hxSlabAxes(n, &incA, &incB, &sign);
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const double p[3] = { origin[0] + c * u[0] + r * v[0], origin[1] + c * u[1] + r * v[1],
                                  origin[2] + c * u[2] + r * v[2] };
            work[(size_t)r * width + c] = (VoxelType)hxProjectSlab(volume, method, p, step, m, incA, incB, sign);
        }
    }
}

/* Fills a width x height image of the plane origin + c * u + r * v, in voxel coordinates, where
   axes holds the three values of u followed by those of v. The method chooses between single
   samples and a projection through the thickness. */
HXError hxGetVolumeSlab(HXVolume *volume, const double *origin, const double *axes, int width, int height,
                        HXEnum method, float thickness, void *buffer, HXEnum voxelType)
{
    if (!volume || !origin || !axes || !hxFiniteVector(origin, 3) || !hxFiniteVector(axes, 6))
        return HXErrorBadValue;
    const HXError state = hxQueryableVolume(volume);
    if (state != HXNoError)
        return state;
    VoxelType *work;
    /* In-place work is allowed only for CPU volumes. A volume on a device gets a separate work
       image, so a failed launch leaves the caller's image unchanged. */
    const HXError error = hxCheckImageArguments(buffer, width, height, method, thickness, voxelType,
                                                  hxIsCpuVolume(volume), &work);
    if (error != HXNoError)
        return error;
    const double *u = axes;
    const double *v = axes + 3;
    /* The work image exists by now, so this refusal has to release it. */
    if (!hxPlaneWithinBounds(volume, origin, u, v, width, height, method, thickness)) {
        hxReleaseWork(work, buffer);
        return HXErrorBadValue;
    }
    if (volume->openclStorage || volume->cudaStorage) {
        const HXError device =
            volume->cudaStorage ? hxCudaGetSlab(volume, origin, u, v, width, height, method, thickness, work)
                                : hxOpenCLGetSlab(volume, origin, u, v, width, height, method, thickness, work);
        if (device == HXNoError)
            hxDeliverImage(volume, work, (int64_t)width * height, buffer, voxelType);
        hxReleaseWork(work, buffer);
        return device;
    }
    /* hxAlignedSlab answers 0 for a plane it does not handle, and the general path then computes
       the whole image. */
    if (!hxAlignedSlab(volume, origin, u, v, width, height, method, thickness, work))
        hxGeneralSlab(volume, origin, u, v, width, height, method, thickness, work);
    hxDeliverImage(volume, work, (int64_t)width * height, buffer, voxelType);
    hxReleaseWork(work, buffer);
    return HXNoError;
}

static int hxFiniteCurve(const HXCurvePoint *points, int count)
{
    for (int i = 0; i < count; ++i) {
        const float *f = points[i].position;
        /* Reads nine floats starting at position, so HXCurvePoint must keep its three vectors next
           to each other without a gap. */
        for (int k = 0; k < 9; ++k) {
            if (!isfinite(f[k]))
                return 0;
        }
    }
    return 1;
}

/* Unrolls the volume along a curve: the columns follow the curve and the rows run along each
   record's row direction, starting at ymin. Every exit after the allocations must free both work
   and records. */
HXError hxGetVolumeCurvedSlice(HXVolume *volume, const HXCurvePoint *points, int count, float ymin, float ymax,
                               int width, int height, HXEnum method, float thickness, void *buffer,
                               HXEnum voxelType)
{
    (void)ymax; /* the devices carry it; the sampling does not use it */
    if (!volume || !points || count < 2 || !hxFiniteCurve(points, count) || !isfinite(ymin))
        return HXErrorBadValue;
    const double length = hxGetCurveLength(points, count);
    /* The length is divided by width to get the pixel size, so a curve whose points coincide is
       refused. */
    if (!(length > 0.0) || !isfinite(length))
        return HXErrorBadValue;
    const HXError state = hxQueryableVolume(volume);
    if (state != HXNoError)
        return state;
    VoxelType *work;
    HXError error = hxCheckImageArguments(buffer, width, height, method, thickness, voxelType, 0, &work);
    if (error != HXNoError)
        return error;
    /* Spreads one record per image column over the whole curve, from fraction 0 to 1. */
    HXCurvePoint *records = hxResampleCurve(points, count, 0.0, 1.0, width);
    if (!records) {
        free(work);
        return HXErrorOutOfMemory;
    }
    if (!hxCurveWithinBounds(volume, records, width, height, ymin, ymax, length / width, thickness)) {
        free(records);
        free(work);
        return HXErrorBadValue;
    }
    if (volume->openclStorage || volume->cudaStorage) {
        error = volume->cudaStorage ? hxCudaGetCurvedSlice(volume, records, (float)length, ymin, ymax, width, height,
                                                           method, thickness, work)
                                    : hxOpenCLGetCurvedSlice(volume, records, (float)length, ymin, ymax, width,
                                                             height, method, thickness, work);
        if (error == HXNoError)
            hxDeliverImage(volume, work, (int64_t)width * height, buffer, voxelType);
        free(records);
        free(work);
        return error;
    }
    /* Rows use the same spacing as columns, so pixels are square: a curve of length 300 over 600
       columns gives 0.5 for both. */
    const double pixel = length / width;
    for (int c = 0; c < width; ++c) {
        const HXCurvePoint *record = &records[c];
        const double row[3] = { record->rowDirection[0], record->rowDirection[1], record->rowDirection[2] };
        const double p[3] = { record->position[0] + row[0] * ymin, record->position[1] + row[1] * ymin,
                              record->position[2] + row[2] * ymin };
        const double d[3] = { row[0] * pixel, row[1] * pixel, row[2] * pixel };
        if (method == HXTraceMPR) {
            /* Starts at column c and advances by width, so the line of samples is written down the
               image instead of along a row. */
            hxSampleLine(volume, p, d, height, work + c, width);
            continue;
        }
        const double n[3] = { record->depthDirection[0], record->depthDirection[1], record->depthDirection[2] };
        /* The depth direction is used at the length the record gives it; it is not normalized
           here. */
        const double step[3] = { n[0] * thickness, n[1] * thickness, n[2] * thickness };
        int32_t incA;
        int32_t incB;
        int sign;
        /* The depth direction may turn along the curve, so the major axis and slopes are found
           again for each column. */
        const int m = hxSlabAxes(n, &incA, &incB, &sign);
        for (int r = 0; r < height; ++r) {
            const double q[3] = { p[0] + r * d[0], p[1] + r * d[1], p[2] + r * d[2] };
            work[(size_t)r * width + c] = (VoxelType)hxProjectSlab(volume, method, q, step, m, incA, incB, sign);
        }
    }
    free(records);
    hxDeliverImage(volume, work, (int64_t)width * height, buffer, voxelType);
    free(work);
    return HXNoError;
}

/* Arguments of a gap query; the volume must hold its removed mask. */
static HXError hxCheckGapArguments(const HXVolume *volume, int width, int height, HXEnum method, float thickness,
                                   const int *pixels, int count, const hx_uint8 *gaps)
{
    /* With count 0 both pixels and gaps may be null. */
    if (width <= 0 || height <= 0 || method < HXTraceMIP || method > HXTraceAIP || !isfinite(thickness) || count < 0
        || (count > 0 && (!pixels || !gaps)))
        return HXErrorBadValue;
    const HXError state = hxQueryableVolume(volume);
    if (state != HXNoError)
        return state;
    /* A missing mask is reported as out of memory, so callers cannot tell it from a failed
       allocation. */
    return volume->removedMask ? HXNoError : HXErrorOutOfMemory;
}

HXError hxGetVolumeSlabGaps(HXVolume *volume, const double *origin, const double *axes, int width, int height,
                            HXEnum method, float thickness, const int *pixels, int count, hx_uint8 *gaps)
{
    if (!volume || !origin || !axes || !hxFiniteVector(origin, 3) || !hxFiniteVector(axes, 6))
        return HXErrorBadValue;
    const HXError error = hxCheckGapArguments(volume, width, height, method, thickness, pixels, count, gaps);
    if (error != HXNoError)
        return error;
    if (!hxPlaneWithinBounds(volume, origin, axes, axes + 3, width, height, method, thickness))
        return HXErrorBadValue;
    /* Only the listed pixels are examined, and no work image is needed, so the refusals above can
       return without releasing anything. */
    hxPlaneGaps(volume, origin, axes, axes + 3, width, height, method, thickness, pixels, count, gaps);
    return HXNoError;
}

HXError hxGetVolumeCurvedSliceGaps(HXVolume *volume, const HXCurvePoint *points, int pointCount, float ymin,
                                   int width, int height, HXEnum method, float thickness, const int *pixels,
                                   int count, hx_uint8 *gaps)
{
    if (!volume || !points || pointCount < 2 || !hxFiniteCurve(points, pointCount) || !isfinite(ymin))
        return HXErrorBadValue;
    const double length = hxGetCurveLength(points, pointCount);
    if (!(length > 0.0) || !isfinite(length))
        return HXErrorBadValue;
    const HXError error = hxCheckGapArguments(volume, width, height, method, thickness, pixels, count, gaps);
    if (error != HXNoError)
        return error;
    /* Resampled exactly as in hxGetVolumeCurvedSlice, so a pixel number means the same place in
       both. */
    HXCurvePoint *records = hxResampleCurve(points, pointCount, 0.0, 1.0, width);
    if (!records)
        return HXErrorOutOfMemory;
    /* ymax bounds nothing the sampling reads: the rows reach ymin + height pixels. */
    const double pixel = length / width;
    if (!hxCurveWithinBounds(volume, records, width, height, ymin, ymin, pixel, thickness)) {
        free(records);
        return HXErrorBadValue;
    }
    hxCurveGaps(volume, records, pixel, ymin, width, height, method, thickness, pixels, count, gaps);
    free(records);
    return HXNoError;
}

/* Sets one bit for each visible voxel of the box, whose two corners are both included. Bit 0 of a
   row is x = box[0], and the rows follow each other by y and then by z. */
HXError hxReadVisibleVoxels(HXContext *context, const float *opacity, int layer, float threshold, hx_uint32 *bitmap,
                            const int *box, int bitsPerRow)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target || !bitmap || !box)
        return HXErrorBadValue;
    /* Computed in 64 bits because the box has not been checked yet and its corners may be any int. */
    const int64_t width = (int64_t)box[3] - box[0] + 1;
    /* Rows consist of whole 32-bit words: a box 100 voxels wide needs at least 128 bits, and the
       last 28 stay 0. */
    if (bitsPerRow < 0 || bitsPerRow % 32 != 0 || bitsPerRow < width)
        return HXErrorBadValue;
    const HXVolume *volume = target->volume;
    if (!volume)
        return HXErrorInvalidContextState;
    /* The box is read through the offset tables, whose guards reach only a
     * few voxels past the volume. */
    const int n[3] = { volume->nx, volume->ny, volume->nz };
    for (int a = 0; a < 3; ++a) {
        if (box[a] < 0 || box[a] > box[a + 3] || box[a + 3] >= n[a])
            return HXErrorBadValue;
    }
    const HXError state = hxQueryableVolume(volume);
    if (state != HXNoError)
        return state;
    if (volume->openclStorage)
        return hxOpenCLReadVisibleVoxels(context, opacity, layer, threshold, bitmap, box, bitsPerRow / 32);
    if (volume->cudaStorage)
        return hxCudaReadVisibleVoxels(context, opacity, layer, threshold, bitmap, box, bitsPerRow / 32);
    /* The caller's table takes the place of the layer's own; either one is indexed by stored
       value. */
    const float *table = opacity ? opacity : target->opacity;
    const int64_t rowWords = bitsPerRow / 32;
    const int64_t rows = (int64_t)(box[4] - box[1] + 1) * (box[5] - box[2] + 1);
    /* The loops below only set bits, so the bitmap must be cleared first. */
    memset(bitmap, 0, (size_t)(rows * rowWords) * sizeof *bitmap);
    for (int z = box[2]; z <= box[5]; ++z) {
        for (int y = box[1]; y <= box[4]; ++y) {
            const int64_t row = (int64_t)(z - box[2]) * (box[4] - box[1] + 1) + (y - box[1]);
            hx_uint32 *words = bitmap + row * rowWords;
            for (int x = box[0]; x <= box[3]; ++x) {
                const VoxelType v = hxVoxel(volume, x, y, z);
                /* Stored 0 is never visible, whatever the table says. The comparison is strict, so
                   a threshold of 0 leaves out voxels with opacity 0. */
                if (v != 0 && table[v] > threshold)
                    HX_SET_BIT(words, x - box[0]);
            }
        }
    }
    return HXNoError;
}

/* Finds where each segment first meets something visible in layer 0. A segment takes six floats,
   start and then end, and gets one result. */
HXError hxIntersectSections(HXContext *context, int count, const float *sections, float *results)
{
    HXLayer *target = hxContextLayer(context, 0);
    if (!target || count < 0 || (count > 0 && (!sections || !results)))
        return HXErrorBadValue;
    if (!target->volume)
        return HXErrorInvalidContextState;
    const HXError state = hxQueryableVolume(target->volume);
    if (state != HXNoError)
        return state;
    /* Far ends would cost a step per voxel of their length. */
    const double bound = hxQueryBound(target->volume);
    /* The 64-bit index keeps count * 6 from overflowing. All segments are checked before the first
       is traced, so a bad one leaves results unwritten. */
    for (int64_t i = 0; i < (int64_t)count * 6; ++i) {
        if (!hxWithin(sections[i], bound))
            return HXErrorBadValue;
    }
    if (target->volume->openclStorage || target->volume->cudaStorage) {
        /* A device that fails answers no segment rather than stale ones. */
        const HXError error = target->volume->cudaStorage
                                  ? hxCudaIntersectSections(context, 0, count, sections, results)
                                  : hxOpenCLIntersectSections(context, 0, count, sections, results);
        for (int i = 0; error != HXNoError && i < count; ++i)
            results[i] = -1.0f;
        return error;
    }
    /* The integral tables are brought up to date once, before the loop that traces all segments
       with them. */
    if (!target->tablesValid)
        hxComputeIntegralTables(context, 0);
    for (int i = 0; i < count; ++i)
        results[i] = hxIntersectSectionCpu(context, 0, sections + 6 * i, sections + 6 * i + 3);
    return HXNoError;
}
