/* Face links across shared sides and edge records. */
#include "trianglemesh.h"

#include <stdlib.h>

static int isLinkable(const TriangleMesh *mesh, const MeshFace *face)
{
    if (face->flags & MeshFaceDeleted)
        return 0;
    for (int k = 0; k < 3; ++k)
        if (face->v[k] < 0 || face->v[k] >= mesh->vertexCount)
            return 0;
    return 1;
}

static int sideFrom(const MeshFace *face, int32_t a, int32_t b)
{
    for (int k = 0; k < 3; ++k)
        if (face->v[k] == a && face->v[(k + 1) % 3] == b)
            return k;
    return -1;
}

static int countCorners(const MeshFace *face, int32_t a)
{
    return (face->v[0] == a) + (face->v[1] == a) + (face->v[2] == a);
}

static int32_t lowerEnd(const MeshFace *face, int k)
{
    const int32_t a = face->v[k], b = face->v[(k + 1) % 3];
    return a < b ? a : b;
}

static int32_t otherEnd(const MeshFace *face, int k, int32_t end)
{
    return face->v[k] == end ? face->v[(k + 1) % 3] : face->v[k];
}

/* Scratch of one linking: the sides of the live faces bucketed by their lower
 * end vertex (bucket v at start[v] .. start[v + 1] - 1, in face order, with
 * their upper end), two face slots per vertex and the candidate across each
 * side. */
typedef struct LinkWork {
    int32_t *start;
    int32_t *face, *upper;
    unsigned char *side;
    int32_t *first, *second;
    int32_t *partner;
} LinkWork;

static void freeLinkWork(LinkWork *work)
{
    free(work->start);
    free(work->face);
    free(work->upper);
    free(work->side);
    free(work->first);
    free(work->second);
    free(work->partner);
}

static int allocLinkWork(const TriangleMesh *mesh, LinkWork *work)
{
    /* The buckets count and index sides in int32_t. */
    if (mesh->faceCount > INT32_MAX / 3)
        return 0;
    const size_t vertices = (size_t)(mesh->vertexCount > 0 ? mesh->vertexCount : 1);
    const size_t sides = (size_t)3 * (size_t)(mesh->faceCount > 0 ? mesh->faceCount : 1);
    work->start = calloc(vertices + 1, sizeof *work->start);
    work->face = malloc(sides * sizeof *work->face);
    work->upper = malloc(sides * sizeof *work->upper);
    work->side = malloc(sides);
    work->first = malloc(vertices * sizeof *work->first);
    work->second = malloc(vertices * sizeof *work->second);
    work->partner = malloc(sides * sizeof *work->partner);
    if (work->start && work->face && work->upper && work->side && work->first && work->second && work->partner)
        return 1;
    freeLinkWork(work);
    return 0;
}

static void bucketSides(TriangleMesh *mesh, LinkWork *work)
{
    const int32_t n = mesh->vertexCount;
    int32_t *start = work->start;
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        MeshFace *face = &mesh->faces[f];
        if (!isLinkable(mesh, face))
            continue;
        for (int k = 0; k < 3; ++k) {
            face->edge[k] = face->neighbour[k] = -1;
            ++start[lowerEnd(face, k) + 1];
        }
    }
    for (int32_t v = 0; v < n; ++v)
        start[v + 1] += start[v];
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace *face = &mesh->faces[f];
        if (!isLinkable(mesh, face))
            continue;
        for (int k = 0; k < 3; ++k) {
            const int32_t lo = lowerEnd(face, k);
            const int32_t i = start[lo]++;
            work->face[i] = f;
            work->upper[i] = otherEnd(face, k, lo);
            work->side[i] = (unsigned char)k;
        }
    }
    for (int32_t v = n; v > 0; --v)
        start[v] = start[v - 1];
    start[0] = 0;
}

/* Side k of f (a -> b) can only link to the one other face on a b, and only
 * when that face meets a at a single corner: a second corner at a would be a
 * second side there. Each bucket notes the first two faces per upper end
 * vertex (second -2 for a third face) and clears its slots again, so the
 * whole pass is linear in the sides. */
