/*
 * Tests the BSP tree that puts polygons into back-to-front drawing order: how an insertion
 * classifies, cuts and stores a polygon, how box nodes are laid out, and whether whole trees give
 * a right painter's order. Small trees are built triangle by triangle through LooseTree, larger
 * ones by buildMeshBspTree. The order of the larger ones is judged without the tree's help, by
 * shooting rays from random eyes and counting wrongly ordered pairs: none may occur in exact mode,
 * while centroid mode leaves crossing triangles whole and has its count recorded. The last test
 * builds and walks a very deep tree on a small thread stack.
 */
#include "BspFixtures.h"
#include "HeadCtData.h"
#include "MeshFixtures.h"

#include "bsptree.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Point = std::array<double, 3>;

// A tree over loose triangles; each added triangle gets its own points.
struct LooseTree {
    // Created with zero sizes, so the tree has to make room as triangles are added.
    BspTreePtr tree{ createBspTree(0, 0, 0) };

    int32_t add(const Point &a, const Point &b, const Point &c, int32_t face = 0)
    {
        // This makes points and a record but no node: the triangle joins the drawing order only
        // through place().
        return addBspTriangleWithPoints(tree.get(), face, a.data(), b.data(), c.data());
    }
    // Places the triangle as the mesh model does: root, or inserted at it.
    int32_t place(int32_t handle)
    {
        // A record holds its vertex count in r[0], its polygon index in r[1] and its point numbers
        // from r[3] on.
        const int32_t *r = bspPolygonRecord(tree.get(), handle);
        double plane[4];
        planeFromTriangle(point(r[3]), point(r[4]), point(r[5]), plane);
        // An empty tree has root -1. The first polygon becomes the root and counts as 1, to agree
        // with insertBspPolygon, whose result is 1 for a polygon that goes in whole and 2 for one
        // cut once.
        if (tree->root < 0) {
            tree->root = addBspPlaneNode(tree.get(), plane);
            tree->nodes[tree->root].polygon = handle;
            tree->nodes[tree->root].polygonIndex = r[1];
            return 1;
        }
        return insertBspPolygon(tree.get(), tree->root, handle, plane, BSP_EPSILON);
    }
    int32_t addAndPlace(const Point &a, const Point &b, const Point &c)
    {
        // The returned handle is what order() lists, so the cases compare against it; the result
        // of place() is dropped here.
        const int32_t handle = add(a, b, c);
        place(handle);
        return handle;
    }
    // Positions are x, y, z triples. Ask again after an insertion instead of keeping the pointer,
    // as a cut adds points.
    const double *point(int32_t p) const { return &tree->positions[3 * p]; }
    std::vector<int32_t> order(const Point &eye) const
    {
        // A node gives at most one entry, so nodeCount bounds the result; the extra slot keeps the
        // buffer non-empty for an empty tree. A negative result is turned into an empty list.
        std::vector<int32_t> out(tree->nodeCount + 1, -7);
        const int32_t n = orderBspPolygonsForPoint(tree.get(), eye.data(), out.data());
        out.resize(n < 0 ? 0 : n);
        return out;
    }
};

// Declared here because TreeAsTriangleMesh uses it ahead of its definition among the order tests.
MeshPtr randomTriangles(unsigned seed, int count);

int32_t polygonNodes(const BspTree *tree)
{
    // Box nodes carry polygon -1 and are left out, so this is the number of entries an order must
    // have.
    int32_t n = 0;
    for (int32_t i = 0; i < tree->nodeCount; ++i)
        n += tree->nodes[i].polygon >= 0;
    return n;
}

