/* Queries and cuts that need a layer's transfer function, on a CUDA device:
 * the first visible point along segments, the nearest visible voxels to
 * points, the bitmap of visible voxels in a box, and the contour mask of a
 * cut. The kernels follow the OpenCL volume and edit programs; the per-thread
 * work is the shared helpers of hxgpu_math.h and hxgpu_trace.h. The layer's
 * integral opacity and clip planes are those of the context's CUDA data;
 * the per-density table of the visible voxels, which may be the caller's,
 * goes to the device for the call. */
#include "cuda_internal.h"
#include "hxcontext.h"
#include "hxcut.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* A candidate leaf's result: the point it serves, the distance of its
 * nearest visible voxel (-1 without one) and that voxel. */
typedef struct CUDA_LEAF_DISTANCE {
    int pointIndex;
    float distance;
    short voxel[4];
} CUDA_LEAF_DISTANCE;

namespace {

/* The volume as the shared section walk reads it: normalised and linearly
 * filtered. */
struct FilteredVolume {
    cudaTextureObject_t object;
    __device__ float operator()(HXVec3 p) const { return tex3D<float>(object, p.x, p.y, p.z); }
};

/* Stored values at integer voxel coordinates. */
struct StoredVoxels {
    cudaTextureObject_t object;
    __device__ int operator()(int x, int y, int z) const { return tex3D<unsigned short>(object, x, y, z); }
};

__device__ HXVec3 vec3(float3 v) { return hxGpuVec3(v.x, v.y, v.z); }

} // namespace

/* The layer's tables are the context's: integral opacity at entry 1. */
__global__ void checkSectionIntersectVoxelsKernel(cudaTextureObject_t volume, CUDA_DEVICE_CONTEXT context,
                                                  float3 volumeDim, int cntSections, const float3 *sections,
                                                  float *intersections)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= cntSections)
        return;
    const FilteredVolume reader = { volume };
    intersections[i] = hxgpu::sectionIntersection(reader, vec3(sections[2 * i]), vec3(sections[2 * i + 1]),
                                                  vec3(volumeDim), context.layer.integralOpacity,
                                                  context.minOpacity);
}

__global__ void readVisibleVoxelsKernel(cudaTextureObject_t volume, const float *opacityTable,
                                        float opacityThreshold, unsigned *bitmap, int scanLineWords, int3 boxMin,
                                        int3 boxMax)
{
    const int y = blockIdx.x * blockDim.x + threadIdx.x;
    const int z = blockIdx.y * blockDim.y + threadIdx.y;
    const int height = boxMax.y - boxMin.y + 1;
    if (y >= height || z > boxMax.z - boxMin.z)
        return;
    unsigned *row = bitmap + ((size_t)z * height + y) * scanLineWords;
    const int words = (boxMax.x - boxMin.x) / 32 + 1;
    for (int w = 0; w < words; ++w) {
        const int x0 = boxMin.x + 32 * w;
        const int bits = min(32, boxMax.x - x0 + 1);
        unsigned word = 0;
        for (int b = 0; b < bits; ++b) {
            const int d = tex3D<unsigned short>(volume, x0 + b, boxMin.y + y, boxMin.z + z);
            if (d != 0 && opacityTable[d] > opacityThreshold)
                word |= 1u << b;
        }
        row[w] = word;
    }
}

__global__ void nearestVisibleVoxelKernel(cudaTextureObject_t volume, int3 volumeDim, int3 octreeDim,
                                          CUDA_DEVICE_CONTEXT context, const float3 *points,
                                          const OctreeLeafDistanceInfo *leaves, CUDA_LEAF_DISTANCE *infos,
                                          int cntLeaves)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= cntLeaves)
        return;
    const StoredVoxels reader = { volume };
    const int dim[3] = { volumeDim.x, volumeDim.y, volumeDim.z };
    const int leafCounts[3] = { octreeDim.x, octreeDim.y, octreeDim.z };
    int voxel[3];
    infos[i].distance = hxgpu::nearestLeafVoxel(reader, dim, leafCounts, leaves[i].index,
                                                vec3(points[infos[i].pointIndex]), context.layer.integralOpacity,
                                                context.minOpacity, voxel);
    for (int c = 0; c < 3; ++c)
        infos[i].voxel[c] = (short)voxel[c];
}


