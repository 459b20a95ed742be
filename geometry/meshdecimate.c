/* Decimation passes: costs, candidates, multi-fan vertices. */
#include "meshdecimate.h"
#include "memory.h"
#include "sort.h"

#include <math.h>
#include <stdlib.h>

/* Reduces a triangle mesh by repeated passes of short-edge collapses until a face limit is met or
   the passes stop paying off. Each pass computes the costs once, sorts the candidates and
   collapses them in that order, shutting out the edges around every attempted collapse so that
   outdated costs are not used nearby. Beforehand the mesh is cut down to its largest component,
   and vertices where several fans meet are fixed, which keeps their edges out of the candidates.
   Deleted records stay in place during a pass, so edge numbers hold until a compaction between
   passes. */
static double squaredDistance(const TriangleMesh *mesh, int32_t p, int32_t q)
{
    const double *a = mesh->vertices[p].position, *b = mesh->vertices[q].position;
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

/* Checks indices only, so that the corner positions can be read; a deleted face passes. */
static int usableFace(const TriangleMesh *mesh, int32_t f)
{
    if (f < 0 || f >= mesh->faceCount)
        return 0;
    for (int k = 0; k < 3; ++k)
        if (mesh->faces[f].v[k] < 0 || mesh->faces[f].v[k] >= mesh->vertexCount)
            return 0;
    return 1;
}

/* The largest squared length of the face's sides other than a-b. */
static double longestOtherSide(const TriangleMesh *mesh, int32_t f, int32_t a, int32_t b)
{
    const MeshFace *face = &mesh->faces[f];
    double longest = 0.0;
    for (int k = 0; k < 3; ++k) {
        const int32_t p = face->v[k], q = face->v[(k + 1) % 3];
        if ((p == a && q == b) || (p == b && q == a))
            continue;
        const double length = squaredDistance(mesh, p, q);
        if (length > longest)
            longest = length;
    }
    return longest;
}

/* The edge's length divided by the longest other side of its two faces, so the cost does not
   depend on scale: length 1 beside a longest side of 2 costs 0.5. A border edge or a bad index
   gives -1, which the pass takes as "not collapsible". */
double edgeCollapseCost(const TriangleMesh *mesh, int32_t e)
{
    if (!mesh->edges || e < 0 || e >= mesh->edgeCount)
        return -1.0;
    const MeshEdge *edge = &mesh->edges[e];
    if (!usableFace(mesh, edge->faceA) || !usableFace(mesh, edge->faceB) || edge->a < 0
        || edge->a >= mesh->vertexCount || edge->b < 0 || edge->b >= mesh->vertexCount)
        return -1.0;
    const double wA = longestOtherSide(mesh, edge->faceA, edge->a, edge->b);
    const double wB = longestOtherSide(mesh, edge->faceB, edge->a, edge->b);
    const double w = wA > wB ? wA : wB;
    /* Sides all of length 0 make a point-like pair of faces: the cheapest
     * collapse there is, where the quotient would be 0 / 0. */
    return w > 0.0 ? sqrt(squaredDistance(mesh, edge->a, edge->b) / w) : 0.0;
}

/* Faces reached from the vertex's first face, forward and, past a border,
 * backward; at most limit + 1 steps, so bad links cannot loop. */
static int32_t fanSize(const TriangleMesh *mesh, int32_t vertex, int32_t limit)
{
    /* The caller must have checked that firstFace is in range, as it is used here unchecked. */
    const int32_t first = mesh->vertices[vertex].firstFace;
    int32_t reached = 0, f = first;
    while (reached <= limit) {
        const MeshFace *face = &mesh->faces[f];
        const int k = indexInTriangle(face->v, vertex);
        if (k < 0)
            return reached;
        ++reached;
        f = face->neighbour[k];
        if (f == first)
            return reached;
        if (f < 0 || f >= mesh->faceCount)
            break;
    }
    const MeshFace *start = &mesh->faces[first];
    /* This is reached only after the first face was found to hold the vertex, so the index is
       never -1 here. */
    f = start->neighbour[(indexInTriangle(start->v, vertex) + 2) % 3];
    while (reached <= limit && f >= 0 && f < mesh->faceCount && f != first) {
        const MeshFace *face = &mesh->faces[f];
        const int k = indexInTriangle(face->v, vertex);
        if (k < 0)
            break;
        ++reached;
        f = face->neighbour[(k + 2) % 3];
    }
    return reached;
}

/* Fixes every vertex whose linked fan from firstFace misses some of its live faces, and returns
   how many, or -1 without memory. If 8 faces use a vertex but the walk reaches 4, two fans meet
   there, and a ring taken from firstFace would show only one of them. */
int32_t markMultiFanVertices(TriangleMesh *mesh)
{
    int32_t *faceCounts = checkedCalloc((uint64_t)(mesh->vertexCount > 0 ? mesh->vertexCount : 1), sizeof(int32_t));
    if (!faceCounts)
        return -1;
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace *face = &mesh->faces[f];
        if (face->flags & MeshFaceDeleted)
            continue;
        for (int k = 0; k < 3; ++k)
            if (face->v[k] >= 0 && face->v[k] < mesh->vertexCount)
                ++faceCounts[face->v[k]];
    }
    int32_t flagged = 0;
    for (int32_t v = 0; v < mesh->vertexCount; ++v) {
        MeshVertex *vertex = &mesh->vertices[v];
        if ((vertex->flags & MeshVertexDeleted) || vertex->firstFace < 0 || vertex->firstFace >= mesh->faceCount)
            continue;
        if (fanSize(mesh, v, faceCounts[v]) < faceCounts[v]) {
            vertex->flags |= MeshVertexFixed;
            ++flagged;
        }
    }
    free(faceCounts);
    return flagged;
}

