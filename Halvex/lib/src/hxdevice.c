/*
 * Presents the CPU, the CUDA devices and the OpenCL devices as one numbered list and forwards each
 * query to the backend that owns the index. The backend counts are taken once and then shared by
 * every query, so an index keeps its meaning for the life of the process. hxGetDeviceType
 * classifies an index, and hxCudaDeviceOf and hxOpenCLDeviceOf turn it into the backend's own
 * number or -1. Program queries reach only OpenCL devices; other indices get an empty result or an
 * error.
 */
#include "hxdevice.h"
#include "hxbackends.h"
#include "hxcuda.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

static pthread_once_t s_countsOnce = PTHREAD_ONCE_INIT;
static int s_cudaCount;
static int s_openclCount;

static void hxAskBackendCounts(void)
{
    const int cuda = hxCudaGetDeviceCount();
    const int opencl = hxOpenCLGetDeviceCount();
    /* A negative count from a backend becomes zero, so the index arithmetic below holds. */
    s_cudaCount = cuda > 0 ? cuda : 0;
    s_openclCount = opencl > 0 ? opencl : 0;
}

/* The list is fixed at the first query, from whichever thread asks first. */
static void hxEnsureCounts(void)
{
    pthread_once(&s_countsOnce, hxAskBackendCounts);
}

int hxGetDeviceCount(void)
{
    hxEnsureCounts();
    /* The CPU is always present at index 0. */
    return 1 + s_cudaCount + s_openclCount;
}

int hxGetDeviceType(int device)
{
    hxEnsureCounts();
    if (device == 0)
        return HXDeviceCPU;
    /* With two CUDA devices and one OpenCL device, 0 is the CPU, 1 and 2 are CUDA, and 3 is OpenCL
       number 3 - 1 - 2 = 0. Index 4 and negative indices fall through to HXUndefined. */
    if (device >= 1 && device - 1 < s_cudaCount)
        return HXDeviceCUDA;
    if (device > s_cudaCount && device - 1 - s_cudaCount < s_openclCount)
        return HXDeviceOpenCL;
    return HXUndefined;
}

int hxCudaDeviceOf(int device)
{
    return hxGetDeviceType(device) == HXDeviceCUDA ? device - 1 : -1;
}

int hxOpenCLDeviceOf(int device)
{
    return hxGetDeviceType(device) == HXDeviceOpenCL ? device - 1 - s_cudaCount : -1;
}

/* Copies text with its terminator when that fits, else the first length
 * characters without one; returns the characters copied. */
static int hxCopyText(char *buffer, int length, const char *text)
{
    if (!buffer || length <= 0)
        return 0;
    const size_t size = strlen(text);
    if (size + 1 <= (size_t)length) {
        memcpy(buffer, text, size + 1);
        return (int)size;
    }
    memcpy(buffer, text, (size_t)length);
    return length;
}

int hxGetDeviceName(int device, char *buffer, int length)
{
    if (!buffer || length <= 0)
        return 0;
    switch (hxGetDeviceType(device)) {
    case HXDeviceCPU:
        return hxCopyText(buffer, length, "CPU");
    case HXDeviceCUDA:
        return hxCudaGetDeviceName(hxCudaDeviceOf(device), buffer, length);
    case HXDeviceOpenCL:
        return hxOpenCLGetDeviceName(hxOpenCLDeviceOf(device), buffer, length);
    default:
        return 0;
    }
}

int hxGetDeviceId(int device, char *buffer, int length)
{
    if (!buffer || length <= 0)
        return 0;
    switch (hxGetDeviceType(device)) {
    case HXDeviceCPU:
        return hxCopyText(buffer, length, "software.CPU");
    case HXDeviceCUDA: {
        const int prefix = hxCopyText(buffer, length, "CUDA.");
        /* "CUDA." takes 5 characters. A buffer of 5 is then full, without a terminator, and the
           call ends here; a buffer of 6 leaves one character for the name, which starts on top of
           the prefix's terminator. */
        if (prefix >= length)
            return prefix;
        return prefix + hxCudaGetDeviceName(hxCudaDeviceOf(device), buffer + prefix, length - prefix);
    }
    case HXDeviceOpenCL: {
        const int prefix = hxCopyText(buffer, length, "opencl.");
        if (prefix >= length)
            return prefix;
        return prefix
            + hxOpenCLGetDeviceId(hxOpenCLDeviceOf(device), buffer + prefix, length - prefix);
    }
    default:
        return 0;
    }
}

