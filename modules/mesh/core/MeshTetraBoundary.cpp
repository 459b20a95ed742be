/*
 * Makes a triangle mesh from the boundary faces of a tetrahedral mesh. All nodes are passed on as
 * vertices, and those that no boundary face uses keep a flag.
 */
#include "MeshBuilding.h"
#include "MeshPointers.h"

#include <cstdlib>
#include <memory>

namespace {
const int32_t interiorNode = 4;
}

QSharedPointer<TriangleMesh> createTetraBoundaryMesh(const TetraMesh *mesh)
{
    if (!mesh || mesh->nodeCount <= 0)
        return {};
    int32_t count = 0;
    // Owns the C-allocated face array, so every return below releases it.
    const std::unique_ptr<int32_t, decltype(&std::free)> faces(getTetraMeshBoundaryFaces(mesh, &count), &std::free);
    if (!faces || count <= 0)
        return {};
    // Linked and with edges, so that each side is outlined once.
    QSharedPointer<TriangleMesh> boundary =
        sharedTriangleMesh(createMeshFromArrays(1, mesh->nodes, (int)sizeof(TetraNode), mesh->nodeCount, faces.get(), 0,
                                                count, nullptr, MeshLinkFaces | MeshBuildEdges));
    if (!boundary)
        return {};
    // Every vertex is flagged first; the loop then clears those that a face names.
    setMeshVertexFlags(boundary.data(), interiorNode);
    for (int32_t f = 0; f < boundary->faceCount; ++f)
        for (int32_t v : boundary->faces[f].v)
            if (v >= 0)
                boundary->vertices[v].flags &= ~interiorNode;
    computeMeshVertexNormals(boundary.data());
    computeMeshBounds(boundary.data());
    return boundary;
}
