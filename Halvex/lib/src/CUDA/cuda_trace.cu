/* Trace program on CUDA: the rays of a frame, one to four layers, and the
 * rays of hxTraceRays, as the OpenCL trace program casts them, with the
 * shared per-thread helpers. The layers' tables live in the context's CUDA
 * data; the volumes are read through texture objects made for each launch. */
#include "cuda_internal.h"
#include "hxcontext.h"

#include <string.h>

namespace {

/* The volume as the shared trace code reads it: normalised and linearly
 * filtered through the texture object. */
struct TextureVolume {
    cudaTextureObject_t object;
    __device__ float operator()(HXVec3 p) const { return tex3D<float>(object, p.x, p.y, p.z); }
};

__device__ unsigned char *pixelAt(unsigned char *image, const RAY_CAST_FRAME_DATA_CUDA &rcd, int x, int y)
{
    return image + (size_t)y * rcd.image_bytes_per_scan + 4 * (size_t)x;
}

/* The pixel's ray, or false when it is outside the image, masked or not
 * traced (written as 0 where the frame asks for it). */
__device__ bool startPixel(int x, int y, int width, int height, const RAY_CAST_FRAME_DATA_CUDA &rcd,
                           unsigned char *image, const float *depth, const unsigned *mask, const HXVec3 *curve,
                           const CUDA_DEVICE_CONTEXT &context, const HXVec4 *planes, HXGpuRay *t)
{
    if (x >= width || y >= height)
        return false;
    const int n = y * width + x;
    const bool masked = mask && !(mask[n >> 5] & (1u << (n & 31)));
    if (masked
        || !hxGpuComputeRayPath(x, y, &rcd, context.flags, planes, planes ? context.cntClippingPlanes : 0, curve,
                                depth, t)) {
        if (rcd.flags & 1)
            *(unsigned *)pixelAt(image, rcd, x, y) = 0;
        return false;
    }
    return true;
}

template <bool Shaded>
__device__ void castRay(cudaTextureObject_t volume, int width, int height, const RAY_CAST_FRAME_DATA_CUDA &rcd,
                        unsigned char *image, const float *depth, const unsigned *mask, const HXVec3 *curve,
                        CUDA_DEVICE_CONTEXT &context, const HXVec4 *planes)
{
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    HXGpuRay t;
    if (!startPixel(x, y, width, height, rcd, image, depth, mask, curve, context, planes, &t))
        return;
    const TextureVolume reader = { volume };
    const HXVec4 pixel = hxgpu::traceLayer<Shaded>(reader, t, context, curve ? curve + 3 * x : NULL);
    hxGpuComposePixel(pixelAt(image, rcd, x, y), pixel, rcd.flags & 1);
}

/* volumes[i] reads layer i; two layers take the two-layer stepping. */
template <bool Shaded>
__device__ void castRayFused(const TextureVolume *volumes, int count, int width, int height,
                             const RAY_CAST_FRAME_DATA_CUDA &rcd, unsigned char *image, const float *depth,
                             const unsigned *mask, const HXVec3 *curve, const CUDA_DEVICE_CONTEXT &context,
                             const CUDA_DEVICE_LAYER *layers, const HXVec4 *planes)
{
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    HXGpuRay t;
    if (!startPixel(x, y, width, height, rcd, image, depth, mask, curve, context, planes, &t))
        return;
    const HXVec3 dim0 = hxGpuVec3((float)rcd.modelDimension[0], (float)rcd.modelDimension[1],
                                  (float)rcd.modelDimension[2]);
    const HXVec4 pixel = count == 2 ? hxgpu::traceFused2<Shaded>(volumes, t, context, layers, dim0)
                                    : hxgpu::traceFused<Shaded>(volumes, t, context, layers, dim0);
    hxGpuComposePixel(pixelAt(image, rcd, x, y), pixel, rcd.flags & 1);
}

} // namespace

#define HX_CAST_RAY_PARAMETERS \
    int width, int height, RAY_CAST_FRAME_DATA_CUDA rayCastData, unsigned char *image, const float *depth_buffer, \
        const unsigned *mask, const HXVec3 *curveData, CUDA_DEVICE_CONTEXT context, const CUDA_DEVICE_LAYER *layers, \
        const HXVec4 *clippingPlanes

__global__ void castRayKernel(cudaTextureObject_t volume, HX_CAST_RAY_PARAMETERS)
{
    castRay<true>(volume, width, height, rayCastData, image, depth_buffer, mask, curveData, context, clippingPlanes);
}

__global__ void castRayNoShadeKernel(cudaTextureObject_t volume, HX_CAST_RAY_PARAMETERS)
{
    castRay<false>(volume, width, height, rayCastData, image, depth_buffer, mask, curveData, context, clippingPlanes);
}

