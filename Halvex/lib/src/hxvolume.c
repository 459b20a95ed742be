/*
 * Keeps a volume record from creation to release: it shapes the volume, places it on a CPU, CUDA
 * or OpenCL device and reads it back. The geometry setters record source and output counts and
 * spacings, and new geometry discards an existing placement. hxAllocateVolume then checks the
 * shape and lets hxPlaceOn allocate the device storage, the masks and the slice pipeline, with a
 * second device as fallback. A device index of -1 marks an unplaced volume. Reads turn stored
 * 16-bit values back into densities, in parallel from the bricks or through a work copy from
 * device storage.
 */
#include "hxvolume.h"
#include "hxcuda.h"
#include "hxdevice.h"
#include "hxopencl.h"
#include "hxsize.h"
#include "hxthreads.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

/* NaN fails the comparison and infinity fails isfinite, so a value that passes can be used as a
   divisor. */
static int hxGoodSpacing(double spacing)
{
    return spacing > 0.0 && isfinite(spacing);
}

/* The zeroed counts make hxCheckPlaceable refuse the volume until a dimension setter has run. The
   caller owns the result and frees it with hxDestroyVolume. */
HXVolume *hxCreateVolume(void)
{
    HXVolume *volume = calloc(1, sizeof *volume);
    if (!volume)
        return NULL;
    volume->densityMax = 32767;
    volume->device = -1;
    return volume;
}

void hxDestroyVolume(HXVolume *volume)
{
    if (!volume)
        return;
    /* Releasing storage keeps the geometry, so the gap table has to be freed separately. The
       thread pool is borrowed and stays with its owner. */
    hxReleaseVolumeStorage(volume);
    free(volume->sliceGaps);
    free(volume);
}

/* New geometry makes the storage of the old one unusable: the volume is
 * shaped again and must be placed anew. */
static void hxDropPlacement(HXVolume *volume)
{
    if (volume->device >= 0 || volume->cpuBricks) {
        hxReleaseVolumeStorage(volume);
        volume->device = -1;
    }
}

/* Source and output start out equal, which means no resampling; hxSetVolumeSpacing later changes
   the output side alone. */
static void hxSetCounts(HXVolume *volume, int nx, int ny, int nz, double sx, double sy, double sz)
{
    hxDropPlacement(volume);
    volume->nx = volume->sourceNx = nx;
    volume->ny = volume->sourceNy = ny;
    volume->nz = volume->sourceNz = nz;
    volume->spacingX = volume->sourceSpacingX = sx;
    volume->spacingY = volume->sourceSpacingY = sy;
    volume->spacingZ = volume->sourceSpacingZ = sz;
}

/* Arguments are checked before anything is touched, so a refused call leaves the old shape and
   placement in force. Dropping the gap table turns the volume back into one with even slices. */
HXError hxSetVolumeDimensions(HXVolume *volume, int nx, int ny, int nz, double sx, double sy, double sz)
{
    if (!volume || nx < 1 || ny < 1 || nz < 1 || !hxGoodSpacing(sx) || !hxGoodSpacing(sy)
        || !hxGoodSpacing(sz))
        return HXErrorBadValue;
    free(volume->sliceGaps);
    volume->sliceGaps = NULL;
    hxSetCounts(volume, nx, ny, nz, sx, sy, sz);
    return HXNoError;
}

/* The gaps array holds nz - 1 entries and is copied. A volume shaped this way has no z spacing
   yet: the -1.0 recorded below makes hxCheckPlaceable refuse it until hxSetVolumeSpacing sets one
   for z. */