/* One thread per mask word of row y, walking every plane. */
__global__ void cutContourKernel2D(unsigned *bitmap, int3 volumeDim, CUT_DATA_CUDA data, const HXVec2 *contour,
                                   const HXVec4 *clippingPlanes)
{
    const int item = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (item >= data.cntScanlineItems || y >= volumeDim.y)
        return;
    for (int z = 0; z < volumeDim.z; ++z)
        bitmap[item + (size_t)data.cntScanlineItems * ((size_t)y + (size_t)z * volumeDim.y)] =
            hxgpu::cutContourWord(volumeDim.x, data, contour, clippingPlanes, item, y, z);
}

/* One thread per mask word of the whole volume, in mask order. */
__global__ void cutContourKernel(unsigned *bitmap, int3 volumeDim, CUT_DATA_CUDA data, const HXVec2 *contour,
                                 const HXVec4 *clippingPlanes)
{
    const long long index = (long long)blockIdx.x * blockDim.x + threadIdx.x;
    const long long rows = (long long)volumeDim.y * volumeDim.z;
    if (index >= rows * data.cntScanlineItems)
        return;
    const long long row = index / data.cntScanlineItems;
    bitmap[index] = hxgpu::cutContourWord(volumeDim.x, data, contour, clippingPlanes,
                                          (int)(index % data.cntScanlineItems), (int)(row % volumeDim.y),
                                          (int)(row / volumeDim.y));
}

namespace {

/* Whole voxels by integer coordinates, clamped at the border. */
cudaTextureObject_t voxelTexture(const CUDA_VOLUME_DATA *storage)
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
    cudaTextureObject_t object = 0;
    return hxCudaOk(cudaCreateTextureObject(&object, &resource, &texture, NULL)) ? object : 0;
}

/* Normalised and linearly filtered, reading beyond the box as edge says. */
cudaTextureObject_t filteredTexture(const CUDA_VOLUME_DATA *storage, hxgpu::HXGpuEdge edge)
{
    cudaResourceDesc resource;
    memset(&resource, 0, sizeof resource);
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = storage->array;
    cudaTextureDesc texture;
    memset(&texture, 0, sizeof texture);
    const cudaTextureAddressMode mode = edge == hxgpu::HX_GPU_EDGE_ZERO ? cudaAddressModeBorder : cudaAddressModeClamp;
    texture.addressMode[0] = texture.addressMode[1] = texture.addressMode[2] = mode;
    texture.filterMode = cudaFilterModeLinear;
    texture.readMode = cudaReadModeNormalizedFloat;
    texture.normalizedCoords = 1;
    cudaTextureObject_t object = 0;
    return hxCudaOk(cudaCreateTextureObject(&object, &resource, &texture, NULL)) ? object : 0;
}

/* Device copies made for one call, released with it. */
class DeviceBuffers {
public:
    DeviceBuffers() = default;
    ~DeviceBuffers()
    {
        for (int i = 0; i < m_count; ++i)
            cudaFree(m_buffers[i]);
    }
    DeviceBuffers(const DeviceBuffers &) = delete;
    DeviceBuffers &operator=(const DeviceBuffers &) = delete;

    /* A device buffer of bytes, filled from host when given; null when the
     * device has no memory or the copy fails. */
    void *make(size_t bytes, const void *host)
    {
        void *buffer = NULL;
        if (m_count == kMaxBuffers || !hxCudaOk(cudaMalloc(&buffer, bytes ? bytes : 1)))
            return NULL;
        m_buffers[m_count++] = buffer;
        if (host && !hxCudaOk(cudaMemcpy(buffer, host, bytes, cudaMemcpyHostToDevice)))
            return NULL;
        return buffer;
    }

private:
    static const int kMaxBuffers = 6;
    void *m_buffers[kMaxBuffers] = {};
    int m_count = 0;
};

/* The layer's volume on CUDA with its device current, else null. */
const CUDA_VOLUME_DATA *layerStorage(HXLayer *layer)
{
    const CUDA_VOLUME_DATA *storage = layer && layer->volume ? hxCudaStorage(layer->volume) : NULL;
    return storage && hxCudaOk(cudaSetDevice(storage->device)) ? storage : NULL;
}

/* The layer's tables on its device, current, and the device context for
 * it; the caller holds no device lock, which these take themselves. */
HXError syncLayer(HXContext *context, int layer, CUDA_DEVICE_CONTEXT *device)
{
    HXError error = hxCudaSyncLayerTables(context, layer);
    if (error == HXNoError)
        error = hxCudaFillDeviceContext(context, layer);
    if (error == HXNoError)
        *device = hxCudaContextData(context)->deviceContext;
    return error;
}

/* Whether the layer's volume is on a CUDA device that can be made current. */
bool onCudaDevice(HXLayer *layer)
{
    HxDeviceLock lock;
    return layerStorage(layer) != NULL;
}

} // namespace

