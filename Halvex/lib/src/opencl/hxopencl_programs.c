/* The five device programs: embedded texts, builds from source, binaries and
 * kernels. */
#include "opencl_internal.h"
#include "hxbackends.h"

#include <pthread.h>
#include <stdlib.h>

/* Line tables generated from the .cl sources and the shared headers. */
extern const char *const hxOpenCLVolumeLines[];
extern const int hxOpenCLVolumeLineCount;
extern const char *const hxOpenCLResampleLines[];
extern const int hxOpenCLResampleLineCount;
extern const char *const hxOpenCLEditLines[];
extern const int hxOpenCLEditLineCount;
extern const char *const hxOpenCLRenderLines[];
extern const int hxOpenCLRenderLineCount;
extern const char *const hxOpenCLTraceLines[];
extern const int hxOpenCLTraceLineCount;

/* One device program: its source as an array of strings, its build options and the names of its
   kernels. A position in the kernel list is also the kernel's number and its slot in a device
   record. */
typedef struct HXProgramEntry {
    const char *const *lines;
    /* Held as a pointer because the value of an extern variable is not a constant expression in C,
       while its address may appear in a static initialiser. */
    const int *lineCount;
    /* Options for a build from source; NULL leaves the compiler at its defaults. */
    const char *options;
    int kernelCount;
    /* Slots from kernelCount onwards are NULL through static initialisation. */
    const char *kernels[HX_OPENCL_MAX_KERNELS];
} HXProgramEntry;

/* The order is part of the interface: program and kernel numbers index this table directly, so
   program 0, kernel 6 is "getSliceKernel". Moving a row or a name changes what existing numbers
   select, and kernelCount has to follow the number of names. */
static const HXProgramEntry s_programs[HX_OPENCL_PROGRAM_COUNT] = {
    { hxOpenCLVolumeLines, &hxOpenCLVolumeLineCount, NULL, 10,
      { "shiftDensityKernel", "getHistogramKernel", "getHistogramKernelShared",
        "fillOctreeNodesKernel", "checkSectionIntersectVoxelsKernel", "readVisibleVoxelsKernel",
        "getSliceKernel", "getSlabKernel", "getCurveSliceKernel", "nearestVisibleVoxelKernel" } },
    { hxOpenCLResampleLines, &hxOpenCLResampleLineCount, NULL, 2,
      { "resampleSliceKernel", "resampleImageKernel" } },
    { hxOpenCLEditLines, &hxOpenCLEditLineCount, "-cl-fast-relaxed-math", 1,
      { "cutContourKernel2D" } },
    { hxOpenCLRenderLines, &hxOpenCLRenderLineCount, NULL, 6,
      { "depthBufferResizeKernel", "imageDifferenceKernel", "copyPixelsByMaskKernel",
        "resizeChangesMaskKernelBackward", "resizeChangesMaskKernelForward", "zeroImageMask" } },
    { hxOpenCLTraceLines, &hxOpenCLTraceLineCount, "-cl-fast-relaxed-math", 7,
      { "castRayKernel", "castRayNoShadeKernel", "castRayFusedKernel",
        "castRayNoShadeFusedKernel", "castRayFusedKernel2", "castRayNoShadeFusedKernel2",
        "traceRaysKernel" } },
};

/* Builds and loads replace a record's handles; operations on other threads
 * look at them for the lazy build, so both happen under this lock. */
static pthread_mutex_t s_programLock = PTHREAD_MUTEX_INITIALIZER;

/* Program numbers come in as plain ints, so negative values are ruled out as well as those past
   the table. */
static int hxValidProgram(int program)
{
    return program >= 0 && program < HX_OPENCL_PROGRAM_COUNT;
}

/* An invalid program has 0 kernels, so a loop over its kernels simply does not run. */
int hxOpenCLProgramKernelCount(int program)
{
    return hxValidProgram(program) ? s_programs[program].kernelCount : 0;
}

/* The name belongs to the table and must not be freed; NULL answers a number outside the program's
   kernelCount, even where it is still below HX_OPENCL_MAX_KERNELS. */
const char *hxOpenCLProgramKernelName(int program, int kernel)
{
    if (!hxValidProgram(program) || kernel < 0 || kernel >= s_programs[program].kernelCount)
        return NULL;
    return s_programs[program].kernels[kernel];
}

int hxOpenCLGetProgramCount(int device)
{
    (void)device;
    return HX_OPENCL_PROGRAM_COUNT;
}

/* The strings are the embedded ones, the same on every device, and stay owned by the library. They
   come without a terminator, so callers need the line count as well. */
const char *const *hxOpenCLGetProgramSource(int device, int program)
{
    (void)device;
    return hxValidProgram(program) ? s_programs[program].lines : NULL;
}

