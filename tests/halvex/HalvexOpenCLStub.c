/* A stand-in OpenCL library for the loader tests: it forwards to the system's
 * ICD loader, counts the calls that reach it, and can fail chosen entry
 * points, list no platform, answer chosen device figures and record launch
 * sizes. Built once whole and once without two entry points. */
#define CL_TARGET_OPENCL_VERSION 120
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS
#include <CL/cl.h>

#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <string.h>

/* Every entry point here follows one path: count the call, fail it if its name is on the failing
   list, look up the real function in the system's loader and pass the arguments on unchanged. The
   hxStub functions set and read the static state that steers this. That state exists once per
   loaded library, so a test that opens the same file controls the calls its loader makes. Three
   entry points are written out by hand because they can answer or record something themselves; the
   STUB macros generate the others. */
static atomic_int s_calls;
static pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;
/* No code writes the last byte, so it stays zero and the list is terminated even when strncpy cuts
   a long one. */
static char s_failing[256];
/* Only 0 changes the behaviour, giving an empty platform list. Any other value, the initial -1
   included, leaves the answer to the real loader. */
static int s_platformCount = -1;
/* Doubles as the switch for the faked figures: while it is 0, the units, clock and name below are
   not used. */
static cl_device_type s_deviceType;
static cl_uint s_computeUnits;
static cl_uint s_clockMHz;
static char s_deviceName[256];
static cl_uint s_launchDimensions;
static size_t s_launchGlobal[3];
static int s_launchLocalWasNull;

/* Puts the stub back to plain forwarding with a zero count. The units, clock and name can keep old
   values because type 0 disables them. The sizes and local flag of an earlier launch also stay, so
   a dimension count of 0 is what tells a reader that nothing was launched since. */
void hxStubReset(void)
{
    pthread_mutex_lock(&s_lock);
    atomic_store(&s_calls, 0);
    s_failing[0] = '\0';
    s_platformCount = -1;
    s_deviceType = 0;
    s_launchDimensions = 0;
    pthread_mutex_unlock(&s_lock);
}

int hxStubCallCount(void)
{
    return atomic_load(&s_calls);
}

/* Space-separated entry point names that fail from now on. */
void hxStubFail(const char *names)
{
    pthread_mutex_lock(&s_lock);
    /* Each call replaces the whole list, since strncpy fills the rest of the buffer with zeros; an
       empty string therefore ends all forced failures. Text beyond 255 characters is dropped. */
    strncpy(s_failing, names, sizeof s_failing - 1);
    pthread_mutex_unlock(&s_lock);
}

void hxStubSetPlatformCount(int count)
{
    s_platformCount = count;
}

/* Device queries answer these figures for every device; type 0 forwards. */
void hxStubSetDevice(cl_device_type type, cl_uint computeUnits, cl_uint clockMHz,
                     const char *name)
{
    pthread_mutex_lock(&s_lock);
    s_deviceType = type;
    s_computeUnits = computeUnits;
    s_clockMHz = clockMHz;
    strncpy(s_deviceName, name, sizeof s_deviceName - 1);
    pthread_mutex_unlock(&s_lock);
}

/* Copies the record of the latest launch under the lock, so the three values belong together. The
   global array needs room for three sizes whatever the dimension count, because all three are
   copied. */
void hxStubLastLaunch(cl_uint *dimensions, size_t *global, int *localWasNull)
{
    pthread_mutex_lock(&s_lock);
    *dimensions = s_launchDimensions;
    memcpy(global, s_launchGlobal, sizeof s_launchGlobal);
    *localWasNull = s_launchLocalWasNull;
    pthread_mutex_unlock(&s_lock);
}

/* Tells whether name stands in the failing list as a whole word. Whole words matter because some
   entry points are prefixes of others: with clEnqueueCopyBufferToImage listed, a search for
   clEnqueueCopyBuffer matches at the start, but the character at index 19 is T, so the match is
   rejected and the search goes on one character later. */
static int hxStubFails(const char *name)
{
    pthread_mutex_lock(&s_lock);
    const size_t length = strlen(name);
    int fails = 0;
    for (const char *p = strstr(s_failing, name); p && !fails; p = strstr(p + 1, name))
        fails = (p == s_failing || p[-1] == ' ') && (p[length] == '\0' || p[length] == ' ');
    pthread_mutex_unlock(&s_lock);
    return fails;
}

