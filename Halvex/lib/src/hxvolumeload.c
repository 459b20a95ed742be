/* Slice loading: conversion to stored values, resampling in-plane and across
 * slices through the slice ring, and writing into the bricks. */
#include "hxcuda.h"
#include "hxoctree.h"
#include "hxopencl.h"
#include "hxsize.h"
#include "hxthreads.h"
#include "hxvolume.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* The tolerance is relative, so it works for any unit: 0.5 and 0.5000001 differ by 1e-7, below the
   limit of about 5e-7, and count as equal. */
static int hxSameSpacing(double a, double b)
{
    return fabs(a - b) < fmax(a, b) * 1e-6;
}

/* Centres the m output samples over the n source samples. With n = 10, spacing 1 to 2 and m = 5
   the first position is (10 - 4 * 2) / 2 = 1.0, leaving equal margins at both ends. NULL stands
   both for equal spacings and for a failed build, so callers compare the spacings first. */
static SampleData *hxBuildAxisTable(int n, double src, double out, int m, int *span)
{
    if (hxSameSpacing(src, out))
        return NULL;
    return hxBuildSampleTable(HXMitchellFilter, n, src, out, m, (n - (m - 1) * out / src) / 2.0, span);
}

/* Returns uninitialised room for count slices of 16-bit voxels. An empty request still allocates
   one byte, so NULL always means failure. */
static VoxelType *hxAllocateSlices(int64_t count, int64_t width, int64_t height)
{
    int64_t bytes;
    if (!hxCheckedMul3(count, width, height, &bytes) || !hxCheckedMul(bytes, 2, &bytes)
        || !hxFitsAllocation(bytes))
        return NULL;
    return malloc(bytes > 0 ? (size_t)bytes : 1);
}

/* Clearing the pointers allows repeated calls, as both hxFinishVolume and hxReleaseVolumeStorage
   end up here. A missing outputSlice is also what makes hxAddVolumeSlice refuse further slices. */
void hxReleaseVolumeResampling(HXVolume *volume)
{
    free(volume->tableX);
    free(volume->tableY);
    free(volume->tableZ);
    free(volume->sliceRing);
    free(volume->sourceSlice);
    free(volume->xPassSlice);
    free(volume->outputSlice);
    volume->tableX = volume->tableY = volume->tableZ = NULL;
    volume->sliceRing = volume->sourceSlice = volume->xPassSlice = volume->outputSlice = NULL;
    volume->largestZSpan = 0;
}

/* Builds a table for each axis that needs resampling; a null table later means that the axis is
   passed through. It overwrites the pointers, so earlier buffers must have been released, as
   hxPlaceOn does. On failure, what was built stays for the caller to release. */