extern "C" HXError hxCudaIntersectSections(HXContext *context, int layer, int count, const float *sections,
                                           float *results)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!onCudaDevice(target))
        return HXErrorDevice;
    if (count <= 0)
        return HXNoError;
    CUDA_DEVICE_CONTEXT device;
    const HXError error = syncLayer(context, layer, &device);
    if (error != HXNoError)
        return error;
    HxDeviceLock lock;
    const CUDA_VOLUME_DATA *storage = layerStorage(target);
    if (!storage)
        return HXErrorDevice;
    DeviceBuffers buffers;
    const float3 *points = (const float3 *)buffers.make((size_t)count * 2 * sizeof(float3), sections);
    float *output = (float *)buffers.make((size_t)count * sizeof(float), NULL);
    if (!points || !output)
        return HXErrorOutOfMemory;
    const cudaTextureObject_t texture = filteredTexture(storage, hxgpu::sectionEdge);
    if (!texture)
        return HXErrorDevice;
    const HXVolume *volume = target->volume;
    checkSectionIntersectVoxelsKernel<<<count / 256 + 1, 256>>>(
        texture, device, make_float3((float)volume->nx, (float)volume->ny, (float)volume->nz), count, points,
        output);
    bool ok = hxCudaSynchronized();
    ok = ok && hxCudaOk(cudaMemcpy(results, output, (size_t)count * sizeof(float), cudaMemcpyDeviceToHost));
    cudaDestroyTextureObject(texture);
    return ok ? HXNoError : HXErrorDevice;
}

extern "C" HXError hxCudaFindNearestVisibleVoxels(HXContext *context, int pointCount, const int *candidateCounts,
                                                  const OctreeLeafDistanceInfo *const *candidates,
                                                  const float *points, int *voxels, float *distances)
{
    HXLayer *target = hxContextLayer(context, 0);
    if (!onCudaDevice(target) || !target->volume->octree)
        return HXErrorDevice;
    if (pointCount <= 0)
        return HXNoError;
    for (int p = 0; p < pointCount; ++p) {
        distances[p] = -1.0f;
        voxels[3 * p] = voxels[3 * p + 1] = voxels[3 * p + 2] = -1;
    }
    size_t count = 0;
    for (int p = 0; p < pointCount; ++p)
        count += candidateCounts[p] > 0 && candidates[p] ? (size_t)candidateCounts[p] : 0;
    if (count == 0)
        return HXNoError;
    OctreeLeafDistanceInfo *leaves = (OctreeLeafDistanceInfo *)calloc(count, sizeof *leaves);
    CUDA_LEAF_DISTANCE *infos = (CUDA_LEAF_DISTANCE *)calloc(count, sizeof *infos);
    if (!leaves || !infos) {
        free(leaves);
        free(infos);
        return HXErrorOutOfMemory;
    }
    size_t next = 0;
    for (int p = 0; p < pointCount; ++p) {
        for (int k = 0; candidates[p] && k < candidateCounts[p]; ++k, ++next) {
            leaves[next] = candidates[p][k];
            infos[next].pointIndex = p;
            infos[next].distance = -1.0f;
        }
    }
    CUDA_DEVICE_CONTEXT device;
    HXError error = syncLayer(context, 0, &device);
    HxDeviceLock lock;
    const CUDA_VOLUME_DATA *storage = error == HXNoError ? layerStorage(target) : NULL;
    if (error == HXNoError && !storage)
        error = HXErrorDevice;
    if (error == HXNoError) {
        DeviceBuffers buffers;
        const float3 *devicePoints = (const float3 *)buffers.make((size_t)pointCount * sizeof(float3), points);
        const OctreeLeafDistanceInfo *deviceLeaves =
            (const OctreeLeafDistanceInfo *)buffers.make(count * sizeof *leaves, leaves);
        CUDA_LEAF_DISTANCE *deviceInfos = (CUDA_LEAF_DISTANCE *)buffers.make(count * sizeof *infos, infos);
        const cudaTextureObject_t texture = devicePoints && deviceLeaves && deviceInfos ? voxelTexture(storage) : 0;
        if (!devicePoints || !deviceLeaves || !deviceInfos) {
            error = HXErrorOutOfMemory;
        } else if (!texture) {
            error = HXErrorDevice;
        } else {
            const HXVolume *volume = target->volume;
            const Octree *octree = volume->octree;
            nearestVisibleVoxelKernel<<<hxCudaBlocks((long long)count, 256), 256>>>(
                texture, make_int3(volume->nx, volume->ny, volume->nz),
                make_int3(octree->cntNodes[0][0], octree->cntNodes[0][1], octree->cntNodes[0][2]), device,
                devicePoints, deviceLeaves, deviceInfos, (int)count);
            const bool ok = hxCudaSynchronized()
                            && hxCudaOk(cudaMemcpy(infos, deviceInfos, count * sizeof *infos, cudaMemcpyDeviceToHost));
            error = ok ? HXNoError : HXErrorDevice;
            cudaDestroyTextureObject(texture);
        }
    }
    /* The first of equal candidates wins. */
    for (size_t i = 0; error == HXNoError && i < count; ++i) {
        const CUDA_LEAF_DISTANCE *info = &infos[i];
        const int p = info->pointIndex;
        if (info->distance < 0.0f || (distances[p] >= 0.0f && !(info->distance < distances[p])))
            continue;
        distances[p] = info->distance;
        for (int c = 0; c < 3; ++c)
            voxels[3 * p + c] = info->voxel[c];
    }
    free(leaves);
    free(infos);
    return error;
}

