/* Render program: background depth, changes masks and masked copies. */

__kernel void depthBufferResizeKernel(__global const float *src, int2 srcDim, __global float *dst,
                                      int2 dstDim, __global const float *pixels, float infDepth,
                                      float znear, float zfar, int projectionType)
{
}

__kernel void imageDifferenceKernel(int width, int height, __global const uint *prevImage,
                                    __global const float *prevDepthBuffer,
                                    __global const uint *curImage,
                                    __global const float *curDepthBuffer, __global uint *mask)
{
}

__kernel void copyPixelsByMaskKernel(__global uint *dst, __global const uint *src, int width,
                                     int height, __global const uint *mask)
{
}

__kernel void resizeChangesMaskKernelBackward(__global uint *mask,
                                              __global const uint *resampledMask,
                                              ImageResampleData resampleData,
                                              __global const SampleData *xSamplesTable,
                                              __global const SampleData *ySamplesTable)
{
}

__kernel void resizeChangesMaskKernelForward(__global const uint *mask,
                                             __global uint *resampledMask,
                                             ImageResampleData resampleData,
                                             __global const SampleData *xSamplesTable,
                                             __global const SampleData *ySamplesTable)
{
}

__kernel void zeroImageMask(__global uint *mask, int cntWords)
{
}
