/* Render program on CUDA: background depth, changes masks and masked
 * copies, as the OpenCL render program computes them. */
#include "cuda_internal.h"
#include "hxresample.h"

__global__ void depthBufferResizeKernel(const float *src, int2 srcDim, float *dst, int2 dstDim,
                                        const unsigned *pixels, float infDepth, float znear, float zfar,
                                        int projectionType)
{
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= dstDim.x || y >= dstDim.y)
        return;
    const int sx = (int)(srcDim.x * (x + 0.5f) / dstDim.x);
    const int sy = (int)(srcDim.y * (y + 0.5f) / dstDim.y);
    const size_t s = (size_t)sy * srcDim.x + sx;
    dst[(size_t)y * dstDim.x + x] = pixels && pixels[s] == 0
                                        ? infDepth
                                        : hxGpuDepthLimit(src[s], znear, zfar, projectionType == HXParallelProjection);
}

__global__ void imageDifferenceKernel(int width, int height, const unsigned *prevImage,
                                      const float *prevDepthBuffer, const unsigned *curImage,
                                      const float *curDepthBuffer, unsigned *mask)
{
    const long long w = (long long)blockIdx.x * blockDim.x + threadIdx.x;
    const long long pixels = (long long)width * height;
    const long long first = w * 32;
    if (first >= pixels)
        return;
    mask[w] = hxGpuChangesWord(w, pixels, prevImage, prevDepthBuffer, curImage, curDepthBuffer);
}

__global__ void copyPixelsByMaskKernel(unsigned *dst, const unsigned *src, int width, int height,
                                       const unsigned *mask)
{
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height)
        return;
    const size_t n = (size_t)y * width + x;
    if (mask[n >> 5] & (1u << (n & 31)))
        dst[n] = src[n];
}

/* Marks the render pixels that feed each changed output pixel; words are
 * shared between threads. */
__global__ void resizeChangesMaskKernelBackward(unsigned *mask, const unsigned *resampledMask,
                                                ImageResampleData resampleData, const SampleData *xSamplesTable,
                                                const SampleData *ySamplesTable)
{
    const long long w = (long long)blockIdx.x * blockDim.x + threadIdx.x;
    const long long pixels = (long long)resampleData.destWidth * resampleData.destHeight;
    const long long first = w * 32;
    if (first >= pixels)
        return;
    const unsigned word = resampledMask[w];
    for (int i = 0; i < 32 && first + i < pixels; ++i) {
        if (!(word & (1u << i)))
            continue;
        const int x = (int)((first + i) % resampleData.destWidth);
        const int y = (int)((first + i) / resampleData.destWidth);
        const SampleData sx = xSamplesTable[x];
        const SampleData sy = ySamplesTable[y];
        for (int v = sy.first; v <= sy.last; ++v) {
            for (int u = sx.first; u <= sx.last; ++u) {
                const int n = v * resampleData.sourceWidth + u;
                atomicOr(&mask[n >> 5], 1u << (n & 31));
            }
        }
    }
}

/* An output pixel changed when any render pixel it is made of changed. */
__global__ void resizeChangesMaskKernelForward(const unsigned *mask, unsigned *resampledMask,
                                               ImageResampleData resampleData, const SampleData *xSamplesTable,
                                               const SampleData *ySamplesTable)
{
    const long long w = (long long)blockIdx.x * blockDim.x + threadIdx.x;
    const long long pixels = (long long)resampleData.destWidth * resampleData.destHeight;
    const long long first = w * 32;
    if (first >= pixels)
        return;
    unsigned word = 0;
    for (int i = 0; i < 32 && first + i < pixels; ++i) {
        const int x = (int)((first + i) % resampleData.destWidth);
        const int y = (int)((first + i) / resampleData.destWidth);
        const SampleData sx = xSamplesTable[x];
        const SampleData sy = ySamplesTable[y];
        int marked = 0;
        for (int v = sy.first; v <= sy.last && !marked; ++v) {
            for (int u = sx.first; u <= sx.last && !marked; ++u) {
                const int n = v * resampleData.sourceWidth + u;
                marked = (mask[n >> 5] >> (n & 31)) & 1;
            }
        }
        if (marked)
            word |= 1u << i;
    }
    resampledMask[w] = word;
}

__global__ void zeroImageMask(unsigned *mask, int cntWords)
{
    const int w = blockIdx.x * blockDim.x + threadIdx.x;
    if (w < cntWords)
        mask[w] = 0;
}

