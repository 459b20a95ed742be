/*
 * Turns voxels into a triangle mesh and prepares it for picking and depth-ordered drawing. The
 * steps pass results on through flags in the mesh: markDegenerateTriangles sets the deleted flag
 * that the later passes skip, and markHighValenceVertices sets the vertex flag that makes
 * buildMeshOctree leave faces out. Degenerate faces therefore have to be marked before the octree
 * or the polygon tree is built. buildSearchableMesh runs the vertex and octree steps itself when
 * the mesh has no octree, then inserts the live faces one by one.
 */
#include "MeshBuilding.h"

#include "MeshPointers.h"

#include "bitrange.h"
#include "bsptree.h"
#include "octree.h"
#include "shell.h"
#include "trianglemesh.h"
#include "voxelmap.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kHighValence = 40;

double squaredLength(const double *a, const double *b)
{
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// A face can hold corner numbers outside the vertex array, so the loops below test this before
// they follow them into vertices.
bool resolvable(const TriangleMesh *mesh, const MeshFace &face)
{
    for (int k = 0; k < 3; ++k)
        if (face.v[k] < 0 || face.v[k] >= mesh->vertexCount)
            return false;
    return true;
}

} // namespace

// Flags are added and not cleared, and a face already deleted is measured and counted again, so
// the result is not the number of newly excluded faces.
int markDegenerateTriangles(TriangleMesh *mesh)
{
    if (!mesh)
        return 0;
    int count = 0;
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        MeshFace &face = mesh->faces[f];
        // A placeholder has no corners to measure; it is excluded already.
        if (!resolvable(mesh, face))
            continue;
        const double *a = mesh->vertices[face.v[0]].position;
        const double *b = mesh->vertices[face.v[1]].position;
        const double *c = mesh->vertices[face.v[2]].position;
        const double ab = squaredLength(a, b), ac = squaredLength(a, c), bc = squaredLength(b, c);
        // The dot product over the edge lengths is the cosine of the angle at the first corner;
        // its absolute value also catches a first corner lying between the other two. For corners
        // at x = 0, 1 and 2 on one line it is 2 / sqrt(1 * 4) = 1.
        const double dot =
            (b[0] - a[0]) * (c[0] - a[0]) + (b[1] - a[1]) * (c[1] - a[1]) + (b[2] - a[2]) * (c[2] - a[2]);
        // A zero edge makes the quotient NaN, which is not above the bound.
        const double collinear = std::fabs(dot) / std::sqrt(ab * ac);
        // Three equal corners give 3, equal second and third corners give 2 (a zero edge and a
        // cosine of 1), equal first and second corners give 1.
        const int met = (ab == 0.0) + (ac == 0.0) + (bc == 0.0) + (collinear > 0.999999999);
        if (met) {
            face.flags |= MeshFaceDeleted;
            count += met;
        }
    }
    return count;
}

QSharedPointer<TriangleMesh> createSurfaceFromVoxels(const VoxelMap *source, int shellOptions,
                                                     const QVector3D &origin, double voxelSize)
{
    if (!source)
        return {};
    VoxelMap *map = createVoxelMap(source->xMin - 1, source->xMax + 1, source->yMin - 1, source->yMax + 1,
                                   source->zMin - 1, source->zMax + 1, VoxelMapPadded);
    if (!map)
        return {};
    // Row by row: the rows of the larger map are longer, and its border stays
    // empty so the shell closes round voxels on the source's edge.
    for (int32_t z = source->zMin; z <= source->zMax; ++z)
        for (int32_t y = source->yMin; y <= source->yMax; ++y) {
            // Bits run along x first, then y, then z. The casts come before the products so that a
            // large volume does not overflow 32 bits.
            const uint64_t from =
                ((uint64_t)(z - source->zMin) * (uint64_t)source->sizeY + (uint64_t)(y - source->yMin))
                * (uint64_t)source->sizeX;
            // With a source from 0 of size 4 per axis and a map from -1 of size 6, the row y = 0,
            // z = 0 goes from bit 0 to bit (1 * 6 + 1) * 6 + 1 = 43.
            const uint64_t to = ((uint64_t)(z - map->zMin) * (uint64_t)map->sizeY + (uint64_t)(y - map->yMin))
                    * (uint64_t)map->sizeX
                + (uint64_t)(source->xMin - map->xMin);
            copyBitRange(map->bits, to, source->bits, from, (uint64_t)source->sizeX);
        }
    const double place[3] = {origin.x(), origin.y(), origin.z()};
    TriangleMesh *mesh = buildVoxelMapMesh(map, place, voxelSize, shellOptions);
    freeVoxelMap(map);
    return sharedTriangleMesh(mesh);
}

bool markHighValenceVertices(TriangleMesh *mesh)
{
    if (!mesh)
        return false;
    // The library's vertex record has no scratch counter.
    std::vector<int32_t> counts((size_t)std::max(mesh->vertexCount, 0), 0);
    bool flagged = false;
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace &face = mesh->faces[f];
        if ((face.flags & MeshFaceDeleted) || !resolvable(mesh, face))
            continue;
        // Testing for equality flags a vertex once, at its 40th face, however many follow. A face
        // naming the same vertex twice counts twice.
        for (int k = 0; k < 3; ++k)
            if (++counts[(size_t)face.v[k]] == kHighValence) {
                mesh->vertices[face.v[k]].flags |= MeshVertexNotPicked;
                flagged = true;
            }
    }
    return flagged;
}

