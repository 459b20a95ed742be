/* Edge collapse and the face bookkeeping around it. */
#include "meshdecimate.h"
#include "octree.h"

#include <stdlib.h>
#include <string.h>

/* Collapses an edge of a linked triangle mesh into one vertex while keeping face links, edge
   records and first-face references in step. Side k of a face runs from v[k] to v[(k + 1) % 3],
   and neighbour[k] and edge[k] belong to that side. A collapse settles its refusals before it
   changes the mesh: it pairs the faces beyond the two collapsing ones and, on request, compares
   the vertex rings of both ends. It then deletes the two faces, renames the removed vertex around
   its fan and joins the outer faces. Adding a linked face and dropping entries from the
   recent-face list are handled here too. */
static int validFace(const TriangleMesh *mesh, int32_t f)
{
    return f >= 0 && f < mesh->faceCount;
}

/* Stricter than validFace, which accepts deleted records as well; the fan walks use validFace and
   so can pass through a face that is already flagged deleted. */
static int liveFace(const TriangleMesh *mesh, int32_t f)
{
    return validFace(mesh, f) && !(mesh->faces[f].flags & MeshFaceDeleted);
}

/* Side of the face that runs from a to b, or -1. */
static int sideFrom(const MeshFace *face, int32_t a, int32_t b)
{
    /* Direction counts: with v = {4, 7, 9}, 9 to 4 is side 2, while 4 to 9 gives -1. */
    for (int k = 0; k < 3; ++k)
        if (face->v[k] == a && face->v[(k + 1) % 3] == b)
            return k;
    return -1;
}

static int sideTowards(const MeshFace *face, int32_t neighbour)
{
    for (int k = 0; k < 3; ++k)
        if (face->neighbour[k] == neighbour)
            return k;
    return -1;
}

/* Edge and vertex go to the same index of the two arrays, so entry i always pairs a spoke with the
   vertex at its far end. A full buffer gives 0 and leaves the count alone. */
static int appendRingEntry(int32_t *edges, int32_t *vertices, int *count, int capacity, int32_t edge,
                           int32_t vertex)
{
    if (*count >= capacity)
        return 0;
    edges[*count] = edge;
    vertices[*count] = vertex;
    ++*count;
    return 1;
}

/* Collects the spokes of a vertex by walking its fan from firstFace. A closed fan of n faces gives
   n entries; an open one gives n + 1, because the last border spoke has no face of its own to
   report it. Any failure, a buffer that is too small included, gives 0, so callers must take 0 as
   "ring unknown" and not as "no neighbours". The entries may be partly written by then. */
int getMeshVertexRingWithEdges(const TriangleMesh *mesh, int32_t vertex, int32_t *edges, int32_t *vertices,
                               int capacity)
{
    if (vertex < 0 || vertex >= mesh->vertexCount)
        return 0;
    const int32_t first = mesh->vertices[vertex].firstFace;
    if (!validFace(mesh, first))
        return 0;
    int count = 0;
    int32_t f = first;
    /* Forward across the sides that start at the vertex. */
    for (;;) {
        const MeshFace *face = &mesh->faces[f];
        const int k = indexInTriangle(face->v, vertex);
        /* The count test ends the walk when damaged links run in a circle that never returns to
           the first face. */
        if (k < 0 || count > mesh->faceCount
            || !appendRingEntry(edges, vertices, &count, capacity, face->edge[k], face->v[(k + 1) % 3]))
            return 0;
        const int32_t next = face->neighbour[k];
        if (next == first)
            return count;
        if (!validFace(mesh, next))
            break;
        f = next;
    }
    /* A border: backward from the face before the first one. */
    const MeshFace *start = &mesh->faces[first];
    const int k0 = indexInTriangle(start->v, vertex);
    /* Side k0 + 2 ends at the vertex, so its neighbour is the face before the first one. The index
       is valid because the forward walk has already found the vertex in that face. */
    f = start->neighbour[(k0 + 2) % 3];
    if (!validFace(mesh, f))
        return appendRingEntry(edges, vertices, &count, capacity, start->edge[(k0 + 2) % 3], start->v[(k0 + 2) % 3])
                   ? count
                   : 0;
    for (;;) {
        const MeshFace *face = &mesh->faces[f];
        const int k = indexInTriangle(face->v, vertex);
        if (k < 0 || count > mesh->faceCount + 1 || f == first
            || !appendRingEntry(edges, vertices, &count, capacity, face->edge[k], face->v[(k + 1) % 3]))
            return 0;
        /* Walking backward, each face reports the spoke it shares with the face just left. The
           last face also has to add its far side, which lies on the border. */
        const int32_t next = face->neighbour[(k + 2) % 3];
        if (!validFace(mesh, next))
            return appendRingEntry(edges, vertices, &count, capacity, face->edge[(k + 2) % 3],
                                   face->v[(k + 2) % 3])
                       ? count
                       : 0;
        f = next;
    }
}

