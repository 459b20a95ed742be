/* Packing deleted records away and keeping the largest piece of a mesh. */
#include "trianglemesh.h"

#include <stdlib.h>

/* New numbers of the records whose deleted flag is clear, -1 for the rest;
 * null when memory runs out. */
static int32_t *liveNumbers(const int32_t *flags, size_t stride, int32_t count, int32_t *live)
{
    /* At least one element is requested, because malloc(0) may return null and would look like a
       failure. */
    int32_t *numbers = malloc((size_t)(count > 0 ? count : 1) * sizeof *numbers);
    if (!numbers)
        return NULL;
    int32_t next = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t recordFlags = *(const int32_t *)((const char *)flags + (size_t)i * stride);
        /* The literal 1 serves as the deleted bit for vertices, edges and faces alike, so the
           three flags must keep that value. With the second of four records deleted, the numbers
           are 0, -1, 1, 2 and live is 3. */
        numbers[i] = recordFlags & 1 ? -1 : next++;
    }
    *live = next;
    return numbers;
}

/* Maps an old index to its new one. References that are -1 or out of range come out as -1, so
   links to nothing stay that way. */
static int32_t renumber(const int32_t *numbers, int32_t count, int32_t index)
{
    return index >= 0 && index < count ? numbers[index] : -1;
}

/* Packs the live edges to the front and returns 1, also for a mesh without edges. When memory runs
   out it returns 0 with the mesh unchanged. Edge indices held elsewhere are stale afterwards. */
int compactMeshEdges(TriangleMesh *mesh)
{
    if (!mesh->edges)
        return 1;
    int32_t live;
    int32_t *numbers = liveNumbers(&mesh->edges[0].flags, sizeof(MeshEdge), mesh->edgeCount, &live);
    if (!numbers)
        return 0;
    /* A new number is never above the old one, so the ascending copy cannot overwrite a record
       that is still to be read. */
    for (int32_t e = 0; e < mesh->edgeCount; ++e)
        if (numbers[e] >= 0)
            mesh->edges[numbers[e]] = mesh->edges[e];
    /* Every face reference follows its edge; one to a deleted edge becomes -1. */
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        for (int k = 0; k < 3; ++k)
            mesh->faces[f].edge[k] = renumber(numbers, mesh->edgeCount, mesh->faces[f].edge[k]);
    mesh->edgeCount = live;
    free(numbers);
    return 1;
}

/* Packs the live faces in their old order and renumbers the references to them in faces, edges and
   vertices. A link to a deleted face becomes -1, which the fan walks treat as a border. */
int compactMeshFaces(TriangleMesh *mesh)
{
    int32_t live;
    int32_t *numbers = liveNumbers(&mesh->faces[0].flags, sizeof(MeshFace), mesh->faceCount, &live);
    if (!numbers)
        return 0;
    const int32_t count = mesh->faceCount;
    for (int32_t f = 0; f < count; ++f) {
        if (numbers[f] < 0)
            continue;
        /* Links are renumbered in the copy just made, so each kept record goes through the table
           exactly once. A second pass would read new numbers as old ones. */
        MeshFace *face = &mesh->faces[numbers[f]];
        *face = mesh->faces[f];
        for (int k = 0; k < 3; ++k)
            face->neighbour[k] = renumber(numbers, count, face->neighbour[k]);
    }
    for (int32_t e = 0; e < mesh->edgeCount; ++e) {
        mesh->edges[e].faceA = renumber(numbers, count, mesh->edges[e].faceA);
        mesh->edges[e].faceB = renumber(numbers, count, mesh->edges[e].faceB);
    }
    for (int32_t v = 0; v < mesh->vertexCount; ++v)
        mesh->vertices[v].firstFace = renumber(numbers, count, mesh->vertices[v].firstFace);
    for (int32_t f = 0; f < count; ++f) {
        if (numbers[f] < 0 || numbers[f] == f)
            continue;
        const MeshFace *face = &mesh->faces[numbers[f]];
        for (int k = 0; k < 3; ++k)
            if (face->v[k] >= 0 && face->v[k] < mesh->vertexCount)
                mesh->vertices[face->v[k]].firstFace = numbers[f];
    }
    mesh->faceCount = live;
    free(numbers);
    return 1;
}

/* Packs the live vertices and renumbers the corners of live faces and the ends and opposites of
   live edges. A live record that names a deleted vertex gets -1 there. */
