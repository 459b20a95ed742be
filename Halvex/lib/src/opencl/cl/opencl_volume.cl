/* Volume program: voxel upload, histograms, octree minima and maxima,
 * section tests, visible voxels, slices, slabs and curved slices. */

__kernel void shiftDensityKernel(__global VoxelType *dst, int dst_offset, __global const void *src,
                                 int pixelType, int xsize, int ysize, int shift, int minVal,
                                 int maxVal)
{
}

__kernel void getHistogramKernel(__read_only image3d_t volume, sampler_t sampler, int3 volumeDim,
                                 __global volatile uint *histogram, int minDensity, int maxDensity)
{
}

__kernel void getHistogramKernelShared(__read_only image3d_t volume, sampler_t sampler,
                                       int3 volumeDim, __global volatile uint *histogram,
                                       int minDensity, int maxDensity, int offset,
                                       __local volatile uint *localHistogram)
{
}

__kernel void fillOctreeNodesKernel(__read_only image3d_t volume, sampler_t sampler,
                                    int3 volumeDim, int3 octreeDim, __global OctreeNode *nodes)
{
}

__kernel void checkSectionIntersectVoxelsKernel(__read_only image3d_t volume, sampler_t sampler,
                                                OPENCL_DEVICE_CONTEXT context,
                                                __global const OPENCL_DEVICE_LAYER *layers,
                                                float3 volumeDim, int cntSections,
                                                __global const float3 *sections,
                                                __global float *intersections)
{
}

__kernel void readVisibleVoxelsKernel(__read_only image3d_t volume, sampler_t sampler,
                                      __global const float *opacityTable, float opacityThreshold,
                                      __global uint *bitmap, int scanLineWords, int3 boxMin,
                                      int3 boxMax)
{
}

__kernel void getSliceKernel(__read_only image3d_t volume, sampler_t sampler, float3 origin,
                             float3 xaxis, float3 yaxis, int width, int height,
                             __global VoxelType *slice)
{
}

__kernel void getSlabKernel(__read_only image3d_t volume, sampler_t sampler, float3 origin,
                            float3 xaxis, float3 yaxis, int width, int height,
                            __global VoxelType *slice, float3 volumeDim, float thickness,
                            int renderType)
{
}

__kernel void getCurveSliceKernel(__read_only image3d_t volume, sampler_t sampler,
                                  float3 volumeDim, __global const float3 *curve,
                                  float curveLength, float ymin, float ymax, int width, int height,
                                  float thickness, int renderType, __global VoxelType *slice)
{
}

__kernel void nearestVisibleVoxelKernel(__read_only image3d_t volume, sampler_t sampler,
                                        int3 volumeDim, int3 octreeDim,
                                        __global const OPENCL_DEVICE_LAYER *layers, int layerIndex,
                                        float minOpacity, __global const float3 *points,
                                        __global const OctreeLeafDistanceInfo *leaves,
                                        __global LEAF_DISTANCE_INFO *infos, int cntLeaves)
{
}