HXError hxSetVolumeDimensionsWithSliceGaps(HXVolume *volume, int nx, int ny, int nz, double sx, double sy,
                                           const double *gaps)
{
    if (!volume || nx < 1 || ny < 1 || nz < 1 || !hxGoodSpacing(sx) || !hxGoodSpacing(sy)
        || (nz > 1 && !gaps))
        return HXErrorBadValue;
    /* A zero, negative or non-finite gap (duplicated or unsorted slices)
     * would give infinite stretch factors and NaN weights. */
    for (int i = 0; i < nz - 1; ++i) {
        if (!hxGoodSpacing(gaps[i]))
            return HXErrorBadValue;
    }
    double *table = volume->sliceGaps;
    /* The old table holds at least sourceNz - 1 gaps, so it is reused when the new count is no
       larger: a table for 10 slices also serves 8. Otherwise the old one is freed after the new
       allocation has succeeded, which keeps the volume intact when memory runs out. */
    if (!table || volume->sourceNz < nz) {
        /* At least one entry is allocated even for a single slice, because malloc(0) may return
           NULL and would look like a failure. */
        table = malloc((size_t)(nz > 1 ? nz - 1 : 1) * sizeof *table);
        if (!table)
            return HXErrorOutOfMemory;
        free(volume->sliceGaps);
    }
    if (nz > 1)
        memcpy(table, gaps, (size_t)(nz - 1) * sizeof *table);
    volume->sliceGaps = table;
    hxSetCounts(volume, nx, ny, nz, sx, sy, -1.0);
    return HXNoError;
}

/* Changes the output spacing of one axis and derives its output count. The count is computed from
   the source values, not from the current output, so repeated calls do not build up rounding
   errors. */
HXError hxSetVolumeSpacing(HXVolume *volume, HXEnum axis, double spacing)
{
    if (!volume || !hxGoodSpacing(spacing))
        return HXErrorBadValue;
    int64_t count;
    switch (axis) {
    case HXXAxis:
        count = hxResampledCount(volume->sourceNx, volume->sourceSpacingX, spacing);
        break;
    case HXYAxis:
        count = hxResampledCount(volume->sourceNy, volume->sourceSpacingY, spacing);
        break;
    case HXZAxis:
        /* With slice gaps the source z spacing is the -1.0 marker and must not enter the
           calculation; the gap table takes its place. */
        count = volume->sliceGaps ? hxResampledGapCount(volume->sourceNz, volume->sliceGaps, spacing)
                                  : hxResampledCount(volume->sourceNz, volume->sourceSpacingZ, spacing);
        break;
    default:
        return HXErrorBadValue;
    }
    /* The count is checked in 64 bits before it is narrowed, and before the placement is dropped,
       so a refused spacing costs no loaded data. */
    if (count < 1 || count > INT32_MAX)
        return HXErrorBadValue;
    hxDropPlacement(volume);
    switch (axis) {
    case HXXAxis:
        volume->spacingX = spacing;
        volume->nx = (int32_t)count;
        break;
    case HXYAxis:
        volume->spacingY = spacing;
        volume->ny = (int32_t)count;
        break;
    /* Only the z axis can arrive here, as the first switch has already returned for unknown
       values. */
    default:
        volume->spacingZ = spacing;
        volume->nz = (int32_t)count;
        break;
    }
    return HXNoError;
}

/* Keeps offset + (max - min) within the 16-bit stored range. */
static void hxFitDensityRange(HXVolume *volume)
{
    /* With offset 0, min -1000 and max 70000 the top stored value would be 71000, so max becomes
       -1000 - 0 + 65535 = 64535, which is stored as 65535. The 64-bit sums keep extreme int bounds
       from overflowing. */
    if ((int64_t)volume->densityOffset - volume->densityMin + volume->densityMax >= 65536)
        volume->densityMax = (int32_t)((int64_t)volume->densityMin - volume->densityOffset + 65535);
}

HXError hxSetVolumeDensityRange(HXVolume *volume, int min, int max)
{
    if (!volume || min >= max)
        return HXErrorBadValue;
    volume->densityMin = min;
    volume->densityMax = max;
    hxFitDensityRange(volume);
    return HXNoError;
}

/* A larger offset can lower densityMax through hxFitDensityRange, and going back to a smaller
   offset does not raise it again. With range 0 to 65535, offset 1000 leaves a maximum of 64535. */
HXError hxSetVolumeDensityOffset(HXVolume *volume, unsigned short offset)
{
    if (!volume)
        return HXErrorBadValue;
    volume->densityOffset = offset;
    hxFitDensityRange(volume);
    return HXNoError;
}