// The edge cases of the drawing order, one row each.
TEST(BspTree, EdgeCases)
{
    // Each row makes its own tree, so rows can be added, moved or removed freely.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        { "empty tree orders to nothing",
          [] {
              LooseTree t;
              const Point eye{ 1, 2, 3 };
              int32_t out[1] = { -7 };
              EXPECT_EQ(orderBspPolygonsForPoint(t.tree.get(), eye.data(), out), 0);
              EXPECT_EQ(orderBspPolygonIndicesForDirection(t.tree.get(), eye.data(), out), 0);
              // Without a root neither call may write to the buffer, so the filler is still there.
              EXPECT_EQ(out[0], -7);
          } },
        { "single triangle for any eye",
          [] {
              LooseTree t;
              const int32_t h = t.addAndPlace({ 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 });
              // Eyes above, below, inside the triangle itself and far to the side: one polygon has
              // just one order.
              for (const Point &eye : { Point{ 0, 0, 5 }, Point{ 0, 0, -5 }, Point{ 0.2, 0.2, 0 }, Point{ 9, 9, 9 } })
                  EXPECT_EQ(t.order(eye), std::vector<int32_t>{ h });
          } },
        { "two parallel triangles: far first, reversed across",
          [] {
              LooseTree t;
              const int32_t low = t.addAndPlace({ 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 });
              const int32_t high = t.addAndPlace({ 0, 0, 1 }, { 1, 0, 1 }, { 0, 1, 1 });
              // Seen from z = 5, the high triangle is on the eye's side of the low one's plane, so
              // it is painted last. From z = -5 the sides swap.
              EXPECT_EQ(t.order({ 0.2, 0.2, 5 }), (std::vector<int32_t>{ low, high }));
              EXPECT_EQ(t.order({ 0.2, 0.2, -5 }), (std::vector<int32_t>{ high, low }));
              // The direction points from the scene towards the viewer: (0, 0, 1) must give the
              // same order as the eye at z = 5.
              const Point up{ 0, 0, 1 }, down{ 0, 0, -1 };
              std::vector<int32_t> out(2);
              ASSERT_EQ(orderBspPolygonsForDirection(t.tree.get(), up.data(), out.data()), 2);
              EXPECT_EQ(out, (std::vector<int32_t>{ low, high }));
              // This variant lists polygon indices instead of handles: 0 for the low triangle,
              // added first, and 1 for the high one.
              ASSERT_EQ(orderBspPolygonIndicesForDirection(t.tree.get(), down.data(), out.data()), 2);
              EXPECT_EQ(out, (std::vector<int32_t>{ 1, 0 }));
          } },
        { "above, on and below: one point, one index, own record holds a piece",
          [] {
              LooseTree t;
              t.addAndPlace({ -5, -5, 0 }, { 5, -5, 0 }, { -5, 5, 0 });
              const int32_t h = t.add({ 0, 0, 1 }, { 1, 0, 0 }, { 0, 0, -1 });
              // Taken after add(), so the triangle's vertices are numbers points - 3 to points -
              // 1, with the on-plane one in the middle. The cut of the side from z = -1 to z = 1
              // makes the new point, number points.
              const int32_t points = t.tree->pointCount, polygons = t.tree->polygonCount;
              EXPECT_EQ(t.place(h), 2);
              EXPECT_EQ(t.tree->pointCount, points + 1);
              EXPECT_EQ(t.tree->polygonCount, polygons + 1);
              const BspNode &root = t.tree->nodes[t.tree->root];
              const int32_t pieces[2] = { t.tree->nodes[root.positiveChild].polygon,
                                          t.tree->nodes[root.negativeChild].polygon };
              // One piece must reuse the record of the original, which is why a cut adds one
              // polygon and not two. Either side may be the one that keeps it.
              EXPECT_TRUE(pieces[0] == h || pieces[1] == h);
              for (int32_t piece : pieces) {
                  const int32_t *r = bspPolygonRecord(t.tree.get(), piece);
                  EXPECT_EQ(r[0], 3);
                  // Both share the on-plane vertex and the new point.
                  EXPECT_TRUE(std::count(r + 3, r + 6, points - 2) == 1);
                  EXPECT_TRUE(std::count(r + 3, r + 6, points) == 1);
              }
              EXPECT_EQ(root.positiveCount + root.negativeCount, 2);
          } },
        { "one above, two below: triangle and quadrilateral, two new points",
          [] {
              LooseTree t;
              t.addAndPlace({ -5, -5, 0 }, { 5, -5, 0 }, { -5, 5, 0 });
              const int32_t h = t.add({ 0, 0, 1 }, { 1, 0, -1 }, { 0, 1, -1 });
              const int32_t points = t.tree->pointCount;
              EXPECT_EQ(t.place(h), 2);
              // The two sides leaving the top vertex cross z = 0 at (0.5, 0, 0) and (0, 0.5, 0).
              // Above is a triangle of the top and both new points, below a quadrilateral of the
              // two lower vertices and the same new points.
              EXPECT_EQ(t.tree->pointCount, points + 2);
              const BspNode &root = t.tree->nodes[t.tree->root];
              const int32_t *positive = bspPolygonRecord(t.tree.get(), t.tree->nodes[root.positiveChild].polygon);
              const int32_t *negative = bspPolygonRecord(t.tree.get(), t.tree->nodes[root.negativeChild].polygon);
              EXPECT_EQ(positive[0], 3);
              EXPECT_EQ(negative[0], 4);
              // The triangle piece fits the original record and takes it.
              EXPECT_EQ(t.tree->nodes[root.positiveChild].polygon, h);
              EXPECT_EQ(positive[1], 1);
              // The triangle piece keeps index 1 of the original, and the quadrilateral gets the
              // next free one, 2.
              EXPECT_EQ(negative[1], 2);
              // The cut points belong at z = 0; the small allowance is for rounding when they are
              // computed.
              for (int i = 0; i < 4; ++i)
                  EXPECT_LE(t.point(negative[3 + i])[2], 1e-15);
          } },
        { "in-plane triangle: negative when exact, positive by centroid",
          [] {
              for (bool centroid : { false, true }) {
                  LooseTree t;
                  t.tree->flags = centroid ? BspCentroidMode : 0;
                  t.addAndPlace({ 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 });
                  t.addAndPlace({ 2, 2, 0 }, { 3, 2, 0 }, { 2, 3, 0 });
                  const BspNode &root = t.tree->nodes[t.tree->root];
                  // All three distances are 0, so this pins down the tie: a coplanar triangle goes
                  // to the negative child in exact mode and to the positive one in centroid mode.
                  // The chain in buildStrip depends on the first.
                  EXPECT_EQ(root.negativeChild >= 0, !centroid);
                  EXPECT_EQ(root.positiveChild >= 0, centroid);
              }
          } },
        { "vertices within epsilon never split",
          [] {
              LooseTree t;
              t.addAndPlace({ -5, -5, 0 }, { 5, -5, 0 }, { -5, 5, 0 });
              // The count to expect after the next triangle if it goes in whole. Offsets of
              // 0.9e-10, and of exactly 1e-10 in the one after, still count as on the plane, so
              // three triangles end with 9 points and 3 polygons.
              const int32_t points = t.tree->pointCount + 3;
              t.addAndPlace({ 0, 0, 0.9e-10 }, { 1, 0, -0.9e-10 }, { 0, 1, -1 });
              t.addAndPlace({ 0, 0, 1 }, { 1, 0, 1e-10 }, { 0, 1, -1e-10 });
              EXPECT_EQ(t.tree->pointCount, points + 3);
              EXPECT_EQ(t.tree->polygonCount, 3);
          } },
        { "eye on a plane orders the positive subtree first",
          [] {
              LooseTree t;
              const int32_t mid = t.addAndPlace({ -5, -5, 0 }, { 5, -5, 0 }, { -5, 5, 0 });
              const int32_t above = t.addAndPlace({ 0, 0, 1 }, { 1, 0, 1 }, { 0, 1, 1 });
              const int32_t below = t.addAndPlace({ 0, 0, -1 }, { 1, 0, -1 }, { 0, 1, -1 });
              // A distance of 0 is handled like an eye on the negative side: the positive subtree
              // counts as the far one and is painted first.
              EXPECT_EQ(t.order({ 3, 3, 0 }), (std::vector<int32_t>{ above, mid, below }));
          } },
        { "degenerate triangle: zero plane, nothing divided by zero",
          [] {
              double plane[4] = { 9, 9, 9, 9 };
              const Point a{ 1, 1, 1 }, b{ 2, 2, 2 }, c{ 3, 3, 3 };
              planeFromTriangle(a.data(), b.data(), c.data(), plane);
              // Points on one line have no normal. The old values must be replaced by zeros, not
              // by the NaN that dividing by a zero length would give.
              EXPECT_EQ(std::vector<double>(plane, plane + 4), (std::vector<double>{ 0, 0, 0, 0 }));
              for (bool centroid : { false, true }) {
                  LooseTree t;
                  t.tree->flags = centroid ? BspCentroidMode : 0;
                  const int32_t flat = t.addAndPlace(a, b, c);
                  const int32_t other = t.addAndPlace({ 0, 0, -1 }, { 1, 0, 1 }, { 0, 1, 1 });
                  // Every point lies "on" the zero plane: no split, no new point.
                  EXPECT_EQ(t.tree->pointCount, 6);
                  const BspNode &root = t.tree->nodes[t.tree->root];
                  // With distance 0 for each vertex, the other triangle follows the same tie rule
                  // as a coplanar one.
                  EXPECT_EQ(root.negativeChild >= 0, !centroid);
                  // No side of a zero plane is nearer to the eye, so the number of entries is
                  // checked and not their order.
                  for (const Point &eye : { Point{ 0, 0, 0 }, Point{ 5, -5, 5 } })
                      EXPECT_EQ(t.order(eye).size(), 2u);
                  (void)flat;
                  (void)other;
              }
          } },
        { "a polygon that cannot be split: negative result, tree intact",
          [] {
              LooseTree t;
              const int32_t root = t.addAndPlace({ -5, -5, 0 }, { 5, -5, 0 }, { -5, 5, 0 });
              // A two-vertex polygon from z = 1 to z = -1: it has an end on each side of the
              // root's plane but no area to divide into two polygons.
              const double ends[6] = { 0, 0, 1, 0, 0, -1 };
              const int32_t first = addBspPolygonPoints(t.tree.get(), ends, nullptr, 0, 2);
              const int32_t line = allocBspPolygon(t.tree.get(), 2);
              ASSERT_GE(line, 0);
              // The record is filled by hand, with the numbers of the two points just added.
              bspPolygonRecord(t.tree.get(), line)[3] = first;
              bspPolygonRecord(t.tree.get(), line)[4] = first + 1;
              const double plane[4] = { 1, 0, 0, 0 };
              const int32_t points = t.tree->pointCount, polygons = t.tree->polygonCount;
              EXPECT_LT(insertBspPolygon(t.tree.get(), t.tree->root, line, plane, BSP_EPSILON), 0);
              // A refused insertion must leave no new point or record behind, and the order must
              // still list the root alone.
              EXPECT_EQ(t.tree->pointCount, points);
              EXPECT_EQ(t.tree->polygonCount, polygons);
              EXPECT_EQ(t.order({ 0, 0, 3 }), std::vector<int32_t>{ root });
              EXPECT_EQ(releaseLastBspPolygon(t.tree.get(), 3), 0); // not the newest record's size
              // Release wants the vertex count of the newest record. The refused call with 3
              // changed nothing, so the one with 2 still succeeds.
              EXPECT_EQ(releaseLastBspPolygon(t.tree.get(), 2), 1);
          } },
        { "box nodes: creation order and octant slots",
          [] {
              LooseTree t;
              const double centre[3] = { 1, 2, 3 };
              int32_t slots[8];
              // Seven nodes are made for one centre: the x plane is node 0, the z planes are 2, 3,
              // 5 and 6, which leaves 1 and 4 for the y planes. In octant number k, 4 stands for
              // upper x, 2 for upper y and 1 for upper z; two octants that differ just in z share
              // a slot.
              ASSERT_EQ(addBspBoxNode(t.tree.get(), centre, slots), 0);
              EXPECT_EQ(std::vector<int32_t>(slots, slots + 8), (std::vector<int32_t>{ 2, 2, 3, 3, 5, 5, 6, 6 }));
              EXPECT_EQ(t.tree->nodeCount, 7);
              // A point of octant k walks from the x node to slot k's z node.
              for (int k = 0; k < 8; ++k) {
                  const double p[3] = { k & 4 ? 1.5 : 0.5, k & 2 ? 2.5 : 1.5, k & 1 ? 3.5 : 2.5 };
                  int32_t at = 0;
                  // Two steps, x and then y, end at a z node. For k = 6 the point is (1.5, 2.5,
                  // 2.5): x > 1 and y > 2 both lead to the positive child, ending at node 6 =
                  // slots[6].
                  for (int level = 0; level < 2; ++level) {
                      const BspNode &n = t.tree->nodes[at];
                      EXPECT_EQ(n.polygon, -1);
                      const double s = n.plane[0] * p[0] + n.plane[1] * p[1] + n.plane[2] * p[2] - n.plane[3];
                      at = s > 0 ? n.positiveChild : n.negativeChild;
                  }
                  EXPECT_EQ(at, slots[k]);
                  EXPECT_EQ(t.tree->nodes[at].plane[3], 3.0);
              }
              const double box[6] = { 0, 0, 0, 2, 4, 6 };
              // The box has its centre at (1, 2, 3). Nodes 0 to 6 are taken, so the new x plane is
              // node 7, at (0 + 2) / 2 = 1.
              EXPECT_EQ(addBspBoxNodesForBox(t.tree.get(), box, slots), 7);
              EXPECT_EQ(t.tree->nodes[7].plane[3], 1.0);
              // No octree gives -1, which as a root still means an empty tree, so buildMeshBspTree
              // can store the result directly.
              EXPECT_EQ(buildBspBoxNodes(t.tree.get(), nullptr, box), -1);
          } },
        { "box nodes never appear; one entry per polygon node",
          [] {
              MeshPtr mesh = makeMesh(subdividedIcosahedron(3), MeshLinkFaces);
              ASSERT_TRUE(addFaceOctree(mesh.get()));
              for (bool centroid : { false, true }) {
                  BspTreePtr tree(buildMeshBspTree(mesh.get(), centroid, true));
                  ASSERT_TRUE(tree);
                  ASSERT_GE(tree->root, 0);
                  EXPECT_EQ(tree->nodes[tree->root].polygon, -1);
                  std::vector<int32_t> out(tree->nodeCount);
                  const Point eye{ 0.3, -2, 0.7 };
                  const int32_t n = orderBspPolygonIndicesForPoint(tree.get(), eye.data(), out.data());
                  EXPECT_EQ(n, polygonNodes(tree.get()));
                  EXPECT_EQ(n, tree->polygonCount);
                  std::set<int32_t> seen(out.begin(), out.begin() + n);
                  // A set drops repeats, so equal sizes mean that no polygon is listed twice.
                  EXPECT_EQ((int32_t)seen.size(), n);
                  EXPECT_EQ(*seen.begin(), 0);
                  // Exact mode may cut faces at the box planes; centroid mode keeps them whole, so
                  // there the number of entries equals the number of faces.
                  if (centroid) {
                      EXPECT_EQ(n, mesh->faceCount);
                  }
              }
          } },
    };
    for (const auto &[name, run] : cases) {
        // A failing ASSERT leaves just the lambda of its row; the loop goes on, and the trace
        // names the row in the message.
        SCOPED_TRACE(name);
        run();
    }
}

