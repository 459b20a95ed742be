/* Frames on an OpenCL device: the render target with the background, the
 * depth limits and the changes mask; the ray-casting launch for one layer or
 * fused layers; the merge into the caller's output image. */
#include "opencl_internal.h"
#include "hxcontext.h"
#include "hxflags.h"
#include "hxopencl.h"
#include "hxvolume.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Draws a frame on an OpenCL device and brings it back into the caller's output image. A prepare
   call has to come first: it picks device and sizes and fills the target, from the background or
   zeros in hxOpenCLPrepareFrame, from the present output image in hxOpenCLPrepareFrameOver.
   hxOpenCLRenderFrame then traces into that target, or into a render-size one that is resampled
   into it, and hxOpenCLFinishFrame reads the pixels back. The steps share the OPENCL_FRAME_BUFFERS
   of the context data. Of its buffers only the previous background and its depth outlive the
   frame, for an incremental frame to compare with. */
enum {
    HX_KERNEL_DEPTH_RESIZE = 0,
    HX_KERNEL_IMAGE_DIFFERENCE = 1,
    HX_KERNEL_COPY_BY_MASK = 2,
    HX_KERNEL_MASK_BACKWARD = 3,
    HX_KERNEL_MASK_FORWARD = 4,
    HX_KERNEL_ZERO_MASK = 5
};
/* Positions in the kernel array of the trace program; they start at zero again because each
   program has its own array. hxOpenCLRenderFrame picks one by the number of layers and by whether
   the trace method shades. */
enum {
    HX_KERNEL_CAST_RAY = 0,
    HX_KERNEL_CAST_RAY_NO_SHADE = 1,
    HX_KERNEL_CAST_RAY_FUSED = 2,
    HX_KERNEL_CAST_RAY_NO_SHADE_FUSED = 3,
    HX_KERNEL_CAST_RAY_FUSED2 = 4,
    HX_KERNEL_CAST_RAY_NO_SHADE_FUSED2 = 5
};

/* A fused launch draws the first layers up to this number: with six layers in the context, layers
   0 to 3 take part. The general fused kernels take one image argument for each of these slots, so
   the number and their signature change together. */
#define HX_MAX_FUSED_LAYERS 4

/* Setting the handle to NULL makes a second release a no-op and lets callers use a NULL buffer as
   their sign of failure. */
static void hxRelease(cl_mem *buffer)
{
    if (*buffer)
        clReleaseMemObject(*buffer);
    *buffer = NULL;
}

/* The zero sizes make the size test in hxPrepareBackground fail for the next real frame, so
   nothing stale is taken for a usable background. */
static void hxForgetPreviousBackground(OPENCL_FRAME_BUFFERS *frame)
{
    hxRelease(&frame->previousColor);
    hxRelease(&frame->previousDepth);
    frame->previousWidth = frame->previousHeight = 0;
}

/* Runs at the start of a frame, on a failed preparation and at the end of a frame. previousColor
   and previousDepth are left alone on purpose, since the next incremental frame is compared with
   them. */
void hxOpenCLFreeFrameBuffers(HXContext *context)
{
    OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
    if (!data)
        return;
    OPENCL_FRAME_BUFFERS *frame = &data->frame;
    hxRelease(&frame->target);
    hxRelease(&frame->scaledTarget);
    hxRelease(&frame->background);
    hxRelease(&frame->backgroundDepth);
    hxRelease(&frame->depthLimit);
    hxRelease(&frame->changesMask);
    hxRelease(&frame->scaledChangesMask);
    hxRelease(&frame->curve);
    hxOpenCLFreeResampleTables(frame->resampleX, frame->resampleY);
    frame->resampleX = frame->resampleY = NULL;
}

/* Unlike hxOpenCLFreeFrameBuffers this drops the kept background too, so the next frame finds
   nothing to compare with. */
void hxOpenCLFreeFrameHistory(OPENCL_CONTEXT_DATA *data)
{
    OPENCL_FRAME_BUFFERS *frame = &data->frame;
    hxRelease(&frame->target);
    hxRelease(&frame->scaledTarget);
    hxRelease(&frame->background);
    hxRelease(&frame->backgroundDepth);
    hxRelease(&frame->depthLimit);
    hxRelease(&frame->changesMask);
    hxRelease(&frame->scaledChangesMask);
    hxRelease(&frame->curve);
    hxOpenCLFreeResampleTables(frame->resampleX, frame->resampleY);
    hxForgetPreviousBackground(frame);
}

static int hxScaledFrame(const HXContext *context)
{
    /* Both the flag and the resampling data are needed; with either one missing the frame is
       rendered at output size. */
    return context->scaled && context->imageResampleData;
}

