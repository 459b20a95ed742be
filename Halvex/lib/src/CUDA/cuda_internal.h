/* What the CUDA modules share: the volume's device storage and the runtime
 * checks. Host code only. */
#ifndef CUDA_INTERNAL_H
#define CUDA_INTERNAL_H

#include "hxcuda.h"
#include "hxgpu_math.h"
#include "hxgpu_trace.h"
#include "hxresample.h"
#include "hxthreads.h"
#include "hxvolume.h"
#include "hxcontext.h"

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

/* A layer's part of a context's CUDA data; device -1 while unbound. The
 * eight tables are one allocation. */
typedef struct CUDA_LAYER_DATA {
    int device;
    float *tables;
    HXVec4 *clipPlanes;
    int clipPlaneCount;
    /* The layer's tablesRevision and level on the device; 0: none yet. */
    unsigned uploadedRevision;
    int uploadedLevel;
    CUDA_DEVICE_LAYER record;
} CUDA_LAYER_DATA;

/* The buffers of one frame, from preparing to finishing, and the background
 * kept from one frame to the next. Device memory of the frame's device. */
typedef struct CUDA_FRAME_BUFFERS {
    int device;
    int renderWidth, renderHeight;
    unsigned char *target;
    unsigned char *scaledTarget;
    unsigned *background;
    float *backgroundDepth;
    float *depthLimit;
    unsigned *changesMask;
    unsigned *scaledChangesMask;
    SampleData *resampleX, *resampleY;
    HXVec3 *curve;
    unsigned *previousColor;
    float *previousDepth;
    int previousWidth, previousHeight;
    int previousDevice;
} CUDA_FRAME_BUFFERS;

typedef struct CUDA_CONTEXT_DATA {
    int layerCount;
    CUDA_LAYER_DATA *layers;
    CUDA_DEVICE_CONTEXT deviceContext;
    CUDA_FRAME_BUFFERS frame;
    /* The OpenGL background colour and depth as registered with CUDA. */
    cudaGraphicsResource_t colorResource;
    cudaGraphicsResource_t depthResource;
} CUDA_CONTEXT_DATA;

static inline CUDA_CONTEXT_DATA *hxCudaContextData(const HXContext *context)
{
    return context ? (CUDA_CONTEXT_DATA *)context->cudaData : NULL;
}

/* Every frame buffer, the kept background too. */
void hxCudaFreeFrameHistory(CUDA_CONTEXT_DATA *data);
/* The GL registrations of a context's data, released. */
void hxCudaReleaseGLResources(CUDA_CONTEXT_DATA *data);

#endif /* CUDA_INTERNAL_H */
