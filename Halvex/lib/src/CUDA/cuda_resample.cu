/* Resampling on a CUDA device: the 1-D passes of the slice filter while a
 * volume is loaded, the storing of a finished slice, and the two passes of
 * the image filter of scaled frames. The kernels follow the OpenCL resample
 * program. */
#include "cuda_internal.h"
#include "hxresample.h"

#include <string.h>

/* Products and sums stay apart, as on the CPU path, so that every path
 * stores the same samples. */
__global__ void resampleSliceKernel(const VoxelType *in_array, int in_offset, int in_x_size, int in_stride,
                                    VoxelType *out_array, int out_offset, int out_x_size, int out_y_size,
                                    int minOut, int maxOut, const float *weights, const SampleData *samples,
                                    int samplesOffset, int resampleAxis)
{
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= out_x_size || y >= out_y_size)
        return;
    const SampleData s = samples[samplesOffset + (resampleAxis == 1 ? y : resampleAxis == 0 ? x : 0)];
    const VoxelType *in = in_array + in_offset + (size_t)(resampleAxis == 1 ? s.first : y) * in_x_size
                          + (resampleAxis == 0 ? s.first : x);
    const float *w = weights + s.weightsIndex;
    float acc = 0.0f;
    for (int k = 0; k <= s.last - s.first; ++k)
        acc = __fadd_rn(acc, __fmul_rn(w[k], (float)in[(size_t)k * in_stride]));
    acc = fminf(fmaxf(acc, (float)minOut), (float)maxOut);
    out_array[(size_t)out_offset + (size_t)y * out_x_size + x] = (VoxelType)acc;
}

/* One axis of the image filter; axis 0 reads the source's rows through the x
 * table, axis 1 its columns through the y table. */
__global__ void resampleImageKernel(ImageResampleData data, const SampleData *xSamplesTable,
                                    const SampleData *ySamplesTable, const unsigned char *srcImage,
                                    unsigned char *dstImage, int zeroImage, int axis)
{
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= data.destWidth || y >= (axis == 0 ? data.sourceHeight : data.destHeight))
        return;
    const SampleData *table = axis == 0 ? xSamplesTable : ySamplesTable;
    const int entries = axis == 0 ? data.destWidth : data.destHeight;
    const SampleData s = table[axis == 0 ? x : y];
    const float *w = (const float *)(table + entries) + s.weightsIndex;
    const unsigned char *in = axis == 0 ? srcImage + (size_t)y * data.sourceBytesPerLine + 4 * s.first
                                        : srcImage + (size_t)s.first * data.sourceBytesPerLine + 4 * x;
    const int stride = axis == 0 ? 4 : data.sourceBytesPerLine;
    float acc[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    for (int k = 0; k <= s.last - s.first; ++k) {
        const unsigned char *p = in + (size_t)k * stride;
        for (int c = 0; c < 4; ++c)
            acc[c] += w[k] * (float)p[c];
    }
    hxGpuResampledPixel(acc, dstImage + (size_t)y * data.destBytesPerLine + 4 * x, zeroImage);
}

namespace {

int axisIndex(HXEnum axis)
{
    return axis == HXXAxis ? 0 : axis == HXYAxis ? 1 : 2;
}

} // namespace

extern "C" HXError hxCudaResampleSlice(HXVolume *volume, const VoxelType *input, int inputOffset,
                                       int inputRowLength, int inputStride, VoxelType *output, int outputOffset,
                                       int outputWidth, int outputHeight, int minimum, int maximum,
                                       int weightsOffset, const SampleData *table, int tableOffset, HXEnum axis)
{
    if (!hxCudaStorage(volume))
        return HXErrorInvalidContextState;
    HxDeviceLock lock;
    if (!hxCudaOk(cudaSetDevice(hxCudaStorage(volume)->device)))
        return HXErrorDevice;
    cudaFuncSetCacheConfig(resampleSliceKernel, cudaFuncCachePreferL1);
    const dim3 block(16, 16);
    const dim3 grid(hxCudaBlocks(outputWidth, 16), hxCudaBlocks(outputHeight, 16));
    resampleSliceKernel<<<grid, block>>>(input, inputOffset, inputRowLength, inputStride, output, outputOffset,
                                         outputWidth, outputHeight, minimum, maximum,
                                         (const float *)(table + weightsOffset), table, tableOffset,
                                         axisIndex(axis));
    return hxCudaOk(cudaGetLastError()) ? HXNoError : HXErrorDevice;
}