/* A device buffer holding a packed copy of caller rows (or zeros without
 * them). */
static cl_mem hxUploadRows(OPENCL_DEVICE_RECORD *record, cl_command_queue queue, const uint8_t *rows,
                           size_t stride, int width, int height, size_t pixelBytes)
{
    const size_t rowBytes = pixelBytes * (size_t)width;
    /* Cleared memory is what gives the zero image when rows is NULL, as the copy loop below is
       then never entered. */
    uint8_t *packed = calloc((size_t)height, rowBytes);
    if (!packed)
        return NULL;
    /* The stride counts bytes and may exceed the row: 100 pixels of 4 bytes in a stride of 512 are
       packed to 400 bytes a row, so the device sees no padding. */
    for (int y = 0; rows && y < height; ++y)
        memcpy(packed + (size_t)y * rowBytes, rows + (size_t)y * stride, rowBytes);
    cl_mem buffer = hxOpenCLAllocBuffer(record, rowBytes * (size_t)height);
    /* A failed write releases the buffer and leaves it NULL, so the caller has a single failure
       value to test. The write blocks, which is why the packed copy can be freed right after it. */
    if (buffer && hxOpenCLWriteBuffer(queue, buffer, packed, rowBytes * (size_t)height) != CL_SUCCESS)
        hxRelease(&buffer);
    free(packed);
    return buffer;
}

static size_t hxMaskWords(int width, int height)
{
    /* One bit stands for one pixel and rows are not padded to whole words: 10 by 10 pixels are 100
       bits, and (100 + 31) / 32 gives 4 words. */
    return ((size_t)width * (size_t)height + 31) / 32;
}

/* Launches one work item for each mask word. The count is rounded up to a multiple of 256, so 4
   words start 256 items, and a kernel has to tell the surplus items from its size arguments. */
static cl_int hxRunWords(cl_command_queue queue, cl_kernel kernel, const HXKernelArg *args, int count,
                         size_t words)
{
    const size_t global[1] = { words };
    const size_t block[1] = { 256 };
    return hxOpenCLLaunch(queue, kernel, args, count, 1, global, block, 0);
}

/* The changes mask of an incremental frame and, when scaled, its render-size
 * counterpart. */
static HXError hxBuildChangesMasks(HXContext *context, OPENCL_DEVICE_RECORD *record,
                                   OPENCL_FRAME_BUFFERS *frame)
{
    const cl_int width = context->outputWidth;
    const cl_int height = context->outputHeight;
    const size_t words = hxMaskWords(width, height);
    /* hxPrepareBackground has loaded the render program and uploaded the new background before
       this point; both are needed here. */
    cl_kernel difference = hxOpenCLKernel(record, HX_OPENCL_RENDER_PROGRAM, HX_KERNEL_IMAGE_DIFFERENCE);
    frame->changesMask = hxOpenCLAllocBuffer(record, words * sizeof(cl_uint));
    if (!difference || !frame->changesMask)
        return HXErrorOutOfMemory;
    const HXKernelArg args[] = { HX_ARG(width), HX_ARG(height), HX_ARG(frame->previousColor),
                                 HX_ARG(frame->previousDepth), HX_ARG(frame->background),
                                 HX_ARG(frame->backgroundDepth), HX_ARG(frame->changesMask) };
    if (hxRunWords(frame->queue, difference, args, 7, words) != CL_SUCCESS)
        return HXErrorOutOfMemory;
    /* At output size one mask serves both the tracing and the final merge, so no second one is
       made. */
    if (!hxScaledFrame(context))
        return HXNoError;
    const ImageResampleData *resample = context->imageResampleData;
    /* The render-size mask has its own word count, taken from the render size and not from the
       output size. */
    const cl_int renderWords = (cl_int)hxMaskWords(frame->renderWidth, frame->renderHeight);
    cl_kernel zero = hxOpenCLKernel(record, HX_OPENCL_RENDER_PROGRAM, HX_KERNEL_ZERO_MASK);
    cl_kernel backward = hxOpenCLKernel(record, HX_OPENCL_RENDER_PROGRAM, HX_KERNEL_MASK_BACKWARD);
    cl_kernel forward = hxOpenCLKernel(record, HX_OPENCL_RENDER_PROGRAM, HX_KERNEL_MASK_FORWARD);
    frame->scaledChangesMask = hxOpenCLAllocBuffer(record, (size_t)renderWords * sizeof(cl_uint));
    if (!zero || !backward || !forward || !frame->scaledChangesMask
        || hxOpenCLUploadResampleTables(record, resample, &frame->resampleX, &frame->resampleY) != HXNoError)
        return HXErrorOutOfMemory;
    /* The passes below add marks to this mask, so it has to be zeroed before the first of them. */
    const HXKernelArg zeroArgs[] = { HX_ARG(frame->scaledChangesMask), HX_ARG(renderWords) };
    /* The resampling record travels by value: its fields only. */
    ImageResampleData fields = *resample;
    const HXKernelArg passArgs[] = { HX_ARG(frame->scaledChangesMask), HX_ARG(frame->changesMask),
                                     HX_ARG(fields), HX_ARG(frame->resampleX), HX_ARG(frame->resampleY) };
    /* The zero pass covers the words of the render mask, while the three passes after it run over
       the words of the output mask. Each pass reads what the one before it marked, so their order
       matters, and a failed launch skips the rest. */
    cl_int status = hxRunWords(frame->queue, zero, zeroArgs, 2, (size_t)renderWords);
    /* Marked render pixels feed output pixels beyond the changed ones; those
     * join the mask, and the render pixels they need are marked in turn. */
    if (status == CL_SUCCESS)
        status = hxRunWords(frame->queue, backward, passArgs, 5, words);
    if (status == CL_SUCCESS)
        status = hxRunWords(frame->queue, forward, passArgs, 5, words);
    if (status == CL_SUCCESS)
        status = hxRunWords(frame->queue, backward, passArgs, 5, words);
    return status == CL_SUCCESS ? HXNoError : HXErrorOutOfMemory;
}

