// The picking octree against brute force over every element.
#include "octree.h"
#include "primitives.h"
#include "surface.h"
#include "tetramesh.h"
#include "voxelmap.h"

#include "MeshFixtures.h"
#include "OctreeLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace {

// Lets a unique_ptr release a tree that no mesh owns. Trees stored in a mesh's octree fields go
// with the mesh instead, so such a tree must not also be wrapped in an OctreePtr.
struct OctreeDeleter {
    void operator()(TriangleOctree *tree) const { freeTriangleOctree(tree); }
};
using OctreePtr = std::unique_ptr<TriangleOctree, OctreeDeleter>;

// Totals gathered by walk(). An empty tree leaves them at zero. entries counts list entries, not
// distinct elements: one element stored in three leaves adds 3. depth counts levels with the root
// as 1.
struct TreeShape {
    int64_t entries = 0;
    int depth = 0;
    int64_t nodes = 0;
};

// Adds a subtree to shape by recursion. The caller passes the level of node, starting at 1, so a
// lone leaf at the root gives depth 1 and nodes 1. Unused octants are null children and add
// nothing.
void walk(const OctreeNode *node, int depth, TreeShape &shape)
{
    if (!node)
        return;
    ++shape.nodes;
    shape.depth = std::max(shape.depth, depth);
    if (node->type == OctreeLeafNode) {
        // What link points to depends on the node type: a chain of OctreeLeaf blocks here, an
        // OctreeChildren record below. The type test must therefore come before either cast. A
        // leaf node holding a chain of several blocks still counts as one node.
        for (const OctreeLeaf *leaf = (const OctreeLeaf *)node->link; leaf; leaf = leaf->next)
            shape.entries += leaf->count;
        return;
    }
    for (const OctreeNode *child : ((const OctreeChildren *)node->link)->child)
        walk(child, depth + 1, shape);
}

TreeShape shapeOf(const TriangleOctree *tree)
{
    TreeShape shape;
    walk(tree->root, 1, shape);
    return shape;
}

// A mesh of bare vertices with a vertex octree over the unit box.
MeshPtr pointMesh(const std::vector<std::array<double, 3>> &points)
{
    // The mesh starts with no vertices or faces, so vertex v is points[v]. Tests rely on this when
    // they name elements by number.
    MeshPtr mesh(createMeshFromDoubleArraysEx(nullptr, 0, nullptr, 0, nullptr, 0));
    for (const auto &p : points)
        addMeshVertex(mesh.get(), p[0], p[1], p[2]);
    const double box[6] = { 0, 0, 0, 1, 1, 1 };
    mesh->vertexOctree = createTriangleOctreeInBox(mesh.get(), OctreeSourceMesh, OctreeVertices, 64, box);
    // Insertion runs in index order, which decides when the root fills up and splits. EXPECT is
    // used because the function returns a value, and the ASSERT macros only work in functions
    // returning void.
    for (int32_t v = 0; v < mesh->vertexCount; ++v)
        EXPECT_EQ(insertMeshVertexIntoOctree(mesh.get(), v), 1);
    return mesh;
}

// A leaf keeps up to 40 elements without splitting. From the 41st on it splits if the elements can
// be parted, and otherwise stays a leaf and chains: 40 + 1 spread points become internal, while 41
// or 1000 equal points do not.
TEST(Octree, LeafSplitsOnlyWhenItsElementsCanBeSeparated)
{
    struct Case {
        int coincident;
        int spread;
        bool internal;
    };
    for (const Case c : { Case{ 40, 0, false }, Case{ 40, 1, true }, Case{ 41, 0, false }, Case{ 20, 21, true },
                          Case{ 1000, 0, false } }) {
        std::vector<std::array<double, 3>> points(c.coincident, { 0.3, 0.3, 0.3 });
        // With at most 21 spread points x runs from 0.9 down to 0.7, so they all lie above 0.5 on
        // each axis and land in octant 7, while the copies at 0.3 land in octant 0. One split is
        // enough to part them.
        for (int i = 0; i < c.spread; ++i)
            points.push_back({ 0.9 - i * 0.01, 0.8, 0.7 });
        MeshPtr mesh = pointMesh(points);
        const TriangleOctree *tree = mesh->vertexOctree;
        ASSERT_TRUE(tree->root);
        EXPECT_EQ(tree->root->type != OctreeLeafNode, c.internal) << c.coincident << " + " << c.spread;
        const TreeShape shape = shapeOf(tree);
        // An exact count shows that no point was lost or stored twice while the split handed
        // elements to the children. No point here lies on a centre plane of the root.
        EXPECT_EQ(shape.entries, c.coincident + c.spread);
        EXPECT_LE(shape.depth, 3);
        EXPECT_LE(mesh->vertexOctreeDepth, 3);
    }
}

TEST(Octree, CoincidentElementsStayBoundedAndLeaveCompletely)
{
    // 1000 copies of one large triangle: every split would copy them all
    // into every octant.
    SimpleMesh soup;
    // The triangle's corners lie near opposite sides of the unit box, so it spans the root's
    // centre on each axis and splitting the root could not reduce the number of copies per octant.
    soup.vertices = { 0.05, 0.05, 0.05, 0.95, 0.1, 0.9, 0.1, 0.95, 0.5 };
    for (int i = 0; i < 1000; ++i)
        soup.faces.insert(soup.faces.end(), { 0, 1, 2 });
    MeshPtr mesh(createMeshFromDoubleArraysEx(soup.vertices.data(), 3, soup.faces.data(), 1000, nullptr, 0));
    ASSERT_TRUE(mesh);
    const double box[6] = { 0, 0, 0, 1, 1, 1 };
    mesh->faceOctree = createTriangleOctreeInBox(mesh.get(), OctreeSourceMesh, OctreeTriangles, 100, box);
    for (int32_t f = 0; f < 1000; ++f)
        ASSERT_EQ(insertMeshFaceIntoOctree(mesh.get(), f), 1);
    TreeShape shape = shapeOf(mesh->faceOctree);
    EXPECT_EQ(shape.entries, 1000);
    // One node with 1000 entries means the root stayed a leaf and grew its chain, instead of
    // multiplying entries over octants.
    EXPECT_EQ(shape.nodes, 1);

    // Points approaching each other closer than doubles can split stop at
    // the depth limit.
    std::vector<std::array<double, 3>> points;
    // The steps of 1e-15 are larger than the spacing of doubles near 0.25, about 5.6e-17, so the
    // points are distinct, yet all 100 fit in a range of about 1e-13. Equal y and z leave x as the
    // sole axis that could part them.
    for (int i = 0; i < 100; ++i)
        points.push_back({ 0.25 + i * 1e-15, 0.25, 0.25 });
    MeshPtr close = pointMesh(points);
    shape = shapeOf(close->vertexOctree);
    // Each point is still held exactly once, even though the split planes of the first levels pass
    // through 0.25.
    EXPECT_EQ(shape.entries, 100);
    EXPECT_LE(shape.depth, OCTREE_MAX_DEPTH);

    std::vector<int32_t> all(1000);
    for (int32_t f = 0; f < 1000; ++f)
        all[f] = f;
    deleteMeshFaces(mesh.get(), all.data(), 1000);
    // Removing the last element must reset the root to null, not leave an empty leaf behind. The
    // face records stay in the mesh and just carry the deleted flag, which is why faces[999] can
    // still be read.
    EXPECT_EQ(mesh->faceOctree->root, nullptr);
    EXPECT_EQ(mesh->faces[999].flags & MeshFaceDeleted, MeshFaceDeleted);
}

