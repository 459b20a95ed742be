/* Volume storage on a CUDA device: the 3-D array of stored samples, voxel
 * transfer, clearing, histograms and octree leaves. The kernels follow the
 * OpenCL volume program; the array is read through texture objects and
 * written through a surface object made right before each launch. */
#include "cuda_internal.h"

#include <stdlib.h>
#include <string.h>

namespace {

const size_t kHeadroomBytes = 16u * 1024u * 1024u;
const int kHistogramSharedValues = 4084;
const int kHistogramSharedLimit = 2 * kHistogramSharedValues;

__device__ int clampInt(int v, int low, int high)
{
    return v < low ? low : (v > high ? high : v);
}

} // namespace

__global__ void shiftDensityKernel(VoxelType *dst, const void *src, int pixelType, int xsize, int ysize,
                                   int shift, int minVal, int maxVal)
{
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= xsize || y >= ysize)
        return;
    const size_t i = (size_t)y * xsize + x;
    int v;
    switch (pixelType) {
    case HXTypeSigned8:
        v = ((const signed char *)src)[i];
        break;
    case HXTypeUnsigned8:
        v = ((const unsigned char *)src)[i];
        break;
    case HXTypeSigned16:
        v = ((const short *)src)[i];
        break;
    case HXTypeUnsigned16:
        v = ((const unsigned short *)src)[i];
        break;
    default:
        v = 0;
        break;
    }
    dst[i] = (VoxelType)(clampInt(v, minVal, maxVal) + shift);
}

/* Records outside the volume are left alone: the list is the caller's. */
__global__ void readVoxelsKernel(cudaSurfaceObject_t volumeSurface, int3 volumeDim, HXVoxelRecord *list,
                                 int count, int shift, int minVal, int maxVal)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= count)
        return;
    HXVoxelRecord r = list[i];
    if (r.x < 0 || r.y < 0 || r.z < 0 || r.x >= volumeDim.x || r.y >= volumeDim.y || r.z >= volumeDim.z)
        return;
    unsigned short stored;
    surf3Dread(&stored, volumeSurface, r.x * (int)sizeof(VoxelType), r.y, r.z);
    const int density = stored < shift + minVal ? minVal : (int)stored - shift;
    list[i].density = (short)density;
}

__global__ void updateVoxelsKernel(cudaSurfaceObject_t volumeSurface, int3 volumeDim,
                                   const HXVoxelRecord *list, int count, int shift, int minVal, int maxVal)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= count)
        return;
    const HXVoxelRecord r = list[i];
    if (r.x < 0 || r.y < 0 || r.z < 0 || r.x >= volumeDim.x || r.y >= volumeDim.y || r.z >= volumeDim.z)
        return;
    const unsigned short stored = (unsigned short)(clampInt(r.density, minVal, maxVal) + shift);
    surf3Dwrite(stored, volumeSurface, r.x * (int)sizeof(VoxelType), r.y, r.z);
}

__global__ void clearVolumeKernel(cudaSurfaceObject_t volumeSurface, int3 volumeDim)
{
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    const int z = blockIdx.z * blockDim.z + threadIdx.z;
    if (x >= volumeDim.x || y >= volumeDim.y || z >= volumeDim.z)
        return;
    surf3Dwrite((unsigned short)0, volumeSurface, x * (int)sizeof(VoxelType), y, z);
}

/* Adds a run of equal in-range samples to its bin at once. */
#define HX_HISTOGRAM_ROW(COUNTERS) \
    HXHistogramRun runs; \
    hxGpuHistogramRunStart(&runs); \
    int bin; \
    unsigned run; \
    for (int x = 0; x < volumeDim.x; ++x) { \
        const int v = tex3D<unsigned short>(volumeTexture, x, y, z); \
        if (hxGpuHistogramRunAdd(&runs, v, minDensity, maxDensity, &bin, &run)) \
            atomicAdd(&(COUNTERS)[bin], run); \
    } \
    if (hxGpuHistogramRunEnd(&runs, minDensity, &bin, &run)) \
        atomicAdd(&(COUNTERS)[bin], run);

