/*
 * Checks indexed surfaces through their whole life: built from raw vertex and triangle arrays,
 * converted between float and double, turned into a mesh and back, then given normals, smoothed
 * and walked ring by ring. The vertex and normal buffers are untyped, so a test casts them to the
 * type that doublePrecision reports. Links hold one entry per triangle side, three to a triangle,
 * and smoothing and ring walks depend on them. The expected values are small enough to work out by
 * hand.
 */
#include "GeometryTestPointers.h"
#include "MeshFixtures.h"

#include "surface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {


// Returns a malloc block holding the values. The tests hand it straight to createIndexedSurface
// and keep no pointer of their own to free.
template <typename T> T *heapCopy(const std::vector<T> &values)
{
    T *copy = static_cast<T *>(malloc(values.size() * sizeof(T)));
    memcpy(copy, values.data(), values.size() * sizeof(T));
    return copy;
}

TEST(IndexedSurface, PrecisionConversionInPlace)
{
    // 0.1f and 3.3f have no exact binary form, so widening has to give the double nearest to
    // nothing but the float itself: (double)0.1f, which differs from 0.1. Six values make two
    // vertices, which is why the triangle repeats vertex 0.
    const std::vector<float> floats = { 0.1f, -2.5f, 3.3f, 1e-20f, 7.0f, -0.0f };
    const std::vector<int32_t> triangle = { 0, 1, 0 };
    SurfacePtr wide(createIndexedSurface(1, 0, heapCopy(floats), 2, heapCopy(triangle), 1, nullptr));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->doublePrecision, 1);
    for (size_t i = 0; i < floats.size(); ++i)
        EXPECT_EQ(static_cast<double *>(wide->vertices)[i], (double)floats[i]) << i;

    // These doubles come from floats, so narrowing them loses nothing and the comparison below can
    // be exact.
    std::vector<double> doubles(floats.begin(), floats.end());
    SurfacePtr narrow(createIndexedSurface(0, 1, heapCopy(doubles), 2, heapCopy(triangle), 1, nullptr));
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->doublePrecision, 0);
    for (size_t i = 0; i < floats.size(); ++i)
        EXPECT_EQ(static_cast<float *>(narrow->vertices)[i], floats[i]) << i;
}

TEST(IndexedSurface, MeshRoundTripKeepsOrderAndLinks)
{
    const SimpleMesh ico = subdividedIcosahedron(2);
    MeshPtr source = makeMesh(ico, MeshLinkFaces | MeshBuildEdges | MeshStrictLinks);
    SurfacePtr surface(copyIndexedSurface(source.get(), 1, 1));
    ASSERT_TRUE(surface);
    ASSERT_TRUE(surface->links);

    MeshPtr mesh(createMeshFromSurface(surface.get(), 7));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(checkEdgeIncidence(mesh.get(), true), "");
    SurfacePtr back(copyIndexedSurface(mesh.get(), 1, 1));
    ASSERT_TRUE(back);
    // The counts must match before the memcmp calls, whose lengths come from the first surface; a
    // shorter copy would be read past its end.
    ASSERT_EQ(back->vertexCount, surface->vertexCount);
    ASSERT_EQ(back->triangleCount, surface->triangleCount);
    EXPECT_EQ(memcmp(back->vertices, surface->vertices, 3 * sizeof(double) * surface->vertexCount), 0);
    EXPECT_EQ(memcmp(back->triangles, surface->triangles, 3 * sizeof(int32_t) * surface->triangleCount), 0);
    EXPECT_EQ(memcmp(back->links, surface->links, 3 * sizeof(int32_t) * surface->triangleCount), 0);

    // Without links the strict flag links the faces itself; a float copy
    // has no links without flag 1.
    SurfacePtr floats(copyIndexedSurface(mesh.get(), 0, 0));
    ASSERT_TRUE(floats);
    EXPECT_EQ(floats->links, nullptr);
    EXPECT_EQ(floats->doublePrecision, 0);
    MeshPtr relinked(createMeshFromSurface(floats.get(), 7));
    ASSERT_TRUE(relinked);
    EXPECT_EQ(checkEdgeIncidence(relinked.get(), true), "");
}

