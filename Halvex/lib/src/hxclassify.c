/* The classified octree: per node, which of its eight children hold no
 * visible density and which are traced whole, for empty-space skipping. */
#include "hxcontext.h"
#include "hxsize.h"
#include "hxvolume.h"

#include <stdlib.h>
#include <string.h>

/* Entries are laid out level by level from the root: the root, then the
 * children block of every node of levels depth - 1 .. 2 in node order. The
 * index of each node's children block is kept while laying out. */
typedef struct ClassifiedLayout {
    const Octree *octree;
    int64_t *blockStart[HX_OCTREE_MAX_LEVELS]; /* per node of levels >= 2 */
    int64_t entries;
} ClassifiedLayout;

static int64_t hxLevelNodes(const Octree *octree, int level)
{
    return (int64_t)octree->cntNodes[level][0] * octree->cntNodes[level][1] * octree->cntNodes[level][2];
}

static int64_t hxNodeIndex(const Octree *octree, int level, int i, int j, int k)
{
    const hx_int32 *count = octree->cntNodes[level];
    return ((int64_t)k * count[1] + j) * count[0] + i;
}

static void hxFreeLayout(ClassifiedLayout *layout)
{
    for (int level = 0; level < HX_OCTREE_MAX_LEVELS; ++level)
        free(layout->blockStart[level]);
}

static int hxLayOut(ClassifiedLayout *layout, const Octree *octree)
{
    memset(layout, 0, sizeof *layout);
    layout->octree = octree;
    layout->entries = 1;
    for (int level = octree->depth - 1; level >= 2; --level) {
        const int64_t nodes = hxLevelNodes(octree, level);
        layout->blockStart[level] = malloc((size_t)nodes * sizeof(int64_t));
        if (!layout->blockStart[level]) {
            hxFreeLayout(layout);
            return 0;
        }
        for (int64_t n = 0; n < nodes; ++n) {
            layout->blockStart[level][n] = layout->entries;
            layout->entries += 8;
        }
    }
    return 1;
}

/* The entry of node (i, j, k) of a level below the root. */
static int64_t hxEntryOf(const ClassifiedLayout *layout, int level, int i, int j, int k)
{
    const int64_t parent = hxNodeIndex(layout->octree, level + 1, i / 2, j / 2, k / 2);
    return layout->blockStart[level + 1][parent] + (i & 1) + ((j & 1) << 1) + ((k & 1) << 2);
}

ClassifiedOctreeNode *hxCreateClassifiedOctree(const Octree *octree)
{
    if (!octree || octree->depth < 3)
        return NULL;
    ClassifiedLayout layout;
    if (!hxLayOut(&layout, octree))
        return NULL;
    ClassifiedOctreeNode *nodes = calloc((size_t)layout.entries, sizeof *nodes);
    if (nodes) {
        nodes[0].childrenOffset = (hx_uint32)sizeof *nodes;
        for (int level = octree->depth - 2; level >= 2; --level) {
            const hx_int32 *count = octree->cntNodes[level];
            for (int k = 0; k < count[2]; ++k)
                for (int j = 0; j < count[1]; ++j)
                    for (int i = 0; i < count[0]; ++i) {
                        const int64_t entry = hxEntryOf(&layout, level, i, j, k);
                        const int64_t block = layout.blockStart[level][hxNodeIndex(octree, level, i, j, k)];
                        nodes[entry].childrenOffset = (hx_uint32)((block - entry) * (int64_t)sizeof *nodes);
                    }
        }
    }
    hxFreeLayout(&layout);
    return nodes;
}

int hxCreateLeafClasses(HXLayer *layer, const Octree *octree)
{
    if (!octree || octree->depth < 3)
        return 0;
    /* The block past the last leaf is what a ray rounded onto the far face
     * of the volume reads. */
    const int32_t rootBlocks = (int32_t)1 << (octree->depth - 1);
    int32_t *count = layer->leafClassCount;
    int32_t *groups = layer->groupClassCount;
    for (int c = 0; c < 3; ++c) {
        count[c] = octree->cntNodes[0][c] + 1 < rootBlocks ? octree->cntNodes[0][c] + 1 : rootBlocks;
        groups[c] = count[c] / 4;
    }
    int64_t cells;
    int64_t groupCells;
    int64_t bytes;
    if (!hxCheckedMul3(count[0], count[1], count[2], &cells)
        || !hxCheckedMul3(groups[0], groups[1], groups[2], &groupCells)
        || !hxCheckedMul(cells + groupCells, 3, &bytes) || !hxFitsAllocation(bytes))
        return 0;
    layer->leafClasses = calloc((size_t)bytes, 1);
    if (!layer->leafClasses)
        return 0;
    layer->groupClasses = layer->leafClasses + 3 * cells;
    return 1;
}

/* Sets the blocks of a cube of size blocks a side from low, within count. */
static void hxFillBlocks(uint8_t *classes, const int32_t *count, const int *low, int size, uint8_t value)
{
    int high[3];
    for (int c = 0; c < 3; ++c)
        high[c] = low[c] + size < count[c] ? low[c] + size : count[c];
    for (int k = low[2]; k < high[2]; ++k)
        for (int j = low[1]; j < high[1]; ++j) {
            uint8_t *row = classes + ((int64_t)k * count[1] + j) * count[0];
            for (int i = low[0]; i < high[0]; ++i)
                row[i] = value;
        }
}