/* The pool is not owned by the volume and must outlive every load or read that uses it. */
HXError hxSetVolumeThreads(HXVolume *volume, HXThreads *threads)
{
    if (!volume)
        return HXErrorBadValue;
    volume->threads = threads;
    return HXNoError;
}

/* Partly filled bricks at the border count in full: 6 x 9 x 17 voxels need 2 x 1 x 1 bricks of
   1530 bytes, 3060 in all. The counts are widened before rounding up so that values near the int
   limit do not overflow. */
int64_t hxBrickStorageBytes(int nx, int ny, int nz)
{
    int64_t bytes;
    const int64_t bx = ((int64_t)nx + HX_BRICK_X - 1) / HX_BRICK_X;
    const int64_t by = ((int64_t)ny + HX_BRICK_Y - 1) / HX_BRICK_Y;
    const int64_t bz = ((int64_t)nz + HX_BRICK_Z - 1) / HX_BRICK_Z;
    int64_t bricks;
    if (!hxCheckedMul3(bx, by, bz, &bricks) || !hxCheckedMul(bricks, HX_BRICK_BYTES, &bytes))
        return -1;
    return bytes;
}

/* The stored pointer lies past the lower guard entries, so it is moved back to the start of the
   allocation before free. */
static void hxFreeOffsetTable(int64_t **table)
{
    if (*table)
        free(*table - HX_OFFSET_GUARD);
    *table = NULL;
}

/* Every pointer is cleared, so a second call finds nothing left to free. Geometry, density range
   and the device index stay as they are; callers that give up the placement reset the device
   themselves. */
void hxReleaseVolumeStorage(HXVolume *volume)
{
    hxReleaseVolumeResampling(volume);
    hxFreeOctree(volume->octree);
    volume->octree = NULL;
    free(volume->cpuBricks);
    volume->cpuBricks = NULL;
    free(volume->removedMask);
    free(volume->workMask);
    volume->removedMask = volume->workMask = NULL;
    volume->maskRowWords = volume->maskWords = 0;
    hxFreeOffsetTable(&volume->offsetX);
    hxFreeOffsetTable(&volume->offsetY);
    hxFreeOffsetTable(&volume->offsetZ);
    /* Both device releases are called whatever the placement, and the storage pointers are cleared
       after them. */
    hxOpenCLFreeVolume(volume);
    hxCudaFreeVolume(volume);
    volume->cudaStorage = NULL;
    volume->openclStorage = NULL;
}

/* offset(i) = (i mod size) * inner + (i div size) * outer for i in 0 .. n - 1,
 * with guard entries that clamp indices -3 .. n + 2 to the border. */
static int64_t *hxCreateOffsetTable(int n, int size, int64_t inner, int64_t outer)
{
    /* For 12 voxels along x in bricks of 5, index 7 gives 2 * 2 + 1 * 1530 = 1534. The upper
       guards repeat entry 11, which is 1 * 2 + 2 * 1530 = 3062. At least one voxel is required,
       since the guards copy entry n - 1. */
    int64_t *base = malloc(((size_t)n + 2 * HX_OFFSET_GUARD) * sizeof *base);
    if (!base)
        return NULL;
    int64_t *table = base + HX_OFFSET_GUARD;
    for (int i = 0; i < n; ++i)
        table[i] = (int64_t)(i % size) * inner + (int64_t)(i / size) * outer;
    for (int g = 1; g <= HX_OFFSET_GUARD; ++g) {
        table[-g] = 0;
        table[n - 1 + g] = table[n - 1];
    }
    return table;
}

/* Bricks of a large volume are touched page by page while slices arrive; on
 * huge pages that is a few hundred faults instead of tens of thousands. */