TEST(BspTree, ClassifyAndCountStraddledNodes)
{
    LooseTree t;
    t.addAndPlace({ -5, -5, 0 }, { 5, -5, 0 }, { -5, 5, 0 });   // root: z = 0
    t.addAndPlace({ 0, -5, 1 }, { 0, 5, 1 }, { 0, -5, 5 });    // above it: x = 0
    t.addAndPlace({ -5, 0, -1 }, { 5, 0, -1 }, { -5, 0, -5 }); // below it: y = 0
    // A plane is a normal and an offset d, and a point's side is the sign of normal · p - d. This
    // one is the root's plane, z = 0.
    const double z0[4] = { 0, 0, 1, 0 };
    struct Row {
        Point a, b, c;
        int side;
        int32_t straddled;
    };
    // The side is judged against z = 0 alone, while the last number counts straddled planes down
    // the whole tree. The final row has z = 1, 1, -1 and so enters both subtrees, where x = -1, 1,
    // 1 and y = -1, 1, 2 straddle as well: 3 in all.
    const std::vector<Row> rows = {
        { { 1, 1, 1 }, { 2, 1, 1 }, { 1, 2, 0 }, BspPositiveSide, 0 }, // one on the plane, none below
        { { 1, 1, 0 }, { 2, 1, 0 }, { 1, 2, 0 }, BspNegativeSide, 0 }, // in the plane
        { { 1, 1, -1 }, { 2, 1, 1e-11 }, { 1, 2, -1 }, BspNegativeSide, 0 },
        { { -1, 1, 1 }, { 1, 1, 1 }, { 1, 2, 2 }, BspPositiveSide, 1 }, // crosses x = 0 only
        { { -1, -1, 1 }, { 1, 1, 1 }, { 1, 2, -1 }, BspSplit, 3 },      // z = 0, then x = 0 and y = 0
    };
    for (const Row &row : rows) {
        const int32_t first = t.tree->pointCount;
        // No place() follows, so the nodes stay as they are and one row cannot change the count of
        // the next.
        ASSERT_GE(t.add(row.a, row.b, row.c), 0);
        EXPECT_EQ(classifyBspTriangle(t.tree.get(), first, first + 1, first + 2, z0, BSP_EPSILON), row.side);
        EXPECT_EQ(countBspStraddledNodes(t.tree.get(), t.tree->root, first, first + 1, first + 2, BSP_EPSILON),
                  row.straddled);
    }
}

