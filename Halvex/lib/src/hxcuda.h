/* The CUDA backend's volume operations, as the rest of the library calls
 * them. Results are HXError codes unless said otherwise. Every operation
 * holds the library-wide device lock while it talks to the device. */
#ifndef HXCUDA_H
#define HXCUDA_H

#include "Halvex.h"
#include "hxoctree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The runtime ordinal of the n-th accepted device, -1 when there is none. */
int hxCudaGetDeviceOrdinal(int n);
/* Resets the current device: 0 or 1. */
HXError hxCudaResetDevice(void);

/* Storage on CUDA device `device` (backend numbering): 2 without such a
 * device, 3 when the array, a buffer or the 16 MiB headroom test fails
 * (nothing is kept then). */
HXError hxCudaAllocateVolume(HXVolume *volume, int device);
/* Releases the storage; no-op without storage. */
void hxCudaFreeVolume(HXVolume *volume);
/* The same, for callers that hold the device lock already. */
void hxCudaFreeVolumeLocked(HXVolume *volume);
/* One source slice converted into stored samples at dst (device memory):
 * 0, 1 (copy or launch failed) or 3 (no device memory for the pixels). */
HXError hxCudaShiftDensity(HXVolume *volume, VoxelType *dst, const void *pixels, int voxelType);
/* All stored samples, x fastest, then y, then z: 0 or 1. */
HXError hxCudaReadVolume(HXVolume *volume, VoxelType *host);
/* HXVoxelRecord lists: 0, 1 (binding or kernel error) or 3 (no device
 * memory for the list). */
HXError hxCudaReadVoxelList(HXVolume *volume, HXVoxelRecord *records, int count);
HXError hxCudaWriteVoxelList(HXVolume *volume, const HXVoxelRecord *records, int count);
/* Every stored sample 0: 0 or 1. */
HXError hxCudaClearVolume(HXVolume *volume);
/* Leaf minima and maxima computed on the device: 0, 1 or 3. */
HXError hxCudaFillOctree(HXVolume *volume, Octree *octree);
/* Counts of stored values minimum..maximum: 1 on success, 0 on failure
 * (the caller's array untouched then). */
int hxCudaGetHistogram(HXVolume *volume, hx_uint32 *counts, int minimum, int maximum);

/* Slices, slabs and curved slices as on OpenCL (hxopencl.h): origin and
 * axes in voxel coordinates with voxel centres at integers; 0, 1 or 3. */
HXError hxCudaGetSlab(HXVolume *volume, const double *origin, const double *xAxis, const double *yAxis,
                      int width, int height, HXEnum method, float thickness, VoxelType *samples);
HXError hxCudaGetCurvedSlice(HXVolume *volume, const HXCurvePoint *curve, float curveLength, float ymin,
                             float ymax, int width, int height, HXEnum method, float thickness,
                             VoxelType *samples);

#ifdef __cplusplus
}
#endif

#endif /* HXCUDA_H */
