/* TriangleMesh queries: normals, bounds, rings, consistency, smoothing. */
#include "trianglemesh.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Computes normals, bounds and rings, checks one face's records, marks coincident vertices and
   smooths positions, all on the index arrays of a TriangleMesh. Side k of a face runs from corner
   k to corner k + 1, and the ring walks cross such sides through the neighbour links, starting at
   a vertex's firstFace. The links and firstFace must therefore be set before rings, edge searches
   or smoothing give results. The array ring functions share one walk, while the iterator pair
   makes its own and keeps its place in the caller's state. */
static int validFace(const TriangleMesh *mesh, int32_t f)
{
    return f >= 0 && f < mesh->faceCount;
}

/* Direction matters: a side stored as b to a is not found by asking for a to b, which is how
   checkMeshFace tells that two neighbours run along their common side in opposite directions. */
static int sideFrom(const MeshFace *face, int32_t a, int32_t b)
{
    for (int k = 0; k < 3; ++k)
        if (face->v[k] == a && face->v[(k + 1) % 3] == b)
            return k;
    return -1;
}

/* Adds the unit normal of each usable face to its three corners, then normalizes the sums, so a
   large face weighs no more than a small one. Faces with normals (0,0,1) and (1,0,0) give their
   shared vertex about (0.707, 0, 0.707). A vertex without a usable face, or whose normals cancel
   exactly, keeps a zero normal. */
void computeMeshVertexNormals(TriangleMesh *mesh)
{
    const int32_t n = mesh->vertexCount;
    for (int32_t i = 0; i < n; ++i)
        memset(mesh->vertices[i].normal, 0, sizeof mesh->vertices[i].normal);
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace *face = &mesh->faces[f];
        /* Hidden and degenerate faces of the mesh classes carry the deleted
         * flag, and must not tilt the normals either. */
        if (face->flags & (MeshFaceNoNormal | MeshFaceDeleted))
            continue;
        if (face->v[0] < 0 || face->v[1] < 0 || face->v[2] < 0 || face->v[0] >= n || face->v[1] >= n
            || face->v[2] >= n)
            continue;
        const double *p0 = mesh->vertices[face->v[0]].position;
        const double *p1 = mesh->vertices[face->v[1]].position;
        const double *p2 = mesh->vertices[face->v[2]].position;
        const double e1[3] = { p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2] };
        const double e2[3] = { p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2] };
        double normal[3] = { e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0] };
        const double length = sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        /* A face with zero area has no direction, and dividing by its length would put NaN into
           the sums of all three corners. */
        if (length == 0.0)
            continue;
        for (int k = 0; k < 3; ++k) {
            double *sum = mesh->vertices[face->v[k]].normal;
            for (int i = 0; i < 3; ++i)
                sum[i] += normal[i] / length;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        double *normal = mesh->vertices[i].normal;
        const double length = sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        if (length > 0.0)
            for (int k = 0; k < 3; ++k)
                normal[k] /= length;
    }
}

/* Takes every vertex in the array, whatever its flags, and leaves the old bounds in place when
   there is none. */
void computeMeshBounds(TriangleMesh *mesh)
{
    if (mesh->vertexCount < 1)
        return;
    for (int k = 0; k < 3; ++k)
        mesh->boundsMin[k] = mesh->boundsMax[k] = mesh->vertices[0].position[k];
    for (int32_t i = 1; i < mesh->vertexCount; ++i)
        for (int k = 0; k < 3; ++k) {
            const double value = mesh->vertices[i].position[k];
            if (value < mesh->boundsMin[k])
                mesh->boundsMin[k] = value;
            if (value > mesh->boundsMax[k])
                mesh->boundsMax[k] = value;
        }
    for (int k = 0; k < 3; ++k) {
        /* Each side moves out by a thousandth of the extent on that axis: 0 to 10 becomes -0.01 to
           10.01. An axis on which the mesh is flat gets no margin. */
        const double margin = 0.001 * (mesh->boundsMax[k] - mesh->boundsMin[k]);
        mesh->boundsMin[k] -= margin;
        mesh->boundsMax[k] += margin;
    }
}

/* Writes the minimum into bounds[0..2] and the maximum into bounds[3..5]. Indices out of range are
   skipped, so a face whose corners are all -1 yields the inverted box, +INFINITY to -INFINITY,
   which callers must expect. */