HXError hxPrepareVolumeResampling(HXVolume *volume)
{
    const int sameX = hxSameSpacing(volume->sourceSpacingX, volume->spacingX);
    const int sameY = hxSameSpacing(volume->sourceSpacingY, volume->spacingY);
    if (!sameX) {
        volume->tableX = hxBuildAxisTable(volume->sourceNx, volume->sourceSpacingX, volume->spacingX,
                                          volume->nx, NULL);
        if (!volume->tableX)
            return HXErrorOutOfMemory;
    }
    if (!sameY) {
        volume->tableY = hxBuildAxisTable(volume->sourceNy, volume->sourceSpacingY, volume->spacingY,
                                          volume->ny, NULL);
        if (!volume->tableY)
            return HXErrorOutOfMemory;
    }
    int span = 0;
    /* Slices with gaps get a z table even when the gaps happen to be equal. */
    if (volume->sliceGaps && volume->sourceNz > 1) {
        volume->tableZ = hxBuildGapSampleTable(HXMitchellFilter, volume->sourceNz, volume->sliceGaps,
                                               volume->spacingZ, volume->nz, &span);
        if (!volume->tableZ)
            return HXErrorOutOfMemory;
    } else if (!hxSameSpacing(volume->sourceSpacingZ, volume->spacingZ)) {
        volume->tableZ = hxBuildAxisTable(volume->sourceNz, volume->sourceSpacingZ, volume->spacingZ,
                                          volume->nz, &span);
        if (!volume->tableZ)
            return HXErrorOutOfMemory;
    }
    /* The largest number of source slices that one output slice draws on, which is also the number
       of ring slots. */
    volume->largestZSpan = span;

    volume->outputSlice = hxAllocateSlices(1, volume->nx, volume->ny);
    if (!volume->outputSlice)
        return HXErrorOutOfMemory;
    /* Without any table the pixels are converted straight into outputSlice and this buffer is not
       needed. */
    if (volume->tableX || volume->tableY || volume->tableZ) {
        volume->sourceSlice = hxAllocateSlices(1, volume->sourceNx, volume->sourceNy);
        if (!volume->sourceSlice)
            return HXErrorOutOfMemory;
    }
    /* The x pass runs first, so its result already has the output width but still the source
       height. A single in-plane pass writes directly to its target and needs no buffer between. */
    if (volume->tableX && volume->tableY) {
        volume->xPassSlice = hxAllocateSlices(1, volume->nx, volume->sourceNy);
        if (!volume->xPassSlice)
            return HXErrorOutOfMemory;
    }
    /* The ring keeps slices after in-plane resampling, so its slots have the output width and
       height. */
    if (volume->tableZ) {
        volume->sliceRing = hxAllocateSlices(span, volume->nx, volume->ny);
        if (!volume->sliceRing)
            return HXErrorOutOfMemory;
    }
    return HXNoError;
}

typedef struct SliceConversion {
    const HXVolume *volume;
    const void *pixels;
    HXEnum type;
    VoxelType *target;
} SliceConversion;

/* Works on rows of the source grid, before any resampling. hxStoreDensity clamps each pixel to the
   density range, so later passes see stored values only. */
static void hxConvertRowsTask(void *record)
{
    HXParallelTask *task = record;
    const SliceConversion *conversion = task->user;
    const HXVolume *volume = conversion->volume;
    const int64_t width = volume->sourceNx;
    for (int64_t y = task->first; y <= task->last; ++y) {
        VoxelType *out = conversion->target + y * width;
        const int64_t start = y * width;
        /* The type is tested once per row, which keeps the test out of the pixel loop. */
        switch (conversion->type) {
        case HXTypeSigned8:
            for (int64_t x = 0; x < width; ++x)
                out[x] = hxStoreDensity(volume, ((const hx_int8 *)conversion->pixels)[start + x]);
            break;
        case HXTypeUnsigned8:
            for (int64_t x = 0; x < width; ++x)
                out[x] = hxStoreDensity(volume, ((const hx_uint8 *)conversion->pixels)[start + x]);
            break;
        case HXTypeSigned16:
            for (int64_t x = 0; x < width; ++x)
                out[x] = hxStoreDensity(volume, ((const hx_int16 *)conversion->pixels)[start + x]);
            break;
        default:
            for (int64_t x = 0; x < width; ++x)
                out[x] = hxStoreDensity(volume, ((const hx_uint16 *)conversion->pixels)[start + x]);
            break;
        }
    }
}

/* One resampling pass: along x (rows), along y (columns) or across the ring
 * (z); inputs and outputs are slices of the given widths. */
typedef struct AxisPass {
    const HXVolume *volume;
    /* The x and y passes look up their weights through the table; the z pass leaves it null and
       uses weights and the ring fields. */
    const SampleData *table;
    int tableCount;
    const float *weights; /* z: the weights of the one output slice */
    const VoxelType *input;
    int inputWidth;
    VoxelType *output;
    int outputWidth;
    int ringFirst; /* z: ring slot of the entry's first source slice */
    int ringCount; /* z: source slices of the entry */
    /* Bounds in stored values, not densities. */
    float low;
    float high;
} AxisPass;

