/* Cutting a triangle mesh along closed polylines that run over its
 * surface from vertex or edge point to vertex or edge point. Faces whose
 * sides gain points or that a segment crosses are re-triangulated in
 * their own plane, with a vertex where two segments cross inside a face;
 * the segments become edges flagged MeshEdgeSection. */
#include "meshsection.h"

#include "primitives.h"
#include "sort.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Points closer than this along an edge (as a parameter) are one point. */
#define SAME_PARAMETER 1e-12

typedef struct Growable {
    int32_t *items;
    int64_t count, capacity;
} Growable;

static int reserveInts(Growable *g, int64_t n)
{
    if (g->count + n > g->capacity) {
        int64_t capacity = g->capacity > 0 ? g->capacity : 64;
        while (capacity < g->count + n)
            capacity *= 2;
        if (capacity > INT32_MAX)
            return 0;
        int32_t *grown = realloc(g->items, (size_t)capacity * sizeof(int32_t));
        if (!grown)
            return 0;
        g->items = grown;
        g->capacity = capacity;
    }
    return 1;
}

/* values must not point into g itself: a reallocation would move them. */
static int pushInts(Growable *g, const int32_t *values, int64_t n)
{
    if (!reserveInts(g, n))
        return 0;
    memcpy(g->items + g->count, values, (size_t)n * sizeof(int32_t));
    g->count += n;
    return 1;
}

typedef struct Cut {
    const TriangleMesh *mesh;
    int32_t oldVertices;
    double *positions;           /* new vertices after the old ones, 3 each */
    double *normals;
    int32_t newVertices;
    int32_t newCapacity;
    int32_t *pointVertex;        /* per polyline point: its vertex in the new mesh */
    int32_t *edgeFirst;          /* per old edge: its points in edgePoints, by parameter */
    int32_t *edgeCount;
    int32_t *edgePoints;
    Growable faces;              /* triples of the new mesh */
    Growable faceMap;
    Growable chords;             /* face, a, b */
    Growable along;              /* old edge, a, b */
    Growable paths;              /* per chord: n, then its n vertices in order */
} Cut;

static void freeCut(Cut *cut)
{
    free(cut->positions);
    free(cut->normals);
    free(cut->pointVertex);
    free(cut->edgeFirst);
    free(cut->edgeCount);
    free(cut->edgePoints);
    free(cut->faces.items);
    free(cut->faceMap.items);
    free(cut->chords.items);
    free(cut->along.items);
    free(cut->paths.items);
}

/* A new vertex on segment a-b at parameter t: its index, or -1. */
static int32_t addCrossingVertex(Cut *cut, const double *a, const double *na, const double *b, const double *nb,
                                 double t)
{
    if (cut->newVertices >= cut->newCapacity) {
        const int64_t capacity = 2 * (int64_t)(cut->newCapacity > 0 ? cut->newCapacity : 8);
        if ((int64_t)cut->oldVertices + capacity > INT32_MAX)
            return -1;
        double *positions = realloc(cut->positions, (size_t)capacity * 3 * sizeof(double));
        if (positions)
            cut->positions = positions;
        double *normals = positions ? realloc(cut->normals, (size_t)capacity * 3 * sizeof(double)) : NULL;
        if (!normals)
            return -1;
        cut->normals = normals;
        cut->newCapacity = (int32_t)capacity;
    }
    const int32_t v = cut->newVertices++;
    double *p = &cut->positions[3 * (int64_t)v], *n = &cut->normals[3 * (int64_t)v];
    double length = 0;
    for (int c = 0; c < 3; ++c) {
        p[c] = a[c] + t * (b[c] - a[c]);
        n[c] = na[c] + t * (nb[c] - na[c]);
        length += n[c] * n[c];
    }
    if (length > 0)
        for (int c = 0; c < 3; ++c)
            n[c] /= sqrt(length);
    return cut->oldVertices + v;
}