__global__ void getHistogramKernel(cudaTextureObject_t volumeTexture, int3 volumeDim, unsigned *histogram,
                                   int minDensity, int maxDensity)
{
    const int y = blockIdx.x * blockDim.x + threadIdx.x;
    const int z = blockIdx.y * blockDim.y + threadIdx.y;
    if (y >= volumeDim.y || z >= volumeDim.z)
        return;
    HX_HISTOGRAM_ROW(histogram)
}

/* At most 4084 densities per launch, counted per block of 32 x 32 in shared
 * memory first. Threads outside the volume still take part in the barriers. */
__global__ void getHistogramKernelShared(cudaTextureObject_t volumeTexture, int3 volumeDim,
                                         unsigned *histogram, int minDensity, int maxDensity)
{
    __shared__ unsigned localHistogram[kHistogramSharedValues];
    const int y = blockIdx.x * blockDim.x + threadIdx.x;
    const int z = blockIdx.y * blockDim.y + threadIdx.y;
    const int localIndex = threadIdx.y * blockDim.x + threadIdx.x;
    const int threads = blockDim.x * blockDim.y;
    for (int i = localIndex; i < kHistogramSharedValues; i += threads)
        localHistogram[i] = 0;
    __syncthreads();
    if (y < volumeDim.y && z < volumeDim.z) {
        HX_HISTOGRAM_ROW(localHistogram)
    }
    __syncthreads();
    const int values = maxDensity - minDensity + 1;
    for (int i = localIndex; i < values; i += threads) {
        const unsigned count = localHistogram[i];
        if (count)
            atomicAdd(&histogram[i], count);
    }
}

__global__ void fillOctreeNodeKernel(cudaTextureObject_t volumeTexture, int3 volumeDim, int3 octreeDim,
                                     OctreeNode *nodes)
{
    const int nx = blockIdx.x * blockDim.x + threadIdx.x;
    const int ny = blockIdx.y * blockDim.y + threadIdx.y;
    if (nx >= octreeDim.x || ny >= octreeDim.y)
        return;
    const int x0 = 4 * nx;
    const int x1 = min(x0 + 4, volumeDim.x);
    const int y0 = 4 * ny;
    const int y1 = min(y0 + 4, volumeDim.y);
    for (int nz = 0; nz < octreeDim.z; ++nz) {
        const int z0 = 4 * nz;
        const int z1 = min(z0 + 4, volumeDim.z);
        int low = 0xffff;
        int high = 0;
        for (int z = z0; z < z1; ++z) {
            for (int y = y0; y < y1; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const int v = tex3D<unsigned short>(volumeTexture, x, y, z);
                    low = min(low, v);
                    high = max(high, v);
                }
            }
        }
        OctreeNode *node = &nodes[nx + ((size_t)ny + (size_t)nz * octreeDim.y) * octreeDim.x];
        node->minValue = (VoxelType)low;
        node->maxValue = (VoxelType)high;
    }
}

namespace {

int3 volumeDim(const HXVolume *volume)
{
    return make_int3(volume->nx, volume->ny, volume->nz);
}

int shiftOf(const HXVolume *volume)
{
    return (int)volume->densityOffset - volume->densityMin;
}

void releaseStorage(CUDA_VOLUME_DATA *storage)
{
    if (!storage)
        return;
    cudaSetDevice(storage->device);
    hxCudaReleaseSlicePipeline(storage);
    if (storage->array)
        cudaFreeArray(storage->array);
    cudaFree(storage->maskBuffer);
    cudaFree(storage->sliceBuffer);
    cudaGetLastError();
    free(storage);
}

/* The volume's device made current: false when the runtime refuses. */
bool selectDevice(const HXVolume *volume)
{
    const CUDA_VOLUME_DATA *storage = hxCudaStorage(volume);
    return storage && hxCudaOk(cudaSetDevice(storage->device));
}

/* Whole voxels by integer coordinates, clamped at the border. */
cudaTextureObject_t makeVoxelTexture(const CUDA_VOLUME_DATA *storage)
{
    cudaResourceDesc resource;
    memset(&resource, 0, sizeof resource);
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = storage->array;
    cudaTextureDesc texture;
    memset(&texture, 0, sizeof texture);
    texture.addressMode[0] = texture.addressMode[1] = texture.addressMode[2] = cudaAddressModeClamp;
    texture.filterMode = cudaFilterModePoint;
    texture.readMode = cudaReadModeElementType;
    texture.normalizedCoords = 0;
    cudaTextureObject_t object = 0;
    if (!hxCudaOk(cudaCreateTextureObject(&object, &resource, &texture, NULL)))
        return 0;
    return object;
}

cudaSurfaceObject_t makeSurface(const CUDA_VOLUME_DATA *storage)
{
    cudaResourceDesc resource;
    memset(&resource, 0, sizeof resource);
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = storage->array;
    cudaSurfaceObject_t object = 0;
    if (!hxCudaOk(cudaCreateSurfaceObject(&object, &resource)))
        return 0;
    return object;
}

/* Waits for the device and takes any error left by the launches. */
bool finished()
{
    const cudaError_t sync = cudaDeviceSynchronize();
    const cudaError_t last = cudaGetLastError();
    return sync == cudaSuccess && last == cudaSuccess;
}

unsigned blocksFor(long long count, int blockSize)
{
    return (unsigned)((count + blockSize - 1) / blockSize);
}

} // namespace