int hxOpenCLGetProgramSourceLineCount(int device, int program)
{
    (void)device;
    return hxValidProgram(program) ? *s_programs[program].lineCount : 0;
}

/* Clears the record's handles without releasing the OpenCL objects behind them. Callers hold
   s_programLock. */
static void hxForgetProgram(OPENCL_DEVICE_RECORD *record, int program)
{
    /* Runs over all slots, not just kernelCount, so that no kernel handle is left beside a cleared
       program. */
    for (int k = 0; k < HX_OPENCL_MAX_KERNELS; ++k)
        record->kernels[program][k] = NULL;
    record->programs[program] = NULL;
}

/* Kernels in table order up to the first failure; those before it stay. */
static cl_int hxCreateKernels(OPENCL_DEVICE_RECORD *record, int program)
{
    /* The program handle must already be in the record, since the kernels are created from there. */
    const HXProgramEntry *entry = &s_programs[program];
    for (int k = 0; k < entry->kernelCount; ++k) {
        /* Starts as an error so that a NULL kernel can never be reported as success, even if the
           driver leaves the status alone. */
        cl_int status = CL_INVALID_OPERATION;
        record->kernels[program][k] = clCreateKernel(record->programs[program], entry->kernels[k],
                                                     &status);
        if (!record->kernels[program][k])
            return status != CL_SUCCESS ? status : CL_INVALID_OPERATION;
    }
    return CL_SUCCESS;
}

/* The log only matters to someone debugging a driver; it is read so that the
 * driver's build state is complete, then dropped. */
static void hxDiscardBuildLog(OPENCL_DEVICE_RECORD *record, cl_program handle)
{
    size_t size = 0;
    /* The first call asks only for the length of the log. */
    if (clGetProgramBuildInfo(handle, record->device, CL_PROGRAM_BUILD_LOG, 0, NULL, &size)
        != CL_SUCCESS)
        return;
    /* The extra byte keeps the request above zero even for an empty log. */
    char *log = malloc(size + 1);
    if (log)
        clGetProgramBuildInfo(handle, record->device, CL_PROGRAM_BUILD_LOG, size + 1, log, NULL);
    free(log);
}

/* Compiles the embedded text and puts the new program and its kernels into the record. The caller
   must hold s_programLock and have checked the program number. */
static cl_int hxBuildFromSourceLocked(OPENCL_DEVICE_RECORD *record, int program)
{
    const HXProgramEntry *entry = &s_programs[program];
    cl_int status = CL_INVALID_OPERATION;
    /* Each table line is passed as a string of its own; the NULL lengths tell OpenCL that they are
       all null-terminated. */
    cl_program handle = clCreateProgramWithSource(record->context, (cl_uint)*entry->lineCount,
                                                  (const char **)entry->lines, NULL, &status);
    if (!handle)
        return status != CL_SUCCESS ? status : CL_INVALID_OPERATION;
    /* No device list means every device the program is associated with, and without a callback the
       call returns only when the build is finished. */
    status = clBuildProgram(handle, 0, NULL, entry->options, NULL, NULL);
    if (status != CL_SUCCESS) {
        hxDiscardBuildLog(record, handle);
        clReleaseProgram(handle);
        /* A failed rebuild also drops the handles of an earlier good build, so the record then has
           no program and the next hxOpenCLProgramKernels call tries to build again. */
        hxForgetProgram(record, program);
        return status;
    }
    /* The earlier program and its kernels live on: operations running on
     * other threads may still hold them. */
    hxForgetProgram(record, program);
    /* Stored before the kernels are made, because hxCreateKernels reads it from the record. */
    record->programs[program] = handle;
    return hxCreateKernels(record, program);
}

/* Builds even if the record already has the program, unlike hxOpenCLProgramKernels, which builds
   only into an empty slot. */
int hxOpenCLBuildRecordProgram(OPENCL_DEVICE_RECORD *record, int program)
{
    /* The program number is checked before the record, so a bad number gives HXErrorBadValue even
       when there is no device. */
    if (!hxValidProgram(program))
        return HXErrorBadValue;
    if (!record)
        return HXErrorDevice;
    pthread_mutex_lock(&s_programLock);
    const cl_int status = hxBuildFromSourceLocked(record, program);
    pthread_mutex_unlock(&s_programLock);
    return status == CL_SUCCESS ? HXNoError : HXErrorDevice;
}

/* Returns the record's own kernel array, building the program on first use. The array must not be
   freed, and single entries can be NULL where a kernel could not be created. */