__global__ void castRayFusedKernel(cudaTextureObject_t volume1, cudaTextureObject_t volume2,
                                   cudaTextureObject_t volume3, cudaTextureObject_t volume, HX_CAST_RAY_PARAMETERS)
{
    const TextureVolume volumes[4] = { { volume }, { volume1 }, { volume2 }, { volume3 } };
    castRayFused<true>(volumes, 4, width, height, rayCastData, image, depth_buffer, mask, curveData, context, layers,
                       clippingPlanes);
}

__global__ void castRayNoShadeFusedKernel(cudaTextureObject_t volume1, cudaTextureObject_t volume2,
                                          cudaTextureObject_t volume3, cudaTextureObject_t volume,
                                          HX_CAST_RAY_PARAMETERS)
{
    const TextureVolume volumes[4] = { { volume }, { volume1 }, { volume2 }, { volume3 } };
    castRayFused<false>(volumes, 4, width, height, rayCastData, image, depth_buffer, mask, curveData, context, layers,
                        clippingPlanes);
}

__global__ void castRayFusedKernel2(cudaTextureObject_t volume1, cudaTextureObject_t volume, HX_CAST_RAY_PARAMETERS)
{
    const TextureVolume volumes[2] = { { volume }, { volume1 } };
    castRayFused<true>(volumes, 2, width, height, rayCastData, image, depth_buffer, mask, curveData, context, layers,
                       clippingPlanes);
}

__global__ void castRayNoShadeFusedKernel2(cudaTextureObject_t volume1, cudaTextureObject_t volume,
                                           HX_CAST_RAY_PARAMETERS)
{
    const TextureVolume volumes[2] = { { volume }, { volume1 } };
    castRayFused<false>(volumes, 2, width, height, rayCastData, image, depth_buffer, mask, curveData, context, layers,
                        clippingPlanes);
}

/* One colour per ray: nSteps steps from the origin, unclipped; the colour
 * kinds are the low bits of the context's flags (1 ambient, 2 diffuse,
 * 4 specular), unshaded. */
__global__ void traceRaysKernel(cudaTextureObject_t volume, float3 volumeDim, int nSteps, const float3 *origins,
                                const float3 *directions, int cntRays, uchar4 *colors, CUDA_DEVICE_CONTEXT context)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= cntRays)
        return;
    const TextureVolume reader = { volume };
    const HXVec4 pixel = hxgpu::traceRay(reader, hxGpuVec3(origins[i].x, origins[i].y, origins[i].z),
                                         hxGpuVec3(directions[i].x, directions[i].y, directions[i].z),
                                         hxGpuVec3(volumeDim.x, volumeDim.y, volumeDim.z), nSteps, context);
    unsigned char bytes[4] = { 0, 0, 0, 0 };
    hxGpuComposePixel(bytes, pixel, 1);
    colors[i] = make_uchar4(bytes[0], bytes[1], bytes[2], bytes[3]);
}

