/* Resample program: separable filters over 16-bit slices and RGBA images. */

__kernel void resampleSliceKernel(__global const VoxelType *in_array, int in_offset,
                                  int in_x_size, int in_stride, __global VoxelType *out_array,
                                  int out_offset, int out_x_size, int out_y_size, int minOut,
                                  int maxOut, int weightsOffset,
                                  __global const SampleData *samples, int samplesOffset,
                                  int resampleAxis)
{
}

__kernel void resampleImageKernel(ImageResampleData data,
                                  __global const SampleData *xSamplesTable,
                                  __global const SampleData *ySamplesTable,
                                  __global const uchar *srcImage, __global uchar *dstImage,
                                  int zeroImage, int axis)
{
}
