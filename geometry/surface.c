/*
 * Builds, frees and processes a triangle surface held in flat arrays, and converts it to and from
 * a TriangleMesh. Vertices are stored as floats or doubles, but the calculations read them through
 * one helper as doubles and round only when storing. Smoothing walks the triangles, visits each
 * used vertex once and averages the neighbours that the ring iterator finds by following links.
 * Normals need only the triangles. Both passes mark vertices in a bit set supplied by the caller,
 * which must be cleared between them: a set bit makes a pass skip that vertex.
 */
#include "surface.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* On success the surface owns the arrays, and the caller's vertices pointer may be stale because a
   conversion can move the block. On failure nothing has been converted: the counts and the record
   come first, and a failed enlargement leaves the old block intact. */
IndexedSurface *createIndexedSurface(int targetDouble, int sourceDouble, void *vertices, int32_t vertexCount,
                                     int32_t *triangles, int32_t triangleCount, int32_t *links)
{
    if (vertexCount < 0 || triangleCount < 0)
        return NULL;
    IndexedSurface *surface = calloc(1, sizeof *surface);
    if (!surface)
        return NULL;
    const size_t values = (size_t)3 * (size_t)vertexCount;
    if (targetDouble && !sourceDouble && values) {
        /* Widened in place from the last coordinate backwards, so that no
         * float is overwritten before it is read. */
        double *wide = realloc(vertices, values * sizeof(double));
        if (!wide) {
            free(surface);
            return NULL;
        }
        const float *narrow = (const float *)wide;
        for (size_t i = values; i-- > 0;)
            wide[i] = narrow[i];
        vertices = wide;
    } else if (!targetDouble && sourceDouble && values) {
        const double *wide = vertices;
        float *narrow = vertices;
        /* Narrowing runs forwards: float i ends at byte 4i + 4, never beyond double i, so no
           unread value is overwritten. If shrinking the block fails, the larger one is kept, so
           this branch cannot fail. */
        for (size_t i = 0; i < values; ++i)
            narrow[i] = (float)wide[i];
        void *shrunk = realloc(vertices, values * sizeof(float));
        if (shrunk)
            vertices = shrunk;
    }
    surface->vertices = vertices;
    surface->triangles = triangles;
    surface->links = links;
    surface->doublePrecision = targetDouble ? 1 : 0;
    surface->vertexCount = vertexCount;
    surface->triangleCount = triangleCount;
    return surface;
}

/* The arrays are released with free, so those handed to createIndexedSurface must come from
   malloc, calloc or realloc. */
void freeIndexedSurface(IndexedSurface *surface)
{
    if (!surface)
        return;
    free(surface->vertices);
    free(surface->normals);
    free(surface->triangles);
    free(surface->links);
    free(surface);
}

static void readVertex(const IndexedSurface *surface, int32_t v, double *p)
{
    if (surface->doublePrecision) {
        memcpy(p, (const double *)surface->vertices + 3 * (size_t)v, 3 * sizeof(double));
    } else {
        const float *f = (const float *)surface->vertices + 3 * (size_t)v;
        p[0] = f[0];
        p[1] = f[1];
        p[2] = f[2];
    }
}

static void writeVertex(IndexedSurface *surface, int32_t v, const double *p)
{
    if (surface->doublePrecision) {
        memcpy((double *)surface->vertices + 3 * (size_t)v, p, 3 * sizeof(double));
    } else {
        float *f = (float *)surface->vertices + 3 * (size_t)v;
        f[0] = (float)p[0];
        f[1] = (float)p[1];
        f[2] = (float)p[2];
    }
}

/* Returns whether the bit of v was already set, and sets it. Vertex 37 is bit 5 of word 1. v must
   not be negative, and bits needs one word for every 32 vertices, rounded up. */
static int testAndMark(uint32_t *bits, int32_t v)
{
    const uint32_t mask = 1u << (v & 31);
    if (bits[v >> 5] & mask)
        return 1;
    bits[v >> 5] |= mask;
    return 0;
}