/* Takes the rings of both edge ends, one after the other, and returns 1 if a vertex turns up
   twice. The two opposite vertices belong to both rings and are let through. Rings {b, c, p, d}
   and {a, c, q, d} with opposites c and d pass; if q equals p, the result is 1. MeshVertexMark
   must be clear on entry. An unusable edge also gives 1, which callers read as a refusal. */
int checkCollapseLink(TriangleMesh *mesh, int32_t edge, const int32_t *ring, int count)
{
    if (!mesh->edges || edge < 0 || edge >= mesh->edgeCount)
        return 1;
    const MeshEdge *e = &mesh->edges[edge];
    int shared = 0, marked = 0;
    for (; marked < count; ++marked) {
        const int32_t w = ring[marked];
        if (w < 0 || w >= mesh->vertexCount || w == e->oppositeA || w == e->oppositeB)
            continue;
        if (mesh->vertices[w].flags & MeshVertexMark) {
            shared = 1;
            break;
        }
        mesh->vertices[w].flags |= MeshVertexMark;
    }
    /* Only entries before the stop were marked, and the repeated vertex is among them under its
       earlier entry, so this clears every mark that was set. */
    for (int i = 0; i < marked; ++i) {
        const int32_t w = ring[i];
        if (w >= 0 && w < mesh->vertexCount)
            mesh->vertices[w].flags &= ~MeshVertexMark;
    }
    return shared;
}

/* Looks at the opposite vertices as well as the ends, since the side facing the vertex in each fan
   face names it only there. A record shared by two faces is met twice, the second time with
   nothing left to replace. */
static void replaceInEdge(TriangleMesh *mesh, int32_t e, int32_t vertex, int32_t newVertex)
{
    if (!mesh->edges || e < 0 || e >= mesh->edgeCount)
        return;
    MeshEdge *edge = &mesh->edges[e];
    int32_t *fields[4] = { &edge->a, &edge->b, &edge->oppositeA, &edge->oppositeB };
    for (int i = 0; i < 4; ++i)
        if (*fields[i] == vertex)
            *fields[i] = newVertex;
}

static void replaceInFace(TriangleMesh *mesh, MeshFace *face, int k, int32_t vertex, int32_t newVertex)
{
    face->v[k] = newVertex;
    for (int j = 0; j < 3; ++j)
        replaceInEdge(mesh, face->edge[j], vertex, newVertex);
}

/* Renames a vertex in each face of its fan and in those faces' edges, then flags the old vertex
   deleted. The flag is set even when startFace is invalid and nothing was renamed. Positions and
   firstFace are left to the caller. */
