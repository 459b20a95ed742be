/* The render-device list behind the public device queries. */
#ifndef HXDEVICE_H
#define HXDEVICE_H

#include "Halvex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The backend's own number of a CUDA or OpenCL device index, -1 when the
 * index names no device of that type. */
int hxCudaDeviceOf(int device);
int hxOpenCLDeviceOf(int device);

/* A byte count as the 32-bit memory query gives it: 4 GiB and more become
 * 0xFFFFFFFF, never the low 32 bits of the count. */
int hxSaturatedMemorySize(unsigned long long bytes);

#ifdef __cplusplus
}
#endif

#endif /* HXDEVICE_H */