int computeSurfaceNormals(IndexedSurface *surface, uint32_t *visited)
{
    const size_t values = (size_t)3 * (size_t)surface->vertexCount;
    const size_t size = surface->doublePrecision ? sizeof(double) : sizeof(float);
    if (!surface->normals) {
        /* Asking for at least one element keeps an empty surface from getting a null that would
           look like a failed allocation. */
        surface->normals = calloc(values ? values : 1, size);
        if (!surface->normals)
            return 0;
    } else {
        memset(surface->normals, 0, values * size);
    }
    /* Sums in double whatever the precision, stored back per vertex. */
    double *sums = calloc(values ? values : 1, sizeof(double));
    if (!sums)
        return 0;
    const int32_t *t = surface->triangles;
    for (int32_t i = 0; i < surface->triangleCount; ++i, t += 3) {
        double a[3], b[3], c[3];
        readVertex(surface, t[0], a);
        readVertex(surface, t[1], b);
        readVertex(surface, t[2], c);
        const double e1[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] };
        const double e2[3] = { c[0] - a[0], c[1] - a[1], c[2] - a[2] };
        double n[3] = { e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0] };
        const double length = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        /* A triangle without area has a zero cross product. It stays zero and adds nothing to its
           corners, instead of dividing by zero. */
        if (length != 0.0)
            for (int k = 0; k < 3; ++k)
                n[k] /= length;
        for (int corner = 0; corner < 3; ++corner)
            for (int k = 0; k < 3; ++k)
                sums[3 * (size_t)t[corner] + k] += n[k];
    }
    t = surface->triangles;
    for (int32_t i = 0; i < surface->triangleCount; ++i, t += 3)
        for (int corner = 0; corner < 3; ++corner) {
            const int32_t v = t[corner];
            /* The normals were zeroed above, so a vertex whose bit is set on entry, or that no
               triangle uses, ends with a zero normal. */
            if (testAndMark(visited, v))
                continue;
            double *n = &sums[3 * (size_t)v];
            const double length = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (int k = 0; k < 3; ++k) {
                /* Opposite face normals can cancel to a zero sum, which is stored as zero. */
                const double value = length > 0.0 ? n[k] / length : 0.0;
                if (surface->doublePrecision)
                    ((double *)surface->normals)[3 * (size_t)v + k] = value;
                else
                    ((float *)surface->normals)[3 * (size_t)v + k] = (float)value;
            }
        }
    free(sums);
    return 1;
}

enum { RingForward = 0, RingBackward = 2, RingEnded = 3 };

static int validTriangle(const IndexedSurface *surface, int32_t t)
{
    return t >= 0 && t < surface->triangleCount;
}

static int cornerOf(const IndexedSurface *surface, int32_t t, int32_t vertex)
{
    const int32_t *triple = surface->triangles + 3 * (size_t)t;
    for (int k = 0; k < 3; ++k)
        if (triple[k] == vertex)
            return k;
    return -1;
}

static int32_t endRing(SurfaceRingIterator *state, int32_t result)
{
    state->direction = RingEnded;
    return result;
}

/* The state is marked ended before the checks, so after a -1 from here nextSurfaceRingVertex also
   returns -1 without reading the unset fields. */
int32_t firstSurfaceRingVertex(const IndexedSurface *surface, int32_t vertex, int32_t triangle,
                               SurfaceRingIterator *state)
{
    state->vertex = vertex;
    state->direction = RingEnded;
    state->steps = 0;
    if (!surface->links || !validTriangle(surface, triangle))
        return -1;
    const int k = cornerOf(surface, triangle, vertex);
    if (k < 0)
        return -1;
    state->startTriangle = state->lastTriangle = triangle;
    /* With the vertex at corner k, link k leads across the edge to the neighbour just returned.
       Going forward always crosses this edge, going backward the one at (k + 2) % 3. */
    state->currentTriangle = surface->links[3 * (size_t)triangle + k];
    state->direction = RingForward;
    return surface->triangles[3 * (size_t)triangle + (k + 1) % 3];
}

int32_t nextSurfaceRingVertex(const IndexedSurface *surface, SurfaceRingIterator *state)
{
    /* A sound ring ends before this limit. It stops links that circle without coming back to the
       start, which matters most going backward, where the start is not compared. */
    if (state->direction == RingEnded || ++state->steps > surface->triangleCount + 1)
        return endRing(state, -1);
    const int32_t vertex = state->vertex;
    if (state->direction == RingForward) {
        if (state->currentTriangle == state->startTriangle)
            return endRing(state, -1);
        if (validTriangle(surface, state->currentTriangle)) {
            const int32_t t = state->currentTriangle;
            const int k = cornerOf(surface, t, vertex);
            if (k < 0)
                return endRing(state, -1);
            state->lastTriangle = t;
            state->currentTriangle = surface->links[3 * (size_t)t + k];
            return surface->triangles[3 * (size_t)t + (k + 1) % 3];
        }
        /* A border going forward: turn back past the start triangle. */
        const int32_t start = state->startTriangle;
        const int k = cornerOf(surface, start, vertex);
        if (k < 0)
            return endRing(state, -1);
        /* Take triangles 0 = (0, 1, 2) and 1 = (0, 2, 3) round vertex 0, starting at 0. The first
           call gives 1 and meets the border; link 2 leads back to triangle 1, which gives 2, and
           its far corner 3 closes the fan. With no triangle behind the start, its own far corner
           is the last vertex. */
        const int32_t back = surface->links[3 * (size_t)start + (k + 2) % 3];
        if (!validTriangle(surface, back))
            return endRing(state, surface->triangles[3 * (size_t)start + (k + 2) % 3]);
        state->startTriangle = state->currentTriangle = back;
        state->direction = RingBackward;
    }
    if (validTriangle(surface, state->currentTriangle)) {
        const int32_t t = state->currentTriangle;
        const int k = cornerOf(surface, t, vertex);
        if (k < 0)
            return endRing(state, -1);
        state->lastTriangle = t;
        state->currentTriangle = surface->links[3 * (size_t)t + (k + 2) % 3];
        return surface->triangles[3 * (size_t)t + (k + 1) % 3];
    }
    /* The backward walk has reached the other border. The last triangle's remaining corner has not
       been returned yet, so it is given once before the ring ends. */
    const int k = cornerOf(surface, state->lastTriangle, vertex);
    return endRing(state, k < 0 ? -1 : surface->triangles[3 * (size_t)state->lastTriangle + (k + 2) % 3]);
}

