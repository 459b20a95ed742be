/* Nearest visible voxels: a branch-and-bound descent of the classified octree
 * gathers the leaves that can hold the nearest visible voxel of a point, then
 * the voxels of those leaves are measured. */
#include "hxcontext.h"
#include "hxcuda.h"
#include "hxopencl.h"
#include "hxthreads.h"
#include "hxvolume.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

typedef struct NearestQuery {
    const HXLayer *layer;
    const Octree *octree;
    const float *points;
    hx_int32 *voxels;
    float *distances;
    double minOpacity;
} NearestQuery;

/* The candidate leaves of one point, in the order the descent reached them. */
typedef struct LeafList {
    OctreeLeafDistanceInfo *items;
    int64_t count;
    int64_t capacity;
} LeafList;

typedef struct ChildBound {
    int c;
    double lower;
} ChildBound;

static int hxAppendLeaf(LeafList *list, int32_t leaf, float lower)
{
    if (list->count == list->capacity) {
        const int64_t capacity = list->capacity ? 2 * list->capacity : 64;
        OctreeLeafDistanceInfo *items = malloc((size_t)capacity * sizeof *items);
        if (!items)
            return 0;
        if (list->count)
            memcpy(items, list->items, (size_t)list->count * sizeof *items);
        free(list->items);
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count].index = leaf;
    list->items[list->count].minDistance = lower;
    ++list->count;
    return 1;
}

/* Squared distance bounds of a point to the voxel centres of a cell of size s
 * at (i, j, k), widened by the leaf padding. */
static void hxCellBounds(const double *point, const int *cell, int size, int padding, double *lower, double *upper)
{
    *lower = 0.0;
    *upper = 0.0;
    for (int a = 0; a < 3; ++a) {
        const double low = (double)size * cell[a] + 0.5 - padding;
        const double high = (double)size * (cell[a] + 1) - 0.5 + padding;
        const double q = point[a];
        const double outside = q < low ? low - q : q > high ? q - high : 0.0;
        const double far = fabs(q - low) > fabs(q - high) ? fabs(q - low) : fabs(q - high);
        *lower += outside * outside;
        *upper += far * far;
    }
}

typedef struct Descent {
    const NearestQuery *query;
    const double *point;
    LeafList *list;
    double best; /* INFINITY while undefined */
    int failed;
} Descent;

static void hxDescend(Descent *descent, const ClassifiedOctreeNode *node, int level, const int *cell)
{
    const NearestQuery *query = descent->query;
    const Octree *octree = query->octree;
    const int childLevel = level - 1;
    const int size = HX_OCTREE_LEAF_SIZE << childLevel;
    const unsigned empty = node->value & 0xffu;
    ChildBound kept[8];
    int count = 0;
    for (int c = 0; c < 8; ++c) {
        if (empty & (1u << c))
            continue;
        const int child[3] = { 2 * cell[0] + (c & 1), 2 * cell[1] + ((c >> 1) & 1), 2 * cell[2] + ((c >> 2) & 1) };
        const hx_int32 *counts = octree->cntNodes[childLevel];
        if (child[0] >= counts[0] || child[1] >= counts[1] || child[2] >= counts[2])
            continue;
        double lower;
        double upper;
        hxCellBounds(descent->point, child, size, octree->leafPaddingVoxels, &lower, &upper);
        /* The upper bound promises a visible voxel only when one of the
         * values the region really holds, its minimum or maximum, is visible:
         * a range can contain visible densities that no voxel has. */
        const OctreeNode *range = hxOctreeNode(octree, childLevel, child[0], child[1], child[2]);
        const float *opacity = query->layer->opacity;
        if ((opacity[range->minValue] > query->minOpacity || opacity[range->maxValue] > query->minOpacity)
            && upper < descent->best)
            descent->best = upper;
        if (!(lower < descent->best))
            continue;
        /* Insertion by lower bound. */
        int at = count++;
        while (at > 0 && kept[at - 1].lower > lower) {
            kept[at] = kept[at - 1];
            --at;
        }
        kept[at].c = c;
        kept[at].lower = lower;
    }
    for (int n = 0; n < count && !descent->failed; ++n) {
        if (!(kept[n].lower < descent->best))
            break;
        const int c = kept[n].c;
        const int child[3] = { 2 * cell[0] + (c & 1), 2 * cell[1] + ((c >> 1) & 1), 2 * cell[2] + ((c >> 2) & 1) };
        if (childLevel == 0) {
            const hx_int32 *counts = octree->cntNodes[0];
            const int32_t leaf = (int32_t)(((int64_t)child[2] * counts[1] + child[1]) * counts[0] + child[0]);
            if (!hxAppendLeaf(descent->list, leaf, (float)kept[n].lower))
                descent->failed = 1;
            continue;
        }
        const ClassifiedOctreeNode *entry =
            (const ClassifiedOctreeNode *)((const char *)node + node->childrenOffset) + c;
        hxDescend(descent, entry, childLevel, child);
    }
}

