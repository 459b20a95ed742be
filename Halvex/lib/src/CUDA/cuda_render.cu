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

/* Bit i of word w: pixel 32w + i changed colour or depth. A missing image
 * counts as colour 0, a missing depth buffer as depth 1. */
__global__ void imageDifferenceKernel(int width, int height, const unsigned *prevImage,
                                      const float *prevDepthBuffer, const unsigned *curImage,
                                      const float *curDepthBuffer, unsigned *mask)
{
    const long long w = (long long)blockIdx.x * blockDim.x + threadIdx.x;
    const long long pixels = (long long)width * height;
    const long long first = w * 32;
    if (first >= pixels)
        return;
    unsigned word = 0;
    for (int i = 0; i < 32 && first + i < pixels; ++i) {
        const long long n = first + i;
        const unsigned before = prevImage ? prevImage[n] : 0u;
        const unsigned now = curImage ? curImage[n] : 0u;
        const float depthBefore = prevDepthBuffer ? prevDepthBuffer[n] : 1.0f;
        const float depthNow = curDepthBuffer ? curDepthBuffer[n] : 1.0f;
        if (before != now || depthBefore != depthNow)
            word |= 1u << i;
    }
    mask[w] = word;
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
