/* OpenCL entry points resolved on first use from the system's ICD loader, so
 * the library never links an OpenCL library and runs where none exists. */
#include "opencl_internal.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>

/* Defines the OpenCL entry points under their own names and forwards each call to the system
   library, which is opened at the first call that needs it. hxResolve fills one slot for each
   entry point, and the wrappers made by HX_CL_WRAPPER call through it or return a fixed failure
   value. All slots share one library handle, guarded by a lock that is set up once. The helpers at
   the end add blocking buffer transfers and a kernel launch on top of these wrappers. */
static pthread_once_t s_lockOnce = PTHREAD_ONCE_INIT;
static pthread_mutex_t s_lock;
/* Stays NULL until a load succeeds and is then kept for good; the library is not closed, because
   the filled slots point into it. Read and written under s_lock. */
static void *s_module;
/* Read under s_lock at each attempt to load; a change has no effect once s_module is set. */
static const char *s_libraryPath = "libOpenCL.so.1";

static void hxInitLoaderLock(void)
{
    pthread_mutex_init(&s_lock, NULL);
}

/* Has to run before the first successful load to make a difference. The pointer is stored and the
   text is not copied, so the string must stay valid as long as a load may still be tried. */
void hxOpenCLSetLibraryPathForTesting(const char *path)
{
    pthread_once(&s_lockOnce, hxInitLoaderLock);
    pthread_mutex_lock(&s_lock);
    s_libraryPath = path;
    pthread_mutex_unlock(&s_lock);
}

/* A set slot is final, so it is read without the lock. While the library is
 * missing every call tries to load it again, and while an entry point is
 * missing every call looks it up again. */
static void *hxResolve(_Atomic(void *) *slot, const char *name)
{
    /* The acquire pairs with the release store below, so a thread that sees the pointer also sees
       the loaded library behind it. */
    void *entry = atomic_load_explicit(slot, memory_order_acquire);
    if (entry)
        return entry;
    pthread_once(&s_lockOnce, hxInitLoaderLock);
    /* Two threads may both find the slot empty. The second one waits here, looks the name up again
       and stores the same address, so no second test of the slot is needed. */
    pthread_mutex_lock(&s_lock);
    /* RTLD_LOCAL keeps the library's symbols out of the global scope, where they would carry the
       same names as the wrappers in this library. RTLD_NOW makes a library with unresolved symbols
       fail here and not in a later call. */
    if (!s_module)
        s_module = dlopen(s_libraryPath, RTLD_NOW | RTLD_LOCAL);
    if (s_module) {
        /* The lookup goes through the module handle, so it finds the real function and not the
           wrapper of the same name. A missing name stores NULL, which leaves the slot as empty as
           before. */
        entry = dlsym(s_module, name);
        atomic_store_explicit(slot, entry, memory_order_release);
    }
    pthread_mutex_unlock(&s_lock);
    return entry;
}

/* One wrapper per entry point: the same name and signature, and a fixed
 * result when the entry point cannot be had. Creators leave the caller's
 * error out-parameter untouched then. */