/* Parameter of the point along edge e (a to b), clamped to 0..1. */
static double edgeParameter(const TriangleMesh *mesh, int32_t e, const double *p)
{
    const double *a = mesh->vertices[mesh->edges[e].a].position, *b = mesh->vertices[mesh->edges[e].b].position;
    const double d[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] };
    const double length2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (length2 == 0)
        return 0;
    const double t = ((p[0] - a[0]) * d[0] + (p[1] - a[1]) * d[1] + (p[2] - a[2]) * d[2]) / length2;
    return t < 0 ? 0 : t > 1 ? 1 : t;
}

/* Each polyline point becomes a vertex: an old one, or a new one on its
 * edge shared by the points at the same parameter. 1, or 0. */
static int placePoints(Cut *cut, const SectionPolylinePoint *points, int32_t pointCount)
{
    const TriangleMesh *mesh = cut->mesh;
    const int32_t edges = mesh->edgeCount;
    cut->pointVertex = malloc((size_t)(pointCount > 0 ? pointCount : 1) * sizeof(int32_t));
    cut->edgeFirst = calloc((size_t)edges + 1, sizeof(int32_t));
    cut->edgeCount = calloc((size_t)edges + 1, sizeof(int32_t));
    cut->edgePoints = malloc((size_t)(pointCount > 0 ? pointCount : 1) * sizeof(int32_t));
    DoubleKeyRecord *keys = malloc((size_t)(pointCount > 0 ? pointCount : 1) * sizeof *keys);
    double *parameters = malloc((size_t)(pointCount > 0 ? pointCount : 1) * sizeof(double));
    cut->newCapacity = pointCount > 0 ? pointCount : 1;
    cut->positions = malloc((size_t)cut->newCapacity * 3 * sizeof(double));
    cut->normals = malloc((size_t)cut->newCapacity * 3 * sizeof(double));
    int ok = cut->pointVertex && cut->edgeFirst && cut->edgeCount && cut->edgePoints && keys && parameters
             && cut->positions && cut->normals;

    /* Points at an end of their edge are that end's vertex. */
    for (int32_t i = 0; ok && i < pointCount; ++i) {
        const SectionPolylinePoint *p = &points[i];
        cut->pointVertex[i] = -1;
        if (p->vertex >= 0) {
            ok = p->vertex < mesh->vertexCount && !(mesh->vertices[p->vertex].flags & MeshVertexDeleted);
            cut->pointVertex[i] = p->vertex;
            continue;
        }
        ok = p->edge >= 0 && p->edge < edges && !(mesh->edges[p->edge].flags & MeshEdgeDeleted);
        if (!ok)
            break;
        parameters[i] = edgeParameter(mesh, p->edge, p->position);
        if (parameters[i] <= SAME_PARAMETER)
            cut->pointVertex[i] = mesh->edges[p->edge].a;
        else if (parameters[i] >= 1 - SAME_PARAMETER)
            cut->pointVertex[i] = mesh->edges[p->edge].b;
        else
            ++cut->edgeCount[p->edge];
    }
    if (ok) {
        /* Counted per edge, then laid out and sorted by parameter. */
        int32_t running = 0;
        for (int32_t e = 0; e < edges; ++e) {
            cut->edgeFirst[e] = running;
            running += cut->edgeCount[e];
            cut->edgeCount[e] = 0;
        }
        cut->edgeFirst[edges] = running;
        for (int32_t i = 0; i < pointCount; ++i)
            if (cut->pointVertex[i] < 0) {
                const int32_t e = points[i].edge;
                const int32_t slot = cut->edgeFirst[e] + cut->edgeCount[e]++;
                keys[slot].key = parameters[i];
                keys[slot].payload = i;
            }
        cut->newVertices = 0;
        for (int32_t e = 0; e < edges; ++e) {
            DoubleKeyRecord *run = keys + cut->edgeFirst[e];
            const int32_t n = cut->edgeCount[e];
            sortByDoubleKey(run, n);
            int32_t unique = 0;
            const MeshEdge *edge = &mesh->edges[e];
            for (int32_t k = 0; k < n; ++k) {
                if (unique == 0 || run[k].key - run[unique - 1].key > SAME_PARAMETER) {
                    const int32_t v = cut->newVertices++;
                    const double t = run[k].key;
                    const MeshVertex *a = &mesh->vertices[edge->a], *b = &mesh->vertices[edge->b];
                    double length = 0;
                    for (int c = 0; c < 3; ++c) {
                        cut->positions[3 * (int64_t)v + c] = a->position[c] + t * (b->position[c] - a->position[c]);
                        cut->normals[3 * (int64_t)v + c] = a->normal[c] + t * (b->normal[c] - a->normal[c]);
                        length += cut->normals[3 * (int64_t)v + c] * cut->normals[3 * (int64_t)v + c];
                    }
                    if (length > 0)
                        for (int c = 0; c < 3; ++c)
                            cut->normals[3 * (int64_t)v + c] /= sqrt(length);
                    run[unique++] = run[k];
                    cut->edgePoints[cut->edgeFirst[e] + unique - 1] = cut->oldVertices + v;
                }
                cut->pointVertex[run[k].payload] = cut->oldVertices + cut->newVertices - 1;
            }
            cut->edgeCount[e] = unique;
        }
    }
    free(keys);
    free(parameters);
    return ok;
}

