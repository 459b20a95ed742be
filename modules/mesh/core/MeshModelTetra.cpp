// The model's operations on tetrahedral meshes and on points of its surface.
#include "MeshModel.h"

#include "MeshGeometry.h"
#include "MeshPointers.h"

#include "octree.h"
#include "primitives.h"
#include "tetramesh.h"
#include "trianglemesh.h"

#include <algorithm>
#include <cmath>

namespace {

// Points into the mesh's own node array, so nothing is copied. Neither the element number nor k (0
// to 3) is checked here: the callers below test the element number first.
const double *nodeOf(const TetraMesh *mesh, int32_t element, int k)
{
    return mesh->nodes[mesh->elements[element].node[k]].position;
}

// Goes through the chain of leaves hanging from the node at stack[top]. A visit that returns true
// ends the whole walk, not just the current leaf, which lets the searches below stop at their
// first hit.
template <typename Visit> void walkLeaves(const OctreeFrame *stack, int top, Visit visit)
{
    for (const OctreeLeaf *leaf = static_cast<const OctreeLeaf *>((*stack[top].node)->link); leaf; leaf = leaf->next)
        for (int32_t j = 0; j < leaf->count; ++j)
            if (visit(leaf->elements[j]))
                return;
}

} // namespace

QSharedPointer<TriangleOctree> MeshModel::buildTetraOctree()
{
    // The old octree goes first, so that each failure return below hands back null instead of a
    // tree built for earlier elements.
    m_octree.reset();
    const TetraMesh *mesh = m_tetraMesh.data();
    if (!mesh)
        return m_octree;
    // The nodes' bounds widened a little, so elements on the outer faces lie
    // inside the root box.
    double box[6];
    bounds(box);
    // An axis 200 long is widened by 0.2 at each end. An axis of no extent, as in a flat mesh,
    // still gets 1e-9.
    for (int a = 0; a < 3; ++a) {
        const double margin = std::max((box[a + 3] - box[a]) * 0.001, 1e-9);
        box[a] -= margin;
        box[a + 3] += margin;
    }
    // The element count sets the fourth argument: 10000 for a mesh of up to 400,000 elements, then
    // a fortieth of the count, so 1,000,000 elements give 25000.
    QSharedPointer<TriangleOctree> octree = sharedOctree(createTriangleOctreeInBox(
        mesh, OctreeSourceTetra, OctreeTetrahedra, std::max(mesh->elementCount / 40, 10000), box));
    if (!octree)
        return m_octree;
    TriangleOctree *tree = octree.data();
    for (int32_t e = 0; e < mesh->elementCount; ++e) {
        double elementBox[6];
        int32_t depth = 0;
        if (!getOctreeElementBox(tree, e, elementBox))
            return m_octree;
        // The call returns the root to use from then on, so it must be stored before the next
        // insertion. depth starts at 0 for each element and comes back negative on failure.
        tree->root = insertTriangleIntoOctree(tree, tree->root, tree->box, elementBox, e, &depth);
        // A tree missing an element would answer wrongly: none instead.
        if (depth < 0)
            return m_octree;
    }
    // Stored only once every element is in. Until then the local pointer owns the tree and frees
    // it on an early return.
    m_octree = octree;
    return m_octree;
}

// Answers only whether some element is hit, not which one or where. Without an octree it tests the
// elements one by one; with one it tests those in the leaves that the traversal reaches.
bool MeshModel::pickTetrahedron(const double *p1, const double *p2) const
{
    const TetraMesh *mesh = m_tetraMesh.data();
    if (m_kind != Tetrahedra || !mesh)
        return false;
    auto hits = [&](int32_t e) {
        // Numbers read from the octree's leaves are checked against the present mesh before they
        // index its elements.
        if (e < 0 || e >= mesh->elementCount)
            return false;
        // The intersection call needs somewhere to write these two values, but only its return
        // value is used: any result other than 2 counts as a miss.
        double entry = 0.0, exit = 0.0;
        return intersectSegmentTetrahedron(nodeOf(mesh, e, 0), nodeOf(mesh, e, 1), nodeOf(mesh, e, 2),
                                           nodeOf(mesh, e, 3), p1, p2, &entry, &exit)
            == 2;
    };
    if (!m_octree) {
        for (int32_t e = 0; e < mesh->elementCount; ++e)
            if (hits(e))
                return true;
        return false;
    }
    OctreeFrame stack[OCTREE_STACK_FRAMES];
    bool found = false;
    int top = startOctreeTraversal(m_octree.data(), stack);
    // found is tested before the traversal is advanced, so a hit ends the search at once. A
    // negative top means that no leaf is left.
    while (!found && (top = traverseOctreeBySegment(stack, top, p1, p2, 2)) >= 0) {
        // The assignment does two jobs: it keeps the result for the outer loop and, when true,
        // stops the walk through the leaves.
        walkLeaves(stack, top, [&](int32_t e) { return found = hits(e); });
        // Drops the leaf just walked, so that the next call carries on from the frame beneath it.
        --top;
    }
    return found;
}

