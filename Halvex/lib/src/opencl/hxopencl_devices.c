/* OpenCL device enumeration, acceptance, device records and speed figures. */
#include "opencl_internal.h"
#include "hxbackends.h"

#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

/* -1 until a platform list has been read. */
static atomic_int s_deviceCount = -1;
/* Lets one thread enumerate while others wait. The records are filled under this lock and
   published by the release store of s_deviceCount, so a thread that reads a count of 0 or more
   with acquire order also sees the finished records. */
static pthread_mutex_t s_enumerationLock = PTHREAD_MUTEX_INITIALIZER;
/* One record per accepted device, indexed by device number; null while the count is 0 or unknown.
   One successful enumeration assigns the array and it is not moved later, so record pointers stay
   valid. */
static OPENCL_DEVICE_RECORD *s_records;

/* PoCL and other CPU implementations are far slower than the native CPU
 * path, so they are offered only on request. */
static cl_device_type hxAcceptedDeviceTypes(void)
{
    /* Only the exact text 1 adds CPU devices; a value such as true has no effect. */
    const char *optIn = getenv("HALVEX_OPENCL_CPU_DEVICES");
    if (optIn && strcmp(optIn, "1") == 0)
        return CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_CPU;
    return CL_DEVICE_TYPE_GPU;
}

/* A failed query counts as no, so a device that cannot answer is rejected by hxAcceptDevice. */
static int hxDeviceFlag(cl_device_id device, cl_device_info info)
{
    cl_bool value = CL_FALSE;
    if (clGetDeviceInfo(device, info, sizeof value, &value, NULL) != CL_SUCCESS)
        return 0;
    return value == CL_TRUE;
}

static int hxListsFormat(const cl_image_format *formats, cl_uint count, cl_channel_order order)
{
    for (cl_uint i = 0; i < count; ++i)
        if (formats[i].image_channel_order == order
            && formats[i].image_channel_data_type == CL_UNORM_INT16)
            return 1;
    return 0;
}

/* The volume image's format on the device: 16-bit unsigned-normalised
 * intensity, or single-channel red where intensity is not listed. Returns 0
 * when the device has neither. */
static int hxVolumeImageFormat(cl_platform_id platform, cl_device_id device,
                               cl_image_format *format)
{
    /* Supported formats are queried from a context, not from a bare device, so a temporary context
       is made for the query and released before returning. */
    const cl_context_properties properties[] = { CL_CONTEXT_PLATFORM,
                                                 (cl_context_properties)platform, 0 };
    cl_int status = CL_SUCCESS;
    cl_context context = clCreateContext(properties, 1, &device, NULL, NULL, &status);
    if (!context)
        return 0;
    /* A failure below leaves found at 0, so the device is rejected rather than given a format it
       did not report. The caller may use format only when 1 is returned. */
    int found = 0;
    cl_uint count = 0;
    if (clGetSupportedImageFormats(context, CL_MEM_READ_ONLY, CL_MEM_OBJECT_IMAGE3D, 0, NULL,
                                   &count) == CL_SUCCESS && count > 0) {
        cl_image_format *formats = malloc(count * sizeof *formats);
        if (formats
            && clGetSupportedImageFormats(context, CL_MEM_READ_ONLY, CL_MEM_OBJECT_IMAGE3D, count,
                                          formats, NULL) == CL_SUCCESS) {
            format->image_channel_data_type = CL_UNORM_INT16;
            if (hxListsFormat(formats, count, CL_INTENSITY)) {
                format->image_channel_order = CL_INTENSITY;
                found = 1;
            } else if (hxListsFormat(formats, count, CL_R)) {
                format->image_channel_order = CL_R;
                found = 1;
            }
        }
        free(formats);
    }
    clReleaseContext(context);
    return found;
}

static int hxAcceptDevice(cl_platform_id platform, cl_device_id device, cl_image_format *format)
{
    /* The flag queries come first because they are cheap, while the format check has to create a
       context. */
    if (!hxDeviceFlag(device, CL_DEVICE_AVAILABLE)
        || !hxDeviceFlag(device, CL_DEVICE_COMPILER_AVAILABLE))
        return 0;
    if (!hxDeviceFlag(device, CL_DEVICE_IMAGE_SUPPORT))
        return 0;
    return hxVolumeImageFormat(platform, device, format);
}

