/* The OpenCL backend's shared records. The program texts include this header
 * too: everything outside the host-only section is OpenCL C, and the host
 * types below are laid out as the device compiler lays out its own (a
 * 3-component vector takes the room of a 4-component one). */
#ifndef OPENCL_INTERNAL_H
#define OPENCL_INTERNAL_H

#include "Halvex.h"

#if defined(__OPENCL_VERSION__)
#define HX_CL_FLOAT2 float2
#define HX_CL_FLOAT3 float3
#define HX_CL_FLOAT4 float4
#define HX_CL_INT3 int3
#define HX_CL_SHORT3 short3
#else
#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_1_APIS
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS
#endif
#include <CL/cl.h>
#define HX_CL_FLOAT2 cl_float2
#define HX_CL_FLOAT3 cl_float3
#define HX_CL_FLOAT4 cl_float4
#define HX_CL_INT3 cl_int3
#define HX_CL_SHORT3 cl_short3
#endif

/* Entries of a layer's transfer tables: 65536 densities, the leading zero of
 * the integral tables and one spare. */
#define HX_CL_TABLE_ENTRIES (0xffff + 3)

typedef struct LAYER_SHADE_DATA {
    HX_CL_FLOAT3 volumeDim;
    HX_CL_FLOAT3 gradDelta;
    HX_CL_FLOAT3 light;
    /* Voxels to the physical shading space, as hxGpuShadingScale gives it. */
    HX_CL_FLOAT3 scale;
} LAYER_SHADE_DATA;

typedef struct OPENCL_LAYER_COMMON {
    HX_CL_FLOAT4 layerMatrix[4];
    LAYER_SHADE_DATA shadeData;
    HX_CL_FLOAT3 color;
    hx_int32 flags;
    /* The step ratio the integral tables were made for. */
    float stepRatio;
    hx_int32 dummy[2];
} OPENCL_LAYER_COMMON;

typedef struct OPENCL_DEVICE_LAYER {
    HX_CL_FLOAT3 integralAmbientColors[HX_CL_TABLE_ENTRIES];
    HX_CL_FLOAT3 integralDiffuseColors[HX_CL_TABLE_ENTRIES];
    HX_CL_FLOAT3 integralSpecularColors[HX_CL_TABLE_ENTRIES];
    HX_CL_FLOAT3 resampledAmbientColors[HX_CL_TABLE_ENTRIES];
    HX_CL_FLOAT3 resampledDiffuseColors[HX_CL_TABLE_ENTRIES];
    HX_CL_FLOAT3 resampledSpecularColors[HX_CL_TABLE_ENTRIES];
    float integralOpacity[HX_CL_TABLE_ENTRIES];
    float resampledOpacity[HX_CL_TABLE_ENTRIES];
    OPENCL_LAYER_COMMON common;
} OPENCL_DEVICE_LAYER;

typedef struct OPENCL_DEVICE_CONTEXT {
    LAYER_SHADE_DATA shadeData;
    float minOpacity;
    float maxOpacity;
    float specularShinyness;
    float specularThreshold;
    hx_int32 cntClippingPlanes;
    hx_int32 nRayFractionalSteps;
    float rayStepFactor;
    hx_int32 flags;
    hx_int32 currentLayer;
    hx_int32 cntLayers;
    HXEnum lightType;
    HXEnum renderMethod;
} OPENCL_DEVICE_CONTEXT;

typedef struct RAY_CAST_DATA_OPENCL_DEVICE {
    HX_CL_FLOAT4 im[4];
    HX_CL_FLOAT3 scale;
    HX_CL_FLOAT3 light;
    HX_CL_INT3 modelDimension;
    HX_CL_FLOAT3 screenOffset;
    HX_CL_FLOAT2 modelScale;
    HX_CL_FLOAT2 mipRange;
    float curveYScale;
    hx_int32 layer;
    hx_int32 image_bytes_per_scan;
    hx_int32 depth_buffer_width;
    HXEnum projection;
    hx_int32 flags;
    hx_int32 dummy[2];
} RAY_CAST_DATA_OPENCL_DEVICE;

typedef struct CUT_DATA_OPENCL {
    HX_CL_FLOAT4 projection[4];
    hx_uint32 firstItemMask;
    hx_uint32 lastItemMask;
    hx_int32 cntScanlineItems;
    hx_int32 cntClippingPlanes;
    hx_int32 contourLength;
    hx_int32 dummy[3];
} CUT_DATA_OPENCL;

