/* What the CUDA modules share: the volume's device storage and the runtime
 * checks. Host code only. */
#ifndef CUDA_INTERNAL_H
#define CUDA_INTERNAL_H

#include "hxcuda.h"
#include "hxgpu_math.h"
#include "hxresample.h"
#include "hxthreads.h"
#include "hxvolume.h"

#include <cuda_runtime.h>

typedef struct CUDA_VOLUME_DATA {
    cudaArray_t array;
    hx_uint32 *maskBuffer;
    /* The finished output slice before it is stored, and the converted
     * source slice when no table resamples it: the larger of both sizes. */
    VoxelType *sliceBuffer;
    int device;
    int major, minor;
    /* While slices arrive: source slice, x-pass slice and the z ring, one
     * after another, and the x, y and z tables, each at a whole entry. */
    VoxelType *pipeline;
    size_t sourceOffset, xPassOffset, ringOffset;
    SampleData *tables;
    int tableOffset[3];
    /* Set from the pipeline's preparation until the last output slice. */
    int slicesPending;
} CUDA_VOLUME_DATA;

static inline CUDA_VOLUME_DATA *hxCudaStorage(const HXVolume *volume)
{
    return (CUDA_VOLUME_DATA *)volume->cudaStorage;
}

/* Frees the slice pipeline's buffers; the caller has made the storage's
 * device current. */
void hxCudaReleaseSlicePipeline(CUDA_VOLUME_DATA *storage);

/* Holds the library-wide device lock for one scope of CUDA work. */
class HxDeviceLock {
public:
    HxDeviceLock() { hxLockDevices(); }
    ~HxDeviceLock() { hxUnlockDevices(); }
    HxDeviceLock(const HxDeviceLock &) = delete;
    HxDeviceLock &operator=(const HxDeviceLock &) = delete;
};

/* A failed call leaves its error pending in the runtime; it is taken here so
 * that a later check does not blame the next operation. */
static inline bool hxCudaOk(cudaError_t error)
{
    if (error == cudaSuccess)
        return true;
    cudaGetLastError();
    return false;
}

/* Blocks of blockSize threads covering count items. */
static inline unsigned hxCudaBlocks(long long count, int blockSize)
{
    return (unsigned)((count + blockSize - 1) / blockSize);
}

/* Waits for the device and takes any error the launches left. */
static inline bool hxCudaSynchronized(void)
{
    const cudaError_t sync = cudaDeviceSynchronize();
    const cudaError_t last = cudaGetLastError();
    return sync == cudaSuccess && last == cudaSuccess;
}

#endif /* CUDA_INTERNAL_H */
