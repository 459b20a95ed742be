/* Which render pixels a frame's rays need: those that can meet the volume
 * box at all, among them those that can meet a block that is not clear, and
 * among those the ones that can meet a block the classified octree traces.
 * All come from boxes projected with the view matrix. */
#include "hxraycast.h"
#include "hxthreads.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Pixels beyond a box's projected corners by more than this are passed
 * over: rounding in the traced rays is far smaller. */
#define HX_TRACE_MARGIN 2.0

/* The render pixels (px, py) a point in eye space can lie on, for eye
 * coordinates known within error; 0 when it lies at or behind the eye of a
 * perspective frame. */
static int hxProjectWithin(const RAY_CAST_DATA_CPU *frame, const double *e, double error, double *low,
                           double *high)
{
    const double pixel[2] = { frame->pixelSizeX, frame->pixelSizeY };
    const double offset[2] = { frame->offsetX, frame->offsetY };
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < 4; ++k) {
            const double along = e[c] + ((k & 1) ? error : -error);
            double screen = along;
            if (frame->projectionKind != HXParallelProjection) {
                const double depth = e[2] + ((k & 2) ? error : -error);
                if (!(depth > 0.0))
                    return 0;
                screen = along * frame->nearPlane / depth;
            }
            const double p = (screen - offset[c]) / pixel[c];
            if (!isfinite(p))
                return 0;
            if (p < low[c])
                low[c] = p;
            if (p > high[c])
                high[c] = p;
        }
    }
    return 1;
}

/* The layer's view matrix and how far the frame's voxel transform is from
 * its inverse; 0 when that cannot be told or is too far to bound by. */
static int hxFrameView(HXContext *context, const RAY_CAST_DATA_CPU *frame, double *view, double *defect)
{
    if (frame->curveRecords || !context->layers[frame->layer].volume
        || hxGetLayerModelViewMatrix(context, frame->layer, view) != HXNoError)
        return 0;
    double product[16];
    hxMatrixMultiply(product, view, frame->eyeToVoxel);
    *defect = 0.0;
    for (int i = 0; i < 12; ++i) {
        const double d = fabs(product[i] - (i % 5 == 0 ? 1.0 : 0.0));
        if (!(d <= 1e-6))
            return 0;
        *defect = d > *defect ? d : *defect;
    }
    return 1;
}

/* The render pixels whose rays can meet the voxel box [low, high]: its
 * eight corners projected with the view matrix, which the frame's voxel
 * transform only approximately inverts, so each corner is widened by what
 * that can move it; with nearestDepth, also the least eye depth of the
 * corners, which is the box's, the view being affine. 0 when this cannot be
 * told (a corner at or behind a perspective eye), nearestDepth untouched. */
static int hxBoxPixels(const RAY_CAST_DATA_CPU *frame, const double *view, double defect, const double *low,
                       const double *high, double *pixelLow, double *pixelHigh, double *nearestDepth)
{
    pixelLow[0] = pixelLow[1] = INFINITY;
    pixelHigh[0] = pixelHigh[1] = -INFINITY;
    double nearest = INFINITY;
    for (int k = 0; k < 8; ++k) {
        const double corner[4] = { (k & 1) ? high[0] : low[0], (k & 2) ? high[1] : low[1],
                                   (k & 4) ? high[2] : low[2], 1.0 };
        double e[4];
        hxMatrixTransformVector(e, view, corner);
        /* The eye position the rays put this corner at differs from e by
         * (product - I) times it. */
        const double error = 8.0 * defect * (fabs(e[0]) + fabs(e[1]) + fabs(e[2]) + 1.0);
        if (!hxProjectWithin(frame, e, error, pixelLow, pixelHigh))
            return 0;
        nearest = e[2] < nearest ? e[2] : nearest;
    }
    if (nearestDepth)
        *nearestDepth = nearest;
    pixelLow[0] = floor(pixelLow[0] - HX_TRACE_MARGIN);
    pixelLow[1] = floor(pixelLow[1] - HX_TRACE_MARGIN);
    pixelHigh[0] = ceil(pixelHigh[0] + HX_TRACE_MARGIN);
    pixelHigh[1] = ceil(pixelHigh[1] + HX_TRACE_MARGIN);
    return 1;
}