/* Whether the new-mesh vertex lies on old edge e (an end, or a point on it). */
static int onEdge(const Cut *cut, int32_t e, int32_t v)
{
    const MeshEdge *edge = &cut->mesh->edges[e];
    if (v == edge->a || v == edge->b)
        return 1;
    for (int32_t k = 0; k < cut->edgeCount[e]; ++k)
        if (cut->edgePoints[cut->edgeFirst[e] + k] == v)
            return 1;
    return 0;
}

static int faceHasSide(const MeshFace *face, int32_t e)
{
    return face->edge[0] == e || face->edge[1] == e || face->edge[2] == e;
}

/* Sorts one segment of a loop: along an old edge, or a chord of the one
 * face both ends lie on. 1, or 0 when they share no face. */
static int walkSegment(Cut *cut, const SectionPolylinePoint *p, const SectionPolylinePoint *q, int32_t a, int32_t b)
{
    const TriangleMesh *mesh = cut->mesh;
    if (a == b)
        return 1;
    /* The edges each end lies on (an end at a vertex lies on none here). */
    const int32_t ea = a >= cut->oldVertices ? p->edge : -1, eb = b >= cut->oldVertices ? q->edge : -1;
    int32_t common = -1;
    if (ea >= 0 && onEdge(cut, ea, b))
        common = ea;
    else if (eb >= 0 && onEdge(cut, eb, a))
        common = eb;
    else if (a < cut->oldVertices && b < cut->oldVertices) {
        common = findMeshEdge(mesh, a, b);
        if (common < 0)
            common = findMeshEdge(mesh, b, a);
        if (common < 0)
            return 0;
    }
    if (common >= 0) {
        const int32_t record[3] = { common, a, b };
        return pushInts(&cut->along, record, 3);
    }
    const int32_t e = ea >= 0 ? ea : eb;
    const int32_t other = ea >= 0 ? b : a;
    const int32_t otherEdge = ea >= 0 ? eb : ea;
    const int32_t candidates[2] = { mesh->edges[e].faceA, mesh->edges[e].faceB };
    for (int k = 0; k < 2; ++k) {
        const int32_t f = candidates[k];
        if (f < 0 || f >= mesh->faceCount || (mesh->faces[f].flags & MeshFaceDeleted))
            continue;
        const MeshFace *face = &mesh->faces[f];
        if (otherEdge >= 0 ? faceHasSide(face, otherEdge) : indexInTriangle(face->v, other) >= 0) {
            const int32_t record[3] = { f, a, b };
            return pushInts(&cut->chords, record, 3);
        }
    }
    return 0;
}