/* Frames on a CUDA device: the render target with the background, the depth
 * limits and the changes mask, prepared before the ray kernels run, and the
 * merge into the caller's output image afterwards. */

#include "hxflags.h"

#include <cuda_gl_interop.h>

#include <math.h>
#include <string.h>

namespace {

template <typename T>
void release(T *&buffer)
{
    if (buffer)
        cudaFree(buffer);
    buffer = NULL;
}

template <typename T>
bool allocate(T *&buffer, size_t count)
{
    if (!hxCudaOk(cudaMalloc((void **)&buffer, count * sizeof(T)))) {
        buffer = NULL;
        return false;
    }
    return true;
}

void forgetPreviousBackground(CUDA_FRAME_BUFFERS *frame)
{
    release(frame->previousColor);
    release(frame->previousDepth);
    frame->previousWidth = frame->previousHeight = 0;
}

void freeFrameBuffers(CUDA_FRAME_BUFFERS *frame)
{
    release(frame->target);
    release(frame->scaledTarget);
    release(frame->background);
    release(frame->backgroundDepth);
    release(frame->depthLimit);
    release(frame->changesMask);
    release(frame->scaledChangesMask);
    release(frame->curve);
    hxCudaFreeResampleTables(frame->resampleX, frame->resampleY);
    frame->resampleX = frame->resampleY = NULL;
}

bool scaledFrame(const HXContext *context)
{
    return context->scaled && context->imageResampleData;
}

size_t maskWords(int width, int height)
{
    return ((size_t)width * (size_t)height + 31) / 32;
}

/* A device copy of caller rows packed without padding, zeros without them. */
template <typename T>
bool uploadRows(T *&buffer, const void *rows, size_t stride, int width, int height)
{
    const size_t rowBytes = (size_t)width * sizeof(T);
    if (!allocate(buffer, (size_t)width * (size_t)height))
        return false;
    const bool ok = rows ? hxCudaOk(cudaMemcpy2D(buffer, rowBytes, rows, stride, rowBytes, (size_t)height,
                                                 cudaMemcpyHostToDevice))
                         : hxCudaOk(cudaMemset(buffer, 0, rowBytes * (size_t)height));
    if (!ok)
        release(buffer);
    return ok;
}

/* A registered GL resource's contents (width x height elements) copied into
 * a new frame buffer; the resource is mapped only for the copy. A buffer
 * object is read through its pointer, a texture or render buffer through
 * its array, which must be at least as large. */
template <typename T>
bool copyResource(T *&buffer, cudaGraphicsResource_t resource, HXEnum kind, int width, int height)
{
    if (!hxCudaOk(cudaGraphicsMapResources(1, &resource, 0)))
        return false;
    const size_t rowBytes = (size_t)width * sizeof(T);
    bool ok = allocate(buffer, (size_t)width * height);
    if (ok && kind == HXGLResourcePBO) {
        void *mapped = NULL;
        size_t size = 0;
        ok = hxCudaOk(cudaGraphicsResourceGetMappedPointer(&mapped, &size, resource))
            && size >= rowBytes * (size_t)height
            && hxCudaOk(cudaMemcpy(buffer, mapped, rowBytes * (size_t)height, cudaMemcpyDeviceToDevice));
    } else if (ok) {
        cudaArray_t array = NULL;
        cudaChannelFormatDesc format;
        cudaExtent extent;
        unsigned flags = 0;
        ok = hxCudaOk(cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0))
            && hxCudaOk(cudaArrayGetInfo(&format, &extent, &flags, array))
            && (size_t)(format.x + format.y + format.z + format.w) == 8 * sizeof(T)
            && extent.width >= (size_t)width && (extent.height ? extent.height : 1) >= (size_t)height
            && hxCudaOk(cudaMemcpy2DFromArray(buffer, rowBytes, array, 0, 0, rowBytes, (size_t)height,
                                              cudaMemcpyDeviceToDevice));
    }
    if (!ok)
        release(buffer);
    ok = hxCudaOk(cudaGraphicsUnmapResources(1, &resource, 0)) && ok;
    return ok;
}

bool backgroundColour(const HXContext *context, const CUDA_CONTEXT_DATA *data, CUDA_FRAME_BUFFERS *frame)
{
    const int width = context->outputWidth;
    const int height = context->outputHeight;
    if (data->colorResource)
        return copyResource(frame->background, data->colorResource, (HXEnum)context->colorResourceKind, width,
                            height);
    return uploadRows(frame->background, context->backgroundImage, 4 * (size_t)width, width, height);
}