typedef struct LEAF_DISTANCE_INFO {
    hx_int32 pointIndex;
    float distance;
    HX_CL_SHORT3 voxel;
} LEAF_DISTANCE_INFO;

#if !defined(__OPENCL_VERSION__)

#include <stddef.h>

#include "hxresample.h"

#ifdef __cplusplus
#define HX_CL_LAYOUT_ASSERT static_assert
#else
#define HX_CL_LAYOUT_ASSERT _Static_assert
#endif

HX_CL_LAYOUT_ASSERT(sizeof(LAYER_SHADE_DATA) == 64, "device record layout");
HX_CL_LAYOUT_ASSERT(sizeof(OPENCL_LAYER_COMMON) == 160, "device record layout");
HX_CL_LAYOUT_ASSERT(offsetof(OPENCL_DEVICE_LAYER, common) == 6815952, "device record layout");
HX_CL_LAYOUT_ASSERT(sizeof(OPENCL_DEVICE_CONTEXT) == 112, "device record layout");
HX_CL_LAYOUT_ASSERT(sizeof(RAY_CAST_DATA_OPENCL_DEVICE) == 176, "device record layout");
HX_CL_LAYOUT_ASSERT(offsetof(RAY_CAST_DATA_OPENCL_DEVICE, modelScale) == 128, "device record layout");
HX_CL_LAYOUT_ASSERT(sizeof(CUT_DATA_OPENCL) == 96, "device record layout");
HX_CL_LAYOUT_ASSERT(sizeof(LEAF_DISTANCE_INFO) == 16, "device record layout");

#define HX_OPENCL_PROGRAM_COUNT 5
#define HX_OPENCL_MAX_KERNELS 10

/* One usable OpenCL device. A null program handle means not built; its
 * kernels are valid only while the program is set. Records, contexts and
 * samplers live until the process ends. */
typedef struct OPENCL_DEVICE_RECORD {
    cl_platform_id platform;
    cl_device_id device;
    cl_context context;
    cl_sampler linearSampler;
    cl_sampler nearestSampler;
    /* The volume image's format: CL_INTENSITY where listed, else CL_R; both
     * CL_UNORM_INT16. */
    cl_image_format volumeImageFormat;
    /* Programs by index (volume, resample, edit, render, trace) and each
     * program's kernels in table order. */
    cl_program programs[HX_OPENCL_PROGRAM_COUNT];
    cl_kernel kernels[HX_OPENCL_PROGRAM_COUNT][HX_OPENCL_MAX_KERNELS];
} OPENCL_DEVICE_RECORD;

/* A volume's storage on an OpenCL device, and the buffers of its slice
 * pipeline while slices arrive. */
typedef struct OPENCL_VOLUME_DATA {
    cl_mem image;
    cl_mem maskBuffer;
    /* The finished output slice before it is stored, and the converted
     * source slice when no table resamples it: the larger of both sizes. */
    cl_mem sliceBuffer;
    int device;
    cl_command_queue queue;
    /* Source slice, x-pass slice and the z ring, one after another. */
    cl_mem pipeline;
    size_t sourceOffset, xPassOffset, ringOffset;
    /* The x, y and z tables, each starting at a whole entry. */
    cl_mem tables;
    int tableOffset[3];
    /* Set from the pipeline's preparation until the last output slice. */
    int slicesPending;
} OPENCL_VOLUME_DATA;

/* A layer's part of a context's OpenCL data; device -1 while unbound. */
typedef struct OPENCL_LAYER_DATA {
    int device;
    cl_command_queue queue;
    cl_mem clipPlanes;
    int clipPlaneCount;
    /* The layer's tablesRevision in the layers buffer; 0: none yet. */
    hx_uint32 uploadedRevision;
    OPENCL_LAYER_COMMON common;
} OPENCL_LAYER_DATA;

/* The buffers of one frame on the device of its layers, from preparing to
 * finishing, and the background kept from one frame to the next. */