unsigned long long hxGetDeviceMemoryBytes(int device)
{
    switch (hxGetDeviceType(device)) {
    case HXDeviceCUDA:
        return hxCudaGetDeviceMemoryBytes(hxCudaDeviceOf(device));
    case HXDeviceOpenCL:
        return hxOpenCLGetDeviceMemoryBytes(hxOpenCLDeviceOf(device));
    default:
        return 0;
    }
}

int hxSaturatedMemorySize(unsigned long long bytes)
{
    /* Counts of 2 GiB and more come out as negative ints, so callers have to read the result as
       unsigned. */
    return (int)(hx_uint32)(bytes > 0xFFFFFFFFull ? 0xFFFFFFFFull : bytes);
}

int hxGetDeviceMemorySize(int device)
{
    /* The CPU has no device memory to report; -1 has the same bits as the saturated size. */
    if (hxGetDeviceType(device) == HXDeviceCPU)
        return -1;
    return hxSaturatedMemorySize(hxGetDeviceMemoryBytes(device));
}

double hxGetDevicePerformance(int device)
{
    switch (hxGetDeviceType(device)) {
    case HXDeviceCPU:
        /* A fixed score on the scale of the devices below: a backend score of 1e10 also gives 10 *
           0.3 = 3.0. */
        return 3.0;
    case HXDeviceCUDA:
        return hxCudaGetDeviceScore(hxCudaDeviceOf(device)) * 0.3 / 1e9;
    case HXDeviceOpenCL:
        return hxOpenCLGetDeviceScore(hxOpenCLDeviceOf(device)) * 0.3 / 1e9;
    default:
        return 0.0;
    }
}

int hxGetDeviceProgramCount(int device)
{
    const int opencl = hxOpenCLDeviceOf(device);
    return opencl < 0 ? 0 : hxOpenCLGetProgramCount(opencl);
}

const char *const *hxGetDeviceProgramSource(int device, int program)
{
    const int opencl = hxOpenCLDeviceOf(device);
    return opencl < 0 ? NULL : hxOpenCLGetProgramSource(opencl, program);
}

int hxGetDeviceProgramSourceLineCount(int device, int program)
{
    const int opencl = hxOpenCLDeviceOf(device);
    return opencl < 0 ? 0 : hxOpenCLGetProgramSourceLineCount(opencl, program);
}

HXError hxBuildDeviceProgram(int device, int program)
{
    const int opencl = hxOpenCLDeviceOf(device);
    return opencl < 0 ? HXErrorNotImplemented : hxOpenCLBuildProgram(opencl, program);
}

HXError hxGetDeviceProgramBinary(int device, int program, void **data, size_t *size)
{
    const int opencl = hxOpenCLDeviceOf(device);
    return opencl < 0 ? HXErrorNotImplemented : hxOpenCLGetProgramBinary(opencl, program, data, size);
}

void hxFreeDeviceProgramBinary(int device, void *data)
{
    /* The device is not consulted, so the data must be a block that the C library's free accepts. */
    free(data);
}

HXError hxLoadDeviceProgramBinary(int device, int program, const void *data, int size)
{
    const int opencl = hxOpenCLDeviceOf(device);
    return opencl < 0 ? HXErrorNotImplemented : hxOpenCLLoadProgramBinary(opencl, program, data, size);
}

HXError hxResetCudaDevice(void)
{
    /* CUDA devices come directly after the CPU, so index 1 is a CUDA device whenever there is one. */
    return hxCudaDeviceOf(1) < 0 ? HXErrorNotSupported : hxCudaResetDevice();
}