/* Vertices visited later average neighbours that have already moved, so triangle order affects the
   result. The vertex's own position does not count, and border vertices move too. Existing normals
   are left as they were. */
void smoothSurfaceVertices(IndexedSurface *surface, uint32_t *visited)
{
    if (!surface->links)
        return;
    const int32_t *t = surface->triangles;
    for (int32_t i = 0; i < surface->triangleCount; ++i, t += 3)
        for (int corner = 0; corner < 3; ++corner) {
            const int32_t v = t[corner];
            if (testAndMark(visited, v))
                continue;
            SurfaceRingIterator state;
            double sum[3] = { 0.0, 0.0, 0.0 };
            int count = 0;
            /* Triangle i contains v, so it can start the ring. Only the fan linked to it is
               averaged; another fan touching v without a link is not reached. */
            for (int32_t r = firstSurfaceRingVertex(surface, v, i, &state); r >= 0;
                 r = nextSurfaceRingVertex(surface, &state)) {
                double p[3];
                readVertex(surface, r, p);
                for (int k = 0; k < 3; ++k)
                    sum[k] += p[k];
                ++count;
            }
            if (count == 0)
                continue;
            for (int k = 0; k < 3; ++k)
                sum[k] /= count;
            writeVertex(surface, v, sum);
        }
}

TriangleMesh *createMeshFromSurface(const IndexedSurface *surface, int flags)
{
    return createMeshFromArrays(surface->doublePrecision, surface->vertices, 0, surface->vertexCount,
                                surface->triangles, 0, surface->triangleCount, surface->links, flags);
}

IndexedSurface *copyIndexedSurface(const TriangleMesh *mesh, int doublePrecision, int flags)
{
    const size_t vertices = (size_t)(mesh->vertexCount > 0 ? mesh->vertexCount : 0);
    const size_t faces = (size_t)(mesh->faceCount > 0 ? mesh->faceCount : 0);
    /* Negative counts are sized as zero here, but createIndexedSurface receives them unchanged and
       refuses them, so the arrays are freed below. */
    void *positions = malloc((vertices ? vertices : 1) * 3 * (doublePrecision ? sizeof(double) : sizeof(float)));
    int32_t *triangles = malloc((faces ? faces : 1) * 3 * sizeof(int32_t));
    int32_t *links = (flags & 1) ? malloc((faces ? faces : 1) * 3 * sizeof(int32_t)) : NULL;
    if (!positions || !triangles || ((flags & 1) && !links)) {
        free(positions);
        free(triangles);
        free(links);
        return NULL;
    }
    for (size_t v = 0; v < vertices; ++v)
        for (int k = 0; k < 3; ++k) {
            if (doublePrecision)
                ((double *)positions)[3 * v + k] = mesh->vertices[v].position[k];
            else
                ((float *)positions)[3 * v + k] = (float)mesh->vertices[v].position[k];
        }
    for (size_t f = 0; f < faces; ++f)
        for (int k = 0; k < 3; ++k) {
            triangles[3 * f + k] = mesh->faces[f].v[k];
            if (links)
                links[3 * f + k] = mesh->faces[f].neighbour[k];
        }
    const int precision = doublePrecision ? 1 : 0;
    /* Equal source and target precision means no conversion, so positions is not reallocated and
       can still be freed here on failure. */
    IndexedSurface *surface = createIndexedSurface(precision, precision, positions, mesh->vertexCount, triangles,
                                                   mesh->faceCount, links);
    if (!surface) {
        free(positions);
        free(triangles);
        free(links);
    }
    return surface;
}
