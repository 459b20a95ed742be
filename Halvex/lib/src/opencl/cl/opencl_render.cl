/* Render program: background depth, changes masks and masked copies. */

__kernel void depthBufferResizeKernel(__global const float *src, int2 srcDim, __global float *dst,
                                      int2 dstDim, __global const uint *pixels, float infDepth,
                                      float znear, float zfar, int projectionType)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= dstDim.x || y >= dstDim.y)
        return;
    const int sx = (int)(srcDim.x * (x + 0.5f) / dstDim.x);
    const int sy = (int)(srcDim.y * (y + 0.5f) / dstDim.y);
    const size_t s = (size_t)sy * srcDim.x + sx;
    const float d = src[s];
    float limit;
    if (pixels && pixels[s] == 0) {
        limit = infDepth;
    } else if (projectionType == HXParallelProjection) {
        limit = znear + (zfar - znear) * d;
    } else {
        const float C = -(zfar + znear) / (zfar - znear);
        const float D = -2.0f * zfar * znear / (zfar - znear);
        limit = D / (2.0f * d - 1.0f + C);
    }
    dst[(size_t)y * dstDim.x + x] = limit;
}

__kernel void imageDifferenceKernel(int width, int height, __global const uint *prevImage,
                                    __global const float *prevDepthBuffer,
                                    __global const uint *curImage,
                                    __global const float *curDepthBuffer, __global uint *mask)
{
    const int w = get_global_id(0);
    const long pixels = (long)width * height;
    const long first = (long)w * 32;
    if (first >= pixels)
        return;
    uint word = 0;
    for (int i = 0; i < 32 && first + i < pixels; ++i) {
        const long n = first + i;
        const uint before = prevImage ? prevImage[n] : 0u;
        const uint now = curImage ? curImage[n] : 0u;
        const float depthBefore = prevDepthBuffer ? prevDepthBuffer[n] : 1.0f;
        const float depthNow = curDepthBuffer ? curDepthBuffer[n] : 1.0f;
        if (before != now || depthBefore != depthNow)
            word |= 1u << i;
    }
    mask[w] = word;
}

__kernel void copyPixelsByMaskKernel(__global uint *dst, __global const uint *src, int width,
                                     int height, __global const uint *mask)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= width || y >= height)
        return;
    const size_t n = (size_t)y * width + x;
    if (mask[n >> 5] & (1u << (n & 31)))
        dst[n] = src[n];
}

__kernel void resizeChangesMaskKernelBackward(__global uint *mask,
                                              __global const uint *resampledMask,
                                              ImageResampleData resampleData,
                                              __global const SampleData *xSamplesTable,
                                              __global const SampleData *ySamplesTable)
{
    const int w = get_global_id(0);
    const long pixels = (long)resampleData.destWidth * resampleData.destHeight;
    const long first = (long)w * 32;
    if (first >= pixels)
        return;
    const uint word = resampledMask[w];
    for (int i = 0; i < 32 && first + i < pixels; ++i) {
        if (!(word & (1u << i)))
            continue;
        const int x = (int)((first + i) % resampleData.destWidth);
        const int y = (int)((first + i) / resampleData.destWidth);
        const SampleData sx = xSamplesTable[x];
        const SampleData sy = ySamplesTable[y];
        for (int v = sy.first; v <= sy.last; ++v)
            for (int u = sx.first; u <= sx.last; ++u) {
                const int n = v * resampleData.sourceWidth + u;
                atomic_or(&mask[n >> 5], 1u << (n & 31));
            }
    }
}

__kernel void resizeChangesMaskKernelForward(__global const uint *mask,
                                             __global uint *resampledMask,
                                             ImageResampleData resampleData,
                                             __global const SampleData *xSamplesTable,
                                             __global const SampleData *ySamplesTable)
{
    const int w = get_global_id(0);
    const long pixels = (long)resampleData.destWidth * resampleData.destHeight;
    const long first = (long)w * 32;
    if (first >= pixels)
        return;
    uint word = 0;
    for (int i = 0; i < 32 && first + i < pixels; ++i) {
        const int x = (int)((first + i) % resampleData.destWidth);
        const int y = (int)((first + i) / resampleData.destWidth);
        const SampleData sx = xSamplesTable[x];
        const SampleData sy = ySamplesTable[y];
        int marked = 0;
        for (int v = sy.first; v <= sy.last && !marked; ++v)
            for (int u = sx.first; u <= sx.last && !marked; ++u) {
                const int n = v * resampleData.sourceWidth + u;
                marked = (mask[n >> 5] >> (n & 31)) & 1;
            }
        if (marked)
            word |= 1u << i;
    }
    resampledMask[w] = word;
}

__kernel void zeroImageMask(__global uint *mask, int cntWords)
{
    const int w = get_global_id(0);
    if (w < cntWords)
        mask[w] = 0;
}