/* Carries a device and the format found for it from the acceptance test to hxInitRecord, so the
   formats are not queried twice. */
typedef struct HXAcceptedDevice {
    cl_platform_id platform;
    cl_device_id device;
    cl_image_format format;
} HXAcceptedDevice;

/* Appends the platform's accepted devices. A rejected device is replaced by
 * the last one of the list, which is then tested in its place. */
static int hxCollectPlatformDevices(cl_platform_id platform, cl_device_type types,
                                    HXAcceptedDevice **accepted, int *count)
{
    cl_uint listed = 0;
    /* A platform without matching devices reports an error here, which is no reason to stop. The
       result 1 means carry on with the next platform; 0 is returned only when memory runs out. */
    if (clGetDeviceIDs(platform, types, 0, NULL, &listed) != CL_SUCCESS || listed == 0)
        return 1;
    cl_device_id *devices = malloc(listed * sizeof *devices);
    if (!devices)
        return 0;
    if (clGetDeviceIDs(platform, types, listed, devices, NULL) != CL_SUCCESS) {
        free(devices);
        return 1;
    }
    /* Room for all listed devices is reserved up front, so the loop can append without checks.
       When realloc fails, the old block still belongs to the caller, which frees it. */
    HXAcceptedDevice *grown = realloc(*accepted, ((size_t)*count + listed) * sizeof *grown);
    if (!grown) {
        free(devices);
        return 0;
    }
    *accepted = grown;
    cl_uint i = 0;
    while (i < listed) {
        cl_image_format format;
        if (hxAcceptDevice(platform, devices[i], &format)) {
            grown[*count].platform = platform;
            grown[*count].device = devices[i];
            grown[*count].format = format;
            ++*count;
            ++i;
        } else {
            /* With devices A, B, C and A rejected, C moves to the front, listed becomes 2 and i
               stays 0, so C is tested next. Device numbers can therefore differ from the
               platform's order. */
            devices[i] = devices[--listed];
        }
    }
    free(devices);
    return 1;
}

/* Expects a zeroed record. When a creation fails, the members after it stay null, but the device
   is still counted and keeps its number. */
static void hxInitRecord(OPENCL_DEVICE_RECORD *record, const HXAcceptedDevice *accepted)
{
    record->platform = accepted->platform;
    record->device = accepted->device;
    record->volumeImageFormat = accepted->format;
    const cl_context_properties properties[] = { CL_CONTEXT_PLATFORM,
                                                 (cl_context_properties)record->platform, 0 };
    cl_int status = CL_SUCCESS;
    record->context = clCreateContext(properties, 1, &record->device, NULL, NULL, &status);
    if (!record->context)
        return;
    /* The two samplers take different coordinates: the linear one normalised positions from 0 to
       1, the nearest one texel positions. With both, a read outside the image yields the border
       colour. */
    record->linearSampler = clCreateSampler(record->context, CL_TRUE, CL_ADDRESS_CLAMP,
                                            CL_FILTER_LINEAR, &status);
    if (!record->linearSampler)
        return;
    record->nearestSampler = clCreateSampler(record->context, CL_FALSE, CL_ADDRESS_CLAMP,
                                             CL_FILTER_NEAREST, &status);
}

/* Returns the count, or -1 when no platform list could be read. */
static int hxEnumerate(void)
{
    cl_uint platformCount = 0;
    if (clGetPlatformIDs(0, NULL, &platformCount) != CL_SUCCESS)
        return -1;
    /* Finding no platforms is a valid answer that gets cached, unlike the -1 of a failed query. */
    if (platformCount == 0)
        return 0;
    cl_platform_id *platforms = malloc(platformCount * sizeof *platforms);
    if (!platforms)
        return -1;
    if (clGetPlatformIDs(platformCount, platforms, NULL) != CL_SUCCESS) {
        free(platforms);
        return -1;
    }
    const cl_device_type types = hxAcceptedDeviceTypes();
    HXAcceptedDevice *accepted = NULL;
    int count = 0;
    for (cl_uint p = 0; p < platformCount; ++p) {
        if (!hxCollectPlatformDevices(platforms[p], types, &accepted, &count)) {
            free(accepted);
            free(platforms);
            return -1;
        }
    }
    free(platforms);
    if (count > 0) {
        s_records = calloc((size_t)count, sizeof *s_records);
        if (!s_records) {
            free(accepted);
            return -1;
        }
        for (int i = 0; i < count; ++i)
            hxInitRecord(&s_records[i], &accepted[i]);
    }
    free(accepted);
    return count;
}