extern "C" HXError hxCudaStoreSlice(HXVolume *volume, int z)
{
    CUDA_VOLUME_DATA *storage = hxCudaStorage(volume);
    if (!storage || !storage->sliceBuffer || z < 0 || z >= volume->nz)
        return HXErrorInvalidContextState;
    HxDeviceLock lock;
    if (!hxCudaOk(cudaSetDevice(storage->device)))
        return HXErrorDevice;
    cudaMemcpy3DParms copy;
    memset(&copy, 0, sizeof copy);
    copy.srcPtr = make_cudaPitchedPtr(storage->sliceBuffer, (size_t)volume->nx * sizeof(VoxelType),
                                      (size_t)volume->nx, (size_t)volume->ny);
    copy.dstArray = storage->array;
    copy.dstPos = make_cudaPos(0, 0, (size_t)z);
    copy.extent = make_cudaExtent((size_t)volume->nx, (size_t)volume->ny, 1);
    copy.kind = cudaMemcpyDeviceToDevice;
    return hxCudaOk(cudaMemcpy3D(&copy)) ? HXNoError : HXErrorDevice;
}

extern "C" HXError hxCudaUploadResampleTables(const ImageResampleData *data, SampleData **xTable,
                                              SampleData **yTable)
{
    *xTable = NULL;
    *yTable = NULL;
    if (!hxCudaOk(cudaMalloc((void **)xTable, (size_t)data->xTableSize))) {
        *xTable = NULL;
        return HXErrorOutOfMemory;
    }
    if (!hxCudaOk(cudaMalloc((void **)yTable, (size_t)data->yTableSize))) {
        cudaFree(*xTable);
        *xTable = NULL;
        *yTable = NULL;
        return HXErrorOutOfMemory;
    }
    if (!hxCudaOk(cudaMemcpy(*xTable, hxImageXTable(data), (size_t)data->xTableSize, cudaMemcpyHostToDevice))
        || !hxCudaOk(cudaMemcpy(*yTable, hxImageYTable(data), (size_t)data->yTableSize, cudaMemcpyHostToDevice))) {
        hxCudaFreeResampleTables(*xTable, *yTable);
        *xTable = NULL;
        *yTable = NULL;
        return HXErrorDevice;
    }
    return HXNoError;
}

extern "C" void hxCudaFreeResampleTables(SampleData *xTable, SampleData *yTable)
{
    if (xTable)
        cudaFree(xTable);
    if (yTable)
        cudaFree(yTable);
}

/* The render image filtered onto the output image, both in device memory of
 * the current device; the intermediate image has the output's width and the
 * render image's height. With zeroImage the output is overwritten, else the
 * result is composed over it, as on OpenCL. */
extern "C" HXError hxCudaResampleImage(const ImageResampleData *data, const unsigned char *source,
                                       unsigned char *destination, int zeroImage)
{
    SampleData *xTable = NULL;
    SampleData *yTable = NULL;
    if (hxCudaUploadResampleTables(data, &xTable, &yTable) != HXNoError)
        return HXErrorOutOfMemory;
    const size_t intermediateLine = (size_t)data->destWidth * 4;
    unsigned char *intermediate = NULL;
    if (!hxCudaOk(cudaMalloc((void **)&intermediate, intermediateLine * (size_t)data->sourceHeight))) {
        hxCudaFreeResampleTables(xTable, yTable);
        return HXErrorOutOfMemory;
    }
    bool ok = hxCudaOk(cudaMemset(intermediate, 0, intermediateLine * (size_t)data->sourceHeight));
    ImageResampleData first = *data;
    first.destBytesPerLine = (hx_int32)intermediateLine;
    ImageResampleData second = *data;
    second.sourceBytesPerLine = (hx_int32)intermediateLine;
    const dim3 block(16, 16);
    if (ok) {
        resampleImageKernel<<<dim3(hxCudaBlocks(data->destWidth, 16), hxCudaBlocks(data->sourceHeight, 16)),
                              block>>>(first, xTable, yTable, source, intermediate, 1, 0);
        resampleImageKernel<<<dim3(hxCudaBlocks(data->destWidth, 16), hxCudaBlocks(data->destHeight, 16)),
                              block>>>(second, xTable, yTable, intermediate, destination, zeroImage ? 1 : 0, 1);
        ok = hxCudaSynchronized();
    }
    cudaFree(intermediate);
    hxCudaFreeResampleTables(xTable, yTable);
    return ok ? HXNoError : HXErrorDevice;
}
