/* The CPU ray caster: frames, rays, tracers and projections. Positions along
 * a ray are 32-bit fixed point with 15 fractional bits. */
#ifndef HXRAYCAST_H
#define HXRAYCAST_H

#include "hxcontext.h"
#include "hxvolume.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HX_FIXED_ONE 32768
#define HX_FIXED_SHIFT 15
#define HX_FIXED_MASK 0x7fff

/* One frame of one layer; lives on the caller's stack. */
typedef struct RAY_CAST_DATA_CPU {
    HXContext *context;
    int32_t layer;
    const int64_t *tableX, *tableY, *tableZ;
    double eyeToVoxel[16];
    double pixelSizeX, pixelSizeY;
    double offsetX, offsetY;
    double nearPlane;
    float screenZ;
    int32_t projectionKind;
    float light[3];
    float *curveRecords; /* per render column: point, vertical, ray direction */
    float curveVerticalScale;
    float rangeNear, rangeFar;
    float *depthLimits;
    int32_t depthLimitsWidth;
    const uint32_t *changesMask;
    /* Render-image width, for the changes mask and depth limits. */
    int32_t renderWidth;
    /* Empty-space skipping is on and the layer's classification current. */
    int32_t octree;
    /* Voxels to the physical shading space, x, y, z. */
    float shadingScale[3];
    /* What every ray of the camera shares: the eye of a perspective frame,
     * the direction of a parallel one, in voxel space. */
    double eyeOrigin[3];
    double parallelDirection[3];
    /* Render pixels [traceX0, traceX1) x [traceY0, traceY1) hold every ray
     * that can meet the volume box. */
    int32_t traceX0, traceX1, traceY0, traceY1;
    /* Stored values below this have a zero opacity integral, so a step
     * between two of them is clear; 0 when entry steps are not to be
     * judged by the octree. */
    int32_t clearValues;
    /* One byte per render pixel, renderWidth a row: HX_REACH_TRACED where
     * the ray can meet a block the classified octree traces, else
     * HX_REACH_UNCLEAR where it can meet a leaf holding a value that is not
     * clear, else 0: that ray composes nothing. Null when every ray
     * walks. */
    const uint8_t *reachMap;
    /* Beside the reach map, one per render pixel: the least eye depth (the
     * view's z, which grows along every ray) at which the pixel's ray can
     * meet a traced block, infinite where it can meet none; a ray's walk
     * starts at the last plane before it. reachDepthRow is the view's z
     * row. Null with the reach map. */
    const float *reachDepth;
    double reachDepthRow[4];
    /* Set by a caller of hxTraceFrameCpu that wants every ray to walk, to
     * check the map against. */
    int32_t walkEveryRay;
} RAY_CAST_DATA_CPU;

enum { HX_REACH_TRACED = 1, HX_REACH_UNCLEAR = 2 };

typedef struct TRACE_ROWS_TASK {
    const RAY_CAST_DATA_CPU *frame;
    uint8_t *buffer;
    int32_t width, height, bytesPerLine;
    int32_t firstRow, endRow;
} TRACE_ROWS_TASK;

/* The accumulated (opacity, c0, c1, c2) of a ray. */
typedef struct HXAccumulator {
    float opacity;
    float c[3];
} HXAccumulator;

/* What the tracers of one ray read. */
typedef struct HXRay {
    const HXContext *context;
    const HXLayer *layer;
    const uint8_t *data;
    const int64_t *table[3]; /* offset tables of axes a, b, m */
    int axis[3];             /* a, b, m as 0 x, 1 y, 2 z */
    int32_t incA, incB, sign;
    float shade[8]; /* ray direction, 0, light, 0, in (a, b, m) order */
    float scale[3]; /* voxels to the physical shading space, (a, b, m) order */
    int size[3];    /* the volume's voxels along a, b, m */
    /* The outward normal of the box face the ray enters through, (a, b, m)
     * order; onFace is 0 when it enters elsewhere (a clip plane, the
     * screen, the depth range). */
    float entryNormal[3];
    int onFace;
    HXEnum method;
    int quality;
    float minOpacity, maxOpacity;
    /* The ray's step ratio over the one the tables were made for; 1 but in
     * a perspective frame (hxGpuRayStepOpacity). */
    float exponent;
} HXRay;