static void boxOfPoints(const TriangleMesh *mesh, const int32_t *points, int count, double *bounds)
{
    for (int k = 0; k < 3; ++k) {
        bounds[k] = INFINITY;
        bounds[3 + k] = -INFINITY;
    }
    for (int i = 0; i < count; ++i) {
        if (points[i] < 0 || points[i] >= mesh->vertexCount)
            continue;
        const double *p = mesh->vertices[points[i]].position;
        for (int k = 0; k < 3; ++k) {
            if (p[k] < bounds[k])
                bounds[k] = p[k];
            if (p[k] > bounds[3 + k])
                bounds[3 + k] = p[k];
        }
    }
}

void getMeshFaceBounds(const TriangleMesh *mesh, int32_t face, double *bounds)
{
    boxOfPoints(mesh, mesh->faces[face].v, 3, bounds);
}

void getMeshEdgeBounds(const TriangleMesh *mesh, int32_t edge, double *bounds)
{
    const int32_t ends[2] = { mesh->edges[edge].a, mesh->edges[edge].b };
    boxOfPoints(mesh, ends, 2, bounds);
}

/* Turns round a from its firstFace, comparing the far end of each side that leaves a with b. The
   result is the edge entry of that side, which is itself -1 while no edge record has been built. A
   missing neighbour or a return to the first face ends the search. */
int32_t findMeshEdge(const TriangleMesh *mesh, int32_t a, int32_t b)
{
    if (a < 0 || a >= mesh->vertexCount)
        return -1;
    const int32_t first = mesh->vertices[a].firstFace;
    int32_t f = first;
    /* The step count stops a walk whose links run into a cycle that does not contain the first
       face. */
    for (int32_t steps = 0; validFace(mesh, f) && steps <= mesh->faceCount; ++steps) {
        const MeshFace *face = &mesh->faces[f];
        const int k = indexInTriangle(face->v, a);
        if (k < 0)
            return -1;
        if (face->v[(k + 1) % 3] == b)
            return face->edge[k];
        f = face->neighbour[k];
        if (f == first)
            return -1;
    }
    return -1;
}

/* The ring walk: forward from firstFace across the sides that start at the
 * vertex; at a border, backward from where it stopped. The walk is bounded
 * by the face count so that inconsistent links cannot make it loop. */
static int walkRing(const TriangleMesh *mesh, int32_t vertex, int32_t *ring, int32_t *faces, int32_t *edges,
                    int capacity)
{
    if (vertex < 0 || vertex >= mesh->vertexCount || capacity < 1)
        return 0;
    const int32_t first = mesh->vertices[vertex].firstFace;
    if (!validFace(mesh, first))
        return 0;
    int count = 0;
    int32_t f = first;
    for (;;) {
        const MeshFace *face = &mesh->faces[f];
        const int k = indexInTriangle(face->v, vertex);
        /* A face without the vertex means broken links, and a full array means the ring does not
           fit; both give 0 rather than a partial ring. */
        if (k < 0 || count >= capacity || count > mesh->faceCount)
            return 0;
        ring[count] = face->v[(k + 1) % 3];
        if (faces)
            faces[count] = f;
        if (edges)
            edges[count] = face->edge[k];
        ++count;
        const int32_t next = face->neighbour[k];
        /* Back at the first face the fan is closed, and the positive count is both the number of
           faces and of ring vertices. */
        if (next == first)
            return count;
        if (!validFace(mesh, next))
            break;
        f = next;
    }

    /* Open: the last entry first, then backward from the face where the walk
     * stopped, one more vertex than faces. */
    ring[0] = ring[count - 1];
    if (edges)
        edges[0] = edges[count - 1];
    count = 1;
    for (;;) {
        const MeshFace *face = &mesh->faces[f];
        const int k = indexInTriangle(face->v, vertex);
        if (k < 0 || count >= capacity || count > mesh->faceCount + 1)
            return 0;
        ring[count] = face->v[(k + 2) % 3];
        /* Here faces[i] lies between ring[i] and ring[i + 1], and the last ring entry has no face
           of its own. In a closed ring faces[i] lies between ring[i - 1] and ring[i] instead. */
        if (faces)
            faces[count - 1] = f;
        if (edges)
            edges[count] = face->edge[(k + 2) % 3];
        ++count;
        const int32_t next = face->neighbour[(k + 2) % 3];
        if (!validFace(mesh, next))
            break;
        f = next;
    }
    /* The negative sign marks an open ring; its size counts vertices, one more than the faces, so
       capacity must allow for that extra entry. */
    return -count;
}

int getMeshVertexRing(const TriangleMesh *mesh, int32_t vertex, int32_t *ring, int capacity)
{
    return walkRing(mesh, vertex, ring, NULL, NULL, capacity);
}