extern "C" HXError hxCudaAllocateVolume(HXVolume *volume, int device)
{
    const int ordinal = hxCudaGetDeviceOrdinal(device);
    if (ordinal < 0)
        return HXErrorInvalidContextState;
    HxDeviceLock lock;
    hxCudaFreeVolumeLocked(volume);
    CUDA_VOLUME_DATA *storage = (CUDA_VOLUME_DATA *)calloc(1, sizeof *storage);
    if (!storage)
        return HXErrorOutOfMemory;
    storage->device = ordinal;
    if (!hxCudaOk(cudaSetDevice(ordinal))) {
        free(storage);
        return HXErrorOutOfMemory;
    }
    const cudaChannelFormatDesc format = cudaCreateChannelDesc(16, 0, 0, 0, cudaChannelFormatKindUnsigned);
    const cudaExtent extent = make_cudaExtent((size_t)volume->nx, (size_t)volume->ny, (size_t)volume->nz);
    if (!hxCudaOk(cudaMalloc3DArray(&storage->array, &format, extent, cudaArraySurfaceLoadStore))) {
        free(storage);
        return HXErrorOutOfMemory;
    }
    cudaDeviceGetAttribute(&storage->major, cudaDevAttrComputeCapabilityMajor, ordinal);
    cudaDeviceGetAttribute(&storage->minor, cudaDevAttrComputeCapabilityMinor, ordinal);
    // The buffers are checked, unlike the headroom's neighbours elsewhere:
    // a volume without them fails later, where no fallback is left.
    const size_t maskBytes = (size_t)volume->nz * volume->ny * (1 + (volume->nx - 1) / 32) * sizeof(hx_uint32);
    const size_t outputSamples = (size_t)volume->nx * volume->ny;
    const size_t sourceSamples = (size_t)volume->sourceNx * volume->sourceNy;
    const size_t sliceBytes = (outputSamples > sourceSamples ? outputSamples : sourceSamples) * sizeof(VoxelType);
    void *headroom = NULL;
    if (!hxCudaOk(cudaMalloc((void **)&storage->maskBuffer, maskBytes))
        || !hxCudaOk(cudaMalloc((void **)&storage->sliceBuffer, sliceBytes ? sliceBytes : 1))
        || !hxCudaOk(cudaMalloc(&headroom, kHeadroomBytes))) {
        releaseStorage(storage);
        return HXErrorOutOfMemory;
    }
    cudaFree(headroom);
    volume->cudaStorage = storage;
    return HXNoError;
}

extern "C" void hxCudaFreeVolumeLocked(HXVolume *volume)
{
    releaseStorage(hxCudaStorage(volume));
    volume->cudaStorage = NULL;
}

extern "C" void hxCudaFreeVolume(HXVolume *volume)
{
    if (!volume || !volume->cudaStorage)
        return;
    HxDeviceLock lock;
    hxCudaFreeVolumeLocked(volume);
}

