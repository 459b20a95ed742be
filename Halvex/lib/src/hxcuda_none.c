/* No CUDA backend in this build: it reports no device, and the volume
 * operations, never reached without a device, refuse. */
#include "hxbackends.h"
#include "hxcuda.h"

int hxCudaGetDeviceCount(void)
{
    return 0;
}

/* The buffer is not even terminated, so its content after the call is whatever the caller had put
   there. */
int hxCudaGetDeviceName(int device, char *buffer, int length)
{
    return 0;
}

unsigned long long hxCudaGetDeviceMemoryBytes(int device)
{
    return 0;
}

double hxCudaGetDeviceScore(int device)
{
    return 0.0;
}

/* Answers -1 for every n, in line with the device count of 0; an ordinal of 0 would name a real
   device. */
int hxCudaGetDeviceOrdinal(int n)
{
    return -1;
}

/* The code differs from the failure value 1 that the header gives for this call, so callers should
   compare with HXNoError rather than with 1. */
HXError hxCudaResetDevice(void)
{
    return HXErrorNotImplemented;
}

/* The volume is left as it came in; no storage fields are set that a later release would have to
   undo. */
HXError hxCudaAllocateVolume(HXVolume *volume, int device)
{
    return HXErrorNotImplemented;
}

/* Empty because hxCudaAllocateVolume never succeeds here, so shared cleanup code may call it
   without asking for the backend. */
void hxCudaFreeVolume(HXVolume *volume)
{
}

/* The host array stays unwritten; after the refusal it holds no samples. */
HXError hxCudaReadVolume(HXVolume *volume, VoxelType *host)
{
    return HXErrorNotImplemented;
}

HXError hxCudaReadVoxelList(HXVolume *volume, HXVoxelRecord *records, int count)
{
    return HXErrorNotImplemented;
}

HXError hxCudaWriteVoxelList(HXVolume *volume, const HXVoxelRecord *records, int count)
{
    return HXErrorNotImplemented;
}

HXError hxCudaClearVolume(HXVolume *volume)
{
    return HXErrorNotImplemented;
}

/* The octree keeps its former minima and maxima, so it must not be taken as refreshed. */
HXError hxCudaFillOctree(HXVolume *volume, Octree *octree)
{
    return HXErrorNotImplemented;
}

/* This returns a success flag, not an HXError: 0 means failure here, and the counts are untouched,
   as the header promises for that case. */
int hxCudaGetHistogram(HXVolume *volume, hx_uint32 *counts, int minimum, int maximum)
{
    return 0;
}

void hxCudaFreeVolumeLocked(HXVolume *volume)
{
}

HXError hxCudaSelectVolumeDevice(HXVolume *volume)
{
    return HXErrorNotImplemented;
}

HXError hxCudaPrepareSlices(HXVolume *volume)
{
    return HXErrorNotImplemented;
}

/* Refuses each slice without consuming the pixels, which remain the caller's. */
HXError hxCudaAddVolumeSlice(HXVolume *volume, const void *pixels, HXEnum voxelType)
{
    return HXErrorNotImplemented;
}

HXError hxCudaShiftDensity(HXVolume *volume, VoxelType *dst, const void *pixels, int voxelType)
{
    return HXErrorNotImplemented;
}

HXError hxCudaGetSlab(HXVolume *volume, const double *origin, const double *xAxis, const double *yAxis,
                      int width, int height, HXEnum method, float thickness, VoxelType *samples)
{
    return HXErrorNotImplemented;
}

HXError hxCudaGetCurvedSlice(HXVolume *volume, const HXCurvePoint *curve, float curveLength, float ymin,
                             float ymax, int width, int height, HXEnum method, float thickness,
                             VoxelType *samples)
{
    return HXErrorNotImplemented;
}

HXError hxCudaResampleSlice(HXVolume *volume, const VoxelType *input, int inputOffset, int inputRowLength,
                            int inputStride, VoxelType *output, int outputOffset, int outputWidth,
                            int outputHeight, int minimum, int maximum, int weightsOffset,
                            const SampleData *table, int tableOffset, HXEnum axis)
{
    return HXErrorNotImplemented;
}

HXError hxCudaStoreSlice(HXVolume *volume, int z)
{
    return HXErrorNotImplemented;
}

/* Both pointers are cleared before refusing, so a caller that passes them on to
   hxCudaFreeResampleTables after the failure hands over nulls rather than uninitialised values. */