typedef struct OPENCL_FRAME_BUFFERS {
    int device;
    cl_command_queue queue;
    int renderWidth, renderHeight;
    /* Output size; the render size too unless the frame is scaled. */
    cl_mem target;
    cl_mem scaledTarget;
    cl_mem background;
    cl_mem backgroundDepth;
    cl_mem depthLimit;
    cl_mem changesMask;
    cl_mem scaledChangesMask;
    cl_mem resampleX, resampleY;
    cl_mem curve;
    cl_mem previousColor;
    cl_mem previousDepth;
    int previousWidth, previousHeight;
    int previousDevice;
} OPENCL_FRAME_BUFFERS;

typedef struct OPENCL_CONTEXT_DATA {
    int layerCount;
    OPENCL_LAYER_DATA *layers;
    /* The OPENCL_DEVICE_LAYER records of all layers, on one device. */
    cl_mem layersBuffer;
    int layersBufferDevice;
    OPENCL_DEVICE_CONTEXT deviceContext;
    OPENCL_FRAME_BUFFERS frame;
    /* The trace kernel of the last launch, by table position; -1 before. */
    int lastTraceKernel;
} OPENCL_CONTEXT_DATA;

/* Kernels by their place in the program tables. */
enum {
    HX_KERNEL_SHIFT_DENSITY = 0,
    HX_KERNEL_HISTOGRAM = 1,
    HX_KERNEL_HISTOGRAM_SHARED = 2,
    HX_KERNEL_FILL_OCTREE = 3,
    HX_KERNEL_SECTIONS = 4,
    HX_KERNEL_VISIBLE_VOXELS = 5,
    HX_KERNEL_SLICE = 6,
    HX_KERNEL_SLAB = 7,
    HX_KERNEL_CURVE_SLICE = 8,
    HX_KERNEL_NEAREST_VOXEL = 9
};
enum { HX_KERNEL_RESAMPLE_SLICE = 0, HX_KERNEL_RESAMPLE_IMAGE = 1 };
enum { HX_KERNEL_CUT_CONTOUR = 0 };

/* One kernel argument: its size and where its value lies (null for local
 * memory of that size). */
typedef struct HXKernelArg {
    size_t size;
    const void *value;
} HXKernelArg;

#define HX_ARG(value) { sizeof(value), &(value) }

enum {
    HX_OPENCL_VOLUME_PROGRAM = 0,
    HX_OPENCL_RESAMPLE_PROGRAM = 1,
    HX_OPENCL_EDIT_PROGRAM = 2,
    HX_OPENCL_RENDER_PROGRAM = 3,
    HX_OPENCL_TRACE_PROGRAM = 4
};

