/*
 * Builds the connected triangle mesh that geodesic distances are computed on, and finds where a
 * point lies on it. The creation functions check the corners, copy the input into one zeroed block
 * and end in finishGeodesicMesh, which settles neighbours, then edges, then saddle flags. That
 * order is needed: the edge pass records the triangle of each vertex from which the saddle pass
 * walks. The walks rely on one convention, that side k leaves corner k and that the two triangles
 * of an interior side run it in opposite directions. When a build step fails, the mesh is released
 * and the caller gets null.
 */
#include "geodesic.h"

#include "primitives.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

static size_t alignUp(size_t size)
{
    /* Rounds up to a multiple of 16, so 20 becomes 35 and then 32, and 32 stays 32. */
    return (size + 15) & ~(size_t)15;
}

GeodesicMesh *allocGeodesicMesh(int32_t vertexCount, int32_t triangleCount)
{
    if (vertexCount < 0 || triangleCount < 0)
        return NULL;
    const uint64_t v = (uint64_t)vertexCount, t = (uint64_t)triangleCount;
    /* The mesh and its per-vertex and per-triangle arrays share one block, so a single free
       releases them. The pointers below are carved in the order and with the rounding summed here;
       a new array has to be added in both places. The triangles come last and need no rounding. */
    const uint64_t total = alignUp(sizeof(GeodesicMesh)) + alignUp(v * 3 * sizeof(double))
                           + 2 * alignUp(v * sizeof(int32_t)) + alignUp(v) + t * sizeof(GeodesicTriangle);
    char *block = (char *)checkedCalloc(1, total);
    if (!block)
        return NULL;
    GeodesicMesh *mesh = (GeodesicMesh *)block;
    char *at = block + alignUp(sizeof(GeodesicMesh));
    mesh->positions = (double *)at;
    at += alignUp(v * 3 * sizeof(double));
    mesh->vertexEdge = (int32_t *)at;
    at += alignUp(v * sizeof(int32_t));
    mesh->vertexTriangle = (int32_t *)at;
    at += alignUp(v * sizeof(int32_t));
    mesh->vertexFlags = (uint8_t *)at;
    at += alignUp(v);
    mesh->triangles = (GeodesicTriangle *)at;
    mesh->vertexCount = vertexCount;
    mesh->triangleCount = triangleCount;
    /* Zero is a valid index, so the zeroed block is not enough: -1 marks a source, edge, triangle
       or neighbour that is not set. */
    mesh->sourceVertex = mesh->sourceTriangle = mesh->sourceEdge = -1;
    for (int32_t i = 0; i < vertexCount; ++i)
        mesh->vertexTriangle[i] = mesh->vertexEdge[i] = -1;
    for (int32_t i = 0; i < triangleCount; ++i) {
        GeodesicTriangle *tri = &mesh->triangles[i];
        for (int k = 0; k < 3; ++k)
            tri->vertices[k] = tri->edges[k] = tri->neighbours[k] = -1;
        tri->targetList = -1;
    }
    mesh->distanceBound = INFINITY;
    return mesh;
}

void freeGeodesicMesh(GeodesicMesh *mesh)
{
    if (!mesh)
        return;
    /* Edges, targets and target lists have allocations of their own; the arrays carved from the
       block go with the final free. */
    free(mesh->edges);
    /* The pools are released only after both were set up, because buildGeodesicEdges may have
       failed before that. */
    if (mesh->poolsReady) {
        releaseBlockPool(&mesh->windowPool);
        releaseBlockPool(&mesh->nodePool);
    }
    if (mesh->triangleTargets)
        for (int32_t i = 0; i < mesh->triangleTargetsCount; ++i)
            free(mesh->triangleTargets[i].targets);
    free(mesh->triangleTargets);
    free(mesh->targets);
    free(mesh);
}

/* The corner index is also the index of the side that leaves the vertex, which the fan walks and
   the edge numbering use. */
int vertexIndexInTriangle(const int32_t *vertices, int32_t vertex)
{
    for (int k = 0; k < 3; ++k)
        if (vertices[k] == vertex)
            return k;
    return -1;
}