extern "C" HXError hxCudaReadVisibleVoxels(HXContext *context, const float *opacityTable, int layer,
                                           float threshold, hx_uint32 *bitmap, const int *box, int wordsPerRow)
{
    HXLayer *target = hxContextLayer(context, layer);
    HxDeviceLock lock;
    const CUDA_VOLUME_DATA *storage = layerStorage(target);
    const float *table = opacityTable ? opacityTable : target ? target->opacity : NULL;
    if (!storage || !table)
        return HXErrorDevice;
    const int height = box[4] - box[1] + 1;
    const int depth = box[5] - box[2] + 1;
    const size_t bytes = (size_t)height * (size_t)depth * (size_t)wordsPerRow * sizeof *bitmap;
    DeviceBuffers buffers;
    const float *deviceTable = (const float *)buffers.make(65536 * sizeof(float), table);
    unsigned *output = (unsigned *)buffers.make(bytes, NULL);
    if (!deviceTable || !output)
        return HXErrorOutOfMemory;
    if (!hxCudaOk(cudaMemset(output, 0, bytes)))
        return HXErrorDevice;
    const cudaTextureObject_t texture = voxelTexture(storage);
    if (!texture)
        return HXErrorDevice;
    readVisibleVoxelsKernel<<<dim3(hxCudaBlocks(height, 16), hxCudaBlocks(depth, 16)), dim3(16, 16)>>>(
        texture, deviceTable, threshold, output, wordsPerRow, make_int3(box[0], box[1], box[2]),
        make_int3(box[3], box[4], box[5]));
    const bool ok = hxCudaSynchronized() && hxCudaOk(cudaMemcpy(bitmap, output, bytes, cudaMemcpyDeviceToHost));
    cudaDestroyTextureObject(texture);
    return ok ? HXNoError : HXErrorDevice;
}

