/* The output image of a CPU frame: cleared or started from the background,
 * the mask of pixels an incremental frame recomputes, and the merge of an
 * incremental frame into the previous one. */
#include "bitops.h"
#include "hxflags.h"
#include "hxraycast.h"

#include <stdlib.h>
#include <string.h>

/* Brackets the ray casting of a CPU frame. hxPrepareOutput saves the output pixels in
   previousFrame, puts the background in their place and, for an incremental frame, builds the
   changes masks; hxFinishOutput moves the recomputed pixels into the saved frame and writes the
   result back. The temporaries last for one frame and their pointers are reset, so freeing them
   twice does no harm. The cached background outlives the frame, because the next incremental frame
   is compared with it. */
void hxFreeFrameTemporaries(HXContext *context)
{
    free(context->previousFrame);
    free(context->changesMask);
    free(context->scaledChangesMask);
    context->previousFrame = NULL;
    context->changesMask = NULL;
    context->scaledChangesMask = NULL;
}

static void hxFreeCachedBackground(HXContext *context)
{
    free(context->cachedBackgroundColor);
    free(context->cachedBackgroundDepth);
    context->cachedBackgroundColor = NULL;
    context->cachedBackgroundDepth = NULL;
    context->cachedBackgroundWidth = context->cachedBackgroundHeight = 0;
}

static int64_t hxPixelCount(const HXContext *context)
{
    /* The cast comes before the product, so 50000 x 50000 gives 2500000000 instead of overflowing
       an int. */
    return (int64_t)context->outputWidth * context->outputHeight;
}

HXError hxBuildChangesMask(HXContext *context)
{
    const uint32_t *background = (const uint32_t *)context->backgroundImage;
    const int64_t pixels = hxPixelCount(context);
    if (!background && !context->cachedBackgroundColor)
        return HXErrorInvalidContextState;
    /* Zeroed bits mean "keep the previous pixel"; the branches below only ever set bits. */
    uint32_t *mask = calloc((size_t)HX_WORDS_FOR_BITS(pixels), sizeof *mask);
    if (!mask)
        return HXErrorOutOfMemory;
    const int sameSize = context->cachedBackgroundColor && context->cachedBackgroundWidth == context->outputWidth
        && context->cachedBackgroundHeight == context->outputHeight;
    /* A cache of another size marks everything, for example 512 x 512 against an output of 640 x
       480. A background without any cache does not come in here; it goes to the last branch. */
    if (!sameSize && (!background || context->cachedBackgroundColor)) {
        /* The previous frame was drawn at another size: nothing of it can be
         * kept. */
        memset(mask, 0xff, (size_t)HX_WORDS_FOR_BITS(pixels) * sizeof *mask);
    } else if (background && context->backgroundDepth && context->cachedBackgroundColor
               && context->cachedBackgroundDepth) {
        const uint32_t *cached = context->cachedBackgroundColor;
        const float *depth = context->backgroundDepth;
        const float *cachedDepth = context->cachedBackgroundDepth;
        for (int64_t i = 0; i < pixels; ++i) {
            /* Depth counts as well as colour, because the background depth limits the rays even
               where the colour is unchanged. A NaN depth differs from itself and so marks its
               pixel. */
            if (background[i] != cached[i] || depth[i] != cachedDepth[i])
                HX_SET_BIT(mask, i);
        }
    } else {
        /* With no complete pair to compare, the pixels with a nonzero colour are marked. When the
           caller gives no background now, the cached one shows where the old background has to be
           removed. */
        const uint32_t *colour = background ? background : context->cachedBackgroundColor;
        for (int64_t i = 0; i < pixels; ++i) {
            if (colour[i])
                HX_SET_BIT(mask, i);
        }
    }
    free(context->changesMask);
    context->changesMask = mask;
    return HXNoError;
}

static HXError hxBuildScaledChangesMask(HXContext *context)
{
    const ImageResampleData *data = context->imageResampleData;
    const int64_t renderPixels = (int64_t)data->sourceWidth * data->sourceHeight;
    uint32_t *mask = calloc((size_t)HX_WORDS_FOR_BITS(renderPixels), sizeof *mask);
    if (!mask)
        return HXErrorOutOfMemory;
    /* Reads changesMask, so hxBuildChangesMask must have run for this frame; the result has one
       bit per pixel of the smaller or larger rendered image. */
    hxScaleChangesMask(data, context->changesMask, mask);
    free(context->scaledChangesMask);
    context->scaledChangesMask = mask;
    return HXNoError;
}