/* Ear clipping of a polygon given in 2-D; appends triangles of vertex ids.
 * A vertex on a side of a candidate ear keeps it from being an ear, so no
 * point is left in the middle of a side. 1, or 0 when no ear is found. */
static int triangulate(Cut *cut, int32_t face, const int32_t *ids, const double *xy, int32_t n, double tolerance)
{
    int32_t local[64];
    int32_t *order = n <= 64 ? local : malloc((size_t)n * sizeof(int32_t));
    if (!order)
        return 0;
    for (int32_t i = 0; i < n; ++i)
        order[i] = i;
    int32_t m = n, ok = 1;
    while (m >= 3 && ok) {
        int found = 0;
        for (int32_t i = 0; i < m && !found; ++i) {
            const int32_t ip = order[(i + m - 1) % m], ic = order[i], in = order[(i + 1) % m];
            const double *a = &xy[2 * ip], *b = &xy[2 * ic], *c = &xy[2 * in];
            const double area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
            if (area <= tolerance)
                continue;
            int blocked = 0;
            for (int32_t j = 0; j < m && !blocked && m > 3; ++j) {
                const int32_t k = order[j];
                if (k == ip || k == ic || k == in)
                    continue;
                const double *p = &xy[2 * k];
                blocked = (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]) >= -tolerance
                          && (c[0] - b[0]) * (p[1] - b[1]) - (c[1] - b[1]) * (p[0] - b[0]) >= -tolerance
                          && (a[0] - c[0]) * (p[1] - c[1]) - (a[1] - c[1]) * (p[0] - c[0]) >= -tolerance;
            }
            if (blocked)
                continue;
            const int32_t triangle[3] = { ids[ip], ids[ic], ids[in] };
            ok = pushInts(&cut->faces, triangle, 3) && pushInts(&cut->faceMap, &face, 1);
            if (m == 3) {
                m = 0;
            } else {
                memmove(order + i, order + i + 1, (size_t)(m - i - 1) * sizeof(int32_t));
                --m;
            }
            found = 1;
        }
        if (!found)
            ok = 0;
    }
    if (order != local)
        free(order);
    return ok;
}

static const double *vertexPosition(const Cut *cut, int32_t v)
{
    return v < cut->oldVertices ? cut->mesh->vertices[v].position
                                : &cut->positions[3 * (int64_t)(v - cut->oldVertices)];
}

static const double *vertexNormal(const Cut *cut, int32_t v)
{
    return v < cut->oldVertices ? cut->mesh->vertices[v].normal : &cut->normals[3 * (int64_t)(v - cut->oldVertices)];
}

/* Coordinates in the face's plane frame (rows u, v of frame, origin p0). */
static void toFrame(const double *frame, const double *p0, const double *x, double *xy)
{
    const double d[3] = { x[0] - p0[0], x[1] - p0[1], x[2] - p0[2] };
    xy[0] = frame[0] * d[0] + frame[1] * d[1] + frame[2] * d[2];
    xy[1] = frame[3] * d[0] + frame[4] * d[1] + frame[5] * d[2];
}

/* Pieces of a face: runs of vertex ids in a pool, (start, count) each; a
 * split retires its piece (count 0) and adds two. */
typedef struct Pieces {
    Growable pool;
    Growable runs;
} Pieces;

/* The live piece holding both vertices, with their positions in it; -1. */
static int32_t findPiece(const Pieces *pieces, int32_t a, int32_t b, int32_t *ia, int32_t *ib)
{
    for (int32_t p = 0; p < pieces->runs.count / 2; ++p) {
        const int32_t start = pieces->runs.items[2 * p], n = pieces->runs.items[2 * p + 1];
        int32_t sa = -1, sb = -1;
        for (int32_t i = 0; i < n; ++i) {
            if (pieces->pool.items[start + i] == a)
                sa = i;
            if (pieces->pool.items[start + i] == b)
                sb = i;
        }
        if (sa >= 0 && sb >= 0) {
            *ia = sa;
            *ib = sb;
            return p;
        }
    }
    return -1;
}