extern "C" HXError hxCudaCutByContour(HXContext *context, int layer, hx_uint32 *mask, const double *contour,
                                      int pointCount)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target || !target->volume || !hxCudaStorage(target->volume))
        return HXErrorInvalidContextState;
    if (!onCudaDevice(target))
        return HXErrorDevice;
    if (!hxCudaStorage(target->volume)->maskBuffer)
        return HXErrorOutOfMemory;
    if (pointCount < 3 || !contour || !mask)
        return HXErrorBadValue;
    if (context->outputWidth < 1 || context->outputHeight < 1)
        return HXErrorInvalidContextState;
    HXError error = hxCudaPrepareLayer(context, layer);
    if (error == HXNoError)
        error = hxCudaUploadClipPlanes(context);
    double projection[16];
    if (error == HXNoError)
        error = hxGetLayerModelViewProjectionMatrix(context, layer, projection);
    if (error != HXNoError)
        return error;
    const CUDA_LAYER_DATA *layerData = &hxCudaContextData(context)->layers[layer];
    const HXVolume *volume = target->volume;
    CUT_DATA_CUDA cut;
    memset(&cut, 0, sizeof cut);
    for (int row = 0; row < 4; ++row) {
        const double *m = projection + 4 * row;
        cut.projection[row] = HXVec4{ (float)m[0], (float)m[1], (float)m[2], (float)m[3] };
    }
    cut.cntScanlineItems = (volume->nx - 1) / 32 + 1;
    cut.lastItemMask = (unsigned)(0xffffffffull >> (31 - (volume->nx - 1) % 32));
    cut.firstItemMask = cut.cntScanlineItems == 1 ? cut.lastItemMask : 0xffffffffu;
    cut.cntClippingPlanes = layerData->clipPlanes ? layerData->clipPlaneCount : 0;
    cut.contourLength = pointCount;

    HXVec2 *points = (HXVec2 *)malloc((size_t)pointCount * sizeof *points);
    if (!points)
        return HXErrorOutOfMemory;
    for (int i = 0; i < pointCount; ++i) {
        points[i].x = (float)(2.0 * contour[2 * i] / context->outputWidth - 1.0);
        points[i].y = (float)(2.0 * contour[2 * i + 1] / context->outputHeight - 1.0);
    }
    HxDeviceLock lock;
    const CUDA_VOLUME_DATA *storage = layerStorage(target);
    if (!storage) {
        free(points);
        return HXErrorDevice;
    }
    DeviceBuffers buffers;
    const HXVec2 *deviceContour = (const HXVec2 *)buffers.make((size_t)pointCount * sizeof *points, points);
    free(points);
    if (!deviceContour)
        return HXErrorOutOfMemory;
    const size_t maskBytes = (size_t)cut.cntScanlineItems * sizeof(hx_uint32) * (size_t)volume->ny
                             * (size_t)volume->nz;
    if (!hxCudaOk(cudaMemset(storage->maskBuffer, 0, maskBytes)))
        return HXErrorDevice;
    cutContourKernel2D<<<dim3(hxCudaBlocks(cut.cntScanlineItems, 4), hxCudaBlocks(volume->ny, 16)), dim3(4, 16)>>>(
        storage->maskBuffer, make_int3(volume->nx, volume->ny, volume->nz), cut, deviceContour,
        layerData->clipPlanes);
    const bool ok = hxCudaSynchronized()
                    && hxCudaOk(cudaMemcpy(mask, storage->maskBuffer, maskBytes, cudaMemcpyDeviceToHost));
    return ok ? HXNoError : HXErrorDevice;
}

namespace {

/* The rectangle of one slice block between the array and the same place of
 * a host slice of nx x ny samples. */
bool copyBlock(const CUDA_VOLUME_DATA *storage, const HXVolume *volume, const HXSliceBlock &block,
               VoxelType *slice, bool toDevice)
{
    cudaMemcpy3DParms copy;
    memset(&copy, 0, sizeof copy);
    const cudaPitchedPtr host = make_cudaPitchedPtr(slice, (size_t)volume->nx * sizeof(VoxelType),
                                                    (size_t)volume->nx, (size_t)volume->ny);
    const cudaPos hostPos = make_cudaPos((size_t)block.minX * sizeof(VoxelType), block.minY, 0);
    const cudaPos arrayPos = make_cudaPos(block.minX, block.minY, block.z);
    if (toDevice) {
        copy.srcPtr = host;
        copy.srcPos = hostPos;
        copy.dstArray = storage->array;
        copy.dstPos = arrayPos;
        copy.kind = cudaMemcpyHostToDevice;
    } else {
        copy.srcArray = storage->array;
        copy.srcPos = arrayPos;
        copy.dstPtr = host;
        copy.dstPos = hostPos;
        copy.kind = cudaMemcpyDeviceToHost;
    }
    copy.extent = make_cudaExtent((size_t)(block.maxX - block.minX + 1), (size_t)(block.maxY - block.minY + 1), 1);
    return hxCudaOk(cudaMemcpy3D(&copy));
}

} // namespace

extern "C" HXError hxCudaApplyCutRecord(HXVolume *volume, const HXRLEData *record, const VoxelType *newValues,
                                        VoxelType *savedValues)
{
    const CUDA_VOLUME_DATA *storage = hxCudaStorage(volume);
    if (!storage)
        return HXErrorInvalidContextState;
    VoxelType *slice = (VoxelType *)malloc((size_t)volume->nx * (size_t)volume->ny * sizeof *slice);
    if (!slice)
        return HXErrorOutOfMemory;
    HxDeviceLock lock;
    HXError error = hxCudaOk(cudaSetDevice(storage->device)) ? HXNoError : HXErrorDevice;
    const uint8_t *block = record->blocks;
    for (int b = 0; b < record->blockCount && error == HXNoError; ++b) {
        HXSliceBlock header;
        memcpy(&header, block, sizeof header);
        if (!copyBlock(storage, volume, header, slice, false)) {
            error = HXErrorDevice;
            break;
        }
        block = hxApplyBlockRows(record, &header, block + sizeof header, slice, volume->nx, &newValues,
                                 &savedValues);
        if (!copyBlock(storage, volume, header, slice, true))
            error = HXErrorDevice;
    }
    free(slice);
    return error;
}
