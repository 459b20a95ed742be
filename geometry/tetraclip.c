/* Drawable triangle meshes of a tetrahedral mesh clipped by planes: the
 * outer surface of the elements left whole, or that surface with the cut
 * elements clipped and capped. */
#include "meshclip.h"

#include <stdlib.h>
#include <string.h>

/* Outward order of face k: first, third, second of the face table. */
static const int outwardFace[4][3] = { { 0, 2, 1 }, { 0, 1, 3 }, { 1, 2, 3 }, { 2, 0, 3 } };

static int validPlanes(const double *points, const double *normals, int32_t count)
{
    return count >= 0 && (count == 0 || (points && normals));
}

/* Each element is classed by counting, plane by plane, the nodes strictly on the side the normal
   points to; a node exactly on a plane is not outside. Only the sign of the distance matters, so
   normals need not have unit length. Flags are added and never removed here, so startClipMesh
   clears the old ones first. */
int32_t markTetraElementsByPlanes(TetraMesh *mesh, const double *points, const double *normals, int32_t count)
{
    if (!validPlanes(points, normals, count))
        return 0;
    int32_t marked = 0;
    for (int32_t e = 0; e < mesh->elementCount; ++e) {
        TetraElement *element = &mesh->elements[e];
        int intersected = 0, cutAway = 0;
        for (int32_t p = 0; p < count && !cutAway; ++p) {
            const double *at = &points[3 * (int64_t)p], *n = &normals[3 * (int64_t)p];
            int outside = 0;
            for (int k = 0; k < 4; ++k) {
                const double *x = mesh->nodes[element->node[k]].position;
                outside += n[0] * (x[0] - at[0]) + n[1] * (x[1] - at[1]) + n[2] * (x[2] - at[2]) > 0;
            }
            /* All four nodes must be outside the same plane: two outside one plane and two outside
               another leave the element intersected. */
            cutAway = outside == 4;
            intersected |= outside > 0;
        }
        /* Tested first because a cut-away element has intersected set as well. */
        if (cutAway) {
            element->flags |= TetraCutAway;
        } else if (intersected) {
            element->flags |= TetraIntersected;
            ++marked;
        } else if (element->flags & TetraBoundary) {
            ++marked;
        }
    }
    return marked;
}

/* The mesh both builders start from: the nodes as vertices, all flagged
 * unused, the elements marked, room for the faces; null. */
static TriangleMesh *startClipMesh(TetraMesh *tetra, const double *points, const double *normals, int32_t count)
{
    if (!tetra || tetra->nodeCount < 1 || !validPlanes(points, normals, count))
        return NULL;
    /* Stepping by the size of a node record picks the positions out of the node array, so vertex i
       is node i; the face builders use node indices as vertex indices. */
    TriangleMesh *mesh = createMeshFromArrays(1, tetra->nodes[0].position, (int)sizeof(TetraNode), tetra->nodeCount,
                                              NULL, 0, 0, NULL, MeshBuildEdges);
    if (!mesh)
        return NULL;
    copyStridedTriples(mesh->vertices[0].normal, (int)sizeof(MeshVertex), tetra->nodes[0].normal,
                       (int)sizeof(TetraNode), tetra->nodeCount);
    setMeshVertexFlags(mesh, MeshVertexClipUnused);
    clearTetraElementFlags(tetra, TetraIntersected | TetraCutAway);
    const int32_t marked = markTetraElementsByPlanes(tetra, points, normals, count);
    /* Two faces per marked element is a first estimate, 20 for 10 elements, and the cap keeps the
       doubling within int32. */
    if (!reserveMeshFaces(mesh, marked > INT32_MAX / 2 ? INT32_MAX / 2 : 2 * marked)) {
        freeMesh(mesh);
        return NULL;
    }
    return mesh;
}

/* Face k of the element, turned outward; flagged cut when asked. */
static int addOutwardFace(TriangleMesh *mesh, const TetraElement *element, int k, int exposed)
{
    const int32_t a = element->node[outwardFace[k][0]], b = element->node[outwardFace[k][1]],
                  c = element->node[outwardFace[k][2]];
    const int32_t f = addMeshFace(mesh, a, b, c);
    if (f < 0)
        return 0;
    if (exposed)
        mesh->faces[f].flags |= MeshFaceCut;
    mesh->vertices[a].flags &= ~MeshVertexClipUnused;
    mesh->vertices[b].flags &= ~MeshVertexClipUnused;
    mesh->vertices[c].flags &= ~MeshVertexClipUnused;
    return 1;
}

/* Leaves out intersected elements completely, so the surface follows whole element faces in steps
   along the planes. Elements must be linked already, and the call rewrites their clip flags. */
TriangleMesh *buildTetraMeshBoundaryMesh(TetraMesh *tetra, const double *points, const double *normals, int32_t count)
{
    TriangleMesh *mesh = startClipMesh(tetra, points, normals, count);
    if (!mesh)
        return NULL;
    for (int32_t e = 0; e < tetra->elementCount; ++e) {
        const TetraElement *element = &tetra->elements[e];
        if (element->flags & (TetraIntersected | TetraCutAway))
            continue;
        for (int k = 0; k < 4; ++k) {
            const int32_t g = element->neighbour[k];
            /* A face between two kept elements is interior. One whose neighbour was dropped is
               newly exposed, hence g >= 0 as the cut flag below. */
            if (g >= 0 && !(tetra->elements[g].flags & (TetraIntersected | TetraCutAway)))
                continue;
            if (!addOutwardFace(mesh, element, k, g >= 0)) {
                freeMesh(mesh);
                return NULL;
            }
        }
    }
    computeMeshBounds(mesh);
    return mesh;
}