extern "C" HXError hxCudaSelectVolumeDevice(HXVolume *volume)
{
    HxDeviceLock lock;
    return selectDevice(volume) ? HXNoError : HXErrorDevice;
}

/* One source slice converted into stored samples at dst. A failed launch is
 * reported: the slice would otherwise be lost without a word. */
extern "C" HXError hxCudaShiftDensity(HXVolume *volume, VoxelType *dst, const void *pixels, int voxelType)
{
    HxDeviceLock lock;
    if (!selectDevice(volume))
        return HXErrorDevice;
    const size_t pixelBytes = voxelType == HXTypeSigned8 || voxelType == HXTypeUnsigned8 ? 1 : 2;
    const size_t bytes = (size_t)volume->sourceNx * volume->sourceNy * pixelBytes;
    void *source = NULL;
    if (!hxCudaOk(cudaMalloc(&source, bytes)))
        return HXErrorOutOfMemory;
    HXError error = HXErrorDevice;
    if (hxCudaOk(cudaMemcpy(source, pixels, bytes, cudaMemcpyHostToDevice))) {
        const dim3 block(16, 16);
        const dim3 grid(blocksFor(volume->sourceNx, 16), blocksFor(volume->sourceNy, 16));
        shiftDensityKernel<<<grid, block>>>(dst, source, voxelType, volume->sourceNx, volume->sourceNy,
                                            shiftOf(volume), volume->densityMin, volume->densityMax);
        if (finished())
            error = HXNoError;
    }
    cudaFree(source);
    return error;
}

extern "C" HXError hxCudaReadVolume(HXVolume *volume, VoxelType *host)
{
    HxDeviceLock lock;
    if (!selectDevice(volume))
        return HXErrorDevice;
    cudaMemcpy3DParms copy;
    memset(&copy, 0, sizeof copy);
    copy.srcArray = hxCudaStorage(volume)->array;
    copy.dstPtr = make_cudaPitchedPtr(host, (size_t)volume->nx * sizeof(VoxelType), (size_t)volume->nx,
                                      (size_t)volume->ny);
    copy.extent = make_cudaExtent((size_t)volume->nx, (size_t)volume->ny, (size_t)volume->nz);
    copy.kind = cudaMemcpyDeviceToHost;
    return hxCudaOk(cudaMemcpy3D(&copy)) ? HXNoError : HXErrorDevice;
}

namespace {

HXError transferVoxelList(HXVolume *volume, HXVoxelRecord *records, int count, bool write)
{
    HxDeviceLock lock;
    if (!selectDevice(volume))
        return HXErrorDevice;
    const cudaSurfaceObject_t surface = makeSurface(hxCudaStorage(volume));
    if (!surface)
        return HXErrorDevice;
    const size_t bytes = (size_t)count * sizeof(HXVoxelRecord);
    HXVoxelRecord *list = NULL;
    if (!hxCudaOk(cudaMalloc((void **)&list, bytes))) {
        cudaDestroySurfaceObject(surface);
        return HXErrorOutOfMemory;
    }
    HXError error = HXErrorDevice;
    if (hxCudaOk(cudaMemcpy(list, records, bytes, cudaMemcpyHostToDevice))) {
        const unsigned blocks = (unsigned)(count / 256 + 1);
        if (write)
            updateVoxelsKernel<<<blocks, 256>>>(surface, volumeDim(volume), list, count, shiftOf(volume),
                                                volume->densityMin, volume->densityMax);
        else
            readVoxelsKernel<<<blocks, 256>>>(surface, volumeDim(volume), list, count, shiftOf(volume),
                                              volume->densityMin, volume->densityMax);
        if (finished() && (write || hxCudaOk(cudaMemcpy(records, list, bytes, cudaMemcpyDeviceToHost))))
            error = HXNoError;
    }
    cudaFree(list);
    cudaDestroySurfaceObject(surface);
    return error;
}

} // namespace

extern "C" HXError hxCudaReadVoxelList(HXVolume *volume, HXVoxelRecord *records, int count)
{
    return transferVoxelList(volume, records, count, false);
}

extern "C" HXError hxCudaWriteVoxelList(HXVolume *volume, const HXVoxelRecord *records, int count)
{
    return transferVoxelList(volume, (HXVoxelRecord *)records, count, true);
}