TEST(BspTree, TreeAsTriangleMesh)
{
    MeshPtr source = randomTriangles(4, 40);
    BspTreePtr tree(buildMeshBspTree(source.get(), false, false));
    ASSERT_TRUE(tree);
    MeshPtr mesh(bspTreeToMesh(tree.get()));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->vertexCount, tree->pointCount);
    // A polygon of n vertices becomes a fan of n - 2 triangles: one for a triangle, two for a
    // quadrilateral.
    int32_t fanned = 0;
    for (int32_t i = 0; i < tree->polygonCount; ++i)
        fanned += bspPolygonRecord(tree.get(), tree->polygonTable[i])[0] - 2;
    ASSERT_EQ(mesh->faceCount, fanned);
    // The first face must keep the record's vertex order, since a changed order could flip its
    // normal.
    const int32_t *first = bspPolygonRecord(tree.get(), tree->polygonTable[0]);
    EXPECT_EQ(std::vector<int32_t>(mesh->faces[0].v, mesh->faces[0].v + 3),
              (std::vector<int32_t>{ first[3], first[4], first[5] }));
    // The pieces cover the triangles exactly: the same vector area.
    auto vectorArea = [](const TriangleMesh *m) {
        // Half the cross product of two sides, summed over the faces. Cutting a triangle leaves
        // this sum as it was if the pieces keep its winding; a lost, doubled or flipped piece
        // would shift it.
        Point sum{ 0, 0, 0 };
        for (int32_t f = 0; f < m->faceCount; ++f) {
            const double *a = m->vertices[m->faces[f].v[0]].position, *b = m->vertices[m->faces[f].v[1]].position,
                         *c = m->vertices[m->faces[f].v[2]].position;
            const double u[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] }, w[3] = { c[0] - a[0], c[1] - a[1], c[2] - a[2] };
            sum[0] += (u[1] * w[2] - u[2] * w[1]) / 2;
            sum[1] += (u[2] * w[0] - u[0] * w[2]) / 2;
            sum[2] += (u[0] * w[1] - u[1] * w[0]) / 2;
        }
        return sum;
    };
    const Point before = vectorArea(source.get()), after = vectorArea(mesh.get());
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(after[a], before[a], 1e-12);
    EXPECT_EQ(checkEdgeIncidence(mesh.get(), false), "");
    // The source's points go into the tree first and cuts add theirs behind them, so the old
    // vertex numbers still fit in the new mesh.
    for (int32_t v = 0; v < source->vertexCount; ++v)
        EXPECT_EQ(mesh->vertices[v].normal[2], source->vertices[v].normal[2]);
}

