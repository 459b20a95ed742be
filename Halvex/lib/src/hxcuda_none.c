/* No CUDA backend in this build: it reports no device. */
#include "hxbackends.h"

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