double edgeLength(const GeodesicMesh *mesh, int32_t a, int32_t b)
{
    /* The 64-bit index keeps 3 * a from overflowing for large vertex numbers. */
    const double *p = &mesh->positions[3 * (int64_t)a], *q = &mesh->positions[3 * (int64_t)b];
    const double d[3] = { q[0] - p[0], q[1] - p[1], q[2] - p[2] };
    return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

double geodesicEdgeLength(const GeodesicMesh *mesh, int32_t edge)
{
    return edgeLength(mesh, mesh->edges[edge].start, mesh->edges[edge].end);
}

/* Links the triangles across their sides and returns the number of linked sides, so an interior
   edge counts twice; -1 means no memory or a side that cannot be paired. It first groups the
   triangles by vertex, then searches only the group of a side's first corner. For triangles
   (0,1,2) and (2,1,3), side 1 of the first pairs with side 0 of the second and the result is 2. */
int buildTriangleAdjacency(GeodesicMesh *mesh)
{
    const int32_t n = mesh->vertexCount, t = mesh->triangleCount;
    int32_t *offsets = (int32_t *)checkedCalloc((uint64_t)n + 1 + 3 * (uint64_t)t, sizeof(int32_t));
    if (!offsets)
        return -1;
    int32_t *lists = offsets + n + 1;
    /* Counting one slot further on lets the running sum turn counts into start offsets. In the
       example above the vertices have 1, 2, 2 and 1 triangles, giving offsets 0, 1, 3, 5, 6. */
    for (int32_t i = 0; i < t; ++i)
        for (int k = 0; k < 3; ++k)
            ++offsets[mesh->triangles[i].vertices[k] + 1];
    for (int32_t v = 0; v < n; ++v)
        offsets[v + 1] += offsets[v];
    int32_t *fill = (int32_t *)checkedMalloc(((uint64_t)n + 1) * sizeof(int32_t));
    if (!fill) {
        free(offsets);
        return -1;
    }
    /* A second copy serves as write cursors, since the offsets themselves are still needed to
       bound the search. */
    memcpy(fill, offsets, ((size_t)n + 1) * sizeof(int32_t));
    for (int32_t i = 0; i < t; ++i)
        for (int k = 0; k < 3; ++k)
            lists[fill[mesh->triangles[i].vertices[k]]++] = i;
    free(fill);
    int linked = 0;
    for (int32_t i = 0; i < t; ++i) {
        GeodesicTriangle *tri = &mesh->triangles[i];
        for (int k = 0; k < 3; ++k) {
            const int32_t a = tri->vertices[k], b = tri->vertices[(k + 1) % 3];
            tri->neighbours[k] = -1;
            for (int32_t j = offsets[a]; j < offsets[a + 1]; ++j) {
                const int32_t s = lists[j];
                if (s == i)
                    continue;
                const int32_t *u = mesh->triangles[s].vertices;
                const int at = vertexIndexInTriangle(u, b);
                if (at < 0)
                    continue;
                /* The other triangle must run the side from b to a. Running it from a to b means
                   opposite orientation, and a second match means three triangles on one edge; both
                   reject the mesh. */
                if (u[(at + 1) % 3] != a || tri->neighbours[k] != -1) {
                    free(offsets);
                    return -1;
                }
                tri->neighbours[k] = s;
                ++linked;
            }
            /* Only the start of the open side is marked: where consistently oriented triangles
               form one open fan round a vertex, one open side leaves it and another arrives. */
            if (tri->neighbours[k] == -1)
                mesh->vertexFlags[a] |= GeodesicBoundary;
        }
    }
    free(offsets);
    return linked;
}

/* Numbers the edges, records one triangle and one edge for each vertex in use, and prepares empty
   window pools. It needs the neighbours in place and the edge count they imply; running out of
   numbers returns 0. For (0,1,2) and (2,1,3) the first triangle creates edges 0 to 2, and the
   second takes over edge 1 and creates 3 and 4. */
int buildGeodesicEdges(GeodesicMesh *mesh, int32_t edgeCount)
{
    if (edgeCount < 0)
        return 0;
    /* An array of the right size is kept, as each entry is filled again below. */
    if (!mesh->edges || mesh->edgeCount != edgeCount) {
        free(mesh->edges);
        mesh->edges = (GeodesicEdge *)checkedCalloc((uint64_t)(edgeCount ? edgeCount : 1), sizeof(GeodesicEdge));
        if (!mesh->edges)
            return 0;
    }
    mesh->edgeCount = edgeCount;
    for (int32_t i = 0; i < mesh->triangleCount; ++i)
        for (int k = 0; k < 3; ++k)
            mesh->triangles[i].edges[k] = -1;
    int32_t next = 0;
    for (int32_t i = 0; i < mesh->triangleCount; ++i) {
        GeodesicTriangle *tri = &mesh->triangles[i];
        /* Later triangles overwrite earlier ones, so a vertex ends up with the last triangle that
           uses it. */
        for (int k = 0; k < 3; ++k)
            mesh->vertexTriangle[tri->vertices[k]] = i;
        for (int k = 0; k < 3; ++k) {
            /* The side already got its number from the neighbour, which came earlier in the loop. */
            if (tri->edges[k] != -1)
                continue;
            if (next >= edgeCount)
                return 0;
            const int32_t a = tri->vertices[k], b = tri->vertices[(k + 1) % 3];
            GeodesicEdge *edge = &mesh->edges[next];
            /* Start and end follow the triangle that creates the edge, triangleA; triangleB meets
               the same edge from end to start. Code that measures along an edge has to allow for
               that. */
            edge->start = a;
            edge->end = b;
            edge->triangleA = i;
            edge->triangleB = tri->neighbours[k];
            edge->windowsA = edge->windowsB = NULL;
            mesh->vertexEdge[a] = mesh->vertexEdge[b] = next;
            tri->edges[k] = next;
            if (tri->neighbours[k] >= 0) {
                GeodesicTriangle *other = &mesh->triangles[tri->neighbours[k]];
                /* The neighbour runs this side from b to a, so its side index is the position of
                   b. This needs neighbour links that are mutual. */
                const int j = vertexIndexInTriangle(other->vertices, b);
                other->edges[j] = next;
            }
            ++next;
        }
    }
    /* Pools from an earlier build go first; the window lists that could point into them were
       cleared in the loop above. */
    if (mesh->poolsReady) {
        releaseBlockPool(&mesh->windowPool);
        releaseBlockPool(&mesh->nodePool);
        mesh->poolsReady = 0;
    }
    /* Ten entries per edge, so 5 edges give blocks of 50. Above 104857 edges the cap of 1048576
       applies, which also keeps the count within 32 bits. */
    const int64_t perBlock = 10 * (int64_t)(edgeCount ? edgeCount : 1);
    const int32_t entries = perBlock > (1 << 20) ? (1 << 20) : (int32_t)perBlock;
    if (!initBlockPool(&mesh->windowPool, (int32_t)sizeof(GeodesicWindow), entries))
        return 0;
    if (!initBlockPool(&mesh->nodePool, (int32_t)sizeof(OrderedQueueNode), entries)) {
        /* poolsReady is still 0 here, so freeGeodesicMesh would not release the first pool. */
        releaseBlockPool(&mesh->windowPool);
        return 0;
    }
    mesh->poolsReady = 1;
    return 1;
}

/* For a vertex flagged as boundary, steps back across the side arriving at it until that side is
   open. A walk across the leaving sides from there covers the fan up to its other open side. Other
   vertices may start at their recorded triangle, and -1 comes back for a vertex without triangles. */
int32_t firstTriangleOfVertex(const GeodesicMesh *mesh, int32_t vertex)
{
    const int32_t start = mesh->vertexTriangle[vertex];
    if (start < 0 || !(mesh->vertexFlags[vertex] & GeodesicBoundary))
        return start;
    int32_t t = start;
    /* The limit ends the walk on links that circle without meeting the start again. */
    for (int32_t steps = 0; steps <= mesh->triangleCount; ++steps) {
        const int k = vertexIndexInTriangle(mesh->triangles[t].vertices, vertex);
        if (k < 0)
            return start;
        const int32_t previous = mesh->triangles[t].neighbours[(k + 2) % 3];
        if (previous < 0)
            return t;
        if (previous == start)
            return start;
        t = previous;
    }
    return start;
}

static double cornerAngle(const GeodesicMesh *mesh, int32_t v, int32_t a, int32_t b)
{
    const double *p = &mesh->positions[3 * (int64_t)v];
    const double *q = &mesh->positions[3 * (int64_t)a], *r = &mesh->positions[3 * (int64_t)b];
    double u[3], w[3];
    for (int i = 0; i < 3; ++i) {
        u[i] = q[i] - p[i];
        w[i] = r[i] - p[i];
    }
    const double lu = sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double lw = sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    /* A side of length zero has no direction; it adds no angle instead of a NaN that would spoil
       the sum. */
    if (lu == 0 || lw == 0)
        return 0;
    double c = (u[0] * w[0] + u[1] * w[1] + u[2] * w[2]) / (lu * lw);
    /* Rounding can push the cosine slightly past 1 or -1, where acos returns NaN. */
    c = c < -1 ? -1 : (c > 1 ? 1 : c);
    return acos(c);
}

/* Adds up the corner angles met while walking round each vertex and flags those with more than a
   full turn. Seven corners of 60 degrees make 420 and give a saddle; the three right angles of a
   cube corner make 270 and do not. Returns the number of saddles, or -1 when a walk neither closes
   nor reaches an open side, or enters a triangle without the vertex. */
int markSaddleVertices(GeodesicMesh *mesh)
{
    int saddles = 0;
    for (int32_t v = 0; v < mesh->vertexCount; ++v) {
        if (mesh->vertexTriangle[v] < 0)
            continue;
        const int32_t start = firstTriangleOfVertex(mesh, v);
        int32_t t = start;
        double sum = 0;
        for (int32_t steps = 0;; ++steps) {
            if (steps > mesh->triangleCount)
                return -1;
            const GeodesicTriangle *tri = &mesh->triangles[t];
            const int k = vertexIndexInTriangle(tri->vertices, v);
            if (k < 0)
                return -1;
            sum += cornerAngle(mesh, v, tri->vertices[(k + 1) % 3], tri->vertices[(k + 2) % 3]);
            /* Crossing the side that leaves the vertex is the opposite direction to
               firstTriangleOfVertex, so a walk begun at its result does not stop early. */
            t = tri->neighbours[k];
            if (t < 0 || t == start)
                break;
        }
        if (sum > 6.283185307179586) {
            mesh->vertexFlags[v] |= GeodesicSaddle;
            ++saddles;
        }
    }
    return saddles;
}

/* Adjacency (computed or checked copy), edges, saddles; the mesh, or null
 * with it released. */
static GeodesicMesh *finishGeodesicMesh(GeodesicMesh *mesh, const int32_t *neighbours)
{
    int64_t linked = 0;
    if (neighbours) {
        for (int32_t i = 0; i < mesh->triangleCount; ++i)
            for (int k = 0; k < 3; ++k) {
                const int32_t s = neighbours[3 * (int64_t)i + k];
                /* Given neighbours are checked for range only; their being mutual is left to the
                   caller. */
                if (s < -1 || s >= mesh->triangleCount) {
                    freeGeodesicMesh(mesh);
                    return NULL;
                }
                mesh->triangles[i].neighbours[k] = s;
                linked += s >= 0;
            }
    } else {
        linked = buildTriangleAdjacency(mesh);
    }
    if (linked < 0) {
        freeGeodesicMesh(mesh);
        return NULL;
    }
    /* Each linked pair of sides is one edge, so half the linked sides are taken off. A closed
       tetrahedron has 12 sides, all linked, and 6 edges; two triangles sharing a side have 6 - 1 =
       5. */
    const int64_t edges = 3 * (int64_t)mesh->triangleCount - linked / 2;
    /* The saddle pass has to come after the edges, which set vertexTriangle. */
    if (edges > INT32_MAX || !buildGeodesicEdges(mesh, (int32_t)edges) || markSaddleVertices(mesh) < 0) {
        freeGeodesicMesh(mesh);
        return NULL;
    }
    return mesh;
}

/* Corners inside [0, V) and distinct: adjacency and fan walks index with
 * them, and a triangle repeating a corner has no sides to walk across. */
static int validTriangle(const int32_t *v, int32_t vertexCount)
{
    for (int k = 0; k < 3; ++k)
        if (v[k] < 0 || v[k] >= vertexCount)
            return 0;
    return v[0] != v[1] && v[1] != v[2] && v[2] != v[0];
}

GeodesicMesh *createGeodesicMesh(const double *positions, int32_t vertexCount, const int32_t *triangles,
                                 const int32_t *neighbours, int32_t triangleCount)
{
    if (!positions || !triangles || vertexCount <= 0 || triangleCount <= 0)
        return NULL;
    for (int32_t i = 0; i < triangleCount; ++i)
        if (!validTriangle(&triangles[3 * (int64_t)i], vertexCount))
            return NULL;
    GeodesicMesh *mesh = allocGeodesicMesh(vertexCount, triangleCount);
    if (!mesh)
        return NULL;
    /* Positions and corners are copied, so the caller may release its arrays as soon as this
       returns. */
    memcpy(mesh->positions, positions, (size_t)vertexCount * 3 * sizeof(double));
    for (int32_t i = 0; i < triangleCount; ++i)
        memcpy(mesh->triangles[i].vertices, &triangles[3 * (int64_t)i], 3 * sizeof(int32_t));
    return finishGeodesicMesh(mesh, neighbours);
}

GeodesicMesh *createGeodesicMeshFromTriangleMesh(const TriangleMesh *source)
{
    if (!source || source->vertexCount <= 0 || source->faceCount <= 0)
        return NULL;
    for (int32_t i = 0; i < source->faceCount; ++i)
        if (!validTriangle(source->faces[i].v, source->vertexCount))
            return NULL;
    GeodesicMesh *mesh = allocGeodesicMesh(source->vertexCount, source->faceCount);
    if (!mesh)
        return NULL;
    for (int32_t v = 0; v < source->vertexCount; ++v)
        memcpy(&mesh->positions[3 * (int64_t)v], source->vertices[v].position, 3 * sizeof(double));
    for (int32_t i = 0; i < source->faceCount; ++i)
        memcpy(mesh->triangles[i].vertices, source->faces[i].v, 3 * sizeof(int32_t));
    return finishGeodesicMesh(mesh, NULL);
}

/* Undoes the index x + sizeX * (y + sizeY * z), then adds the map's lower bounds. With sizes 4 and
   3, index 17 gives x = 1, y = 4 % 3 = 1 and z = 4 / 3 = 1. */
static void voxelPosition(const VoxelMap *map, int64_t index, double *p)
{
    const int64_t sx = map->sizeX, sy = map->sizeY;
    p[0] = (double)(index % sx + map->xMin);
    p[1] = (double)(index / sx % sy + map->yMin);
    p[2] = (double)(index / sx / sy + map->zMin);
}

/* Keeps the shell's own vertices and links, so two vertices on the same voxel stay apart;
   createGeodesicMeshFromShell merges them. */
GeodesicMesh *createGeodesicMeshFromShellSurface(const ShellMesh *shell)
{
    if (!shell || !shell->map || !shell->vertexVoxels || !shell->triangles)
        return NULL;
    double *positions = (double *)checkedMalloc((uint64_t)(shell->vertexCount ? shell->vertexCount : 1) * 3
                                                * sizeof(double));
    if (!positions)
        return NULL;
    for (int32_t v = 0; v < shell->vertexCount; ++v)
        voxelPosition(shell->map, shell->vertexVoxels[v], &positions[3 * (int64_t)v]);
    GeodesicMesh *mesh = createGeodesicMesh(positions, shell->vertexCount, shell->triangles, shell->links,
                                            shell->triangleCount);
    free(positions);
    return mesh;
}

static int compareInt32(const void *a, const void *b)
{
    const int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
    /* Comparing instead of subtracting avoids overflow for values far apart. */
    return (x > y) - (x < y);
}

/* Makes one mesh vertex per voxel and computes the neighbours afresh, since merging vertices can
   join triangles the shell keeps apart. The result is null when the merged triangles repeat a
   corner or no longer pair up. */
GeodesicMesh *createGeodesicMeshFromShell(const ShellMesh *shell)
{
    if (!shell || !shell->map || !shell->triangles || !shell->vertexVoxels || shell->triangleCount <= 0)
        return NULL;
    /* Each voxel the triangles use, once, in ascending order. */
    const int64_t corners = 3 * (int64_t)shell->triangleCount;
    /* The buffers are sized for the case that no two corners share a voxel. */
    int32_t *voxels = (int32_t *)checkedMalloc((uint64_t)corners * sizeof(int32_t));
    int32_t *triangles = (int32_t *)checkedMalloc((uint64_t)corners * sizeof(int32_t));
    double *positions = (double *)checkedMalloc((uint64_t)corners * 3 * sizeof(double));
    GeodesicMesh *mesh = NULL;
    if (voxels && triangles && positions) {
        int ok = 1;
        for (int64_t i = 0; i < corners && ok; ++i) {
            const int32_t v = shell->triangles[i];
            /* The index is checked before it is used to read a voxel, and the loop stops at the
               first bad one. */
            ok = v >= 0 && v < shell->vertexCount;
            voxels[i] = ok ? shell->vertexVoxels[v] : 0;
        }
        if (ok) {
            qsort(voxels, (size_t)corners, sizeof(int32_t), compareInt32);
            /* Sorting has put equal voxels side by side, so comparing with the last one kept is
               enough: 4, 9, 9 shrinks to 4, 9. */
            int32_t unique = 0;
            for (int64_t i = 0; i < corners; ++i)
                if (unique == 0 || voxels[unique - 1] != voxels[i])
                    voxels[unique++] = voxels[i];
            for (int64_t i = 0; i < corners; ++i) {
                const int32_t voxel = shell->vertexVoxels[shell->triangles[i]];
                /* The search finds each voxel, because the list was made from these same corners.
                   Its position in the list is the new vertex number, 1 for voxel 9 in the example. */
                const int32_t *found = (const int32_t *)bsearch(&voxel, voxels, (size_t)unique, sizeof(int32_t),
                                                                compareInt32);
                triangles[i] = (int32_t)(found - voxels);
            }
            for (int32_t v = 0; v < unique; ++v)
                voxelPosition(shell->map, voxels[v], &positions[3 * (int64_t)v]);
            mesh = createGeodesicMesh(positions, unique, triangles, NULL, shell->triangleCount);
        }
    }
    free(voxels);
    free(triangles);
    free(positions);
    return mesh;
}

int pointAtTriangleVertex(const double *d)
{
    for (int k = 0; k < 3; ++k) {
        const double a = d[(k + 1) % 3], b = d[(k + 2) % 3];
        /* The tolerance scales with the larger of the other two distances, so it works at any mesh
           size. The comparison is strict: three zero distances match no corner. */
        if ((a > b ? a : b) * 1e-12 > d[k])
            return k;
    }
    return -1;
}

/* Returns the triangle nearest to the point, with the nearest point on it and that point's
   distances to the three corners; either output may be null. A hint of 0 or more limits the search
   to that triangle, a negative one scans them all. On -1 the outputs are untouched. */
int32_t locateGeodesicPoint(const GeodesicMesh *mesh, const double *point, double *distances, double *projected,
                            int32_t hint)
{
    int32_t first = 0, last = mesh->triangleCount;
    if (hint >= 0) {
        if (hint >= mesh->triangleCount)
            return -1;
        first = hint;
        last = hint + 1;
    }
    int32_t best = -1;
    double bestDistance = INFINITY;
    for (int32_t t = first; t < last; ++t) {
        const int32_t *v = mesh->triangles[t].vertices;
        const double *p[3] = { &mesh->positions[3 * (int64_t)v[0]], &mesh->positions[3 * (int64_t)v[1]],
                               &mesh->positions[3 * (int64_t)v[2]] };
        double frame[9];
        if (!buildTriangleFrame(p[0], p[1], p[2], frame))
            continue;
        double flat[9], q[3];
        for (int r = 0; r < 3; ++r) {
            /* Takes the corners and the point into the triangle's frame, where the third
               coordinate is the height along the normal and the first two lie in the plane. */
            for (int c = 0; c < 3; ++c)
                flat[3 * r + c] = frame[3 * c] * p[r][0] + frame[3 * c + 1] * p[r][1] + frame[3 * c + 2] * p[r][2];
            q[r] = frame[3 * r] * point[0] + frame[3 * r + 1] * point[1] + frame[3 * r + 2] * point[2];
        }
        double candidate[3], distance;
        if (isPointInFlatTriangle(flat, q)) {
            distance = fabs(q[2] - flat[2]);
            /* Keeps the point's place in the plane but gives it the triangle's height, then turns
               it back. Using the transposed frame as the inverse relies on its rows being
               orthonormal. */
            for (int i = 0; i < 3; ++i)
                candidate[i] = frame[i] * q[0] + frame[3 + i] * q[1] + frame[6 + i] * flat[2];
        } else {
            double s[3], param[3];
            /* The point lies beyond the outline, so the nearest point is on one of the sides. */
            for (int k = 0; k < 3; ++k)
                s[k] = squaredDistanceToSegment3D(p[k], p[(k + 1) % 3], point, &param[k]);
            /* Ties go to the later side: squares 4, 4, 9 choose side 1 and 1, 4, 1 choose side 2.
               At a shared corner both sides give the same point. */
            int k = 2;
            if (s[0] < s[1] && s[0] < s[2])
                k = 0;
            else if (s[1] <= s[0] && s[1] < s[2])
                k = 1;
            for (int i = 0; i < 3; ++i)
                candidate[i] = p[k][i] + param[k] * (p[(k + 1) % 3][i] - p[k][i]);
            distance = sqrt(s[k]);
        }
        /* The strict comparison keeps the lowest triangle index when several are equally near, as
           for a point on a shared edge. */
        if (distance < bestDistance) {
            bestDistance = distance;
            best = t;
            if (projected)
                memcpy(projected, candidate, sizeof(candidate));
            if (distances)
                for (int k = 0; k < 3; ++k) {
                    const double d[3] = { candidate[0] - p[k][0], candidate[1] - p[k][1], candidate[2] - p[k][2] };
                    distances[k] = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                }
            /* Nothing can be nearer than zero, so the rest of the scan is skipped. */
            if (distance == 0)
                break;
        }
    }
    return best;
}

/* Returns the first edge of the triangle that the point lies on, or -1; d holds the distances to
   the three corners. */
int32_t findPointEdge(const GeodesicMesh *mesh, int32_t triangle, const double *d, double *parameter)
{
    const GeodesicTriangle *tri = &mesh->triangles[triangle];
    for (int k = 0; k < 3; ++k) {
        const int32_t a = tri->vertices[k], b = tri->vertices[(k + 1) % 3];
        const double length = edgeLength(mesh, a, b);
        /* Distances to the ends add up to the length only on the edge itself. The excess grows
           with the square of the sideways offset, so at the middle of the edge an offset up to
           about 7e-7 of the length still passes. An edge of length zero does not match. */
        if (fabs(d[k] + d[(k + 1) % 3] - length) < 1e-12 * length) {
            const int32_t edge = tri->edges[k];
            if (parameter) {
                const double sum = d[k] + d[(k + 1) % 3];
                double s = sum > 0 ? d[k] / sum : 0;
                /* The parameter counts from the edge's start, while this triangle may run the edge
                   backwards. Distances 1 and 3 give 0.25, or 0.75 when the edge starts at b. */
                if (mesh->edges[edge].start == b)
                    s = 1 - s;
                *parameter = s;
            }
            return edge;
        }
    }
    return -1;
}