/* Near and far distance of the projection, as the depth limits need them. */
static void hxDepthRange(const HXContext *context, float *znear, float *zfar)
{
    /* Solves the projection for the distances whose clip depth is -1 and +1. In the parallel case
       p[10] * z + p[11] equals -1 or 1: with 2 and -3 this gives near 1 and far 2. In the other
       case it equals -z or z: with 3 and -4 the result is again near 1 and far 2. */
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
static HXError hxPrepareDepthLimit(HXContext *context, OPENCL_DEVICE_RECORD *record,
                                   OPENCL_FRAME_BUFFERS *frame)
{
    const int width = context->outputWidth;
    const int height = context->outputHeight;
    /* The caller's depth rows are taken as tightly packed floats at output size, hence a stride of
       exactly one row. */
    frame->backgroundDepth = hxUploadRows(record, frame->queue, (const uint8_t *)context->backgroundDepth,
                                          sizeof(float) * (size_t)width, width, height, sizeof(float));
    /* The limits are kept at render size, one float for each ray, although the depth they come
       from has the output size. */
    frame->depthLimit = hxOpenCLAllocBuffer(record, (size_t)frame->renderWidth * frame->renderHeight
                                                * sizeof(float));
    cl_kernel resize = hxOpenCLKernel(record, HX_OPENCL_RENDER_PROGRAM, HX_KERNEL_DEPTH_RESIZE);
    if (!frame->backgroundDepth || !frame->depthLimit || !resize)
        return HXErrorOutOfMemory;
    const cl_int2 source = { { width, height } };
    const cl_int2 destination = { { frame->renderWidth, frame->renderHeight } };
    const cl_float infinite = INFINITY;
    cl_float znear, zfar;
    hxDepthRange(context, &znear, &zfar);
    const cl_int kind = context->projectionKind;
    const HXKernelArg args[] = { HX_ARG(frame->backgroundDepth), HX_ARG(source), HX_ARG(frame->depthLimit),
                                 HX_ARG(destination), HX_ARG(frame->background), HX_ARG(infinite),
                                 HX_ARG(znear), HX_ARG(zfar), HX_ARG(kind) };
    /* One work item for each render pixel, rounded up to blocks: 100 by 50 pixels launch as 112 by
       64 items. The true size travels in the destination argument. */
    const size_t global[2] = { (size_t)frame->renderWidth, (size_t)frame->renderHeight };
    const size_t block[2] = { 16, 16 };
    if (hxOpenCLLaunch(frame->queue, resize, args, 9, 2, global, block, 0) != CL_SUCCESS)
        return HXErrorOutOfMemory;
    return HXNoError;
}

/* The steps depend on each other: the depth limits need the uploaded colour, and the changes masks
   need colour, depth and a previous background that is known to fit. */
static HXError hxPrepareBackground(HXContext *context, OPENCL_DEVICE_RECORD *record,
                                   OPENCL_FRAME_BUFFERS *frame, int incremental)
{
    if (!hxOpenCLProgramKernels(record, HX_OPENCL_RENDER_PROGRAM))
        return HXErrorDevice;
    const int width = context->outputWidth;
    const int height = context->outputHeight;
    /* Without a background image this uploads zeros, so the buffer exists in either case and marks
       the frame as one with a background. */
    frame->background = hxUploadRows(record, frame->queue, context->backgroundImage, 4 * (size_t)width, width,
                                     height, 4);
    if (!frame->background)
        return HXErrorOutOfMemory;
    /* Without background depth both depth buffers stay NULL, and NULL is what the kernels then
       receive for them. */
    if (context->backgroundDepth) {
        const HXError error = hxPrepareDepthLimit(context, record, frame);
        if (error != HXNoError)
            return error;
    }
    /* The difference kernel reads old and new pixels with one width and height, and a buffer
       belongs to the OpenCL context it was created in. A background of another size or device is
       therefore dropped before the masks are built. */
    if (frame->previousWidth != width || frame->previousHeight != height
        || frame->previousDevice != frame->device)
        hxForgetPreviousBackground(frame);
    if (incremental) {
        const HXError error = hxBuildChangesMasks(context, record, frame);
        if (error != HXNoError)
            return error;
    }
    return HXNoError;
}

/* The frame's device and sizes, with the buffers of the last frame gone. */
static OPENCL_DEVICE_RECORD *hxStartFrame(HXContext *context, OPENCL_CONTEXT_DATA *data, int layer)
{
    OPENCL_FRAME_BUFFERS *frame = &data->frame;
    /* The old buffers go before the sizes and the device change, since they belong to the old
       ones. The previous background survives this call. */
    hxOpenCLFreeFrameBuffers(context);
    frame->device = data->layers[layer].device;
    frame->queue = data->layers[layer].queue;
    /* The source side of the resampling is the render size and its destination is the output: a
       frame traced at 320 by 240 may fill an output of 640 by 480. */
    frame->renderWidth = hxScaledFrame(context) ? context->imageResampleData->sourceWidth : context->outputWidth;
    frame->renderHeight = hxScaledFrame(context) ? context->imageResampleData->sourceHeight
                                                 : context->outputHeight;
    return hxOpenCLGetDevice(frame->device);
}

/* The render target of a scaled frame beside the output-size one. */
static HXError hxPrepareScaledTarget(HXContext *context, OPENCL_DEVICE_RECORD *record,
                                     OPENCL_FRAME_BUFFERS *frame)
{
    /* The target is tested here for both prepare functions, which pass it on without a test of
       their own. */
    if (!frame->target)
        return HXErrorOutOfMemory;
    if (!hxScaledFrame(context))
        return HXNoError;
    frame->scaledTarget = hxOpenCLAllocBuffer(record, 4 * (size_t)frame->renderWidth * frame->renderHeight);
    /* An incremental frame has uploaded the resampling tables already while building its masks, so
       they are uploaded only when absent. A failure releases the scaled target, and the return
       below then reports it. */
    if (frame->scaledTarget && !frame->resampleX
        && hxOpenCLUploadResampleTables(record, context->imageResampleData, &frame->resampleX,
                                        &frame->resampleY) != HXNoError)
        hxRelease(&frame->scaledTarget);
    return frame->scaledTarget ? HXNoError : HXErrorOutOfMemory;
}

/* Prepares a frame that starts afresh. The layer has to be prepared first, because hxStartFrame
   takes device and queue from it. On failure the frame's buffers are released, so
   hxOpenCLRenderFrame finds no target and refuses to run. */
HXError hxOpenCLPrepareFrame(HXContext *context, int layer, int incremental)
{
    HXError error = hxOpenCLPrepareLayer(context, layer);
    if (error != HXNoError)
        return error;
    OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
    OPENCL_FRAME_BUFFERS *frame = &data->frame;
    OPENCL_DEVICE_RECORD *record = hxStartFrame(context, data, layer);
    const int width = context->outputWidth;
    const int height = context->outputHeight;
    /* Without a background image the frame starts from transparent zeros, in the caller's image as
       well as in the target. There is nothing to keep for a later comparison, so the history is
       dropped too. */
    if (!(context->flags & HX_FLAG_BACKGROUND_IMAGE)) {
        hxForgetPreviousBackground(frame);
        for (int y = 0; y < height; ++y)
            memset(context->outputImage + (size_t)y * context->outputBytesPerLine, 0, 4 * (size_t)width);
    } else if (incremental && !context->backgroundImage && !frame->previousColor) {
        /* With no new background and none kept, an incremental frame has nothing to compare.
           hxStartFrame has already released the old buffers, so no cleanup is needed. */
        return HXErrorInvalidContextState;
    } else {
        error = hxPrepareBackground(context, record, frame, incremental);
    }
    if (error == HXNoError) {
        /* The target starts as a copy of the background, or as zeros without one, and the rays are
           composed over it. */
        frame->target = frame->background
            ? hxOpenCLAllocBuffer(record, 4 * (size_t)width * height)
            : hxUploadRows(record, frame->queue, NULL, 0, width, height, 4);
        /* The copy returns an OpenCL status, so any nonzero value is a failure; the released
           target makes hxPrepareScaledTarget report it. */
        if (frame->target && frame->background
            && hxOpenCLCopyBuffer(frame->queue, frame->target, 0, frame->background, 0, 4 * (size_t)width * height))
            hxRelease(&frame->target);
        error = hxPrepareScaledTarget(context, record, frame);
    }
    if (error == HXNoError && frame->background) {
        /* This frame's background is what the next one compares with. */
        hxForgetPreviousBackground(frame);
        /* Colour and depth are kept as a pair or not at all. The handles move rather than being
           copied: clearing the frame's own fields keeps hxOpenCLFreeFrameBuffers from releasing
           them. Rendering can do without them by now, as the target holds the pixels and
           depthLimit the depth. */
        if (context->backgroundImage && context->backgroundDepth) {
            frame->previousColor = frame->background;
            frame->previousDepth = frame->backgroundDepth;
            frame->background = frame->backgroundDepth = NULL;
            frame->previousWidth = width;
            frame->previousHeight = height;
            frame->previousDevice = frame->device;
        }
    }
    if (error != HXNoError)
        hxOpenCLFreeFrameBuffers(context);
    return error;
}

/* Prepares a frame that draws over what the output image already holds. No changes mask is built,
   so hxOpenCLFinishFrame later replaces the whole image. */
HXError hxOpenCLPrepareFrameOver(HXContext *context, int layer)
{
    HXError error = hxOpenCLPrepareLayer(context, layer);
    if (error != HXNoError)
        return error;
    OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
    OPENCL_FRAME_BUFFERS *frame = &data->frame;
    OPENCL_DEVICE_RECORD *record = hxStartFrame(context, data, layer);
    /* The background kept here is that of frames drawn on this device
     * alone; after this frame it no longer tells what changed. */
    hxForgetPreviousBackground(frame);
    const int width = context->outputWidth;
    const int height = context->outputHeight;
    /* The background serves only the depth limits here, its colour being an input of the depth
       kernel. Without background depth neither is uploaded. */
    if ((context->flags & HX_FLAG_BACKGROUND_IMAGE) && context->backgroundDepth) {
        if (!hxOpenCLProgramKernels(record, HX_OPENCL_RENDER_PROGRAM))
            error = HXErrorDevice;
        if (error == HXNoError) {
            frame->background = hxUploadRows(record, frame->queue, context->backgroundImage, 4 * (size_t)width,
                                             width, height, 4);
            error = frame->background ? hxPrepareDepthLimit(context, record, frame) : HXErrorOutOfMemory;
        }
    }
    if (error == HXNoError) {
        /* The caller's pixels become the start of the target, so the new layer is composed over
           them instead of over the background. */
        frame->target = hxUploadRows(record, frame->queue, context->outputImage,
                                     (size_t)context->outputBytesPerLine, width, height, 4);
        error = hxPrepareScaledTarget(context, record, frame);
    }
    if (error != HXNoError)
        hxOpenCLFreeFrameBuffers(context);
    return error;
}

static void hxSetRow(HX_CL_FLOAT4 *row, const double *m)
{
    for (int c = 0; c < 4; ++c)
        row->s[c] = (float)m[c];
}

/* Fills the camera part of the kernel arguments. A negative layer means a fused frame, which takes
   its camera and light from layer 0. The render size must already be set by a prepare call. */
HXError hxOpenCLComputeFrameData(HXContext *context, int layer, RAY_CAST_DATA_OPENCL_DEVICE *out)
{
    OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
    const int index = layer < 0 ? 0 : layer;
    const HXLayer *target = hxContextLayer(context, index);
    if (!data || !target || !target->volume)
        return HXErrorInvalidContextState;
    const OPENCL_FRAME_BUFFERS *frame = &data->frame;
    const HXVolume *volume = target->volume;
    /* Fields not set below stay zero, among them the flags and curveYScale, which
       hxOpenCLRenderFrame fills in when it needs them. */
    memset(out, 0, sizeof *out);
    out->layer = index;
    const int width = frame->renderWidth;
    HXGpuFrameCamera camera;
    const HXError status = hxComputeGpuFrameCamera(context, index, &camera);
    if (status != HXNoError)
        return status;
    /* camera.im holds its 16 values row after row, so row r starts at element 4 * r. */
    for (int r = 0; r < 4; ++r)
        hxSetRow(&out->im[r], camera.im + 4 * r);
    const int size[3] = { volume->nx, volume->ny, volume->nz };
    for (int c = 0; c < 3; ++c) {
        out->scale.s[c] = (float)camera.scale[c];
        out->modelDimension.s[c] = size[c];
        out->light.s[c] = (float)camera.light[c];
        out->screenOffset.s[c] = (float)camera.screenOffset[c];
    }
    out->mipRange.s[0] = (float)camera.mipRange[0];
    out->mipRange.s[1] = (float)camera.mipRange[1];
    out->modelScale.s[0] = (float)camera.modelScale[0];
    out->modelScale.s[1] = (float)camera.modelScale[1];
    out->projection = context->projectionKind;
    /* One stride counts bytes and the other counts floats: at a render width of 640 they are 2560
       and 640. */
    out->image_bytes_per_scan = 4 * width;
    out->depth_buffer_width = width;
    return HXNoError;
}

/* The light of the frame's layer in every rendered layer's voxel space. */
static void hxTransformLights(HXContext *context, OPENCL_CONTEXT_DATA *data, const HX_CL_FLOAT3 *light,
                              int first, int last, int fused)
{
    for (int i = first; i <= last; ++i) {
        OPENCL_LAYER_COMMON *common = &data->layers[i].common;
        /* With w at zero a direction ignores the translation in the matrix, while a position takes
           it along. Under a pure shift of 10 in x, the light (1, 0, 0) stays (1, 0, 0) as a
           direction and becomes (11, 0, 0) as a position. */
        const float w = context->lightType == HXLightDirectional ? 0.0f : 1.0f;
        float v[3];
        for (int r = 0; r < 3; ++r) {
            /* A single layer uses the light as it is, because the frame data were computed for
               that very layer. Fused layers each convert it from the space of layer 0. */
            v[r] = fused ? common->layerMatrix[r].s[0] * light->s[0] + common->layerMatrix[r].s[1] * light->s[1]
                    + common->layerMatrix[r].s[2] * light->s[2] + common->layerMatrix[r].s[3] * w
                         : light->s[r];
        }
        if (context->lightType == HXLightDirectional) {
            /* The matrix may scale, so a direction is brought back to unit length: (0, 3, 4) has
               length 5 and becomes (0, 0.6, 0.8). A zero vector is left as it is, which avoids a
               division by zero. */
            const float length = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (int r = 0; r < 3 && length > 0.0f; ++r)
                v[r] /= length;
        }
        /* The result lands in the host copy of the layer's common data; it reaches the device when
           hxOpenCLRenderFrame writes that record. */
        for (int r = 0; r < 3; ++r)
            common->shadeData.light.s[r] = v[r];
    }
}

static HXError hxUploadCurve(HXContext *context, OPENCL_DEVICE_RECORD *record, OPENCL_FRAME_BUFFERS *frame,
                             int layer, RAY_CAST_DATA_OPENCL_DEVICE *rcd)
{
    double scale = 0.0;
    const int width = frame->renderWidth;
    HXCurvePoint *curve = hxPrepareCurve(context, layer, rcd->screenOffset.s[0], rcd->modelScale.s[0], width,
                                         &scale);
    /* Each image column takes three cl_float4 entries, position, row direction and depth
       direction: column 5 uses entries 15 to 17. The fourth component stays zero from calloc. */
    cl_float4 *padded = curve ? calloc((size_t)width * 3, sizeof *padded) : NULL;
    if (padded) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                padded[3 * x].s[c] = curve[x].position[c];
                padded[3 * x + 1].s[c] = curve[x].rowDirection[c];
                padded[3 * x + 2].s[c] = curve[x].depthDirection[c];
            }
        }
        /* The buffer copies the host data while it is created, so both arrays can be freed below. */
        frame->curve = hxOpenCLCreateInputBuffer(record, padded, (size_t)width * 3 * sizeof *padded);
    }
    free(padded);
    free(curve);
    rcd->curveYScale = (float)scale;
    return frame->curve ? HXNoError : HXErrorOutOfMemory;
}

