/* Planar slices, slabs and curved slices of a volume on a CUDA device, read
 * through a normalised, linearly filtered texture object that reads 0
 * outside the volume. The kernels follow the OpenCL volume program. */
#include "cuda_internal.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

__device__ float3 operator+(float3 a, float3 b) { return make_float3(a.x + b.x, a.y + b.y, a.z + b.z); }
__device__ float3 operator-(float3 a, float3 b) { return make_float3(a.x - b.x, a.y - b.y, a.z - b.z); }
__device__ float3 operator*(float s, float3 a) { return make_float3(s * a.x, s * a.y, s * a.z); }
__device__ float3 operator/(float3 a, float3 b) { return make_float3(a.x / b.x, a.y / b.y, a.z / b.z); }
__device__ float3 operator/(float3 a, float s) { return make_float3(a.x / s, a.y / s, a.z / s); }

__device__ float3 normalized(float3 a)
{
    const float length = sqrtf(a.x * a.x + a.y * a.y + a.z * a.z);
    return a / length;
}

__device__ float3 cross(float3 a, float3 b)
{
    return make_float3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

/* A filtered sample at a normalised position in stored-value units, not
 * rounded. */
__device__ float sampleLinearf(cudaTextureObject_t volume, float3 p)
{
    return tex3D<float>(volume, p.x, p.y, p.z) * 65535.0f;
}

/* The same sample truncated. The small bias keeps a read on a voxel centre
 * at that voxel's value. */
__device__ int sampleLinear(cudaTextureObject_t volume, float3 p)
{
    return (int)(sampleLinearf(volume, p) + 1.0f / 64.0f);
}

/* One axis's entry and exit of the box of voxel centres; an axis on which
 * the ray is parallel to a face, starting on it, sets no limit. */
__device__ void axisLimits(float start, float ray, float dim, float *tmin, float *tmax)
{
    const float t1 = (0.5f - start) / ray;
    const float t2 = (dim - 0.5f - start) / ray;
    if (isnan(t1) || isnan(t2)) {
        *tmin = -INFINITY;
        *tmax = INFINITY;
        return;
    }
    *tmin = fminf(t1, t2);
    *tmax = fmaxf(t1, t2);
}

/* The MIP, MinIP or AIP of start .. start + ray clipped to the box of the
 * voxel centres [0.5, volumeDim - 0.5]; -1 for another method. */
__device__ int projectSlab(cudaTextureObject_t volume, float3 start, float3 ray, float3 volumeDim,
                           int renderType)
{
    if (renderType != HXTraceMIP && renderType != HXTraceMinIP && renderType != HXTraceAIP)
        return -1;
    if (!(fmaxf(fmaxf(fabsf(ray.x), fabsf(ray.y)), fabsf(ray.z)) > 0.0f)) {
        const bool inside = start.x >= 0.5f && start.y >= 0.5f && start.z >= 0.5f
                            && start.x <= volumeDim.x - 0.5f && start.y <= volumeDim.y - 0.5f
                            && start.z <= volumeDim.z - 0.5f;
        return inside ? sampleLinear(volume, start / volumeDim) : 0;
    }
    float tminX, tmaxX, tminY, tmaxY, tminZ, tmaxZ;
    axisLimits(start.x, ray.x, volumeDim.x, &tminX, &tmaxX);
    axisLimits(start.y, ray.y, volumeDim.y, &tminY, &tmaxY);
    axisLimits(start.z, ray.z, volumeDim.z, &tminZ, &tmaxZ);
    const float tnear = fmaxf(fmaxf(fmaxf(tminX, tminY), tminZ), 0.0f);
    const float tfar = fminf(fminf(fminf(tmaxX, tmaxY), tmaxZ), 1.0f);
    if (tnear > tfar)
        return 0;
    const float3 p = (start + tnear * ray) / volumeDim;
    const float3 r = (tfar - tnear) * ray;
    const float m = fmaxf(fmaxf(fabsf(r.x), fabsf(r.y)), fabsf(r.z));
    if (tnear == tfar || !(m > 0.0f))
        return sampleLinear(volume, p);
    const float3 step = r / m / volumeDim;
    const int n = (int)ceilf(m);
    const float f = m - (float)(n - 1);
    const float3 exit = p + ((float)(n - 1) + f) * step;
    if (renderType == HXTraceAIP) {
        /* Samples averaged unrounded: the one rounding keeps the average
         * within one of the exact one. */
        float sum = f * sampleLinearf(volume, exit);
        for (int k = 0; k < n; ++k)
            sum += sampleLinearf(volume, p + (float)k * step);
        return (int)(sum / ((float)n + f) + 1.0f / 64.0f);
    }
    const int last = sampleLinear(volume, exit);
    int best = renderType == HXTraceMIP ? -1 : 65536;
    for (int k = 0; k < n; ++k) {
        const int v = sampleLinear(volume, p + (float)k * step);
        best = renderType == HXTraceMIP ? max(best, v) : min(best, v);
    }
    return renderType == HXTraceMIP ? max(best, last) : min(best, last);
}

} // namespace