cl_kernel *hxOpenCLProgramKernels(OPENCL_DEVICE_RECORD *record, int program)
{
    if (!record || !hxValidProgram(program))
        return NULL;
    pthread_mutex_lock(&s_programLock);
    if (!record->programs[program])
        hxBuildFromSourceLocked(record, program);
    /* The build status is not needed here: after a failed build the program slot is NULL, and so
       is the answer. */
    cl_kernel *kernels = record->programs[program] ? record->kernels[program] : NULL;
    pthread_mutex_unlock(&s_programLock);
    return kernels;
}

/* With binary NULL only the size is reported; otherwise the caller receives a block from malloc
   and has to free it. The program is not built on demand here, so an empty slot gives
   HXErrorInvalidContextState. */
int hxOpenCLGetRecordProgramBinary(OPENCL_DEVICE_RECORD *record, int program, void **binary,
                                   size_t *size)
{
    if (!hxValidProgram(program))
        return HXErrorBadValue;
    if (!record)
        return HXErrorDevice;
    pthread_mutex_lock(&s_programLock);
    /* Only the handle is read under the lock. A rebuild on another thread replaces the slot but
       does not release this program, so the queries below can run unlocked. */
    cl_program handle = record->programs[program];
    pthread_mutex_unlock(&s_programLock);
    if (!handle)
        return HXErrorInvalidContextState;
    size_t binarySize = 0;
    /* There is room for a single size, so this relies on the program belonging to exactly one
       device. */
    if (clGetProgramInfo(handle, CL_PROGRAM_BINARY_SIZES, sizeof binarySize, &binarySize, NULL)
            != CL_SUCCESS
        || binarySize == 0)
        return HXErrorDevice;
    if (size)
        *size = binarySize;
    if (!binary)
        return HXNoError;
    unsigned char *data = malloc(binarySize);
    if (!data)
        return HXErrorDevice;
    unsigned char *binaries[1] = { data };
    /* OpenCL takes an array of destination pointers here, so the size passed is that of the array
       and not of the binary. */
    if (clGetProgramInfo(handle, CL_PROGRAM_BINARIES, sizeof binaries, binaries, NULL)
        != CL_SUCCESS) {
        free(data);
        return HXErrorDevice;
    }
    *binary = data;
    return HXNoError;
}

/* A loaded binary is built with relaxed maths whatever its source options
 * were: the binary already carries its code. */
int hxOpenCLLoadRecordProgramBinary(OPENCL_DEVICE_RECORD *record, int program,
                                    const void *binary, size_t size)
{
    if (!hxValidProgram(program) || !binary || size == 0)
        return HXErrorBadValue;
    if (!record)
        return HXErrorDevice;
    pthread_mutex_lock(&s_programLock);
    int result = HXNoError;
    /* A load never replaces a program, whether it was built from source or loaded earlier. */
    if (record->programs[program]) {
        result = HXErrorInvalidContextState;
    } else {
        const unsigned char *binaries[1] = { binary };
        /* OpenCL reports twice: binaryStatus tells whether the binary suits this device, status
           whether the call itself worked. Both must be good. */
        cl_int binaryStatus = CL_SUCCESS;
        cl_int status = CL_INVALID_OPERATION;
        cl_program handle = clCreateProgramWithBinary(record->context, 1, &record->device, &size,
                                                      binaries, &binaryStatus, &status);
        if (!handle || status != CL_SUCCESS || binaryStatus != CL_SUCCESS) {
            /* A handle can exist although one of the two statuses is bad, and then has to be
               released. */
            if (handle)
                clReleaseProgram(handle);
            result = HXErrorDevice;
        } else if (clBuildProgram(handle, 0, NULL, "-cl-fast-relaxed-math", NULL, NULL)
                   != CL_SUCCESS) {
            hxDiscardBuildLog(record, handle);
            clReleaseProgram(handle);
            result = HXErrorDevice;
        } else {
            /* hxCreateKernels takes the program from the record, so it goes in first. */
            record->programs[program] = handle;
            if (hxCreateKernels(record, program) != CL_SUCCESS)
                result = HXErrorDevice;
        }
    }
    pthread_mutex_unlock(&s_programLock);
    return result;
}

HXError hxOpenCLBuildProgram(int device, int program)
{
    OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(device);
    return (HXError)hxOpenCLBuildRecordProgram(record, program);
}

HXError hxOpenCLGetProgramBinary(int device, int program, void **data, size_t *size)
{
    OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(device);
    return (HXError)hxOpenCLGetRecordProgramBinary(record, program, data, size);
}

HXError hxOpenCLLoadProgramBinary(int device, int program, const void *data, int size)
{
    OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(device);
    /* Tested while still signed: cast to size_t, -1 would become a huge length. */
    if (size <= 0)
        return HXErrorBadValue;
    return (HXError)hxOpenCLLoadRecordProgramBinary(record, program, data, (size_t)size);
}