int compactMeshVertices(TriangleMesh *mesh)
{
    int32_t live;
    int32_t *numbers = liveNumbers(&mesh->vertices[0].flags, sizeof(MeshVertex), mesh->vertexCount, &live);
    if (!numbers)
        return 0;
    const int32_t count = mesh->vertexCount;
    for (int32_t v = 0; v < count; ++v)
        if (numbers[v] >= 0)
            mesh->vertices[numbers[v]] = mesh->vertices[v];
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        MeshFace *face = &mesh->faces[f];
        /* Deleted faces and edges keep their old vertex numbers, which mean nothing after this, so
           they must not be brought back to life. */
        if (face->flags & MeshFaceDeleted)
            continue;
        for (int k = 0; k < 3; ++k)
            face->v[k] = renumber(numbers, count, face->v[k]);
    }
    for (int32_t e = 0; e < mesh->edgeCount; ++e) {
        MeshEdge *edge = &mesh->edges[e];
        if (edge->flags & MeshEdgeDeleted)
            continue;
        edge->a = renumber(numbers, count, edge->a);
        edge->b = renumber(numbers, count, edge->b);
        edge->oppositeA = renumber(numbers, count, edge->oppositeA);
        edge->oppositeB = renumber(numbers, count, edge->oppositeB);
    }
    mesh->vertexCount = live;
    free(numbers);
    return 1;
}

/* Flags every live face outside the largest linked piece as deleted, along with vertices and edges
   that only such faces use. Pieces are connected through neighbour links, so two parts that merely
   touch at a vertex count separately. Vertices that no face uses are left alone. Nothing is
   packed, and a return of 0 for lack of memory leaves the mesh unchanged. */
int keepLargestMeshPiece(TriangleMesh *mesh)
{
    const int32_t n = mesh->faceCount;
    int32_t *piece = malloc((size_t)(n > 0 ? n : 1) * sizeof *piece);
    int32_t *queue = malloc((size_t)(n > 0 ? n : 1) * sizeof *queue);
    unsigned char *usedVertex = calloc((size_t)(mesh->vertexCount > 0 ? mesh->vertexCount : 1), 1);
    unsigned char *usedEdge = calloc((size_t)(mesh->edgeCount > 0 ? mesh->edgeCount : 1), 1);
    if (!piece || !queue || !usedVertex || !usedEdge) {
        free(piece);
        free(queue);
        free(usedVertex);
        free(usedEdge);
        return 0;
    }

    /* Breadth-first labelling through the links; the largest piece, the
     * first of equal ones, wins. */
    for (int32_t f = 0; f < n; ++f)
        piece[f] = -1;
    int32_t pieces = 0, best = -1, bestSize = 0;
    for (int32_t seed = 0; seed < n; ++seed) {
        if (piece[seed] >= 0 || (mesh->faces[seed].flags & MeshFaceDeleted))
            continue;
        int32_t head = 0, tail = 0;
        queue[tail++] = seed;
        /* A face is labelled when it enters the queue, not when it leaves. It can therefore enter
           only once, and n slots are enough. */
        piece[seed] = pieces;
        while (head < tail) {
            const MeshFace *face = &mesh->faces[queue[head++]];
            for (int k = 0; k < 3; ++k) {
                const int32_t g = face->neighbour[k];
                if (g < 0 || g >= n || piece[g] >= 0 || (mesh->faces[g].flags & MeshFaceDeleted))
                    continue;
                piece[g] = pieces;
                queue[tail++] = g;
            }
        }
        /* The queue restarts for each seed and is never shortened, so tail is the number of faces
           in this piece. */
        if (tail > bestSize) {
            bestSize = tail;
            best = pieces;
        }
        ++pieces;
    }

    /* A vertex or an edge that a kept face still uses stays, even where a
     * removed piece touches it. */
    for (int32_t f = 0; f < n; ++f) {
        const MeshFace *face = &mesh->faces[f];
        /* Without a live face best stays -1, which is also the label of deleted faces; the second
           test keeps those from counting as kept. */
        if (piece[f] != best || best < 0)
            continue;
        for (int k = 0; k < 3; ++k) {
            if (face->v[k] >= 0 && face->v[k] < mesh->vertexCount)
                usedVertex[face->v[k]] = 1;
            if (face->edge[k] >= 0 && face->edge[k] < mesh->edgeCount)
                usedEdge[face->edge[k]] = 1;
        }
    }
    for (int32_t f = 0; f < n; ++f) {
        MeshFace *face = &mesh->faces[f];
        if (piece[f] < 0 || piece[f] == best)
            continue;
        face->flags |= MeshFaceDeleted;
        for (int k = 0; k < 3; ++k) {
            if (face->v[k] >= 0 && face->v[k] < mesh->vertexCount && !usedVertex[face->v[k]])
                mesh->vertices[face->v[k]].flags |= MeshVertexDeleted;
            if (face->edge[k] >= 0 && face->edge[k] < mesh->edgeCount && !usedEdge[face->edge[k]])
                mesh->edges[face->edge[k]].flags |= MeshEdgeDeleted;
        }
    }
    free(piece);
    free(queue);
    free(usedVertex);
    free(usedEdge);
    return 1;
}