/* The classes of the blocks under a node of a level at cell, as a ray's
 * descent through the classified octree finds them. */
static void hxFillLeafClasses(const ClassifiedOctreeNode *node, int level, const int *cell, uint8_t *classes,
                              const int32_t *count)
{
    const unsigned empty = node->value & 0xffu;
    const unsigned full = node->value >> 8;
    const int size = 1 << (level - 1);
    for (int c = 0; c < 8; ++c) {
        const int childCell[3] = { 2 * cell[0] + (c & 1), 2 * cell[1] + ((c >> 1) & 1), 2 * cell[2] + ((c >> 2) & 1) };
        const int low[3] = { childCell[0] * size, childCell[1] * size, childCell[2] * size };
        if (low[0] >= count[0] || low[1] >= count[1] || low[2] >= count[2])
            continue;
        if (empty & (1u << c))
            hxFillBlocks(classes, count, low, size, 0);
        else if ((full & (1u << c)) || level == 1)
            hxFillBlocks(classes, count, low, size, HX_LEAF_TRACED);
        else
            hxFillLeafClasses((const ClassifiedOctreeNode *)((const char *)node + node->childrenOffset) + c,
                              level - 1, childCell, classes, count);
    }
}

/* Distances in blocks, at most HX_LEAF_REACH: in holds 0 on the blocks of
 * one class and HX_LEAF_REACH on the rest; out receives the least over
 * neighbours at offset o along x of max(|o|, in), beyond the grid counting
 * as that class. */
static void hxLeafDistanceAlongX(const uint8_t *restrict in, const int32_t *count, uint8_t *restrict out)
{
    const int64_t rows = (int64_t)count[1] * count[2];
    const int n = count[0];
    const int64_t cells = rows * n;
    for (int64_t r = 0; r < rows; ++r) {
        uint8_t *restrict d = out + r * n;
        for (int i = 0; i < n; ++i) {
            const int reach = i + 1 < HX_LEAF_REACH ? i + 1 : HX_LEAF_REACH;
            const int farReach = n - i < HX_LEAF_REACH ? n - i : HX_LEAF_REACH;
            d[i] = (uint8_t)(reach < farReach ? reach : farReach);
        }
    }
    /* The rows taken as one: a neighbour read across a row's end is at
     * least as far as that end, whose distance the block already holds. */
    for (int o = -(HX_LEAF_REACH - 1); o < HX_LEAF_REACH; ++o) {
        const uint8_t away = (uint8_t)(o < 0 ? -o : o);
        const int64_t from = o < 0 ? -o : 0;
        const int64_t to = o > 0 ? cells - o : cells;
        for (int64_t i = from; i < to; ++i) {
            const uint8_t v = in[i + o] > away ? in[i + o] : away;
            out[i] = v < out[i] ? v : out[i];
        }
    }
}

/* out = the least over neighbours at offset o along the axis (y or z) of
 * max(|o|, in), so that the distances along the earlier axes become
 * chessboard distances over this one too. */
static void hxLeafDistanceAcross(const uint8_t *restrict in, const int32_t *count, int axis, uint8_t *restrict out)
{
    /* Blocks before the axis run together; a line along it is that many
     * blocks wide. */
    const int64_t width = axis == 1 ? count[0] : (int64_t)count[0] * count[1];
    const int n = count[axis];
    const int lines = axis == 1 ? count[2] : 1;
    for (int line = 0; line < lines; ++line) {
        const int64_t base = (int64_t)line * width * n;
        for (int i = 0; i < n; ++i) {
            uint8_t *restrict d = out + base + i * width;
            const int reach = i + 1 < HX_LEAF_REACH ? i + 1 : HX_LEAF_REACH;
            const int farReach = n - i < HX_LEAF_REACH ? n - i : HX_LEAF_REACH;
            const uint8_t edge = (uint8_t)(reach < farReach ? reach : farReach);
            for (int64_t x = 0; x < width; ++x)
                d[x] = edge;
            for (int o = -(HX_LEAF_REACH - 1); o < HX_LEAF_REACH; ++o) {
                if (i + o < 0 || i + o >= n)
                    continue;
                const uint8_t *restrict s = in + base + (i + o) * width;
                const uint8_t away = (uint8_t)(o < 0 ? -o : o);
                /* Written whole, so that the loop vectorises. */
                for (int64_t x = 0; x < width; ++x) {
                    const uint8_t v = s[x] > away ? s[x] : away;
                    d[x] = v < d[x] ? v : d[x];
                }
            }
        }
    }
}

/* The low bits of each block: the radius in blocks, less than
 * HX_LEAF_REACH, within which every block shares its class. */
