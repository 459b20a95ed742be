/* CUDA device discovery and ratings, answered by the runtime on every call.
 * Without a driver or device every query answers as for no device. */
#include "cuda_internal.h"
#include "hxbackends.h"
#include "hxcuda_rating.h"

#include <string.h>

namespace {

int runtimeDeviceCount()
{
    int count = 0;
    if (!hxCudaOk(cudaGetDeviceCount(&count)))
        return 0;
    return count;
}

bool capability(int ordinal, int *major, int *minor)
{
    return hxCudaOk(cudaDeviceGetAttribute(major, cudaDevAttrComputeCapabilityMajor, ordinal))
        && hxCudaOk(cudaDeviceGetAttribute(minor, cudaDevAttrComputeCapabilityMinor, ordinal));
}

bool usable(int ordinal)
{
    int major = 0;
    int minor = 0;
    return capability(ordinal, &major, &minor) && hxCudaCapabilityUsable(major, minor);
}

int ordinalOf(int n)
{
    if (n < 0)
        return -1;
    const int count = runtimeDeviceCount();
    for (int ordinal = 0; ordinal < count; ++ordinal) {
        if (usable(ordinal) && n-- == 0)
            return ordinal;
    }
    return -1;
}

} // namespace

extern "C" int hxCudaGetDeviceCount(void)
{
    HxDeviceLock lock;
    const int count = runtimeDeviceCount();
    int accepted = 0;
    for (int ordinal = 0; ordinal < count; ++ordinal)
        accepted += usable(ordinal);
    return accepted;
}

extern "C" int hxCudaGetDeviceOrdinal(int n)
{
    HxDeviceLock lock;
    return ordinalOf(n);
}

extern "C" int hxCudaGetDeviceName(int device, char *buffer, int length)
{
    if (!buffer || length <= 0)
        return 0;
    HxDeviceLock lock;
    const int ordinal = ordinalOf(device);
    cudaDeviceProp properties;
    if (ordinal < 0 || !hxCudaOk(cudaGetDeviceProperties(&properties, ordinal)))
        return 0;
    const size_t size = strnlen(properties.name, sizeof properties.name);
    if (size + 1 > (size_t)length) {
        memcpy(buffer, properties.name, (size_t)length);
        return length;
    }
    memcpy(buffer, properties.name, size);
    buffer[size] = '\0';
    return (int)size;
}

extern "C" unsigned long long hxCudaGetDeviceMemoryBytes(int device)
{
    HxDeviceLock lock;
    const int ordinal = ordinalOf(device);
    cudaDeviceProp properties;
    if (ordinal < 0 || !hxCudaOk(cudaGetDeviceProperties(&properties, ordinal)))
        return 0;
    return (unsigned long long)properties.totalGlobalMem;
}

extern "C" double hxCudaGetDeviceScore(int device)
{
    HxDeviceLock lock;
    const int ordinal = ordinalOf(device);
    int major = 0;
    int minor = 0;
    int multiprocessors = 0;
    int clockKHz = 0;
    if (ordinal < 0 || !capability(ordinal, &major, &minor)
        || !hxCudaOk(cudaDeviceGetAttribute(&multiprocessors, cudaDevAttrMultiProcessorCount, ordinal))
        || !hxCudaOk(cudaDeviceGetAttribute(&clockKHz, cudaDevAttrClockRate, ordinal)))
        return 0.0;
    return hxCudaSpeed(major, minor, multiprocessors, clockKHz);
}

extern "C" HXError hxCudaResetDevice(void)
{
    HxDeviceLock lock;
    return hxCudaOk(cudaDeviceReset()) ? HXNoError : HXErrorDevice;
}