/* The caller's background kept for the next incremental frame. */
static void hxCacheBackground(HXContext *context)
{
    const int64_t pixels = hxPixelCount(context);
    /* Only the pixel count decides whether the buffers are reused: 640 x 480 and 480 x 640 both
       need 307200 entries, and the new width and height are stored at the end. */
    if (pixels != (int64_t)context->cachedBackgroundWidth * context->cachedBackgroundHeight
        || !context->backgroundImage || !context->backgroundDepth)
        hxFreeCachedBackground(context);
    if (!context->backgroundImage || !context->backgroundDepth)
        return;
    if (!context->cachedBackgroundColor)
        context->cachedBackgroundColor = malloc((size_t)pixels * sizeof(uint32_t));
    if (!context->cachedBackgroundDepth)
        context->cachedBackgroundDepth = malloc((size_t)pixels * sizeof(float));
    if (!context->cachedBackgroundColor || !context->cachedBackgroundDepth) {
        /* Without a cache the next incremental frame redraws more, never less. */
        hxFreeCachedBackground(context);
        return;
    }
    memcpy(context->cachedBackgroundColor, context->backgroundImage, (size_t)pixels * sizeof(uint32_t));
    memcpy(context->cachedBackgroundDepth, context->backgroundDepth, (size_t)pixels * sizeof(float));
    context->cachedBackgroundWidth = context->outputWidth;
    context->cachedBackgroundHeight = context->outputHeight;
}

HXError hxPrepareOutput(HXContext *context, int incremental)
{
    const size_t stride = (size_t)context->outputBytesPerLine;
    const size_t rowBytes = 4 * (size_t)context->outputWidth;
    const int height = context->outputHeight;
    if (!(context->flags & HX_FLAG_BACKGROUND_IMAGE)) {
        hxFreeCachedBackground(context);
        /* Clears the padding at the row ends too. No previousFrame is made on this path. */
        memset(context->outputImage, 0, stride * (size_t)height);
        return HXNoError;
    }
    /* An incremental frame needs something to compare the background with;
     * checked before the output is touched. */
    if (incremental && !context->backgroundImage && !context->cachedBackgroundColor)
        return HXErrorInvalidContextState;
    free(context->previousFrame);
    context->previousFrame = malloc((size_t)hxPixelCount(context) * sizeof(uint32_t));
    if (!context->previousFrame)
        return HXErrorOutOfMemory;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = context->outputImage + (size_t)y * stride;
        /* The row must be saved before the background overwrites it. The copy is packed, without
           the padding of the output rows. */
        memcpy((uint8_t *)context->previousFrame + (size_t)y * rowBytes, row, rowBytes);
        if (context->backgroundImage)
            memcpy(row, context->backgroundImage + (size_t)y * rowBytes, rowBytes);
        else
            memset(row, 0, rowBytes);
    }
    if (incremental) {
        HXError error = hxBuildChangesMask(context);
        if (error == HXNoError && context->scaled && context->imageResampleData)
            error = hxBuildScaledChangesMask(context);
        if (error != HXNoError) {
            /* Without the temporaries a later hxFinishOutput skips its merge. */
            hxFreeFrameTemporaries(context);
            return error;
        }
    }
    /* Must follow the mask, which compares with the background of the frame before. Full frames
       store theirs too, so an incremental frame can come next. */
    hxCacheBackground(context);
    return HXNoError;
}

void hxFinishOutput(HXContext *context, int incremental, HXError result)
{
    if (incremental && context->changesMask && context->previousFrame && result == HXNoError) {
        const size_t stride = (size_t)context->outputBytesPerLine;
        const int width = context->outputWidth;
        for (int y = 0; y < context->outputHeight; ++y) {
            uint8_t *row = context->outputImage + (size_t)y * stride;
            uint8_t *previous = (uint8_t *)(context->previousFrame + (size_t)y * width);
            for (int x = 0; x < width; ++x) {
                /* The mask is indexed by packed pixel number: at width 640, x = 3 in row 2 is bit
                   1283. */
                if (HX_TEST_BIT(context->changesMask, (int64_t)y * width + x))
                    memcpy(previous + 4 * x, row + 4 * x, 4);
            }
            memcpy(row, previous, 4 * (size_t)width);
        }
    }
    hxFreeFrameTemporaries(context);
}