static void hxLeafRadii(uint8_t *restrict classes, const int32_t *count)
{
    const int64_t cells = (int64_t)count[0] * count[1] * count[2];
    uint8_t *restrict a = classes + cells;
    uint8_t *restrict b = a + cells;
    for (int k = 0; k < 2; ++k) {
        const unsigned other = k ? HX_LEAF_TRACED : 0u;
        for (int64_t i = 0; i < cells; ++i)
            a[i] = (uint8_t)((classes[i] & HX_LEAF_TRACED) == other ? 0 : HX_LEAF_REACH);
        hxLeafDistanceAlongX(a, count, b);
        hxLeafDistanceAcross(b, count, 1, a);
        hxLeafDistanceAcross(a, count, 2, b);
        /* Written whole, so that the loop vectorises. */
        for (int64_t i = 0; i < cells; ++i) {
            const uint8_t cls = (uint8_t)(classes[i] & HX_LEAF_TRACED);
            classes[i] = cls != other ? (uint8_t)(cls | (b[i] - 1)) : classes[i];
        }
    }
}

/* A group is traced where one of its blocks is. */
static void hxFillGroupClasses(const uint8_t *classes, const int32_t *count, uint8_t *groups, const int32_t *groupCount)
{
    for (int k = 0; k < groupCount[2]; ++k)
        for (int j = 0; j < groupCount[1]; ++j)
            for (int i = 0; i < groupCount[0]; ++i) {
                unsigned traced = 0;
                for (int z = 4 * k; z < 4 * k + 4; ++z)
                    for (int y = 4 * j; y < 4 * j + 4; ++y) {
                        const uint8_t *row = classes + ((int64_t)z * count[1] + y) * count[0] + 4 * i;
                        traced |= row[0] | row[1] | row[2] | row[3];
                    }
                groups[((int64_t)k * groupCount[1] + j) * groupCount[0] + i] = (uint8_t)(traced & HX_LEAF_TRACED);
            }
}

void hxDeriveLeafClasses(HXLayer *layer)
{
    if (!layer->leafClasses || !layer->classifiedOctree)
        return;
    const int cell[3] = { 0, 0, 0 };
    hxFillLeafClasses(layer->classifiedOctree, layer->volume->octree->depth - 1, cell, layer->leafClasses,
                      layer->leafClassCount);
    hxFillGroupClasses(layer->leafClasses, layer->leafClassCount, layer->groupClasses, layer->groupClassCount);
    hxLeafRadii(layer->leafClasses, layer->leafClassCount);
    hxLeafRadii(layer->groupClasses, layer->groupClassCount);
}

/* Masks over a node's children: low byte empty, high byte traced whole. */
static hx_uint16 hxClassifyChildren(const Octree *octree, const uint32_t *visible, int level, int i, int j, int k)
{
    unsigned empty = 0;
    unsigned full = 0;
    const hx_int32 *below = octree->cntNodes[level - 1];
    for (int c = 0; c < 8; ++c) {
        const int ci = 2 * i + (c & 1), cj = 2 * j + ((c >> 1) & 1), ck = 2 * k + ((c >> 2) & 1);
        if (ci >= below[0] || cj >= below[1] || ck >= below[2]) {
            empty |= 1u << c;
            continue;
        }
        const OctreeNode *child = hxOctreeNode(octree, level - 1, ci, cj, ck);
        if (child->minValue > child->maxValue) {
            empty |= 1u << c;
            continue;
        }
        const uint32_t count = visible[child->maxValue + 1] - visible[child->minValue];
        if (count == 0)
            empty |= 1u << c;
        else if (level == 1 || count == (uint32_t)(child->maxValue - child->minValue + 1))
            full |= 1u << c;
    }
    return (hx_uint16)((full << 8) | empty);
}

HXError hxClassifyOctree(HXContext *context, int layer)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target || !target->volume || !target->volume->octree || !target->classifiedOctree)
        return HXErrorInvalidContextState;
    const Octree *octree = target->volume->octree;
    /* 32-bit counts: 16-bit ones wrap to "none visible" for a node whose
     * range spans all 65536 stored values. */
    uint32_t *visible = malloc(65537 * sizeof *visible);
    ClassifiedLayout layout;
    if (!visible || !hxLayOut(&layout, octree)) {
        free(visible);
        return HXErrorOutOfMemory;
    }
    visible[0] = 0;
    for (int v = 0; v < 65536; ++v)
        visible[v + 1] = visible[v] + (target->opacity[v] > context->minOpacity ? 1u : 0u);
    ClassifiedOctreeNode *nodes = target->classifiedOctree;
    nodes[0].value = hxClassifyChildren(octree, visible, octree->depth - 1, 0, 0, 0);
    for (int level = octree->depth - 2; level >= 1; --level) {
        const hx_int32 *count = octree->cntNodes[level];
        for (int k = 0; k < count[2]; ++k)
            for (int j = 0; j < count[1]; ++j)
                for (int i = 0; i < count[0]; ++i)
                    nodes[hxEntryOf(&layout, level, i, j, k)].value = hxClassifyChildren(octree, visible, level, i, j, k);
    }
    hxFreeLayout(&layout);
    free(visible);
    hxDeriveLeafClasses(target);
    target->classificationValid = 1;
    target->classifiedModificationCount = target->volume->modificationCount;
    return HXNoError;
}