/* A pixel bound as an index within 0..n. */
static int hxPixelIndex(double p, int n)
{
    return p > 0.0 ? (p < n ? (int)p : n) : 0;
}

void hxTraceBounds(HXContext *context, RAY_CAST_DATA_CPU *frame, int width, int height)
{
    frame->traceX0 = 0;
    frame->traceX1 = width;
    frame->traceY0 = 0;
    frame->traceY1 = height;
    double view[16];
    double defect;
    if (!hxFrameView(context, frame, view, &defect))
        return;
    const HXVolume *volume = context->layers[frame->layer].volume;
    const double low[3] = { 0.0, 0.0, 0.0 };
    const double high[3] = { volume->nx - 1.0, volume->ny - 1.0, volume->nz - 1.0 };
    double pixelLow[2], pixelHigh[2];
    if (!hxBoxPixels(frame, view, defect, low, high, pixelLow, pixelHigh, NULL))
        return;
    frame->traceX0 = hxPixelIndex(pixelLow[0], width);
    frame->traceX1 = hxPixelIndex(pixelHigh[0] + 1.0, width);
    frame->traceY0 = hxPixelIndex(pixelLow[1], height);
    frame->traceY1 = hxPixelIndex(pixelHigh[1] + 1.0, height);
}

/* The box of whole blocks (leaves) around those of a group that are
 * gathered into it. */
typedef struct HXBlockBox {
    int begin[3], end[3]; /* the group's blocks, cut at the last */
    int first[3], last[3];
} HXBlockBox;

static void hxStartBlockBox(HXBlockBox *box, int gi, int gj, int gk, const int32_t *count)
{
    const int group[3] = { gi, gj, gk };
    for (int c = 0; c < 3; ++c) {
        box->begin[c] = 4 * group[c];
        box->end[c] = 4 * group[c] + 4 < count[c] ? 4 * group[c] + 4 : count[c];
        box->first[c] = INT32_MAX;
        box->last[c] = -1;
    }
}

static inline void hxGatherBlock(HXBlockBox *box, int i, int j, int k)
{
    const int block[3] = { i, j, k };
    for (int c = 0; c < 3; ++c) {
        box->first[c] = block[c] < box->first[c] ? block[c] : box->first[c];
        box->last[c] = block[c] > box->last[c] ? block[c] : box->last[c];
    }
}

/* The gathered blocks' voxels as the box [low, high); 0 when none was. */
static int hxBlockBoxVoxels(const HXBlockBox *box, double *low, double *high)
{
    if (box->last[0] < 0)
        return 0;
    for (int c = 0; c < 3; ++c) {
        low[c] = (double)HX_OCTREE_LEAF_SIZE * box->first[c];
        high[c] = (double)HX_OCTREE_LEAF_SIZE * (box->last[c] + 1);
    }
    return 1;
}

/* The voxels of the traced blocks of the group of blocks (gi, gj, gk), as
 * the box [low, high) of whole blocks; 0 when none is traced. */
static int hxTracedBlocksOfGroup(const HXLayer *layer, int gi, int gj, int gk, double *low, double *high)
{
    const int32_t *count = layer->leafClassCount;
    HXBlockBox box;
    hxStartBlockBox(&box, gi, gj, gk, count);
    for (int k = box.begin[2]; k < box.end[2]; ++k)
        for (int j = box.begin[1]; j < box.end[1]; ++j) {
            const uint8_t *row = layer->leafClasses + ((int64_t)k * count[1] + j) * count[0];
            for (int i = box.begin[0]; i < box.end[0]; ++i) {
                if (row[i] & HX_LEAF_TRACED)
                    hxGatherBlock(&box, i, j, k);
            }
        }
    return hxBlockBoxVoxels(&box, low, high);
}

