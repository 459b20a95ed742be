/* Kernel launches and the buffers every operation creates. */
#include "opencl_internal.h"

#include <pthread.h>

/* Launches kernels together with their arguments, and offers the kernel lookup and the read-only
   input buffers that other operations use. One process-wide lock covers each launch. */
static pthread_mutex_t s_launchLock = PTHREAD_MUTEX_INITIALIZER;

static size_t hxWholeBlocks(size_t global, size_t block)
{
    if (block == 0 || global == 0)
        return global;
    /* Rounds up: 100 with blocks of 16 gives 99 / 16 + 1 = 7 blocks, or 112, while 112 stays 112. */
    return ((global - 1) / block + 1) * block;
}

cl_int hxOpenCLLaunch(cl_command_queue queue, cl_kernel kernel, const HXKernelArg *args,
                      int argCount, int dimensions, const size_t *global, const size_t *block,
                      int localSize)
{
    if (!kernel)
        return CL_INVALID_KERNEL;
    if (dimensions < 1 || dimensions > 3)
        return CL_INVALID_WORK_DIMENSION;
    size_t rounded[3] = { 1, 1, 1 };
    for (int d = 0; d < dimensions; ++d)
        rounded[d] = hxWholeBlocks(global[d], block[d]);
    /* Arguments are state of the shared kernel object, so setting them and enqueueing form one
       locked step; otherwise two threads could mix theirs. */
    pthread_mutex_lock(&s_launchLock);
    cl_int status = CL_SUCCESS;
    for (int i = 0; i < argCount && status == CL_SUCCESS; ++i)
        status = clSetKernelArg(kernel, (cl_uint)i, args[i].size, args[i].value);
    if (status == CL_SUCCESS)
        status = clEnqueueNDRangeKernel(queue, kernel, (cl_uint)dimensions, NULL, rounded,
                                        localSize ? block : NULL, 0, NULL, NULL);
    pthread_mutex_unlock(&s_launchLock);
    return status;
}

cl_mem hxOpenCLCreateInputBuffer(OPENCL_DEVICE_RECORD *record, const void *host, size_t bytes)
{
    cl_int status = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(record->context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                   bytes, (void *)host, &status);
    /* When clCreateBuffer cannot be resolved, status stays CL_SUCCESS and the buffer itself is
       NULL. */
    return status == CL_SUCCESS ? buffer : NULL;
}

cl_kernel hxOpenCLKernel(OPENCL_DEVICE_RECORD *record, int program, int kernel)
{
    cl_kernel *kernels = hxOpenCLProgramKernels(record, program);
    if (!kernels || kernel < 0 || kernel >= hxOpenCLProgramKernelCount(program))
        return NULL;
    return kernels[kernel];
}