static uint8_t *hxAllocateBricks(int64_t bytes)
{
    const size_t hugePage = (size_t)2 << 20;
    void *bricks = NULL;
    /* Sizes of 2 MB and more are aligned and rounded up to whole huge pages; smaller ones come
       from malloc. Either block is released with plain free. */
    if ((size_t)bytes >= hugePage) {
        const size_t rounded = ((size_t)bytes + hugePage - 1) / hugePage * hugePage;
        if (posix_memalign(&bricks, hugePage, rounded) != 0)
            return NULL;
        /* The advice is a hint: if the system declines it, the memory still works with ordinary
           pages, so the result does not matter. */
        madvise(bricks, rounded, MADV_HUGEPAGE);
    } else {
        bricks = malloc((size_t)bytes);
        if (!bricks)
            return NULL;
    }
    /* A stored 0 reads back as densityMin whatever the offset, so voxels whose slices have not
       arrived yet have a defined value. */
    memset(bricks, 0, (size_t)bytes);
    return bricks;
}

/* On failure the parts already allocated stay attached to the volume, and hxAllocateVolume or the
   next hxPlaceOn releases them. */
static HXError hxAllocateCpuStorage(HXVolume *volume)
{
    const int64_t bytes = hxBrickStorageBytes(volume->nx, volume->ny, volume->nz);
    if (bytes < 0 || !hxFitsAllocation(bytes))
        return HXErrorOutOfMemory;
    const int64_t bricksX = (volume->nx + HX_BRICK_X - 1) / HX_BRICK_X;
    const int64_t bricksY = (volume->ny + HX_BRICK_Y - 1) / HX_BRICK_Y;
    /* Inside a brick x advances by 2 bytes, y by 10 and z by 90. Whole bricks advance by 1530
       bytes along x, by a row of bricks along y and by a layer of bricks along z, so the three
       offsets simply add up. */
    volume->offsetX = hxCreateOffsetTable(volume->nx, HX_BRICK_X, 2, HX_BRICK_BYTES);
    volume->offsetY = hxCreateOffsetTable(volume->ny, HX_BRICK_Y, HX_BRICK_X * 2,
                                          (int64_t)HX_BRICK_BYTES * bricksX);
    volume->offsetZ = hxCreateOffsetTable(volume->nz, HX_BRICK_Z, HX_BRICK_X * HX_BRICK_Y * 2,
                                          (int64_t)HX_BRICK_BYTES * bricksX * bricksY);
    if (!volume->offsetX || !volume->offsetY || !volume->offsetZ)
        return HXErrorOutOfMemory;
    volume->cpuBricks = hxAllocateBricks(bytes);
    if (!volume->cpuBricks)
        return HXErrorOutOfMemory;
    volume->octree = hxCreateOctree(volume, 1);
    if (!volume->octree)
        return HXErrorOutOfMemory;
    return HXNoError;
}

/* Holds one bit per voxel, with each row padded to whole 32-bit words so that no two rows share a
   word: 100 voxels take 4 words. Both masks start cleared, and the word counts are set once both
   exist. */
static HXError hxAllocateMasks(HXVolume *volume)
{
    const int64_t rowWords = ((int64_t)volume->nx + 31) / 32;
    int64_t words;
    int64_t bytes;
    if (!hxCheckedMul3(rowWords, volume->ny, volume->nz, &words) || !hxCheckedMul(words, 4, &bytes)
        || !hxFitsAllocation(bytes))
        return HXErrorOutOfMemory;
    volume->removedMask = calloc(1, (size_t)bytes);
    volume->workMask = calloc(1, (size_t)bytes);
    if (!volume->removedMask || !volume->workMask)
        return HXErrorOutOfMemory;
    volume->maskRowWords = rowWords;
    volume->maskWords = words;
    return HXNoError;
}

/* Checks that hold whatever the device: the volume is shaped, and its counts
 * fit the records that index them. */