__global__ void getSliceKernel(cudaTextureObject_t volume, float3 origin, float3 xaxis, float3 yaxis, int width,
                               int height, VoxelType *slice)
{
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height)
        return;
    const float3 p = origin + (float)x * xaxis + (float)y * yaxis;
    slice[(size_t)y * width + x] = (VoxelType)sampleLinear(volume, p);
}

__global__ void getSlabKernel(cudaTextureObject_t volume, float3 origin, float3 xaxis, float3 yaxis, int width,
                              int height, VoxelType *slice, float3 volumeDim, float thickness, int renderType)
{
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height)
        return;
    const float3 zaxis = normalized(cross(xaxis, yaxis));
    const float3 start = origin + (float)x * xaxis + (float)y * yaxis - (thickness * 0.5f) * zaxis;
    const int value = projectSlab(volume, start, thickness * zaxis, volumeDim, renderType);
    if (value >= 0)
        slice[(size_t)y * width + x] = (VoxelType)value;
}

__global__ void getCurveSliceKernel(cudaTextureObject_t volume, float3 volumeDim, const float3 *curve,
                                    float curveLength, float ymin, float ymax, int width, int height,
                                    float thickness, int renderType, VoxelType *slice)
{
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height)
        return;
    const float pixelSize = curveLength / (float)width;
    const float3 point = curve[3 * x] + (ymin + (float)y * pixelSize) * curve[3 * x + 1];
    const float3 zaxis = curve[3 * x + 2];
    int value;
    if (renderType == HXTraceMPR)
        value = sampleLinear(volume, point / volumeDim);
    else
        value = projectSlab(volume, point - (thickness * 0.5f) * zaxis, thickness * zaxis, volumeDim, renderType);
    if (value >= 0)
        slice[(size_t)y * width + x] = (VoxelType)value;
}

/* Points in texel coordinates (voxel centres at i + 0.5). */
__global__ void readVolumePointsValuesKernel(cudaTextureObject_t volume, float3 volumeDim, const float3 *points,
                                             int count, VoxelType *values)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= count)
        return;
    values[i] = (VoxelType)sampleLinear(volume, points[i] / volumeDim);
}