/* Traces one layer, or with a negative layer the fused ones, into the prepared target. It returns
   after the queue has drained, and the pixels stay on the device until hxOpenCLFinishFrame. */
HXError hxOpenCLRenderFrame(HXContext *context, int layer)
{
    OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
    if (!data || !data->frame.target)
        return HXErrorInvalidContextState;
    OPENCL_FRAME_BUFFERS *frame = &data->frame;
    const int fused = layer < 0;
    const int index = fused ? 0 : layer;
    const int count = fused ? (context->layerCount < HX_MAX_FUSED_LAYERS ? context->layerCount
                                                                          : HX_MAX_FUSED_LAYERS)
                            : 1;
    OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(frame->device);
    clFinish(data->layers[index].queue);
    if (!hxOpenCLProgramKernels(record, HX_OPENCL_TRACE_PROGRAM))
        return HXErrorDevice;
    if (!data->layersBuffer)
        return HXErrorInvalidContextState;
    RAY_CAST_DATA_OPENCL_DEVICE rcd;
    HXError error = hxOpenCLComputeFrameData(context, layer, &rcd);
    if (error != HXNoError)
        return error;
    if (context->flags & HX_FLAG_CURVED_RENDER) {
        error = hxUploadCurve(context, record, frame, index, &rcd);
        if (error != HXNoError)
            return error;
    }
    /* A scaled frame renders into its own target from zero; the resampling
     * then composes it over the background. */
    cl_mem image = frame->scaledTarget ? frame->scaledTarget : frame->target;
    if (frame->scaledTarget) {
        rcd.flags |= 1;
        rcd.image_bytes_per_scan = 4 * frame->renderWidth;
    }
    const int first = fused ? 0 : index;
    const int last = fused ? count - 1 : index;
    /* The lights have to be set before the loop below uploads the common records, or the kernel
       would see those of an earlier frame. */
    hxTransformLights(context, data, &rcd.light, first, last, fused);
    error = hxOpenCLFillDeviceContext(context, index);
    if (error != HXNoError)
        return error;
    /* A local copy, so that the layer count of this launch does not change the stored context. */
    OPENCL_DEVICE_CONTEXT deviceContext = data->deviceContext;
    deviceContext.cntLayers = count;
    for (int i = first; i <= last; ++i) {
        OPENCL_LAYER_DATA *source = &data->layers[i];
        /* Only the common part of each record is rewritten, at its offset inside element i; the
           other fields of the element keep what was uploaded before. */
        const size_t offset = (size_t)i * sizeof(OPENCL_DEVICE_LAYER) + offsetof(OPENCL_DEVICE_LAYER, common);
        if (clEnqueueWriteBuffer(source->queue, data->layersBuffer, CL_TRUE, offset, sizeof source->common,
                                 &source->common, 0, NULL, NULL) != CL_SUCCESS)
            return HXErrorDevice;
    }
    const HXEnum method = context->traceMethod;
    const int shaded = method == HXTraceDefault || method == HXTraceFractional;
    /* Exactly two fused layers have kernels of their own. One, three or four fused layers go
       through the general kernels. */
    const int kernelIndex = !fused ? (shaded ? HX_KERNEL_CAST_RAY : HX_KERNEL_CAST_RAY_NO_SHADE)
        : count == 2              ? (shaded ? HX_KERNEL_CAST_RAY_FUSED2 : HX_KERNEL_CAST_RAY_NO_SHADE_FUSED2)
                                  : (shaded ? HX_KERNEL_CAST_RAY_FUSED : HX_KERNEL_CAST_RAY_NO_SHADE_FUSED);
    cl_kernel kernel = hxOpenCLKernel(record, HX_OPENCL_TRACE_PROGRAM, kernelIndex);
    if (!kernel)
        return HXErrorDevice;
    HXKernelArg args[20];
    int n = 0;
    cl_mem images[HX_MAX_FUSED_LAYERS];
    /* Slots past the count repeat the first layer's image, so each image argument names an image:
       with three layers, slot 3 holds the image of layer 0. */
    for (int i = 0; i < HX_MAX_FUSED_LAYERS; ++i) {
        const OPENCL_VOLUME_DATA *volume = hxOpenCLVolumeData(context->layers[i < count ? first + i : first].volume);
        images[i] = volume ? volume->image : NULL;
    }
    if (fused) {
        /* The fused kernels expect the images of the further layers ahead of the first one: one in
           the two-layer kernels, three in the general ones. With the twelve common arguments this
           makes 15 at most, within the array of 20. */
        const int extra = count == 2 ? 1 : 3;
        for (int i = 1; i <= extra; ++i) {
            args[n].size = sizeof(cl_mem);
            args[n++].value = &images[i < count ? i : 0];
        }
    }
    const cl_int width = frame->renderWidth;
    const cl_int height = frame->renderHeight;
    /* The mask must have the size of the image being traced. In a frame that is not incremental
       both masks are NULL, and the kernel gets NULL. */
    cl_mem mask = frame->scaledTarget ? frame->scaledChangesMask : frame->changesMask;
    cl_mem planes = data->layers[index].clipPlanes;
    args[n++] = (HXKernelArg)HX_ARG(images[0]);
    args[n++] = (HXKernelArg)HX_ARG(record->linearSampler);
    args[n++] = (HXKernelArg)HX_ARG(width);
    args[n++] = (HXKernelArg)HX_ARG(height);
    args[n++] = (HXKernelArg)HX_ARG(rcd);
    args[n++] = (HXKernelArg)HX_ARG(image);
    args[n++] = (HXKernelArg)HX_ARG(frame->depthLimit);
    args[n++] = (HXKernelArg)HX_ARG(mask);
    args[n++] = (HXKernelArg)HX_ARG(frame->curve);
    args[n++] = (HXKernelArg)HX_ARG(deviceContext);
    args[n++] = (HXKernelArg)HX_ARG(data->layersBuffer);
    args[n++] = (HXKernelArg)HX_ARG(planes);
    const size_t global[2] = { (size_t)width, (size_t)height };
    /* The block only rounds the launch size here, as no local size is requested: a width of 100
       becomes 104 with 8 and 112 with 16. */
    const size_t block[2] = { !fused && shaded ? 8 : 16, 16 };
    cl_int status = hxOpenCLLaunch(frame->queue, kernel, args, n, 2, global, block, 0);
    data->lastTraceKernel = kernelIndex;
    /* The scaled target started from zero, and this step composes it over the background already
       in the target. Its failure is turned into an OpenCL status so that one test at the end
       covers both steps. */
    if (status == CL_SUCCESS && frame->scaledTarget
        && hxOpenCLResampleImage(record, frame->queue, context->imageResampleData, frame->scaledTarget,
                                 frame->target, 0) != HXNoError)
        status = CL_OUT_OF_RESOURCES;
    if (status == CL_SUCCESS)
        status = clFinish(frame->queue);
    return status == CL_SUCCESS ? HXNoError : HXErrorDevice;
}