#define HX_CL_WRAPPER(type, missing, name, params, args) \
    static _Atomic(void *) s_##name; \
    CL_API_ENTRY type CL_API_CALL name params \
    { \
        void *entry = hxResolve(&s_##name, #name); \
        if (!entry) \
            return missing; \
        return ((__typeof__(&name))entry) args; \
    }

/* For entry points that return a status. A missing library shows up as CL_INVALID_OPERATION, so
   callers that compare with CL_SUCCESS take it for an ordinary failure and need no separate test
   for the presence of OpenCL. */
#define HX_CL_STATUS(name, params, args) HX_CL_WRAPPER(cl_int, CL_INVALID_OPERATION, name, params, args)

/* The parameter list and the argument list are written separately and must keep the same order;
   the types in the first have to agree with the declaration in the OpenCL header, which the
   compiler checks. The cast in the wrapper takes its function type from that declaration. */
HX_CL_STATUS(clGetPlatformIDs,
             (cl_uint num_entries, cl_platform_id *platforms, cl_uint *num_platforms),
             (num_entries, platforms, num_platforms))
HX_CL_STATUS(clGetPlatformInfo,
             (cl_platform_id platform, cl_platform_info param_name, size_t size, void *value,
              size_t *size_ret),
             (platform, param_name, size, value, size_ret))
HX_CL_STATUS(clGetDeviceIDs,
             (cl_platform_id platform, cl_device_type type, cl_uint num_entries,
              cl_device_id *devices, cl_uint *num_devices),
             (platform, type, num_entries, devices, num_devices))
HX_CL_STATUS(clGetDeviceInfo,
             (cl_device_id device, cl_device_info param_name, size_t size, void *value,
              size_t *size_ret),
             (device, param_name, size, value, size_ret))
HX_CL_STATUS(clGetSupportedImageFormats,
             (cl_context context, cl_mem_flags flags, cl_mem_object_type type, cl_uint num_entries,
              cl_image_format *formats, cl_uint *num_formats),
             (context, flags, type, num_entries, formats, num_formats))

HX_CL_WRAPPER(cl_context, NULL, clCreateContext,
              (const cl_context_properties *properties, cl_uint num_devices,
               const cl_device_id *devices,
               void(CL_CALLBACK *notify)(const char *, const void *, size_t, void *),
               void *user_data, cl_int *errcode_ret),
              (properties, num_devices, devices, notify, user_data, errcode_ret))
HX_CL_WRAPPER(cl_command_queue, NULL, clCreateCommandQueue,
              (cl_context context, cl_device_id device, cl_command_queue_properties properties,
               cl_int *errcode_ret),
              (context, device, properties, errcode_ret))
HX_CL_WRAPPER(cl_sampler, NULL, clCreateSampler,
              (cl_context context, cl_bool normalized, cl_addressing_mode addressing,
               cl_filter_mode filter, cl_int *errcode_ret),
              (context, normalized, addressing, filter, errcode_ret))
HX_CL_WRAPPER(cl_program, NULL, clCreateProgramWithSource,
              (cl_context context, cl_uint count, const char **strings, const size_t *lengths,
               cl_int *errcode_ret),
              (context, count, strings, lengths, errcode_ret))
HX_CL_WRAPPER(cl_program, NULL, clCreateProgramWithBinary,
              (cl_context context, cl_uint num_devices, const cl_device_id *devices,
               const size_t *lengths, const unsigned char **binaries, cl_int *binary_status,
               cl_int *errcode_ret),
              (context, num_devices, devices, lengths, binaries, binary_status, errcode_ret))
HX_CL_WRAPPER(cl_kernel, NULL, clCreateKernel,
              (cl_program program, const char *kernel_name, cl_int *errcode_ret),
              (program, kernel_name, errcode_ret))
HX_CL_WRAPPER(cl_mem, NULL, clCreateBuffer,
              (cl_context context, cl_mem_flags flags, size_t size, void *host_ptr,
               cl_int *errcode_ret),
              (context, flags, size, host_ptr, errcode_ret))
HX_CL_WRAPPER(cl_mem, NULL, clCreateImage3D,
              (cl_context context, cl_mem_flags flags, const cl_image_format *format,
               size_t width, size_t height, size_t depth, size_t row_pitch, size_t slice_pitch,
               void *host_ptr, cl_int *errcode_ret),
              (context, flags, format, width, height, depth, row_pitch, slice_pitch, host_ptr,
               errcode_ret))

HX_CL_STATUS(clBuildProgram,
             (cl_program program, cl_uint num_devices, const cl_device_id *devices,
              const char *options, void(CL_CALLBACK *notify)(cl_program, void *), void *user_data),
             (program, num_devices, devices, options, notify, user_data))
HX_CL_STATUS(clGetProgramBuildInfo,
             (cl_program program, cl_device_id device, cl_program_build_info param_name,
              size_t size, void *value, size_t *size_ret),
             (program, device, param_name, size, value, size_ret))
HX_CL_STATUS(clGetProgramInfo,
             (cl_program program, cl_program_info param_name, size_t size, void *value,
              size_t *size_ret),
             (program, param_name, size, value, size_ret))
HX_CL_STATUS(clSetKernelArg,
             (cl_kernel kernel, cl_uint index, size_t size, const void *value),
             (kernel, index, size, value))

HX_CL_STATUS(clEnqueueNDRangeKernel,
             (cl_command_queue queue, cl_kernel kernel, cl_uint work_dim,
              const size_t *global_offset, const size_t *global_size, const size_t *local_size,
              cl_uint num_events, const cl_event *wait_list, cl_event *event),
             (queue, kernel, work_dim, global_offset, global_size, local_size, num_events,
              wait_list, event))
HX_CL_STATUS(clEnqueueReadBuffer,
             (cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
              void *ptr, cl_uint num_events, const cl_event *wait_list, cl_event *event),
             (queue, buffer, blocking, offset, size, ptr, num_events, wait_list, event))
HX_CL_STATUS(clEnqueueWriteBuffer,
             (cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
              const void *ptr, cl_uint num_events, const cl_event *wait_list, cl_event *event),
             (queue, buffer, blocking, offset, size, ptr, num_events, wait_list, event))
HX_CL_STATUS(clEnqueueCopyBuffer,
             (cl_command_queue queue, cl_mem source, cl_mem destination, size_t source_offset,
              size_t destination_offset, size_t size, cl_uint num_events,
              const cl_event *wait_list, cl_event *event),
             (queue, source, destination, source_offset, destination_offset, size, num_events,
              wait_list, event))
HX_CL_STATUS(clEnqueueCopyBufferToImage,
             (cl_command_queue queue, cl_mem source, cl_mem destination, size_t source_offset,
              const size_t *origin, const size_t *region, cl_uint num_events,
              const cl_event *wait_list, cl_event *event),
             (queue, source, destination, source_offset, origin, region, num_events, wait_list,
              event))
HX_CL_STATUS(clEnqueueReadImage,
             (cl_command_queue queue, cl_mem image, cl_bool blocking, const size_t *origin,
              const size_t *region, size_t row_pitch, size_t slice_pitch, void *ptr,
              cl_uint num_events, const cl_event *wait_list, cl_event *event),
             (queue, image, blocking, origin, region, row_pitch, slice_pitch, ptr, num_events,
              wait_list, event))
HX_CL_STATUS(clEnqueueWriteImage,
             (cl_command_queue queue, cl_mem image, cl_bool blocking, const size_t *origin,
              const size_t *region, size_t row_pitch, size_t slice_pitch, const void *ptr,
              cl_uint num_events, const cl_event *wait_list, cl_event *event),
             (queue, image, blocking, origin, region, row_pitch, slice_pitch, ptr, num_events,
              wait_list, event))
HX_CL_WRAPPER(void *, NULL, clEnqueueMapImage,
              (cl_command_queue queue, cl_mem image, cl_bool blocking, cl_map_flags flags,
               const size_t *origin, const size_t *region, size_t *row_pitch,
               size_t *slice_pitch, cl_uint num_events, const cl_event *wait_list,
               cl_event *event, cl_int *errcode_ret),
              (queue, image, blocking, flags, origin, region, row_pitch, slice_pitch, num_events,
               wait_list, event, errcode_ret))
HX_CL_STATUS(clEnqueueUnmapMemObject,
             (cl_command_queue queue, cl_mem memobj, void *mapped, cl_uint num_events,
              const cl_event *wait_list, cl_event *event),
             (queue, memobj, mapped, num_events, wait_list, event))
HX_CL_STATUS(clFinish, (cl_command_queue queue), (queue))

HX_CL_STATUS(clReleaseMemObject, (cl_mem memobj), (memobj))
HX_CL_STATUS(clReleaseProgram, (cl_program program), (program))
HX_CL_STATUS(clReleaseCommandQueue, (cl_command_queue queue), (queue))
HX_CL_STATUS(clReleaseContext, (cl_context context), (context))

cl_int hxOpenCLReadBuffer(cl_command_queue queue, cl_mem buffer, void *host, size_t bytes)
{
    /* Reads from the start of the buffer and blocks until the bytes are in host memory, so the
       caller can use them at once if CL_SUCCESS comes back. */
    return clEnqueueReadBuffer(queue, buffer, CL_TRUE, 0, bytes, host, 0, NULL, NULL);
}

cl_int hxOpenCLWriteBuffer(cl_command_queue queue, cl_mem buffer, const void *host, size_t bytes)
{
    /* Blocks until the host bytes have been taken over, so the caller may change or free them on
       return; hxUploadRows frees its packed copy on this ground. */
    return clEnqueueWriteBuffer(queue, buffer, CL_TRUE, 0, bytes, host, 0, NULL, NULL);
}

/* Rounds up to whole blocks without adding the block size to the global size first, which could
   overflow for very large values. With blocks of 16, 33 becomes 32 / 16 + 1 = 3 blocks, or 48, and
   48 stays 48. A global size of zero returns early, since subtracting one would wrap around. */
static size_t hxRoundUpToBlocks(size_t global, size_t block)
{
    if (block == 0 || global == 0)
        return global;
    return ((global - 1) / block + 1) * block;
}

/* Launches a kernel whose arguments the caller has already set. Unlike hxOpenCLLaunch it takes no
   lock, so the caller has to make sure that no other thread sets arguments on the same kernel
   object between its own calls and this one. */
cl_int hxOpenCLEnqueueKernel(cl_command_queue queue, cl_kernel kernel, int dimensions,
                             size_t globalX, size_t globalY, size_t globalZ,
                             size_t blockX, size_t blockY, size_t blockZ)
{
    if (dimensions < 1 || dimensions > 3)
        return CL_INVALID_WORK_DIMENSION;
    /* All three sizes are rounded, but the launch reads only the first ones, as many as there are
       dimensions, so the rest may hold any value. */
    const size_t global[3] = { hxRoundUpToBlocks(globalX, blockX),
                               hxRoundUpToBlocks(globalY, blockY),
                               hxRoundUpToBlocks(globalZ, blockZ) };
    /* The local size is left to the driver; the blocks only shape the global size. The surplus
       work items of a rounded launch do run: 100 by 50 with blocks of 16 starts 112 by 64, so the
       kernel has to check its coordinates against the real size. The call returns once the launch
       is queued, without waiting for it to finish. */
    return clEnqueueNDRangeKernel(queue, kernel, (cl_uint)dimensions, NULL, global, NULL, 0, NULL,
                                  NULL);
}
