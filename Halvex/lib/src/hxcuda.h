/* The CUDA backend's volume operations, as the rest of the library calls
 * them. Results are HXError codes unless said otherwise. Every operation
 * holds the library-wide device lock while it talks to the device. */
#ifndef HXCUDA_H
#define HXCUDA_H

#include "Halvex.h"
#include "hxoctree.h"
#include "hxcut.h"
#include "hxresample.h"
#include "hxgpu_math.h"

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
/* Makes the volume's device current: 0, or 1 without CUDA storage or when
 * the runtime refuses. */
HXError hxCudaSelectVolumeDevice(HXVolume *volume);
/* Device copies of the volume's axis tables and the pipeline buffers for
 * the slices to come (the host's work slices are freed): 0, 1 or 3. */
HXError hxCudaPrepareSlices(HXVolume *volume);
/* The next source slice converted, resampled and stored on the device: 0,
 * 1 for a failed transfer or launch, 2 when no slice is expected, 3. */
HXError hxCudaAddVolumeSlice(HXVolume *volume, const void *pixels, HXEnum voxelType);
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

/* The filtered stored sample at each of count points (x, y, z in voxel
 * coordinates, voxel centres at integers; 0 outside the volume): 0, 1, 3,
 * or 6 for a negative count or missing arrays; the values are written only
 * on success. */
HXError hxCudaReadVolumePoints(HXVolume *volume, const float *points, int count, VoxelType *values);

/* Queries with a layer's transfer function, as on OpenCL (hxopencl.h):
 * 0, 1 (no storage on CUDA, or a binding, launch or copy failed) or 3. */
HXError hxCudaIntersectSections(HXContext *context, int layer, int count, const float *sections, float *results);
HXError hxCudaFindNearestVisibleVoxels(HXContext *context, int pointCount, const int *candidateCounts,
                                       const OctreeLeafDistanceInfo *const *candidates, const float *points,
                                       int *voxels, float *distances);
HXError hxCudaReadVisibleVoxels(HXContext *context, const float *opacityTable, int layer, float threshold,
                                hx_uint32 *bitmap, const int *box, int wordsPerRow);
/* The contour mask of a cut into mask (one bit per voxel): 2 without CUDA
 * storage, 3 without a mask buffer or device memory, 6 for fewer than three
 * points, 1 when a launch or the read-back fails. */
HXError hxCudaCutByContour(HXContext *context, int layer, hx_uint32 *mask, const double *contour, int pointCount);
/* A cut record applied to the stored samples slice block by slice block
 * (newValues or 0 into its voxels, their old values to savedValues when
 * given): 0, 1 (a transfer failed), 2 without CUDA storage or 3. */
HXError hxCudaApplyCutRecord(HXVolume *volume, const HXRLEData *record, const VoxelType *newValues,
                             VoxelType *savedValues);

/* One RGBA colour per ray of steps unit steps, the layer's colour kinds as
 * the bits of kinds (1 ambient, 2 diffuse, 4 specular): 0, 1 or 3; 2
 * without CUDA storage. */
HXError hxCudaTraceRays(HXContext *context, int layer, int steps, const float *origins, const float *directions,
                        hx_uint32 *colours, int count, int kinds);

/* Resampling. Buffers are device memory. One pass of the slice filter over
 * outputWidth x outputHeight samples clamped to minimum..maximum, with the
 * table's weights weightsOffset entries into it: 0 or 1. */
HXError hxCudaResampleSlice(HXVolume *volume, const VoxelType *input, int inputOffset, int inputRowLength,
                            int inputStride, VoxelType *output, int outputOffset, int outputWidth,
                            int outputHeight, int minimum, int maximum, int weightsOffset,
                            const SampleData *table, int tableOffset, HXEnum axis);
/* The volume's slice buffer into slice z: 0 or 1. */
HXError hxCudaStoreSlice(HXVolume *volume, int z);
/* Device copies of an image's two tables: 0, 1 (copy failed) or 3; nothing
 * is kept on failure. */
HXError hxCudaUploadResampleTables(const ImageResampleData *data, SampleData **xTable, SampleData **yTable);
void hxCudaFreeResampleTables(SampleData *xTable, SampleData *yTable);
/* An RGBA image resampled onto another, x first: 0, 1 (launch failed) or 3
 * (tables or intermediate image). */
HXError hxCudaResampleImage(const ImageResampleData *data, const unsigned char *source, unsigned char *destination,
                            int zeroImage);


/* Render context data on CUDA devices (per layer: device, transfer tables,
 * clip planes, the record the ray kernels read). Results 0, 1 (device
 * failure), 2 (no such device or no CUDA storage) or 3 (device memory). */
HXError hxCudaCreateContextData(HXContext *context, int layerCount);
void hxCudaFreeContextData(HXContext *context);
/* Binds the layer to a runtime device and allocates its tables; nothing
 * happens when it is bound to that device already. */
HXError hxCudaSetLayerDevice(HXContext *context, int layer, int device);
void hxCudaFreeLayerDevice(HXContext *context, int layer);
/* Context data made for the context's layers, the layer bound to the
 * device of its volume, which must have CUDA storage. */
HXError hxCudaPrepareLayer(HXContext *context, int layer);
/* The matrix from layer 0's voxel space into the layer's and the layer's
 * shading sizes: a no-op while the layer is unbound, 7 when the layer's
 * model-view cannot be inverted. */
HXError hxCudaSetLayerMatrix(HXContext *context, int layer);
HXError hxCudaUploadLayerTables(HXContext *context, int layer);
/* The prepared planes of every bound layer. */
HXError hxCudaUploadClipPlanes(HXContext *context);
HXError hxCudaFillDeviceContext(HXContext *context, int layer);
/* Bound, matrix pushed and tables uploaded when recomputed since. */
HXError hxCudaSyncLayerTables(HXContext *context, int layer);

/* The per-frame record of the ray kernels for a layer (-1: layer 0 of a
 * fused frame) at the context's render size: 2 for another projection
 * kind or no volume, 7 for an unusable camera. Plain host arithmetic, the
 * same with and without the backend. */
HXError hxCudaComputeFrameData(HXContext *context, int layer, RAY_CAST_FRAME_DATA_CUDA *out);

/* OpenGL objects (HXGLResourcePBO, ...RenderBuffer, ...Texture) read as the
 * frame's background colour or depth; 0 only unregisters. 6 for another
 * kind, 1 when the registration fails, 2 without CUDA context data. */
HXError hxCudaSetBackgroundImageResource(HXContext *context, unsigned int object, HXEnum kind);
HXError hxCudaSetBackgroundDepthResource(HXContext *context, unsigned int object, HXEnum kind);

/* Frames of layers on a CUDA device, as on OpenCL (hxopencl.h): prepare,
 * render one layer or, with -1, up to four fused layers, finish. */
HXError hxCudaPrepareFrame(HXContext *context, int layer, int incremental);
HXError hxCudaPrepareFrameOver(HXContext *context, int layer);
HXError hxCudaRenderFrame(HXContext *context, int layer);
HXError hxCudaFinishFrame(HXContext *context, int copy);
void hxCudaFreeFrameBuffers(HXContext *context);

#ifdef __cplusplus
}
#endif

#endif /* HXCUDA_H */