/* Finds the system loader's function of that name, or NULL if the library or the symbol is absent.
   The library is opened on first use and kept open for the life of the process; after a failed
   open, the next call tries again. */
static void *hxStubReal(const char *name)
{
    static void *module;
    pthread_mutex_lock(&s_lock);
    if (!module)
        module = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
    /* The lookup goes through the handle and not the global scope, so it finds the loader's
       function and not the one of the same name defined here. */
    void *entry = module ? dlsym(module, name) : NULL;
    pthread_mutex_unlock(&s_lock);
    return entry;
}

/* The common start of each entry point. It is a macro because it has to return from the function
   it stands in and leave a local named real behind, typed after the prototype in cl.h. Calls that
   are made to fail are counted too. The two helpers take the lock one after the other, so the
   caller must not hold it. */
#define STUB_ENTER(name, failed) \
    atomic_fetch_add(&s_calls, 1); \
    if (hxStubFails(#name)) \
        return failed; \
    __typeof__(&name) real = (__typeof__(&name))hxStubReal(#name); \
    if (!real) \
        return failed;

/* Defines one forwarding entry point. params and args are parenthesised lists, so their commas do
   not split them into more macro arguments; params becomes the signature and args the call. On
   failure only the return value reports it: an errcode_ret argument is left as the caller set it. */
#define STUB(type, failed, name, params, args) \
    CL_API_ENTRY type CL_API_CALL name params \
    { \
        STUB_ENTER(name, failed) \
        return real args; \
    }

/* For the functions that return a status: a forced failure and an absent real function both come
   back as CL_OUT_OF_RESOURCES. */
#define STUB_STATUS(name, params, args) STUB(cl_int, CL_OUT_OF_RESOURCES, name, params, args)

/* The platform count is looked at after the common start, so an empty list is still a counted
   call, and a forced failure takes precedence over it. The empty list is a success with zero
   platforms, which callers must tell apart from an error. */
CL_API_ENTRY cl_int CL_API_CALL clGetPlatformIDs(cl_uint num_entries, cl_platform_id *platforms,
                                                 cl_uint *num_platforms)
{
    STUB_ENTER(clGetPlatformIDs, CL_OUT_OF_RESOURCES)
    if (s_platformCount == 0) {
        if (num_platforms)
            *num_platforms = 0;
        return CL_SUCCESS;
    }
    return real(num_entries, platforms, num_platforms);
}

/* Answers an info query by the OpenCL convention: the needed size is reported whenever size_ret is
   given, and a null value asks for the size alone. For the name "Card" the answer takes 5 bytes,
   so a buffer of 4 gets CL_INVALID_VALUE with size_ret set to 5 and nothing copied. */
static cl_int hxStubAnswer(const void *answer, size_t answerSize, size_t size, void *value,
                           size_t *size_ret)
{
    if (size_ret)
        *size_ret = answerSize;
    if (value) {
        if (size < answerSize)
            return CL_INVALID_VALUE;
        memcpy(value, answer, answerSize);
    }
    return CL_SUCCESS;
}

/* With a device type set, four parameters are answered from the static figures, whichever device
   is asked about. The others, such as the memory size, still come from the real device, so a test
   sees a mixture of both. */
CL_API_ENTRY cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device, cl_device_info param_name,
                                                size_t size, void *value, size_t *size_ret)
{
    STUB_ENTER(clGetDeviceInfo, CL_OUT_OF_RESOURCES)
    if (s_deviceType != 0) {
        switch (param_name) {
        case CL_DEVICE_TYPE:
            return hxStubAnswer(&s_deviceType, sizeof s_deviceType, size, value, size_ret);
        case CL_DEVICE_MAX_COMPUTE_UNITS:
            return hxStubAnswer(&s_computeUnits, sizeof s_computeUnits, size, value, size_ret);
        case CL_DEVICE_MAX_CLOCK_FREQUENCY:
            return hxStubAnswer(&s_clockMHz, sizeof s_clockMHz, size, value, size_ret);
        case CL_DEVICE_NAME:
            /* OpenCL counts the terminating zero in the size of a string answer. */
            return hxStubAnswer(s_deviceName, strlen(s_deviceName) + 1, size, value, size_ret);
        default:
            break;
        }
    }
    return real(device, param_name, size, value, size_ret);
}

/* The launch is recorded before the call is forwarded or failed, so a test can read the sizes even
   when the queue and kernel are null and nothing runs. */
CL_API_ENTRY cl_int CL_API_CALL clEnqueueNDRangeKernel(
    cl_command_queue queue, cl_kernel kernel, cl_uint work_dim, const size_t *global_offset,
    const size_t *global_size, const size_t *local_size, cl_uint num_events,
    const cl_event *wait_list, cl_event *event)
{
    pthread_mutex_lock(&s_lock);
    s_launchDimensions = work_dim;
    /* Dimensions that the launch does not use read as 0, so a reader can compare all three sizes
       at once. */
    memset(s_launchGlobal, 0, sizeof s_launchGlobal);
    /* The bound of 3 protects the array; the dimension count itself is recorded as passed. */
    for (cl_uint i = 0; i < work_dim && i < 3; ++i)
        s_launchGlobal[i] = global_size[i];
    s_launchLocalWasNull = local_size == NULL;
    /* The lock has to be released here, because the common start takes it again and the mutex is
       not recursive. */
    pthread_mutex_unlock(&s_lock);
    STUB_ENTER(clEnqueueNDRangeKernel, CL_OUT_OF_RESOURCES)
    return real(queue, kernel, work_dim, global_offset, global_size, local_size, num_events,
                wait_list, event);
}

/* From here on the entry points only count, fail or forward. The parameter lists must agree with
   cl.h, or the definitions conflict with its prototypes. Defining HX_STUB_LACKING leaves out
   clCreateSampler and clGetProgramInfo, so a lookup by name in that build does not find them. */
STUB_STATUS(clGetPlatformInfo,
            (cl_platform_id platform, cl_platform_info param_name, size_t size, void *value,
             size_t *size_ret),
            (platform, param_name, size, value, size_ret))
STUB_STATUS(clGetDeviceIDs,
            (cl_platform_id platform, cl_device_type type, cl_uint num_entries,
             cl_device_id *devices, cl_uint *num_devices),
            (platform, type, num_entries, devices, num_devices))
STUB_STATUS(clGetSupportedImageFormats,
            (cl_context context, cl_mem_flags flags, cl_mem_object_type type, cl_uint num_entries,
             cl_image_format *formats, cl_uint *num_formats),
            (context, flags, type, num_entries, formats, num_formats))
STUB(cl_context, NULL, clCreateContext,
     (const cl_context_properties *properties, cl_uint num_devices, const cl_device_id *devices,
      void(CL_CALLBACK *notify)(const char *, const void *, size_t, void *), void *user_data,
      cl_int *errcode_ret),
     (properties, num_devices, devices, notify, user_data, errcode_ret))
STUB(cl_command_queue, NULL, clCreateCommandQueue,
     (cl_context context, cl_device_id device, cl_command_queue_properties properties,
      cl_int *errcode_ret),
     (context, device, properties, errcode_ret))
#ifndef HX_STUB_LACKING
STUB(cl_sampler, NULL, clCreateSampler,
     (cl_context context, cl_bool normalized, cl_addressing_mode addressing,
      cl_filter_mode filter, cl_int *errcode_ret),
     (context, normalized, addressing, filter, errcode_ret))
STUB_STATUS(clGetProgramInfo,
            (cl_program program, cl_program_info param_name, size_t size, void *value,
             size_t *size_ret),
            (program, param_name, size, value, size_ret))
#endif
STUB(cl_program, NULL, clCreateProgramWithSource,
     (cl_context context, cl_uint count, const char **strings, const size_t *lengths,
      cl_int *errcode_ret),
     (context, count, strings, lengths, errcode_ret))
STUB(cl_program, NULL, clCreateProgramWithBinary,
     (cl_context context, cl_uint num_devices, const cl_device_id *devices, const size_t *lengths,
      const unsigned char **binaries, cl_int *binary_status, cl_int *errcode_ret),
     (context, num_devices, devices, lengths, binaries, binary_status, errcode_ret))
STUB(cl_kernel, NULL, clCreateKernel,
     (cl_program program, const char *kernel_name, cl_int *errcode_ret),
     (program, kernel_name, errcode_ret))
STUB(cl_mem, NULL, clCreateBuffer,
     (cl_context context, cl_mem_flags flags, size_t size, void *host_ptr, cl_int *errcode_ret),
     (context, flags, size, host_ptr, errcode_ret))
STUB(cl_mem, NULL, clCreateImage3D,
     (cl_context context, cl_mem_flags flags, const cl_image_format *format, size_t width,
      size_t height, size_t depth, size_t row_pitch, size_t slice_pitch, void *host_ptr,
      cl_int *errcode_ret),
     (context, flags, format, width, height, depth, row_pitch, slice_pitch, host_ptr,
      errcode_ret))
STUB_STATUS(clBuildProgram,
            (cl_program program, cl_uint num_devices, const cl_device_id *devices,
             const char *options, void(CL_CALLBACK *notify)(cl_program, void *), void *user_data),
            (program, num_devices, devices, options, notify, user_data))
STUB_STATUS(clGetProgramBuildInfo,
            (cl_program program, cl_device_id device, cl_program_build_info param_name,
             size_t size, void *value, size_t *size_ret),
            (program, device, param_name, size, value, size_ret))
STUB_STATUS(clSetKernelArg, (cl_kernel kernel, cl_uint index, size_t size, const void *value),
            (kernel, index, size, value))
STUB_STATUS(clEnqueueReadBuffer,
            (cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
             void *ptr, cl_uint num_events, const cl_event *wait_list, cl_event *event),
            (queue, buffer, blocking, offset, size, ptr, num_events, wait_list, event))
STUB_STATUS(clEnqueueWriteBuffer,
            (cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
             const void *ptr, cl_uint num_events, const cl_event *wait_list, cl_event *event),
            (queue, buffer, blocking, offset, size, ptr, num_events, wait_list, event))
STUB_STATUS(clEnqueueCopyBuffer,
            (cl_command_queue queue, cl_mem source, cl_mem destination, size_t source_offset,
             size_t destination_offset, size_t size, cl_uint num_events,
             const cl_event *wait_list, cl_event *event),
            (queue, source, destination, source_offset, destination_offset, size, num_events,
             wait_list, event))
STUB_STATUS(clEnqueueCopyBufferToImage,
            (cl_command_queue queue, cl_mem source, cl_mem destination, size_t source_offset,
             const size_t *origin, const size_t *region, cl_uint num_events,
             const cl_event *wait_list, cl_event *event),
            (queue, source, destination, source_offset, origin, region, num_events, wait_list,
             event))
STUB_STATUS(clEnqueueReadImage,
            (cl_command_queue queue, cl_mem image, cl_bool blocking, const size_t *origin,
             const size_t *region, size_t row_pitch, size_t slice_pitch, void *ptr,
             cl_uint num_events, const cl_event *wait_list, cl_event *event),
            (queue, image, blocking, origin, region, row_pitch, slice_pitch, ptr, num_events,
             wait_list, event))
STUB_STATUS(clEnqueueWriteImage,
            (cl_command_queue queue, cl_mem image, cl_bool blocking, const size_t *origin,
             const size_t *region, size_t row_pitch, size_t slice_pitch, const void *ptr,
             cl_uint num_events, const cl_event *wait_list, cl_event *event),
            (queue, image, blocking, origin, region, row_pitch, slice_pitch, ptr, num_events,
             wait_list, event))
STUB(void *, NULL, clEnqueueMapImage,
     (cl_command_queue queue, cl_mem image, cl_bool blocking, cl_map_flags flags,
      const size_t *origin, const size_t *region, size_t *row_pitch, size_t *slice_pitch,
      cl_uint num_events, const cl_event *wait_list, cl_event *event, cl_int *errcode_ret),
     (queue, image, blocking, flags, origin, region, row_pitch, slice_pitch, num_events,
      wait_list, event, errcode_ret))
STUB_STATUS(clEnqueueUnmapMemObject,
            (cl_command_queue queue, cl_mem memobj, void *mapped, cl_uint num_events,
             const cl_event *wait_list, cl_event *event),
            (queue, memobj, mapped, num_events, wait_list, event))
STUB_STATUS(clFinish, (cl_command_queue queue), (queue))
STUB_STATUS(clReleaseMemObject, (cl_mem memobj), (memobj))
STUB_STATUS(clReleaseProgram, (cl_program program), (program))
STUB_STATUS(clReleaseCommandQueue, (cl_command_queue queue), (queue))
STUB_STATUS(clReleaseContext, (cl_context context), (context))