// --- Painter's order against brute-force ray casting ----------------------

struct FanTriangle {
    Point p[3];
    // Triangles fanned from one polygon share this index, and through it one place in the drawing
    // order.
    int32_t polygonIndex;
    Point centre;       // bounding sphere, to skip most triangles cheaply
    double radius2;
};

std::vector<FanTriangle> fanTriangles(const BspTree *tree)
{
    std::vector<FanTriangle> out;
    for (int32_t i = 0; i < tree->polygonCount; ++i) {
        const int32_t *r = bspPolygonRecord(tree, tree->polygonTable[i]);
        auto at = [&](int32_t k) {
            const double *p = &tree->positions[3 * r[3 + k]];
            return Point{ p[0], p[1], p[2] };
        };
        // The fan starts at the first vertex: a quadrilateral gives 0-1-2 and 0-2-3.
        for (int32_t k = 2; k < r[0]; ++k) {
            FanTriangle t{ { at(0), at(k - 1), at(k) }, r[1], { 0, 0, 0 }, 0 };
            for (const Point &p : t.p)
                for (int a = 0; a < 3; ++a)
                    t.centre[a] += p[a] / 3;
            for (const Point &p : t.p) {
                const double dx = p[0] - t.centre[0], dy = p[1] - t.centre[1], dz = p[2] - t.centre[2];
                // The farthest corner sets the sphere. The slight enlargement keeps rounding from
                // skipping a triangle that a ray meets right at a corner.
                t.radius2 = std::max(t.radius2, (dx * dx + dy * dy + dz * dz) * (1 + 1e-9));
            }
            out.push_back(t);
        }
    }
    return out;
}

