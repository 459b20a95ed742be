/* Volume cuts: the run-length record of the voxels one cut removed, with
 * their previous values, and the contour marking of cuts drawn on screen. */
#ifndef HXCUT_H
#define HXCUT_H

#include "hxcontext.h"
#include "hxvolume.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HXRegion {
    int32_t first[3];
    int32_t last[3];
} HXRegion;

/* Set in HXRLEData flags when the caller gave the region. */
#define HX_RLE_REGION_GIVEN 1

/* One allocation: this header, the slice blocks, the saved values. */
struct HXRLEData {
    int32_t nx, ny, nz;
    int64_t dataSize;   /* bytes of all slice blocks, their headers included */
    int64_t voxelCount; /* cut voxels */
    int64_t runCount;   /* runs of cut voxels */
    uint8_t *blocks;
    VoxelType *savedValues; /* null without saved values */
    int32_t valueSize;      /* 2 with saved values, else 0 */
    int32_t blockCount;
    int32_t rowCount;
    HXRegion region;
    int32_t flags;
};

/* Header of the block of one slice; its rows follow: y, first state (1 when
 * the row starts with cut voxels at the region's first x), then the lengths
 * of alternating runs across the region's width, all uint16. */
typedef struct HXSliceBlock {
    uint32_t z;
    uint32_t rows;
    uint16_t minX, minY, maxX, maxY;
    int64_t rowBytes;
    int64_t voxelCount;
} HXSliceBlock;

/* The record of the set bits of a mask (the volume's mask layout) within a
 * region (null: the whole volume); null with *error HXNoError when no bit is
 * set, HXErrorOutOfMemory when it cannot be built. */
HXRLEData *hxBuildRLEData(const HXVolume *volume, const uint32_t *mask, const HXRegion *region, int saveValues,
                          HXError *error);

enum { HXRunsCut = 0, HXRunsRestore = 1 };
/* Walks a record's runs over the CPU storage: saves and zeroes the voxels
 * (HXRunsCut), or writes the saved values back (HXRunsRestore). */
void hxApplyRuns(HXVolume *volume, HXRLEData *record, int operation);
/* Walks the rows of one slice block of a record over a host copy of its
 * slice (nx samples a row), as the GPU backends apply records: inside runs
 * go to *savedValues when given, then take *newValues or 0; both pointers
 * advance. Returns the next block. */
const uint8_t *hxApplyBlockRows(const HXRLEData *record, const HXSliceBlock *header, const uint8_t *rows,
                                VoxelType *slice, int nx, const VoxelType **newValues, VoxelType **savedValues);
/* The run walk of a cut alone, on the volume's device: HXRunsCut saves (when
 * the record holds saved values) and zeroes the record's voxels, HXRunsRestore
 * writes the saved values back. The masks, the octree and the modification
 * count are left as they are. HXErrorBadValue for a record of other counts,
 * another operation or a restore without saved values. */
HXError hxCutVolumeRuns(HXVolume *volume, HXRLEData *record, int operation);
/* Sets (HXAddOperation) or clears (HXSubOperation) the record's voxels in a
 * mask of the volume's layout. */
void hxUpdateMaskFromRuns(const HXVolume *volume, const HXRLEData *record, uint32_t *mask, HXEnum operation);

/* The record's region when the caller gave one; HXErrorNoResult otherwise. */
HXError hxGetRLEDataBox(const HXRLEData *record, int *box);

/* Marks in the volume's work mask the voxels of a layer whose projection lies
 * inside the contour (output-image pixels, x, y pairs) and that the layer's
 * clip planes keep. */
HXError hxMarkContour(HXContext *context, int layer, const double *points, int count);

/* The contour marking of a cut alone, on the device of the layer's volume:
 * its work mask holds the voxels a contour cut would take before the removed
 * ones are left out; nothing is cut. HXErrorBadValue for a layer without a
 * volume or fewer than 3 points, HXErrorInvalidContextState without an
 * output image, HXErrorOutOfMemory without the volume's masks. */
HXError hxMarkContourOnDevice(HXContext *context, int layer, const double *points, int count);

/* 0 outside, 1 inside, 2 on the boundary of the closed polygon. */
int hxPointInPolygon(double x, double y, const double *polygon, int count);

#ifdef __cplusplus
}
#endif

#endif /* HXCUT_H */