bool hasBackgroundDepth(const HXContext *context, const CUDA_CONTEXT_DATA *data)
{
    return context->backgroundDepth || data->depthResource;
}

/* Near and far distance of the projection, as the depth limits need them. */
void depthRange(const HXContext *context, float *znear, float *zfar)
{
    const double *p = context->projectionMatrix;
    if (context->projectionKind == HXParallelProjection) {
        *znear = (float)(-(p[11] + 1.0) / p[10]);
        *zfar = (float)(-(p[11] - 1.0) / p[10]);
    } else {
        *znear = (float)(p[11] / (-p[10] - 1.0));
        *zfar = (float)(p[11] / (1.0 - p[10]));
    }
}

/* The ray-parameter limits of the render pixels from the background depth;
 * needs the background colour on the device. */
bool prepareDepthLimit(const HXContext *context, const CUDA_CONTEXT_DATA *data, CUDA_FRAME_BUFFERS *frame)
{
    const int width = context->outputWidth;
    const int height = context->outputHeight;
    const bool depth = data->depthResource
                           ? copyResource(frame->backgroundDepth, data->depthResource,
                                          (HXEnum)context->depthResourceKind, width, height)
                           : uploadRows(frame->backgroundDepth, context->backgroundDepth, sizeof(float) * (size_t)width,
                                        width, height);
    if (!depth || !allocate(frame->depthLimit, (size_t)frame->renderWidth * frame->renderHeight))
        return false;
    float znear, zfar;
    depthRange(context, &znear, &zfar);
    depthBufferResizeKernel<<<dim3(hxCudaBlocks(frame->renderWidth, 16), hxCudaBlocks(frame->renderHeight, 16)),
                              dim3(16, 16)>>>(frame->backgroundDepth, make_int2(width, height), frame->depthLimit,
                                              make_int2(frame->renderWidth, frame->renderHeight), frame->background,
                                              INFINITY, znear, zfar, context->projectionKind);
    return hxCudaOk(cudaGetLastError());
}

/* The changes mask of an incremental frame and, when scaled, its render-size
 * counterpart. */
bool buildChangesMasks(const HXContext *context, CUDA_FRAME_BUFFERS *frame)
{
    const int width = context->outputWidth;
    const int height = context->outputHeight;
    const size_t words = maskWords(width, height);
    if (!allocate(frame->changesMask, words))
        return false;
    imageDifferenceKernel<<<hxCudaBlocks((long long)words, 256), 256>>>(
        width, height, frame->previousColor, frame->previousDepth, frame->background, frame->backgroundDepth,
        frame->changesMask);
    if (!hxCudaOk(cudaGetLastError()))
        return false;
    if (!scaledFrame(context))
        return true;
    const ImageResampleData *resample = context->imageResampleData;
    const size_t renderWords = maskWords(frame->renderWidth, frame->renderHeight);
    if (!allocate(frame->scaledChangesMask, renderWords)
        || hxCudaUploadResampleTables(resample, &frame->resampleX, &frame->resampleY) != HXNoError)
        return false;
    zeroImageMask<<<hxCudaBlocks((long long)renderWords, 256), 256>>>(frame->scaledChangesMask, (int)renderWords);
    /* Marked render pixels feed output pixels beyond the changed ones; those
     * join the mask, and the render pixels they need are marked in turn. */
    const unsigned blocks = hxCudaBlocks((long long)words, 256);
    resizeChangesMaskKernelBackward<<<blocks, 256>>>(frame->scaledChangesMask, frame->changesMask, *resample,
                                                     frame->resampleX, frame->resampleY);
    resizeChangesMaskKernelForward<<<blocks, 256>>>(frame->scaledChangesMask, frame->changesMask, *resample,
                                                    frame->resampleX, frame->resampleY);
    resizeChangesMaskKernelBackward<<<blocks, 256>>>(frame->scaledChangesMask, frame->changesMask, *resample,
                                                     frame->resampleX, frame->resampleY);
    return hxCudaOk(cudaGetLastError());
}

/* The target of a scaled frame beside the output-size one; the ray kernels
 * write every one of its pixels. */