static HXError hxCheckPlaceable(const HXVolume *volume)
{
    /* A volume that was never shaped has zero counts and is refused here as well. */
    if (volume->nx < 2 || volume->ny < 2 || volume->nz < 2)
        return HXErrorInvalidContextState;
    /* This also catches a gap volume whose z spacing is still -1.0. */
    if (!hxGoodSpacing(volume->spacingX) || !hxGoodSpacing(volume->spacingY)
        || !hxGoodSpacing(volume->spacingZ))
        return HXErrorInvalidContextState;
    const int32_t counts[6] = { volume->nx, volume->ny, volume->nz,
                                volume->sourceNx, volume->sourceNy, volume->sourceNz };
    for (int i = 0; i < 6; ++i) {
        if (counts[i] > HX_MAX_VOLUME_COUNT)
            return HXErrorBadValue;
    }
    /* Resampled axes index their source and output samples in 16 bits. */
    const int resampled[3] = { volume->nx != volume->sourceNx || volume->spacingX != volume->sourceSpacingX,
                               volume->ny != volume->sourceNy || volume->spacingY != volume->sourceSpacingY,
                               volume->sliceGaps != NULL || volume->nz != volume->sourceNz
                                   || volume->spacingZ != volume->sourceSpacingZ };
    /* Entries 0 to 2 of counts are the output counts and 3 to 5 the source counts, so axis + 3 is
       the source side of the same axis. */
    for (int axis = 0; axis < 3; ++axis) {
        if (resampled[axis]
            && (counts[axis] > HX_MAX_RESAMPLED_COUNT || counts[axis + 3] > HX_MAX_RESAMPLED_COUNT))
            return HXErrorBadValue;
    }
    return HXNoError;
}

/* Replaces any storage with a fresh allocation on the given device. An index out of range is
   refused before the old storage is released. A later failure leaves partial storage and the
   device index set, which hxAllocateVolume cleans up. */
static HXError hxPlaceOn(HXVolume *volume, int device)
{
    if (device < 0 || device >= hxGetDeviceCount())
        return HXErrorBadValue;
    hxReleaseVolumeStorage(volume);
    /* The extent is the longest side between the centres of the first and last voxels: 512 voxels
       at spacing 0.5 give 255.5. */
    double extent = (volume->nx - 1) * volume->spacingX;
    if ((volume->ny - 1) * volume->spacingY > extent)
        extent = (volume->ny - 1) * volume->spacingY;
    if ((volume->nz - 1) * volume->spacingZ > extent)
        extent = (volume->nz - 1) * volume->spacingZ;
    volume->extent = extent;
    volume->smallestSpacing = fmin(volume->spacingX, fmin(volume->spacingY, volume->spacingZ));
    volume->brickX = HX_BRICK_X;
    volume->brickY = HX_BRICK_Y;
    volume->brickZ = HX_BRICK_Z;
    volume->device = device;
    /* Loading starts over: the next slice added is source slice 0 and goes into an empty ring. */
    volume->slicesReceived = 0;
    volume->slicesWritten = 0;
    volume->ringStart = 0;

    HXError error;
    switch (hxGetDeviceType(device)) {
    case HXDeviceCPU:
        error = hxAllocateCpuStorage(volume);
        break;
    case HXDeviceCUDA:
        error = hxCudaAllocateVolume(volume, hxCudaDeviceOf(device));
        break;
    case HXDeviceOpenCL:
        error = hxOpenCLAllocateVolume(volume, hxOpenCLDeviceOf(device));
        break;
    default:
        error = HXErrorBadValue;
        break;
    }
    /* Masks and axis tables are needed on any device, so they follow the device storage. The
       device slice setup runs last, when the tables exist. */
    if (error == HXNoError)
        error = hxAllocateMasks(volume);
    if (error == HXNoError)
        error = hxPrepareVolumeResampling(volume);
    if (error == HXNoError && volume->openclStorage)
        error = hxOpenCLPrepareSlices(volume);
    if (error == HXNoError && volume->cudaStorage)
        error = hxCudaPrepareSlices(volume);
    return error;
}

/* Places the volume, discarding any earlier contents even if the new placement fails. Success does
   not tell which device was used; hxGetVolumeDevice does. */
HXError hxAllocateVolume(HXVolume *volume, int device, int fallbackDevice)
{
    if (!volume)
        return HXErrorBadValue;
    volume->device = -1;
    HXError error = hxCheckPlaceable(volume);
    if (error != HXNoError) {
        hxReleaseVolumeStorage(volume);
        return error;
    }
    error = hxPlaceOn(volume, device);
    /* Passing the same index twice turns the fallback off. The second hxPlaceOn releases what the
       first one left behind, and if both fail the caller gets the error of the fallback. */
    if (error != HXNoError && device != fallbackDevice) {
        volume->device = -1;
        error = hxPlaceOn(volume, fallbackDevice);
    }
    if (error != HXNoError) {
        hxReleaseVolumeStorage(volume);
        volume->device = -1;
    }
    return error;
}