// Möller-Trumbore, both faces: the ray parameter, or a negative value.
double rayHit(const Point &o, const Point &d, const FanTriangle &t)
{
    const double e1[3] = { t.p[1][0] - t.p[0][0], t.p[1][1] - t.p[0][1], t.p[1][2] - t.p[0][2] };
    const double e2[3] = { t.p[2][0] - t.p[0][0], t.p[2][1] - t.p[0][1], t.p[2][2] - t.p[0][2] };
    const double q[3] = { d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0] };
    const double det = e1[0] * q[0] + e1[1] * q[1] + e1[2] * q[2];
    // Near 0 the ray runs parallel to the triangle or the triangle has no area: that is a miss,
    // and nothing is divided by it. Larger values of either sign go on, which is what lets both
    // faces be hit.
    if (std::fabs(det) < 1e-300)
        return -1;
    const double s[3] = { o[0] - t.p[0][0], o[1] - t.p[0][1], o[2] - t.p[0][2] };
    // u and v are the weights of the second and third corner; the hit is inside when neither is
    // negative and their sum is at most 1.
    const double u = (s[0] * q[0] + s[1] * q[1] + s[2] * q[2]) / det;
    if (u < 0 || u > 1)
        return -1;
    const double r[3] = { s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0] };
    const double v = (d[0] * r[0] + d[1] * r[1] + d[2] * r[2]) / det;
    if (v < 0 || u + v > 1)
        return -1;
    // For the triangle (0,0,0), (1,0,0), (0,1,0) and a ray from (0.25, 0.25, 1) along (0, 0, -1),
    // u and v are 0.25 and the result is 1. It is a distance only if d has length one.
    return (e2[0] * r[0] + e2[1] * r[1] + e2[2] * r[2]) / det;
}

// Pairs of polygons one ray crosses where the nearer one comes earlier in
// the order (so it would be painted over by the farther one).
int64_t orderViolations(const std::vector<FanTriangle> &triangles, const std::vector<int32_t> &rank,
                        const Point &eye, const Point &direction)
{
    std::vector<std::pair<double, int32_t>> hits;
    for (const FanTriangle &t : triangles) {
        // The squared distance from the sphere's centre to the ray's line is |w|² - along², by
        // Pythagoras. This holds for a direction of length one, which checkOrder provides.
        const double w[3] = { t.centre[0] - eye[0], t.centre[1] - eye[1], t.centre[2] - eye[2] };
        const double along = w[0] * direction[0] + w[1] * direction[1] + w[2] * direction[2];
        if (w[0] * w[0] + w[1] * w[1] + w[2] * w[2] - along * along > t.radius2)
            continue;
        const double at = rayHit(eye, direction, t);
        // Leaves out misses, hits behind the eye and polygons that pass through the eye itself.
        if (at > 1e-9)
            hits.push_back({ at, rank[t.polygonIndex] });
    }
    std::sort(hits.begin(), hits.end());
    int64_t violations = 0;
    // Hits are sorted nearest first, and a higher rank is painted later. Hits at distances 1 and 2
    // with ranks 3 and 7 are a violation: the farther polygon would cover the nearer one.
    // Distances within 1e-8 are treated as equal, as where two pieces meet at a cut.
    for (size_t i = 0; i < hits.size(); ++i)
        for (size_t j = i + 1; j < hits.size(); ++j)
            if (hits[j].first > hits[i].first + 1e-8 && hits[j].second > hits[i].second)
                ++violations;
    return violations;
}

struct OrderCheck {
    // Counts pairs of polygons, so a single ray can add several.
    int64_t violations = 0;
    int64_t rays = 0;
};

// From `eyes` random eye points, rays towards random targets.
OrderCheck checkOrder(const BspTree *tree, std::mt19937 &random, const double *box, int eyes, int raysPerEye,
                      const std::function<Point(std::mt19937 &)> &target)
{
    const std::vector<FanTriangle> triangles = fanTriangles(tree);
    std::vector<int32_t> order(tree->nodeCount), rank(tree->polygonCount, -1);
    OrderCheck check;
    for (int e = 0; e < eyes; ++e) {
        Point eye;
        for (int a = 0; a < 3; ++a) {
            const double extent = box[a + 3] - box[a];
            // Eyes come from the box widened by half its size on each side, so some are inside it:
            // a side from 0 to 1 gives -0.5 to 1.5.
            eye[a] = box[a] - 0.5 * extent + std::uniform_real_distribution<double>(0, 2 * extent)(random);
        }
        const int32_t n = orderBspPolygonIndicesForPoint(tree, eye.data(), order.data());
        EXPECT_EQ(n, tree->polygonCount);
        std::fill(rank.begin(), rank.end(), -1);
        // Turns the order around, from the polygon at each position to the position of each
        // polygon, as the hits know their polygon.
        for (int32_t i = 0; i < n; ++i)
            rank[order[i]] = i;
        // With n equal to polygonCount, no -1 left over means that each polygon was listed exactly
        // once.
        EXPECT_EQ(std::count(rank.begin(), rank.end(), -1), 0);
        for (int r = 0; r < raysPerEye; ++r) {
            const Point to = target(random);
            Point d{ to[0] - eye[0], to[1] - eye[1], to[2] - eye[2] };
            const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // orderViolations needs a direction of length one, both for its sphere test and for
            // comparing distances.
            for (double &c : d)
                c /= length;
            check.violations += orderViolations(triangles, rank, eye, d);
            ++check.rays;
        }
    }
    return check;
}

