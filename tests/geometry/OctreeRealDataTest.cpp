// The picking octree on the head CT's surface_0 (399 757 triangles),
// against brute force over every triangle.
#include "HeadCtData.h"
#include "MeshFixtures.h"
#include "OctreeLayout.h"

#include "octree.h"
#include "primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <set>

namespace {

// Opening at the end makes tellg return the size in bytes, from which the element count follows:
// 24 bytes give three doubles. The bytes are taken as they are, with no conversion. A file that
// cannot be opened or read in full gives false.
template <typename T> bool readArray(const std::string &path, std::vector<T> &out)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return false;
    const std::streamsize size = file.tellg();
    out.resize((size_t)size / sizeof(T));
    file.seekg(0);
    return (bool)file.read(reinterpret_cast<char *>(out.data()), size);
}

double segmentDistanceSquared(const double *a, const double *b, const double *p)
{
    double ab[3], ap[3];
    for (int k = 0; k < 3; ++k) {
        ab[k] = b[k] - a[k];
        ap[k] = p[k] - a[k];
    }
    const double len = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    // len is the squared length, so t is the fraction along the segment; two equal ends give t = 0
    // and the distance to a. For a = (0, 0, 0), b = (2, 0, 0) and p = (3, 1, 0), t = 6 / 4 is
    // clamped to 1 and the result is 2.
    double t = len > 0 ? (ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / len : 0;
    t = std::max(0.0, std::min(1.0, t));
    double d = 0;
    for (int k = 0; k < 3; ++k) {
        const double e = a[k] + t * ab[k] - p[k];
        d += e * e;
    }
    return d;
}

// Distance to a triangle: the plane when the projection falls inside (by
// barycentric signs), else the nearest side.
double triangleDistanceSquared(const double *a, const double *b, const double *c, const double *p)
{
    double e1[3], e2[3], n[3], w[3];
    for (int k = 0; k < 3; ++k) {
        e1[k] = b[k] - a[k];
        e2[k] = c[k] - a[k];
        w[k] = p[k] - a[k];
    }
    n[0] = e1[1] * e2[2] - e1[2] * e2[1];
    n[1] = e1[2] * e2[0] - e1[0] * e2[2];
    n[2] = e1[0] * e2[1] - e1[1] * e2[0];
    const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // The sides come first, as they are right for points beside the triangle and are all that is
    // left when it has no area and nn is 0.
    double best = std::min({ segmentDistanceSquared(a, b, p), segmentDistanceSquared(b, c, p),
                             segmentDistanceSquared(c, a, p) });
    if (nn > 0) {
        // The offset from the plane in units of the unnormalised normal, so h * n is the vector
        // from the plane to p and h * h * nn its squared length. With a normal of length 2 and p
        // at height 3, h = 6 / 4 = 1.5 and 2.25 * 4 = 9.
        const double h = (w[0] * n[0] + w[1] * n[1] + w[2] * n[2]) / nn;
        double q[3];
        for (int k = 0; k < 3; ++k)
            q[k] = p[k] - h * n[k];
        const double *corners[3] = { a, b, c };
        bool inside = true;
        for (int k = 0; k < 3 && inside; ++k) {
            const double *u = corners[k], *v = corners[(k + 1) % 3];
            const double ex[3] = { v[0] - u[0], v[1] - u[1], v[2] - u[2] };
            const double qx[3] = { q[0] - u[0], q[1] - u[1], q[2] - u[2] };
            const double cx[3] = { ex[1] * qx[2] - ex[2] * qx[1], ex[2] * qx[0] - ex[0] * qx[2],
                                   ex[0] * qx[1] - ex[1] * qx[0] };
            // The normal comes from the same corners in the same order, so the sign test holds for
            // either turn of the triangle.
            inside = cx[0] * n[0] + cx[1] * n[1] + cx[2] * n[2] >= 0;
        }
        if (inside)
            best = std::min(best, h * h * nn);
    }
    return best;
}

TEST(OctreeHeadCt, Surface0PicksAndNearestPointsEqualBruteForce)
{
    std::vector<double> vertices;
    std::vector<int32_t> triangles;
    const std::string base = headCtFolder() + "/cranium/surface_0";
    // The empty folder is tested first, so no file is opened without one. The skip also ends the
    // test.
    if (headCtFolder().empty() || !readArray(base + ".vertices", vertices) || !readArray(base + ".triangles", triangles))
        GTEST_SKIP() << "surface_0 arrays absent: run scripts/fetch-geometry-data.sh <build>/testdata";
    const int32_t faceCount = (int32_t)(triangles.size() / 3);
    MeshPtr mesh(createMeshFromArrays(1, vertices.data(), 0, (int32_t)(vertices.size() / 3), triangles.data(), 0,
                                      faceCount, nullptr, 0));
    ASSERT_TRUE(mesh);
    // Has to run before the bounds are copied into root, the box that both trees are built in.
    computeMeshBounds(mesh.get());
    const double root[6] = { mesh->boundsMin[0], mesh->boundsMin[1], mesh->boundsMin[2],
                             mesh->boundsMax[0], mesh->boundsMax[1], mesh->boundsMax[2] };
    // For 399757 faces the division gives 9993, so the lower limit of 10000 is what is passed.
    mesh->faceOctree = createTriangleOctreeInBox(mesh.get(), OctreeSourceMesh, OctreeTriangles,
                                                 std::max(faceCount / 40, 10000), root);
    ASSERT_TRUE(mesh->faceOctree);
    for (int32_t f = 0; f < faceCount; ++f)
        ASSERT_EQ(insertMeshFaceIntoOctree(mesh.get(), f), 1) << f;
    EXPECT_LT(mesh->faceOctreeDepth, 16);
    {
        // A second tree with the same arguments, filled in one call. The null list must mean the
        // faces from 0 up in order, since the layout is held equal, order in the leaves included,
        // to the face-by-face tree. It is never attached to the mesh and is freed here.
        TriangleOctree *bulk = createTriangleOctreeInBox(mesh.get(), OctreeSourceMesh, OctreeTriangles,
                                                         std::max(faceCount / 40, 10000), root);
        ASSERT_TRUE(bulk);
        int32_t depth = 0;
        EXPECT_EQ(insertElementsIntoOctree(bulk, nullptr, faceCount, &depth), 1);
        EXPECT_EQ(depth, mesh->faceOctreeDepth);
        EXPECT_TRUE(octreeLayout(bulk) == octreeLayout(mesh->faceOctree)) << "bulk build differs";
        freeTriangleOctree(bulk);
    }

    auto corner = [&](int32_t f, int k) { return mesh->vertices[mesh->faces[f].v[k]].position; };
    // The fixed seed makes a failing index i come up again on the next run with the same library.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto randomPoint = [&](double margin, double *p) {
        for (int a = 0; a < 3; ++a) {
            const double extent = root[a + 3] - root[a];
            // The margin widens the box on both sides: for a side from 0 to 10, margin 0.1 gives
            // -1 to 11 and margin 1.0 gives -10 to 20, so points also fall outside the mesh.
            p[a] = root[a] - margin * extent + unit(random) * (1 + 2 * margin) * extent;
        }
    };
    int hits = 0;
    for (int i = 0; i < 90; ++i) {
        double s0[3], s1[3];
        randomPoint(0.1, s0);
        randomPoint(0.1, s1);
        const int minimumClass = i % 3;
        // Class 0 takes the whole line, class 1 the ray from t = 0 on, class 2 only t from 0 to 1.
        // The same class goes to the tree traversal, which must not skip a node that holds an
        // accepted hit.
        auto accepted = [&](double t) {
            return minimumClass == 0 || (minimumClass == 1 && t >= 0) || (t >= 0 && t <= 1);
        };
        double bruteT = std::numeric_limits<double>::infinity();
        int32_t bruteFace = -1;
        for (int32_t f = 0; f < faceCount; ++f) {
            double t;
            if (intersectSegmentTriangle(corner(f, 0), corner(f, 1), corner(f, 2), s0, s1, &t) && accepted(t)
                && std::fabs(t) < std::fabs(bruteT)) {
                bruteT = t;
                bruteFace = f;
            }
        }
        double treeT = std::numeric_limits<double>::infinity();
        int32_t treeFace = -1;
        OctreeFrame stack[OCTREE_STACK_FRAMES];
        int top = startOctreeTraversal(mesh->faceOctree, stack);
        // Each round stops at a leaf frame, and a negative result ends the walk. All leaves
        // reached are searched without stopping at the first hit, so the order in which they come
        // does not matter.
        while ((top = traverseOctreeBySegment(stack, top, s0, s1, minimumClass)) >= 0) {
            for (const OctreeLeaf *leaf = (const OctreeLeaf *)(*stack[top].node)->link; leaf; leaf = leaf->next)
                for (int32_t j = 0; j < leaf->count; ++j) {
                    const int32_t f = leaf->elements[j];
                    double t;
                    if (intersectSegmentTriangle(corner(f, 0), corner(f, 1), corner(f, 2), s0, s1, &t) && accepted(t)
                        && (std::fabs(t) < std::fabs(treeT) || (t == treeT && f < treeFace))) {
                        treeT = t;
                        treeFace = f;
                    }
                }
            // Drops the leaf just searched, so the next call goes on with the frames below it.
            --top;
        }
        // A hit on a shared side may name either face: the parameter decides.
        EXPECT_EQ(treeT, bruteT) << i;
        EXPECT_EQ(treeFace >= 0, bruteFace >= 0) << i;
        hits += bruteFace >= 0;
    }
    // Without this the comparison could pass on segments that mostly miss the surface.
    EXPECT_GT(hits, 30);

    for (int i = 0; i < 30; ++i) {
        double p[3];
        // Odd i stay close to the box, even i may lie a full box size away.
        randomPoint(i % 2 ? 0.05 : 1.0, p);
        double brute = std::numeric_limits<double>::infinity();
        for (int32_t f = 0; f < faceCount; ++f)
            brute = std::min(brute, triangleDistanceSquared(corner(f, 0), corner(f, 1), corner(f, 2), p));
        double nearest[3];
        ASSERT_GE(findNearestMeshPoint(mesh.get(), p, nearest), 0);
        const double d = std::sqrt((nearest[0] - p[0]) * (nearest[0] - p[0]) + (nearest[1] - p[1]) * (nearest[1] - p[1])
                                   + (nearest[2] - p[2]) * (nearest[2] - p[2]));
        // Compares distances and not points, since two surface points can be equally near. The
        // tolerance grows with the distance: 100 units allow 1.01e-10.
        EXPECT_NEAR(d, std::sqrt(brute), 1e-12 * std::sqrt(brute) + 1e-12) << i;
    }
}

} // namespace
