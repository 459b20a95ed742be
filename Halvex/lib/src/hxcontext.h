/* Render contexts and their layers. */
#ifndef HXCONTEXT_H
#define HXCONTEXT_H

#include "Halvex.h"
#include "hxoctree.h"
#include "hxresample.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Entries of every per-density table: stored values 0..65535 indexed + 1,
 * entry 0 fixed at zero and one spare. */
#define HX_TABLE_ENTRIES 65538
#define HX_MAX_CLIP_PLANES 1000
#define HX_MAX_QUALITY_LEVEL 8
/* Colour kinds: ambient, diffuse, specular. */
#define HX_COLOR_KINDS 3
/* Slot table entries of free clip-plane ids carry this bit. */
#define HX_FREE_SLOT 0x80000000u

/* Layer flags. */
#define HX_LAYER_AMBIENT 1
#define HX_LAYER_DIFFUSE 2
#define HX_LAYER_SPECULAR 4
#define HX_LAYER_ONE_COLOR 8

/* A colour record: a reserved word, then blue, green, red; the renderers
 * write a pixel's bytes in this order. */
typedef struct HXColorRecord {
    float reserved;
    float c[3];
} HXColorRecord;

typedef struct HXLayer {
    double layerMatrix[16];
    HXColorRecord *integralColors;          /* [v + 1][kind]; reserved word = I[v + 1] */
    HXColorRecord *resampledIntegralColors; /* the same with the corrected opacity */
    float *integralOpacity;                 /* I */
    float *resampledIntegralOpacity;        /* J */
    float *opacity;                         /* alpha per stored value */
    HXColorRecord *colors;                  /* [v][kind] */
    HXVolume *volume;
    float *clipPlanes; /* the context's planes in this layer's voxel space */
    int32_t tablesValid;
    /* Counts recomputations, so device copies know when they are stale. */
    uint32_t tablesRevision;
    int32_t resampledLevel;
    /* The step ratio the tables I and J are corrected for, and the one the
     * next frame asks for (hxstepopacity.h). */
    double stepRatio;
    double frameStepRatio;
    float oneColor[3];
    float gradientThreshold;
    int32_t layerFlags;
    int32_t classificationValid;
    int32_t classifiedModificationCount;
    ClassifiedOctreeNode *classifiedOctree;
    /* The classified octree flattened to its leaf blocks (x fastest), for
     * the CPU rays: HX_LEAF_TRACED when a voxel of the block is traced,
     * and in the low bits how many blocks around it along every axis share
     * its class. */
    uint8_t *leafClasses;
    int32_t leafClassCount[3];
    /* The same over whole groups of 4 x 4 x 4 blocks, in the same storage:
     * HX_LEAF_TRACED when a block of the group is traced. */
    uint8_t *groupClasses;
    int32_t groupClassCount[3];
    OctreeLeafDistanceInfo *leafDistanceBuffer;
} HXLayer;

#define HX_LEAF_TRACED 0x80u
#define HX_LEAF_RADIUS 0x7fu
/* Radii stay below this many blocks (or groups), so a ray looks up a block
 * at least every 4 * HX_LEAF_REACH planes; wider reaches measured no faster
 * on the head CT and cost more per classification. */
#define HX_LEAF_REACH 8

struct HXContext {
    HXLayer *layers;
    int32_t layerCount;
    double viewMatrix[16];
    double projectionMatrix[16];
    HXCurvePoint *curveData;
    int32_t curvePointCount;
    int32_t curveLayer;
    float depthNear, depthFar;
    uint8_t *outputImage;
    const uint8_t *backgroundImage;
    const float *backgroundDepth;
    int32_t outputWidth, outputHeight, outputBytesPerLine;
    uint32_t depthResource, colorResource, depthResourceKind, colorResourceKind;
    float light[4];
    HXEnum lightType;
    double minOpacity, maxOpacity;
    double lightParameter;
    int32_t qualityLevel;
    int32_t projectionKind;
    HXEnum traceMethod;
    void *cudaData;
    void *openclData;
    uint32_t flags;
    double specularThreshold;
    HXThreads *threads;
    double imageScale;
    int32_t scaled;
    ImageResampleData *imageResampleData;
    int32_t clipPlaneCapacity, clipPlaneCount, preparedPlaneCount;
    float *clipPlanes;       /* dense, 4 floats each */
    uint32_t *clipSlots;     /* id -> dense position, or HX_FREE_SLOT | next free id */
    int32_t *clipPlaneIds;   /* dense position -> id */
    int32_t freeSlotHead;
    int32_t planesChanged;
    int32_t cachedBackgroundWidth, cachedBackgroundHeight;
    uint32_t *cachedBackgroundColor;
    float *cachedBackgroundDepth;
    uint32_t *previousFrame;
    uint32_t *changesMask;
    uint32_t *scaledChangesMask;
};

