#pragma once

// A picking octree written out node by node: two trees with equal layouts
// answer every query alike, element order within the leaves included.

#include "octree.h"

#include <cstdint>
#include <vector>

inline void appendOctreeLayout(const OctreeNode *node, std::vector<int64_t> &out)
{
    if (!node) {
        out.push_back(-1);
        return;
    }
    if (node->type == OctreeLeafNode) {
        out.push_back(-2);
        for (const OctreeLeaf *leaf = (const OctreeLeaf *)node->link; leaf; leaf = leaf->next) {
            out.push_back(leaf->count);
            out.insert(out.end(), leaf->elements, leaf->elements + leaf->count);
        }
        out.push_back(-3);
        return;
    }
    out.push_back(-4);
    for (const OctreeNode *child : ((const OctreeChildren *)node->link)->child)
        appendOctreeLayout(child, out);
}

inline std::vector<int64_t> octreeLayout(const TriangleOctree *tree)
{
    std::vector<int64_t> out;
    appendOctreeLayout(tree->root, out);
    return out;
}

// One insertTriangleIntoOctree call per element, as the mesh upkeep makes
// them; the deepest level reached.
inline int32_t insertOneByOne(TriangleOctree *tree, const std::vector<int32_t> &elements)
{
    int32_t deepest = 0;
    for (const int32_t element : elements) {
        double box[6];
        if (!getOctreeElementBox(tree, element, box))
            continue;
        int32_t reached = 0;
        tree->root = insertTriangleIntoOctree(tree, tree->root, tree->box, box, element, &reached);
        if (reached > deepest)
            deepest = reached;
    }
    return deepest;
}