/* Runs one round of collapses and returns the live faces left. The result is -1 both when memory
   runs out and when nothing collapsed, so -1 does not mean an empty mesh. */
int32_t decimateMeshPass(TriangleMesh *mesh, int32_t maximumFaces)
{
    int32_t live = countLiveFaces(mesh);
    const int32_t edgeCount = mesh->edges ? mesh->edgeCount : 0;
    /* A fan has at most one more vertex than the mesh has faces. */
    const int ringCapacity = mesh->faceCount < INT32_MAX - 2 ? mesh->faceCount + 2 : INT32_MAX;
    unsigned char *excluded = checkedCalloc((uint64_t)(edgeCount > 0 ? edgeCount : 1), 1);
    DoubleKeyRecord *candidates = checkedMalloc((uint64_t)(edgeCount > 0 ? edgeCount : 1) * sizeof(DoubleKeyRecord));
    int32_t *ringVertices = checkedMalloc(2 * (uint64_t)ringCapacity * sizeof(int32_t));
    int32_t *ringEdges = checkedMalloc(2 * (uint64_t)ringCapacity * sizeof(int32_t));
    if (!excluded || !candidates || !ringVertices || !ringEdges) {
        free(excluded);
        free(candidates);
        free(ringVertices);
        free(ringEdges);
        return -1;
    }

    int64_t candidateCount = 0;
    for (int32_t e = 0; e < edgeCount; ++e) {
        const MeshEdge *edge = &mesh->edges[e];
        /* One fixed end is enough to rule the edge out, since a collapse moves the surviving
           vertex to the midpoint. */
        if ((edge->flags & MeshEdgeDeleted) || edge->a < 0 || edge->a >= mesh->vertexCount || edge->b < 0
            || edge->b >= mesh->vertexCount || ((mesh->vertices[edge->a].flags | mesh->vertices[edge->b].flags)
                                                & MeshVertexFixed)) {
            excluded[e] = 1;
            continue;
        }
        const double cost = edgeCollapseCost(mesh, e);
        if (cost < 0.0) {
            excluded[e] = 1;
            continue;
        }
        candidates[candidateCount].key = cost;
        candidates[candidateCount].payload = e;
        ++candidateCount;
    }
    sortByDoubleKey(candidates, candidateCount);

    int32_t collapsed = 0;
    /* Each collapse takes two faces, so the result can end one below the limit: from 100 with a
       limit of 97 it goes to 98 and then 96. */
    for (int64_t i = 0; i < candidateCount && live > maximumFaces; ++i) {
        const int32_t e = (int32_t)candidates[i].payload;
        if (excluded[e] || (mesh->edges[e].flags & MeshEdgeDeleted))
            continue;
        const int32_t a = mesh->edges[e].a, b = mesh->edges[e].b;
        /* Both rings are read before the collapse, which changes the links they are walked along.
           They serve the ring test and the exclusion below. */
        const int na = getMeshVertexRingWithEdges(mesh, a, ringEdges, ringVertices, ringCapacity);
        const int nb = na ? getMeshVertexRingWithEdges(mesh, b, ringEdges + na, ringVertices + na, ringCapacity) : 0;
        if (!na || !nb || checkCollapseLink(mesh, e, ringVertices, na + nb))
            continue;
        /* No second collapse in this neighbourhood before the costs are new. */
        for (int j = 0; j < na + nb; ++j)
            if (ringEdges[j] >= 0 && ringEdges[j] < edgeCount && ringEdges[j] != e)
                excluded[ringEdges[j]] = 1;
        /* The check is switched off because the ring test has just been made on the same rings. */
        if (collapseMeshEdge(mesh, e, a, 0)) {
            live -= 2;
            ++collapsed;
        }
    }
    free(excluded);
    free(candidates);
    free(ringVertices);
    free(ringEdges);
    return collapsed ? live : -1;
}

/* Returns the number of live faces left. With compact at 0 the deleted records stay in the arrays
   and indices held by the caller remain usable. */
int32_t decimateSurface(TriangleMesh *mesh, int32_t maximumFaces, int compact)
{
    /* Counted before the smaller pieces go, so the first comparison below also credits the faces
       dropped with them. */
    int64_t previous = mesh->faceCount;
    keepLargestFaceComponent(mesh);
    /* Done after the pieces are dropped: a vertex that only touched a dropped piece now has a
       single fan and can stay movable. */
    markMultiFanVertices(mesh);
    int32_t remaining = decimateMeshPass(mesh, maximumFaces);
    while (remaining > 0) {
        if (compact)
            compactMeshEdges(mesh);
        /* Another pass needs the last one to have removed at least a fifth of what remains. From
           1200 to 1000 goes on (200 * 5 = 1000), from 1200 to 1001 stops (995 < 1001). */
        if (remaining <= maximumFaces || (previous - remaining) * 5 < (int64_t)remaining)
            break;
        previous = remaining;
        remaining = decimateMeshPass(mesh, maximumFaces);
    }
    if (compact) {
        /* Edges too: those of the pieces dropped at the start are still
         * there when no pass collapsed anything, and would keep vertex
         * numbers that the vertex compaction no longer means. */
        compactMeshEdges(mesh);
        compactMeshFaces(mesh);
        compactMeshVertices(mesh);
    }
    /* A last pass without a collapse leaves -1 here, so the faces are counted afresh. */
    return remaining >= 0 ? remaining : countLiveFaces(mesh);
}