int getMeshVertexRingFaces(const TriangleMesh *mesh, int32_t vertex, int32_t *ring, int32_t *faces, int capacity)
{
    return walkRing(mesh, vertex, ring, faces, NULL, capacity);
}

int getMeshVertexRingEdges(const TriangleMesh *mesh, int32_t vertex, int32_t *ring, int32_t *edges, int capacity)
{
    return walkRing(mesh, vertex, ring, NULL, edges, capacity);
}

enum { RingForward = 0, RingBackward = 2, RingEnded = 3 };

int32_t firstMeshRingVertex(const TriangleMesh *mesh, int32_t vertex, MeshRingIterator *state)
{
    state->vertex = vertex;
    /* Set before the checks, so that after a failed start nextMeshRingVertex returns -1 without
       reading the face fields. */
    state->direction = RingEnded;
    state->steps = 0;
    if (vertex < 0 || vertex >= mesh->vertexCount)
        return -1;
    const int32_t f = mesh->vertices[vertex].firstFace;
    if (!validFace(mesh, f))
        return -1;
    const MeshFace *face = &mesh->faces[f];
    const int k = indexInTriangle(face->v, vertex);
    if (k < 0)
        return -1;
    state->startFace = state->lastFace = f;
    state->currentFace = face->neighbour[k];
    state->direction = RingForward;
    return face->v[(k + 1) % 3];
}

static int32_t endRing(MeshRingIterator *state, int32_t result)
{
    state->direction = RingEnded;
    return result;
}

/* Yields one neighbour per call and -1 after the last. On the open fan n0 to n3 started at its
   middle face, the order is n1, n0, n2, n3: forward to the border, then on from the other side of
   the start face. This differs from the border-to-border order of the array functions. */
int32_t nextMeshRingVertex(const TriangleMesh *mesh, MeshRingIterator *state)
{
    /* The step limit ends the iteration even when inconsistent links never lead back to the start
       face. */
    if (state->direction == RingEnded || ++state->steps > mesh->faceCount + 1)
        return endRing(state, -1);
    const int32_t vertex = state->vertex;
    if (state->direction == RingForward) {
        if (state->currentFace == state->startFace)
            return endRing(state, -1);
        if (validFace(mesh, state->currentFace)) {
            const MeshFace *face = &mesh->faces[state->currentFace];
            const int k = indexInTriangle(face->v, vertex);
            if (k < 0)
                return endRing(state, -1);
            state->lastFace = state->currentFace;
            state->currentFace = face->neighbour[k];
            return face->v[(k + 1) % 3];
        }
        /* A border going forward: turn back past the start face. */
        const MeshFace *start = &mesh->faces[state->startFace];
        const int k = indexInTriangle(start->v, vertex);
        if (k < 0)
            return endRing(state, -1);
        const int32_t back = start->neighbour[(k + 2) % 3];
        /* With no face behind the start face, its remaining corner is the last neighbour; endRing
           hands it out and closes the iteration together. */
        if (!validFace(mesh, back))
            return endRing(state, start->v[(k + 2) % 3]);
        state->startFace = state->currentFace = back;
        state->direction = RingBackward;
    }
    if (validFace(mesh, state->currentFace)) {
        const MeshFace *face = &mesh->faces[state->currentFace];
        const int k = indexInTriangle(face->v, vertex);
        if (k < 0)
            return endRing(state, -1);
        state->lastFace = state->currentFace;
        state->currentFace = face->neighbour[(k + 2) % 3];
        return face->v[(k + 1) % 3];
    }
    /* The backward walk has met its border, so the one vertex not yet returned is the far corner
       of the last face visited. */
    const MeshFace *last = &mesh->faces[state->lastFace];
    const int k = indexInTriangle(last->v, vertex);
    return endRing(state, k < 0 ? -1 : last->v[(k + 2) % 3]);
}

/* Entries may be -1 any number of times, but other values must be below count and differ: with
   count 5, {-1, -1, 4} passes and {4, -1, 4} fails. */
static int distinctWithin(const int32_t *triple, int32_t count)
{
    for (int k = 0; k < 3; ++k) {
        if (triple[k] < -1 || triple[k] >= count)
            return 0;
        if (triple[k] != -1 && triple[k] == triple[(k + 1) % 3])
            return 0;
    }
    return 1;
}

/* Checks one face against the edge records and neighbours it names. Entries of -1 are skipped, so
   a face with -1 in every slot passes. Without an edge array the limit is 0, and any edge index
   fails. */