/* The voxels of the leaves of the group of leaves (gi, gj, gk) that hold a
 * stored value of limit or more, as the box [low, high) of whole leaves; 0
 * when none does. */
static int hxUnclearLeavesOfGroup(const Octree *octree, int limit, int gi, int gj, int gk, double *low,
                                  double *high)
{
    if (octree->depth > 2) {
        const hx_int32 *groups = octree->cntNodes[2];
        if (gi < groups[0] && gj < groups[1] && gk < groups[2]
            && hxOctreeNode(octree, 2, gi, gj, gk)->maxValue < limit)
            return 0;
    }
    HXBlockBox box;
    hxStartBlockBox(&box, gi, gj, gk, octree->cntNodes[0]);
    for (int k = box.begin[2]; k < box.end[2]; ++k)
        for (int j = box.begin[1]; j < box.end[1]; ++j)
            for (int i = box.begin[0]; i < box.end[0]; ++i) {
                if (hxOctreeNode(octree, 0, i, j, k)->maxValue >= limit)
                    hxGatherBlock(&box, i, j, k);
            }
    return hxBlockBoxVoxels(&box, low, high);
}

/* A walk's positions stay within this many voxels of the geometric ray
 * while it takes fewer than HX_REACH_MAX_PLANES planes: its entry and its
 * steps are rounded to 2^-15 voxel each. */
#define HX_REACH_SLACK 1.0
#define HX_REACH_MAX_PLANES 16384

/* A depth as a float no farther than it: the bound may only come nearer. */
static float hxNearerFloat(double depth)
{
    float bound = (float)depth;
    if ((double)bound > depth)
        bound = nextafterf(bound, -INFINITY);
    return bound;
}

/* The pixels of a reach map that one box covers, and its nearest depth. */
typedef struct HXReachBox {
    int x0, x1, y0, y1;
    float nearest;
} HXReachBox;

/* The boxes one chunk of groups gathered, in the order of its groups. */
typedef struct HXReachBoxList {
    HXReachBox *boxes;
    int64_t count, capacity;
} HXReachBoxList;

/* A new box at the end of the list; null when there is no room. */
static HXReachBox *hxAppendReachBox(HXReachBoxList *list)
{
    if (list->count == list->capacity) {
        const int64_t capacity = list->capacity ? 2 * list->capacity : 64;
        HXReachBox *boxes = realloc(list->boxes, (size_t)capacity * sizeof *boxes);
        if (!boxes)
            return NULL;
        list->boxes = boxes;
        list->capacity = capacity;
    }
    return &list->boxes[list->count++];
}

/* The pixels whose rays can meet the voxel box [low, high), widened by the
 * walk's slack, and the widened box's nearest depth. */
static void hxReachBoxOf(const RAY_CAST_DATA_CPU *frame, const double *view, double defect, const double *low,
                         const double *high, int width, int height, HXReachBox *box)
{
    double wideLow[3], wideHigh[3];
    for (int c = 0; c < 3; ++c) {
        wideLow[c] = low[c] - HX_REACH_SLACK;
        wideHigh[c] = high[c] + HX_REACH_SLACK;
    }
    double pixelLow[2], pixelHigh[2];
    box->x0 = 0;
    box->x1 = width;
    box->y0 = 0;
    box->y1 = height;
    /* A box that cannot be bounded lies on any pixel, at any depth. */
    double nearestDepth = -INFINITY;
    if (hxBoxPixels(frame, view, defect, wideLow, wideHigh, pixelLow, pixelHigh, &nearestDepth)) {
        box->x0 = hxPixelIndex(pixelLow[0], width);
        box->x1 = hxPixelIndex(pixelHigh[0] + 1.0, width);
        box->y0 = hxPixelIndex(pixelLow[1], height);
        box->y1 = hxPixelIndex(pixelHigh[1] + 1.0, height);
    }
    box->nearest = hxNearerFloat(nearestDepth);
}

/* The map is filled by bands of rows, each with the list of the boxes that
 * cross it, so that a chunk of rows visits only its own boxes. */
