/* Edit program: the contour cut of a volume's bit mask. */

__kernel void cutContourKernel2D(__global uint *bitmap, int3 volumeDim, CUT_DATA_OPENCL data,
                                 __global const float2 *contour,
                                 __global const float4 *clippingPlanes)
{
}