HXError hxCudaUploadResampleTables(const ImageResampleData *data, SampleData **xTable, SampleData **yTable)
{
    *xTable = NULL;
    *yTable = NULL;
    return HXErrorNotImplemented;
}

void hxCudaFreeResampleTables(SampleData *xTable, SampleData *yTable)
{
}

HXError hxCudaResampleImage(const ImageResampleData *data, const unsigned char *source, unsigned char *destination,
                            int zeroImage)
{
    return HXErrorNotImplemented;
}

/* Refuses even for a count of 0; the values are not filled with zeros. */
HXError hxCudaReadVolumePoints(HXVolume *volume, const float *points, int count, VoxelType *values)
{
    return HXErrorNotImplemented;
}

HXError hxCudaIntersectSections(HXContext *context, int layer, int count, const float *sections, float *results)
{
    return HXErrorNotImplemented;
}

HXError hxCudaFindNearestVisibleVoxels(HXContext *context, int pointCount, const int *candidateCounts,
                                       const OctreeLeafDistanceInfo *const *candidates, const float *points,
                                       int *voxels, float *distances)
{
    return HXErrorNotImplemented;
}

/* The bitmap is not cleared, so bits from an earlier query would still be set after the refusal. */
HXError hxCudaReadVisibleVoxels(HXContext *context, const float *opacityTable, int layer, float threshold,
                                hx_uint32 *bitmap, const int *box, int wordsPerRow)
{
    return HXErrorNotImplemented;
}

HXError hxCudaCutByContour(HXContext *context, int layer, hx_uint32 *mask, const double *contour, int pointCount)
{
    return HXErrorNotImplemented;
}

/* Neither the volume nor savedValues changes, so there is nothing to roll back after this error. */
HXError hxCudaApplyCutRecord(HXVolume *volume, const HXRLEData *record, const VoxelType *newValues,
                             VoxelType *savedValues)
{
    return HXErrorNotImplemented;
}

HXError hxCudaTraceRays(HXContext *context, int layer, int steps, const float *origins, const float *directions,
                        hx_uint32 *colours, int count, int kinds)
{
    return HXErrorNotImplemented;
}

HXError hxCudaCreateContextData(HXContext *context, int layerCount)
{
    return HXErrorNotImplemented;
}

/* Matches hxCudaCreateContextData, which refuses and so leaves nothing to release. */
void hxCudaFreeContextData(HXContext *context)
{
}

/* No layer ever becomes bound to a device through this call, which is why hxCudaFreeLayerDevice
   can be empty. */
HXError hxCudaSetLayerDevice(HXContext *context, int layer, int device)
{
    return HXErrorNotImplemented;
}

void hxCudaFreeLayerDevice(HXContext *context, int layer)
{
}

HXError hxCudaPrepareLayer(HXContext *context, int layer)
{
    return HXErrorNotImplemented;
}

HXError hxCudaSetLayerMatrix(HXContext *context, int layer)
{
    return HXErrorNotImplemented;
}

HXError hxCudaUploadLayerTables(HXContext *context, int layer)
{
    return HXErrorNotImplemented;
}

HXError hxCudaUploadClipPlanes(HXContext *context)
{
    return HXErrorNotImplemented;
}

HXError hxCudaFillDeviceContext(HXContext *context, int layer)
{
    return HXErrorNotImplemented;
}

HXError hxCudaSyncLayerTables(HXContext *context, int layer)
{
    return HXErrorNotImplemented;
}

HXError hxCudaSetBackgroundImageResource(HXContext *context, unsigned int object, HXEnum kind)
{
    return HXErrorNotImplemented;
}

HXError hxCudaSetBackgroundDepthResource(HXContext *context, unsigned int object, HXEnum kind)
{
    return HXErrorNotImplemented;
}

/* Refusing at the first step of a frame tells the caller early; the render and finish calls refuse
   in the same way. */
HXError hxCudaPrepareFrame(HXContext *context, int layer, int incremental)
{
    return HXErrorNotImplemented;
}

HXError hxCudaPrepareFrameOver(HXContext *context, int layer)
{
    return HXErrorNotImplemented;
}

HXError hxCudaRenderFrame(HXContext *context, int layer)
{
    return HXErrorNotImplemented;
}

HXError hxCudaFinishFrame(HXContext *context, int copy)
{
    return HXErrorNotImplemented;
}

/* No frame buffers come into being here, so this is harmless at any time and any number of times. */
void hxCudaFreeFrameBuffers(HXContext *context)
{
}