#define HX_REACH_BANDS 32

/* A reach map built in two parallel passes: the boxes of the groups of
 * blocks, by rows of groups, then the map by bands of rows, each from the
 * boxes that cross it. Built on the calling thread alone it took a tenth of
 * an endoscopy frame: a perspective eye near the tissue sees boxes that
 * cover much of the frame. */
typedef struct HXReachBuild {
    const RAY_CAST_DATA_CPU *frame;
    const HXLayer *layer;
    const Octree *octree; /* null when no stored value is clear */
    const double *view;
    double defect;
    int width, height;
    int unclearTiles[3], tracedTiles[3]; /* groups of leaves, of blocks; no leaves without octree */
    /* Only the groups that have a box keep one, so that a frame touches no
     * memory for the many that have none: each chunk gathers into lists of
     * its own, joined afterwards into boxes, the unclear ones first. */
    HXReachBoxList gathered[2][HX_MAX_CHUNKS];
    HXReachBox *boxes;
    int64_t unclearCount, boxCount;
    uint8_t *map;
    float *depth; /* null when the frame has no reach depths */
    int bands;
    /* The boxes crossing band b: entries bandStart[b]..bandStart[b + 1] - 1
     * of bandBoxes, unclear boxes (their index) before traced ones (theirs
     * after the unclear count), each kind in the order of its groups. */
    int64_t bandStart[HX_REACH_BANDS + 1];
    int32_t *bandBoxes;
} HXReachBuild;

/* The first row of band b: bands of equal height, give or take a row. */
static int hxBandRow(const HXReachBuild *build, int b)
{
    return (int)((int64_t)b * build->height / build->bands);
}

/* The band that holds row y: the estimate moved until hxBandRow agrees. */
static int hxRowBand(const HXReachBuild *build, int y)
{
    int b = (int)((int64_t)y * build->bands / build->height);
    while (b + 1 < build->bands && hxBandRow(build, b + 1) <= y)
        ++b;
    while (b > 0 && hxBandRow(build, b) > y)
        --b;
    return b;
}

/* The box of the voxels [low, high) kept at the end of the list; 0 when
 * there is no room. */
static int hxKeepReachBox(const HXReachBuild *build, HXReachBoxList *list, const double *low, const double *high)
{
    HXReachBox *box = hxAppendReachBox(list);
    if (box)
        hxReachBoxOf(build->frame, build->view, build->defect, low, high, build->width, build->height, box);
    return box != NULL;
}

static void hxGatherReachBoxes(void *record)
{
    HXParallelTask *task = record;
    HXReachBuild *build = task->user;
    const int *u = build->unclearTiles, *t = build->tracedTiles;
    const int rows = u[1] > t[1] ? u[1] : t[1];
    const int32_t *groups = build->layer->groupClassCount;
    HXReachBoxList *unclear = &build->gathered[0][task->chunk], *traced = &build->gathered[1][task->chunk];
    for (int64_t item = task->first; item <= task->last; ++item) {
        const int gk = (int)(item / rows), gj = (int)(item % rows);
        double low[3], high[3];
        if (gk < u[2] && gj < u[1]) {
            for (int gi = 0; gi < u[0]; ++gi) {
                if (!hxUnclearLeavesOfGroup(build->octree, build->frame->clearValues, gi, gj, gk, low, high))
                    continue;
                if (!hxKeepReachBox(build, unclear, low, high)) {
                    task->result = 1;
                    return;
                }
            }
        }
        if (gk < t[2] && gj < t[1]) {
            for (int gi = 0; gi < t[0]; ++gi) {
                if (gi < groups[0] && gj < groups[1] && gk < groups[2]
                    && !(build->layer->groupClasses[((int64_t)gk * groups[1] + gj) * groups[0] + gi]
                         & HX_LEAF_TRACED))
                    continue;
                if (!hxTracedBlocksOfGroup(build->layer, gi, gj, gk, low, high))
                    continue;
                if (!hxKeepReachBox(build, traced, low, high)) {
                    task->result = 1;
                    return;
                }
            }
        }
    }
}