/* Shared by all tasks of one read. The buffer holds nx * ny * nz values with x running fastest,
   then y, then z. */
typedef struct VoxelRead {
    HXVolume *volume;
    void *buffer;
    HXEnum type;
} VoxelRead;

/* The slice range of a task is inclusive. Each voxel has its own place in the buffer, computed
   from z, so tasks need no locking. */
static void hxReadSlicesTask(void *record)
{
    HXParallelTask *task = record;
    const VoxelRead *read = task->user;
    HXVolume *volume = read->volume;
    const int64_t sliceVoxels = (int64_t)volume->nx * volume->ny;
    for (int64_t z = task->first; z <= task->last; ++z) {
        int64_t index = z * sliceVoxels;
        for (int y = 0; y < volume->ny; ++y) {
            for (int x = 0; x < volume->nx; ++x, ++index) {
                const int32_t density = hxLoadDensity(volume, hxVoxel(volume, x, y, (int)z));
                /* Narrowing keeps the low bits and does not clamp: density 300 becomes 44 in 8
                   bits, and -1 becomes 65535 as unsigned 16-bit. */
                switch (read->type) {
                case HXTypeSigned8:
                    ((hx_int8 *)read->buffer)[index] = (hx_int8)(hx_uint8)density;
                    break;
                case HXTypeUnsigned8:
                    ((hx_uint8 *)read->buffer)[index] = (hx_uint8)density;
                    break;
                case HXTypeSigned16:
                    ((hx_int16 *)read->buffer)[index] = (hx_int16)(hx_uint16)density;
                    break;
                default:
                    ((hx_uint16 *)read->buffer)[index] = (hx_uint16)density;
                    break;
                }
            }
        }
    }
}

/* A device volume is read into a 16-bit work copy first. */
static HXError hxReadDeviceVoxels(HXVolume *volume, void *buffer, HXEnum voxelType)
{
    int64_t count;
    int64_t bytes;
    if (!hxCheckedMul3(volume->nx, volume->ny, volume->nz, &count) || !hxCheckedMul(count, 2, &bytes)
        || !hxFitsAllocation(bytes))
        return HXErrorOutOfMemory;
    VoxelType *stored = malloc((size_t)bytes);
    if (!stored)
        return HXErrorOutOfMemory;
    const HXError error =
        volume->cudaStorage ? hxCudaReadVolume(volume, stored) : hxOpenCLReadVolume(volume, stored);
    /* The work copy and the buffer share one index, so both use the same voxel order. After a
       failed device read the loop does not run and the buffer stays untouched. */
    for (int64_t i = 0; error == HXNoError && i < count; ++i) {
        const int32_t density = hxLoadDensity(volume, stored[i]);
        switch (voxelType) {
        case HXTypeSigned8:
            ((hx_int8 *)buffer)[i] = (hx_int8)(hx_uint8)density;
            break;
        case HXTypeUnsigned8:
            ((hx_uint8 *)buffer)[i] = (hx_uint8)density;
            break;
        case HXTypeSigned16:
            ((hx_int16 *)buffer)[i] = (hx_int16)(hx_uint16)density;
            break;
        default:
            ((hx_uint16 *)buffer)[i] = (hx_uint16)density;
            break;
        }
    }
    free(stored);
    return error;
}

/* Reads the output grid, not the source grid, so the buffer must be sized by hxGetVolumeSize. The
   range test relies on the four voxel types having consecutive enum values. */