MeshPtr randomTriangles(unsigned seed, int count)
{
    // The generator is seeded by the caller, so a seed names one fixed set. Corners lie within
    // 0.25 of the centre on each axis, so they can reach from -0.25 to 1.25, slightly outside the
    // unit box.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1), offset(-0.25, 0.25);
    SimpleMesh m;
    for (int i = 0; i < count; ++i) {
        const Point centre{ unit(random), unit(random), unit(random) };
        for (int k = 0; k < 3; ++k) {
            for (int a = 0; a < 3; ++a)
                m.vertices.push_back(centre[a] + offset(random));
            // Triangle i owns vertices 3i to 3i + 2 and shares none, so triangles are free to
            // cross each other.
            m.faces.push_back(3 * i + k);
        }
    }
    return makeMesh(m, 0);
}

TEST(BspTreeOrder, RandomTrianglesExactHasNoViolations)
{
    for (unsigned seed : { 1u, 2u, 3u }) {
        SCOPED_TRACE(seed);
        MeshPtr mesh = randomTriangles(seed, 150);
        ASSERT_TRUE(addFaceOctree(mesh.get()));
        // The order has to be right both with the octree's planes on top and with triangle planes
        // alone.
        for (bool boxNodes : { false, true }) {
            BspTreePtr tree(buildMeshBspTree(mesh.get(), false, boxNodes));
            ASSERT_TRUE(tree);
            EXPECT_GT(tree->polygonCount, mesh->faceCount); // random triangles cross: some were split
            // A generator of its own for eyes and rays, started anew for each tree, so both trees
            // are seen from the same eyes.
            std::mt19937 random(seed + 10);
            const double box[6] = { 0, 0, 0, 1, 1, 1 };
            // 100 eyes with 20 rays each: 2000 rays per tree.
            const OrderCheck check = checkOrder(tree.get(), random, box, 100, 20, [](std::mt19937 &r) {
                std::uniform_real_distribution<double> unit(0, 1);
                return Point{ unit(r), unit(r), unit(r) };
            });
            EXPECT_EQ(check.violations, 0);
        }
    }
}

TEST(BspTreeOrder, RandomTrianglesCentroidViolationsAreRecorded)
{
    MeshPtr mesh = randomTriangles(1, 150);
    BspTreePtr tree(buildMeshBspTree(mesh.get(), true, false));
    ASSERT_TRUE(tree);
    // Centroid mode picks a side for the whole triangle, so it adds neither polygons nor points.
    EXPECT_EQ(tree->polygonCount, mesh->faceCount);
    EXPECT_EQ(tree->pointCount, mesh->vertexCount);
    std::mt19937 random(11);
    const double box[6] = { 0, 0, 0, 1, 1, 1 };
    const OrderCheck check = checkOrder(tree.get(), random, box, 100, 20, [](std::mt19937 &r) {
        std::uniform_real_distribution<double> unit(0, 1);
        return Point{ unit(r), unit(r), unit(r) };
    });
    // Crossing triangles cannot be ordered whole: some pairs must come out wrong.
    EXPECT_GT(check.violations, 0);
    // The count is kept in the test report and given no upper limit, as some wrong pairs are the
    // price of not cutting.
    RecordProperty("centroid_violations", std::to_string(check.violations));
    RecordProperty("rays", std::to_string(check.rays));
}

// surface_1 of the head CT with its octree's box nodes, from 100 eyes; the
// two modes run as two tests, each in its own time.
void checkHeadSurface(bool centroid)
{
    const std::string base = headCtFolder() + "/cranium/surface_1";
    SimpleMesh s;
    std::ifstream vertices(base + ".vertices", std::ios::binary | std::ios::ate);
    std::ifstream triangles(base + ".triangles", std::ios::binary | std::ios::ate);
    // The skip returns from this helper only; the tests do nothing after calling it, so they end
    // as skipped.
    if (headCtFolder().empty() || !vertices || !triangles)
        GTEST_SKIP() << "surface_1 arrays absent: run scripts/fetch-geometry-data.sh <build>/testdata";
    // The files were opened at their end, so tellg gives the size in bytes: 24000 bytes are 3000
    // doubles, or 1000 vertices. The reads below must go back to the start first.
    s.vertices.resize((size_t)vertices.tellg() / sizeof(double));
    s.faces.resize((size_t)triangles.tellg() / sizeof(int32_t));
    vertices.seekg(0).read(reinterpret_cast<char *>(s.vertices.data()), s.vertices.size() * sizeof(double));
    triangles.seekg(0).read(reinterpret_cast<char *>(s.faces.data()), s.faces.size() * sizeof(int32_t));
    MeshPtr mesh = makeMesh(s, 0);
    ASSERT_TRUE(mesh);
    ASSERT_TRUE(addFaceOctree(mesh.get()));
    const double box[6] = { mesh->boundsMin[0], mesh->boundsMin[1], mesh->boundsMin[2],
                            mesh->boundsMax[0], mesh->boundsMax[1], mesh->boundsMax[2] };
    // Rays aim at face centres, so each crosses several layers of bone.
    auto target = [&](std::mt19937 &r) {
        // Faces are drawn with equal chance whatever their size.
        const MeshFace &f = mesh->faces[std::uniform_int_distribution<int32_t>(0, mesh->faceCount - 1)(r)];
        Point c{ 0, 0, 0 };
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                c[a] += mesh->vertices[f.v[k]].position[a] / 3;
        return c;
    };
    BspTreePtr tree(buildMeshBspTree(mesh.get(), centroid, true));
    ASSERT_TRUE(tree);
    std::mt19937 random(5);
    // Two rays per eye, 200 in all: each ray is compared with all the triangles, which is slow for
    // a large surface.
    const OrderCheck check = checkOrder(tree.get(), random, box, 100, 2, target);
    if (centroid) {
        ::testing::Test::RecordProperty("head_centroid_violations", std::to_string(check.violations));
        ::testing::Test::RecordProperty("head_rays", std::to_string(check.rays));
    } else {
        EXPECT_EQ(check.violations, 0);
        ::testing::Test::RecordProperty("head_exact_polygons", std::to_string(tree->polygonCount));
    }
}