/* The Mitchell filter has negative weights, so a sum can fall outside the range of its inputs.
   Clamping has to come before the cast, since converting a float that does not fit 16 bits is
   undefined. The cast then drops the fraction. */
static VoxelType hxClampSample(const AxisPass *pass, float value)
{
    if (value < pass->low)
        value = pass->low;
    if (value > pass->high)
        value = pass->high;
    return (VoxelType)value;
}

/* Here y counts source rows, because the y pass has not run yet. Input and output must be
   different buffers, as each output voxel reads several neighbours in its row. */
static void hxResampleRowsXTask(void *record)
{
    HXParallelTask *task = record;
    const AxisPass *pass = task->user;
    const float *weights = hxSampleWeights(pass->table, pass->tableCount);
    for (int64_t y = task->first; y <= task->last; ++y) {
        const VoxelType *in = pass->input + y * pass->inputWidth;
        VoxelType *out = pass->output + y * pass->outputWidth;
        for (int x = 0; x < pass->outputWidth; ++x) {
            const SampleData *entry = &pass->table[x];
            /* Weights are stored in the order of the source samples: an entry with first 3 and
               last 6 uses four weights from weightsIndex on. */
            const float *w = weights + entry->weightsIndex;
            float sum = 0.0f;
            for (int i = entry->first; i <= entry->last; ++i)
                sum += *w++ * in[i];
            out[x] = hxClampSample(pass, sum);
        }
    }
}

/* Here y counts output rows, and one table entry serves the whole row. The weight pointer starts
   again for each column, since each column is a separate sum over the input rows. */
static void hxResampleRowsYTask(void *record)
{
    HXParallelTask *task = record;
    const AxisPass *pass = task->user;
    const float *weights = hxSampleWeights(pass->table, pass->tableCount);
    for (int64_t y = task->first; y <= task->last; ++y) {
        const SampleData *entry = &pass->table[y];
        VoxelType *out = pass->output + y * pass->outputWidth;
        for (int x = 0; x < pass->outputWidth; ++x) {
            const float *w = weights + entry->weightsIndex;
            float sum = 0.0f;
            for (int i = entry->first; i <= entry->last; ++i)
                sum += *w++ * pass->input[(int64_t)i * pass->inputWidth + x];
            out[x] = hxClampSample(pass, sum);
        }
    }
}

/* Blends ringCount consecutive ring slots, starting at ringFirst, into one output slice. The
   weights belong to a single output slice, so they are read without an index into the table. */
static void hxResampleRowsZTask(void *record)
{
    HXParallelTask *task = record;
    const AxisPass *pass = task->user;
    const float *weights = pass->weights;
    const int count = pass->ringCount;
    const int64_t sliceVoxels = (int64_t)pass->outputWidth * pass->volume->ny;
    for (int64_t y = task->first; y <= task->last; ++y) {
        const int64_t row = y * pass->outputWidth;
        for (int x = 0; x < pass->outputWidth; ++x) {
            float sum = 0.0f;
            for (int i = 0; i < count; ++i)
                sum += weights[i] * pass->input[(pass->ringFirst + i) * sliceVoxels + row + x];
            pass->output[row + x] = hxClampSample(pass, sum);
        }
    }
}

/* Clearing the record leaves the fields a pass does not use at null or zero. With offset 1000 and
   densities -1000 to 3000 the bounds are 1000 and 1000 + 3000 + 1000 = 5000. */
static AxisPass hxAxisPass(const HXVolume *volume)
{
    AxisPass pass;
    memset(&pass, 0, sizeof pass);
    pass.volume = volume;
    pass.low = volume->densityOffset;
    pass.high = (float)((int64_t)volume->densityOffset + volume->densityMax - volume->densityMin);
    return pass;
}

typedef struct SliceWrite {
    HXVolume *volume;
    const VoxelType *slice;
    int z;
} SliceWrite;

/* Copies rows of the flat slice to their brick addresses. Each row goes to voxels of its own, so
   tasks need no locking. */