/* The layer, or null for an index outside 0..count-1. */
HXLayer *hxContextLayer(HXContext *context, int layer);

/* Pre-integrated tables of a layer whose tables are stale, for steps of the
 * smallest spacing. */
void hxComputeIntegralTables(HXContext *context, int layer);
/* The same for steps of ratio times the smallest spacing; the resampled
 * tables become stale. HXErrorOutOfMemory leaves the tables stale. */
HXError hxComputeStepTables(HXContext *context, int layer, double ratio);
/* Opacity-corrected tables for the context's quality level and the layer's
 * step ratio. */
HXError hxComputeResampledTables(HXContext *context, int layer);
/* Voxel size of layer a in units of layer b's voxels (x axis). */
double hxLayerUnitRatio(HXContext *context, int a, int b);
/* Layer 0's voxel coordinates into `layer`'s, row-major: GPU rays are cast
 * in layer 0's voxels and the view cancels out. HXErrorInvalidContextState
 * without a model view, HXErrorBadMatrix when it cannot be inverted. */
HXError hxLayerFromLayer0Matrix(HXContext *context, int layer, double *m);

/* The camera of a GPU frame of `width` x `height` pixels as the ray kernels
 * read it, in the layer's voxel space, before each backend puts it into its
 * own record (floats). */
typedef struct HXGpuFrameCamera {
    double im[16];          /* eye space to voxel space */
    double scale[3];        /* voxel spacing over the smallest spacing */
    double mipRange[2];     /* the depth range in voxel units */
    double light[3];        /* in voxel space (eye space for curved frames) */
    double modelScale[2];   /* one render pixel in eye units */
    double screenOffset[3]; /* the first pixel's centre, and the near plane */
} HXGpuFrameCamera;
/* The camera of a frame whose render pixels are spaced as the CPU frame's:
 * the view spans the output size times the image scale, which need not be
 * whole, as the image resampling places the render pixels.
 * HXErrorInvalidContextState without the layer's volume or model view or
 * with an unknown projection; HXErrorBadMatrix for a matrix that cannot be
 * inverted or a projection that gives no finite frame. */
HXError hxComputeGpuFrameCamera(HXContext *context, int layer, HXGpuFrameCamera *out);

/* Frees a layer's classified octree, leaf classes and search scratch;
 * classification becomes invalid. */
void hxReleaseClassification(HXLayer *layer);
/* Creates a layer's classified octree and leaf classes where its volume has
 * an octree and empty-space skipping is on. */
HXError hxCreateLayerClassification(HXContext *context, int layer);

/* The classified octree of a min/max octree: entries of 8 bytes, the root
 * first, every node of levels depth - 2 .. 1 in its parent's block of eight
 * (child c: bit 0 x, bit 1 y, bit 2 z), childrenOffset the byte distance from
 * an entry to its own block. Null below depth 3 or out of memory. */
ClassifiedOctreeNode *hxCreateClassifiedOctree(const Octree *octree);
/* Storage for a layer's leaf and group classes, with the scratch that
 * filling them needs: per axis the leaves and one more block where the root
 * reaches that far, and the groups those blocks fill. 0 below depth 3 or out
 * of memory. */
int hxCreateLeafClasses(HXLayer *layer, const Octree *octree);
/* Fills the values of a layer's classified octree from its opacities:
 * (traced-whole mask << 8) | empty mask over each node's children; then its
 * leaf classes. */
HXError hxClassifyOctree(HXContext *context, int layer);
/* The leaf classes from the values of a layer's classified octree. */
void hxDeriveLeafClasses(HXLayer *layer);

/* The context's clip planes in every layer's voxel space. */
HXError hxPrepareClipPlanes(HXContext *context);

/* Curve records, as the curved renderings and slices use them. */
double hxGetCurveLength(const HXCurvePoint *records, int count);
/* n records equally spaced in arc length between the fractions from and to
 * of the length; null when n < 0, the length is 0 or out of memory. */
HXCurvePoint *hxResampleCurve(const HXCurvePoint *records, int count, double from, double to, int n);
/* The context's curve in the given layer's voxel space (caller frees), with
 * the length of the mapping's first row in *scale. */
HXCurvePoint *hxMapCurveToLayer(HXContext *context, int layer, double *scale);
/* The curve resampled for a layer's render columns; null without a curve,
 * for n < 1, or a curve of length 0. */
HXCurvePoint *hxPrepareCurve(HXContext *context, int layer, double a, double b, int n, double *length);

#ifdef __cplusplus
}
#endif

#endif /* HXCONTEXT_H */
