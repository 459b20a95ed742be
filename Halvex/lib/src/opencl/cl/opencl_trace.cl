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

/* A linearly filtered sample at a normalised position as a stored value.
 * The small bias keeps a read on a voxel centre at that voxel's value: the
 * normalised coordinate is not exact in float, and a plain truncation of a
 * sum a hair below the value would give the next lower density. */
static int hxTraceSample(__read_only image3d_t volume, sampler_t sampler, float3 p)
{
    return (int)(read_imagef(volume, sampler, (float4)(p, 0.0f)).x * 65535.0f + 1.0f / 64.0f);
}

/* The colour byte of a composed channel; truncated, as the frames do. */
static uchar hxTraceByte(float value)
{
    return (uchar)(255.0f * clamp(value, 0.0f, 1.0f));
}

__kernel void traceRaysKernel(__read_only image3d_t volume, sampler_t sampler, float3 volumeDim,
                              int nSteps, __global const float3 *origins,
                              __global const float3 *directions, int cntRays,
                              __global uchar4 *colors, OPENCL_DEVICE_CONTEXT context,
                              __global const OPENCL_DEVICE_LAYER *layers)
{
    const int i = get_global_id(0);
    if (i >= cntRays)
        return;
    __global const OPENCL_DEVICE_LAYER *layer = &layers[context.currentLayer];
    /* Entry 1 + v of an integral table is the sum over densities 0..v. */
    __global const float *opacities = layer->integralOpacity + 1;
    __global const float3 *ambient = layer->integralAmbientColors + 1;
    __global const float3 *diffuse = layer->integralDiffuseColors + 1;
    __global const float3 *specular = layer->integralSpecularColors + 1;
    float3 p = origins[i] / volumeDim;
    const float3 step = directions[i] / volumeDim;
    int prev = hxTraceSample(volume, sampler, p);
    float alpha = 0.0f;
    float3 colour = (float3)(0.0f);
    for (int s = 0; s < nSteps; ++s) {
        p += step;
        const int to = hxTraceSample(volume, sampler, p);
        const int from = prev == to ? to - 1 : prev;
        prev = to;
        /* A step touching stored value 0 is outside the data. */
        if (from == 0 || to == 0)
            continue;
        const float denom = 1.0f / (float)(to - from);
        const float opacity = (opacities[to] - opacities[from]) * denom;
        if (!(opacity > context.minOpacity))
            continue;
        float3 c = (float3)(0.0f);
        if (context.flags & 1)
            c += ambient[to] - ambient[from];
        if (context.flags & 2)
            c += diffuse[to] - diffuse[from];
        if (context.flags & 4)
            c += specular[to] - specular[from];
        c = clamp(c * denom, 0.0f, 1.0f);
        const float transparency = 1.0f - alpha;
        alpha += opacity * transparency;
        colour += c * transparency;
        if (alpha >= context.maxOpacity)
            break;
    }
    colors[i] = (uchar4)(hxTraceByte(colour.x), hxTraceByte(colour.y), hxTraceByte(colour.z),
                         hxTraceByte(alpha));
}