TEST(Octree, RemovalCollapsesOnlyChildren)
{
    // 20 points at a and 21 at b share octant 0 of the root but not of its
    // child; c alone lies in octant 7.
    const std::array<double, 3> a = { 0.1, 0.1, 0.1 }, b = { 0.4, 0.4, 0.4 }, c = { 0.9, 0.9, 0.9 };
    // The order of insertion builds the shape. Vertices 0 to 19 are a and 20 to 39 are b, filling
    // the root leaf with 40. Vertex 40 (c) splits the root. Vertex 41 (b) is the 41st point in
    // octant 0 and splits that one at 0.25, putting a and b in different children, which gives
    // depth 3.
    std::vector<std::array<double, 3>> points(20, a);
    points.insert(points.end(), 20, b);
    points.push_back(c);
    points.push_back(b);
    MeshPtr mesh = pointMesh(points);
    TriangleOctree *tree = mesh->vertexOctree;
    ASSERT_NE(tree->root->type, OctreeLeafNode);
    EXPECT_EQ(shapeOf(tree).depth, 3);

    ASSERT_EQ(removeMeshVertexFromOctree(mesh.get(), 40), 1); // c
    // The cast is valid because the root was just asserted to be internal. The pointer is used
    // before the next removals, since the collapse below replaces what root->link refers to.
    OctreeChildren *children = (OctreeChildren *)tree->root->link;
    EXPECT_EQ(children->child[7], nullptr);
    ASSERT_NE(children->child[0], nullptr);
    EXPECT_NE(children->child[0]->type, OctreeLeafNode); // an only child, but internal: it stays

    // Emptying b's leaf leaves a's leaf the only child of an only child:
    // both levels above it collapse onto it.
    for (int32_t v = 20; v < 42; ++v)
        if (v != 40)
            removeMeshVertexFromOctree(mesh.get(), v);
    ASSERT_NE(tree->root, nullptr);
    EXPECT_EQ(tree->root->type, OctreeLeafNode);
    // The leaf now hanging at the root is the one holding the 20 copies of a. The elements moved
    // up with their leaf instead of being dropped with the levels above.
    EXPECT_EQ(((OctreeLeaf *)tree->root->link)->count, 20);
    for (int32_t v = 0; v < 20; ++v)
        removeMeshVertexFromOctree(mesh.get(), v);
    EXPECT_EQ(tree->root, nullptr);
}

// Bulk insertion builds top down; the tree must be the one single
// insertions in the same order grow, chains and leaf order included.
TEST(Octree, BulkInsertionBuildsTheTreeOfSingleInsertions)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double box[6] = { 0, 0, 0, 1, 1, 1 };
    // Builds the same elements twice, in bulk and one at a time, and requires equal layouts and
    // depths. An ASSERT that fails in here ends just this call of the lambda, so the remaining
    // cases still run.
    auto compare = [&](TriangleMesh *mesh, int32_t kind, const std::vector<int32_t> &order, const char *what,
                       const double *root) {
        OctreePtr single(createTriangleOctreeInBox(mesh, OctreeSourceMesh, kind, 64, root));
        OctreePtr bulk(createTriangleOctreeInBox(mesh, OctreeSourceMesh, kind, 64, root));
        ASSERT_TRUE(single && bulk);
        const int32_t singleDepth = insertOneByOne(single.get(), order);
        int32_t bulkDepth = 0;
        // The bulk call must return 1 even when order holds numbers outside the mesh, as the
        // triangle case below does.
        ASSERT_EQ(insertElementsIntoOctree(bulk.get(), order.data(), (int32_t)order.size(), &bulkDepth), 1) << what;
        EXPECT_EQ(octreeLayout(bulk.get()), octreeLayout(single.get())) << what;
        EXPECT_EQ(bulkDepth, singleDepth) << what;
        // into a tree that is no longer empty: one by one again
        const std::vector<int32_t> more(order.begin(), order.begin() + std::min<size_t>(order.size(), 50));
        // The two ways of inserting are swapped between the trees, so a difference in either way
        // on a filled tree shows up. The first 50 numbers are already present, so this also covers
        // inserting an element a second time.
        ASSERT_EQ(insertElementsIntoOctree(single.get(), more.data(), (int32_t)more.size(), nullptr), 1);
        insertOneByOne(bulk.get(), more);
        EXPECT_EQ(octreeLayout(bulk.get()), octreeLayout(single.get())) << what;
    };
    auto inOrder = [](int32_t n) {
        std::vector<int32_t> order(n);
        for (int32_t i = 0; i < n; ++i)
            order[i] = i;
        return order;
    };

    // One set of points with the root box to build in. Members left out keep the unit box as root.
    struct PointCase {
        const char *what;
        std::vector<std::array<double, 3>> points;
        std::array<double, 6> root = { 0, 0, 0, 1, 1, 1 };
    };
    std::vector<PointCase> cases(5);
    // a chained root splits late and hands over 100 elements to one child
    cases[0].what = "chain handed down";
    // 100 equal points chain in the root until a point from the random tail below can be parted
    // from them.
    cases[0].points.assign(100, { 0.3, 0.3, 0.3 });
    // coincident points that never separate beside spread ones
    cases[1].what = "depth limit";
    for (int i = 0; i < 100; ++i)
        cases[1].points.push_back({ 0.25 + i * 1e-15, 0.25, 0.25 });
    // a point no octant takes
    cases[2].what = "not a number";
    // 45 copies at the exact centre of the root exceed the 40 a leaf keeps, so the root is already
    // chained when the NaN point arrives. Comparisons with NaN are false, so its x lies on neither
    // side of a plane.
    cases[2].points.assign(45, { 0.5, 0.5, 0.5 });
    cases[2].points.push_back({ nan, 0.2, 0.2 });
    cases[3].what = "points on centre planes";
    // x = 0.5 is the root's centre, z = 0.25 is the centre of its lower half, and y takes one of
    // the values 0, 1/8, ..., 7/8. These are exact in binary, so the points lie precisely on split
    // planes and the two builders must break the ties alike.
    for (int i = 0; i < 300; ++i)
        cases[3].points.push_back({ 0.5, std::floor(unit(random) * 8) / 8, 0.25 });
    // centres no float holds, with points closer to them than a float step
    cases[4].what = "centres between floats";
    cases[4].root = { 0, 0, 0, 0.3, 0.3, 0.3 };
    // The root's centre is 0.15, and its octants have centres at 0.075 and 0.225. Floats near 0.15
    // are about 1.5e-8 apart, while the offsets reach just 3e-9, so a centre rounded to float
    // could put points on the wrong side.
    for (int i = -30; i <= 30; ++i)
        cases[4].points.push_back({ 0.15 + i * 1e-10, 0.075 - i * 1e-10, 0.225 + i * 3e-11 });
    for (PointCase &c : cases) {
        // The random tail goes after the special points, so those shape the tree first. For the
        // 0.3 wide root, tail points can lie outside the box, and both builders must treat them
        // alike as well.
        for (int i = 0; i < 150; ++i)
            c.points.push_back({ unit(random), unit(random), unit(random) });
        MeshPtr mesh(createMeshFromDoubleArraysEx(nullptr, 0, nullptr, 0, nullptr, 0));
        for (const auto &p : c.points)
            addMeshVertex(mesh.get(), p[0], p[1], p[2]);
        compare(mesh.get(), OctreeVertices, inOrder(mesh->vertexCount), c.what, c.root.data());
    }

    // Triangles a thousandth to a tenth of the box wide, 60 copies of one
    // larger triangle among them, in shuffled order with numbers outside the
    // mesh.
    SimpleMesh soup;
    for (int f = 0; f < 3000; ++f) {
        // The exponent runs from -1 down to -3, which spreads the sizes evenly over orders of
        // magnitude, so small triangles are as common as large ones.
        const double size = std::pow(10.0, -1.0 - 2.0 * unit(random));
        const double centre[3] = { unit(random), unit(random), unit(random) };
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                soup.vertices.push_back(centre[a] + size * (unit(random) - 0.5));
        const int32_t v = 3 * f;
        soup.faces.insert(soup.faces.end(), { v, v + 1, v + 2 });
    }
    // Vertices 0, 4 and 8 come from the first three triangles, whose centres are unrelated, so
    // this triangle reaches across the box. With 60 copies, leaves it touches hold more than 40
    // entries that cannot be parted.
    for (int i = 0; i < 60; ++i)
        soup.faces.insert(soup.faces.end(), { 0, 4, 8 });
    MeshPtr mesh = makeMesh(soup, 0);
    ASSERT_TRUE(mesh);
    std::vector<int32_t> order = inOrder(mesh->faceCount);
    std::shuffle(order.begin(), order.end(), random);
    // Neither bad number is among the first 50, so the second round in compare() inserts valid
    // faces alone. The number faceCount is one past the last face.
    order.insert(order.begin() + 100, -1);
    order.push_back(mesh->faceCount);
    compare(mesh.get(), OctreeTriangles, order, "triangles", box);

    // the mesh's own entry keeps its depth record
    mesh->faceOctree = createTriangleOctreeInBox(mesh.get(), OctreeSourceMesh, OctreeTriangles, 64, box);
    // A null list stands for all faces in index order, as the comparison with inOrder() confirms.
    // The call also has to update faceOctreeDepth, which the generic entry point reports through
    // its last argument.
    ASSERT_EQ(insertMeshFacesIntoOctree(mesh.get(), nullptr, 0), 1);
    OctreePtr single(createTriangleOctreeInBox(mesh.get(), OctreeSourceMesh, OctreeTriangles, 64, box));
    EXPECT_EQ(mesh->faceOctreeDepth, insertOneByOne(single.get(), inOrder(mesh->faceCount)));
    EXPECT_EQ(octreeLayout(mesh->faceOctree), octreeLayout(single.get()));
}