static int onAnyPiece(const Pieces *pieces, int32_t v)
{
    int32_t ia, ib;
    return findPiece(pieces, v, v, &ia, &ib) >= 0;
}

/* Splits the piece holding path[0] and path[n - 1] along the path, whose
 * inner vertices lie inside it. 1 (also for a path that is already a
 * side), 0 when no piece holds both ends or memory runs out. */
static int splitAlongPath(Pieces *pieces, const int32_t *path, int32_t n)
{
    int32_t ia, ib;
    const int32_t piece = findPiece(pieces, path[0], path[n - 1], &ia, &ib);
    if (piece < 0)
        return 0;
    const int32_t start = pieces->runs.items[2 * piece], m = pieces->runs.items[2 * piece + 1];
    if (n == 2 && ((ia + 1) % m == ib || (ib + 1) % m == ia))
        return 1;
    Growable *pool = &pieces->pool;
    /* One piece walks the old boundary from a to b and returns along the
     * path; the other from b to a and on along the path. */
    const int32_t aToB = (ib - ia + m) % m + 1, bToA = (ia - ib + m) % m + 1;
    if (!reserveInts(pool, aToB + bToA + 2 * (int64_t)n))
        return 0;
    const int32_t first = (int32_t)pool->count;
    for (int32_t k = 0; k < aToB; ++k)
        pool->items[pool->count++] = pool->items[start + (ia + k) % m];
    for (int32_t k = n - 2; k >= 1; --k)
        pool->items[pool->count++] = path[k];
    const int32_t second = (int32_t)pool->count;
    for (int32_t k = 0; k < bToA; ++k)
        pool->items[pool->count++] = pool->items[start + (ib + k) % m];
    for (int32_t k = 1; k <= n - 2; ++k)
        pool->items[pool->count++] = path[k];
    const int32_t added[4] = { first, aToB + n - 2, second, bToA + n - 2 };
    pieces->runs.items[2 * piece + 1] = 0;
    return pushInts(&pieces->runs, added, 4);
}

typedef struct Crossing {
    double t;                    /* along the chord */
    int32_t vertex;
} Crossing;

/* The face's boundary with the points on its sides, split along its
 * chords (with a vertex where two chords cross), each piece triangulated
 * in the face's plane. 1, or 0. */