/* recip[d] = 1/d for d in -65535..65535, 1 at 0; built once. */
const float *hxReciprocalTable(void);
void hxInitReciprocalTable(void);

int hxSamplePlane(const uint8_t *data, const int64_t *tA, const int64_t *tB, const int64_t *tM, int m, int a0,
                  int b0, int fa, int fb);
int hxSampleTrilinear(const uint8_t *data, const int64_t *t0, const int64_t *t1, const int64_t *t2, int32_t p0,
                      int32_t p1, int32_t p2);
/* rr^p for a specular term: exactly (float)exp(log(rr) * p). */
float hxSpecularPower(float rr, double p);
/* Trilinear stored value at a voxel-space point, -1 outside the volume. */
int hxSampleAt(const HXVolume *volume, const float *point);

int hxTracePlanes(const HXRay *ray, HXAccumulator *acc, int first, int end, int32_t A, int32_t B, int *prev);
int hxTracePlanesOneColor(const HXRay *ray, HXAccumulator *acc, int first, int end, int32_t A, int32_t B,
                          int *prev);
int hxTracePlanesNoShade(const HXRay *ray, HXAccumulator *acc, int first, int end, int32_t A, int32_t B,
                         int *prev);
int hxTracePlanesFractional(const HXRay *ray, HXAccumulator *acc, int first, int end, int32_t A, int32_t B,
                            int *prev);

/* The plane loop of the ray's method. */
int hxTracePlanesOfMethod(const HXRay *ray, HXAccumulator *acc, int first, int end, int32_t A, int32_t B,
                          int *prev);
/* The plane loop of the ray's method on the runs of planes first..end that
 * the layer's classified octree keeps, from minor positions A, B at the
 * first plane; *lastPlane receives the last plane traced (first - sign when
 * none). Returns 1 when the ray was terminated. */
int hxTracePlanesOctree(const HXRay *ray, HXAccumulator *acc, int first, int end, int32_t A, int32_t B, int *prev,
                        int *lastPlane);
/* The same walk started at plane start of first..end, where the caller
 * knows that no plane before it lies in a traced block: what it traces and
 * returns is what the walk from first gives. */
int hxTracePlanesOctreeFrom(const HXRay *ray, HXAccumulator *acc, int first, int start, int end, int32_t A,
                            int32_t B, int *prev, int *lastPlane);


enum { HXSegmentStart = 0, HXSegmentEnd = 1 };
/* Traces from (A, B, M) to the major position end with trilinear samples;
 * returns the major position where it stopped. */
int32_t hxTraceSegment(const HXRay *ray, HXAccumulator *acc, int *prev, int32_t A, int32_t B, int32_t M,
                       int32_t end, int mode);

/* The planes a projected segment walks along its major axis from depth
 * position from to to (fixed point): the first plane, their count (it may
 * come out 0 or negative when rounding puts the end a hair before the
 * start), and the weights of the two partial end steps, 0 where an end lies
 * on a plane. Rays and query slabs walk alike. */
typedef struct HXSlabWalk {
    int32_t from, to;
    int firstPlane, sign, planes;
    int64_t w0, w1;
} HXSlabWalk;

static inline void hxPlanSlabWalk(HXEnum method, int32_t from, int32_t to, int sign, HXSlabWalk *walk)
{
    const int fs = from & HX_FIXED_MASK;
    const int fe = to & HX_FIXED_MASK;
    const int p0 = (fs > 0 && sign > 0) ? (from >> HX_FIXED_SHIFT) + 1 : from >> HX_FIXED_SHIFT;
    const int pE = (fe > 0 && sign > 0) ? (to >> HX_FIXED_SHIFT) + 1 : to >> HX_FIXED_SHIFT;
    int pL = pE;
    if (p0 == pE && (fs > 0) + (fe > 0) < 2)
        pL = pE + sign;
    else if (fe == 0 && p0 != pE && (method == HXTraceMIP || method == HXTraceMinIP))
        pL = pE + sign; /* the exit plane itself, as the devices sample it */
    walk->from = from;
    walk->to = to;
    walk->firstPlane = p0;
    walk->sign = sign;
    walk->planes = (pL - p0) * sign;
    walk->w0 = fs > 0 ? (sign > 0 ? HX_FIXED_ONE - fs : fs) : 0;
    walk->w1 = fe > 0 ? (sign > 0 ? fe : HX_FIXED_ONE - fe) : 0;
}