void replaceMeshVertex(TriangleMesh *mesh, int32_t vertex, int32_t newVertex, int32_t startFace)
{
    if (validFace(mesh, startFace)) {
        const MeshFace *start = &mesh->faces[startFace];
        const int k0 = indexInTriangle(start->v, vertex);
        /* Taken before the start face changes: the backward walk begins there. */
        const int32_t back = k0 >= 0 ? start->neighbour[(k0 + 2) % 3] : -1;
        int32_t f = startFace;
        int border = 0;
        /* The step limit bounds the walk. A face that has been renamed no longer holds the old
           vertex, so coming back to one also ends it through k < 0. */
        for (int32_t steps = 0; steps <= mesh->faceCount; ++steps) {
            MeshFace *face = &mesh->faces[f];
            const int k = indexInTriangle(face->v, vertex);
            if (k < 0)
                break;
            const int32_t next = face->neighbour[k];
            replaceInFace(mesh, face, k, vertex, newVertex);
            if (next == startFace)
                break;
            if (!validFace(mesh, next)) {
                /* Only a walk that ran off a border needs the backward half; a closed fan is
                   finished when it returns to startFace. */
                border = 1;
                break;
            }
            f = next;
        }
        f = back;
        for (int32_t steps = 0; border && validFace(mesh, f) && f != startFace && steps <= mesh->faceCount; ++steps) {
            MeshFace *face = &mesh->faces[f];
            const int k = indexInTriangle(face->v, vertex);
            if (k < 0)
                break;
            const int32_t next = face->neighbour[(k + 2) % 3];
            replaceInFace(mesh, face, k, vertex, newVertex);
            f = next;
        }
    }
    if (vertex >= 0 && vertex < mesh->vertexCount)
        mesh->vertices[vertex].flags |= MeshVertexDeleted;
}

/* The two sides of a collapsing face other than the collapsing edge: the
 * dropped side's edge goes, the kept side's edge now joins the two faces
 * beyond them. */
typedef struct SidePair {
    /* The collapsing face that lies between the two neighbours. */
    int32_t face;
    int32_t keptNeighbour, keptEdge, keptSide;       /* keptSide: the side of keptNeighbour facing face */
    int32_t droppedNeighbour, droppedEdge, droppedSide;
} SidePair;

/* Fills the pair for face f and returns 0 if its outer neighbours cannot be joined. Both must be
   live, so a face with a border on either of these sides blocks the collapse. */
static int makeSidePair(const TriangleMesh *mesh, int32_t f, int keptK, int droppedK, SidePair *pair)
{
    const MeshFace *face = &mesh->faces[f];
    pair->face = f;
    pair->keptNeighbour = face->neighbour[keptK];
    pair->keptEdge = face->edge[keptK];
    pair->droppedNeighbour = face->neighbour[droppedK];
    pair->droppedEdge = face->edge[droppedK];
    if (!liveFace(mesh, pair->keptNeighbour) || !liveFace(mesh, pair->droppedNeighbour)
        || pair->keptNeighbour == pair->droppedNeighbour)
        return 0;
    /* The links must be mutual: a neighbour that does not point back at f gives -1 here and the
       pair is refused. */
    pair->keptSide = sideTowards(&mesh->faces[pair->keptNeighbour], f);
    pair->droppedSide = sideTowards(&mesh->faces[pair->droppedNeighbour], f);
    /* Two faces beyond that already share a side would end up joined twice
     * (what is left of a closed tetrahedron). */
    return pair->keptSide >= 0 && pair->droppedSide >= 0
           && sideTowards(&mesh->faces[pair->keptNeighbour], pair->droppedNeighbour) < 0;
}

/* Links the two outer faces to each other across the kept edge. The dropped neighbour takes over
   the edge reference and the A or B slot that the collapsing face had. */
static void joinSidePair(TriangleMesh *mesh, const SidePair *pair)
{
    MeshFace *dropped = &mesh->faces[pair->droppedNeighbour];
    dropped->neighbour[pair->droppedSide] = pair->keptNeighbour;
    dropped->edge[pair->droppedSide] = pair->keptEdge;
    mesh->faces[pair->keptNeighbour].neighbour[pair->keptSide] = pair->droppedNeighbour;
    if (!mesh->edges || pair->keptEdge < 0 || pair->keptEdge >= mesh->edgeCount)
        return;
    /* The dropped neighbour holds the side in the collapsing face's direction. */
    MeshEdge *edge = &mesh->edges[pair->keptEdge];
    const int32_t opposite = dropped->v[(pair->droppedSide + 2) % 3];
    if (edge->faceA == pair->face) {
        edge->faceA = pair->droppedNeighbour;
        edge->oppositeA = opposite;
    } else if (edge->faceB == pair->face) {
        edge->faceB = pair->droppedNeighbour;
        edge->oppositeB = opposite;
    }
}

