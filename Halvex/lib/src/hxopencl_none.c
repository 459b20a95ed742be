/* No OpenCL backend in this build: it reports no device and no programs. */
#include "hxbackends.h"
#include "hxopencl.h"

/* Gives the OpenCL entry points fixed answers, so callers link and run without an OpenCL library.
   No argument is read and no output buffer is written by any of these functions, so a caller must
   look at the result before it touches what it passed in. Device and program counts of 0 keep
   loops over them from starting, allocation and frame preparation fail, and the release functions
   do nothing, so clean-up code can call them without a test. */
int hxOpenCLGetDeviceCount(void)
{
    return 0;
}

int hxOpenCLGetDeviceName(int device, char *buffer, int length)
{
    /* The buffer is left as it was, without even a terminating zero, so 0 must be taken as "no
       name" before the text is read. */
    return 0;
}

int hxOpenCLGetDeviceId(int device, char *buffer, int length)
{
    return 0;
}

unsigned long long hxOpenCLGetDeviceMemoryBytes(int device)
{
    return 0;
}

double hxOpenCLGetDeviceScore(int device)
{
    return 0.0;
}

int hxOpenCLGetProgramCount(int device)
{
    return 0;
}

const char *const *hxOpenCLGetProgramSource(int device, int program)
{
    return NULL;
}

int hxOpenCLGetProgramSourceLineCount(int device, int program)
{
    return 0;
}

HXError hxOpenCLBuildProgram(int device, int program)
{
    return HXErrorNotImplemented;
}

HXError hxOpenCLGetProgramBinary(int device, int program, void **data, size_t *size)
{
    /* Neither *data nor *size is set on this path; the caller may read them only after HXNoError. */
    return HXErrorNotImplemented;
}

HXError hxOpenCLLoadProgramBinary(int device, int program, const void *data, int size)
{
    return HXErrorNotImplemented;
}

/* Without devices nothing reaches the volume operations. */
HXError hxOpenCLAllocateVolume(HXVolume *volume, int device)
{
    /* With this refusal no volume gets OpenCL storage, which is what the queries test before they
       choose an OpenCL function. */
    return HXErrorInvalidContextState;
}

void hxOpenCLFreeVolume(HXVolume *volume)
{
}

HXError hxOpenCLPrepareSlices(HXVolume *volume)
{
    return HXErrorInvalidContextState;
}

HXError hxOpenCLAddVolumeSlice(HXVolume *volume, const void *pixels, HXEnum voxelType)
{
    return HXErrorInvalidContextState;
}

HXError hxOpenCLReadVolume(HXVolume *volume, VoxelType *host)
{
    return HXErrorDevice;
}

HXError hxOpenCLFillOctree(HXVolume *volume, Octree *octree)
{
    return HXErrorDevice;
}

void hxOpenCLFreeContextData(HXContext *context)
{
}

int hxOpenCLGetHistogram(HXVolume *volume, hx_uint32 *counts, int minimum, int maximum)
{
    /* 0 means failure here: the histogram answers 1 for success, the reverse of the HXError
       functions around it. */
    return 0;
}

HXError hxOpenCLGetSlab(HXVolume *volume, const double *origin, const double *xAxis, const double *yAxis,
                        int width, int height, HXEnum method, float thickness, VoxelType *samples)
{
    return HXErrorDevice;
}

HXError hxOpenCLGetCurvedSlice(HXVolume *volume, const HXCurvePoint *curve, float curveLength, float ymin,
                               float ymax, int width, int height, HXEnum method, float thickness,
                               VoxelType *samples)
{
    return HXErrorDevice;
}

HXError hxOpenCLIntersectSections(HXContext *context, int layer, int count, const float *sections,
                                  float *results)
{
    /* results stays unwritten; hxIntersectSections fills it with -1 itself when it sees an error. */
    return HXErrorDevice;
}

HXError hxOpenCLFindNearestVisibleVoxels(HXContext *context, int pointCount, const int *candidateCounts,
                                         const OctreeLeafDistanceInfo *const *candidates,
                                         const float *points, int *voxels, float *distances)
{
    return HXErrorDevice;
}

HXError hxOpenCLReadVisibleVoxels(HXContext *context, const float *opacityTable, int layer, float threshold,
                                  hx_uint32 *bitmap, const int *box, int wordsPerRow)
{
    return HXErrorDevice;
}

HXError hxOpenCLSyncLayerTables(HXContext *context, int layer)
{
    return HXErrorInvalidContextState;
}

HXError hxOpenCLPrepareFrame(HXContext *context, int layer, int incremental)
{
    /* The frame stops here, before an output image or a render target is touched. */
    return HXErrorInvalidContextState;
}

HXError hxOpenCLPrepareFrameOver(HXContext *context, int layer)
{
    return HXErrorInvalidContextState;
}

HXError hxOpenCLRenderFrame(HXContext *context, int layer)
{
    return HXErrorInvalidContextState;
}

HXError hxOpenCLFinishFrame(HXContext *context, int copy)
{
    /* Success, unlike the prepare and render calls: no frame can have been prepared, so there is
       nothing to copy or release and a caller's clean-up path sees no second error. */
    return HXNoError;
}

void hxOpenCLFreeFrameBuffers(HXContext *context)
{
}

HXError hxOpenCLUploadClipPlanes(HXContext *context)
{
    return HXErrorInvalidContextState;
}

HXError hxOpenCLTraceRays(HXContext *context, int layer, int steps, const float *origins,
                          const float *directions, hx_uint32 *colours, int count)
{
    return HXErrorInvalidContextState;
}

HXError hxOpenCLCutByContour(HXContext *context, int layer, hx_uint32 *mask, const double *contour,
                             int pointCount)
{
    return HXErrorInvalidContextState;
}

HXError hxOpenCLApplyCutRecord(HXVolume *volume, const HXRLEData *record, const VoxelType *newValues,
                               VoxelType *savedValues)
{
    return HXErrorInvalidContextState;
}