// The large triangle has area 5000 and the tiny one 5e-7. Weighting by area would leave vertex 0
// with a normal of almost exactly (0, 0, 1); adding unit normals gives (1, 0, 1) / sqrt(2).
TEST(IndexedSurface, NormalsCountEveryTriangleEqually)
{
    // Vertex 0 joins a large triangle in z = 0 and a tiny one in x = 0;
    // vertex 5 belongs to no triangle.
    const std::vector<double> vertices = { 0, 0, 0, 100, 0, 0, 0, 100, 0, 0, 0.001, 0, 0, 0, 0.001, 7, 7, 7 };
    const std::vector<int32_t> triangles = { 0, 1, 2, 0, 3, 4 };
    for (int precision : { 1, 0 }) {
        SurfacePtr surface(
            createIndexedSurface(precision, 1, heapCopy(vertices), 6, heapCopy(triangles), 2, nullptr));
        // One bit per vertex, so six vertices fit in a single word.
        uint32_t visited = 0;
        ASSERT_EQ(computeSurfaceNormals(surface.get(), &visited), 1);
        EXPECT_EQ(visited, 0x1Fu) << "used vertices marked, vertex 5 clear";
        auto normal = [&](int v, int k) {
            return precision ? static_cast<double *>(surface->normals)[3 * v + k]
                             : (double)static_cast<float *>(surface->normals)[3 * v + k];
        };
        const double s = 1 / std::sqrt(2.0);
        // The tolerance leaves room for the float pass, where neighbouring values near 0.7 lie
        // about 6e-8 apart.
        EXPECT_NEAR(normal(0, 0), s, 1e-7);
        EXPECT_NEAR(normal(0, 2), s, 1e-7);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(normal(5, k), 0.0);
    }
}

TEST(IndexedSurface, SmoothingNeedsLinks)
{
    SimpleMesh m = octahedron();
    // Uneven corner distances keep the averages away from the origin. Vertex 0 has neighbours 2,
    // 3, 4 and 5, so its new position is (0, (2 - 1) / 4, (3 - 1) / 4) = (0, 0.25, 0.5).
    m.vertices = { 1, 0, 0, -1, 0, 0, 0, 2, 0, 0, -1, 0, 0, 0, 3, 0, 0, -1 };
    MeshPtr mesh = makeMesh(m, MeshLinkFaces | MeshStrictLinks);
    SurfacePtr linked(copyIndexedSurface(mesh.get(), 1, 1));
    uint32_t visited = 0;
    smoothSurfaceVertices(linked.get(), &visited);
    const double *p = static_cast<double *>(linked->vertices);
    EXPECT_DOUBLE_EQ(p[0], 0.0);
    EXPECT_DOUBLE_EQ(p[1], 0.25);
    EXPECT_DOUBLE_EQ(p[2], 0.5);
    EXPECT_EQ(visited, 0x3Fu);

    SurfacePtr unlinked(copyIndexedSurface(mesh.get(), 1, 0));
    visited = 0;
    smoothSurfaceVertices(unlinked.get(), &visited);
    // Without links no vertex may move, not even in its last bit.
    EXPECT_EQ(memcmp(unlinked->vertices, m.vertices.data(), m.vertices.size() * sizeof(double)), 0);

    // The ring of an octahedron corner: four vertices, closed.
    SurfaceRingIterator state;
    std::vector<int32_t> ring;
    for (int32_t r = firstSurfaceRingVertex(linked.get(), 4, 0, &state); r >= 0;
         r = nextSurfaceRingVertex(linked.get(), &state))
        ring.push_back(r);
    EXPECT_EQ(ring.size(), 4u);
    EXPECT_EQ(firstSurfaceRingVertex(linked.get(), 4, -1, &state), -1);
}

TEST(IndexedSurface, OpenFanRing)
{
    const std::vector<double> vertices = { 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, -1, 1, 0 };
    const std::vector<int32_t> triangles = { 0, 1, 2, 0, 2, 3, 0, 3, 4 };
    // Entry 3 t + k is the triangle across side k of triangle t, or -1 on the border. Side 2 of
    // triangle 0 runs 2 -> 0 and meets side 0 of triangle 1, hence the 1 in the third place and
    // the 0 in the fourth.
    const std::vector<int32_t> links = { -1, -1, 1, 0, -1, 2, 1, -1, -1 };
    SurfacePtr surface(
        createIndexedSurface(1, 1, heapCopy(vertices), 5, heapCopy(triangles), 3, heapCopy(links)));
    // Starting in the middle triangle, a walk in one direction would miss a border vertex, so the
    // iterator has to cover both directions. Sorting drops the order, which may depend on the
    // start, but a vertex reported twice still fails.
    for (int32_t start = 0; start < 3; ++start) {
        SurfaceRingIterator state;
        std::vector<int32_t> ring;
        for (int32_t r = firstSurfaceRingVertex(surface.get(), 0, start, &state); r >= 0;
             r = nextSurfaceRingVertex(surface.get(), &state))
            ring.push_back(r);
        std::sort(ring.begin(), ring.end());
        EXPECT_EQ(ring, std::vector<int32_t>({ 1, 2, 3, 4 })) << "from triangle " << start;
    }
}

} // namespace