bool prepareScaledTarget(const HXContext *context, CUDA_FRAME_BUFFERS *frame)
{
    if (!frame->target)
        return false;
    if (!scaledFrame(context))
        return true;
    return allocate(frame->scaledTarget, 4 * (size_t)frame->renderWidth * frame->renderHeight);
}

/* The frame's device made current, its sizes set and the buffers of the
 * last frame gone; null without CUDA data for the layer. */
CUDA_CONTEXT_DATA *startFrame(HXContext *context, int layer)
{
    CUDA_CONTEXT_DATA *data = hxCudaContextData(context);
    if (!data || layer < 0 || layer >= data->layerCount || data->layers[layer].device < 0)
        return NULL;
    CUDA_FRAME_BUFFERS *frame = &data->frame;
    freeFrameBuffers(frame);
    frame->device = data->layers[layer].device;
    frame->renderWidth = scaledFrame(context) ? context->imageResampleData->sourceWidth : context->outputWidth;
    frame->renderHeight = scaledFrame(context) ? context->imageResampleData->sourceHeight : context->outputHeight;
    return hxCudaOk(cudaSetDevice(frame->device)) ? data : NULL;
}

HXError registerResource(HXContext *context, cudaGraphicsResource_t CUDA_CONTEXT_DATA::*slot, unsigned int object,
                         HXEnum kind)
{
    if (object != 0 && kind != HXGLResourcePBO && kind != HXGLResourceRenderBuffer && kind != HXGLResourceTexture)
        return HXErrorBadValue;
    CUDA_CONTEXT_DATA *data = hxCudaContextData(context);
    if (!data)
        return HXErrorInvalidContextState;
    HxDeviceLock lock;
    if (data->*slot) {
        cudaGraphicsUnregisterResource(data->*slot);
        data->*slot = NULL;
    }
    if (object == 0)
        return HXNoError;
    cudaGraphicsResource_t resource = NULL;
    const unsigned flags = cudaGraphicsRegisterFlagsReadOnly;
    const cudaError_t status
        = kind == HXGLResourcePBO ? cudaGraphicsGLRegisterBuffer(&resource, object, flags)
                                  : cudaGraphicsGLRegisterImage(&resource, object,
                                                                kind == HXGLResourceTexture ? 0x0DE1 /* GL_TEXTURE_2D */
                                                                                            : 0x8D41 /* GL_RENDERBUFFER */,
                                                                flags);
    if (!hxCudaOk(status))
        return HXErrorDevice;
    data->*slot = resource;
    return HXNoError;
}

} // namespace

void hxCudaFreeFrameHistory(CUDA_CONTEXT_DATA *data)
{
    freeFrameBuffers(&data->frame);
    forgetPreviousBackground(&data->frame);
}

void hxCudaReleaseGLResources(CUDA_CONTEXT_DATA *data)
{
    if (data->colorResource)
        cudaGraphicsUnregisterResource(data->colorResource);
    if (data->depthResource)
        cudaGraphicsUnregisterResource(data->depthResource);
    data->colorResource = data->depthResource = NULL;
}

extern "C" HXError hxCudaSetBackgroundImageResource(HXContext *context, unsigned int object, HXEnum kind)
{
    return registerResource(context, &CUDA_CONTEXT_DATA::colorResource, object, kind);
}

extern "C" HXError hxCudaSetBackgroundDepthResource(HXContext *context, unsigned int object, HXEnum kind)
{
    return registerResource(context, &CUDA_CONTEXT_DATA::depthResource, object, kind);
}

extern "C" void hxCudaFreeFrameBuffers(HXContext *context)
{
    CUDA_CONTEXT_DATA *data = hxCudaContextData(context);
    if (!data)
        return;
    HxDeviceLock lock;
    if (data->frame.device >= 0)
        cudaSetDevice(data->frame.device);
    freeFrameBuffers(&data->frame);
}