/* The chunks' lists joined into the build's boxes; 0 when there is no room. */
static int hxJoinReachBoxes(HXReachBuild *build)
{
    build->unclearCount = build->boxCount = 0;
    for (int kind = 0; kind < 2; ++kind)
        for (int c = 0; c < HX_MAX_CHUNKS; ++c) {
            build->boxCount += build->gathered[kind][c].count;
            if (!kind)
                build->unclearCount += build->gathered[kind][c].count;
        }
    if (build->boxCount > INT32_MAX)
        return 0;
    build->boxes = malloc((size_t)(build->boxCount > 0 ? build->boxCount : 1) * sizeof *build->boxes);
    if (!build->boxes)
        return 0;
    int64_t at = 0;
    for (int kind = 0; kind < 2; ++kind)
        for (int c = 0; c < HX_MAX_CHUNKS; ++c) {
            const HXReachBoxList *list = &build->gathered[kind][c];
            if (list->count)
                memcpy(build->boxes + at, list->boxes, (size_t)list->count * sizeof *list->boxes);
            at += list->count;
        }
    return 1;
}

static const HXReachBox *hxReachBoxAt(const HXReachBuild *build, int32_t index, int *traced)
{
    *traced = index >= build->unclearCount;
    return &build->boxes[index];
}

/* The bands a box crosses, first..last; 0 for an empty box. */
static int hxBoxBands(const HXReachBuild *build, const HXReachBox *box, int *first, int *last)
{
    if (box->x1 <= box->x0 || box->y1 <= box->y0)
        return 0;
    *first = hxRowBand(build, box->y0);
    *last = hxRowBand(build, box->y1 - 1);
    return 1;
}

/* Lists the non-empty boxes by the bands they cross, in the order they are
 * to be marked; 0 when there is no room for the list. */
static int hxListBoxesByBand(HXReachBuild *build)
{
    const int32_t boxCount = (int32_t)build->boxCount;
    int64_t counts[HX_REACH_BANDS] = { 0 };
    int first, last, traced;
    for (int32_t i = 0; i < boxCount; ++i) {
        if (hxBoxBands(build, hxReachBoxAt(build, i, &traced), &first, &last))
            for (int b = first; b <= last; ++b)
                ++counts[b];
    }
    build->bandStart[0] = 0;
    for (int b = 0; b < build->bands; ++b) {
        build->bandStart[b + 1] = build->bandStart[b] + counts[b];
        counts[b] = 0;
    }
    const int64_t entries = build->bandStart[build->bands];
    build->bandBoxes = malloc((size_t)(entries > 0 ? entries : 1) * sizeof *build->bandBoxes);
    if (!build->bandBoxes)
        return 0;
    for (int32_t i = 0; i < boxCount; ++i) {
        if (hxBoxBands(build, hxReachBoxAt(build, i, &traced), &first, &last))
            for (int b = first; b <= last; ++b)
                build->bandBoxes[build->bandStart[b] + counts[b]++] = i;
    }
    return 1;
}

/* Bands first..last of the map: the unclear boxes, then the traced ones over
 * them, as marking them one by one would leave each pixel. */
static void hxFillReachBands(void *record)
{
    const HXParallelTask *task = record;
    const HXReachBuild *build = task->user;
    const int width = build->width;
    for (int band = (int)task->first; band <= (int)task->last; ++band) {
        const int first = hxBandRow(build, band), end = hxBandRow(build, band + 1);
        for (int y = first; y < end; ++y) {
            memset(build->map + (int64_t)y * width, build->octree ? 0 : HX_REACH_UNCLEAR, (size_t)width);
            if (build->depth) {
                float *row = build->depth + (int64_t)y * width;
                for (int x = 0; x < width; ++x)
                    row[x] = INFINITY;
            }
        }
        for (int64_t e = build->bandStart[band]; e < build->bandStart[band + 1]; ++e) {
            int traced;
            const HXReachBox *box = hxReachBoxAt(build, build->bandBoxes[e], &traced);
            const int y0 = box->y0 > first ? box->y0 : first, y1 = box->y1 < end ? box->y1 : end;
            for (int y = y0; y < y1; ++y)
                memset(build->map + (int64_t)y * width + box->x0, traced ? HX_REACH_TRACED : HX_REACH_UNCLEAR,
                       (size_t)(box->x1 - box->x0));
            if (!traced || !build->depth)
                continue;
            for (int y = y0; y < y1; ++y) {
                float *row = build->depth + (int64_t)y * width;
                /* Written whole, so that the loop vectorises. */
                for (int x = box->x0; x < box->x1; ++x)
                    row[x] = box->nearest < row[x] ? box->nearest : row[x];
            }
        }
    }
}

