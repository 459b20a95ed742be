/* Sections on the surface of their base mesh: where each vertex lies on it,
 * and the pieces a section's cut edges separate. */
#include "meshsection.h"

#include "octree.h"
#include "primitives.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Places each vertex of a section on the base mesh as a face number plus three corner weights, and
   separately splits a mesh into the pieces its section edges divide. A vertex is followed up
   through the vertex maps of the parent sections until it reaches a base vertex, an ancestor that
   already stores locations, or a level where it has no forerunner; there its position is matched
   to the nearest base face. The piece labels are per face, and the area sum takes the same label
   array. */
static double dot(const double *a, const double *b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

/* The point of triangle a b c nearest to p, by its Voronoi regions. */
static void closestOnTriangle(const double *p, const double *a, const double *b, const double *c, double *out)
{
    const double ab[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] }, ac[3] = { c[0] - a[0], c[1] - a[1], c[2] - a[2] };
    const double ap[3] = { p[0] - a[0], p[1] - a[1], p[2] - a[2] };
    /* Both projections non-positive put p behind a along both edges, so the corner itself is
       nearest; b and c get the same test below. */
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    double v, w;
    if (d1 <= 0 && d2 <= 0) {
        memcpy(out, a, 3 * sizeof(double));
        return;
    }
    const double bp[3] = { p[0] - b[0], p[1] - b[1], p[2] - b[2] };
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) {
        memcpy(out, b, 3 * sizeof(double));
        return;
    }
    /* A weight vc that is not positive puts p on or beyond edge ab. With a at the origin, b
       (4,0,0), c (0,4,0) and p (1,-2,0), d1 is 4 and d3 is -12, so v is 4/16 and the point is
       (1,0,0). */
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        /* The divisor equals the squared length of ab, zero only when a and b coincide. */
        v = d1 - d3 != 0 ? d1 / (d1 - d3) : 0;
        for (int k = 0; k < 3; ++k)
            out[k] = a[k] + v * ab[k];
        return;
    }
    const double cp[3] = { p[0] - c[0], p[1] - c[1], p[2] - c[2] };
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) {
        memcpy(out, c, 3 * sizeof(double));
        return;
    }
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        w = d2 - d6 != 0 ? d2 / (d2 - d6) : 0;
        for (int k = 0; k < 3; ++k)
            out[k] = a[k] + w * ac[k];
        return;
    }
    /* Edge bc needs no new dot products: d4 - d3 is bp along bc, d5 - d6 is cp along cb. */
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
        const double denominator = (d4 - d3) + (d5 - d6);
        w = denominator != 0 ? (d4 - d3) / denominator : 0;
        for (int k = 0; k < 3; ++k)
            out[k] = b[k] + w * (c[k] - b[k]);
        return;
    }
    const double sum = va + vb + vc;
    if (sum == 0) { /* no area: its first corner serves */
        memcpy(out, a, 3 * sizeof(double));
        return;
    }
    /* Past all corner and edge regions, the nearest point is the foot of the perpendicular inside
       the face. */
    v = vb / sum;
    w = vc / sum;
    for (int k = 0; k < 3; ++k)
        out[k] = a[k] + ab[k] * v + ac[k] * w;
}

/* The live base face nearest to the point, with the nearest point; -1. */
static int32_t nearestBaseFace(const TriangleMesh *base, const double *point, double *nearest)
{
    if (base->faceOctree)
        return findNearestMeshPoint(base, point, nearest);
    int32_t best = -1;
    double bestDistance = DBL_MAX;
    for (int32_t f = 0; f < base->faceCount; ++f) {
        const MeshFace *face = &base->faces[f];
        if (face->flags & MeshFaceDeleted)
            continue;
        double at[3];
        closestOnTriangle(point, base->vertices[face->v[0]].position, base->vertices[face->v[1]].position,
                          base->vertices[face->v[2]].position, at);
        const double d[3] = { at[0] - point[0], at[1] - point[1], at[2] - point[2] };
        const double distance = dot(d, d);
        /* Squared distances order the same as true ones. The strict test keeps the lower face
           number on a tie, and nearest is written only along with best. */
        if (distance < bestDistance) {
            bestDistance = distance;
            best = f;
            memcpy(nearest, at, sizeof at);
        }
    }
    return best;
}