/* Does the same selection for faces as keepLargestMeshPiece but rebuilds the vertex state: only
   corners of kept faces stay live, so isolated vertices go too, and firstFace is set anew. Returns
   0 with the mesh unchanged when memory runs out. */
int keepLargestFaceComponent(TriangleMesh *mesh)
{
    const int32_t n = mesh->faceCount;
    /* Zero means "not labelled", which calloc provides; real labels start at 1 and deleted faces
       stay at 0. */
    int32_t *label = calloc((size_t)(n > 0 ? n : 1), sizeof *label);
    int32_t *queue = malloc((size_t)(n > 0 ? n : 1) * sizeof *queue);
    /* Sized by the face count: at most one new label per face. */
    int64_t *sizes = calloc((size_t)n + 1, sizeof *sizes);
    unsigned char *keptEdge = calloc((size_t)(mesh->edgeCount > 0 ? mesh->edgeCount : 1), 1);
    if (!label || !queue || !sizes || !keptEdge) {
        free(label);
        free(queue);
        free(sizes);
        free(keptEdge);
        return 0;
    }

    int32_t labels = 0;
    for (int32_t seed = 0; seed < n; ++seed) {
        if (label[seed] || (mesh->faces[seed].flags & MeshFaceDeleted))
            continue;
        const int32_t current = ++labels;
        int32_t head = 0, tail = 0;
        queue[tail++] = seed;
        label[seed] = current;
        while (head < tail) {
            const MeshFace *face = &mesh->faces[queue[head++]];
            for (int k = 0; k < 3; ++k) {
                const int32_t g = face->neighbour[k];
                if (g < 0 || g >= n || label[g] || (mesh->faces[g].flags & MeshFaceDeleted))
                    continue;
                label[g] = current;
                queue[tail++] = g;
            }
        }
        sizes[current] = tail;
    }
    /* sizes[0] is 0, so winner stays 0 only when there is no live face. The strict comparison
       gives a tie to the lower label: sizes 5, 8, 8 choose label 2. */
    int32_t winner = 0;
    for (int32_t l = 1; l <= labels; ++l)
        if (sizes[l] > sizes[winner])
            winner = l;

    /* All vertices are flagged first and the kept faces bring theirs back below. The order
       matters, because a vertex shared with a dropped piece has to end up live. */
    for (int32_t v = 0; v < mesh->vertexCount; ++v) {
        mesh->vertices[v].flags |= MeshVertexDeleted;
        mesh->vertices[v].firstFace = -1;
    }
    for (int32_t f = 0; f < n; ++f) {
        const MeshFace *face = &mesh->faces[f];
        /* With no winner, deleted faces would match label 0, so that case is excluded first. */
        if (!winner || label[f] != winner)
            continue;
        for (int k = 0; k < 3; ++k) {
            if (face->v[k] >= 0 && face->v[k] < mesh->vertexCount) {
                mesh->vertices[face->v[k]].flags &= ~MeshVertexDeleted;
                /* Later faces overwrite earlier ones, so each kept vertex ends with the
                   highest-numbered kept face around it, never a deleted one. */
                mesh->vertices[face->v[k]].firstFace = f;
            }
            if (face->edge[k] >= 0 && face->edge[k] < mesh->edgeCount)
                keptEdge[face->edge[k]] = 1;
        }
    }
    /* An edge a kept face still uses stays even where a dropped face shares
     * it without a link (a side of three faces, say). */
    for (int32_t f = 0; f < n; ++f) {
        MeshFace *face = &mesh->faces[f];
        /* Faces labelled 0 were deleted before the call, and their edges are not touched. */
        if (label[f] == 0 || label[f] == winner)
            continue;
        face->flags |= MeshFaceDeleted;
        for (int k = 0; k < 3; ++k)
            if (face->edge[k] >= 0 && face->edge[k] < mesh->edgeCount && !keptEdge[face->edge[k]])
                mesh->edges[face->edge[k]].flags |= MeshEdgeDeleted;
    }
    free(label);
    free(queue);
    free(sizes);
    free(keptEdge);
    return 1;
}

/* Returns 1 only if both steps succeed; the edges are not built when linking reports failure. */
int buildMeshTopology(TriangleMesh *mesh, int check)
{
    return buildMeshLinksEx(mesh, check) && buildMeshEdges(mesh);
}