namespace {

/* Normalised and linearly filtered; layer 0 of a frame is clamped at the
 * border, fused layers read 0 outside their volume. */
cudaTextureObject_t linearTexture(const CUDA_VOLUME_DATA *storage, cudaTextureAddressMode mode)
{
    cudaResourceDesc resource;
    memset(&resource, 0, sizeof resource);
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = storage->array;
    cudaTextureDesc texture;
    memset(&texture, 0, sizeof texture);
    texture.addressMode[0] = texture.addressMode[1] = texture.addressMode[2] = mode;
    texture.filterMode = cudaFilterModeLinear;
    texture.readMode = cudaReadModeNormalizedFloat;
    texture.normalizedCoords = 1;
    cudaTextureObject_t object = 0;
    return hxCudaOk(cudaCreateTextureObject(&object, &resource, &texture, NULL)) ? object : 0;
}

/* The texture objects of a launch, destroyed with it. */
class LaunchTextures {
public:
    ~LaunchTextures()
    {
        for (int i = 0; i < kCount; ++i) {
            if (m_textures[i])
                cudaDestroyTextureObject(m_textures[i]);
        }
    }
    /* False when the storage is missing or the object cannot be made; the
     * destructor then releases what was made. */
    bool make(int slot, const HXVolume *volume, cudaTextureAddressMode mode)
    {
        const CUDA_VOLUME_DATA *storage = volume ? hxCudaStorage(volume) : NULL;
        m_textures[slot] = storage ? linearTexture(storage, mode) : 0;
        return m_textures[slot] != 0;
    }
    cudaTextureObject_t operator[](int slot) const { return m_textures[slot]; }

private:
    static const int kCount = 4;
    cudaTextureObject_t m_textures[kCount] = { 0, 0, 0, 0 };
};

/* Device memory of one call, freed with it. */
template <typename T>
class DeviceBuffer {
public:
    ~DeviceBuffer()
    {
        if (m_data)
            cudaFree(m_data);
    }
    bool allocate(size_t count)
    {
        if (!hxCudaOk(cudaMalloc((void **)&m_data, count * sizeof(T)))) {
            m_data = NULL;
            return false;
        }
        return true;
    }
    bool upload(const void *host, size_t count)
    {
        return allocate(count) && hxCudaOk(cudaMemcpy(m_data, host, count * sizeof(T), cudaMemcpyHostToDevice));
    }
    T *get() const { return m_data; }

private:
    T *m_data = NULL;
};

const int kMaxFusedLayers = 4;

void transformLights(const HXContext *context, CUDA_CONTEXT_DATA *data, HXVec3 light, int first, int last, bool fused)
{
    for (int i = first; i <= last; ++i) {
        CUDA_DEVICE_LAYER *record = &data->layers[i].record;
        record->shadeData.light = hxgpu::layerLight(*record, light, context->lightType == HXLightDirectional, fused);
    }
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
    /* The tables go up once per change, not once per call. */
    HXError error = hxCudaSyncLayerTables(context, layer);
    if (error == HXNoError)
        error = hxCudaFillDeviceContext(context, layer);
    if (error != HXNoError)
        return error;
    CUDA_DEVICE_CONTEXT deviceContext = hxCudaContextData(context)->deviceContext;
    deviceContext.flags = (deviceContext.flags & ~(HX_LAYER_AMBIENT | HX_LAYER_DIFFUSE | HX_LAYER_SPECULAR))
        | (kinds & (HX_LAYER_AMBIENT | HX_LAYER_DIFFUSE | HX_LAYER_SPECULAR));
    HxDeviceLock lock;
    if (!hxCudaOk(cudaSetDevice(storage->device)))
        return HXErrorDevice;
    DeviceBuffer<float3> deviceOrigins, deviceDirections;
    DeviceBuffer<uchar4> deviceColours;
    if (!deviceOrigins.allocate((size_t)count) || !deviceDirections.allocate((size_t)count)
        || !deviceColours.allocate((size_t)count))
        return HXErrorOutOfMemory;
    const size_t rayBytes = (size_t)count * sizeof(float3);
    if (!hxCudaOk(cudaMemcpy(deviceOrigins.get(), origins, rayBytes, cudaMemcpyHostToDevice))
        || !hxCudaOk(cudaMemcpy(deviceDirections.get(), directions, rayBytes, cudaMemcpyHostToDevice)))
        return HXErrorDevice;
    LaunchTextures textures;
    if (!textures.make(0, target->volume, cudaAddressModeClamp))
        return HXErrorDevice;
    const HXVolume *volume = target->volume;
    traceRaysKernel<<<hxCudaBlocks(count, 256), 256>>>(
        textures[0], make_float3((float)volume->nx, (float)volume->ny, (float)volume->nz), steps, deviceOrigins.get(),
        deviceDirections.get(), count, deviceColours.get(), deviceContext);
    if (!hxCudaSynchronized()
        || !hxCudaOk(cudaMemcpy(colours, deviceColours.get(), (size_t)count * sizeof(uchar4), cudaMemcpyDeviceToHost)))
        return HXErrorDevice;
    return HXNoError;
}

extern "C" HXError hxCudaRenderFrame(HXContext *context, int layer)
{
    CUDA_CONTEXT_DATA *data = hxCudaContextData(context);
    if (!data || !data->frame.target || data->layerCount < context->layerCount)
        return HXErrorInvalidContextState;
    CUDA_FRAME_BUFFERS *frame = &data->frame;
    const bool fused = layer < 0;
    const int index = fused ? 0 : layer;
    const int count = fused ? (context->layerCount < kMaxFusedLayers ? context->layerCount : kMaxFusedLayers) : 1;
    const HXLayer *rendered = hxContextLayer(context, index);
    const CUDA_VOLUME_DATA *storage = rendered && rendered->volume ? hxCudaStorage(rendered->volume) : NULL;
    for (int i = 0; i < count; ++i) {
        const HXVolume *volume = context->layers[index + i].volume;
        if (!volume || !volume->cudaStorage || data->layers[index + i].device < 0)
            return HXErrorInvalidContextState;
    }
    RAY_CAST_FRAME_DATA_CUDA rcd;
    HXError error = hxCudaComputeFrameData(context, layer, &rcd);
    if (error != HXNoError)
        return error;
    DeviceBuffer<HXVec3> curve;
    if (context->flags & HX_FLAG_CURVED_RENDER) {
        double scale = 0.0;
        HXCurvePoint *points = hxPrepareCurve(context, index, rcd.screenOffset.x, rcd.modelScale.x,
                                              frame->renderWidth, &scale);
        /* A curve point is three vectors: point, vertical, ray direction. */
        const bool ok = points && curve.upload(points, 3 * (size_t)frame->renderWidth);
        free(points);
        if (!ok)
            return HXErrorOutOfMemory;
        rcd.curveYScale = (float)scale;
    }
    /* A scaled frame renders into its own target from zero; the resampling
     * then composes it over the background. */
    unsigned char *image = frame->scaledTarget ? frame->scaledTarget : frame->target;
    if (frame->scaledTarget)
        rcd.flags |= 1;
    rcd.image_bytes_per_scan = 4 * frame->renderWidth;
    transformLights(context, data, rcd.light, index, index + count - 1, fused);
    error = hxCudaFillDeviceContext(context, index);
    if (error != HXNoError)
        return error;
    CUDA_DEVICE_CONTEXT deviceContext = data->deviceContext;
    deviceContext.cntLayers = count;
    const HXVec4 *planes = data->layers[index].clipPlanes;
    if (!hxCudaOk(cudaSetDevice(storage->device)) || !hxCudaOk(cudaDeviceSynchronize()))
        return HXErrorDevice;
    HxDeviceLock lock;
    DeviceBuffer<CUDA_DEVICE_LAYER> layers;
    CUDA_DEVICE_LAYER records[kMaxFusedLayers];
    for (int i = 0; i < count; ++i)
        records[i] = data->layers[index + i].record;
    if (!layers.upload(records, (size_t)count))
        return HXErrorOutOfMemory;
    LaunchTextures textures;
    bool bound = textures.make(0, rendered->volume, cudaAddressModeClamp);
    for (int i = 1; bound && i < count; ++i)
        bound = textures.make(i, context->layers[i].volume, cudaAddressModeBorder);
    if (!bound)
        return HXErrorDevice;
    const HXEnum method = context->traceMethod;
    const bool shaded = method == HXTraceDefault || method == HXTraceFractional;
    const int width = frame->renderWidth;
    const int height = frame->renderHeight;
    const unsigned *mask = frame->scaledTarget ? frame->scaledChangesMask : frame->changesMask;
    const dim3 block(16, 16);
    const dim3 grid(hxCudaBlocks(width, 16), hxCudaBlocks(height, 16));
    /* Missing fused layers read layer 0's volume, as on OpenCL. */
    const cudaTextureObject_t v1 = count > 1 ? textures[1] : textures[0];
    const cudaTextureObject_t v2 = count > 2 ? textures[2] : textures[0];
    const cudaTextureObject_t v3 = count > 3 ? textures[3] : textures[0];
#define HX_CAST_RAY_ARGUMENTS \
    width, height, rcd, image, frame->depthLimit, mask, curve.get(), deviceContext, layers.get(), planes
    if (!fused) {
        if (shaded) {
            cudaFuncSetCacheConfig(castRayKernel, cudaFuncCachePreferL1);
            castRayKernel<<<grid, block>>>(textures[0], HX_CAST_RAY_ARGUMENTS);
        } else {
            cudaFuncSetCacheConfig(castRayNoShadeKernel, cudaFuncCachePreferL1);
            castRayNoShadeKernel<<<grid, block>>>(textures[0], HX_CAST_RAY_ARGUMENTS);
        }
    } else if (count == 2) {
        if (shaded) {
            cudaFuncSetCacheConfig(castRayFusedKernel2, cudaFuncCachePreferL1);
            castRayFusedKernel2<<<grid, block>>>(v1, textures[0], HX_CAST_RAY_ARGUMENTS);
        } else {
            cudaFuncSetCacheConfig(castRayNoShadeFusedKernel2, cudaFuncCachePreferL1);
            castRayNoShadeFusedKernel2<<<grid, block>>>(v1, textures[0], HX_CAST_RAY_ARGUMENTS);
        }
    } else if (shaded) {
        cudaFuncSetCacheConfig(castRayFusedKernel, cudaFuncCachePreferL1);
        castRayFusedKernel<<<grid, block>>>(v1, v2, v3, textures[0], HX_CAST_RAY_ARGUMENTS);
    } else {
        cudaFuncSetCacheConfig(castRayNoShadeFusedKernel, cudaFuncCachePreferL1);
        castRayNoShadeFusedKernel<<<grid, block>>>(v1, v2, v3, textures[0], HX_CAST_RAY_ARGUMENTS);
    }
#undef HX_CAST_RAY_ARGUMENTS
    bool ok = hxCudaOk(cudaGetLastError());
    if (ok && frame->scaledTarget)
        ok = hxCudaResampleImage(context->imageResampleData, frame->scaledTarget, frame->target, 0) == HXNoError;
    return hxCudaSynchronized() && ok ? HXNoError : HXErrorDevice;
}