/* Where vertex v of the section lies on the base. */
static void locateVertex(const MeshSection *section, int32_t v, int32_t *face, double *weights)
{
    *face = -1;
    /* Set before the climb, so every early return reports no face and zero weights. */
    weights[0] = weights[1] = weights[2] = 0;
    const TriangleMesh *base = section->base;
    const MeshSection *at = section;
    int32_t index = v;
    for (;;) {
        /* The section itself is skipped because its own arrays are the ones being filled; an
           ancestor's stored location ends the climb early. */
        if (at != section && at->rootFaces && at->barycentric) {
            *face = at->rootFaces[index];
            memcpy(weights, &at->barycentric[3 * (int64_t)index], 3 * sizeof(double));
            return;
        }
        const int32_t up = at->vertexMap ? at->vertexMap[index] : -1;
        if (up < 0) {
            /* Made anew at this level: found on the base by its position. */
            if (!base || !at->mesh || index >= at->mesh->vertexCount)
                return;
            double nearest[3];
            const double *position = at->mesh->vertices[index].position;
            *face = nearestBaseFace(base, position, nearest);
            if (*face >= 0) {
                const MeshFace *f = &base->faces[*face];
                /* Weights are taken at the nearest point, not the vertex, which may lie off the
                   surface. */
                triangleBarycentric(base->vertices[f->v[0]].position, base->vertices[f->v[1]].position,
                                    base->vertices[f->v[2]].position, nearest, weights);
            }
            return;
        }
        /* The topmost section's map numbers base vertices. Vertex 7 in a face with corners 3, 7, 9
           gets weights 0, 1, 0. */
        if (!at->parent) {
            if (!base || up >= base->vertexCount)
                return;
            *face = base->vertices[up].firstFace;
            if (*face >= 0) {
                const int corner = indexInTriangle(base->faces[*face].v, up);
                if (corner >= 0)
                    weights[corner] = 1;
                else
                    *face = -1;
            }
            return;
        }
        if (up >= at->parent->vertexCount)
            return;
        at = at->parent;
        index = up;
    }
}

int computeSectionBarycentrics(MeshSection *section)
{
    const int64_t n = section->vertexCount;
    /* Existing arrays are reused, so they must already hold vertexCount entries. At least one is
       requested, since calloc of zero may return null and look like a failure. */
    if (!section->rootFaces)
        section->rootFaces = calloc((size_t)(n > 0 ? n : 1), sizeof(int32_t));
    if (!section->barycentric)
        section->barycentric = calloc((size_t)(n > 0 ? n : 1) * 3, sizeof(double));
    if (!section->rootFaces || !section->barycentric)
        return 0;
    for (int32_t v = 0; v < section->vertexCount; ++v)
        locateVertex(section, v, &section->rootFaces[v], &section->barycentric[3 * (int64_t)v]);
    return 1;
}

/* Flood fill from each unlabelled live face. Returns the number of pieces, or -1 without memory,
   leaving labels untouched; deleted faces keep -1. */
int32_t labelMeshComponents(const TriangleMesh *mesh, int32_t *labels)
{
    const int32_t n = mesh->faceCount;
    int32_t *queue = malloc((size_t)(n > 0 ? n : 1) * sizeof *queue);
    if (!queue)
        return -1;
    for (int32_t f = 0; f < n; ++f)
        labels[f] = -1;
    int32_t count = 0;
    for (int32_t seed = 0; seed < n; ++seed) {
        if (labels[seed] >= 0 || (mesh->faces[seed].flags & MeshFaceDeleted))
            continue;
        int32_t head = 0, tail = 0;
        /* Labelled on entering the queue, not on leaving, so no face is queued twice and n slots
           suffice. */
        labels[seed] = count;
        queue[tail++] = seed;
        while (head < tail) {
            const MeshFace *face = &mesh->faces[queue[head++]];
            for (int k = 0; k < 3; ++k) {
                const int32_t g = face->neighbour[k], e = face->edge[k];
                if (g < 0 || g >= n || labels[g] >= 0 || (mesh->faces[g].flags & MeshFaceDeleted))
                    continue;
                /* Only this crossing is barred: the two faces still share a label if another path
                   joins them. */
                if (e >= 0 && mesh->edges && e < mesh->edgeCount && (mesh->edges[e].flags & MeshEdgeSection))
                    continue;
                labels[g] = count;
                queue[tail++] = g;
            }
        }
        ++count;
    }
    free(queue);
    return count;
}

double getLabelledFacesArea(const TriangleMesh *mesh, const int32_t *labels, int32_t label)
{
    double area = 0;
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace *face = &mesh->faces[f];
        if (labels[f] != label || (face->flags & MeshFaceDeleted))
            continue;
        const double *a = mesh->vertices[face->v[0]].position, *b = mesh->vertices[face->v[1]].position,
                     *c = mesh->vertices[face->v[2]].position;
        const double u[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] }, w[3] = { c[0] - a[0], c[1] - a[1], c[2] - a[2] };
        const double n[3] = { u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0] };
        /* Half the cross product's length: perpendicular legs of 3 and 4 give 12 / 2 = 6. */
        area += sqrt(dot(n, n)) / 2;
    }
    return area;
}