bool MeshModel::containsPoint(double x, double y, double z) const
{
    const TetraMesh *mesh = m_tetraMesh.data();
    if (m_kind != Tetrahedra || !mesh)
        return false;
    const double point[3] = {x, y, z};
    auto inside = [&](int32_t e) {
        return e >= 0 && e < mesh->elementCount
            && isPointInTetrahedron(nodeOf(mesh, e, 0), nodeOf(mesh, e, 1), nodeOf(mesh, e, 2), nodeOf(mesh, e, 3),
                                    point, 1e-6);
    };
    if (!m_octree) {
        for (int32_t e = 0; e < mesh->elementCount; ++e)
            if (inside(e))
                return true;
        return false;
    }
    // The octree is searched with a small box instead of the bare point, so a point on the border
    // of two leaves reaches both. For x = 5 it spans 4.999 to 5.001, whatever the mesh's size. The
    // box only picks candidates: inside() decides.
    const double box[6] = {x - 0.001, y - 0.001, z - 0.001, x + 0.001, y + 0.001, z + 0.001};
    OctreeFrame stack[OCTREE_STACK_FRAMES];
    bool found = false;
    int top = startOctreeTraversal(m_octree.data(), stack);
    while (!found && (top = traverseOctreeByBox(stack, top, box)) >= 0) {
        walkLeaves(stack, top, [&](int32_t e) { return found = inside(e); });
        --top;
    }
    return found;
}

// Blends the normals of the face's three vertices by the point's barycentric weights and scales
// the sum to length 1. A face of -1 asks for the nearest face; any other number outside the mesh
// fails. normal is written only when the result is true.
bool MeshModel::interpolatedNormal(const double *point, int32_t face, double *normal) const
{
    const TriangleMesh *mesh = m_mesh.data();
    if (!mesh)
        return false;
    // A copy, so the caller's point stays as it was whatever the search does with the array. The
    // weights are computed from this copy afterwards.
    double at[3] = {point[0], point[1], point[2]};
    if (face == -1)
        face = findNearestMeshFace(mesh, at);
    if (face < 0 || face >= mesh->faceCount)
        return false;
    const int32_t *v = mesh->faces[face].v;
    for (int k = 0; k < 3; ++k)
        if (v[k] < 0 || v[k] >= mesh->vertexCount)
            return false;
    double weights[3];
    triangleBarycentric(mesh->vertices[v[0]].position, mesh->vertices[v[1]].position, mesh->vertices[v[2]].position,
                        at, weights);
    double sum[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a)
            sum[a] += weights[k] * mesh->vertices[v[k]].normal[a];
    const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    // Weights 0.5, 0.5, 0 on normals (1,0,0) and (0,1,0) sum to (0.5,0.5,0), which becomes about
    // (0.707,0.707,0). Normals that cancel out give a zero vector, still with a true result,
    // instead of a division by zero.
    for (int a = 0; a < 3; ++a)
        normal[a] = length == 0.0 ? 0.0 : sum[a] / length;
    return true;
}

// Works in two passes: faces outside the mask mark their vertices, then each vertex's mark is
// turned into the presence or absence of flag 4. A mask of 0 skips no face. No vertex may carry
// MeshVertexMark on entry, as it would pass for used.
void MeshModel::markUnusedVertices(uint32_t faceMask)
{
    TriangleMesh *mesh = m_mesh.data();
    if (!mesh)
        return;
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace &face = mesh->faces[f];
        // One bit in common with the mask is enough to leave the face out.
        if ((uint32_t)face.flags & faceMask)
            continue;
        for (int k = 0; k < 3; ++k)
            if (face.v[k] >= 0 && face.v[k] < mesh->vertexCount)
                mesh->vertices[face.v[k]].flags |= MeshVertexMark;
    }
    // Flag 4 says what this mask leaves unused: an earlier mask's flag goes.
    for (int32_t v = 0; v < mesh->vertexCount; ++v) {
        int32_t &flags = mesh->vertices[v].flags;
        if (flags & MeshVertexMark)
            flags &= ~(MeshVertexMark | 4);
        else
            flags |= 4;
    }
}

// Changes the flags of each edge that has at least one adjoining face passing the filter. clear is
// applied after set, so a bit in both ends up cleared: flags 1 with set 6 and clear 2 become 5.
void MeshModel::markEdges(uint32_t required, uint32_t excluded, uint32_t set, uint32_t clear)
{
    TriangleMesh *mesh = m_mesh.data();
    if (!mesh)
        return;
    const FaceFlagFilter filter(required, excluded);
    for (int32_t e = 0; e < mesh->edgeCount && mesh->edges; ++e) {
        MeshEdge &edge = mesh->edges[e];
        for (int32_t face : {edge.faceA, edge.faceB}) {
            // A side without a valid face number is passed over, so an edge with a single face is
            // judged by that face alone.
            if (face < 0 || face >= mesh->faceCount || !filter.accepts((uint32_t)mesh->faces[face].flags))
                continue;
            edge.flags = (int32_t)(((uint32_t)edge.flags | set) & ~clear);
            break;
        }
    }
    // Shares the mesh rather than copying it, so later changes to its edges show through both
    // pointers.
    m_edgeMesh = m_mesh;
}