HXError hxReadVolumeVoxels(HXVolume *volume, void *buffer, HXEnum voxelType)
{
    if (!volume || !buffer || voxelType < HXTypeSigned8 || voxelType > HXTypeUnsigned16)
        return HXErrorBadValue;
    if (volume->device >= 0 && (volume->openclStorage || volume->cudaStorage))
        return hxReadDeviceVoxels(volume, buffer, voxelType);
    if (volume->device < 0 || !volume->cpuBricks)
        return HXErrorInvalidContextState;
    VoxelRead read = { volume, buffer, voxelType };
    /* The record lives on this stack frame, so the call has to finish all slices before it
       returns. */
    hxParallelFor(volume->threads, hxReadSlicesTask, 0, volume->nz - 1, &read, 1);
    return HXNoError;
}

/* Voxel lists and clearing exist on CUDA storage only; the other devices
 * refuse valid calls with HXErrorNotImplemented. */
HXError hxWriteVolumeVoxels(HXVolume *volume, const void *records, int count)
{
    /* An empty list may come with a null pointer. Arguments are checked before the storage kind,
       so bad ones give the same error on any device. */
    if (!volume || count < 0 || (count > 0 && !records))
        return HXErrorBadValue;
    if (!volume->cudaStorage)
        return HXErrorNotImplemented;
    return count ? hxCudaWriteVoxelList(volume, records, count) : HXNoError;
}

HXError hxReadVolumeVoxelList(HXVolume *volume, void *records, int count)
{
    if (!volume || count < 0 || (count > 0 && !records))
        return HXErrorBadValue;
    if (!volume->cudaStorage)
        return HXErrorNotImplemented;
    return count ? hxCudaReadVoxelList(volume, records, count) : HXNoError;
}

HXError hxClearVolume(HXVolume *volume)
{
    if (!volume)
        return HXErrorBadValue;
    if (!volume->cudaStorage)
        return HXErrorNotImplemented;
    return hxCudaClearVolume(volume);
}

/* Gives the output count after resampling; the source count is not reported. */
int hxGetVolumeSize(const HXVolume *volume, HXEnum axis)
{
    if (!volume)
        return -1;
    switch (axis) {
    case HXXAxis:
        return volume->nx;
    case HXYAxis:
        return volume->ny;
    case HXZAxis:
        return volume->nz;
    default:
        return -1;
    }
}

/* Besides bad arguments, -1.0 also comes back for the z axis of a gap volume whose spacing has not
   been set. */
double hxGetVolumeSpacing(const HXVolume *volume, HXEnum axis)
{
    if (!volume)
        return -1.0;
    switch (axis) {
    case HXXAxis:
        return volume->spacingX;
    case HXYAxis:
        return volume->spacingY;
    case HXZAxis:
        return volume->spacingZ;
    default:
        return -1.0;
    }
}

double hxGetVolumeExtent(const HXVolume *volume)
{
    return volume ? volume->extent : 0.0;
}

int hxGetVolumeDensityMin(const HXVolume *volume)
{
    return volume ? volume->densityMin : 0;
}

/* May be lower than the value passed in, because hxFitDensityRange trims it to the stored range. */
int hxGetVolumeDensityMax(const HXVolume *volume)
{
    return volume ? volume->densityMax : 0;
}

int hxGetVolumeDevice(const HXVolume *volume)
{
    return volume ? volume->device : -1;
}

/* Maps voxel indices into a box centred on the origin whose longest side is 1. The matrix is row
   by row, with the translation in elements 3, 7 and 11. */
void hxGetVolumeVoxelMatrix(const HXVolume *volume, double *m)
{
    hxMatrixIdentity(m);
    /* Before placement there is no extent to normalise by. */
    if (!volume || !(volume->extent > 0.0))
        return;
    const double e = volume->extent;
    m[0] = volume->spacingX / e;
    m[5] = volume->spacingY / e;
    m[10] = volume->spacingZ / e;
    /* Half the side is subtracted to centre the axis. With 101 voxels at spacing 1 and extent 100,
       index 0 lands at -0.5 and index 100 at 1.0 - 0.5 = 0.5. */
    m[3] = (1 - volume->nx) * volume->spacingX / e * 0.5;
    m[7] = (1 - volume->ny) * volume->spacingY / e * 0.5;
    m[11] = (1 - volume->nz) * volume->spacingZ / e * 0.5;
}
