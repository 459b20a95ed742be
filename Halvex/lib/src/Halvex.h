/* Public interface of the Halvex volume ray-tracing library (plain C11).
 * The OpenCL programs include this header too, so everything outside the
 * host-only section stays C that an OpenCL C compiler accepts. */
#ifndef HALVEX_H
#define HALVEX_H

#if !defined(__OPENCL_VERSION__)
#include <stddef.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque records; each is created and destroyed by the library. */
typedef struct HXVolume HXVolume;
typedef struct HXContext HXContext;
typedef struct HXThreads HXThreads;
typedef struct HXRLEData HXRLEData;

typedef signed char hx_int8;
typedef unsigned char hx_uint8;
typedef short hx_int16;
typedef unsigned short hx_uint16;
typedef int hx_int32;
typedef unsigned int hx_uint32;

/* The stored sample of every volume. */
typedef hx_uint16 VoxelType;

/* Cut flags. */
enum HXCutFlag {
    HXCutInverse = 0x0001
};

/* One sample of a curve for curved renderings: where it lies, the direction
 * in which image rows advance, and the direction of the slab thickness. */
typedef struct HXCurvePoint {
    float position[3];
    float rowDirection[3];
    float depthDirection[3];
} HXCurvePoint;

/* Result of most library operations. */
typedef enum HXError {
    HXNoError = 0,
    HXErrorDevice = 1,
    HXErrorInvalidContextState = 2,
    HXErrorOutOfMemory = 3,
    HXErrorNotImplemented = 4,
    HXErrorNotSupported = 5,
    HXErrorBadValue = 6,
    HXErrorBadMatrix = 7,
    HXErrorNoResult = 8
} HXError;

/* Every constant of the library in one enumeration. The kinds lie in disjoint
 * ranges, so a constant of the wrong kind is always rejected. */
typedef enum HXEnum {
    HXUndefined = 0,

    HXParallelProjection = 1,
    HXPerspectiveProjection = 2,

    HXTypeSigned8 = 101,
    HXTypeUnsigned8 = 102,
    HXTypeSigned16 = 103,
    HXTypeUnsigned16 = 104,

    HXTraceDefault = 1001,
    HXTraceOneColor = 1002,
    HXTraceNoShade = 1003,
    HXTraceFractional = 1004,
    HXTraceMIP = 1005,
    HXTraceMPR = 1006,
    HXTraceMinIP = 1007,
    HXTraceAIP = 1008,

    HXAddOperation = 1101,
    HXSubOperation = 1102,

    HXDeviceCPU = 1201,
    HXDeviceCUDA = 1202,
    HXDeviceOpenCL = 1203,

    HXAmbientColor = 1301,
    HXDiffuseColor = 1302,
    HXSpecularColor = 1303,

    HXXAxis = 1311,
    HXYAxis = 1312,
    HXZAxis = 1313,

    HXLightDirectional = 1321,
    HXLightDotSource = 1322,

    HXBoxFilter = 1401,
    HXLinearFilter = 1402,
    HXBsplineFilter = 1403,
    HXMitchellFilter = 1404,

    HXFlagClipByScreen = 1501,
    HXFlagMIPRender = 1502,
    HXFlagMPRRender = 1503,
    HXFlagCurvedRender = 1504,
    HXFlagBackgroundImage = 1505,
    HXFlagMinIPRender = 1506,
    HXFlagAIPRender = 1507,
    HXFlagDisableOctree = 1601,

    HXGLResourcePBO = 2001,
    HXGLResourceRenderBuffer = 2002,
    HXGLResourceTexture = 2003,

    HXValueImageWidth = 3001,
    HXValueImageHeight = 3002
} HXEnum;

#if !defined(__OPENCL_VERSION__)

#ifdef __cplusplus
static_assert(sizeof(HXCurvePoint) == 36, "curve records are shared with device code");
#else
_Static_assert(sizeof(HXCurvePoint) == 36, "curve records are shared with device code");
#endif

/* 4x4 matrices: 16 doubles, row-major (row i, column j at index 4i + j),
 * acting on column vectors; translations sit in column 3. */

void hxMatrixIdentity(double *m);