// The result is 2 if the segment meets the box, 1 if the box lies beyond its end, 0 if it lies
// behind its start, and -1 if the whole line misses. Traversals take the same numbers as
// minimumClass.
TEST(Octree, ClassifySegmentBox)
{
    const double box[6] = { 0, 0, 0, 1, 1, 1 };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::array<double, 3> start, end;
        int expected;
    };
    // Positions are parameters with 0 at start and 1 at end. The first case enters at 1/3 and
    // leaves at 2/3. The box behind the start spans -2 to -1, and the one beyond the end spans 3
    // to 4.
    const Case cases[] = {
        { { -1, 0.5, 0.5 }, { 2, 0.5, 0.5 }, 2 },    // through
        { { 0, -1, 0.5 }, { 0, 2, 0.5 }, 2 },        // in the face plane x = 0
        { { 0, 0, -1 }, { 0, 0, 2 }, 2 },            // along an edge
        { { 1, -1, 1 }, { 1, 2, 1 }, 2 },            // along the far edge
        { { 2, 0.5, 0.5 }, { 3, 0.5, 0.5 }, 0 },     // box behind the start
        { { -3, 0.5, 0.5 }, { -2, 0.5, 0.5 }, 1 },   // box beyond the end
        { { -1, 2, 0.5 }, { 2, 2, 0.5 }, -1 },       // passes above
        { { -1, 0.5, nan }, { 2, 0.5, nan }, 2 },    // NaN axis unbounded
        { { 0.5, 0.5, 0.5 }, { 0.6, 0.5, 0.5 }, 2 }, // inside
    };
    for (const Case &c : cases) {
        double inverse[3];
        // An axis the segment does not move along gives an infinite inverse. If the start also
        // lies on a face plane of that axis, the product 0 * infinity is NaN, so the plane and
        // edge cases check that NaN does not reject the box.
        for (int a = 0; a < 3; ++a)
            inverse[a] = 1.0 / (c.end[a] - c.start[a]);
        double entry, exit;
        EXPECT_EQ(classifySegmentBox(box, c.start.data(), inverse, &entry, &exit), c.expected)
            << c.start[0] << "," << c.start[1] << "," << c.start[2];
    }
    double low, high;
    // Both results are squared distances. The nearest corner values are x = 1, y = 0.5, z = 0,
    // giving 1 + 0 + 1. The farthest are x = 0, y = 0 or 1, z = 1, giving 4 + 0.25 + 4.
    const double point[3] = { 2, 0.5, -1 };
    boxDistanceRange(point, box, &low, &high);
    EXPECT_DOUBLE_EQ(low, 1 + 0 + 1);
    EXPECT_DOUBLE_EQ(high, 4 + 0.25 + 4);
}

// Leaves a traversal reaches, as the set of elements they hold.
template <typename Step>
std::set<int32_t> reached(TriangleOctree *tree, Step step)
{
    std::set<int32_t> out;
    OctreeFrame stack[OCTREE_STACK_FRAMES];
    int top = startOctreeTraversal(tree, stack);
    while ((top = step(stack, top)) >= 0) {
        for (const OctreeLeaf *leaf = (const OctreeLeaf *)(*stack[top].node)->link; leaf; leaf = leaf->next)
            out.insert(leaf->elements, leaf->elements + leaf->count);
        // The leaf's frame stays on the stack while it is read, and the caller must pop it before
        // stepping again, or the traversal would continue from a frame already handled.
        --top;
    }
    return out;
}

// A box counts as hit when the plane touches as little as one corner. The 42 points split the root
// once: elements 0 to 39 fill octant 0, 40 is alone in octant 7 and 41 in octant 4, so x
// contributes 4 to the octant number.
TEST(Octree, PlaneTouchingOneCornerSelectsTheBox)
{
    std::vector<std::array<double, 3>> points;
    for (int i = 0; i < 40; ++i)
        points.push_back({ 0.1 + i * 0.005, 0.2, 0.3 }); // octant 0
    points.push_back({ 0.9, 0.9, 0.9 });                 // octant 7
    points.push_back({ 0.9, 0.1, 0.1 });                 // octant 4
    MeshPtr mesh = pointMesh(points);
    TriangleOctree *tree = mesh->vertexOctree;
    struct Case {
        std::array<double, 4> plane;
        bool octant0, octant4, octant7;
    };
    // A plane is { a, b, c, d } with a*x + b*y + c*z = d. For normal (1, 1, 1) the unit box spans
    // d from 0 to 3, so d = 0 and d = 3 meet it in a single corner.
    const Case cases[] = {
        { { 1, 1, 1, 0 }, true, false, false },     // corner (0, 0, 0)
        { { 1, 1, 1, 3 }, false, false, true },     // corner (1, 1, 1) of the root
        { { 1, 1, 1, 1.5 }, true, true, true },     // the centre: every octant
        { { 1, 0, 0, 0.25 }, true, false, false },  // crosses octant 0 only
        { { 0, 0, 1, -1 }, false, false, false },   // misses
    };
    for (const Case &c : cases) {
        // The traversal tests boxes, not points: with d = 0 no point lies on the plane, yet octant
        // 0's elements are reported as candidates.
        const std::set<int32_t> hit
            = reached(tree, [&](OctreeFrame *s, int top) { return traverseOctreeByPlane(s, top, c.plane.data()); });
        EXPECT_EQ(hit.count(0) > 0, c.octant0) << c.plane[3];
        EXPECT_EQ(hit.count(41) > 0, c.octant4) << c.plane[3];
        EXPECT_EQ(hit.count(40) > 0, c.octant7) << c.plane[3];
    }
}

// A seeded soup of small and large triangles with a face octree as the
// mesh classes build it.
struct Soup {
    MeshPtr mesh;
    std::vector<std::array<double, 9>> triangles;
};

Soup randomSoup(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), size(0.001, 0.3);
    std::vector<double> vertices;
    std::vector<int32_t> faces;
    for (int i = 0; i < count; ++i) {
        // Every 50th triangle is large, with corners up to 1 from its centre on each axis. Those
        // cross many octants and are stored in many leaves, while the rest stay local.
        const double s = i % 50 == 0 ? 1.0 : size(random);
        const double c[3] = { unit(random), unit(random), unit(random) };
        for (int k = 0; k < 3; ++k) {
            for (int a = 0; a < 3; ++a)
                vertices.push_back(c[a] + s * unit(random));
            faces.push_back(3 * i + k);
        }
    }
    Soup soup;
    soup.mesh.reset(createMeshFromDoubleArraysEx(vertices.data(), 3 * count, faces.data(), count, nullptr, 0));
    TriangleMesh *mesh = soup.mesh.get();
    // The bounds must be computed before they are read for the root box. Taking them from the mesh
    // itself keeps every face inside the octree.
    computeMeshBounds(mesh);
    const double box[6] = { mesh->boundsMin[0], mesh->boundsMin[1], mesh->boundsMin[2],
                            mesh->boundsMax[0], mesh->boundsMax[1], mesh->boundsMax[2] };
    // The block size grows with the mesh but has a floor: 2000 / 40 is 50, so 10000 is used, and
    // more than 400000 triangles are needed before the first term decides.
    mesh->faceOctree = createTriangleOctreeInBox(mesh, OctreeSourceMesh, OctreeTriangles,
                                                 std::max(count / 40, 10000), box);
    for (int32_t f = 0; f < count; ++f) {
        EXPECT_EQ(insertMeshFaceIntoOctree(mesh, f), 1);
        std::array<double, 9> t;
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                t[3 * k + a] = mesh->vertices[mesh->faces[f].v[k]].position[a];
        soup.triangles.push_back(t);
    }
    return soup;
}