/* After a clip from previous into current, sources name tetrahedron nodes
 * (or -1) again, and edges their tetrahedron edge (or -1). */
static void traceSources(const ClipPolyhedron *previous, ClipPolyhedron *current)
{
    /* A clip numbers its sources by position in the polyhedron it read, so one lookup turns them
       back: source 2 becomes 57 when previous vertex 2 came from node 57. A point made by an
       earlier clip passes on its -1. */
    for (int32_t i = 0; i < current->vertexCount; ++i) {
        ClipVertex *v = &current->vertices[i];
        if (v->source >= 0)
            v->source = previous->vertices[v->source].source;
    }
    for (int32_t i = 0; i < current->edgeCount; ++i) {
        ClipEdge *edge = &current->edges[i];
        if (edge->sourceEdge >= 0)
            edge->sourceEdge = previous->edges[edge->sourceEdge].sourceEdge;
    }
}

/* The clipped element's faces, fanned; 0 when memory runs out. */
static int addClippedElement(TriangleMesh *mesh, const TetraElement *element, ClipPolyhedron *polyhedron)
{
    /* Corners get their mesh index before any face is built. An original node reuses the vertex of
       the same index; a point made by a cut is appended anew for each element. */
    for (int32_t i = 0; i < polyhedron->vertexCount; ++i) {
        ClipVertex *v = &polyhedron->vertices[i];
        if (v->source >= 0) {
            v->newIndex = v->source;
            mesh->vertices[v->source].flags &= ~MeshVertexClipUnused;
            continue;
        }
        v->newIndex = addMeshVertexWithNormal(mesh, v->position, v->normal);
        if (v->newIndex < 0)
            return 0;
        mesh->vertices[v->newIndex].flags |= MeshVertexClipUnused;
    }
    for (int32_t f = 0; f < polyhedron->faceCount; ++f) {
        const ClipFace *face = &polyhedron->faces[f];
        /* A negative origin marks a cap; otherwise it names the element face the polygon lies in,
           which is interior when a neighbour shares it. */
        if ((face->origin >= 0 && element->neighbour[face->origin] >= 0) || face->vertexCount < 3)
            continue;
        if (!reserveMeshFaces(mesh, face->vertexCount - 2))
            return 0;
        int32_t w[CLIP_MAX_FACE_VERTICES];
        for (int32_t i = 0; i < face->vertexCount; ++i)
            w[i] = polyhedron->vertices[face->vertices[i]].newIndex;
        /* The fan turns against the polygon's corner order. Five corners give (w0, w2, w1), (w0,
           w3, w2) and (w0, w4, w3), the three triangles reserved above. */
        int32_t previous = addMeshFace(mesh, w[0], w[2], w[1]);
        if (previous < 0)
            return 0;
        if (face->origin < 0)
            mesh->faces[previous].flags |= MeshFaceCut;
        for (int32_t k = 2; k <= face->vertexCount - 2; ++k) {
            const int32_t triangle = addMeshFace(mesh, w[0], w[k + 1], w[k]);
            if (triangle < 0)
                return 0;
            if (face->origin < 0)
                mesh->faces[triangle].flags |= MeshFaceCut;
            /* Side w[k] to w[0] here is w[0] to w[k] in the triangle before, the opposite
               directions addMeshEdge needs. The flag sets these diagonals apart from true polygon
               sides. */
            const int32_t diagonal = addMeshEdge(mesh, triangle, previous, w[k], w[0]);
            if (diagonal < 0)
                return 0;
            mesh->edges[diagonal].flags |= MeshEdgeFanDiagonal;
            previous = triangle;
        }
    }
    return 1;
}

TriangleMesh *buildTetraMeshSectionMesh(TetraMesh *tetra, const double *points, const double *normals, int32_t count)
{
    TriangleMesh *mesh = startClipMesh(tetra, points, normals, count);
    if (!mesh)
        return NULL;
    ClipPolyhedron *buffers = malloc(2 * sizeof *buffers);
    if (!buffers) {
        freeMesh(mesh);
        return NULL;
    }
    int ok = 1;
    for (int32_t e = 0; e < tetra->elementCount && ok; ++e) {
        const TetraElement *element = &tetra->elements[e];
        if (element->flags & TetraCutAway)
            continue;
        if (!(element->flags & TetraIntersected)) {
            /* No neighbour can be cut away here: the three shared nodes would be outside one plane
               and this element would be intersected. So only faces without a neighbour need
               drawing. */
            for (int k = 0; k < 4 && ok; ++k)
                if (element->neighbour[k] < 0)
                    ok = addOutwardFace(mesh, element, k, 0);
            continue;
        }
        ClipPolyhedron *current = &buffers[0];
        initPolyhedronFromTetra(tetra, e, current);
        for (int32_t p = 0; p < count && current; ++p) {
            ClipPolyhedron *other = current == &buffers[0] ? &buffers[1] : &buffers[0];
            ClipPolyhedron *result = clipPolyhedronByPlane(current, other, &points[3 * (int64_t)p],
                                                           &normals[3 * (int64_t)p]);
            /* Without a freshly written buffer the sources already name nodes, and a second lookup
               would take node numbers for polyhedron positions. */
            if (result == other)
                traceSources(current, other);
            current = result;
        }
        /* Nothing left, or a cap that could not be closed: nothing drawn. */
        if (current)
            ok = addClippedElement(mesh, element, current);
    }
    free(buffers);
    if (!ok) {
        freeMesh(mesh);
        return NULL;
    }
    computeMeshBounds(mesh);
    return mesh;
}
