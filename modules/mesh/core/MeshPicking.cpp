/*
 * Collects the faces that the line through two points meets, testing each candidate with the same
 * triangle intersection. A mesh with a face octree has only the leaves along the ray walked;
 * otherwise every face is scanned. Since one face can be listed in several leaves, both public
 * picks must filter repeats: one remembers reported faces in a local set, the other sets a
 * temporary bit in the mesh.
 */
#include "MeshPicking.h"

#include "octree.h"
#include "primitives.h"
#include "trianglemesh.h"

#include <unordered_set>

namespace {

// A face whose vertex numbers the mesh cannot resolve (a placeholder) is
// never tested.
bool faceHit(const TriangleMesh *mesh, int32_t face, const double *p1, const double *p2, double *t)
{
    const MeshFace &f = mesh->faces[face];
    for (int k = 0; k < 3; ++k)
        if (f.v[k] < 0 || f.v[k] >= mesh->vertexCount)
            return false;
    return intersectSegmentTriangle(mesh->vertices[f.v[0]].position, mesh->vertices[f.v[1]].position,
                                    mesh->vertices[f.v[2]].position, p1, p2, t)
        != 0;
}

// Each face comes up exactly once here, so unlike the octree walks it needs no record of what was
// already reported.
QVector<MeshHit> pickAllFaces(const TriangleMesh *mesh, const double *p1, const double *p2)
{
    QVector<MeshHit> hits;
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        double t = 0.0;
        if (!(mesh->faces[f].flags & MeshFaceDeleted) && faceHit(mesh, f, p1, p2, &t))
            hits.append({t, f});
    }
    return hits;
}

// Calls visit(face) for every face listed in the leaves the ray reaches, in
// the leaves' order; a face in several leaves comes once per leaf.
template <typename Visit> void walkRayLeaves(TriangleOctree *octree, const double *p1, const double *p2, Visit visit)
{
    OctreeFrame stack[OCTREE_STACK_FRAMES];
    int top = startOctreeTraversal(octree, stack);
    while ((top = traverseOctreeBySegment(stack, top, p1, p2, 1)) >= 0) {
        for (const OctreeLeaf *leaf = static_cast<const OctreeLeaf *>((*stack[top].node)->link); leaf;
             leaf = leaf->next)
            for (int32_t j = 0; j < leaf->count; ++j)
                visit(leaf->elements[j]);
        // Removes the leaf just visited from the stack before the traversal goes on to the next
        // one.
        --top;
    }
}

} // namespace

QVector<MeshHit> pickMeshTriangles(const TriangleMesh *mesh, const double *p1, const double *p2)
{
    if (!mesh)
        return {};
    if (!mesh->faceOctree)
        return pickAllFaces(mesh, p1, p2);
    QVector<MeshHit> hits;
    std::unordered_set<int32_t> reported;
    walkRayLeaves(mesh->faceOctree, p1, p2, [&](int32_t face) {
        // The cheap rejections come before the intersection test. Only hits enter the set, so a
        // face that was missed is simply tested again when another leaf lists it.
        if (face < 0 || face >= mesh->faceCount || (mesh->faces[face].flags & MeshFaceDeleted)
            || reported.count(face))
            return;
        double t = 0.0;
        if (faceHit(mesh, face, p1, p2, &t)) {
            reported.insert(face);
            hits.append({t, face});
        }
    });
    return hits;
}

QVector<MeshHit> pickMeshTrianglesMarked(TriangleMesh *mesh, const double *p1, const double *p2)
{
    if (!mesh)
        return {};
    if (!mesh->faceOctree)
        return pickAllFaces(mesh, p1, p2);
    QVector<MeshHit> hits;
    walkRayLeaves(mesh->faceOctree, p1, p2, [&](int32_t face) {
        // A face already carrying the mark is skipped as reported, so no face may have
        // MeshFaceMark set when the pick starts.
        if (face < 0 || face >= mesh->faceCount || (mesh->faces[face].flags & (MeshFaceDeleted | MeshFaceMark)))
            return;
        double t = 0.0;
        if (faceHit(mesh, face, p1, p2, &t)) {
            mesh->faces[face].flags |= MeshFaceMark;
            hits.append({t, face});
        }
    });
    // Marking and appending happen together above, so going through the hits clears every mark
    // this pick has set.
    for (const MeshHit &hit : hits)
        mesh->faces[hit.face].flags &= ~MeshFaceMark;
    return hits;
}