// Returns the point of triangle abc nearest to p. Corners are tried first, then edges, and what is
// left projects into the interior. The order matters because a later test relies on the earlier
// regions having been ruled out.
std::array<double, 3> closestOnTriangle(const double *a, const double *b, const double *c, const double *p)
{
    // Region tests on the barycentric plane, independent of the library.
    auto sub = [](const double *x, const double *y) { return std::array<double, 3>{ x[0] - y[0], x[1] - y[1], x[2] - y[2] }; };
    auto dot = [](const std::array<double, 3> &x, const std::array<double, 3> &y) {
        return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
    };
    // Turns the weights of a, b and c into a point. A weight of exactly 1 with zeros returns the
    // corner without rounding.
    auto at = [&](double u, double v, double w) {
        return std::array<double, 3>{ u * a[0] + v * b[0] + w * c[0], u * a[1] + v * b[1] + w * c[1],
                                      u * a[2] + v * b[2] + w * c[2] };
    };
    // Example: a = (0, 0, 0), b = (1, 0, 0), c = (0, 1, 0), p = (0.25, 0.25, 1). Then d1 = d2 =
    // 0.25, d3 = -0.75, d4 = 0.25, d5 = 0.25, d6 = -0.75, so va = 0.5 and vb = vc = 0.25. No
    // region test before the last applies, and the result is (0.25, 0.25, 0).
    const auto ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    // p lies behind a along both edges leaving it, so a is the nearest point.
    if (d1 <= 0 && d2 <= 0)
        return at(1, 0, 0);
    const auto bp = sub(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    // d4 - d3 is the progress of p from b along bc. With d3 >= 0, p is past b on ab and has not
    // started along bc, so b is nearest.
    if (d3 >= 0 && d4 <= d3)
        return at(0, 1, 0);
    // vc is c's weight up to a positive factor, so a value <= 0 puts p on the outer side of ab.
    // For p = (0.25, -1, 0) in the triangle above, d1 = 0.25 and d3 = -0.75, so v = 0.25 and the
    // result is (0.25, 0, 0).
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        const double v = d1 / (d1 - d3);
        return at(1 - v, v, 0);
    }
    const auto cp = sub(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    // The mirror of the test at b: p is past c along ac and has made no progress from c towards b.
    if (d6 >= 0 && d5 <= d6)
        return at(0, 0, 1);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const double w = d2 / (d2 - d6);
        return at(1 - w, 0, w);
    }
    const double va = d3 * d6 - d5 * d4;
    // d4 - d3 measures progress from b towards c, and d5 - d6 from c towards b. If both are >= 0,
    // the foot of p lies between the two, and w is its share of the way from b.
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return at(0, 1 - w, w);
    }
    // The three weights add up to the squared length of ab x ac, so dividing by the sum normalizes
    // them.
    const double denom = 1 / (va + vb + vc);
    const double v = vb * denom, w = vc * denom;
    return at(1 - v - w, v, w);
}

double squaredDistance(const double *a, const double *b)
{
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

// The parameter counterpart of minimumClass: 0 accepts the whole line, 1 the ray from the start,
// and 2 just the segment. It must agree with what the traversal prunes, or brute force would find
// hits the tree is allowed to skip.
bool tAccepted(double t, int minimumClass)
{
    return minimumClass == 0 || (minimumClass == 1 && t >= 0) || (t >= 0 && t <= 1);
}

TEST(Octree, PicksEqualBruteForceOnRandomSoups)
{
    for (unsigned seed : { 1u, 2u }) {
        Soup soup = randomSoup(2000, seed);
        TriangleOctree *tree = soup.mesh->faceOctree;
        std::mt19937 random(seed + 100);
        std::uniform_real_distribution<double> unit(-1.5, 1.5);
        int hits = 0;
        for (int i = 0; i < 3000; ++i) {
            const double s0[3] = { unit(random), unit(random), unit(random) };
            const double s1[3] = { unit(random), unit(random), unit(random) };
            // Lines, rays and segments take turns, so each kind gets 1000 queries per seed.
            const int minimumClass = i % 3;
            double bruteT = std::numeric_limits<double>::infinity();
            int32_t bruteFace = -1;
            for (int32_t f = 0; f < (int32_t)soup.triangles.size(); ++f) {
                const double *t = soup.triangles[f].data();
                double param;
                // The hit nearest the start wins by |t|, since lines may also be hit at negative
                // t. The strict comparison keeps the lowest face number on a tie.
                if (intersectSegmentTriangle(t, t + 3, t + 6, s0, s1, &param) && tAccepted(param, minimumClass)
                    && std::fabs(param) < std::fabs(bruteT)) {
                    bruteT = param;
                    bruteFace = f;
                }
            }
            double treeT = std::numeric_limits<double>::infinity();
            int32_t treeFace = -1;
            const std::set<int32_t> candidates = reached(tree, [&](OctreeFrame *s, int top) {
                return traverseOctreeBySegment(s, top, s0, s1, minimumClass);
            });
            // The set yields candidates in ascending order, the same order as the brute force
            // loop. Ties are therefore settled alike, and the face numbers can be compared
            // directly.
            for (int32_t f : candidates) {
                const double *t = soup.triangles[f].data();
                double param;
                if (intersectSegmentTriangle(t, t + 3, t + 6, s0, s1, &param) && tAccepted(param, minimumClass)
                    && std::fabs(param) < std::fabs(treeT)) {
                    treeT = param;
                    treeFace = f;
                }
            }
            ASSERT_EQ(treeFace, bruteFace) << "seed " << seed << " query " << i;
            // Leaves arrive in the order the segment enters them.
            const double inverse[3] = { 1 / (s1[0] - s0[0]), 1 / (s1[1] - s0[1]), 1 / (s1[2] - s0[2]) };
            // Starts below every possible entry, because on lines and rays a box can be entered at
            // a negative parameter.
            double lastEntry = -std::numeric_limits<double>::infinity();
            OctreeFrame stack[OCTREE_STACK_FRAMES];
            int top = startOctreeTraversal(tree, stack);
            while ((top = traverseOctreeBySegment(stack, top, s0, s1, minimumClass)) >= 0) {
                double entry, exit;
                // The box belongs to the frame on top of the stack, so it has to be read before
                // the pop. Rising entries are what would let a search stop at the first leaf
                // entered beyond its best hit.
                classifySegmentBox(stack[top].box, s0, inverse, &entry, &exit);
                EXPECT_GE(entry, lastEntry) << "seed " << seed << " query " << i;
                lastEntry = entry;
                --top;
            }
            if (bruteFace >= 0) {
                // Exact equality is right here: both values come from the same function with the
                // same arguments.
                EXPECT_EQ(treeT, bruteT);
                ++hits;
            }
        }
        // Guards against a test that passes because nothing is hit: more than a tenth of the 3000
        // queries must find a face.
        EXPECT_GT(hits, 300);
    }
}

TEST(Octree, NearestPointEqualsBruteForce)
{
    Soup soup = randomSoup(2000, 7);
    std::mt19937 random(8);
    std::uniform_real_distribution<double> near(-1.2, 1.2), far(-20, 20);
    for (int i = 0; i < 2000; ++i) {
        // Every fourth query can lie up to 20 away on each axis, far outside the octree's root,
        // while the rest stay in or near the soup.
        const bool isFar = i % 4 == 0;
        const double p[3] = { isFar ? far(random) : near(random), isFar ? far(random) : near(random),
                              isFar ? far(random) : near(random) };
        double brute = std::numeric_limits<double>::infinity();
        for (const auto &t : soup.triangles) {
            const auto q = closestOnTriangle(t.data(), t.data() + 3, t.data() + 6, p);
            brute = std::min(brute, squaredDistance(q.data(), p));
        }
        double nearest[3];
        const int32_t face = findNearestMeshPoint(soup.mesh.get(), p, nearest);
        ASSERT_GE(face, 0);
        const auto &t = soup.triangles[face];
        const auto q = closestOnTriangle(t.data(), t.data() + 3, t.data() + 6, p);
        // Distances are compared and not faces, because neighbouring or crossing triangles may be
        // equally near. The tolerance grows with the distance and keeps a small absolute part for
        // queries almost on the surface.
        EXPECT_NEAR(std::sqrt(squaredDistance(nearest, p)), std::sqrt(brute), 1e-12 * std::sqrt(brute) + 1e-15)
            << i;
        // The returned point must also belong to the returned face. The bound of 1e-20 is on the
        // squared distance, so the points may differ by 1e-10.
        EXPECT_NEAR(squaredDistance(nearest, q.data()), 0.0, 1e-20) << i;
    }
    // A point on a face is found at distance zero.
    const double *corner = soup.triangles[5].data();
    double nearest[3];
    // The corner is copied from the mesh, so the result must reproduce it without rounding. The
    // face number is left open, since just a valid one is needed.
    EXPECT_GE(findNearestMeshPoint(soup.mesh.get(), corner, nearest), 0);
    EXPECT_EQ(squaredDistance(nearest, corner), 0.0);
}

// Which face wins among faces at exactly the same distance (the faces around
// a grid vertex, on the octree's centre planes) is the search's visiting
// order: speed work must keep it, so the faces of a fixed set of queries keep
// a saved checksum. A change meant to pick other faces updates it knowingly.
TEST(Octree, NearestFacesOnTiesKeepTheirSavedChecksum)
{
    const int n = 24;
    std::vector<double> vertices;
    std::vector<int32_t> faces;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            vertices.push_back(i);
            vertices.push_back(j);
            // Heights repeat in a pattern of five steps from 0 to 1, so the surface is bumpy but
            // made of exactly representable numbers, and equal distances do occur.
            vertices.push_back(((i * 7 + j * 3) % 5) * 0.25);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Vertex (i, j) has the number j * 25 + i. The cell at v = 0 gives the triangles 0, 1,
            // 26 and 0, 26, 25, which share the diagonal 0 to 26.
            const int32_t v = j * (n + 1) + i;
            const int32_t quad[6] = { v, v + 1, v + n + 2, v, v + n + 2, v + n + 1 };
            faces.insert(faces.end(), quad, quad + 6);
        }
    MeshPtr mesh(
        createMeshFromDoubleArraysEx(vertices.data(), (n + 1) * (n + 1), faces.data(), 2 * n * n, nullptr, 0));
    ASSERT_TRUE(mesh);
    computeMeshBounds(mesh.get());
    const double box[6] = { mesh->boundsMin[0], mesh->boundsMin[1], mesh->boundsMin[2],
                            mesh->boundsMax[0], mesh->boundsMax[1], mesh->boundsMax[2] };
    mesh->faceOctree = createTriangleOctreeInBox(mesh.get(), OctreeSourceMesh, OctreeTriangles, 0, box);
    ASSERT_EQ(insertMeshFacesIntoOctree(mesh.get(), nullptr, 0), 1);

    std::mt19937 random(11);
    std::uniform_int_distribution<int> cell(0, n);
    std::uniform_real_distribution<double> spread(-4.0, n + 4.0);
    uint64_t hash = 14695981039346656037ull;
    int ties = 0;
    for (int q = 0; q < 3000; ++q) {
        double p[3];
        if (q % 3 == 2) {
            p[0] = spread(random);
            p[1] = spread(random);
            p[2] = spread(random) * 0.5;
        } else {
            // Straight above a vertex or an edge's middle: several faces at once.
            p[0] = cell(random) + (q % 3 == 1 ? 0.5 : 0.0);
            p[1] = cell(random);
            p[2] = 2.0 + q % 4;
            ++ties;
        }
        double nearest[3];
        const int32_t face = findNearestMeshPoint(mesh.get(), p, nearest);
        ASSERT_GE(face, 0);
        // Each step depends on the previous hash, so both the faces and their order count.
        // Changing the seed, the number of queries or the order of the random draws changes the
        // saved value as well, not just a change in the search.
        hash = (hash ^ uint64_t(uint32_t(face))) * 1099511628211ull;
    }
    // Counts queries aimed at a vertex or an edge, not ties actually found. Two of every three
    // queries are of this kind, 2000 in all.
    EXPECT_GT(ties, 1500);
    EXPECT_EQ(hash, 0x2cfa8effa7723503ull) << std::hex << hash;
}

