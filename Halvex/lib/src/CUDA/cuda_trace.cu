/* Trace program on CUDA: the rays of hxTraceRays, as the OpenCL trace
 * program casts them, composed with the shared step helpers. The layer's
 * integral tables go to the device for the call. */
#include "cuda_internal.h"
#include "hxcontext.h"

#include <string.h>

namespace {

/* The filtered sample at a normalised position as a stored value; the small
 * bias keeps a read on a voxel centre at that voxel's value. */
__device__ int traceSample(cudaTextureObject_t volume, float x, float y, float z)
{
    return (int)(tex3D<float>(volume, x, y, z) * 65535.0f + 1.0f / 64.0f);
}

/* The colour difference of one kind between two densities of an integral
 * colour table ([v + 1][kind] records). */
__device__ void addColour(HXVec3 *colour, const HXColorRecord *records, int kind, int from, int to)
{
    const HXColorRecord *high = &records[(size_t)(to + 1) * HX_COLOR_KINDS + kind];
    const HXColorRecord *low = &records[(size_t)(from + 1) * HX_COLOR_KINDS + kind];
    colour->x += high->c[0] - low->c[0];
    colour->y += high->c[1] - low->c[1];
    colour->z += high->c[2] - low->c[2];
}

} // namespace

/* One colour per ray: nSteps steps from the origin, unclipped; the colour
 * kinds are the bits of kinds (1 ambient, 2 diffuse, 4 specular), unshaded. */
__global__ void traceRaysKernel(cudaTextureObject_t volume, float3 volumeDim, int nSteps, const float3 *origins,
                                const float3 *directions, int cntRays, uchar4 *colors, const float *integralOpacity,
                                const HXColorRecord *integralColors, int kinds, float minOpacity, float maxOpacity)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= cntRays)
        return;
    const float *opacities = integralOpacity + 1;
    float3 p = make_float3(origins[i].x / volumeDim.x, origins[i].y / volumeDim.y, origins[i].z / volumeDim.z);
    const float3 step = make_float3(directions[i].x / volumeDim.x, directions[i].y / volumeDim.y,
                                    directions[i].z / volumeDim.z);
    int prev = traceSample(volume, p.x, p.y, p.z);
    HXVec4 pixel = { 0.0f, 0.0f, 0.0f, 0.0f };
    for (int s = 0; s < nSteps; ++s) {
        p = make_float3(p.x + step.x, p.y + step.y, p.z + step.z);
        const int to = traceSample(volume, p.x, p.y, p.z);
        int from = prev;
        prev = to;
        float denom = 1.0f;
        const float opacity = hxGpuStepOpacity(opacities, &from, to, &denom);
        /* A step touching stored value 0 is outside the data. */
        if (from == 0 || to == 0 || !(opacity > minOpacity))
            continue;
        HXVec3 colour = { 0.0f, 0.0f, 0.0f };
        for (int kind = 0; kind < HX_COLOR_KINDS; ++kind) {
            if (kinds & (1 << kind))
                addColour(&colour, integralColors, kind, from, to);
        }
        pixel = hxGpuUpdatePixel(pixel, opacity, hxGpuVec3(colour.x * denom, colour.y * denom, colour.z * denom));
        if (pixel.x >= maxOpacity)
            break;
    }
    unsigned char bytes[4] = { 0, 0, 0, 0 };
    hxGpuComposePixel(bytes, pixel, 1);
    colors[i] = make_uchar4(bytes[0], bytes[1], bytes[2], bytes[3]);
}

namespace {

/* Normalised and linearly filtered, clamped at the border. */
cudaTextureObject_t linearTexture(const CUDA_VOLUME_DATA *storage)
{
    cudaResourceDesc resource;
    memset(&resource, 0, sizeof resource);
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = storage->array;
    cudaTextureDesc texture;
    memset(&texture, 0, sizeof texture);
    texture.addressMode[0] = texture.addressMode[1] = texture.addressMode[2] = cudaAddressModeClamp;
    texture.filterMode = cudaFilterModeLinear;
    texture.readMode = cudaReadModeNormalizedFloat;
    texture.normalizedCoords = 1;
    cudaTextureObject_t object = 0;
    return hxCudaOk(cudaCreateTextureObject(&object, &resource, &texture, NULL)) ? object : 0;
}

} // namespace

extern "C" HXError hxCudaTraceRays(HXContext *context, int layer, int steps, const float *origins,
                                   const float *directions, hx_uint32 *colours, int count, int kinds)
{
    HXLayer *target = hxContextLayer(context, layer);
    const CUDA_VOLUME_DATA *storage = target && target->volume ? hxCudaStorage(target->volume) : NULL;
    if (!storage)
        return HXErrorInvalidContextState;
    if (count <= 0)
        return HXNoError;
    HxDeviceLock lock;
    if (!hxCudaOk(cudaSetDevice(storage->device)))
        return HXErrorDevice;
    const size_t rayBytes = (size_t)count * sizeof(float3);
    const size_t colourBytes = (size_t)HX_TABLE_ENTRIES * HX_COLOR_KINDS * sizeof(HXColorRecord);
    float3 *deviceOrigins = NULL;
    float3 *deviceDirections = NULL;
    uchar4 *deviceColours = NULL;
    float *opacity = NULL;
    HXColorRecord *records = NULL;
    HXError error = HXNoError;
    if (!hxCudaOk(cudaMalloc((void **)&deviceOrigins, rayBytes))
        || !hxCudaOk(cudaMalloc((void **)&deviceDirections, rayBytes))
        || !hxCudaOk(cudaMalloc((void **)&deviceColours, (size_t)count * sizeof(uchar4)))
        || !hxCudaOk(cudaMalloc((void **)&opacity, HX_TABLE_ENTRIES * sizeof(float)))
        || !hxCudaOk(cudaMalloc((void **)&records, colourBytes)))
        error = HXErrorOutOfMemory;
    if (error == HXNoError
        && (!hxCudaOk(cudaMemcpy(deviceOrigins, origins, rayBytes, cudaMemcpyHostToDevice))
            || !hxCudaOk(cudaMemcpy(deviceDirections, directions, rayBytes, cudaMemcpyHostToDevice))
            || !hxCudaOk(cudaMemcpy(opacity, target->integralOpacity, HX_TABLE_ENTRIES * sizeof(float),
                                    cudaMemcpyHostToDevice))
            || !hxCudaOk(cudaMemcpy(records, target->integralColors, colourBytes, cudaMemcpyHostToDevice))))
        error = HXErrorDevice;
    const cudaTextureObject_t texture = error == HXNoError ? linearTexture(storage) : 0;
    if (error == HXNoError && !texture)
        error = HXErrorDevice;
    if (error == HXNoError) {
        const HXVolume *volume = target->volume;
        traceRaysKernel<<<hxCudaBlocks(count, 256), 256>>>(
            texture, make_float3((float)volume->nx, (float)volume->ny, (float)volume->nz), steps, deviceOrigins,
            deviceDirections, count, deviceColours, opacity, records, kinds, (float)context->minOpacity,
            (float)context->maxOpacity);
        if (!hxCudaSynchronized()
            || !hxCudaOk(cudaMemcpy(colours, deviceColours, (size_t)count * sizeof(uchar4), cudaMemcpyDeviceToHost)))
            error = HXErrorDevice;
        cudaDestroyTextureObject(texture);
    }
    cudaFree(deviceOrigins);
    cudaFree(deviceDirections);
    cudaFree(deviceColours);
    cudaFree(opacity);
    cudaFree(records);
    return error;
}