namespace {

/* Normalised, linear, 0 outside the volume. */
cudaTextureObject_t makeBorderTexture(const CUDA_VOLUME_DATA *storage)
{
    cudaResourceDesc resource;
    memset(&resource, 0, sizeof resource);
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = storage->array;
    cudaTextureDesc texture;
    memset(&texture, 0, sizeof texture);
    texture.addressMode[0] = texture.addressMode[1] = texture.addressMode[2] = cudaAddressModeBorder;
    texture.filterMode = cudaFilterModeLinear;
    texture.readMode = cudaReadModeNormalizedFloat;
    texture.normalizedCoords = 1;
    cudaTextureObject_t object = 0;
    if (!hxCudaOk(cudaCreateTextureObject(&object, &resource, &texture, NULL)))
        return 0;
    return object;
}

unsigned blocksFor(int count, int blockSize)
{
    return (unsigned)((count + blockSize - 1) / blockSize);
}

float3 volumeDimFloat(const HXVolume *volume)
{
    return make_float3((float)volume->nx, (float)volume->ny, (float)volume->nz);
}

/* Runs launch with a border texture and a result of width x height samples,
 * copied to the caller: 0, 1 or 3. */
template <typename Launch>
HXError runImageQuery(HXVolume *volume, int width, int height, VoxelType *samples, Launch launch)
{
    const CUDA_VOLUME_DATA *storage = hxCudaStorage(volume);
    if (!storage || !hxCudaOk(cudaSetDevice(storage->device)))
        return HXErrorDevice;
    const cudaTextureObject_t texture = makeBorderTexture(storage);
    if (!texture)
        return HXErrorDevice;
    const size_t bytes = (size_t)width * height * sizeof(VoxelType);
    VoxelType *result = NULL;
    if (!hxCudaOk(cudaMalloc((void **)&result, bytes))) {
        cudaDestroyTextureObject(texture);
        return HXErrorOutOfMemory;
    }
    HXError error = HXErrorDevice;
    // Samples of a method the kernels do not know stay as the caller's.
    if (hxCudaOk(cudaMemcpy(result, samples, bytes, cudaMemcpyHostToDevice))) {
        const dim3 grid(blocksFor(width, 16), blocksFor(height, 16));
        if (launch(texture, grid, dim3(16, 16), result)) {
            const cudaError_t sync = cudaDeviceSynchronize();
            if (cudaGetLastError() == cudaSuccess && sync == cudaSuccess
                && hxCudaOk(cudaMemcpy(samples, result, bytes, cudaMemcpyDeviceToHost)))
                error = HXNoError;
        }
    }
    cudaFree(result);
    cudaDestroyTextureObject(texture);
    return error;
}

} // namespace

extern "C" HXError hxCudaGetSlab(HXVolume *volume, const double *origin, const double *xAxis, const double *yAxis,
                                 int width, int height, HXEnum method, float thickness, VoxelType *samples)
{
    HxDeviceLock lock;
    // Sample positions refer to voxel centres; texel centres lie at i + 0.5.
    if (method == HXTraceMPR) {
        const double n[3] = { (double)volume->nx, (double)volume->ny, (double)volume->nz };
        const float3 o = make_float3((float)((origin[0] + 0.5) / n[0]), (float)((origin[1] + 0.5) / n[1]),
                                     (float)((origin[2] + 0.5) / n[2]));
        const float3 u = make_float3((float)(xAxis[0] / n[0]), (float)(xAxis[1] / n[1]), (float)(xAxis[2] / n[2]));
        const float3 v = make_float3((float)(yAxis[0] / n[0]), (float)(yAxis[1] / n[1]), (float)(yAxis[2] / n[2]));
        return runImageQuery(volume, width, height, samples,
                             [&](cudaTextureObject_t texture, dim3 grid, dim3 block, VoxelType *result) {
                                 getSliceKernel<<<grid, block>>>(texture, o, u, v, width, height, result);
                                 return true;
                             });
    }
    const float3 o = make_float3((float)(origin[0] + 0.5), (float)(origin[1] + 0.5), (float)(origin[2] + 0.5));
    const float3 u = make_float3((float)xAxis[0], (float)xAxis[1], (float)xAxis[2]);
    const float3 v = make_float3((float)yAxis[0], (float)yAxis[1], (float)yAxis[2]);
    const float3 dim = volumeDimFloat(volume);
    return runImageQuery(volume, width, height, samples,
                         [&](cudaTextureObject_t texture, dim3 grid, dim3 block, VoxelType *result) {
                             getSlabKernel<<<grid, block>>>(texture, o, u, v, width, height, result, dim,
                                                            thickness, (int)method);
                             return true;
                         });
}