// The search reports -1, not an error, in three states: no faces and no octree, an octree with
// nothing in it, and faces that were never put in an octree.
TEST(Octree, NearestPointWithoutFacesOrOctree)
{
    const double p[3] = { 0, 0, 0 };
    double nearest[3];
    MeshPtr empty(createMeshFromDoubleArraysEx(nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(findNearestMeshPoint(empty.get(), p, nearest), -1);
    empty->faceOctree = createTriangleOctree(empty.get(), OctreeSourceMesh, OctreeTriangles, 0);
    EXPECT_EQ(findNearestMeshPoint(empty.get(), p, nearest), -1);
    SimpleMesh o = octahedron();
    MeshPtr mesh(createMeshFromDoubleArrays(o.vertices.data(), o.vertexCount(), o.faces.data(), o.faceCount()));
    EXPECT_EQ(findNearestMeshPoint(mesh.get(), p, nearest), -1);
    // A mesh has no tetrahedra to index, so the kind does not fit the source and creation returns
    // null. A missing source is refused the same way.
    EXPECT_EQ(createTriangleOctree(mesh.get(), OctreeSourceMesh, OctreeTetrahedra, 0), nullptr);
    EXPECT_EQ(createTriangleOctree(nullptr, OctreeSourceMesh, OctreeTriangles, 0), nullptr);
}

// Boxes are three minima followed by three maxima. They are closed, so boxes that merely share a
// face, an edge or a corner overlap.
bool boxesOverlap(const double *a, const double *b)
{
    for (int k = 0; k < 3; ++k)
        if (a[k] > b[k + 3] || a[k + 3] < b[k])
            return false;
    return true;
}

TEST(Octree, BoxSphereAndPlaneQueriesMatchBruteForce)
{
    Soup soup = randomSoup(3000, 11);
    TriangleMesh *mesh = soup.mesh.get();
    TriangleOctree *tree = mesh->faceOctree;
    std::mt19937 random(12);
    std::uniform_real_distribution<double> unit(-1.2, 1.2), size(0.0, 0.5);
    for (int i = 0; i < 200; ++i) {
        const double c[3] = { unit(random), unit(random), unit(random) };
        const double r = size(random);
        // The cube around the sphere of radius r, so box and sphere queries look at the same
        // region.
        const double box[6] = { c[0] - r, c[1] - r, c[2] - r, c[0] + r, c[1] + r, c[2] + r };
        const double plane[4] = { unit(random), unit(random), unit(random), unit(random) };
        std::set<int32_t> inBox, inSphere, onPlane;
        for (int32_t f = 0; f < mesh->faceCount; ++f) {
            double fb[6];
            getMeshFaceBounds(mesh, f, fb);
            if (boxesOverlap(fb, box))
                inBox.insert(f);
            const auto &t = soup.triangles[f];
            const auto q = closestOnTriangle(t.data(), t.data() + 3, t.data() + 6, c);
            if (squaredDistance(q.data(), c) <= r * r)
                inSphere.insert(f);
            // A vertex exactly on the plane sets both flags, so a triangle touching the plane with
            // one corner counts as cut by it.
            int below = 0, above = 0;
            for (int k = 0; k < 3; ++k) {
                const double v = plane[0] * t[3 * k] + plane[1] * t[3 * k + 1] + plane[2] * t[3 * k + 2] - plane[3];
                below |= v <= 0;
                above |= v >= 0;
            }
            if (below && above)
                onPlane.insert(f);
        }
        // The traversals give candidates; the exact test picks from them.
        auto filter = [&](const std::set<int32_t> &candidates, const std::set<int32_t> &truth) {
            std::set<int32_t> out;
            for (int32_t f : candidates)
                if (truth.count(f))
                    out.insert(f);
            return out;
        };
        auto byBox = reached(tree, [&](OctreeFrame *s, int top) { return traverseOctreeByBox(s, top, box); });
        auto bySphere = reached(tree, [&](OctreeFrame *s, int top) { return traverseOctreeBySphere(s, top, c, r); });
        auto byPlane = reached(tree, [&](OctreeFrame *s, int top) { return traverseOctreeByPlane(s, top, plane); });
        EXPECT_EQ(filter(byBox, inBox), inBox) << i;
        EXPECT_EQ(filter(bySphere, inSphere), inSphere) << i;
        EXPECT_EQ(filter(byPlane, onPlane), onPlane) << i;

        int32_t *faces, *edges, faceCount, edgeCount;
        // Unlike the traversals, this query has to return the exact faces. Passing -1 excludes no
        // vertex. The test does not free the two lists, as they are not separate allocations
        // handed to the caller.
        ASSERT_EQ(queryMeshBox(mesh, box, -1, &faces, &faceCount, &edges, &edgeCount), 1);
        EXPECT_EQ(std::set<int32_t>(faces, faces + faceCount), inBox) << i;
        // The set drops duplicates, so equal sizes prove that a face stored in several leaves is
        // listed once.
        EXPECT_EQ((int32_t)std::set<int32_t>(faces, faces + faceCount).size(), faceCount);
        EXPECT_EQ(edgeCount, 0);
    }
    // The mark bits serve the query as scratch space. They must be zero again afterwards, or a
    // later query would take marked faces for ones already listed.
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        ASSERT_EQ(mesh->faces[f].flags & MeshFaceMark, 0);
}

TEST(Octree, QueryMeshBoxListsEdgesAndFitsACompactedMesh)
{
    SimpleMesh s = subdividedIcosahedron(2);
    MeshPtr mesh(createMeshFromDoubleArrays(s.vertices.data(), s.vertexCount(), s.faces.data(), s.faceCount()));
    ASSERT_TRUE(mesh);
    // The query places its lists behind the face and edge records, so on a compacted mesh it has
    // to make that room first.
    ASSERT_EQ(compactMesh(mesh.get()), 1); // no spare room left behind the records
    computeMeshBounds(mesh.get());
    const double root[6] = { mesh->boundsMin[0], mesh->boundsMin[1], mesh->boundsMin[2],
                             mesh->boundsMax[0], mesh->boundsMax[1], mesh->boundsMax[2] };
    mesh->faceOctree = createTriangleOctreeInBox(mesh.get(), OctreeSourceMesh, OctreeTriangles, 16, root);
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        ASSERT_EQ(insertMeshFaceIntoOctree(mesh.get(), f), 1);
    // The query leaves out edges that end at this vertex. The boxes are centred on it, so such
    // edges are near at hand and would show up if the exclusion failed.
    const int32_t skip = 0;
    for (const double r : { 0.2, 0.6, 3.0 }) {
        const double *p = mesh->vertices[skip].position;
        const double box[6] = { p[0] - r, p[1] - r, p[2] - r, p[0] + r, p[1] + r, p[2] + r };
        std::set<int32_t> faceTruth, edgeTruth;
        for (int32_t f = 0; f < mesh->faceCount; ++f) {
            double fb[6];
            getMeshFaceBounds(mesh.get(), f, fb);
            if (!boxesOverlap(fb, box))
                continue;
            faceTruth.insert(f);
            for (int k = 0; k < 3; ++k) {
                const int32_t e = mesh->faces[f].edge[k];
                double eb[6];
                getMeshEdgeBounds(mesh.get(), e, eb);
                // Edges are collected from matching faces and must pass their own box test too: a
                // face can reach into the box while one of its edges stays outside.
                if (mesh->edges[e].a != skip && mesh->edges[e].b != skip && boxesOverlap(eb, box))
                    edgeTruth.insert(e);
            }
        }
        int32_t *faces, *edges, faceCount, edgeCount;
        ASSERT_EQ(queryMeshBox(mesh.get(), box, skip, &faces, &faceCount, &edges, &edgeCount), 1);
        EXPECT_EQ(std::set<int32_t>(faces, faces + faceCount), faceTruth) << r;
        EXPECT_EQ(std::set<int32_t>(edges, edges + edgeCount), edgeTruth) << r;
        // An edge shared by two matching faces must still be listed once.
        EXPECT_EQ((size_t)edgeCount, edgeTruth.size());
        // The mesh pointers are read again after the query, because making room can move the
        // record arrays.
        EXPECT_GE((const char *)faces, (const char *)(mesh->faces + mesh->faceCount));
        EXPECT_GE((const char *)edges, (const char *)(mesh->edges + mesh->edgeCount));
        for (int32_t e = 0; e < mesh->edgeCount; ++e)
            ASSERT_EQ(mesh->edges[e].flags & MeshEdgeMark, 0);
        for (int32_t f = 0; f < mesh->faceCount; ++f)
            ASSERT_EQ(mesh->faces[f].flags & MeshFaceMark, 0);
    }
}

TEST(Octree, MeshMaintenanceKeepsTheOctreesInStep)
{
    SimpleMesh s = subdividedIcosahedron(1);
    MeshPtr mesh(createMeshFromDoubleArrays(s.vertices.data(), s.vertexCount(), s.faces.data(), s.faceCount()));
    ASSERT_TRUE(mesh);
    computeMeshBounds(mesh.get());
    const double root[6] = { mesh->boundsMin[0], mesh->boundsMin[1], mesh->boundsMin[2],
                             mesh->boundsMax[0], mesh->boundsMax[1], mesh->boundsMax[2] };
    mesh->faceOctree = createTriangleOctreeInBox(mesh.get(), OctreeSourceMesh, OctreeTriangles, 8, root);
    mesh->edgeOctree = createTriangleOctreeInBox(mesh.get(), OctreeSourceMesh, OctreeEdges, 8, root);
    mesh->vertexOctree = createTriangleOctreeInBox(mesh.get(), OctreeSourceMesh, OctreeVertices, 8, root);
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        ASSERT_EQ(insertMeshFaceIntoOctree(mesh.get(), f), 1);
    for (int32_t e = 0; e < mesh->edgeCount; ++e)
        ASSERT_EQ(insertMeshEdgeIntoOctree(mesh.get(), e), 1);
    for (int32_t v = 0; v < mesh->vertexCount; ++v)
        ASSERT_EQ(insertMeshVertexIntoOctree(mesh.get(), v), 1);
    // More than one level means the root has split, so the removals below have to work on a real
    // tree and not on a single leaf.
    EXPECT_GT(mesh->faceOctreeDepth, 1);
    // At least one entry per edge, and possibly more, because an edge crossing octants is stored
    // in each leaf it reaches.
    EXPECT_EQ(shapeOf(mesh->edgeOctree).entries >= mesh->edgeCount, true);
    EXPECT_EQ(insertMeshFaceIntoOctree(mesh.get(), mesh->faceCount), 0);
    EXPECT_EQ(insertMeshFaceIntoOctree(mesh.get(), -1), 0);

    mesh->recentFaceCount = 3;
    mesh->recentFaces[0] = 4;
    mesh->recentFaces[1] = 9;
    mesh->recentFaces[2] = 11;
    // The two numbers outside the mesh are to be passed over without stopping the deletion of 4
    // and 7.
    const int32_t doomed[] = { 4, -1, 7, mesh->faceCount };
    deleteMeshFaces(mesh.get(), doomed, 4);
    EXPECT_EQ(mesh->recentFaceCount, 2);
    // The gap left by face 4 is filled with the last entry: { 4, 9, 11 } becomes { 11, 9 }. The
    // order of the list is not kept.
    EXPECT_EQ(mesh->recentFaces[0], 11);
    EXPECT_EQ(mesh->recentFaces[1], 9);
    const std::set<int32_t> faces = reached(mesh->faceOctree, [](OctreeFrame *st, int top) {
        const double all[6] = { -1e9, -1e9, -1e9, 1e9, 1e9, 1e9 };
        return traverseOctreeByBox(st, top, all);
    });
    EXPECT_EQ(faces.count(4), 0u);
    EXPECT_EQ(faces.count(7), 0u);
    // faceCount still includes the deleted faces, whose records stay in place, so the tree holds
    // two fewer than it.
    EXPECT_EQ((int32_t)faces.size(), mesh->faceCount - 2);
    EXPECT_TRUE(mesh->faces[7].flags & MeshFaceDeleted);

    const int32_t edges[] = { 0, 5 };
    deleteMeshEdges(mesh.get(), edges, 2);
    EXPECT_TRUE(mesh->edges[5].flags & MeshEdgeDeleted);
    ASSERT_EQ(removeMeshVertexFromOctree(mesh.get(), 3), 1);
    const double *p = mesh->vertices[3].position;
    // The vertex's record survives its removal from the tree, so its position can still be looked
    // up. The leaf may be null if vertex 3 was the last one in it, and the loop then checks
    // nothing.
    const OctreeNode *leaf = findOctreeLeaf(mesh->vertexOctree, mesh->vertexOctree->root, root, p);
    for (const OctreeLeaf *l = leaf ? (const OctreeLeaf *)leaf->link : nullptr; l; l = l->next) {
        for (int32_t i = 0; i < l->count; ++i)
            EXPECT_NE(l->elements[i], 3);
    }
    TreeShape edgesLeft = shapeOf(mesh->edgeOctree);
    const std::set<int32_t> edgeSet = reached(mesh->edgeOctree, [](OctreeFrame *st, int top) {
        const double all[6] = { -1e9, -1e9, -1e9, 1e9, 1e9, 1e9 };
        return traverseOctreeByBox(st, top, all);
    });
    // Just the two edges deleted above are gone. Deleting faces 4 and 7 earlier left their edges
    // in the edge octree.
    EXPECT_EQ((int32_t)edgeSet.size(), mesh->edgeCount - 2);
    EXPECT_GT(edgesLeft.entries, 0);
    // freeMesh releases all three octrees (the sanitizer run checks).
}

TEST(Octree, FindNodeForBoxAndLeafForPoint)
{
    std::vector<std::array<double, 3>> points;
    // x runs from 0.05 to 0.85 with y and z at 0.1, so the 41st point splits the root: 23 points
    // go to octant 0 and 18 to octant 4, and the other octants stay empty.
    for (int i = 0; i < 41; ++i)
        points.push_back({ 0.05 + i * 0.02, 0.1, 0.1 });
    MeshPtr mesh = pointMesh(points);
    TriangleOctree *tree = mesh->vertexOctree;
    const double root[6] = { 0, 0, 0, 1, 1, 1 };
    struct Case {
        std::array<double, 6> query;
        std::array<double, 6> expectedBox;
    };
    const Case cases[] = {
        { { 0.1, 0.1, 0.1, 0.2, 0.2, 0.2 }, { 0, 0, 0, 0.5, 0.5, 0.5 } },  // inside octant 0's leaf
        { { 0.4, 0.1, 0.1, 0.6, 0.2, 0.2 }, { 0, 0, 0, 1, 1, 1 } },        // straddles x = 0.5
        { { 0.6, 0.6, 0.6, 0.7, 0.7, 0.7 }, { 0, 0, 0, 1, 1, 1 } },        // octant 7 is empty
    };
    for (const Case &c : cases) {
        double box[6];
        // The box is both input and output: it goes in as the start node's box and comes back as
        // the box of the node found. Each case needs a fresh copy of the root box for that reason.
        std::copy(root, root + 6, box);
        const OctreeNode *node = findOctreeNodeForBox(tree, tree->root, box, c.query.data());
        ASSERT_NE(node, nullptr);
        for (int a = 0; a < 6; ++a)
            EXPECT_EQ(box[a], c.expectedBox[a]) << c.query[0];
    }
    const double inside[3] = { 0.1, 0.1, 0.1 }, empty[3] = { 0.9, 0.9, 0.9 };
    const OctreeNode *leaf = findOctreeLeaf(tree, tree->root, root, inside);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->type, OctreeLeafNode);
    // An empty octant yields null here, while the box search above stops at the last existing node
    // and returns that.
    EXPECT_EQ(findOctreeLeaf(tree, tree->root, root, empty), nullptr);
}

TEST(Octree, SegmentThroughTetrahedraOfACube)
{
    // Corner number i has x in bit 0, y in bit 1 and z in bit 2, so corner 6 is (0, 1, 1).
    const double cube[] = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1 };
    // Four corner tetrahedra around the central one 1, 2, 4, 7. The second list has six around the
    // diagonal from 0 to 7. Both fill the cube, so the union of what a segment cuts from them must
    // equal its cut through the cube.
    const std::vector<int32_t> five = { 0, 1, 2, 4, 3, 2, 1, 7, 5, 4, 7, 1, 6, 7, 4, 2, 1, 2, 4, 7 };
    const std::vector<int32_t> six = { 0, 1, 3, 7, 0, 3, 2, 7, 0, 2, 6, 7, 0, 6, 4, 7, 0, 4, 5, 7, 0, 5, 1, 7 };
    std::mt19937 random(21);
    std::uniform_real_distribution<double> unit(-0.5, 1.5);
    for (const auto *elements : { &five, &six }) {
        const int32_t count = (int32_t)elements->size() / 4;
        std::unique_ptr<TetraMesh, void (*)(TetraMesh *)> tetra(createTetraMesh(cube, 0, 8, elements->data(), count),
                                                                 freeTetraMesh);
        ASSERT_TRUE(tetra);
        const double root[6] = { -0.001, -0.001, -0.001, 1.001, 1.001, 1.001 };
        OctreePtr tree(createTriangleOctreeInBox(tetra.get(), OctreeSourceTetra, OctreeTetrahedra, 16, root));
        ASSERT_TRUE(tree);
        for (int32_t e = 0; e < count; ++e) {
            double box[6];
            ASSERT_EQ(getOctreeElementBox(tree.get(), e, box), 1);
            int32_t depth;
            // The returned node must be stored as the root, since the first insertion creates it.
            // Five or six elements fit in one leaf, hence the depth of 1.
            tree->root = insertTriangleIntoOctree(tree.get(), tree->root, tree->box, box, e, &depth);
            ASSERT_EQ(depth, 1);
        }
        int checked = 0;
        for (int i = 0; i < 500; ++i) {
            const double s0[3] = { unit(random), unit(random), unit(random) };
            const double s1[3] = { unit(random), unit(random), unit(random) };
            // The segment's clip by the unit cube.
            double lo = 0, hi = 1;
            for (int a = 0; a < 3; ++a) {
                const double d = s1[a] - s0[a];
                // Going from x = -0.5 to 1.5, d is 2 and the slab from 0 to 1 is crossed at 0.25
                // and 0.75. For a negative d the two come out reversed and are swapped.
                double t0 = (0 - s0[a]) / d, t1 = (1 - s0[a]) / d;
                if (t0 > t1)
                    std::swap(t0, t1);
                lo = std::max(lo, t0);
                hi = std::min(hi, t1);
            }
            // A negative difference means the segment misses the cube. Very short cuts are left
            // out as well, because rounding could decide there whether a tetrahedron is hit.
            if (hi - lo < 1e-6)
                continue;
            // Starts as an empty interval, from infinity to minus infinity, so a segment that
            // finds no tetrahedron fails the comparison below.
            double entry = std::numeric_limits<double>::infinity(), exit = -entry;
            const std::set<int32_t> candidates = reached(tree.get(), [&](OctreeFrame *s, int top) {
                return traverseOctreeBySegment(s, top, s0, s1, 2);
            });
            for (int32_t e : candidates) {
                const int32_t *n = tetra->elements[e].node;
                double in, out;
                const int kind = intersectSegmentTetrahedron(tetra->nodes[n[0]].position, tetra->nodes[n[1]].position,
                                                             tetra->nodes[n[2]].position, tetra->nodes[n[3]].position,
                                                             s0, s1, &in, &out);
                if (kind == 2 || kind == 3) {
                    // The interval is clamped to the segment, matching lo and hi, which start at 0
                    // and 1 for segments that begin or end inside the cube.
                    entry = std::min(entry, std::max(in, 0.0));
                    exit = std::max(exit, std::min(out, 1.0));
                }
            }
            EXPECT_NEAR(entry, lo, 1e-9) << i;
            EXPECT_NEAR(exit, hi, 1e-9) << i;
            ++checked;
        }
        EXPECT_GT(checked, 50);
    }
}