static int splitFace(Cut *cut, int32_t f, const int32_t *chords, int32_t chordCount)
{
    const TriangleMesh *mesh = cut->mesh;
    const MeshFace *face = &mesh->faces[f];
    Pieces pieces = { { 0 }, { 0 } };
    int ok = 1;
    for (int k = 0; k < 3 && ok; ++k) {
        ok = pushInts(&pieces.pool, &face->v[k], 1);
        const int32_t e = face->edge[k];
        if (!ok)
            break;
        if (e < 0)
            continue;
        const int forward = mesh->edges[e].a == face->v[k];
        const int32_t n = cut->edgeCount[e], *run = cut->edgePoints + cut->edgeFirst[e];
        for (int32_t i = 0; i < n && ok; ++i)
            ok = pushInts(&pieces.pool, &run[forward ? i : n - 1 - i], 1);
    }
    const int32_t boundary[2] = { 0, (int32_t)pieces.pool.count };
    ok = ok && pushInts(&pieces.runs, boundary, 2);
    double frame[9];
    const double *p0 = mesh->vertices[face->v[0]].position;
    ok = ok && buildTriangleFrame(p0, mesh->vertices[face->v[1]].position, mesh->vertices[face->v[2]].position, frame);
    double extent = 0;
    for (int k = 1; k < 3; ++k)
        for (int c = 0; c < 3; ++c)
            extent = fmax(extent, fabs(mesh->vertices[face->v[k]].position[c] - p0[c]));

    /* Where chords cross: one new vertex per crossing, shared by both. */
    Crossing *crossings = NULL;
    int32_t *crossingCounts = calloc((size_t)(chordCount > 0 ? chordCount : 1), sizeof(int32_t));
    const int64_t crossingRoom = (int64_t)chordCount * (chordCount > 0 ? chordCount : 1);
    if (ok && crossingRoom <= INT32_MAX)
        crossings = malloc((size_t)(crossingRoom > 0 ? crossingRoom : 1) * sizeof *crossings);
    ok = ok && crossings && crossingCounts;
    for (int32_t i = 0; i < chordCount && ok; ++i)
        for (int32_t j = i + 1; j < chordCount && ok; ++j) {
            const int32_t a = chords[3 * i + 1], b = chords[3 * i + 2], c = chords[3 * j + 1], d = chords[3 * j + 2];
            if (a == c || a == d || b == c || b == d)
                continue;
            double pa[2], pb[2], pc[2], pd[2], s, t;
            toFrame(frame, p0, vertexPosition(cut, a), pa);
            toFrame(frame, p0, vertexPosition(cut, b), pb);
            toFrame(frame, p0, vertexPosition(cut, c), pc);
            toFrame(frame, p0, vertexPosition(cut, d), pd);
            /* Both parameters strictly inside: chord ends lie on the face's
             * boundary, so chords meet only by crossing. */
            if (!intersectSegments2D(pc, pd, pa, pb, &t) || !intersectSegments2D(pa, pb, pc, pd, &s)
                || t <= SAME_PARAMETER || t >= 1 - SAME_PARAMETER || s <= SAME_PARAMETER || s >= 1 - SAME_PARAMETER)
                continue;
            /* A third chord through the same point shares its vertex. */
            double at[2] = { pa[0] + t * (pb[0] - pa[0]), pa[1] + t * (pb[1] - pa[1]) };
            int32_t vertex = -1;
            for (int32_t k = 0; k < chordCount && vertex < 0; ++k)
                for (int32_t m = 0; m < crossingCounts[k] && vertex < 0; ++m) {
                    double q[2];
                    toFrame(frame, p0, vertexPosition(cut, crossings[(int64_t)k * chordCount + m].vertex), q);
                    if (fabs(q[0] - at[0]) + fabs(q[1] - at[1]) <= 1e-12 * extent)
                        vertex = crossings[(int64_t)k * chordCount + m].vertex;
                }
            if (vertex < 0)
                vertex = addCrossingVertex(cut, vertexPosition(cut, a), vertexNormal(cut, a), vertexPosition(cut, b),
                                           vertexNormal(cut, b), t);
            ok = vertex >= 0;
            const Crossing onI = { t, vertex }, onJ = { s, vertex };
            int seenI = 0, seenJ = 0;
            for (int32_t m = 0; m < crossingCounts[i]; ++m)
                seenI |= crossings[(int64_t)i * chordCount + m].vertex == vertex;
            for (int32_t m = 0; m < crossingCounts[j]; ++m)
                seenJ |= crossings[(int64_t)j * chordCount + m].vertex == vertex;
            if (ok && !seenI)
                crossings[(int64_t)i * chordCount + crossingCounts[i]++] = onI;
            if (ok && !seenJ)
                crossings[(int64_t)j * chordCount + crossingCounts[j]++] = onJ;
        }

    /* Each chord as a path through its crossings; cut into runs between
     * vertices already on a piece's boundary, each run splitting a piece. */
    Growable path = { 0 };
    for (int32_t i = 0; i < chordCount && ok; ++i) {
        Crossing *run = crossings + (int64_t)i * chordCount;
        const int32_t n = crossingCounts[i];
        for (int32_t x = 1; x < n; ++x)
            for (int32_t y = x; y > 0 && run[y].t < run[y - 1].t; --y) {
                const Crossing swap = run[y];
                run[y] = run[y - 1];
                run[y - 1] = swap;
            }
        path.count = 0;
        const int32_t count = n + 2;
        ok = pushInts(&path, &chords[3 * i + 1], 1);
        for (int32_t x = 0; x < n && ok; ++x)
            ok = pushInts(&path, &run[x].vertex, 1);
        ok = ok && pushInts(&path, &chords[3 * i + 2], 1) && pushInts(&cut->paths, &count, 1)
             && pushInts(&cut->paths, path.items, count);
        int32_t from = 0;
        for (int32_t x = 1; x < count && ok; ++x) {
            if (x < count - 1 && !onAnyPiece(&pieces, path.items[x]))
                continue;
            ok = splitAlongPath(&pieces, path.items + from, x - from + 1);
            from = x;
        }
    }
    free(path.items);
    free(crossings);
    free(crossingCounts);

    const double tolerance = 1e-12 * extent * extent;
    double *xy = ok ? malloc((size_t)(pieces.pool.count > 0 ? pieces.pool.count : 1) * 2 * sizeof(double)) : NULL;
    ok = ok && xy;
    for (int32_t p = 0; p < pieces.runs.count / 2 && ok; ++p) {
        const int32_t start = pieces.runs.items[2 * p], n = pieces.runs.items[2 * p + 1];
        if (n == 0)
            continue;
        for (int32_t i = 0; i < n; ++i)
            toFrame(frame, p0, vertexPosition(cut, pieces.pool.items[start + i]), &xy[2 * i]);
        ok = triangulate(cut, f, pieces.pool.items + start, xy, n, tolerance);
    }
    free(xy);
    free(pieces.pool.items);
    free(pieces.runs.items);
    return ok;
}