/* Inverts m in place. HXErrorBadMatrix when m is singular; a row that is
 * all but zero is found before any change, a singular pivot only after m
 * has been partly eliminated (m must then not be used). */
HXError hxMatrixInvert(double *m);

/* out = a * b; out must be a third array, neither a nor b. */
void hxMatrixMultiply(double *out, const double *a, const double *b);

/* out = m * v for a 4-vector v. */
void hxMatrixTransformVector(double *out, const double *m, const double *v);

/* The transpose of the textbook rotation: turns column vectors by -angle
 * about the axis (HXXAxis, HXYAxis, HXZAxis); angle in radians. Any other
 * axis leaves the identity and gives HXErrorBadValue. */
HXError hxMatrixRotation(double *m, HXEnum axis, double angle);

/* The identity with (dx, dy, dz) in column 3. */
void hxMatrixTranslation(double *m, double dx, double dy, double dz);

/* Worker pools. A count below 1 gives the default of 6 threads. Destroying a
 * pool does not wait: every parallel range joins its threads itself. */
HXThreads *hxCreateThreads(int threadCount);
HXError hxStartThreads(HXThreads *threads);
void hxDestroyThreads(HXThreads *threads);

/* Render devices: index 0 is the CPU, then the CUDA and the OpenCL devices.
 * Getters answer 0 (type, memory, performance, characters written) for an
 * index that names no device. Names and ids are copied with their
 * terminator when it fits, else truncated to the buffer without one. */
int hxGetDeviceCount(void);
int hxGetDeviceType(int device);
int hxGetDeviceName(int device, char *buffer, int length);
int hxGetDeviceId(int device, char *buffer, int length);
/* Memory in bytes as a signed 32-bit value, -1 for the CPU: 4 GiB and more
 * saturate to 0xFFFFFFFF (read as unsigned); a device of 2 GiB and more is
 * negative when read as signed. */
int hxGetDeviceMemorySize(int device);
/* The device's whole memory in bytes; 0 for the CPU. */
unsigned long long hxGetDeviceMemoryBytes(int device);
double hxGetDevicePerformance(int device);

/* Device programs exist on OpenCL devices only; elsewhere the queries answer
 * 0 or null and the operations HXErrorNotImplemented. */
int hxGetDeviceProgramCount(int device);
const char *const *hxGetDeviceProgramSource(int device, int program);
int hxGetDeviceProgramSourceLineCount(int device, int program);
HXError hxBuildDeviceProgram(int device, int program);
HXError hxGetDeviceProgramBinary(int device, int program, void **data, size_t *size);
void hxFreeDeviceProgramBinary(int device, void *data);
HXError hxLoadDeviceProgramBinary(int device, int program, const void *data, int size);

/* Resets the current CUDA device, dropping everything the process made on
 * it: HXErrorNotSupported without a CUDA device, HXErrorDevice when the
 * runtime refuses. */
HXError hxResetCudaDevice(void);

/* Volumes of 16-bit stored samples. Calling order: create, dimensions (with
 * a gap table also hxSetVolumeSpacing for z), spacings, density range and
 * offset, threads, hxAllocateVolume, then every source slice in order. A
 * density d is stored as clamp(d, min, max) - min + offset. */
HXVolume *hxCreateVolume(void);
void hxDestroyVolume(HXVolume *volume);
HXError hxSetVolumeDimensions(HXVolume *volume, int nx, int ny, int nz, double sx, double sy, double sz);
/* gaps: nz - 1 positive distances between consecutive source slices. */
HXError hxSetVolumeDimensionsWithSliceGaps(HXVolume *volume, int nx, int ny, int nz, double sx, double sy,
                                           const double *gaps);
/* The output spacing of an axis; its count follows from the source. */
HXError hxSetVolumeSpacing(HXVolume *volume, HXEnum axis, double spacing);
HXError hxSetVolumeDensityRange(HXVolume *volume, int min, int max);
HXError hxSetVolumeDensityOffset(HXVolume *volume, unsigned short offset);
HXError hxSetVolumeThreads(HXVolume *volume, HXThreads *threads);
/* Largest source or output count along an axis the volume is resampled on;
 * hxAllocateVolume answers HXErrorBadValue past it. */
