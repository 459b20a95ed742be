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

#ifdef __cplusplus
}
#endif

#endif /* HXDEVICE_H */