/* Flags the new mesh's edges along a segment; 1, or 0 when one is missing. */
static int flagEdge(TriangleMesh *result, int32_t a, int32_t b)
{
    int32_t e = findMeshEdge(result, a, b);
    if (e < 0)
        e = findMeshEdge(result, b, a);
    if (e < 0)
        return 0;
    result->edges[e].flags |= MeshEdgeSection;
    return 1;
}

static int flagAlongEdge(const Cut *cut, TriangleMesh *result, int32_t e, int32_t a, int32_t b)
{
    const MeshEdge *edge = &cut->mesh->edges[e];
    const int32_t n = cut->edgeCount[e];
    /* The edge's vertices in order: a end, its points, b end. */
    int32_t ia = -1, ib = -1;
    for (int32_t i = 0; i < n + 2; ++i) {
        const int32_t v = i == 0 ? edge->a : i == n + 1 ? edge->b : cut->edgePoints[cut->edgeFirst[e] + i - 1];
        if (v == a)
            ia = i;
        if (v == b)
            ib = i;
    }
    if (ia < 0 || ib < 0)
        return 0;
    if (ia > ib) {
        const int32_t swap = ia;
        ia = ib;
        ib = swap;
    }
    for (int32_t i = ia; i < ib; ++i) {
        const int32_t v = i == 0 ? edge->a : cut->edgePoints[cut->edgeFirst[e] + i - 1];
        const int32_t w = i + 1 == n + 1 ? edge->b : cut->edgePoints[cut->edgeFirst[e] + i];
        if (!flagEdge(result, v, w))
            return 0;
    }
    return 1;
}

static int compareChordFaces(const void *x, const void *y)
{
    const int32_t *a = x, *b = y;
    return (a[0] > b[0]) - (a[0] < b[0]);
}

