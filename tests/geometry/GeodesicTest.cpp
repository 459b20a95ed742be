/*
 * Checks a geodesic distance library on surfaces whose answers are known: flat squares, a cube, a
 * sphere, cones and a voxel ball. A closed-form mesh goes through build() into a GeodesicMesh,
 * which owns the state the later calls work on. A successful run follows a fixed order:
 * resetGeodesicState, then optionally setGeodesicTargets, then an init call that spreads distances
 * from the source, and last the distance and path queries. Results are compared with straight
 * lines, unfolded faces, or a lower bound by chord and an upper bound by edgeDijkstra. Bad input
 * and exhausted memory are tested for the exact values that report them.
 */
#include "GeodesicMeshes.h"

#include "geodesic.h"
#include "log.h"
#include "shell.h"
#include "trianglemesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <queue>
#include <random>
#include <vector>

namespace {

using geodesic_fixtures::Mesh;

struct GeodesicDeleter {
    void operator()(GeodesicMesh *mesh) const { freeGeodesicMesh(mesh); }
};
using GeodesicPtr = std::unique_ptr<GeodesicMesh, GeodesicDeleter>;

// The loggers print only dots, whatever an earlier test left.
struct QuietLog {
    // The member initialiser runs before the constructor body, so the old level is captured before
    // it is set to 0.
    int saved = geometryVerbose;
    QuietLog() { geometryVerbose = 0; }
    ~QuietLog() { geometryVerbose = saved; }
};

// Holds null when createGeodesicMesh refuses the input, so callers assert the pointer before using
// it. Some callers pass a temporary Mesh that is gone by the next statement, so the result must
// not depend on the arrays handed over here.
GeodesicPtr build(const Mesh &mesh)
{
    return GeodesicPtr(createGeodesicMesh(mesh.positions.data(), mesh.vertexCount(), mesh.triangles.data(), nullptr,
                                          mesh.triangleCount()));
}

double distance3(const double *a, const double *b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// One answer of getGeodesicPath. Points run from the target to the source. The tests expect a
// count of -1 for too small a buffer, 0 for an unreachable target and 1 when target and source
// coincide. The vectors keep their full capacity, so readers must stop at count and not at size().
struct Path {
    int count = 0;
    double distance = -1;
    std::vector<double> points;
    std::vector<int32_t> vertices, edges, triangles;
    // Sums the segments independently of the reported distance, so the two can be checked against
    // each other. Counts of -1, 0 and 1 skip the loop and give 0.
    double length() const
    {
        double sum = 0;
        for (int i = 1; i < count; ++i)
            sum += distance3(&points[3 * (i - 1)], &points[3 * i]);
        return sum;
    }
};

// The target is given either as a vertex index or as coordinates. Coordinates are passed in
// through the first three entries of the points buffer, which also receives the path.
Path pathTo(GeodesicMesh *mesh, const double *target, int32_t vertex = -1, int capacity = 1024)
{
    Path path;
    path.points.assign(3 * capacity, 0.0);
    // The prefill of -2 differs from -1, which marks "no vertex" or "no edge" in a result, and
    // from any index, so an entry that was not written can be told apart.
    path.vertices.assign(capacity, -2);
    path.edges.assign(capacity, -2);
    path.triangles.assign(capacity, -2);
    if (target)
        std::copy(target, target + 3, path.points.begin());
    path.count = getGeodesicPath(mesh, vertex, -1, path.points.data(), path.vertices.data(), path.edges.data(),
                                 path.triangles.data(), capacity, &path.distance);
    return path;
}

// Edge Dijkstra: an upper bound of the geodesic distance.
std::vector<double> edgeDijkstra(const Mesh &mesh, int32_t source)
{
    // An edge shared by two triangles is entered from both, so neighbours can appear twice. That
    // costs a little time but changes nothing, because a distance is replaced by a strictly
    // smaller one only.
    std::vector<std::vector<std::pair<int32_t, double>>> adjacent(mesh.vertexCount());
    for (int t = 0; t < mesh.triangleCount(); ++t)
        for (int k = 0; k < 3; ++k) {
            // The modulo closes the triangle: for k = 2 the side runs from corner 2 back to corner
            // 0.
            const int32_t a = mesh.triangles[3 * t + k], b = mesh.triangles[3 * t + (k + 1) % 3];
            const double d = distance3(&mesh.positions[3 * a], &mesh.positions[3 * b]);
            adjacent[a].push_back({ b, d });
            adjacent[b].push_back({ a, d });
        }
    // Vertices that cannot be reached from the source keep infinity, which still holds as an upper
    // bound.
    std::vector<double> distance(mesh.vertexCount(), INFINITY);
    using Item = std::pair<double, int32_t>;
    // std::greater turns the queue into a min-heap. The distance comes first in the pair, so it
    // decides the order.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
    distance[source] = 0;
    open.push({ 0, source });
    while (!open.empty()) {
        auto [d, v] = open.top();
        open.pop();
        // The queue cannot lower an entry in place, so an improved vertex is pushed again. Older
        // entries surface later with a larger distance than the recorded one and are dropped here.
        if (d > distance[v])
            continue;
        for (auto [w, l] : adjacent[v])
            if (d + l < distance[w]) {
                distance[w] = d + l;
                open.push({ distance[w], w });
            }
    }
    return distance;
}

// Checks edge counts, adjacency and flags on a closed and an open mesh, then that malformed
// triangle lists give a null mesh.
TEST(GeodesicMeshTest, Construction)
{
    QuietLog quiet;
    // Closed: every side linked, E = 3T/2, no boundary flags.
    Mesh cube = geodesic_fixtures::unitCube(1);
    GeodesicPtr closed = build(cube);
    ASSERT_TRUE(closed);
    // The cube has 6 faces of 2 triangles, so 12 * 3 / 2 = 18 edges, the face diagonals included.
    EXPECT_EQ(closed->edgeCount, 18);
    for (int t = 0; t < closed->triangleCount; ++t)
        for (int k = 0; k < 3; ++k)
            EXPECT_GE(closed->triangles[t].neighbours[k], 0);
    // Three right angles meet at a corner, 270 degrees in all and so below the 360 that a saddle
    // must exceed. Flags of exactly 0 also rule out the boundary bit.
    for (int v = 0; v < closed->vertexCount; ++v)
        EXPECT_EQ(closed->vertexFlags[v], 0) << "cube corners are no saddles";
    // Running the adjacency step again on the finished mesh must link all 36 triangle sides.
    EXPECT_EQ(buildTriangleAdjacency(closed.get()), 3 * closed->triangleCount);

    // Open: border vertices flagged, border edges without triangleB.
    GeodesicPtr open = build(geodesic_fixtures::flatSquare(2, 2.0));
    ASSERT_TRUE(open);
    // A 2 x 2 grid has 6 horizontal, 6 vertical and 4 diagonal edges. Of its 9 vertices just
    // number 4, the centre, is off the border.
    EXPECT_EQ(open->edgeCount, 16);
    for (int v = 0; v < 9; ++v)
        EXPECT_EQ((open->vertexFlags[v] & GeodesicBoundary) != 0, v != 4) << v;
    int border = 0;
    for (int e = 0; e < open->edgeCount; ++e)
        border += open->edges[e].triangleB == -1;
    // This agrees with the side count: 8 triangles have 24 sides, and 16 edges used twice would
    // need 32, so 8 edges have one side.
    EXPECT_EQ(border, 8);

    // Refused inputs.
    const double square[] = { 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0 };
    // The cases share the four corners of one square, so valid indices are 0 to 3. Each list
    // breaks one rule named by its text, which is printed if the mesh is accepted.
    struct Case {
        std::vector<int32_t> triangles;
        const char *why;
    };
    const std::vector<Case> refused = {
        { { 0, 1, 2, 0, 1, 3 }, "a side used twice in the same direction" },
        { { 0, 1, 2, 0, 2, 4 }, "an index past the vertices" },
        { { 0, 1, 2, -1, 2, 3 }, "a negative index" },
        { { 0, 1, 1 }, "a triangle repeating a corner" },
        { { 0, 1, 2, 0, 2, 3, 2, 0, 1 }, "an edge of three triangles" },
    };
    for (const Case &c : refused)
        EXPECT_EQ(createGeodesicMesh(square, 4, c.triangles.data(), nullptr, int32_t(c.triangles.size() / 3)),
                  nullptr)
            << c.why;
}

// A cone: apex over a ring of n vertices; closed by a fan of base triangles.
Mesh cone(int n, double height)
{
    // Vertex 0 is the apex, vertex 1 the base centre at the origin, and the ring starts at 2.
    Mesh mesh;
    mesh.positions = { 0, 0, height, 0, 0, 0 };
    for (int i = 0; i < n; ++i) {
        // A saddle apex needs a zigzag ring: alternate radius and height.
        const double a = 2 * M_PI * i / n;
        // The sign of height chooses the ring's shape. A negative height lets z alternate between
        // -0.6 and 0.6 while the radius stays 1. The alternation closes round the ring for even n
        // only.
        const double z = height < 0 ? (i % 2 ? 0.6 : -0.6) : 0.0;
        mesh.positions.insert(mesh.positions.end(), { std::cos(a), std::sin(a), z });
    }
    for (int i = 0; i < n; ++i) {
        // The modulo joins the last ring vertex to the first: with n = 8 and i = 7, a is 9 and b
        // is 2.
        const int a = 2 + i, b = 2 + (i + 1) % n;
        // The base triangle takes the ring side as b to a, against a to b in the flank. Two
        // triangles using a side in the same direction would be refused by createGeodesicMesh.
        mesh.triangles.insert(mesh.triangles.end(), { 0, a, b, 1, b, a });
    }
    return mesh;
}

TEST(GeodesicMeshTest, SaddlesAndPointLocation)
{
    QuietLog quiet;
    // Each of the eight flanks has an apex angle of about 31.4 degrees, some 251 in all, so this
    // apex is convex.
    GeodesicPtr peak = build(cone(8, 1.0));
    ASSERT_TRUE(peak);
    EXPECT_EQ(peak->vertexFlags[0] & GeodesicSaddle, 0);
    // Apex in the plane of a zigzag ring: the fan's angles sum beyond 2 pi.
    Mesh zigzag = cone(8, -1e-300);
    // The height of -1e-300 selects the zigzag ring through its sign while leaving the apex
    // practically at z = 0. Neighbouring spokes then meet at about 75 degrees, and eight of them
    // add up to about 602, well over 360.
    GeodesicPtr saddleMesh = build(zigzag);
    ASSERT_TRUE(saddleMesh);
    EXPECT_NE(saddleMesh->vertexFlags[0] & GeodesicSaddle, 0);

    // A point exactly on a vertex: distance 0 ends the search.
    GeodesicPtr square = build(geodesic_fixtures::flatSquare(1, 1.0));
    const double corner[3] = { 1, 1, 0 };
    double d[3], projected[3];
    int32_t t = locateGeodesicPoint(square.get(), corner, d, projected, -1);
    ASSERT_EQ(t, 0);
    // The result is a corner slot within the triangle, not a mesh vertex. Triangle 0 is { 0, 1, 3
    // }, so vertex 3 at (1, 1) sits in slot 2.
    EXPECT_EQ(pointAtTriangleVertex(d), 2);
    // Above the middle of the diagonal shared by both triangles: the first.
    const double above[3] = { 0.5, 0.5, 2 };
    t = locateGeodesicPoint(square.get(), above, d, projected, -1);
    EXPECT_EQ(t, 0);
    EXPECT_NEAR(projected[2], 0, 1e-15);
    double parameter = -1;
    // The d that locateGeodesicPoint filled in is the input here. Since a border edge has -1 as
    // triangleB, the value 1 shows that the diagonal was found. Its midpoint gives 0.5 whichever
    // end the edge starts from.
    const int32_t edge = findPointEdge(square.get(), t, d, &parameter);
    ASSERT_GE(edge, 0);
    EXPECT_EQ(square->edges[edge].triangleB, 1);
    EXPECT_NEAR(parameter, 0.5, 1e-12);
    EXPECT_EQ(locateGeodesicPoint(square.get(), above, d, projected, 5), -1) << "a hint past the triangles";
}

TEST(GeodesicTest, FlatSquareDistancesAndPathsAreStraight)
{
    QuietLog quiet;
    // With n = 1 there are two large triangles and at most one interior edge to cross, while n =
    // 32 makes paths pass many edges. The plane distance must come out the same for both.
    for (int n : { 1, 32 }) {
        Mesh mesh = geodesic_fixtures::flatSquare(n, 1.0);
        GeodesicPtr geodesic = build(mesh);
        ASSERT_TRUE(geodesic);
        const double source[3] = { 0.3141, 0.2718, 0 };
        ASSERT_TRUE(resetGeodesicState(geodesic.get()));
        ASSERT_EQ(initGeodesicSource(geodesic.get(), source, -1), 1);
        for (int v = 0; v < geodesic->vertexCount; ++v) {
            const double *p = &mesh.positions[3 * v];
            ASSERT_NEAR(getGeodesicDistance(geodesic.get(), v, nullptr, -1), distance3(p, source), 1e-9) << n << " " << v;
        }
        // A fixed seed makes the same targets come up on each run with the same library.
        std::mt19937 random(n);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int i = 0; i < 50; ++i) {
            const double target[3] = { unit(random), unit(random), 0 };
            const double expected = distance3(target, source);
            ASSERT_NEAR(getGeodesicDistance(geodesic.get(), -1, target, -1), expected, 1e-9);
            Path path = pathTo(geodesic.get(), target);
            // Two points, target and source, are the least a path between distinct places can
            // have.
            ASSERT_GE(path.count, 2);
            EXPECT_NEAR(path.distance, expected, 1e-9);
            EXPECT_NEAR(path.length(), expected, 1e-9);
            EXPECT_NEAR(distance3(&path.points[3 * (path.count - 1)], source), 0, 1e-12);
        }
    }
}

// On a flat square the distance through any window that reaches a point is
// the straight distance, and the nearest of them is the point's distance;
// the target refresh of a window's edge reaches only the targets beside it.
TEST(GeodesicTest, DistanceThroughOneWindowAndTargetsOfAnEdge)
{
    QuietLog quiet;
    Mesh mesh = geodesic_fixtures::flatSquare(16, 1.0);
    GeodesicPtr geodesic = build(mesh);
    ASSERT_TRUE(geodesic);
    GeodesicMesh *g = geodesic.get();
    const double source[3] = { 0.1234, 0.0987, 0 };
    const double target[3] = { 0.8125 - 0.01, 0.75 + 0.02, 0 };
    ASSERT_TRUE(resetGeodesicState(g));
    // The targets go in after the reset and before the source, because the init call does the
    // propagation that fills in their distances.
    ASSERT_EQ(setGeodesicTargets(g, target, nullptr, 1), 1);
    ASSERT_EQ(initGeodesicSource(g, source, -1), 1);
    const double straight = distance3(target, source);
    ASSERT_NEAR(g->targets[0].distance, straight, 1e-9);

    const int32_t t = g->targets[0].triangle;
    const GeodesicTriangle &triangle = g->triangles[t];
    double nearest = HUGE_VAL;
    int through = 0;
    for (int k = 0; k < 3; ++k) {
        const GeodesicEdge &edge = g->edges[triangle.edges[k]];
        // Distances to the edge's two ends place the target relative to that edge, which is how
        // geodesicDistanceThroughWindow takes it instead of coordinates.
        const double ds = distance3(target, &g->positions[3 * edge.start]);
        const double de = distance3(target, &g->positions[3 * edge.end]);
        for (const GeodesicWindow *w : { edge.windowsA, edge.windowsB })
            for (; w; w = w->next) {
                // Both lists of the edge are walked, but a window counts only if it leads into the
                // target's triangle. The others carry distances out of it.
                if (w->toTriangle != t)
                    continue;
                // The -1 shows whether the output was touched: a window that does not reach the
                // target must return 0 and leave it unchanged.
                double d = -1.0;
                if (!geodesicDistanceThroughWindow(g, w, ds, de, &d)) {
                    EXPECT_EQ(d, -1.0);
                    continue;
                }
                ++through;
                EXPECT_NEAR(d, straight, 1e-9);
                nearest = std::min(nearest, d);
            }
    }
    EXPECT_GE(through, 1);
    EXPECT_NEAR(nearest, getGeodesicDistance(g, -1, target, -1), 1e-12);

    // A point on the edge's line past its end, no window, an edge's distance
    // that is negative or not a number: none.
    const GeodesicEdge &first = g->edges[triangle.edges[0]];
    // Either list will do, since both belong to an edge of the target's triangle. This window is
    // used again below to restore the target's distance.
    const GeodesicWindow *w = first.windowsA ? first.windowsA : first.windowsB;
    ASSERT_NE(w, nullptr);
    const double length = distance3(&g->positions[3 * first.start], &g->positions[3 * first.end]);
    double d = -1.0;
    // Distances of length + 5 and 5 put the point on the edge's own line, 5 past its end, where no
    // triangle with the edge can be formed.
    EXPECT_EQ(geodesicDistanceThroughWindow(g, w, length + 5.0, 5.0, &d), 0);
    EXPECT_EQ(geodesicDistanceThroughWindow(g, nullptr, 0.1, 0.1, &d), 0);
    EXPECT_EQ(geodesicDistanceThroughWindow(g, w, -0.1, 0.1, &d), 0);
    EXPECT_EQ(geodesicDistanceThroughWindow(g, w, 0.1, std::nan(""), &d), 0);
    EXPECT_EQ(d, -1.0);

    // A forgotten target distance comes back from a window on its triangle's
    // edge, not from one on an edge of the source's triangle.
    g->targets[0].distance = HUGE_VAL;
    const GeodesicTriangle &sourceTriangle = g->triangles[g->sourceTriangle];
    for (int k = 0; k < 3; ++k) {
        const GeodesicEdge &edge = g->edges[sourceTriangle.edges[k]];
        for (const GeodesicWindow *sw : { edge.windowsA, edge.windowsB })
            if (sw)
                updateEdgeTargetDistances(g, sw);
    }
    // The source and target triangles lie far apart and share no edge, so the refreshes above must
    // leave the target forgotten.
    EXPECT_EQ(g->targets[0].distance, HUGE_VAL);
    // A null window has to be accepted before the real one restores the distance.
    updateEdgeTargetDistances(g, nullptr);
    updateEdgeTargetDistances(g, w);
    EXPECT_NEAR(g->targets[0].distance, straight, 1e-9);
}

TEST(GeodesicTest, SourceTriangleAndSourceVertexPaths)
{
    QuietLog quiet;
    Mesh mesh = geodesic_fixtures::flatSquare(4, 1.0);
    GeodesicPtr geodesic = build(mesh);
    const double source[3] = { 0.1, 0.05, 0 };
    ASSERT_TRUE(resetGeodesicState(geodesic.get()));
    ASSERT_EQ(initGeodesicSource(geodesic.get(), source, -1), 1);
    const double inside[3] = { 0.2, 0.1, 0 };
    Path near = pathTo(geodesic.get(), inside);
    // Both points lie in the lower triangle of the first cell, so the path is one segment that
    // crosses no edge.
    ASSERT_EQ(near.count, 2);
    EXPECT_NEAR(near.distance, distance3(inside, source), 1e-15);

    ASSERT_TRUE(resetGeodesicState(geodesic.get()));
    // Rows hold 5 vertices, so vertex 6 is the one at (0.25, 0.25).
    ASSERT_EQ(initGeodesicVertexSource(geodesic.get(), 6), 1);
    Path at = pathTo(geodesic.get(), nullptr, 6);
    EXPECT_EQ(at.count, 1);
    EXPECT_EQ(at.distance, 0);
    EXPECT_EQ(getGeodesicDistance(geodesic.get(), 6, nullptr, -1), 0);
    // Too small a buffer.
    const double far[3] = { 0.95, 0.9, 0 };
    // A path needs at least target and source, so room for one point must give -1 and not a
    // shortened path.
    EXPECT_EQ(pathTo(geodesic.get(), far, -1, 1).count, -1);
    Path full = pathTo(geodesic.get(), far);
    ASSERT_GE(full.count, 2);
    EXPECT_EQ(full.vertices[full.count - 1], 6);

    // A straight path exactly through vertex 7 at (0.5, 0.25) records it.
    const double start[3] = { 0.1, 0.05, 0 }, end[3] = { 0.9, 0.45, 0 };
    ASSERT_TRUE(resetGeodesicState(geodesic.get()));
    ASSERT_EQ(initGeodesicSource(geodesic.get(), start, -1), 1);
    Path through = pathTo(geodesic.get(), end);
    ASSERT_GE(through.count, 3);
    EXPECT_NEAR(through.length(), distance3(start, end), 1e-12);
    // The search ends at count, because the entries behind it are still the -2 prefill.
    EXPECT_NE(std::find(through.vertices.begin(), through.vertices.begin() + through.count, 7),
              through.vertices.begin() + through.count);
    // A point on a vertex carries no edge, so the two records exclude each other. The first and
    // last points are exempt from the edge check because target and source may lie inside a
    // triangle.
    for (int i = 0; i < through.count; ++i)
        if (through.vertices[i] >= 0) {
            EXPECT_EQ(through.edges[i], -1);
        } else if (i > 0 && i + 1 < through.count) {
            EXPECT_GE(through.edges[i], 0) << "an inner point lies on a vertex or an edge";
        }
}

// The source is the centre of the bottom face. Faces laid flat turn the shortest path into a
// straight line, which gives exact distances for a side face and for the top.
TEST(GeodesicTest, CubeMatchesUnfolding)
{
    QuietLog quiet;
    for (int n : { 1, 16 }) {
        Mesh mesh = geodesic_fixtures::unitCube(n);
        GeodesicPtr geodesic = build(mesh);
        ASSERT_TRUE(geodesic);
        const double source[3] = { 0.5, 0.5, 0 };
        ASSERT_TRUE(resetGeodesicState(geodesic.get()));
        ASSERT_EQ(initGeodesicSource(geodesic.get(), source, -1), 1);
        std::mt19937 random(n);
        std::uniform_real_distribution<double> unit(0.05, 0.95), middle(0.25, 0.75);
        for (int i = 0; i < 40; ++i) {
            // Side face x = 1: unfolded across the edge x = 1, z = 0.
            const double y = unit(random), z = unit(random);
            const double side[3] = { 1, y, z };
            // The path covers 0.5 to the cube edge and then z upwards, with y - 0.5 sideways. For
            // y = 0.9 and z = 0.3 that is hypot(0.8, 0.4), about 0.894, and the line meets the
            // cube edge at y = 0.75.
            const double expected = std::hypot(0.5 + z, y - 0.5);
            ASSERT_NEAR(getGeodesicDistance(geodesic.get(), -1, side, -1), expected, 1e-9) << n;
            Path path = pathTo(geodesic.get(), side);
            ASSERT_GE(path.count, 2) << n;
            EXPECT_NEAR(path.length(), expected, 1e-9);
            EXPECT_NEAR(path.distance, expected, 1e-9);
            // The crossing of the cube edge at the unfolded straight line.
            const double crossing = 0.5 + (y - 0.5) * 0.5 / (0.5 + z);
            bool crossed = false;
            for (int k = 0; k < path.count; ++k) {
                const double *p = &path.points[3 * k];
                // Finds the path point on the cube edge x = 1, z = 0. Without the crossed flag, a
                // path that recorded no such point would pass unnoticed.
                if (std::fabs(p[0] - 1) < 1e-12 && std::fabs(p[2]) < 1e-12) {
                    EXPECT_NEAR(p[1], crossing, 1e-9);
                    crossed = true;
                }
            }
            EXPECT_TRUE(crossed);
            // The opposite face, away from its corners: over one side face.
            const double tx = middle(random), ty = middle(random);
            const double top[3] = { tx, ty, 1 };
            // One candidate per side face. Over x = 1 the way is 0.5 on the bottom, 1 up the side
            // and 1 - tx on the top, so 2.5 - tx; over x = 0 it is 1.5 + tx. For tx = 0.75 and ty
            // = 0.5 the smallest is 1.75.
            const double best = std::min({ std::hypot(2.5 - tx, ty - 0.5), std::hypot(1.5 + tx, ty - 0.5),
                                           std::hypot(2.5 - ty, tx - 0.5), std::hypot(1.5 + ty, tx - 0.5) });
            ASSERT_NEAR(getGeodesicDistance(geodesic.get(), -1, top, -1), best, 1e-9) << n;
            Path over = pathTo(geodesic.get(), top);
            ASSERT_GE(over.count, 3);
            EXPECT_NEAR(over.length(), best, 1e-9);
        }
    }
}

TEST(GeodesicTest, IcosphereAntipodesAndTargets)
{
    QuietLog quiet;
    Mesh mesh = geodesic_fixtures::icosphere(4);
    // Each subdivision makes four triangles of one: 20 * 4^4 = 5120.
    ASSERT_EQ(mesh.triangleCount(), 5120);
    GeodesicPtr geodesic = build(mesh);
    ASSERT_TRUE(geodesic);
    ASSERT_TRUE(resetGeodesicState(geodesic.get()));
    ASSERT_EQ(initGeodesicVertexSource(geodesic.get(), 0), 1);
    // Read before the next reset, as the cost of a full run to compare the targeted run with.
    const int64_t processedWithout = geodesic->windowsProcessed;
    const std::vector<double> bound = edgeDijkstra(mesh, 0);
    int antipode = -1;
    for (int v = 0; v < mesh.vertexCount(); ++v) {
        const double *p = &mesh.positions[3 * v];
        // The icosahedron and its midpoint subdivision are symmetric about the centre, so the
        // opposite point of vertex 0 is itself a vertex and is matched by coordinates.
        if (std::fabs(p[0] + mesh.positions[0]) + std::fabs(p[1] + mesh.positions[1])
                + std::fabs(p[2] + mesh.positions[2])
            < 1e-12)
            antipode = v;
    }
    ASSERT_GE(antipode, 0);
    const double far = getGeodesicDistance(geodesic.get(), antipode, nullptr, -1);
    // The straight chord through the sphere is 2, and a path on the surface must be longer. The
    // faceted surface comes close to the half circle of length pi but not exactly, hence the
    // tolerance of one percent.
    EXPECT_GT(far, 2.0);
    EXPECT_LE(far, bound[antipode] + 1e-12);
    EXPECT_NEAR(far, M_PI, 0.01 * M_PI);
    Path path = pathTo(geodesic.get(), nullptr, antipode);
    ASSERT_GE(path.count, 2);
    EXPECT_NEAR(path.length(), far, 1e-9);
    // Every vertex: between its chord and the edge bound.
    std::vector<double> untargeted(mesh.vertexCount());
    for (int v = 0; v < mesh.vertexCount(); ++v) {
        untargeted[v] = getGeodesicDistance(geodesic.get(), v, nullptr, -1);
        ASSERT_GE(untargeted[v], distance3(&mesh.positions[0], &mesh.positions[3 * v]) - 1e-12) << v;
        ASSERT_LE(untargeted[v], bound[v] + 1e-12) << v;
    }

    // Targets near the source: the propagation stops early with the same
    // distances.
    std::vector<double> points;
    std::vector<int> chosen;
    // Starting at 1 leaves out the source itself, whose distance of 0 would make a trivial target.
    for (int v = 1; v < mesh.vertexCount() && chosen.size() < 4; ++v)
        if (untargeted[v] < 0.3) {
            chosen.push_back(v);
            points.insert(points.end(), &mesh.positions[3 * v], &mesh.positions[3 * v] + 3);
        }
    ASSERT_EQ(chosen.size(), 4u);
    ASSERT_TRUE(resetGeodesicState(geodesic.get()));
    ASSERT_EQ(setGeodesicTargets(geodesic.get(), points.data(), nullptr, 4), 1);
    ASSERT_EQ(initGeodesicVertexSource(geodesic.get(), 0), 1);
    // Less than a quarter of the windows proves that the targets did stop the propagation; equal
    // distances alone would not show it.
    EXPECT_LT(geodesic->windowsProcessed, processedWithout / 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(geodesic->targets[i].distance, untargeted[chosen[i]], 1e-12);
        EXPECT_NEAR(getGeodesicDistance(geodesic.get(), chosen[i], nullptr, -1), untargeted[chosen[i]], 1e-12);
    }
}

TEST(GeodesicTest, UnreachableTargetsAndBadPoints)
{
    QuietLog quiet;
    // Two separate squares: the second cannot be reached.
    Mesh mesh = geodesic_fixtures::flatSquare(2, 1.0);
    Mesh other = geodesic_fixtures::flatSquare(2, 1.0);
    // Taken before the second square is appended, so its vertex 0 becomes vertex 9 of the joined
    // mesh. No vertex is shared, which keeps the two parts unconnected.
    const int32_t offset = mesh.vertexCount();
    for (size_t i = 0; i < other.positions.size(); i += 3)
        mesh.positions.insert(mesh.positions.end(), { other.positions[i] + 5, other.positions[i + 1], 0.0 });
    for (int32_t v : other.triangles)
        mesh.triangles.push_back(v + offset);
    GeodesicPtr geodesic = build(mesh);
    ASSERT_TRUE(geodesic);
    const double targets[6] = { 5.5, 0.5, 0, 0.5, 0.6, 0 };
    ASSERT_TRUE(resetGeodesicState(geodesic.get()));
    ASSERT_EQ(setGeodesicTargets(geodesic.get(), targets, nullptr, 2), 1);
    const double source[3] = { 0.2, 0.3, 0 };
    ASSERT_EQ(initGeodesicSource(geodesic.get(), source, -1), 1);
    EXPECT_TRUE(std::isinf(geodesic->targets[0].distance));
    EXPECT_NEAR(geodesic->targets[1].distance, distance3(&targets[3], source), 1e-12);
    // One unreached target is enough to keep the bound infinite, although the other one has its
    // distance.
    EXPECT_TRUE(std::isinf(geodesic->distanceBound));
    // The stored target distance says infinity, while the query reports the same case as -1 and
    // the path as a count of 0.
    EXPECT_EQ(getGeodesicDistance(geodesic.get(), -1, &targets[0], -1), -1.0);
    EXPECT_EQ(pathTo(geodesic.get(), &targets[0]).count, 0);
    // Nothing to place on: a hint past the triangles.
    EXPECT_EQ(getGeodesicDistance(geodesic.get(), -1, source, 999), -1.0);
    EXPECT_EQ(initGeodesicSource(geodesic.get(), source, 999), 0);
    EXPECT_EQ(getGeodesicDistance(geodesic.get(), 999, nullptr, -1), -1.0);
}

TEST(GeodesicTest, PoolExhaustionIsReportedNotHidden)
{
    QuietLog quiet;
    Mesh mesh = geodesic_fixtures::flatSquare(8, 1.0);
    GeodesicPtr geodesic = build(mesh);
    const double source[3] = { 0.31, 0.27, 0 };
    // Pointers to members let the same steps starve the window pool and then the node pool, each
    // after a fresh reset.
    for (BlockPool GeodesicMesh::*pool : { &GeodesicMesh::windowPool, &GeodesicMesh::nodePool }) {
        ASSERT_TRUE(resetGeodesicState(geodesic.get()));
        // The next block would need more than the allocator grants.
        BlockPool &starved = geodesic.get()->*pool;
        // With no current block and no free entries, the next request has to allocate a new block,
        // and 2^30 entries make that block too large.
        starved.current = nullptr;
        starved.freeList = nullptr;
        starved.entriesPerBlock = 1 << 30;
        EXPECT_EQ(initGeodesicSource(geodesic.get(), source, -1), 0);
        EXPECT_EQ(geodesic->outOfMemory, 1);
    }
    // A reset makes the mesh usable again.
    ASSERT_TRUE(resetGeodesicState(geodesic.get()));
    // Nothing in the test puts the pool fields back, so success here rests on the reset alone.
    ASSERT_EQ(initGeodesicSource(geodesic.get(), source, -1), 1);
    const double target[3] = { 0.9, 0.8, 0 };
    EXPECT_NEAR(getGeodesicDistance(geodesic.get(), -1, target, -1), distance3(source, target), 1e-9);
}

// Builds geodesic meshes from the other mesh types, a TriangleMesh and a voxel shell, and checks
// that the shell meshes give plausible distances.
TEST(GeodesicMeshTest, FromTriangleMeshAndShells)
{
    QuietLog quiet;
    Mesh cube = geodesic_fixtures::unitCube(2);
    struct TriangleMeshDeleter {
        void operator()(TriangleMesh *mesh) const { freeMesh(mesh); }
    };
    std::unique_ptr<TriangleMesh, TriangleMeshDeleter> triangleMesh(
        createMeshFromDoubleArrays(cube.positions.data(), cube.vertexCount(), cube.triangles.data(),
                                   cube.triangleCount()));
    ASSERT_TRUE(triangleMesh);
    GeodesicPtr fromMesh(createGeodesicMeshFromTriangleMesh(triangleMesh.get()));
    ASSERT_TRUE(fromMesh);
    EXPECT_EQ(fromMesh->edgeCount, 3 * cube.triangleCount() / 2);
    // A deleted face whose corners are -1: refused, never indexed with.
    triangleMesh->faces[3].v[0] = triangleMesh->faces[3].v[1] = triangleMesh->faces[3].v[2] = -1;
    triangleMesh->faces[3].flags |= 1;
    EXPECT_EQ(createGeodesicMeshFromTriangleMesh(triangleMesh.get()), nullptr);

    // A voxel ball's shell, both ways: vertices at whole voxel coordinates.
    struct MapDeleter {
        void operator()(VoxelMap *map) const { freeVoxelMap(map); }
    };
    std::unique_ptr<VoxelMap, MapDeleter> map(createVoxelMap(0, 31, 0, 15, 0, 15, VoxelMapPadded));
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                if ((x - 8) * (x - 8) + (y - 8) * (y - 8) + (z - 8) * (z - 8) <= 20) {
                    // Voxels are numbered with x running fastest, and 32 of them share a word: i =
                    // 70 is bit 6 of word 2. The cast makes the products 64 bits wide before they
                    // can overflow.
                    const uint64_t i = ((uint64_t)z * map->sizeY + y) * map->sizeX + x;
                    map->bits[i >> 5] |= 1u << (i & 31);
                    // The bits are written directly, so the count has to be kept in step by hand.
                    ++map->setCount;
                }
    ShellMesh *shell = buildShellMesh(map.get(), 0);
    ASSERT_TRUE(shell);
    GeodesicPtr fromShell(createGeodesicMeshFromShell(shell));
    GeodesicPtr fromSurface(createGeodesicMeshFromShellSurface(shell));
    // The shell is freed before either result is used, so neither mesh may refer to its memory.
    freeShellMesh(shell);
    ASSERT_TRUE(fromShell);
    ASSERT_TRUE(fromSurface);
    EXPECT_EQ(fromShell->triangleCount, fromSurface->triangleCount);
    for (GeodesicMesh *g : { fromShell.get(), fromSurface.get() }) {
        for (int i = 0; i < 3 * g->vertexCount; ++i)
            ASSERT_EQ(g->positions[i], std::round(g->positions[i]));
        // edgeDijkstra needs a Mesh, so one is rebuilt from the geodesic mesh's own arrays. Vertex
        // numbers then agree between the bound and the queries.
        Mesh copy;
        copy.positions.assign(g->positions, g->positions + 3 * g->vertexCount);
        for (int t = 0; t < g->triangleCount; ++t)
            copy.triangles.insert(copy.triangles.end(), g->triangles[t].vertices, g->triangles[t].vertices + 3);
        ASSERT_TRUE(resetGeodesicState(g));
        ASSERT_EQ(initGeodesicVertexSource(g, 0), 1);
        const std::vector<double> bound = edgeDijkstra(copy, 0);
        for (int v = 0; v < g->vertexCount; ++v) {
            const double d = getGeodesicDistance(g, v, nullptr, -1);
            // No surface path is shorter than the chord. An unreached vertex would return -1 and
            // fail here too.
            ASSERT_GE(d, distance3(&g->positions[0], &g->positions[3 * v]) - 1e-9) << v;
            ASSERT_LE(d, bound[v] + 1e-9) << v;
        }
    }
}

} // namespace
