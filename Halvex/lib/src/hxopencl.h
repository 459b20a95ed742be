/* The OpenCL backend's volume operations, as the rest of the library calls
 * them. Results are HXError codes unless said otherwise. */
#ifndef HXOPENCL_H
#define HXOPENCL_H

#include "Halvex.h"
#include "hxoctree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Storage on OpenCL device `device` (backend numbering): 2 without such a
 * device, 1 when the volume program cannot be built or no queue made, 3 when
 * the image, a buffer or the headroom test fails (nothing is kept then). */
HXError hxOpenCLAllocateVolume(HXVolume *volume, int device);
/* Releases the storage and the slice pipeline; no-op without storage. */
void hxOpenCLFreeVolume(HXVolume *volume);
/* Device copies of the volume's axis tables and the pipeline buffers for
 * the slices to come. */
HXError hxOpenCLPrepareSlices(HXVolume *volume);
/* The next source slice: converted, resampled and stored on the device. */
HXError hxOpenCLAddVolumeSlice(HXVolume *volume, const void *pixels, HXEnum voxelType);
/* All stored samples, x fastest, then y, then z: 0 or 1. */
HXError hxOpenCLReadVolume(HXVolume *volume, VoxelType *host);
/* Leaf minima and maxima of octree computed on the device, without padding:
 * 0, 1 (no kernel, a failed launch or read) or 3 (no node buffer). */
HXError hxOpenCLFillOctree(HXVolume *volume, Octree *octree);

#ifdef __cplusplus
}
#endif

#endif /* HXOPENCL_H */