int checkMeshFace(const TriangleMesh *mesh, int32_t f)
{
    if (!validFace(mesh, f))
        return 0;
    const MeshFace *face = &mesh->faces[f];
    if (!distinctWithin(face->v, mesh->vertexCount) || !distinctWithin(face->edge, mesh->edges ? mesh->edgeCount : 0)
        || !distinctWithin(face->neighbour, mesh->faceCount))
        return 0;
    for (int k = 0; k < 3; ++k) {
        const int32_t a = face->v[k], b = face->v[(k + 1) % 3], c = face->v[(k + 2) % 3];
        const int32_t e = face->edge[k];
        if (e >= 0) {
            const MeshEdge *edge = &mesh->edges[e];
            /* A record may run along the side or against it; oppositeA belongs to the face that
               runs a to b, oppositeB to the one that runs b to a. */
            const int forward = edge->a == a && edge->b == b && edge->oppositeA == c;
            const int backward = edge->a == b && edge->b == a && edge->oppositeB == c;
            if (!forward && !backward)
                return 0;
        }
        const int32_t g = face->neighbour[k];
        if (g >= 0) {
            const MeshFace *other = &mesh->faces[g];
            const int j = sideFrom(other, b, a);
            /* The link must be mutual, and both faces must name the same edge on the shared side,
               or both have -1 there. */
            if (j < 0 || other->edge[j] != e || other->neighbour[j] != f)
                return 0;
        }
    }
    return 1;
}

typedef struct {
    double x;
    int32_t index;
} SortedVertex;

static int byX(const void *left, const void *right)
{
    const SortedVertex *a = left, *b = right;
    if (a->x != b->x)
        return a->x < b->x ? -1 : 1;
    /* Breaking ties by index gives equal x values a fixed order, which qsort alone does not
       promise. */
    return a->index < b->index ? -1 : (a->index > b->index);
}

/* Writes value into firstFace of the higher-numbered vertex of each pair closer than 1e-5 and
   returns the number of pairs, not of vertices: three vertices at one point count 3 and mark two.
   A result of 0 also covers failed allocation. */
int32_t markCoincidentVertices(TriangleMesh *mesh, int32_t value)
{
    const int32_t n = mesh->vertexCount;
    SortedVertex *sorted = malloc((size_t)(n > 0 ? n : 1) * sizeof *sorted);
    if (!sorted)
        return 0;
    for (int32_t i = 0; i < n; ++i) {
        sorted[i].x = mesh->vertices[i].position[0];
        sorted[i].index = i;
    }
    qsort(sorted, (size_t)n, sizeof *sorted, byX);
    /* Only vertices within 1e-5 in x can be closer than 1e-10 squared. */
    const double limit = 1e-10;
    int32_t pairs = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double *p = mesh->vertices[sorted[i].index].position;
        /* Sorting by x lets the inner loop stop at the first vertex too far away, instead of
           comparing every pair. */
        for (int32_t j = i + 1; j < n && sorted[j].x - sorted[i].x < 1e-5; ++j) {
            const double *q = mesh->vertices[sorted[j].index].position;
            const double d[3] = { q[0] - p[0], q[1] - p[1], q[2] - p[2] };
            if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] >= limit)
                continue;
            const int32_t later = sorted[i].index > sorted[j].index ? sorted[i].index : sorted[j].index;
            mesh->vertices[later].firstFace = value;
            ++pairs;
        }
    }
    free(sorted);
    return pairs;
}

/* Moves each live vertex to the mean of its ring neighbours, border vertices included. Positions
   change in place, so later vertices average neighbours that have already moved, and the result
   depends on vertex order. Normals and bounds are not updated here. */
void smoothMeshVertices(TriangleMesh *mesh)
{
    for (int32_t i = 0; i < mesh->vertexCount; ++i) {
        MeshVertex *vertex = &mesh->vertices[i];
        if ((vertex->flags & MeshVertexDeleted) || vertex->firstFace < 0)
            continue;
        MeshRingIterator state;
        int32_t r = firstMeshRingVertex(mesh, i, &state);
        if (r < 0)
            continue;
        double sum[3] = { 0.0, 0.0, 0.0 };
        int count = 0;
        for (; r >= 0; r = nextMeshRingVertex(mesh, &state)) {
            if (r >= mesh->vertexCount)
                continue;
            for (int k = 0; k < 3; ++k)
                sum[k] += mesh->vertices[r].position[k];
            ++count;
        }
        if (count == 0)
            continue;
        for (int k = 0; k < 3; ++k)
            vertex->position[k] = sum[k] / count;
    }
}
