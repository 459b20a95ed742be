/*
 * Tests line picking against an independent brute-force intersection of every live face. The main
 * test runs the same lines over one sphere first by scanning all faces and then through the face
 * octree, with and without excluded faces, and compares faces, line parameters and the marking
 * variant of the pick. The others aim at faces stored in several octree leaves, at picking through
 * a model, and at the flag filter. A hit is a face index with its parameter t along the line from
 * p1 to p2.
 */
#include "MeshBuilding.h"
#include "MeshModel.h"
#include "MeshPicking.h"
#include "MeshTestMeshes.h"

#include "octree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace {

// Möller and Trumbore's line test, written apart from the library's: the
// parameter on the infinite line through p1 and p2, or false.
bool lineMeetsTriangle(const double *a, const double *b, const double *c, const double *p1, const double *p2,
                       double &t)
{
    const double d[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
    const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    // The determinant is zero when the line runs parallel to the triangle's plane or the triangle
    // has no area; the divisions below need it nonzero.
    if (det == 0.0)
        return false;
    const double s[3] = {p1[0] - a[0], p1[1] - a[1], p1[2] - a[2]};
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) / det;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) / det;
    t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) / det;
    // u and v are the weights of b and c, so the comparisons let edges and corners count as hits.
    // t is not tested: values below 0 lie behind p1 and values above 1 beyond p2, and both are
    // kept.
    return u >= 0.0 && v >= 0.0 && u + v <= 1.0;
}

// Maps each live face the line meets to its t. The deleted flag is tested before the vertices are
// read because excluded faces can hold vertex indices of -1.
std::map<int32_t, double> bruteForce(const TriangleMesh *mesh, const double *p1, const double *p2)
{
    std::map<int32_t, double> hits;
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace &face = mesh->faces[f];
        double t = 0.0;
        if (!(face.flags & MeshFaceDeleted)
            && lineMeetsTriangle(mesh->vertices[face.v[0]].position, mesh->vertices[face.v[1]].position,
                                 mesh->vertices[face.v[2]].position, p1, p2, t))
            hits[f] = t;
    }
    return hits;
}

// Faces listed in more than one leaf of the mesh's face octree.
std::set<int32_t> facesInSeveralLeaves(const TriangleMesh *mesh)
{
    std::map<int32_t, int> leaves;
    OctreeFrame stack[OCTREE_STACK_FRAMES];
    // A box far larger than the test spheres, so that no leaf is passed over.
    const double everything[6] = {-1e9, -1e9, -1e9, 1e9, 1e9, 1e9};
    int top = startOctreeTraversal(mesh->faceOctree, stack);
    // Each round stops with a leaf's frame on top of the stack and a negative result ends the
    // walk. The frame has to be popped before the walk goes on, or the same leaf would come up
    // again.
    while ((top = traverseOctreeByBox(stack, top, everything)) >= 0) {
        for (const OctreeLeaf *leaf = (const OctreeLeaf *)(*stack[top].node)->link; leaf; leaf = leaf->next)
            for (int32_t j = 0; j < leaf->count; ++j)
                ++leaves[leaf->elements[j]];
        --top;
    }
    std::set<int32_t> several;
    for (const auto &entry : leaves)
        if (entry.second > 1)
            several.insert(entry.first);
    return several;
}

} // namespace

