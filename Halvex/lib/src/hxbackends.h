/* What the device list asks of the CUDA and OpenCL backends. Backend device
 * numbers are 0-based within each backend. */
#ifndef HXBACKENDS_H
#define HXBACKENDS_H

#include "Halvex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Usable devices; 0 when the backend has none. Asked once per process. */
int hxCudaGetDeviceCount(void);
/* Name copy with the rule of hxGetDeviceName; characters written. */
int hxCudaGetDeviceName(int device, char *buffer, int length);
/* The device's memory in bytes, 0 for none. */
unsigned long long hxCudaGetDeviceMemoryBytes(int device);
/* The raw throughput score; the device list scales it. */
double hxCudaGetDeviceScore(int device);

int hxOpenCLGetDeviceCount(void);
/* The size the implementation reports for the name, terminator included. */
int hxOpenCLGetDeviceName(int device, char *buffer, int length);
/* "platform.device": the characters written, at most length. */
int hxOpenCLGetDeviceId(int device, char *buffer, int length);
unsigned long long hxOpenCLGetDeviceMemoryBytes(int device);
double hxOpenCLGetDeviceScore(int device);

int hxOpenCLGetProgramCount(int device);
const char *const *hxOpenCLGetProgramSource(int device, int program);
int hxOpenCLGetProgramSourceLineCount(int device, int program);
HXError hxOpenCLBuildProgram(int device, int program);
HXError hxOpenCLGetProgramBinary(int device, int program, void **data, size_t *size);
HXError hxOpenCLLoadProgramBinary(int device, int program, const void *data, int size);

#ifdef __cplusplus
}
#endif

#endif /* HXBACKENDS_H */