/* The candidate leaves of a point, those whose lower bound lies below the
 * best upper bound; 0 when out of memory. */
static int hxFindCandidateLeaves(const NearestQuery *query, const double *point, LeafList *list)
{
    Descent descent = { query, point, list, INFINITY, 0 };
    list->count = 0;
    const int cell[3] = { 0, 0, 0 };
    hxDescend(&descent, query->layer->classifiedOctree, query->octree->depth - 1, cell);
    if (descent.failed)
        return 0;
    int64_t keep = 0;
    for (int64_t n = 0; n < list->count; ++n) {
        if (list->items[n].minDistance < descent.best)
            list->items[keep++] = list->items[n];
    }
    list->count = keep;
    return 1;
}

/* The nearest visible voxel centre among the candidate leaves' voxels. */
static void hxNearestVisibleVoxelInLeaves(const NearestQuery *query, const double *point, const LeafList *list,
                                          float *distance, hx_int32 *voxel)
{
    const HXVolume *volume = query->layer->volume;
    const Octree *octree = query->octree;
    const hx_int32 *counts = octree->cntNodes[0];
    const int padding = octree->leafPaddingVoxels;
    const float *opacity = query->layer->opacity;
    double best = INFINITY;
    int found[3] = { -1, -1, -1 };
    for (int64_t n = 0; n < list->count; ++n) {
        const int32_t leaf = list->items[n].index;
        const int cell[3] = { leaf % counts[0], (leaf / counts[0]) % counts[1], leaf / (counts[0] * counts[1]) };
        const int limit[3] = { volume->nx, volume->ny, volume->nz };
        int from[3];
        int to[3];
        for (int a = 0; a < 3; ++a) {
            from[a] = HX_OCTREE_LEAF_SIZE * cell[a] - padding;
            to[a] = HX_OCTREE_LEAF_SIZE * (cell[a] + 1) + padding;
            if (from[a] < 0)
                from[a] = 0;
            if (to[a] > limit[a])
                to[a] = limit[a];
        }
        for (int z = from[2]; z < to[2]; ++z) {
            const double dz = z + 0.5 - point[2];
            for (int y = from[1]; y < to[1]; ++y) {
                const double dy = y + 0.5 - point[1];
                for (int x = from[0]; x < to[0]; ++x) {
                    if (!(opacity[hxVoxel(volume, x, y, z)] > query->minOpacity))
                        continue;
                    const double dx = x + 0.5 - point[0];
                    const double d2 = dx * dx + dy * dy + dz * dz;
                    if (d2 < best) {
                        best = d2;
                        found[0] = x;
                        found[1] = y;
                        found[2] = z;
                    }
                }
            }
        }
    }
    *distance = best == INFINITY ? -1.0f : (float)sqrt(best);
    if (voxel) {
        voxel[0] = found[0];
        voxel[1] = found[1];
        voxel[2] = found[2];
    }
}