#define HX_MAX_RESAMPLED_COUNT 32767
/* Places the volume on a device, once more on the fallback when that fails. */
HXError hxAllocateVolume(HXVolume *volume, int device, int fallbackDevice);
/* The next source slice, sourceNx x sourceNy pixels of voxelType (101..104). */
HXError hxAddVolumeSlice(HXVolume *volume, const void *pixels, HXEnum voxelType);
/* All nx * ny * nz voxels, x fastest, as densities of voxelType. */
HXError hxReadVolumeVoxels(HXVolume *volume, void *buffer, HXEnum voxelType);
/* 8-byte voxel records; only volumes on a CUDA device take them. The
 * density is a density of the volume's range, not a stored sample: writes
 * clamp it to the range, reads give the voxel's density. */
typedef struct HXVoxelRecord {
    hx_int16 x, y, z;
    hx_int16 density;
} HXVoxelRecord;
HXError hxWriteVolumeVoxels(HXVolume *volume, const void *records, int count);
HXError hxReadVolumeVoxelList(HXVolume *volume, void *records, int count);
HXError hxClearVolume(HXVolume *volume);
/* -1 (or -1.0) for another axis code. */
int hxGetVolumeSize(const HXVolume *volume, HXEnum axis);
double hxGetVolumeSpacing(const HXVolume *volume, HXEnum axis);
double hxGetVolumeExtent(const HXVolume *volume);
int hxGetVolumeDensityMin(const HXVolume *volume);
int hxGetVolumeDensityMax(const HXVolume *volume);
int hxGetVolumeDevice(const HXVolume *volume);
/* Voxel indices to the normalised model space: a box centred on the origin
 * whose longest side is 1. */
void hxGetVolumeVoxelMatrix(const HXVolume *volume, double *m);
/* The min/max octree of a volume that has none, without leaf padding. */
HXError hxBuildVolumeOctree(HXVolume *volume);

/* Volume queries. Images are width x height, row-major, in the caller's
 * voxel type; positions in voxel indices (voxel centres at integers). */
/* counts[d - from] = the voxels of density d, from <= d <= to. */
HXError hxGetVolumeHistogram(HXVolume *volume, hx_uint32 *counts, int from, int to);
/* The plane origin + c * u + r * v (axes: u then v, 3 doubles each) sampled
 * (HXTraceMPR), or a slab of the given thickness centred on it projected
 * along the plane's normal (HXTraceMIP, HXTraceMinIP, HXTraceAIP). */
HXError hxGetVolumeSlab(HXVolume *volume, const double *origin, const double *axes, int width, int height,
                        HXEnum method, float thickness, void *buffer, HXEnum voxelType);
/* A curved reformation: column c along the curve resampled to width records,
 * row r at ymin + r * (curve length / width) along the record's row
 * direction; slabs along its depth direction. */
HXError hxGetVolumeCurvedSlice(HXVolume *volume, const HXCurvePoint *points, int count, float ymin, float ymax,
                               int width, int height, HXEnum method, float thickness, void *buffer,
                               HXEnum voxelType);
/* Where those images hold no data, at count pixels of the image the same
 * arguments give (column, row pairs): gaps[i] is 1 where the pixel's sample
 * lies outside the volume box or weighs a voxel that a cut removed (the
 * cuts' own record of the removed voxels, not the values, so that data at
 * the bottom of the range is data), else 0. A MIP pixel lacks data where
 * none of its slab's samples has it, a MinIP or AIP pixel where any lacks
 * it; a pixel outside the image lacks it. */
HXError hxGetVolumeSlabGaps(HXVolume *volume, const double *origin, const double *axes, int width, int height,
                            HXEnum method, float thickness, const int *pixels, int count, hx_uint8 *gaps);
HXError hxGetVolumeCurvedSliceGaps(HXVolume *volume, const HXCurvePoint *points, int pointCount, float ymin,
                                   int width, int height, HXEnum method, float thickness, const int *pixels,
                                   int count, hx_uint8 *gaps);