static void hxWriteRowsTask(void *record)
{
    HXParallelTask *task = record;
    const SliceWrite *write = task->user;
    HXVolume *volume = write->volume;
    for (int64_t y = task->first; y <= task->last; ++y) {
        const VoxelType *row = write->slice + y * volume->nx;
        for (int x = 0; x < volume->nx; ++x)
            *hxVoxelAddress(volume, x, (int)y, write->z) = row[x];
    }
}

/* Stores a finished output slice and widens the octree leaves it touches. */
static void hxWriteOutputSlice(HXVolume *volume, const VoxelType *slice)
{
    /* slicesWritten is the z index of this slice for both the brick write and the octree, so it is
       raised after both are done. */
    SliceWrite write = { volume, slice, volume->slicesWritten };
    hxParallelFor(volume->threads, hxWriteRowsTask, 0, volume->ny - 1, &write, 1);
    hxUpdateOctreeLeavesForSlice(volume, volume->slicesWritten, slice);
    ++volume->slicesWritten;
}

/* Moves the ring down by shift slots, keeping the later slices. */
static void hxShiftRing(HXVolume *volume, int shift)
{
    /* ringStart is the source index held in slot 0, so source slice s sits in slot s - ringStart.
       With 4 slots and a shift of 1, three slices move down; the ranges overlap, hence memmove. A
       shift of the whole ring or more keeps nothing and only advances ringStart. */
    const int64_t sliceVoxels = (int64_t)volume->nx * volume->ny;
    if (shift < volume->largestZSpan)
        memmove(volume->sliceRing, volume->sliceRing + shift * sliceVoxels,
                (size_t)((volume->largestZSpan - shift) * sliceVoxels) * sizeof(VoxelType));
    volume->ringStart += shift;
}

static const SampleData *hxZEntry(const HXVolume *volume, int output)
{
    return &volume->tableZ[output];
}

/* The upper octree levels summarise the leaves, so they are built once the last output slice has
   widened its leaves. */
static void hxFinishVolume(HXVolume *volume)
{
    if (volume->octree)
        hxBuildOctreeLevels(volume->octree);
    hxReleaseVolumeResampling(volume);
}

/* Takes source slices one at a time, in order from the first, each with sourceNx * sourceNy
   pixels. On the CPU a slice is converted, resampled in-plane and then either written or put in
   the ring, where it may complete no output slice, one or several. Volumes on other devices go to
   their own loaders. */