bool buildMeshOctree(TriangleMesh *mesh)
{
    if (!mesh)
        return false;
    // The old octree goes first, so a failed creation leaves the mesh with none rather than with
    // one for outdated faces.
    freeTriangleOctree(mesh->faceOctree);
    mesh->faceOctree = nullptr;
    mesh->faceOctreeDepth = 0;
    computeMeshBounds(mesh);
    const double box[6] = {mesh->boundsMin[0], mesh->boundsMin[1], mesh->boundsMin[2],
                           mesh->boundsMax[0], mesh->boundsMax[1], mesh->boundsMax[2]};
    // The fourth argument stays at 10000 up to 400,000 faces and grows beyond that: one million
    // faces give 25000.
    mesh->faceOctree = createTriangleOctreeInBox(mesh, OctreeSourceMesh, OctreeTriangles,
                                                 std::max(mesh->faceCount / 40, 10000), box);
    if (!mesh->faceOctree)
        return false;
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace &face = mesh->faces[f];
        if ((face.flags & MeshFaceDeleted) || !resolvable(mesh, face))
            continue;
        // One flagged corner is enough to leave the face out. That is no failure, so a true result
        // does not mean that the octree holds every live face.
        bool crowded = false;
        for (int k = 0; k < 3; ++k)
            crowded |= (mesh->vertices[face.v[k]].flags & MeshVertexNotPicked) != 0;
        // A face the tree could not take would be missed by every pick.
        if (!crowded && !insertMeshFaceIntoOctree(mesh, f)) {
            freeTriangleOctree(mesh->faceOctree);
            mesh->faceOctree = nullptr;
            return false;
        }
    }
    return true;
}

QSharedPointer<BspTree> buildSearchableMesh(TriangleMesh *mesh, bool centroidClassification)
{
    if (!mesh)
        return {};
    // A temporary octree only shapes the tree's top nodes. It goes again in
    // every case: one that left out the faces round a crowded vertex would
    // make later picks miss them, and without one picks test every face.
    const bool temporary = !mesh->faceOctree;
    if (temporary) {
        // The vertex flags set here stay on the mesh after the octree is gone. A failed octree is
        // not an error either: the tree then starts from the first face's plane.
        markHighValenceVertices(mesh);
        buildMeshOctree(mesh);
    }
    // A destructor does the cleanup so that the early returns below drop the octree too. An octree
    // the mesh already had is left alone.
    struct DropTemporary
    {
        TriangleMesh *mesh;
        bool temporary;
        ~DropTemporary()
        {
            if (temporary) {
                freeTriangleOctree(mesh->faceOctree);
                mesh->faceOctree = nullptr;
                mesh->faceOctreeDepth = 0;
            }
        }
    } drop{mesh, temporary};

    QSharedPointer<BspTree> tree = sharedBspTree(createBspTree(mesh->vertexCount, mesh->faceCount, mesh->faceCount));
    if (!tree)
        return {};
    BspTree *t = tree.data();
    if (centroidClassification)
        t->flags |= BspCentroidMode;
    if (mesh->faceOctree)
        t->root = buildBspBoxNodes(t, mesh->faceOctree->root, mesh->faceOctree->box);
    // Points go in before the polygons and in mesh order, since the triangles name them by vertex
    // number. The guard is needed because an empty mesh has no first vertex to point at.
    if (mesh->vertexCount > 0) {
        if (addBspPolygonPoints(t, mesh->vertices[0].position, mesh->vertices[0].normal, (int)sizeof(MeshVertex),
                                mesh->vertexCount)
            < 0)
            return {};
        for (int32_t v = 0; v < mesh->vertexCount; ++v)
            t->owners[v] = mesh->vertices[v].firstFace;
    }
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace &face = mesh->faces[f];
        if ((face.flags & MeshFaceDeleted) || !resolvable(mesh, face))
            continue;
        const int32_t handle = addBspTriangle(t, f, face.v[0], face.v[1], face.v[2]);
        if (handle < 0)
            return {};
        double plane[4];
        planeFromTriangle(mesh->vertices[face.v[0]].position, mesh->vertices[face.v[1]].position,
                          mesh->vertices[face.v[2]].position, plane);
        // Without box nodes the first live face supplies the root plane and is stored on that
        // node; later faces are inserted below it. With box nodes each face takes the insert
        // branch.
        if (t->root < 0) {
            const int32_t node = addBspPlaneNode(t, plane);
            if (node < 0)
                return {};
            t->nodes[node].polygon = handle;
            t->nodes[node].polygonIndex = bspPolygonRecord(t, handle)[1];
            t->root = node;
        } else if (insertBspPolygon(t, t->root, handle, plane, BSP_EPSILON) < 0) {
            return {};
        }
    }
    return tree;
}