static void hxNearestTask(void *record)
{
    HXParallelTask *task = record;
    const NearestQuery *query = task->user;
    LeafList list = { NULL, 0, 0 };
    for (int64_t i = task->first; i <= task->last; ++i) {
        const double point[3] = { query->points[3 * i], query->points[3 * i + 1], query->points[3 * i + 2] };
        if (!hxFindCandidateLeaves(query, point, &list)) {
            task->result = HXErrorOutOfMemory;
            break;
        }
        hxNearestVisibleVoxelInLeaves(query, point, &list, &query->distances[i],
                                      query->voxels ? query->voxels + 3 * i : NULL);
    }
    free(list.items);
}

/* The candidate leaves are found here as on the CPU; the device measures
 * their voxels. */
static HXError hxNearestOnDevice(HXContext *context, const NearestQuery *query, int count)
{
    LeafList *lists = calloc((size_t)count, sizeof *lists);
    int *counts = calloc((size_t)count, sizeof *counts);
    const OctreeLeafDistanceInfo **items = calloc((size_t)count, sizeof *items);
    hx_int32 *voxels = query->voxels ? query->voxels : malloc((size_t)count * 3 * sizeof *voxels);
    HXError error = lists && counts && items && voxels ? HXNoError : HXErrorOutOfMemory;
    for (int i = 0; error == HXNoError && i < count; ++i) {
        const double point[3] = { query->points[3 * i], query->points[3 * i + 1], query->points[3 * i + 2] };
        if (!hxFindCandidateLeaves(query, point, &lists[i]))
            error = HXErrorOutOfMemory;
        counts[i] = (int)lists[i].count;
        items[i] = lists[i].items;
    }
    if (error == HXNoError)
        error = query->layer->volume->cudaStorage
                    ? hxCudaFindNearestVisibleVoxels(context, count, counts, items, query->points, voxels,
                                                     query->distances)
                    : hxOpenCLFindNearestVisibleVoxels(context, count, counts, items, query->points, voxels,
                                                       query->distances);
    if (error != HXNoError) {
        for (int i = 0; i < count; ++i)
            query->distances[i] = -1.0f;
    }
    for (int i = 0; lists && i < count; ++i)
        free(lists[i].items);
    if (voxels != query->voxels)
        free(voxels);
    free(lists);
    free(counts);
    free(items);
    return error;
}

HXError hxFindNearestVisibleVoxels(HXContext *context, int count, const float *points, hx_int32 *voxels,
                                   float *distances)
{
    HXLayer *layer = hxContextLayer(context, 0);
    if (!layer || count < 0 || (count > 0 && (!points || !distances)))
        return HXErrorBadValue;
    if (!layer->volume || !layer->classifiedOctree || !layer->volume->octree)
        return HXErrorInvalidContextState;
    const int onDevice = layer->volume->openclStorage != NULL || layer->volume->cudaStorage != NULL;
    if (!onDevice && (layer->volume->device != 0 || !layer->volume->cpuBricks))
        return HXErrorNotImplemented;
    /* Every point has an answer, whatever fails below. */
    for (int i = 0; i < count; ++i) {
        distances[i] = -1.0f;
        if (voxels)
            voxels[3 * i] = voxels[3 * i + 1] = voxels[3 * i + 2] = -1;
    }
    if (count == 0)
        return HXNoError;
    if (!layer->tablesValid)
        hxComputeIntegralTables(context, 0);
    if (!layer->classificationValid || layer->classifiedModificationCount != layer->volume->modificationCount) {
        const HXError error = hxClassifyOctree(context, 0);
        if (error != HXNoError)
            return error;
    }
    NearestQuery query = { layer, layer->volume->octree, points, voxels, distances, context->minOpacity };
    if (onDevice)
        return hxNearestOnDevice(context, &query, count);
    const int result = hxParallelFor(context->threads, hxNearestTask, 0, count - 1, &query, 1);
    if (result != 0) {
        for (int i = 0; i < count; ++i) {
            distances[i] = -1.0f;
            if (voxels)
                voxels[3 * i] = voxels[3 * i + 1] = voxels[3 * i + 2] = -1;
        }
        return HXErrorOutOfMemory;
    }
    return HXNoError;
}
