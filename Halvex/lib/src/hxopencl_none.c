/* No OpenCL backend in this build: it reports no device and no programs. */
#include "hxbackends.h"
#include "hxopencl.h"

int hxOpenCLGetDeviceCount(void)
{
    return 0;
}

int hxOpenCLGetDeviceName(int device, char *buffer, int length)
{
    return 0;
}

int hxOpenCLGetDeviceId(int device, char *buffer, int length)
{
    return 0;
}

int hxOpenCLGetDeviceMemorySize(int device)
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
    return HXErrorNotImplemented;
}

HXError hxOpenCLLoadProgramBinary(int device, int program, const void *data, int size)
{
    return HXErrorNotImplemented;
}

/* Without devices nothing reaches the volume operations. */
HXError hxOpenCLAllocateVolume(HXVolume *volume, int device)
{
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
