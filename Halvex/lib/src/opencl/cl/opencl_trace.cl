/* Trace program: the rays of a frame, one to four layers, and the rays of
 * hxTraceRays. */

#define HX_CAST_RAY_ARGUMENTS \
    sampler_t sampler, int width, int height, \
    RAY_CAST_DATA_OPENCL_DEVICE rayCastData, __global uchar *image, \
    __global const float *depth_buffer, __global const uint *mask, \
    __global const float3 *curveData, OPENCL_DEVICE_CONTEXT context, \
    __global const OPENCL_DEVICE_LAYER *layers, __global const float4 *clippingPlanes

__kernel void castRayKernel(__read_only image3d_t volume, HX_CAST_RAY_ARGUMENTS)
{
}

__kernel void castRayNoShadeKernel(__read_only image3d_t volume, HX_CAST_RAY_ARGUMENTS)
{
}

__kernel void castRayFusedKernel(__read_only image3d_t volume1, __read_only image3d_t volume2,
                                 __read_only image3d_t volume3, __read_only image3d_t volume,
                                 HX_CAST_RAY_ARGUMENTS)
{
}

__kernel void castRayNoShadeFusedKernel(__read_only image3d_t volume1,
                                        __read_only image3d_t volume2,
                                        __read_only image3d_t volume3,
                                        __read_only image3d_t volume, HX_CAST_RAY_ARGUMENTS)
{
}

__kernel void castRayFusedKernel2(__read_only image3d_t volume1, __read_only image3d_t volume,
                                  HX_CAST_RAY_ARGUMENTS)
{
}

__kernel void castRayNoShadeFusedKernel2(__read_only image3d_t volume1,
                                         __read_only image3d_t volume, HX_CAST_RAY_ARGUMENTS)
{
}

__kernel void traceRaysKernel(__read_only image3d_t volume, sampler_t sampler, float3 volumeDim,
                              int nSteps, __global const float3 *origins,
                              __global const float3 *directions, int cntRays,
                              __global uchar4 *colors, OPENCL_DEVICE_CONTEXT context,
                              __global const OPENCL_DEVICE_LAYER *layers)
{
}
