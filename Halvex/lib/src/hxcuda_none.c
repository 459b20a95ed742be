/* No CUDA backend in this build: it reports no device, and the volume
 * operations, never reached without a device, refuse. */
#include "hxbackends.h"
#include "hxcuda.h"

int hxCudaGetDeviceCount(void)
{
    return 0;
}

int hxCudaGetDeviceName(int device, char *buffer, int length)
{
    return 0;
}

int hxCudaGetDeviceMemorySize(int device)
{
    return 0;
}

double hxCudaGetDeviceScore(int device)
{
    return 0.0;
}

int hxCudaGetDeviceOrdinal(int n)
{
    return -1;
}

HXError hxCudaResetDevice(void)
{
    return HXErrorNotImplemented;
}

HXError hxCudaAllocateVolume(HXVolume *volume, int device)
{
    return HXErrorNotImplemented;
}

void hxCudaFreeVolume(HXVolume *volume)
{
}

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

HXError hxCudaFillOctree(HXVolume *volume, Octree *octree)
{
    return HXErrorNotImplemented;
}

int hxCudaGetHistogram(HXVolume *volume, hx_uint32 *counts, int minimum, int maximum)
{
    return 0;
}

void hxCudaFreeVolumeLocked(HXVolume *volume)
{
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