HXError hxAddVolumeSlice(HXVolume *volume, const void *pixels, HXEnum voxelType)
{
    if (!volume || !pixels || voxelType < HXTypeSigned8 || voxelType > HXTypeUnsigned16)
        return HXErrorBadValue;
    if (volume->device >= 0 && volume->openclStorage)
        return hxOpenCLAddVolumeSlice(volume, pixels, voxelType);
    if (volume->device >= 0 && volume->cudaStorage)
        return hxCudaAddVolumeSlice(volume, pixels, voxelType);
    if (volume->device < 0 || !volume->cpuBricks)
        return HXErrorInvalidContextState;
    /* All output slices can be complete before the last source slice has arrived; any slice after
       that is refused. */
    if (volume->slicesWritten >= volume->nz || volume->slicesReceived >= volume->sourceNz
        || !volume->outputSlice)
        return HXErrorInvalidContextState;

    const int k = volume->slicesReceived++;
    const int resampled = volume->tableX || volume->tableY || volume->tableZ;
    SliceConversion conversion = { volume, pixels, voxelType,
                                   resampled ? volume->sourceSlice : volume->outputSlice };
    hxParallelFor(volume->threads, hxConvertRowsTask, 0, volume->sourceNy - 1, &conversion, 1);

    const int64_t sliceVoxels = (int64_t)volume->nx * volume->ny;
    VoxelType *target = volume->outputSlice;
    int keep = 1;
    if (volume->tableZ) {
        /* A slice that no output slice needs any more is not kept. */
        if (k < volume->ringStart) {
            /* With ringStart at 6, slice 5 has no slot: it is counted and converted, but neither
               resampled nor stored. */
            keep = 0;
        } else {
            /* With 4 slots, ringStart 0 and slice 4 the shift is 4 - 0 - 4 + 1 = 1, so slice 0 is
               dropped and the new one goes to slot 3. */
            if (k - volume->ringStart >= volume->largestZSpan)
                hxShiftRing(volume, k - volume->ringStart - volume->largestZSpan + 1);
            target = volume->sliceRing + (k - volume->ringStart) * sliceVoxels;
        }
    }

    if (keep && (volume->tableX || volume->tableY)) {
        const VoxelType *input = volume->sourceSlice;
        if (volume->tableX) {
            AxisPass pass = hxAxisPass(volume);
            pass.table = volume->tableX;
            pass.tableCount = volume->nx;
            pass.input = input;
            pass.inputWidth = volume->sourceNx;
            /* When y follows, the x result needs the separate buffer, since the y pass cannot work
               in place. */
            pass.output = volume->tableY ? volume->xPassSlice : target;
            pass.outputWidth = volume->nx;
            hxParallelFor(volume->threads, hxResampleRowsXTask, 0, volume->sourceNy - 1, &pass, 1);
            input = pass.output;
        }
        if (volume->tableY) {
            AxisPass pass = hxAxisPass(volume);
            pass.table = volume->tableY;
            pass.tableCount = volume->ny;
            pass.input = input;
            pass.inputWidth = volume->nx;
            pass.output = target;
            pass.outputWidth = volume->nx;
            hxParallelFor(volume->threads, hxResampleRowsYTask, 0, volume->ny - 1, &pass, 1);
        }
    } else if (keep && resampled) {
        /* Only z is resampled, so the converted slice enters the ring unchanged. */
        memcpy(target, volume->sourceSlice, (size_t)sliceVoxels * sizeof(VoxelType));
    }

    /* Without z resampling each source slice gives exactly one output slice. */
    if (!volume->tableZ) {
        hxWriteOutputSlice(volume, target);
    } else {
        /* An output slice is ready once its last source slice has arrived. If the next entries end
           at slices 3, 3 and 4, the arrival of slice 3 writes two output slices. */
        while (volume->slicesWritten < volume->nz && k >= hxZEntry(volume, volume->slicesWritten)->last) {
            const SampleData *entry = hxZEntry(volume, volume->slicesWritten);
            AxisPass pass = hxAxisPass(volume);
            pass.weights = hxSampleWeights(volume->tableZ, volume->nz) + entry->weightsIndex;
            pass.ringCount = entry->last - entry->first + 1;
            pass.input = volume->sliceRing;
            /* Stays at zero or above because no entry spans more slices than the ring holds, and
               the ring is shifted just far enough for the entry's last slice to fit. */
            pass.ringFirst = entry->first - volume->ringStart;
            pass.output = volume->outputSlice;
            pass.outputWidth = volume->nx;
            hxParallelFor(volume->threads, hxResampleRowsZTask, 0, volume->ny - 1, &pass, 1);
            hxWriteOutputSlice(volume, volume->outputSlice);
            /* The table has nz entries, so the lookup of the next one must not happen after the
               last output slice. */
            if (volume->slicesWritten >= volume->nz)
                break;
            const SampleData *next = hxZEntry(volume, volume->slicesWritten);
            /* Makes room for the last slice the next entry needs. With 4 slots, ringStart 3 and a
               next last of 9 the shift is 9 - 3 - 4 + 1 = 3, so the ring then covers slices 6 to
               9. This can move ringStart past slices that have not arrived yet. */
            if (next->last - volume->ringStart >= volume->largestZSpan)
                hxShiftRing(volume, next->last - volume->ringStart - volume->largestZSpan + 1);
        }
    }

    if (volume->slicesWritten >= volume->nz)
        hxFinishVolume(volume);
    return HXNoError;
}
