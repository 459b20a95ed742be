#pragma once

// Builds a BspTree for a TriangleMesh in the order the mesh model uses:
// box nodes from the face octree (when asked), the mesh's points with their
// owners, then every live face, ε = 1e-10. Shared by the tests and the bench.

#include "bsptree.h"
#include "octree.h"
#include "trianglemesh.h"

#include <cstdint>
#include <memory>

struct BspTreeDeleter {
    void operator()(BspTree *tree) const { freeBspTree(tree); }
};
using BspTreePtr = std::unique_ptr<BspTree, BspTreeDeleter>;

// Gives the mesh a face octree over its bounds; false when it cannot.
inline bool addFaceOctree(TriangleMesh *mesh)
{
    computeMeshBounds(mesh);
    const double box[6] = { mesh->boundsMin[0], mesh->boundsMin[1], mesh->boundsMin[2],
                            mesh->boundsMax[0], mesh->boundsMax[1], mesh->boundsMax[2] };
    mesh->faceOctree = createTriangleOctreeInBox(mesh, OctreeSourceMesh, OctreeTriangles, 10000, box);
    if (!mesh->faceOctree)
        return false;
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        if (!(mesh->faces[f].flags & MeshFaceDeleted) && !insertMeshFaceIntoOctree(mesh, f))
            return false;
    return true;
}

// Null when anything fails (an insertion's negative result included).
inline BspTree *buildMeshBspTree(const TriangleMesh *mesh, bool centroid, bool boxNodes)
{
    BspTreePtr tree(createBspTree(mesh->vertexCount, mesh->faceCount, mesh->faceCount));
    if (!tree)
        return nullptr;
    if (centroid)
        tree->flags |= BspCentroidMode;
    if (boxNodes && mesh->faceOctree)
        tree->root = buildBspBoxNodes(tree.get(), mesh->faceOctree->root, mesh->faceOctree->box);
    if (addBspPolygonPoints(tree.get(), mesh->vertices[0].position, mesh->vertices[0].normal, sizeof(MeshVertex),
                            mesh->vertexCount)
        < 0)
        return nullptr;
    for (int32_t v = 0; v < mesh->vertexCount; ++v)
        tree->owners[v] = mesh->vertices[v].firstFace;
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace &face = mesh->faces[f];
        if (face.flags & MeshFaceDeleted)
            continue;
        const int32_t handle = addBspTriangle(tree.get(), f, face.v[0], face.v[1], face.v[2]);
        if (handle < 0)
            return nullptr;
        double plane[4];
        planeFromTriangle(mesh->vertices[face.v[0]].position, mesh->vertices[face.v[1]].position,
                          mesh->vertices[face.v[2]].position, plane);
        if (tree->root < 0) {
            const int32_t node = addBspPlaneNode(tree.get(), plane);
            if (node < 0)
                return nullptr;
            tree->nodes[node].polygon = handle;
            tree->nodes[node].polygonIndex = bspPolygonRecord(tree.get(), handle)[1];
            tree->root = node;
        } else if (insertBspPolygon(tree.get(), tree->root, handle, plane, BSP_EPSILON) < 0) {
            return nullptr;
        }
    }
    return tree.release();
}