int hxOpenCLGetDeviceCount(void)
{
    const int cached = atomic_load_explicit(&s_deviceCount, memory_order_acquire);
    if (cached >= 0)
        return cached;
    pthread_mutex_lock(&s_enumerationLock);
    /* Checked again under the lock, as another thread may have finished the enumeration while this
       one waited. Relaxed order is enough here because the mutex already orders the two threads. */
    int count = atomic_load_explicit(&s_deviceCount, memory_order_relaxed);
    if (count < 0) {
        count = hxEnumerate();
        /* A failure is not stored: the caller gets 0 now, and the next call enumerates again. */
        if (count >= 0)
            atomic_store_explicit(&s_deviceCount, count, memory_order_release);
    }
    pthread_mutex_unlock(&s_enumerationLock);
    return count > 0 ? count : 0;
}

int hxOpenCLCheckDeviceIndex(int device)
{
    /* Returns the index itself when it is valid. A non-negative index triggers the enumeration on
       first use; a negative one is refused without it. */
    return device >= 0 && device < hxOpenCLGetDeviceCount() ? device : -1;
}

OPENCL_DEVICE_RECORD *hxOpenCLGetDevice(int device)
{
    return hxOpenCLCheckDeviceIndex(device) < 0 ? NULL : &s_records[device];
}

unsigned long long hxOpenCLGetDeviceMemoryBytes(int device)
{
    const OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(device);
    cl_ulong bytes = 0;
    if (!record
        || clGetDeviceInfo(record->device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof bytes, &bytes, NULL)
               != CL_SUCCESS)
        return 0;
    return (unsigned long long)bytes;
}

/* The size the implementation reports, its terminator included. */
int hxOpenCLGetDeviceName(int device, char *buffer, int length)
{
    const OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(device);
    size_t size = 0;
    if (!record || !buffer || length <= 0
        || clGetDeviceInfo(record->device, CL_DEVICE_NAME, (size_t)length, buffer, &size)
               != CL_SUCCESS)
        return 0;
    return (int)size;
}

/* Copies what fits of a name that the buffer's rest cannot hold whole,
 * without terminator. Returns the characters copied. */
static int hxCopyNamePrefix(cl_device_id device, char *buffer, int length)
{
    /* A name that does not fit this array with its terminator makes the query fail, and then
       nothing is copied. */
    char name[1024];
    size_t size = 0;
    if (clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof name, name, &size) != CL_SUCCESS)
        return 0;
    const size_t characters = size > 0 ? strnlen(name, size) : 0;
    const size_t copied = characters < (size_t)length ? characters : (size_t)length;
    memcpy(buffer, name, copied);
    return (int)copied;
}

/* "platform.device"; returns the characters of the identifier written, at
 * most length. */
int hxOpenCLGetDeviceId(int device, char *buffer, int length)
{
    const OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(device);
    size_t platformSize = 0;
    if (!record || !buffer || length <= 0
        || clGetPlatformInfo(record->platform, CL_PLATFORM_NAME, (size_t)length, buffer,
                             &platformSize) != CL_SUCCESS
        || platformSize == 0)
        return 0;
    if (platformSize >= (size_t)length)
        return length;
    /* platformSize counts the terminator, so the dot replaces it. For platform AB and device XYZ
       the sizes are 3 and 4: the dot goes to index 2, the name starts at index 3, and the result
       is 3 + 4 - 1 = 6 characters. */
    buffer[platformSize - 1] = '.';
    char *rest = buffer + platformSize;
    const int restLength = length - (int)platformSize;
    size_t nameSize = 0;
    if (clGetDeviceInfo(record->device, CL_DEVICE_NAME, (size_t)restLength, rest, &nameSize)
            == CL_SUCCESS && nameSize > 0)
        return (int)(platformSize + nameSize - 1);
    /* The query above fails when the rest cannot hold the name and its terminator. With a length
       of 5 in the same example, 2 bytes remain, XY is copied and 5 is returned. */
    return (int)platformSize + hxCopyNamePrefix(record->device, rest, restLength);
}

