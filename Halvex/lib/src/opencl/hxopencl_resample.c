/* Scaled frames on an OpenCL device: the image tables on the device and the
 * two passes of the separable filter, x first. */
#include "opencl_internal.h"
#include "hxresample.h"

HXError hxOpenCLUploadResampleTables(OPENCL_DEVICE_RECORD *record, const ImageResampleData *data,
                                     cl_mem *xTable, cl_mem *yTable)
{
    *xTable = hxOpenCLCreateInputBuffer(record, hxImageXTable(data), (size_t)data->xTableSize);
    if (!*xTable)
        return HXErrorOutOfMemory;
    *yTable = hxOpenCLCreateInputBuffer(record, hxImageYTable(data), (size_t)data->yTableSize);
    if (!*yTable) {
        clReleaseMemObject(*xTable);
        *xTable = NULL;
        return HXErrorOutOfMemory;
    }
    return HXNoError;
}

void hxOpenCLFreeResampleTables(cl_mem xTable, cl_mem yTable)
{
    if (xTable)
        clReleaseMemObject(xTable);
    if (yTable)
        clReleaseMemObject(yTable);
}

static cl_int hxImagePass(cl_command_queue queue, cl_kernel kernel, const ImageResampleData *fields,
                          cl_mem xTable, cl_mem yTable, cl_mem source, cl_mem destination, cl_int zeroImage,
                          cl_int axis)
{
    const HXKernelArg args[] = { { sizeof *fields, fields }, HX_ARG(xTable), HX_ARG(yTable), HX_ARG(source),
                                 HX_ARG(destination), HX_ARG(zeroImage), HX_ARG(axis) };
    const size_t global[2] = { (size_t)fields->destWidth,
                               (size_t)(axis == 0 ? fields->sourceHeight : fields->destHeight) };
    const size_t block[2] = { 16, 16 };
    return hxOpenCLLaunch(queue, kernel, args, 7, 2, global, block, 0);
}

/* The render image (source) filtered onto the output image (destination);
 * with zeroImage the output is overwritten, else the result is composed
 * over it. */
HXError hxOpenCLResampleImage(OPENCL_DEVICE_RECORD *record, cl_command_queue queue,
                              const ImageResampleData *data, cl_mem source, cl_mem destination,
                              int zeroImage)
{
    cl_kernel kernel = hxOpenCLKernel(record, HX_OPENCL_RESAMPLE_PROGRAM, HX_KERNEL_RESAMPLE_IMAGE);
    if (!kernel)
        return HXErrorDevice;
    cl_mem xTable = NULL;
    cl_mem yTable = NULL;
    if (hxOpenCLUploadResampleTables(record, data, &xTable, &yTable) != HXNoError)
        return HXErrorOutOfMemory;
    /* The intermediate image has the output's width and the render image's
     * height; each pass reads rows of its own input. */
    const size_t intermediateLine = (size_t)data->destWidth * 4;
    cl_mem intermediate = hxOpenCLAllocBuffer(record, intermediateLine * (size_t)data->sourceHeight);
    if (!intermediate) {
        hxOpenCLFreeResampleTables(xTable, yTable);
        return HXErrorOutOfMemory;
    }
    ImageResampleData first = *data;
    first.destBytesPerLine = (hx_int32)intermediateLine;
    ImageResampleData second = *data;
    second.sourceBytesPerLine = (hx_int32)intermediateLine;
    cl_int status = hxImagePass(queue, kernel, &first, xTable, yTable, source, intermediate, 1, 0);
    if (status == CL_SUCCESS)
        status = hxImagePass(queue, kernel, &second, xTable, yTable, intermediate, destination, zeroImage ? 1 : 0, 1);
    if (status == CL_SUCCESS)
        status = clFinish(queue);
    clReleaseMemObject(intermediate);
    hxOpenCLFreeResampleTables(xTable, yTable);
    return status == CL_SUCCESS ? HXNoError : HXErrorDevice;
}