TEST(Octree, VoxelPyramidMarksOccupiedBlocks)
{
    // Extent 5 needs 3 levels: 4, 2 and 1 cells per side.
    VoxelMap *map = createVoxelMap(10, 14, 0, 2, 0, 0, 0);
    ASSERT_TRUE(map);
    auto set = [&](int x, int y, int z) {
        // Voxels are packed 32 to a word, with x running fastest and counted from the map's
        // minimum. Here sizeX is 5, so (14, 2, 0) has the index 4 + 5 * 2 = 14, which is bit 14 of
        // word 0.
        const uint64_t i = (uint64_t)(x - map->xMin) + (uint64_t)map->sizeX * ((uint64_t)(y - map->yMin) + (uint64_t)map->sizeY * (uint64_t)(z - map->zMin));
        map->bits[i >> 5] |= 1u << (i & 31);
    };
    set(10, 0, 0); // block (0, 0, 0), bit 0
    set(11, 1, 0); // block (0, 0, 0), bit 3
    set(14, 2, 0); // block (2, 1, 0), bit 0
    // The pyramid is one allocation with its levels inside, so plain free releases it. It does not
    // refer back to the map, which is freed on the next line.
    std::unique_ptr<VoxelPyramid, void (*)(void *)> pyramid(buildVoxelPyramid(map), free);
    freeVoxelMap(map);
    ASSERT_TRUE(pyramid);
    ASSERT_EQ(pyramid->levelCount, 3);
    const unsigned char *base = (const unsigned char *)pyramid.get();
    const unsigned char *fine = base + pyramid->levelOffsets[0];
    const unsigned char *middle = base + pyramid->levelOffsets[1];
    const unsigned char *top = base + pyramid->levelOffsets[2];
    // A level takes one byte per cell: 4 * 4 * 4 is 64 and 2 * 2 * 2 is 8. Offsets count bytes
    // from the start of the pyramid.
    EXPECT_EQ(pyramid->levelOffsets[1] - pyramid->levelOffsets[0], 64u);
    EXPECT_EQ(pyramid->levelOffsets[2] - pyramid->levelOffsets[1], 8u);
    // A byte has one bit per child, numbered x + 2 * y + 4 * z. Bits 0 and 3 give 0x09 in block 0,
    // and block (2, 1, 0) sits at index 2 + 4 * 1 = 6. This numbering differs from the octree's,
    // where x counts 4.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(fine[i], i == 0 ? 0x09 : i == 4 * 1 + 2 ? 0x01 : 0x00) << i;
    // (2, 1, 0) lies in middle cell (1, 0, 0) as its child (0, 1, 0): bit 2.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(middle[i], i == 0 ? 0x01 : i == 1 ? 0x04 : 0x00) << i;
    // Middle cells 0 and 1 are occupied, so bits 0 and 1 are set in the single top cell.
    EXPECT_EQ(top[0], 0x03);

    // A map of one voxel still gets one level, whose only byte has bit 0 set.
    VoxelMap *single = createVoxelMap(0, 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(single);
    single->bits[0] = 1;
    std::unique_ptr<VoxelPyramid, void (*)(void *)> one(buildVoxelPyramid(single), free);
    freeVoxelMap(single);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->levelCount, 1);
    EXPECT_EQ(((const unsigned char *)one.get())[one->levelOffsets[0]], 0x01);
}

} // namespace