/* Ends the frame and releases its buffers whether or not anything is copied; with copy at zero the
   result is dropped. */
HXError hxOpenCLFinishFrame(HXContext *context, int copy)
{
    OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
    if (!data)
        return HXNoError;
    OPENCL_FRAME_BUFFERS *frame = &data->frame;
    HXError error = HXNoError;
    if (copy && frame->target) {
        const int width = context->outputWidth;
        const int height = context->outputHeight;
        const size_t rowBytes = 4 * (size_t)width;
        const size_t stride = (size_t)context->outputBytesPerLine;
        cl_mem result = frame->target;
        cl_mem merged = NULL;
        OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(frame->device);
        if (frame->changesMask) {
            /* The caller's image still holds the previous frame: only the
             * changed pixels are replaced. */
            merged = hxUploadRows(record, frame->queue, context->outputImage, stride, width, height, 4);
            cl_kernel copyKernel = hxOpenCLKernel(record, HX_OPENCL_RENDER_PROGRAM, HX_KERNEL_COPY_BY_MASK);
            const cl_int w = width;
            const cl_int h = height;
            const HXKernelArg args[] = { HX_ARG(merged), HX_ARG(frame->target), HX_ARG(w), HX_ARG(h),
                                         HX_ARG(frame->changesMask) };
            const size_t global[2] = { (size_t)width, (size_t)height };
            const size_t block[2] = { 16, 16 };
            /* The launch writes into the merged image, which starts as the caller's pixels; the
               target is its source. */
            if (!merged || !copyKernel
                || hxOpenCLLaunch(frame->queue, copyKernel, args, 5, 2, global, block, 0) != CL_SUCCESS)
                error = HXErrorDevice;
            result = merged;
        }
        /* The whole image is read into host memory first and copied row by row afterwards. A
           failed read therefore leaves the caller's image untouched, and the padding at the end of
           its rows is not written. */
        uint8_t *packed = error == HXNoError ? malloc(rowBytes * (size_t)height) : NULL;
        if (error == HXNoError
            && (!packed || hxOpenCLReadBuffer(frame->queue, result, packed, rowBytes * (size_t)height) != CL_SUCCESS))
            error = HXErrorDevice;
        for (int y = 0; error == HXNoError && y < height; ++y)
            memcpy(context->outputImage + (size_t)y * stride, packed + (size_t)y * rowBytes, rowBytes);
        free(packed);
        hxRelease(&merged);
    }
    hxOpenCLFreeFrameBuffers(context);
    return error;
}