static int hxNameRanksLow(const char *name)
{
    return strstr(name, "Intel") || strstr(name, "GeForce GT 330M");
}

/* Multiplies compute units, clock in hertz and a weight. A GPU with 10 units at 1000 MHz gives 10
   * 32 * 1000 * 1e6 = 3.2e11, or 4e10 if its name ranks low; a CPU with 8 units at 3000 MHz has
   weight 1 and gives 2.4e10. A failed clock or unit query leaves 0 and so a speed of 0. */
double hxOpenCLGetDeviceSpeed(int device)
{
    const OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(device);
    if (!record)
        return 0.0;
    cl_uint clockMHz = 0;
    cl_uint computeUnits = 0;
    cl_device_type type = 0;
    clGetDeviceInfo(record->device, CL_DEVICE_MAX_CLOCK_FREQUENCY, sizeof clockMHz, &clockMHz,
                    NULL);
    clGetDeviceInfo(record->device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof computeUnits,
                    &computeUnits, NULL);
    clGetDeviceInfo(record->device, CL_DEVICE_TYPE, sizeof type, &type, NULL);
    double factor = 1.0;
    if (type == CL_DEVICE_TYPE_GPU || type == CL_DEVICE_TYPE_ACCELERATOR) {
        char name[1024];
        size_t size = 0;
        factor = 32.0;
        if (clGetDeviceInfo(record->device, CL_DEVICE_NAME, sizeof name, name, &size)
                == CL_SUCCESS
            && size < sizeof name) {
            name[size] = '\0';
            if (hxNameRanksLow(name))
                factor = 4.0;
        }
    }
    return (double)computeUnits * factor * (double)clockMHz * 1e6;
}

double hxOpenCLGetDeviceScore(int device)
{
    return hxOpenCLGetDeviceSpeed(device);
}

/* Properties of 0 ask for an in-order queue, so its commands run in the order they were enqueued.
   The record must not be null. */
cl_command_queue hxOpenCLCreateQueue(OPENCL_DEVICE_RECORD *record, cl_int *error)
{
    return clCreateCommandQueue(record->context, record->device, 0, error);
}

void hxOpenCLReleaseQueue(OPENCL_DEVICE_RECORD *record, cl_command_queue queue)
{
    (void)record;
    if (queue)
        clReleaseCommandQueue(queue);
}

cl_mem hxOpenCLAllocBuffer(OPENCL_DEVICE_RECORD *record, size_t bytes)
{
    cl_int status = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(record->context, CL_MEM_READ_WRITE, bytes, NULL, &status);
    return status == CL_SUCCESS ? buffer : NULL;
}

/* Takes the destination before the source, the reverse of the OpenCL call, and returns 0 for
   success and 1 for failure. The copy is only enqueued and may still be running on return. */
int hxOpenCLCopyBuffer(cl_command_queue queue, cl_mem destination, size_t destinationOffset,
                       cl_mem source, size_t sourceOffset, size_t bytes)
{
    return clEnqueueCopyBuffer(queue, source, destination, sourceOffset, destinationOffset, bytes,
                               0, NULL, NULL) == CL_SUCCESS ? 0 : 1;
}

/* Blocks until the bytes have arrived, so host can be used as soon as 0 is returned. */
int hxOpenCLReadBufferRange(cl_command_queue queue, void *host, cl_mem buffer, size_t offset,
                            size_t bytes)
{
    return clEnqueueReadBuffer(queue, buffer, CL_TRUE, offset, bytes, host, 0, NULL, NULL)
               == CL_SUCCESS ? 0 : 1;
}

int hxOpenCLWriteBufferWhole(cl_command_queue queue, cl_mem buffer, const void *host,
                             size_t bytes)
{
    return hxOpenCLWriteBuffer(queue, buffer, host, bytes) == CL_SUCCESS ? 0 : 1;
}

void hxOpenCLFreeBuffer(cl_mem buffer)
{
    if (buffer)
        clReleaseMemObject(buffer);
}