namespace {

TEST(Octree, PoolThatCannotGrowLeavesTheTreeValid)
{
    // Blocks of one entry: the second leaf needs a new block, which a block
    // size beyond what one allocation may hold refuses.
    std::vector<std::array<double, 3>> points;
    // The alternating y and the spread in x place the points in four octants once the root splits.
    // The first 40 still fit in the root leaf, so building this far needs no split.
    for (int i = 0; i < 41; ++i)
        points.push_back({ 0.05 + i * 0.02, 0.1 + (i % 2) * 0.8, 0.1 });
    MeshPtr mesh(createMeshFromDoubleArraysEx(nullptr, 0, nullptr, 0, nullptr, 0));
    for (const auto &p : points)
        addMeshVertex(mesh.get(), p[0], p[1], p[2]);
    const double box[6] = { 0, 0, 0, 1, 1, 1 };
    mesh->vertexOctree = createTriangleOctreeInBox(mesh.get(), OctreeSourceMesh, OctreeVertices, 1, box);
    TriangleOctree *tree = mesh->vertexOctree;
    for (int32_t v = 0; v < 40; ++v)
        ASSERT_EQ(insertMeshVertexIntoOctree(mesh.get(), v), 1);
    // Raised after the 40 insertions, so the failure strikes precisely at the split caused by
    // vertex 40.
    tree->leafPool.entriesPerBlock = INT32_MAX;
    tree->nodePool.entriesPerBlock = INT32_MAX;
    const int32_t depthBefore = mesh->vertexOctreeDepth;
    // The split needs four leaves: it cannot happen, and the chain cannot
    // grow either.
    double vertexBox[6];
    ASSERT_EQ(getOctreeElementBox(tree, 40, vertexBox), 1);
    int32_t depth = 0;
    // On failure depth becomes -1 and the returned node is still the old, complete tree, so
    // assigning it to the root loses nothing.
    tree->root = insertTriangleIntoOctree(tree, tree->root, tree->box, vertexBox, 40, &depth);
    EXPECT_EQ(depth, -1);
    EXPECT_EQ(mesh->vertexOctreeDepth, depthBefore);
    ASSERT_NE(tree->root, nullptr);
    EXPECT_EQ(shapeOf(tree).entries, 40);
    std::set<int32_t> all = reached(tree, [&](OctreeFrame *s, int top) { return traverseOctreeByBox(s, top, box); });
    EXPECT_EQ(all.size(), 40u);
    EXPECT_EQ(all.count(40), 0u);
    // The mesh's own entry point reports the same failure as 0, and the tree can be asked again
    // after a failed insertion.
    EXPECT_EQ(insertMeshVertexIntoOctree(mesh.get(), 40), 0);

    // A bulk insertion into an empty tree that runs out leaves it empty;
    // each pool's one-entry first block is used up and given back first, so
    // that only the root node can be had.
    OctreePtr bulk(createTriangleOctreeInBox(mesh.get(), OctreeSourceMesh, OctreeVertices, 1, box));
    ASSERT_TRUE(bulk);
    for (BlockPool *pool : { &bulk->leafPool, &bulk->nodePool }) {
        // The allocation runs first, as the argument of the free. It makes the pool fetch its
        // first block while blocks are still small, and the freed entry stays available after the
        // size is raised.
        freeBlockPoolEntry(pool, allocBlockPoolEntry(pool));
        pool->entriesPerBlock = INT32_MAX;
    }
    depth = 0;
    // A null list with a count of 41 stands for elements 0 to 40, one more than a leaf keeps, so
    // the builder has to split.
    EXPECT_EQ(insertElementsIntoOctree(bulk.get(), nullptr, 41, &depth), 0);
    EXPECT_EQ(depth, -1);
    EXPECT_EQ(bulk->root, nullptr);
}

TEST(Octree, ElementBoxesOfEverySource)
{
    float vertices[] = { 0, 0, 0, 2, 0, 1, 0, 3, -1 };
    // Both arrays are handed to the surface and not freed by the test, which is why they come from
    // malloc and the local vertices are copied first.
    int32_t *triangles = (int32_t *)malloc(3 * sizeof(int32_t));
    triangles[0] = 0;
    triangles[1] = 1;
    triangles[2] = 2;
    float *copy = (float *)malloc(sizeof vertices);
    std::copy(vertices, vertices + 9, copy);
    IndexedSurface *surface = createIndexedSurface(0, 0, copy, 3, triangles, 1, nullptr);
    ASSERT_TRUE(surface);
    // Nothing is inserted: an element's box is computed from the source, so the tree serves merely
    // as the link to the surface.
    OctreePtr tree(createTriangleOctree(surface, OctreeSourceSurface, OctreeTriangles, 0));
    double box[6];
    ASSERT_EQ(getOctreeElementBox(tree.get(), 0, box), 1);
    // Minima of the three corners are (0, 0, -1) and maxima (2, 3, 1). The only triangle has the
    // number 0, so asking for 1 returns 0.
    EXPECT_EQ(std::vector<double>(box, box + 6), (std::vector<double>{ 0, 0, -1, 2, 3, 1 }));
    EXPECT_EQ(getOctreeElementBox(tree.get(), 1, box), 0);
    OctreePtr points(createTriangleOctree(surface, OctreeSourceSurface, OctreeVertices, 0));
    ASSERT_EQ(getOctreeElementBox(points.get(), 2, box), 1);
    // A vertex has a box without extent, its minimum and maximum both being the point.
    EXPECT_EQ(std::vector<double>(box, box + 6), (std::vector<double>{ 0, 3, -1, 0, 3, -1 }));
    // The two trees are destroyed at the end of the test, after their surface, so releasing a tree
    // must not read its source.
    freeIndexedSurface(surface);

    const double nodes[] = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    const int32_t element[] = { 0, 1, 2, 3 };
    TetraMesh *tetra = createTetraMesh(nodes, 0, 4, element, 1);
    ASSERT_TRUE(tetra);
    OctreePtr tetraTree(createTriangleOctree(tetra, OctreeSourceTetra, OctreeTetrahedra, 0));
    ASSERT_EQ(getOctreeElementBox(tetraTree.get(), 0, box), 1);
    EXPECT_EQ(std::vector<double>(box, box + 6), (std::vector<double>{ 0, 0, 0, 1, 1, 1 }));
    // A tetrahedral mesh offers no edges to index, so this pairing of source and kind is refused
    // with null.
    EXPECT_EQ(createTriangleOctree(tetra, OctreeSourceTetra, OctreeEdges, 0), nullptr);
    freeTetraMesh(tetra);
}

} // namespace