extern "C" HXError hxCudaClearVolume(HXVolume *volume)
{
    HxDeviceLock lock;
    if (!selectDevice(volume))
        return HXErrorDevice;
    const cudaSurfaceObject_t surface = makeSurface(hxCudaStorage(volume));
    if (!surface)
        return HXErrorDevice;
    const dim3 block(4, 4, 4);
    const dim3 grid(volume->nx / 4 + 1, volume->ny / 4 + 1, volume->nz / 4 + 1);
    clearVolumeKernel<<<grid, block>>>(surface, volumeDim(volume));
    const bool ok = finished();
    cudaDestroySurfaceObject(surface);
    return ok ? HXNoError : HXErrorDevice;
}

extern "C" HXError hxCudaFillOctree(HXVolume *volume, Octree *octree)
{
    HxDeviceLock lock;
    if (!selectDevice(volume))
        return HXErrorDevice;
    const cudaTextureObject_t texture = makeVoxelTexture(hxCudaStorage(volume));
    if (!texture)
        return HXErrorDevice;
    const int3 octreeDim = make_int3(octree->cntNodes[0][0], octree->cntNodes[0][1], octree->cntNodes[0][2]);
    const size_t bytes = (size_t)octreeDim.x * octreeDim.y * octreeDim.z * sizeof(OctreeNode);
    OctreeNode *nodes = NULL;
    if (!hxCudaOk(cudaMalloc((void **)&nodes, bytes))) {
        cudaDestroyTextureObject(texture);
        return HXErrorOutOfMemory;
    }
    const dim3 block(8, 8);
    const dim3 grid(blocksFor(octreeDim.x, 8), blocksFor(octreeDim.y, 8));
    fillOctreeNodeKernel<<<grid, block>>>(texture, volumeDim(volume), octreeDim, nodes);
    const bool ok = finished() && hxCudaOk(cudaMemcpy(octree->layers[0], nodes, bytes, cudaMemcpyDeviceToHost));
    cudaFree(nodes);
    cudaDestroyTextureObject(texture);
    return ok ? HXNoError : HXErrorDevice;
}

extern "C" int hxCudaGetHistogram(HXVolume *volume, hx_uint32 *counts, int minimum, int maximum)
{
    HxDeviceLock lock;
    if (!selectDevice(volume))
        return 0;
    const cudaTextureObject_t texture = makeVoxelTexture(hxCudaStorage(volume));
    if (!texture)
        return 0;
    const int values = maximum - minimum + 1;
    unsigned *result = NULL;
    if (!hxCudaOk(cudaMalloc((void **)&result, (size_t)values * sizeof(unsigned)))) {
        cudaDestroyTextureObject(texture);
        return 0;
    }
    bool ok = hxCudaOk(cudaMemset(result, 0, (size_t)values * sizeof(unsigned)));
    const int3 dim = volumeDim(volume);
    if (ok && values > kHistogramSharedLimit) {
        cudaFuncSetCacheConfig(getHistogramKernel, cudaFuncCachePreferL1);
        getHistogramKernel<<<dim3(blocksFor(dim.y, 8), blocksFor(dim.z, 8)), dim3(8, 8)>>>(
            texture, dim, result, minimum, maximum);
    } else if (ok) {
        cudaFuncSetCacheConfig(getHistogramKernelShared, cudaFuncCachePreferL1);
        const dim3 grid(blocksFor(dim.y, 32), blocksFor(dim.z, 32));
        for (int first = 0; first < values; first += kHistogramSharedValues) {
            const int last = first + kHistogramSharedValues < values ? first + kHistogramSharedValues : values;
            getHistogramKernelShared<<<grid, dim3(32, 32)>>>(texture, dim, result + first, minimum + first,
                                                             minimum + last - 1);
        }
    }
    ok = ok && finished()
         && hxCudaOk(cudaMemcpy(counts, result, (size_t)values * sizeof(unsigned), cudaMemcpyDeviceToHost));
    cudaFree(result);
    cudaDestroyTextureObject(texture);
    return ok ? 1 : 0;
}