/* Render contexts: one layer, identity matrices, parallel projection and
 * image scale 1 at creation. Layer operations answer HXErrorBadValue for a
 * layer outside 0..count-1 and HXErrorInvalidContextState for a layer
 * without a volume where one is needed. */
HXContext *hxCreateContext(void);
void hxDestroyContext(HXContext *context);
HXError hxSetContextThreads(HXContext *context, HXThreads *threads);
/* Replaces every layer by count fresh ones; out of memory leaves none. */
HXError hxSetLayerCount(HXContext *context, int count);
/* Attaches a placed volume (null detaches). */
HXError hxSetLayerVolume(HXContext *context, int layer, HXVolume *volume);
/* The device of the layer's volume, -1 for a bad layer or no volume. */
int hxGetLayerDevice(HXContext *context, int layer);
HXVolume *hxGetLayerVolume(HXContext *context, int layer);
/* Transfer functions, one density of the volume's range at a time; opacities
 * in 0..1, finite colours. Tables are recomputed at the next frame. */
HXError hxSetLayerOpacity(HXContext *context, int layer, int density, float opacity);
HXError hxSetLayerColor(HXContext *context, int layer, HXEnum kind, int density, float red, float green,
                        float blue);
HXError hxSetLayerGradientThreshold(HXContext *context, int layer, float threshold);

/* Camera: eye from model space, clip from eye space; eye space looks along +z. */
HXError hxSetViewMatrix(HXContext *context, const double *m);
HXError hxGetViewMatrix(HXContext *context, double *m);
HXError hxGetProjectionMatrix(HXContext *context, double *m);
/* view = T(d) * view */
HXError hxTranslateView(HXContext *context, double dx, double dy, double dz);
/* view = T(c) * R * T(-c) * view; c in eye space, the angle in degrees. */
HXError hxRotateView(HXContext *context, double cx, double cy, double cz, HXEnum axis, double degrees);
HXError hxSetProjection(HXContext *context, HXEnum kind, double left, double right, double bottom, double top,
                        double nearPlane, double farPlane);
/* A projection of the output image's aspect around (centreX, centreY): half
 * extents 0.5/zoom on the shorter side, near = distance, far = distance + 1.
 * HXErrorInvalidContextState without an output image; HXErrorBadValue for a
 * zoom not above 0 or, in perspective, a distance not above 0. */
HXError hxSetProjectionByZoom(HXContext *context, HXEnum kind, double zoom, double distance, double centreX,
                              double centreY);
/* hxRotateView about the eye-space position of the model origin. */
HXError hxRotateViewAroundModel(HXContext *context, HXEnum axis, double degrees);
HXError hxSetLayerMatrix(HXContext *context, int layer, const double *m);
HXError hxGetLayerMatrix(HXContext *context, int layer, double *m);
/* layer matrix * voxel matrix of the layer's volume */
HXError hxGetLayerVolumeMatrix(HXContext *context, int layer, double *m);
HXError hxGetLayerModelViewMatrix(HXContext *context, int layer, double *m);
HXError hxGetLayerModelViewProjectionMatrix(HXContext *context, int layer, double *m);

/* Light type 0 (none), HXLightDirectional or HXLightDotSource; the parameter
 * is the specular exponent. */
HXError hxSetLight(HXContext *context, HXEnum type, float x, float y, float z, double parameter);
HXError hxSetDepthRange(HXContext *context, float nearDepth, float farDepth);
/* 0..8: each unit ray step is refined into 2^level steps. */
HXError hxSetQualityLevel(HXContext *context, int level);
/* Frames are cast at ceil(size * scale) pixels and resampled to the output. */
HXError hxSetImageScale(HXContext *context, double scale);
/* HXValueImageWidth or HXValueImageHeight of the output image. */
HXError hxGetContextValue(HXContext *context, HXEnum value, int *out);
/* Premultiplied BGRA pixels; bytesPerLine at least 4 * width. */
HXError hxSetOutputImage(HXContext *context, void *pixels, unsigned short width, unsigned short height,
                         int bytesPerLine);