#ifdef __cplusplus
extern "C" {
#endif

/* Test seam: the library the loader opens instead of "libOpenCL.so.1".
 * Takes effect while no library is loaded yet; the text must stay valid. */
void hxOpenCLSetLibraryPathForTesting(const char *path);

cl_int hxOpenCLReadBuffer(cl_command_queue queue, cl_mem buffer, void *host, size_t bytes);
cl_int hxOpenCLWriteBuffer(cl_command_queue queue, cl_mem buffer, const void *host, size_t bytes);
/* Rounds each used global size up to a whole number of blocks and leaves the
 * work-group size to the implementation: kernels check their own bounds. */
cl_int hxOpenCLEnqueueKernel(cl_command_queue queue, cl_kernel kernel, int dimensions,
                             size_t globalX, size_t globalY, size_t globalZ,
                             size_t blockX, size_t blockY, size_t blockZ);

int hxOpenCLCheckDeviceIndex(int device);
OPENCL_DEVICE_RECORD *hxOpenCLGetDevice(int device);
int hxOpenCLGetDeviceId(int device, char *buffer, int length);
double hxOpenCLGetDeviceSpeed(int device);
cl_command_queue hxOpenCLCreateQueue(OPENCL_DEVICE_RECORD *record, cl_int *error);
void hxOpenCLReleaseQueue(OPENCL_DEVICE_RECORD *record, cl_command_queue queue);

/* Buffer helpers on a device's queue; 0 on success, 1 on any OpenCL error. */
cl_mem hxOpenCLAllocBuffer(OPENCL_DEVICE_RECORD *record, size_t bytes);
int hxOpenCLCopyBuffer(cl_command_queue queue, cl_mem destination, size_t destinationOffset,
                       cl_mem source, size_t sourceOffset, size_t bytes);
int hxOpenCLReadBufferRange(cl_command_queue queue, void *host, cl_mem buffer, size_t offset,
                            size_t bytes);
int hxOpenCLWriteBufferWhole(cl_command_queue queue, cl_mem buffer, const void *host,
                             size_t bytes);
void hxOpenCLFreeBuffer(cl_mem buffer);

/* Sets the arguments and enqueues the kernel as one step: kernels are shared
 * by every volume and context of a device, and their arguments are state.
 * With localSize set the blocks are the work-group size, which the kernel's
 * indexing then relies on. */
cl_int hxOpenCLLaunch(cl_command_queue queue, cl_kernel kernel, const HXKernelArg *args,
                      int argCount, int dimensions, const size_t *global, const size_t *block,
                      int localSize);
/* A read-only buffer holding a copy of host data; null on failure. */
cl_mem hxOpenCLCreateInputBuffer(OPENCL_DEVICE_RECORD *record, const void *host, size_t bytes);
/* The kernel of a program by table position, building the program when
 * needed; null when it cannot be had. */
cl_kernel hxOpenCLKernel(OPENCL_DEVICE_RECORD *record, int program, int kernel);

/* Volume storage internals. */
OPENCL_VOLUME_DATA *hxOpenCLVolumeData(const HXVolume *volume);
void hxOpenCLReleaseSlicePipeline(OPENCL_VOLUME_DATA *data);
size_t hxOpenCLMaskBytes(const HXVolume *volume);
/* One caller slice converted into stored samples at destination + offset
 * (elements): 0, 3 without a buffer for the pixels, else 1. */
HXError hxOpenCLShiftDensity(HXVolume *volume, cl_mem destination, size_t destinationOffset,
                             const void *pixels, HXEnum voxelType);
/* The slice buffer's first nx x ny samples into slice z of the image. */
HXError hxOpenCLStoreSlice(HXVolume *volume, int z);
/* One 1-D pass of the slice filter; the axis is HXXAxis, HXYAxis or HXZAxis
 * and offsets count elements (weightsOffset and tableOffset table entries). */
HXError hxOpenCLResampleSlice(HXVolume *volume, cl_mem input, int inputOffset, int inputRowLength,
                              int inputStride, cl_mem output, int outputOffset, int outputWidth,
                              int outputHeight, int minOut, int maxOut, int weightsOffset,
                              cl_mem table, int tableOffset, HXEnum axis);

/* Scaled frames: the two tables of an ImageResampleData as device buffers
 * (3 when one cannot be made; nothing is kept then), and the resampling of
 * a render image of RGBA bytes onto the output image. */
HXError hxOpenCLUploadResampleTables(OPENCL_DEVICE_RECORD *record, const ImageResampleData *data,
                                     cl_mem *xTable, cl_mem *yTable);
void hxOpenCLFreeResampleTables(cl_mem xTable, cl_mem yTable);
HXError hxOpenCLResampleImage(OPENCL_DEVICE_RECORD *record, cl_command_queue queue,
                              const ImageResampleData *data, cl_mem source, cl_mem destination,
                              int zeroImage);

/* Context data. */
OPENCL_CONTEXT_DATA *hxOpenCLContextData(const HXContext *context);
/* Every frame buffer, the kept background too. */
void hxOpenCLFreeFrameHistory(OPENCL_CONTEXT_DATA *data);
HXError hxOpenCLComputeFrameData(HXContext *context, int layer, RAY_CAST_DATA_OPENCL_DEVICE *out);

/* Programs on a record: 0, 1 on an OpenCL failure, 6 for a bad index. */
int hxOpenCLBuildRecordProgram(OPENCL_DEVICE_RECORD *record, int program);
int hxOpenCLGetRecordProgramBinary(OPENCL_DEVICE_RECORD *record, int program, void **binary,
                                   size_t *size);
int hxOpenCLLoadRecordProgramBinary(OPENCL_DEVICE_RECORD *record, int program,
                                    const void *binary, size_t size);
/* The lazy build of the operations: the program's kernels, built from source
 * when not built yet; null when that fails. */
cl_kernel *hxOpenCLProgramKernels(OPENCL_DEVICE_RECORD *record, int program);
int hxOpenCLProgramKernelCount(int program);
const char *hxOpenCLProgramKernelName(int program, int kernel);

#ifdef __cplusplus
}
#endif

#endif /* host-only section */

#endif /* OPENCL_INTERNAL_H */
