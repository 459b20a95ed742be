/* Cuts: the chosen voxels are zeroed, marked removed so no later cut takes
 * them twice, and listed with their values in a record for undo and redo. */
#include "hxcut.h"
#include "hxcuda.h"
#include "hxopencl.h"

#include <stdlib.h>
#include <string.h>

/* Storage on a device decides where a cut runs; a volume with neither kind is cut in its CPU
   bricks. */
static int hxOnGpu(const HXVolume *volume)
{
    return volume->openclStorage != NULL || volume->cudaStorage != NULL;
}

static HXError hxGpuApplyCutRecord(HXVolume *volume, const HXRLEData *record, const VoxelType *newValues,
                                   VoxelType *savedValues)
{
    return volume->cudaStorage ? hxCudaApplyCutRecord(volume, record, newValues, savedValues)
                               : hxOpenCLApplyCutRecord(volume, record, newValues, savedValues);
}

/* The first layer showing the volume, or -1. */
static int hxLayerOfVolume(const HXContext *context, const HXVolume *volume)
{
    for (int i = 0; i < context->layerCount; ++i) {
        if (context->layers[i].volume == volume)
            return i;
    }
    return -1;
}

/* Checks what every cut needs before anything is changed: a layer of this context shows the
   volume, both masks exist, and the voxels are reachable on a device or in the CPU bricks of
   device 0. */
static HXError hxCheckCutVolume(HXContext *context, HXVolume *volume, int *layer)
{
    if (!context || !volume)
        return HXErrorBadValue;
    *layer = hxLayerOfVolume(context, volume);
    if (*layer < 0)
        return HXErrorBadValue;
    if (!volume->removedMask || !volume->workMask)
        return HXErrorOutOfMemory;
    if (!hxOnGpu(volume) && (volume->device != 0 || !volume->cpuBricks))
        return HXErrorNotImplemented;
    return HXNoError;
}

/* Bits past nx in each mask row belong to no voxel. */
static void hxClearRowTails(const HXVolume *volume, uint32_t *mask)
{
    /* For nx = 70 the tail is 6 and keep is 0x3F, applied to the last word of each row. A multiple
       of 32 has no tail and returns early, as keep would come out as zero and wipe whole words. */
    const int tail = volume->nx & 31;
    if (!tail)
        return;
    const uint32_t keep = (1u << tail) - 1u;
    const int64_t rows = (int64_t)volume->ny * volume->nz;
    for (int64_t r = 0; r < rows; ++r)
        mask[r * volume->maskRowWords + volume->maskRowWords - 1] &= keep;
}

/* After the voxels changed: a current octree, every layer that shows the
 * volume reclassified at its next frame, and one more modification. */
static void hxVoxelsChanged(HXContext *context, HXVolume *volume)
{
    if (volume->octree)
        hxFillOctree(volume);
    /* Undo and redo pass no context: then only the octree and the modification count are brought
       up to date here. */
    for (int i = 0; context && i < context->layerCount; ++i) {
        if (context->layers[i].volume == volume)
            context->layers[i].classificationValid = 0;
    }
    ++volume->modificationCount;
}

/* Cuts the voxels of the work mask (steps after the marking). */
static HXError hxFinishCut(HXContext *context, HXVolume *volume, HXRLEData **out, int flags)
{
    uint32_t *work = volume->workMask;
    const uint32_t *removed = volume->removedMask;
    /* With removed 0010 and work 0110 a plain cut takes 0100, and an inverse cut takes 1001.
       Either way voxels cut earlier are left out, so their zeroes are never saved as if they were
       original values. */
    for (int64_t i = 0; i < volume->maskWords; ++i)
        work[i] = (flags & HXCutInverse) ? ~(removed[i] | work[i]) : work[i] & ~removed[i];
    /* The inversion also sets the bits past nx, which must go before runs are built from the mask. */
    hxClearRowTails(volume, work);
    HXError error;
    /* Values are saved only when the caller wants the record back. */
    HXRLEData *record = hxBuildRLEData(volume, work, NULL, out != NULL, &error);
    if (out)
        *out = NULL;
    /* When no bit is set the error is HXNoError: a cut that meets nothing succeeds, changes
       nothing and leaves *out null. */
    if (!record)
        return error;
    if (hxOnGpu(volume)) {
        /* A device that fails the walk leaves the removed mask as it was. */
        error = hxGpuApplyCutRecord(volume, record, NULL, record->savedValues);
        if (error != HXNoError) {
            free(record);
            return error;
        }
    } else {
        hxApplyRuns(volume, record, HXRunsCut);
    }
    /* Done after the voxels are zeroed, so the mask never claims voxels that a failed device walk
       left in place. */
    for (int64_t i = 0; i < volume->maskWords; ++i)
        volume->removedMask[i] |= work[i];
    /* From here the caller owns the record, which is a single allocation. */
    if (out)
        *out = record;
    else
        free(record);
    hxVoxelsChanged(context, volume);
    return HXNoError;
}