/* The vertices of the two rings, marked against each other. */
static int ringsShareVertex(TriangleMesh *mesh, int32_t e)
{
    /* Each ring may use the full capacity, so the buffers hold twice that and the second ring can
       start right after the first. */
    const int capacity = mesh->faceCount < INT32_MAX - 2 ? mesh->faceCount + 2 : INT32_MAX;
    int32_t *vertices = malloc(2 * (size_t)capacity * sizeof *vertices);
    int32_t *edges = malloc(2 * (size_t)capacity * sizeof *edges);
    int shared = 1;
    if (vertices && edges) {
        const MeshEdge *edge = &mesh->edges[e];
        const int na = getMeshVertexRingWithEdges(mesh, edge->a, edges, vertices, capacity);
        const int nb = getMeshVertexRingWithEdges(mesh, edge->b, edges + na, vertices + na, capacity);
        /* An unreadable ring counts as shared, and so does failed memory through the initial
           value, so the collapse is refused in both cases. */
        shared = na == 0 || nb == 0 || checkCollapseLink(mesh, e, vertices, na + nb);
    }
    free(vertices);
    free(edges);
    return shared;
}

/* Merges the ends of edge e into target, which must be one of them, and moves target to the
   midpoint. Returns 1 on success. Each return of 0 comes before the first lasting change. With
   check at 0 the caller must have made the ring test itself, as decimateMeshPass does. */
int collapseMeshEdge(TriangleMesh *mesh, int32_t e, int32_t target, int check)
{
    if (!mesh->edges || e < 0 || e >= mesh->edgeCount || (mesh->edges[e].flags & MeshEdgeDeleted))
        return 0;
    const MeshEdge edge = mesh->edges[e];
    const int32_t a = edge.a, b = edge.b, f1 = edge.faceA, f2 = edge.faceB;
    if ((target != a && target != b) || a < 0 || a >= mesh->vertexCount || b < 0 || b >= mesh->vertexCount
        || !liveFace(mesh, f1) || !liveFace(mesh, f2) || f1 == f2)
        return 0;
    /* The two faces must run the edge in opposite directions, f1 from a to b and f2 from b to a;
       the side arithmetic below depends on it. */
    const int k1 = sideFrom(&mesh->faces[f1], a, b), k2 = sideFrom(&mesh->faces[f2], b, a);
    if (k1 < 0 || k2 < 0)
        return 0;
    const int32_t c = mesh->faces[f1].v[(k1 + 2) % 3], d = mesh->faces[f2].v[(k2 + 2) % 3];
    const int32_t removed = target == a ? b : a;
    /* f1 runs a, b, c: side k1 + 1 (b to c) touches b, side k1 + 2 (c to a)
     * touches a; f2 runs b, a, d: side k2 + 1 (a to d) touches a, side
     * k2 + 2 (d to b) touches b. The removed end's sides are dropped. */
    SidePair pair1, pair2;
    /* With f1 = {c, a, b}, k1 is 1, so bSide1 is 2 (b to c) and aSide1 is 0 (c to a). */
    const int bSide1 = (k1 + 1) % 3, aSide1 = (k1 + 2) % 3, aSide2 = (k2 + 1) % 3, bSide2 = (k2 + 2) % 3;
    if (!makeSidePair(mesh, f1, removed == b ? aSide1 : bSide1, removed == b ? bSide1 : aSide1, &pair1)
        || !makeSidePair(mesh, f2, removed == b ? aSide2 : bSide2, removed == b ? bSide2 : aSide2, &pair2))
        return 0;
    /* If f1 and f2 also met across another side, a join would link a surviving face to a deleted
       one. */
    const int32_t beyond[4] = { pair1.keptNeighbour, pair1.droppedNeighbour, pair2.keptNeighbour,
                                pair2.droppedNeighbour };
    for (int i = 0; i < 4; ++i)
        if (beyond[i] == f1 || beyond[i] == f2)
            return 0;
    if (check && ringsShareVertex(mesh, e))
        return 0;

    double middle[3];
    for (int i = 0; i < 3; ++i)
        middle[i] = (mesh->vertices[a].position[i] + mesh->vertices[b].position[i]) * 0.5;
    /* Out of the face octree while their boxes are still the ones they were
     * inserted with. */
    const int32_t gone[2] = { f1, f2 };
    deleteMeshFaces(mesh, gone, 2);
    /* The walk starts in f1, which is already deleted, so it needs that face's corners and links
       still in place. */
    replaceMeshVertex(mesh, removed, target, f1);
    joinSidePair(mesh, &pair1);
    joinSidePair(mesh, &pair2);

    /* These vertices may have pointed at f1 or f2. Each gets a surviving face that contains it. */
    mesh->vertices[target].firstFace = pair1.keptNeighbour;
    mesh->vertices[c].firstFace = pair1.droppedNeighbour;
    mesh->vertices[d].firstFace = pair2.droppedNeighbour;
    const int32_t goneEdges[3] = { e, pair1.droppedEdge, pair2.droppedEdge };
    deleteMeshEdges(mesh, goneEdges, 3);
    memcpy(mesh->vertices[target].position, middle, sizeof middle);
    return 1;
}

