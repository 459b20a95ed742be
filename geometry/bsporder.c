/* BspTree reading: back-to-front orders and the tree as a triangle mesh. */
#include "bsptree.h"

#include "growstack.h"
#include "trianglemesh.h"

#include <stdlib.h>
#include <string.h>

/* Pairs held on the C stack; deeper trees move the stack to the heap. */
#define LOCAL_PAIRS 1024

/* In-order walk: far subtree, the node's polygon, near subtree. Each
 * popped node leaves at most one more pending pair, so the stack grows by
 * one per level. */
static int32_t orderWalk(const BspTree *tree, const double *eye, int isDirection, int wantIndices, int32_t *out)
{
    if (tree->root < 0)
        return 0;
    int32_t local[2 * LOCAL_PAIRS];
    GrowStack stack;
    initGrowStack(&stack, local, 2 * LOCAL_PAIRS);
    stack.items[stack.count++] = tree->root;
    stack.items[stack.count++] = -1;
    int32_t written = 0;
    while (stack.count > 0) {
        stack.count -= 2;
        const int32_t index = stack.items[stack.count];
        const int32_t polygon = stack.items[stack.count + 1];
        if (polygon >= 0)
            out[written++] = polygon;
        if (index < 0)
            continue;
        const BspNode *node = &tree->nodes[index];
        double s = node->plane[0] * eye[0] + node->plane[1] * eye[1] + node->plane[2] * eye[2];
        if (!isDirection)
            s -= node->plane[3];
        const int32_t first = s <= 0 ? node->positiveChild : node->negativeChild;
        const int32_t then = s <= 0 ? node->negativeChild : node->positiveChild;
        const int32_t own = wantIndices ? node->polygonIndex : node->polygon;
        if (!reserveGrowStack(&stack, 4)) {
            freeGrowStack(&stack);
            return -1;
        }
        if (then >= 0 || own >= 0) {
            stack.items[stack.count++] = then;
            stack.items[stack.count++] = own;
        }
        if (first >= 0) {
            stack.items[stack.count++] = first;
            stack.items[stack.count++] = -1;
        }
    }
    freeGrowStack(&stack);
    return written;
}

int32_t orderBspPolygonsForPoint(const BspTree *tree, const double *eye, int32_t *out)
{
    return orderWalk(tree, eye, 0, 0, out);
}

int32_t orderBspPolygonIndicesForPoint(const BspTree *tree, const double *eye, int32_t *out)
{
    return orderWalk(tree, eye, 0, 1, out);
}

int32_t orderBspPolygonsForDirection(const BspTree *tree, const double *direction, int32_t *out)
{
    return orderWalk(tree, direction, 1, 0, out);
}

int32_t orderBspPolygonIndicesForDirection(const BspTree *tree, const double *direction, int32_t *out)
{
    return orderWalk(tree, direction, 1, 1, out);
}

TriangleMesh *bspTreeToMesh(const BspTree *tree)
{
    int64_t faceCount = 0;
    for (int32_t i = 0; i < tree->polygonCount; ++i) {
        const int32_t n = bspPolygonRecord(tree, tree->polygonTable[i])[0];
        if (n >= 3)
            faceCount += n - 2;
    }
    if (faceCount > INT32_MAX / 3)
        return NULL;
    int32_t *faces = malloc((size_t)(faceCount > 0 ? faceCount : 1) * 3 * sizeof(int32_t));
    if (!faces)
        return NULL;
    int64_t f = 0;
    for (int32_t i = 0; i < tree->polygonCount; ++i) {
        const int32_t *record = bspPolygonRecord(tree, tree->polygonTable[i]);
        for (int32_t k = 2; k < record[0]; ++k, ++f) {
            faces[3 * f] = record[3];
            faces[3 * f + 1] = record[3 + k - 1];
            faces[3 * f + 2] = record[3 + k];
        }
    }
    /* Faces naming a point outside the tree are stored deleted by the mesh;
     * edges get room for 2 x max(3 F / 2, 100000). */
    TriangleMesh *mesh = createMeshFromArrays(1, tree->positions, 0, tree->pointCount, faces, 0, (int32_t)faceCount,
                                              NULL, MeshLinkFaces | MeshBuildEdges);
    free(faces);
    if (!mesh)
        return NULL;
    for (int32_t p = 0; p < tree->pointCount; ++p)
        memcpy(mesh->vertices[p].normal, &tree->normals[3 * (int64_t)p], 3 * sizeof(double));
    return mesh;
}