/* MIP, MinIP or AIP of the segment start..end (fixed point x, y, z).
 * bounds, when not null, is the volume's min/max octree with leaves padded by
 * at least one voxel and every level current: runs of planes it shows cannot
 * lower the minimum are not sampled. */
int hxProjectSegment(const uint8_t *data, HXEnum method, const int64_t *const tables[3], const int32_t *start,
                     const int32_t *end, int a, int b, int m, int32_t incA, int32_t incB, int sign, int initial,
                     const Octree *bounds);
/* The octree level whose nodes bound the runs of hxProjectSegment. */
#define HX_RUN_LEVEL 2

/* Frames. */
HXError hxSetupFrame(HXContext *context, int layer, double scale, double pixelOffset, RAY_CAST_DATA_CPU *frame);
HXError hxTraceFrameCpu(HXContext *context, RAY_CAST_DATA_CPU *frame);
HXError hxRenderCpu(HXContext *context, int layer);
/* The major axis of the clipped ray through image position (x, y), or -1
 * when nothing of the volume is traced. */
int hxComputeRayPath(HXContext *context, int layer, const RAY_CAST_DATA_CPU *frame, float x, float y,
                     double *entry, double *path);
void hxTracePixel(const RAY_CAST_DATA_CPU *frame, double x, double y, uint8_t *pixel);
float *hxBuildDepthLimits(HXContext *context, int width, int height);
/* Sets the frame's trace bounds: the render pixels whose rays can meet the
 * volume box. */
void hxTraceBounds(HXContext *context, RAY_CAST_DATA_CPU *frame, int width, int height);
/* The frame's reach map (see RAY_CAST_DATA_CPU), to be freed by the caller;
 * null when the walk is off or the frame cannot be bounded. With the map,
 * *depth receives the reach depths (null when they could not be allocated:
 * the rays then walk from their first plane), also the caller's to free,
 * and the frame's reachDepthRow is set. */
uint8_t *hxBuildReachMap(HXContext *context, RAY_CAST_DATA_CPU *frame, int width, int height, float **depth);
/* Row chunks of a frame: the thread count within 64..256, at most the rows;
 * each chunk has rows / chunks rows and the last the rest. */
int hxRowChunkCount(int threadCount, int rows);
void hxNormalize3d(double *v);
/* Entry and exit parameters of p + t d through the volume box. */
void hxGetVolumeBox(const HXVolume *volume, const double *p, const double *d, double *entry, double *exit);

HXError hxGetPixelRay(HXContext *context, int layer, float x, float y, double *origin, double *direction);
/* The unclipped ray of image position (x, y) of a prepared frame, along its
 * curve records when it has them: 0 when the column's vertical direction is
 * zero or not finite, else 1. */
int hxGetFrameRay(const RAY_CAST_DATA_CPU *frame, double x, double y, double *origin, double *direction);

/* Output images of CPU frames. Preparing zeroes the output, or starts it
 * from the background image with a copy of the last frame and, for an
 * incremental frame, the mask of pixels to recompute; finishing merges an
 * incremental frame and frees the frame temporaries. */
HXError hxPrepareOutput(HXContext *context, int incremental);
HXError hxBuildChangesMask(HXContext *context);
void hxFinishOutput(HXContext *context, int incremental, HXError result);
void hxFreeFrameTemporaries(HXContext *context);

/* Layer tables, classifications and clip planes current for a frame. */
HXError hxUpdateLayerTables(HXContext *context);

/* Ray queries. */
HXError hxTraceRaysCpu(HXContext *context, int layer, int steps, const float *origins, const float *directions,
                       uint32_t *colours, int count, int kinds);
float hxIntersectSectionCpu(HXContext *context, int layer, const float *start, const float *end);

#ifdef __cplusplus
}
#endif

#endif /* HXRAYCAST_H */