static void findPartners(const TriangleMesh *mesh, LinkWork *work)
{
    const int32_t n = mesh->vertexCount;
    int32_t *first = work->first, *second = work->second;
    for (int32_t v = 0; v < n; ++v)
        first[v] = second[v] = -1;
    for (int32_t lo = 0; lo < n; ++lo) {
        const int32_t begin = work->start[lo], end = work->start[lo + 1];
        for (int32_t i = begin; i < end; ++i) {
            const int32_t f = work->face[i], hi = work->upper[i];
            if (first[hi] == -1)
                first[hi] = f;
            else if (first[hi] != f && second[hi] == -1)
                second[hi] = f;
            else if (first[hi] != f && second[hi] != f)
                second[hi] = -2;
        }
        for (int32_t i = begin; i < end; ++i) {
            const int32_t f = work->face[i], hi = work->upper[i];
            const int k = work->side[i];
            int32_t g = -1;
            if (second[hi] >= 0) {
                g = first[hi] == f ? second[hi] : first[hi];
                if (countCorners(&mesh->faces[g], mesh->faces[f].v[k]) != 1)
                    g = -1;
            }
            work->partner[(size_t)3 * (size_t)f + (size_t)k] = g;
        }
        for (int32_t i = begin; i < end; ++i)
            first[work->upper[i]] = second[work->upper[i]] = -1;
    }
}

int buildMeshLinksEx(TriangleMesh *mesh, int strict)
{
    LinkWork work;
    if (!allocLinkWork(mesh, &work))
        return 0;
    bucketSides(mesh, &work);
    findPartners(mesh, &work);

    /* The candidate must hold b -> a, not yet linked. Sides of one face, of
     * three or more, or shared in the same direction stay open, whatever
     * order the faces come in. */
    int ok = 1;
    for (int32_t f = 0; f < mesh->faceCount && ok; ++f) {
        MeshFace *face = &mesh->faces[f];
        if (!isLinkable(mesh, face))
            continue;
        for (int k = 0; k < 3; ++k) {
            if (face->neighbour[k] != -1)
                continue;
            const int32_t g = work.partner[(size_t)3 * (size_t)f + (size_t)k];
            const int j = g >= 0 ? sideFrom(&mesh->faces[g], face->v[(k + 1) % 3], face->v[k]) : -1;
            if (j >= 0 && mesh->faces[g].neighbour[j] == -1) {
                face->neighbour[k] = g;
                mesh->faces[g].neighbour[j] = f;
            } else if (strict) {
                ok = 0;
                break;
            }
        }
    }
    freeLinkWork(&work);
    return ok;
}

int buildMeshLinks(TriangleMesh *mesh)
{
    return buildMeshLinksEx(mesh, 1);
}

int buildMeshEdges(TriangleMesh *mesh)
{
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        if (mesh->faces[f].flags & MeshFaceDeleted)
            continue;
        for (int k = 0; k < 3; ++k) {
            MeshFace *face = &mesh->faces[f];
            if (face->edge[k] != -1)
                continue;
            if (!reserveMeshEdges(mesh, 1))
                return 0;
            face = &mesh->faces[f];
            const int32_t e = mesh->edgeCount++;
            MeshEdge *edge = &mesh->edges[e];
            edge->a = face->v[k];
            edge->b = face->v[(k + 1) % 3];
            edge->oppositeA = face->v[(k + 2) % 3];
            edge->oppositeB = -1;
            edge->faceA = f;
            edge->faceB = -1;
            edge->flags = 0;
            face->edge[k] = e;
            const int32_t g = face->neighbour[k];
            if (g < 0 || g >= mesh->faceCount)
                continue;
            MeshFace *other = &mesh->faces[g];
            const int j = sideFrom(other, edge->b, edge->a);
            if (j < 0)
                continue;
            edge->faceB = g;
            edge->oppositeB = other->v[(j + 2) % 3];
            other->edge[j] = e;
        }
    }
    return 1;
}