extern "C" HXError hxCudaPrepareFrame(HXContext *context, int layer, int incremental)
{
    HxDeviceLock lock;
    CUDA_CONTEXT_DATA *data = startFrame(context, layer);
    if (!data)
        return HXErrorInvalidContextState;
    CUDA_FRAME_BUFFERS *frame = &data->frame;
    const int width = context->outputWidth;
    const int height = context->outputHeight;
    const size_t pixels = (size_t)width * height;
    HXError error = HXNoError;
    if (!(context->flags & HX_FLAG_BACKGROUND_IMAGE)) {
        forgetPreviousBackground(frame);
        if (!uploadRows(frame->target, NULL, 0, 4 * width, height))
            error = HXErrorOutOfMemory;
    } else if (incremental && !context->backgroundImage && !data->colorResource && !frame->previousColor) {
        return HXErrorInvalidContextState;
    } else {
        bool ok = backgroundColour(context, data, frame);
        if (ok && hasBackgroundDepth(context, data))
            ok = prepareDepthLimit(context, data, frame);
        if (frame->previousWidth != width || frame->previousHeight != height || frame->previousDevice != frame->device)
            forgetPreviousBackground(frame);
        if (ok && incremental)
            ok = buildChangesMasks(context, frame);
        ok = ok && allocate(frame->target, 4 * pixels)
            && hxCudaOk(cudaMemcpy(frame->target, frame->background, 4 * pixels, cudaMemcpyDeviceToDevice));
        error = ok ? HXNoError : HXErrorOutOfMemory;
    }
    if (error == HXNoError && !prepareScaledTarget(context, frame))
        error = HXErrorOutOfMemory;
    if (error == HXNoError && frame->background) {
        /* This frame's background is what the next one compares with. */
        forgetPreviousBackground(frame);
        if (frame->backgroundDepth) {
            frame->previousColor = frame->background;
            frame->previousDepth = frame->backgroundDepth;
            frame->background = NULL;
            frame->backgroundDepth = NULL;
            frame->previousWidth = width;
            frame->previousHeight = height;
            frame->previousDevice = frame->device;
        }
    }
    if (error == HXNoError && !hxCudaSynchronized())
        error = HXErrorOutOfMemory;
    if (error != HXNoError)
        freeFrameBuffers(frame);
    return error;
}

extern "C" HXError hxCudaPrepareFrameOver(HXContext *context, int layer)
{
    HxDeviceLock lock;
    CUDA_CONTEXT_DATA *data = startFrame(context, layer);
    if (!data)
        return HXErrorInvalidContextState;
    CUDA_FRAME_BUFFERS *frame = &data->frame;
    /* The background kept here is that of frames drawn on this device alone;
     * after this frame it no longer tells what changed. */
    forgetPreviousBackground(frame);
    bool ok = true;
    if ((context->flags & HX_FLAG_BACKGROUND_IMAGE) && hasBackgroundDepth(context, data))
        ok = backgroundColour(context, data, frame) && prepareDepthLimit(context, data, frame);
    ok = ok
        && uploadRows(frame->target, context->outputImage, (size_t)context->outputBytesPerLine, 4 * context->outputWidth,
                      context->outputHeight)
        && prepareScaledTarget(context, frame) && hxCudaSynchronized();
    if (!ok)
        freeFrameBuffers(frame);
    return ok ? HXNoError : HXErrorOutOfMemory;
}

extern "C" HXError hxCudaFinishFrame(HXContext *context, int copy)
{
    CUDA_CONTEXT_DATA *data = hxCudaContextData(context);
    if (!data)
        return HXNoError;
    HxDeviceLock lock;
    CUDA_FRAME_BUFFERS *frame = &data->frame;
    HXError error = HXNoError;
    if (copy && frame->target && hxCudaOk(cudaSetDevice(frame->device))) {
        const int width = context->outputWidth;
        const int height = context->outputHeight;
        const size_t rowBytes = 4 * (size_t)width;
        const size_t stride = (size_t)context->outputBytesPerLine;
        unsigned char *result = frame->target;
        unsigned char *merged = NULL;
        if (frame->changesMask) {
            /* The caller's image still holds the previous frame: only the
             * changed pixels are replaced. */
            bool ok = uploadRows(merged, context->outputImage, stride, 4 * width, height);
            if (ok) {
                copyPixelsByMaskKernel<<<dim3(hxCudaBlocks(width, 16), hxCudaBlocks(height, 16)), dim3(16, 16)>>>(
                    (unsigned *)merged, (const unsigned *)frame->target, width, height, frame->changesMask);
                ok = hxCudaOk(cudaGetLastError());
            }
            if (!ok)
                error = HXErrorDevice;
            result = merged;
        }
        if (error == HXNoError
            && !hxCudaOk(cudaMemcpy2D(context->outputImage, stride, result, rowBytes, rowBytes, (size_t)height,
                                      cudaMemcpyDeviceToHost)))
            error = HXErrorDevice;
        release(merged);
    }
    freeFrameBuffers(frame);
    return error;
}
