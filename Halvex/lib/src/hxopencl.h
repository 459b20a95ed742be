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

/* Context data (per layer: device, queue, clip planes; the layers buffer
 * with the transfer tables; the device context record). */
HXError hxOpenCLCreateContextData(HXContext *context, int layerCount);
void hxOpenCLFreeContextData(HXContext *context);
HXError hxOpenCLSetLayerDevice(HXContext *context, int layer, int device);
/* Context data made for the context's layers, the layer bound to the device
 * of its volume, which must lie on an OpenCL device. */
HXError hxOpenCLPrepareLayer(HXContext *context, int layer);
HXError hxOpenCLUploadLayerTables(HXContext *context, int layer);
/* The staged matrix from layer 0's voxel space into the layer's (pushed
 * with the layer's next frame): a no-op while the layer is unbound, 7 when
 * the layer's model-view cannot be inverted. */
HXError hxOpenCLSetLayerMatrix(HXContext *context, int layer);
/* The planes prepared in every bound layer's voxel space. */
HXError hxOpenCLUploadClipPlanes(HXContext *context);
HXError hxOpenCLFillDeviceContext(HXContext *context, int layer);
/* The layer bound and its tables in the layers buffer, uploaded only when
 * they were recomputed since the last upload. */
HXError hxOpenCLSyncLayerTables(HXContext *context, int layer);

/* Frames of layers on an OpenCL device: prepare (render target with the
 * background, depth limits, changes mask), render one layer or, with -1,
 * up to four layers fused, and finish (copy into the output image when
 * asked, release the frame buffers). 1 for a device failure or a program
 * that does not build, 2 for another projection kind or no layers buffer,
 * 3 for device memory, 7 for an unusable perspective frustum. */
HXError hxOpenCLPrepareFrame(HXContext *context, int layer, int incremental);
/* A frame of one layer drawn over what the caller's output image holds
 * (the layers before it, drawn on other devices): the background depth
 * still limits the rays; no changes mask, and the background kept for
 * incremental frames on this device is forgotten. */
HXError hxOpenCLPrepareFrameOver(HXContext *context, int layer);
HXError hxOpenCLRenderFrame(HXContext *context, int layer);
HXError hxOpenCLFinishFrame(HXContext *context, int copy);
void hxOpenCLFreeFrameBuffers(HXContext *context);

/* hxTraceRays on the device: origins in voxel units with voxel centres at
 * integers; each colour RGBA8 (red in the lowest byte). The samples are not
 * clipped to the volume box. 1 when the trace program cannot be built or a
 * launch or the read fails, 3 when a buffer cannot be made. */
HXError hxOpenCLTraceRays(HXContext *context, int layer, int steps, const float *origins,
                          const float *directions, hx_uint32 *colours, int count);

/* Queries of a volume on an OpenCL device. Ranges, samples and tables are
 * in stored values. The histogram answers 1 on success and 0 on failure;
 * the others HXError codes. */
int hxOpenCLGetHistogram(HXVolume *volume, hx_uint32 *counts, int minimum, int maximum);
/* Origin and axes in voxel coordinates with voxel centres at integers. */
HXError hxOpenCLGetSlab(HXVolume *volume, const double *origin, const double *xAxis, const double *yAxis,
                        int width, int height, HXEnum method, float thickness, VoxelType *samples);
/* curve: width records, one per image column. */
HXError hxOpenCLGetCurvedSlice(HXVolume *volume, const HXCurvePoint *curve, float curveLength, float ymin,
                               float ymax, int width, int height, HXEnum method, float thickness,
                               VoxelType *samples);
/* Pairs of 3-float points in the layer's voxel space (voxel centres at
 * half-integers); each result the fraction of the segment where the first
 * visible step begins, or -1. */
HXError hxOpenCLIntersectSections(HXContext *context, int layer, int count, const float *sections,
                                  float *results);
/* For each point the nearest voxel of layer 0 visible among its candidate
 * leaves: distance (or -1) and three voxel coordinates. */
HXError hxOpenCLFindNearestVisibleVoxels(HXContext *context, int pointCount, const int *candidateCounts,
                                         const OctreeLeafDistanceInfo *const *candidates,
                                         const float *points, int *voxels, float *distances);
/* box: first x, y, z and last x, y, z. */
HXError hxOpenCLReadVisibleVoxels(HXContext *context, const float *opacityTable, int layer, float threshold,
                                  hx_uint32 *bitmap, const int *box, int wordsPerRow);

/* The bit mask (rows of (nx - 1) / 32 + 1 words) of the layer's voxels whose
 * projection falls inside the contour (x, y pairs in output-image pixels)
 * and that the prepared clip planes keep: 2 when the layer's volume is not
 * on an OpenCL device, 3 without its mask buffer, 6 for fewer than 3
 * points, 1 when the edit program cannot be built or a launch or the read
 * fails. */
HXError hxOpenCLCutByContour(HXContext *context, int layer, hx_uint32 *mask, const double *contour,
                             int pointCount);

/* Walks a cut record over the stored samples: each cut voxel's value goes to
 * savedValues (when given), then the next of newValues (when given) or 0
 * takes its place. 2 without storage on this backend, 3 without host memory
 * for a slice, 1 when a transfer fails (the walk stops there). */
HXError hxOpenCLApplyCutRecord(HXVolume *volume, const HXRLEData *record, const VoxelType *newValues,
                               VoxelType *savedValues);

#ifdef __cplusplus
}
#endif

#endif /* HXOPENCL_H */