HXError hxSetBackgroundImage(HXContext *context, const void *pixels);
HXError hxSetBackgroundDepth(HXContext *context, const float *depths);
HXError hxSetBackgroundImageGLResource(HXContext *context, unsigned int object, HXEnum kind);
HXError hxSetBackgroundDepthGLResource(HXContext *context, unsigned int object, HXEnum kind);
/* Copies the records, given in the voxel space of the layer. */
HXError hxSetCurveData(HXContext *context, int layer, const HXCurvePoint *records, int count);
HXError hxEnable(HXContext *context, HXEnum flag);
HXError hxDisable(HXContext *context, HXEnum flag);
/* Sets (on != 0) or clears a flag as hxEnable and hxDisable do, without
 * freeing or rebuilding the layers' classified octrees. */
HXError hxSetFlag(HXContext *context, HXEnum flag, int on);
/* Points p of layer 0's voxel space with a*px + b*py + c*pz >= d are kept.
 * Ids 0..999; -1 when every slot is in use. */
int hxAddClipPlane(HXContext *context, float a, float b, float c, float d);
HXError hxSetClipPlane(HXContext *context, int id, float a, float b, float c, float d);
HXError hxRemoveClipPlane(HXContext *context, int id);

/* Bits of the voxels of a box (first x, y, z, last x, y, z, inside the
 * volume) whose stored value is not 0 and whose opacity (the given table per
 * stored value, or null for the layer's) exceeds the threshold; rows of
 * bitsPerRow bits (a multiple of 32, at least the box width), row (y, z) at
 * ((z - z0) * box height + (y - y0)), least significant bit first. */
HXError hxReadVisibleVoxels(HXContext *context, const float *opacity, int layer, float threshold, hx_uint32 *bitmap,
                            const int *box, int bitsPerRow);
/* For each segment (start and end, 3 floats each, layer 0's voxel space with
 * voxel i spanning i..i+1) the parameter in 0..1 of its first visible step,
 * -1 when it meets nothing visible. */
HXError hxIntersectSections(HXContext *context, int count, const float *sections, float *results);

/* Cuts of a volume shown by a layer of the context; the record (freed with
 * free) lists the removed voxels with their values, null when nothing was
 * cut. HXCutInverse cuts everything else instead. */
HXError hxCutVolumeByMask(HXContext *context, HXVolume *volume, const hx_uint32 *mask, HXRLEData **record,
                          int flags);
/* The voxels whose projection lies inside the polygon of output-image pixels
 * (x, y pairs, at least 3) and that the clip planes keep. */
HXError hxCutVolumeByContour(HXContext *context, HXVolume *volume, const double *points, int count,
                             HXRLEData **record, int flags);
/* Redo and undo of a cut, in the order the cuts were made. */
HXError hxApplyVolumeCut(HXVolume *volume, HXRLEData *record);
HXError hxRevertVolumeCut(HXVolume *volume, HXRLEData *record);

/* A full frame into the output image: premultiplied BGRA, each layer drawn
 * over the previous ones. */
HXError hxRender(HXContext *context);
/* A frame that recomputes only the pixels whose background colour or depth
 * changed since the last frame; the others keep their last values. */
HXError hxRenderIncremental(HXContext *context);
/* One RGBA8 colour per ray (bytes 0..3 of colours[i]): origin + t * steps *
 * direction, t in 0..1, in the layer's voxel space, composited unshaded. */
HXError hxTraceRays(HXContext *context, int layer, int steps, const float *origins, const float *directions,
                    hx_uint32 *colours, int count);
/* For each point of layer 0's voxel space (voxel i spans i..i+1), the
 * distance to the nearest voxel centre whose opacity exceeds the minimum
 * opacity and that voxel's indices (voxels may be null); -1 and indices -1
 * when there is none. Needs layer 0's classified octree. */
HXError hxFindNearestVisibleVoxels(HXContext *context, int count, const float *points, hx_int32 *voxels,
                                   float *distances);
/* The ray under image position (x, y) of the output image: its entry point
 * and the vector to its exit in the layer's voxel space; HXErrorNoResult
 * when it misses the clipped volume. */
HXError hxPickPoint(HXContext *context, int layer, float x, float y, double *entry, double *path);

#endif /* !__OPENCL_VERSION__ */

#ifdef __cplusplus
}
#endif

#endif /* HALVEX_H */