uint8_t *hxBuildReachMap(HXContext *context, RAY_CAST_DATA_CPU *frame, int width, int height, float **depth)
{
    *depth = NULL;
    const HXLayer *layer = &context->layers[frame->layer];
    const HXVolume *volume = layer->volume;
    if (!frame->octree || !layer->leafClasses || !layer->groupClasses || !volume || width < 1 || height < 1
        || volume->nx >= HX_REACH_MAX_PLANES || volume->ny >= HX_REACH_MAX_PLANES
        || volume->nz >= HX_REACH_MAX_PLANES)
        return NULL;
    double view[16];
    double defect;
    if (!hxFrameView(context, frame, view, &defect))
        return NULL;
    /* By groups of 4 blocks a side, over every block: the group classes
     * stop at the last whole group, and the walk takes the blocks beyond
     * one by one. A ray that meets only clear leaves samples clear values
     * alone, and so composes nothing; without clear values every ray is
     * traced. */
    const Octree *octree = frame->clearValues > 0 ? volume->octree : NULL;
    HXReachBuild build;
    memset(&build, 0, sizeof build);
    build.frame = frame;
    build.layer = layer;
    build.octree = octree;
    build.view = view;
    build.defect = defect;
    build.width = width;
    build.height = height;
    build.bands = height < HX_REACH_BANDS ? height : HX_REACH_BANDS;
    const int32_t *count = layer->leafClassCount;
    for (int c = 0; c < 3; ++c) {
        build.tracedTiles[c] = (count[c] + 3) / 4;
        build.unclearTiles[c] = octree ? (octree->cntNodes[0][c] + 3) / 4 : 0;
    }
    build.map = malloc((size_t)width * (size_t)height);
    /* The depths only for parallel frames: a perspective eye near the
     * tissue sees boxes that cover much of the frame, and marking their
     * depths cost more than the walks it shortened (the endoscopy step took
     * half as long again); from farther away it measured no faster. Without
     * room for them the rays walk from their first plane. */
    if (build.map && frame->projectionKind == HXParallelProjection)
        build.depth = malloc((size_t)width * (size_t)height * sizeof *build.depth);
    if (build.depth) {
        for (int c = 0; c < 4; ++c)
            frame->reachDepthRow[c] = view[8 + c];
    }
    const int *u = build.unclearTiles, *t = build.tracedTiles;
    const int64_t groupRows = (int64_t)(u[1] > t[1] ? u[1] : t[1]) * (u[2] > t[2] ? u[2] : t[2]);
    int built = build.map != NULL;
    if (built && groupRows > 0)
        built = hxParallelFor(context->threads, hxGatherReachBoxes, 0, groupRows - 1, &build, 1) == 0;
    built = built && hxJoinReachBoxes(&build) && hxListBoxesByBand(&build);
    if (built)
        hxParallelFor(context->threads, hxFillReachBands, 0, build.bands - 1, &build, 1);
    for (int kind = 0; kind < 2; ++kind)
        for (int c = 0; c < HX_MAX_CHUNKS; ++c)
            free(build.gathered[kind][c].boxes);
    free(build.boxes);
    free(build.bandBoxes);
    if (!built) {
        free(build.map);
        free(build.depth);
        return NULL;
    }
    *depth = build.depth;
    return build.map;
}