HXError hxCutVolumeByMask(HXContext *context, HXVolume *volume, const hx_uint32 *mask, HXRLEData **record,
                          int flags)
{
    int layer;
    HXError error = hxCheckCutVolume(context, volume, &layer);
    if (error != HXNoError)
        return error;
    if (!mask)
        return HXErrorBadValue;
    /* The caller's mask must hold maskWords words in the volume's own row layout. It is copied
       because hxFinishCut rewrites the work mask in place. */
    memcpy(volume->workMask, mask, (size_t)volume->maskWords * sizeof *mask);
    return hxFinishCut(context, volume, record, flags);
}

HXError hxCutVolumeByContour(HXContext *context, HXVolume *volume, const double *points, int count,
                             HXRLEData **record, int flags)
{
    int layer;
    HXError error = hxCheckCutVolume(context, volume, &layer);
    if (error != HXNoError)
        return error;
    if (!points || count < 3)
        return HXErrorBadValue;
    /* This fills the work mask that hxFinishCut then reads, so nothing may use that mask between
       the two calls. */
    error = hxMarkContourOnDevice(context, layer, points, count);
    if (error != HXNoError)
        return error;
    return hxFinishCut(context, volume, record, flags);
}

HXError hxMarkContourOnDevice(HXContext *context, int layer, const double *points, int count)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target || !target->volume || !points || count < 3)
        return HXErrorBadValue;
    HXVolume *volume = target->volume;
    if (!volume->removedMask || !volume->workMask)
        return HXErrorOutOfMemory;
    if (!hxOnGpu(volume) && (volume->device != 0 || !volume->cpuBricks))
        return HXErrorNotImplemented;
    /* The contour is given in pixels of the output image, so without one its points have no
       meaning. */
    if (!context->outputImage)
        return HXErrorInvalidContextState;
    /* The marking respects the clip planes, so pending changes are prepared first. The flag is
       cleared only on success, and a failure is tried again at the next call. */
    if (context->planesChanged) {
        const HXError error = hxPrepareClipPlanes(context);
        if (error != HXNoError)
            return error;
        context->planesChanged = 0;
    }
    if (volume->cudaStorage)
        return hxCudaCutByContour(context, layer, volume->workMask, points, count);
    if (volume->openclStorage)
        return hxOpenCLCutByContour(context, layer, volume->workMask, points, count);
    return hxMarkContour(context, layer, points, count);
}

/* A record fits only the volume it was made from: its runs index voxels by
 * that volume's counts. */
static HXError hxCheckRecord(const HXVolume *volume, const HXRLEData *record)
{
    if (!volume || !record)
        return HXErrorBadValue;
    if (record->nx != volume->nx || record->ny != volume->ny || record->nz != volume->nz)
        return HXErrorBadValue;
    if (!hxOnGpu(volume) && (volume->device != 0 || !volume->cpuBricks))
        return HXErrorNotImplemented;
    if (!volume->removedMask)
        return HXErrorOutOfMemory;
    return HXNoError;
}

HXError hxCutVolumeRuns(HXVolume *volume, HXRLEData *record, int operation)
{
    HXError error = hxCheckRecord(volume, record);
    if (error != HXNoError)
        return error;
    /* Operations other than these two are refused before any voxel is touched. */
    if (operation != HXRunsCut && operation != HXRunsRestore)
        return HXErrorBadValue;
    if (operation == HXRunsRestore && !record->savedValues)
        return HXErrorBadValue; /* nothing to restore from */
    /* A cut passes no new values, which writes zeroes, and collects the old ones into the record;
       a restore passes the saved values and collects nothing. */
    if (hxOnGpu(volume))
        return operation == HXRunsCut ? hxGpuApplyCutRecord(volume, record, NULL, record->savedValues)
                                      : hxGpuApplyCutRecord(volume, record, record->savedValues, NULL);
    hxApplyRuns(volume, record, operation);
    return HXNoError;
}

/* Redo: the voxels are zeroed again, then the removed mask and the octree follow. A failed check
   or device walk returns before the mask changes. */
HXError hxApplyVolumeCut(HXVolume *volume, HXRLEData *record)
{
    HXError error = hxCheckRecord(volume, record);
    if (error == HXNoError && hxOnGpu(volume))
        error = hxGpuApplyCutRecord(volume, record, NULL, record->savedValues);
    else if (error == HXNoError)
        hxApplyRuns(volume, record, HXRunsCut);
    if (error != HXNoError)
        return error;
    hxUpdateMaskFromRuns(volume, record, volume->removedMask, HXAddOperation);
    hxVoxelsChanged(NULL, volume);
    return HXNoError;
}

/* Undo, in the order of hxApplyVolumeCut: values first, then the mask. It needs a record built
   with saved values. */
HXError hxRevertVolumeCut(HXVolume *volume, HXRLEData *record)
{
    HXError error = hxCheckRecord(volume, record);
    if (error == HXNoError && !record->savedValues)
        error = HXErrorBadValue; /* nothing to restore from */
    if (error == HXNoError && hxOnGpu(volume))
        error = hxGpuApplyCutRecord(volume, record, record->savedValues, NULL);
    else if (error == HXNoError)
        hxApplyRuns(volume, record, HXRunsRestore);
    if (error != HXNoError)
        return error;
    /* Clearing the bits makes the restored voxels available to later cuts again. */
    hxUpdateMaskFromRuns(volume, record, volume->removedMask, HXSubOperation);
    hxVoxelsChanged(NULL, volume);
    return HXNoError;
}