TEST(MeshPickingTest, PicksAgreeWithBruteForce)
{
    struct Line
    {
        const char *name;
        double p1[3], p2[3];
        int minimumHits; // -1: no check of the count
    };
    // A sphere of radius 5 round the origin, p1 often inside or beyond it.
    const Line lines[] = {
        {"misses", {7, 7, -9}, {7, 7.5, 9}, 0},
        {"through", {0.3, 0.2, -9}, {0.3, 0.2, -8}, 2},
        {"from inside", {0.3, -0.2, 0.1}, {1.2, 0.4, 0.3}, 2},
        {"behind p1", {0.4, 0.3, 7}, {0.4, 0.3, 8}, 2},
        {"oblique", {-9, -3, -2}, {9, 4, 2.5}, 2},
    };
    // The second round flags every third face before the octree is built, so both ways of picking
    // have to leave those faces out.
    for (int excluded = 0; excluded < 2; ++excluded) {
        QSharedPointer<TriangleMesh> sphere = makeSphere(5.0, 48, 24);
        TriangleMesh *mesh = sphere.data();
        if (excluded)
            for (int32_t f = 0; f < mesh->faceCount; f += 3)
                mesh->faces[f].flags |= MeshFaceDeleted;
        // The scan has to come first: the octree is built into the mesh and stays there for the
        // later picks.
        for (bool octree : {false, true}) {
            if (octree) {
                ASSERT_TRUE(buildMeshOctree(mesh));
            }
            for (const Line &line : lines) {
                const std::string where = std::string(line.name) + (octree ? " octree" : " scan")
                    + (excluded ? " excluded" : "");
                const std::map<int32_t, double> expected = bruteForce(mesh, line.p1, line.p2);
                const QVector<MeshHit> hits = pickMeshTriangles(mesh, line.p1, line.p2);
                std::map<int32_t, double> got;
                for (const MeshHit &hit : hits) {
                    // emplace reports false for a key already present, which exposes a face
                    // returned twice.
                    EXPECT_TRUE(got.emplace(hit.face, hit.t).second) << where << ": face " << hit.face << " twice";
                    EXPECT_FALSE(mesh->faces[hit.face].flags & MeshFaceDeleted) << where;
                }
                // The count is checked only on the full scan, since an excluded face may be one
                // the line meets and the octree may drop hits behind p1.
                if (line.minimumHits >= 0 && !excluded && !octree) {
                    EXPECT_GE((int)got.size(), line.minimumHits) << where;
                }
                // Every hit is a real one; the octree may leave out only faces
                // behind p1, the scan none.
                for (const auto &hit : got) {
                    ASSERT_TRUE(expected.count(hit.first)) << where;
                    EXPECT_NEAR(hit.second, expected.at(hit.first), 1e-9) << where;
                }
                // The reverse direction: no real hit may be missing, except behind p1 when the
                // octree is used.
                for (const auto &hit : expected) {
                    if (!octree || hit.second >= 0.0) {
                        EXPECT_TRUE(got.count(hit.first)) << where << ": face " << hit.first << " t " << hit.second;
                    }
                }
                if (!octree && std::string(line.name) == "behind p1") {
                    EXPECT_TRUE(std::any_of(hits.begin(), hits.end(), [](const MeshHit &h) { return h.t < 0.0; }));
                }

                // The marking variant has to return the same faces in the same order and leave no
                // mark behind, because a mark left on a face would carry over into the next pick
                // on this mesh.
                const QVector<MeshHit> marked = pickMeshTrianglesMarked(mesh, line.p1, line.p2);
                ASSERT_EQ(marked.size(), hits.size()) << where;
                for (int i = 0; i < hits.size(); ++i)
                    EXPECT_EQ(marked[i].face, hits[i].face) << where;
                for (int32_t f = 0; f < mesh->faceCount; ++f)
                    ASSERT_EQ(mesh->faces[f].flags & MeshFaceMark, 0) << where;
            }
        }
    }
}

TEST(MeshPickingTest, FaceInTwoLeavesComesOnce)
{
    QSharedPointer<TriangleMesh> sphere = makeSphere(5.0, 64, 32);
    TriangleMesh *mesh = sphere.data();
    ASSERT_TRUE(buildMeshOctree(mesh));
    const std::set<int32_t> shared = facesInSeveralLeaves(mesh);
    // Without a face in several leaves the test would prove nothing about duplicates.
    ASSERT_FALSE(shared.empty());
    // The fixed seed makes the lines repeat from run to run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-8.0, 8.0);
    int sharedHits = 0;
    for (int i = 0; i < 300; ++i) {
        const double p1[3] = {coordinate(random), coordinate(random), coordinate(random)};
        const double p2[3] = {coordinate(random), coordinate(random), coordinate(random)};
        std::set<int32_t> seen;
        for (const MeshHit &hit : pickMeshTriangles(mesh, p1, p2)) {
            ASSERT_TRUE(seen.insert(hit.face).second) << "line " << i << " face " << hit.face;
            sharedHits += (int)shared.count(hit.face);
        }
    }
    // At least one of the lines has to meet a shared face, or the duplicate check above was never
    // put to use.
    EXPECT_GT(sharedHits, 0);
}

TEST(MeshPickingTest, ModelPicksOnlyTriangleSurfaces)
{
    MeshModel model;
    const double p1[3] = {0.1, 0.1, -9}, p2[3] = {0.1, 0.1, 9};
    EXPECT_TRUE(model.pick(p1, p2).isEmpty());
    model.setMesh(makeSphere(2.0, 16, 8), {});
    // One hit where the line enters and one where it leaves: the model returns both crossings, not
    // just the nearest.
    EXPECT_EQ(model.pick(p1, p2).size(), 2);
    EXPECT_TRUE(pickMeshTriangles(nullptr, p1, p2).isEmpty());
    EXPECT_TRUE(pickMeshTrianglesMarked(nullptr, p1, p2).isEmpty());
}

TEST(MeshPickingTest, FaceFlagFilter)
{
    struct Case
    {
        uint32_t required, excluded, flags;
        bool passes;
    };
    // All required bits must be present and no excluded bit may be. Flags 2 fail against required
    // 6 because bit 4 is absent; flags 5 fail with required 4 and excluded 1 because the excluded
    // bit outweighs the required one. Other bits do not matter, and two zero masks accept
    // everything.
    const Case cases[] = {
        {0, 0, 0xffffffffu, true}, {0, 0, 0, true},  {4, 0, 4 | 1, true}, {4, 0, 1, false},
        {0, 1, 1, false},          {0, 1, 4, true},  {4, 1, 5, false},    {6, 8, 6, true},
        {6, 8, 2, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FaceFlagFilter(c.required, c.excluded).accepts(c.flags), c.passes)
            << c.required << " " << c.excluded << " " << c.flags;
}
