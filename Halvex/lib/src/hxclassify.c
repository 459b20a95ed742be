/* The classified octree: per node, which of its eight children hold no
 * visible density and which are traced whole, for empty-space skipping. */
#include "hxcontext.h"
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
    target->classificationValid = 1;
    target->classifiedModificationCount = target->volume->modificationCount;
    return HXNoError;
}