TEST(BspTreeOrder, HeadSurfaceExactFromRandomEyes)
{
    checkHeadSurface(false);
}

TEST(BspTreeOrder, HeadSurfaceCentroidFromRandomEyes)
{
    checkHeadSurface(true);
}

// --- A chain-shaped tree on a small thread stack --------------------------

struct StripRun {
    // Set by the caller; the fields after it are results, filled in by the thread and read once it
    // has been joined.
    int32_t strip = 0;
    int32_t created = 0;
    int32_t ordered = 0;
    int32_t orderedByIndex = 0;
    int32_t rootNegativeCount = 0;
};

void *buildStrip(void *argument)
{
    StripRun &run = *static_cast<StripRun *>(argument);
    BspTree *tree = createBspTree(0, 0, 0);
    // The results then stay 0, and the checks after the join fail.
    if (!tree)
        return nullptr;
    // All triangles lie in z = 0: each one goes to the negative side of the
    // one before, so the tree is a chain as long as the strip. Each is
    // inserted at the previous node (inserting every one from the root would
    // take quadratic time); the last ones below walk the whole chain.
    const double plane[4] = { 0, 0, 1, 0 };
    int32_t last = -1;
    for (int32_t i = 0; i < run.strip; ++i) {
        // Integer division: triangles 2k and 2k + 1 share x = k and together fill one unit square.
        const double x = i / 2;
        const double a[3] = { i % 2 ? x + 1 : x, 0, 0 }, b[3] = { x + 1, i % 2 ? 1.0 : 0.0, 0 }, c[3] = { x, 1, 0 };
        const int32_t handle = addBspTriangleWithPoints(tree, i, a, b, c);
        if (last < 0) {
            last = tree->root = addBspPlaneNode(tree, plane);
            tree->nodes[last].polygon = handle;
            tree->nodes[last].polygonIndex = 0;
            continue;
        }
        run.created += insertBspPolygon(tree, last, handle, plane, BSP_EPSILON);
        // Coplanar triangles go to the negative child, so the node just made is found there and
        // the next triangle is inserted at it.
        last = tree->nodes[last].negativeChild;
    }
    // These lie at negative x, outside the strip, and start at the root, so each passes the full
    // chain before it finds a free place.
    for (int i = 0; i < 3; ++i) {
        const double a[3] = { -1.0 - i, 0, 0 }, b[3] = { -2.0 - i, 0, 0 }, c[3] = { -1.0 - i, -1, 0 };
        run.created += insertBspPolygon(tree, tree->root, addBspTriangleWithPoints(tree, -1, a, b, c), plane,
                                        BSP_EPSILON);
    }
    // The root counts what was inserted through it, not the whole chain below it.
    run.rootNegativeCount = tree->nodes[tree->root].negativeCount;
    std::vector<int32_t> out(tree->nodeCount);
    const double eye[3] = { 10, 0.5, 3 }, direction[3] = { 0, 0, -1 };
    run.ordered = orderBspPolygonsForPoint(tree, eye, out.data());
    run.orderedByIndex = orderBspPolygonIndicesForDirection(tree, direction, out.data());
    freeBspTree(tree);
    return nullptr;
}

TEST(BspTreeDepth, ChainOfAHundredThousandOnSmallStack)
{
    StripRun run;
    run.strip = 100000;
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // 256 KiB for a chain of 100 000 nodes is under 3 bytes a level, so inserting, ordering or
    // freeing by recursion would overflow the stack.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, buildStrip, &run), 0);
    // The thread writes into run, a local of this function, so it must have ended before the
    // results are read.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
    // The first triangle was made the root directly and is not counted: 99 999 + 3 = 100 002.
    EXPECT_EQ(run.created, run.strip - 1 + 3);
    EXPECT_EQ(run.rootNegativeCount, 1 + 3); // the first strip triangle went in at the root too
    // Here the root is included: 100 003 entries.
    EXPECT_EQ(run.ordered, run.strip + 3);
    EXPECT_EQ(run.orderedByIndex, run.strip + 3);
}

} // namespace