TriangleMesh *buildSectionMesh(const TriangleMesh *mesh, const SectionPolylinePoint *points, const int32_t *loopStarts,
                               int32_t loopCount, int32_t **faceMap)
{
    if (faceMap)
        *faceMap = NULL;
    if (!mesh || !mesh->edges || loopCount < 0 || (loopCount > 0 && (!points || !loopStarts)))
        return NULL;
    const int32_t pointCount = loopCount > 0 ? loopStarts[loopCount] : 0;
    for (int32_t k = 0; k < loopCount; ++k)
        if (loopStarts[k] < 0 || loopStarts[k + 1] - loopStarts[k] < 3)
            return NULL;
    Cut cut = { 0 };
    cut.mesh = mesh;
    cut.oldVertices = mesh->vertexCount;
    int ok = placePoints(&cut, points, pointCount);
    for (int32_t k = 0; k < loopCount && ok; ++k) {
        const int32_t first = loopStarts[k], n = loopStarts[k + 1] - first;
        for (int32_t i = 0; i < n && ok; ++i) {
            const int32_t p = first + i, q = first + (i + 1) % n;
            ok = walkSegment(&cut, &points[p], &points[q], cut.pointVertex[p], cut.pointVertex[q]);
        }
    }
    if (ok && cut.chords.count > 0)
        qsort(cut.chords.items, (size_t)(cut.chords.count / 3), 3 * sizeof(int32_t), compareChordFaces);

    /* Faces with chords or points on their sides are split; others copied. */
    int64_t chord = 0;
    for (int32_t f = 0; f < mesh->faceCount && ok; ++f) {
        const MeshFace *face = &mesh->faces[f];
        int64_t chordEnd = chord;
        while (chordEnd < cut.chords.count && cut.chords.items[chordEnd] == f)
            chordEnd += 3;
        if (face->flags & MeshFaceDeleted) {
            chord = chordEnd;
            continue;
        }
        int touched = chordEnd > chord;
        for (int k = 0; k < 3; ++k)
            touched |= face->edge[k] >= 0 && cut.edgeCount[face->edge[k]] > 0;
        if (touched)
            ok = splitFace(&cut, f, cut.chords.items + chord, (int32_t)((chordEnd - chord) / 3));
        else
            ok = pushInts(&cut.faces, face->v, 3) && pushInts(&cut.faceMap, &f, 1);
        chord = chordEnd;
    }

    TriangleMesh *result = NULL;
    double *positions = NULL;
    const int64_t vertexTotal = (int64_t)cut.oldVertices + cut.newVertices;
    if (ok && vertexTotal <= INT32_MAX)
        positions = malloc((size_t)(vertexTotal > 0 ? vertexTotal : 1) * 3 * sizeof(double));
    if (positions) {
        for (int32_t v = 0; v < cut.oldVertices; ++v)
            memcpy(&positions[3 * (int64_t)v], mesh->vertices[v].position, 3 * sizeof(double));
        if (cut.newVertices > 0)
            memcpy(&positions[3 * (int64_t)cut.oldVertices], cut.positions, (size_t)cut.newVertices * 3 * sizeof(double));
        result = createMeshFromArrays(1, positions, 0, (int32_t)vertexTotal, cut.faces.items, 0,
                                      (int32_t)(cut.faces.count / 3), NULL, MeshLinkFaces | MeshBuildEdges);
        free(positions);
    }
    ok = result != NULL;
    if (ok) {
        for (int32_t v = 0; v < cut.oldVertices; ++v)
            memcpy(result->vertices[v].normal, mesh->vertices[v].normal, 3 * sizeof(double));
        for (int32_t v = 0; v < cut.newVertices; ++v)
            memcpy(result->vertices[cut.oldVertices + v].normal, &cut.normals[3 * (int64_t)v], 3 * sizeof(double));
        for (int64_t i = 0; i < cut.paths.count && ok; i += 1 + cut.paths.items[i])
            for (int32_t k = 1; k < cut.paths.items[i] && ok; ++k)
                ok = flagEdge(result, cut.paths.items[i + k], cut.paths.items[i + k + 1]);
        for (int64_t i = 0; i < cut.along.count && ok; i += 3)
            ok = flagAlongEdge(&cut, result, cut.along.items[i], cut.along.items[i + 1], cut.along.items[i + 2]);
    }
    if (ok && faceMap) {
        *faceMap = cut.faceMap.items ? cut.faceMap.items : malloc(sizeof(int32_t));
        cut.faceMap.items = NULL;
        ok = *faceMap != NULL;
    }
    freeCut(&cut);
    if (!ok) {
        freeMesh(result);
        return NULL;
    }
    return result;
}