extern "C" HXError hxCudaGetCurvedSlice(HXVolume *volume, const HXCurvePoint *curve, float curveLength, float ymin,
                                        float ymax, int width, int height, HXEnum method, float thickness,
                                        VoxelType *samples)
{
    HxDeviceLock lock;
    const CUDA_VOLUME_DATA *storage = hxCudaStorage(volume);
    if (!storage || !hxCudaOk(cudaSetDevice(storage->device)))
        return HXErrorDevice;
    const size_t count = (size_t)width * 3;
    float3 *host = (float3 *)calloc(count, sizeof *host);
    if (!host)
        return HXErrorOutOfMemory;
    for (int x = 0; x < width; ++x) {
        host[3 * x] = make_float3(curve[x].position[0] + 0.5f, curve[x].position[1] + 0.5f,
                                  curve[x].position[2] + 0.5f);
        host[3 * x + 1] = make_float3(curve[x].rowDirection[0], curve[x].rowDirection[1], curve[x].rowDirection[2]);
        host[3 * x + 2] =
            make_float3(curve[x].depthDirection[0], curve[x].depthDirection[1], curve[x].depthDirection[2]);
    }
    float3 *records = NULL;
    const bool copied = hxCudaOk(cudaMalloc((void **)&records, count * sizeof *records))
                        && hxCudaOk(cudaMemcpy(records, host, count * sizeof *records, cudaMemcpyHostToDevice));
    free(host);
    if (!copied) {
        cudaFree(records);
        return HXErrorOutOfMemory;
    }
    const float3 dim = volumeDimFloat(volume);
    const HXError error = runImageQuery(volume, width, height, samples,
                                        [&](cudaTextureObject_t texture, dim3 grid, dim3 block, VoxelType *result) {
                                            getCurveSliceKernel<<<grid, block>>>(texture, dim, records, curveLength,
                                                                                 ymin, ymax, width, height,
                                                                                 thickness, (int)method, result);
                                            return true;
                                        });
    cudaFree(records);
    return error;
}

extern "C" HXError hxCudaReadVolumePoints(HXVolume *volume, const float *points, int count, VoxelType *values)
{
    if (count < 0 || (count > 0 && (!points || !values)))
        return HXErrorBadValue;
    HxDeviceLock lock;
    const CUDA_VOLUME_DATA *storage = hxCudaStorage(volume);
    if (!storage || !hxCudaOk(cudaSetDevice(storage->device)))
        return HXErrorDevice;
    if (count == 0)
        return HXNoError;
    float3 *host = (float3 *)malloc((size_t)count * sizeof *host);
    if (!host)
        return HXErrorOutOfMemory;
    for (int i = 0; i < count; ++i)
        host[i] = make_float3(points[3 * i] + 0.5f, points[3 * i + 1] + 0.5f, points[3 * i + 2] + 0.5f);
    float3 *devicePoints = NULL;
    VoxelType *deviceValues = NULL;
    const bool allocated = hxCudaOk(cudaMalloc((void **)&devicePoints, (size_t)count * sizeof *devicePoints))
                           && hxCudaOk(cudaMalloc((void **)&deviceValues, (size_t)count * sizeof *deviceValues));
    HXError error = allocated ? HXErrorDevice : HXErrorOutOfMemory;
    const cudaTextureObject_t texture = allocated ? makeBorderTexture(storage) : 0;
    if (texture
        && hxCudaOk(cudaMemcpy(devicePoints, host, (size_t)count * sizeof *host, cudaMemcpyHostToDevice))) {
        readVolumePointsValuesKernel<<<hxCudaBlocks(count, 256), 256>>>(texture, volumeDimFloat(volume),
                                                                        devicePoints, count, deviceValues);
        if (hxCudaSynchronized()
            && hxCudaOk(cudaMemcpy(values, deviceValues, (size_t)count * sizeof *values, cudaMemcpyDeviceToHost)))
            error = HXNoError;
    }
    if (texture)
        cudaDestroyTextureObject(texture);
    cudaFree(devicePoints);
    cudaFree(deviceValues);
    free(host);
    return error;
}
