/* Resample program: separable filters over 16-bit slices and RGBA images. */

/* Products and sums stay separate, as on the CPU path, so that both paths
 * store the same samples. */
#pragma OPENCL FP_CONTRACT OFF

__kernel void resampleSliceKernel(__global const VoxelType *in_array, int in_offset,
                                  int in_x_size, int in_stride, __global VoxelType *out_array,
                                  int out_offset, int out_x_size, int out_y_size, int minOut,
                                  int maxOut, int weightsOffset,
                                  __global const SampleData *samples, int samplesOffset,
                                  int resampleAxis)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= out_x_size || y >= out_y_size)
        return;
    const SampleData s = samples[samplesOffset + (resampleAxis == 1 ? y : resampleAxis == 0 ? x : 0)];
    __global const VoxelType *in = in_array + in_offset
        + (size_t)(resampleAxis == 1 ? s.first : y) * in_x_size + (resampleAxis == 0 ? s.first : x);
    __global const float *w = (__global const float *)(samples + weightsOffset) + s.weightsIndex;
    float acc = 0.0f;
    for (int k = 0; k <= s.last - s.first; ++k)
        acc += w[k] * (float)in[(size_t)k * in_stride];
    acc = clamp(acc, (float)minOut, (float)maxOut);
    out_array[(size_t)out_offset + (size_t)y * out_x_size + x] = (VoxelType)acc;
}

/* One filtered RGBA pixel composed over the destination as premultiplied
 * colour, rounded as the CPU path rounds. */
__kernel void resampleImageKernel(ImageResampleData data,
                                  __global const SampleData *xSamplesTable,
                                  __global const SampleData *ySamplesTable,
                                  __global const uchar *srcImage, __global uchar *dstImage,
                                  int zeroImage, int axis)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= data.destWidth || y >= (axis == 0 ? data.sourceHeight : data.destHeight))
        return;
    __global const SampleData *table = axis == 0 ? xSamplesTable : ySamplesTable;
    const int entries = axis == 0 ? data.destWidth : data.destHeight;
    const SampleData s = table[axis == 0 ? x : y];
    __global const float *w = (__global const float *)(table + entries) + s.weightsIndex;
    __global const uchar *in = axis == 0
        ? srcImage + (size_t)y * data.sourceBytesPerLine + 4 * s.first
        : srcImage + (size_t)s.first * data.sourceBytesPerLine + 4 * x;
    const int stride = axis == 0 ? 4 : data.sourceBytesPerLine;
    float4 acc = (float4)(0.0f);
    for (int k = 0; k <= s.last - s.first; ++k)
        acc += w[k] * convert_float4(vload4(0, in + (size_t)k * stride));
    __global uchar *out = dstImage + (size_t)y * data.destBytesPerLine + 4 * x;
    const float alpha = clamp(acc.w, 0.0f, 255.0f);
    const float keep = 1.0f - alpha * 0.003921569f;
    const float4 old = zeroImage ? (float4)(0.0f) : convert_float4(vload4(0, out));
    const float4 value = (float4)(clamp(acc.x, 0.0f, alpha), clamp(acc.y, 0.0f, alpha),
                                  clamp(acc.z, 0.0f, alpha), alpha);
    vstore4(convert_uchar4_sat(convert_int4(old * keep + value + 0.5f)), 0, out);
}