/* Appends a face with given edges and neighbours, where -1 means none, and returns its index or
   -1. The arguments are checked before anything is reserved or written, so a rejected face changes
   nothing. */
int32_t addMeshFaceWithEdges(TriangleMesh *mesh, const int32_t *v, const int32_t *edges, const int32_t *neighbours)
{
    for (int k = 0; k < 3; ++k) {
        if (v[k] < 0 || v[k] >= mesh->vertexCount || v[k] == v[(k + 1) % 3])
            return -1;
        if (edges[k] < -1 || (edges[k] >= 0 && (!mesh->edges || edges[k] >= mesh->edgeCount)))
            return -1;
        if (neighbours[k] < -1 || neighbours[k] >= mesh->faceCount)
            return -1;
    }
    if (!reserveMeshFaces(mesh, 1))
        return -1;
    const int32_t f = mesh->faceCount++;
    MeshFace *face = &mesh->faces[f];
    memcpy(face->v, v, sizeof face->v);
    memcpy(face->edge, edges, sizeof face->edge);
    memcpy(face->neighbour, neighbours, sizeof face->neighbour);
    face->flags = 0;
    for (int k = 0; k < 3; ++k) {
        const int32_t from = v[k], to = v[(k + 1) % 3], opposite = v[(k + 2) % 3];
        if (edges[k] >= 0) {
            MeshEdge *edge = &mesh->edges[edges[k]];
            /* The A slot belongs to the face that runs the edge from a to b, the B slot to the one
               running it from b to a. An edge with other ends is left as it is. */
            if (edge->a == from && edge->b == to) {
                edge->faceA = f;
                edge->oppositeA = opposite;
            } else if (edge->a == to && edge->b == from) {
                edge->faceB = f;
                edge->oppositeB = opposite;
            }
        }
        if (neighbours[k] >= 0) {
            MeshFace *other = &mesh->faces[neighbours[k]];
            /* A neighbour gets its link back only if it runs the same side in the other direction. */
            const int j = sideFrom(other, to, from);
            if (j >= 0)
                other->neighbour[j] = f;
        }
        mesh->vertices[v[k]].firstFace = f;
    }
    if (mesh->faceOctree)
        insertMeshFaceIntoOctree(mesh, f);
    /* The list has a fixed size: later faces are simply not recorded. */
    if (mesh->recentFaceCount < MESH_RECENT_FACES)
        mesh->recentFaces[mesh->recentFaceCount++] = f;
    return f;
}

int removeRecentFace(TriangleMesh *mesh, int32_t face)
{
    for (int32_t r = 0; r < mesh->recentFaceCount; ++r)
        if (mesh->recentFaces[r] == face) {
            /* The last entry fills the gap, so the order of the list is not kept. The face itself
               stays in the mesh. */
            mesh->recentFaces[r] = mesh->recentFaces[--mesh->recentFaceCount];
            return 1;
        }
    return 0;
}
