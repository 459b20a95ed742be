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

int buildMeshLinksEx(TriangleMesh *mesh, int strict)
{
    const int32_t n = mesh->vertexCount;
    int32_t *start = calloc((size_t)n + 1, sizeof *start);
    int32_t *incident = malloc((size_t)3 * (size_t)(mesh->faceCount > 0 ? mesh->faceCount : 1) * sizeof *incident);
    if (!start || !incident) {
        free(start);
        free(incident);
        return 0;
    }

    /* Incident live faces per vertex, in ascending order. */
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        MeshFace *face = &mesh->faces[f];
        if (!isLinkable(mesh, face))
            continue;
        for (int k = 0; k < 3; ++k) {
            face->edge[k] = face->neighbour[k] = -1;
            ++start[face->v[k] + 1];
        }
    }
    for (int32_t v = 0; v < n; ++v)
        start[v + 1] += start[v];
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace *face = &mesh->faces[f];
        if (!isLinkable(mesh, face))
            continue;
        for (int k = 0; k < 3; ++k)
            incident[start[face->v[k]]++] = f;
    }
    for (int32_t v = n; v > 0; --v)
        start[v] = start[v - 1];
    start[0] = 0;

    int ok = 1;
    for (int32_t f = 0; f < mesh->faceCount && ok; ++f) {
        MeshFace *face = &mesh->faces[f];
        if (!isLinkable(mesh, face))
            continue;
        for (int k = 0; k < 3; ++k) {
            if (face->neighbour[k] != -1)
                continue;
            const int32_t a = face->v[k], b = face->v[(k + 1) % 3];
            /* Every other face on the side a b decides: exactly one, holding
             * b -> a and not linked yet, is the neighbour. Sides of one face,
             * of three or more, or shared in the same direction stay open,
             * whatever order the faces come in. */
            int32_t partner = -1, partnerSide = -1, others = 0;
            for (int32_t i = start[a]; i < start[a + 1]; ++i) {
                const int32_t g = incident[i];
                if (g == f)
                    continue;
                const MeshFace *other = &mesh->faces[g];
                const int reverse = sideFrom(other, b, a);
                if (reverse >= 0) {
                    ++others;
                    partner = g;
                    partnerSide = reverse;
                } else if (sideFrom(other, a, b) >= 0) {
                    ++others;
                }
            }
            if (others == 1 && partner >= 0 && mesh->faces[partner].neighbour[partnerSide] == -1) {
                face->neighbour[k] = partner;
                mesh->faces[partner].neighbour[partnerSide] = f;
            } else if (strict) {
                ok = 0;
                break;
            }
        }
    }
    free(start);
    free(incident);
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
