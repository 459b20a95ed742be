/*
 * Checks tetrahedral meshes built from node and element arrays or one record at a time:
 * capacities, links between elements, boundary faces, boundary flags and node normals. Elements
 * are linked through shared faces, and a face without a partner belongs to the boundary, so many
 * expectations come from counting faces. Bad node indices and faces shared by three elements must
 * be refused.
 */
#include "primitives.h"
#include "tetramesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Lets unique_ptr release a mesh through freeTetraMesh, also when an ASSERT leaves the test early.
struct TetraDeleter {
    void operator()(TetraMesh *mesh) const { freeTetraMesh(mesh); }
};
using TetraPtr = std::unique_ptr<TetraMesh, TetraDeleter>;

const double kCube[] = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1 };

// The sign depends on the order of the element's nodes, so callers that want a size take the
// absolute value.
double signedVolume(const TetraMesh *mesh, int32_t e)
{
    const int32_t *n = mesh->elements[e].node;
    return tetrahedronVolume(mesh->nodes[n[0]].position, mesh->nodes[n[1]].position, mesh->nodes[n[2]].position,
                             mesh->nodes[n[3]].position);
}

TEST(TetraMesh, OneTetrahedron)
{
    const double nodes[] = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    const int32_t element[] = { 0, 1, 2, 3 };
    TetraPtr mesh(createTetraMesh(nodes, 0, 4, element, 1));
    ASSERT_TRUE(mesh);
    // A small mesh still gets room for two full steps, whatever its own counts are.
    EXPECT_EQ(mesh->nodeStep, 1000000);
    EXPECT_EQ(mesh->nodeCapacity, 2000000);
    EXPECT_EQ(mesh->elementCapacity, 2000000);
    int32_t count = 0;
    // Three node indices per face in one block, which the caller frees.
    int32_t *faces = getTetraMeshBoundaryFaces(mesh.get(), &count);
    ASSERT_TRUE(faces);
    EXPECT_EQ(count, 4);
    // Every boundary face looks away from the element's fourth node.
    for (int f = 0; f < count; ++f) {
        double n[3];
        triangleNormal(mesh->nodes[faces[3 * f]].position, mesh->nodes[faces[3 * f + 1]].position,
                       mesh->nodes[faces[3 * f + 2]].position, n);
        // The centroid is inside the element, so a vector from it to any point of a face has a
        // positive dot product with the outward normal. For the face in x = 0 that is (-0.25) *
        // (-1) = 0.25.
        const double centre[3] = { 0.25, 0.25, 0.25 };
        const double *a = mesh->nodes[faces[3 * f]].position;
        EXPECT_GT((a[0] - centre[0]) * n[0] + (a[1] - centre[1]) * n[1] + (a[2] - centre[2]) * n[2], 0) << f;
    }
    free(faces);
    markTetraMeshBoundary(mesh.get());
    EXPECT_EQ(mesh->elements[0].flags, TetraBoundary);
    computeTetraMeshNormals(mesh.get());
    // Node 0 sits on three faces with outward normals -x, -y, -z.
    const double s = -1 / std::sqrt(3.0);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(mesh->nodes[0].normal[c], s, 1e-15);
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(mesh->nodes[v].flags, TetraBoundary);
    // Node 1: -y, -z and the slanted face (1, 1, 1) / sqrt(3).
    const double slanted = 1 / std::sqrt(3.0);
    // The three unit normals add up to about (0.577, -0.423, -0.423), of length 0.831, so the node
    // normal is about (0.695, -0.509, -0.509).
    const double sum[3] = { slanted, -1 + slanted, -1 + slanted };
    const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(mesh->nodes[1].normal[c], sum[c] / length, 1e-15);
    clearTetraElementFlags(mesh.get(), TetraBoundary);
    EXPECT_EQ(mesh->elements[0].flags, 0);
}

TEST(TetraMesh, TwoSharingAFaceAndBadInput)
{
    const double nodes[] = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1 };
    // The second element holds face (0, 1, 2) the other way round.
    const int32_t elements[] = { 0, 1, 2, 3, 0, 2, 1, 4 };
    TetraPtr mesh(createTetraMesh(nodes, 0, 5, elements, 2));
    ASSERT_TRUE(mesh);
    // neighbour[0] lies across the face of an element's first three nodes, which is the shared
    // face in both elements.
    EXPECT_EQ(mesh->elements[0].neighbour[0], 1);
    EXPECT_EQ(mesh->elements[1].neighbour[0], 0);
    int32_t count = 0;
    int32_t *faces = getTetraMeshBoundaryFaces(mesh.get(), &count);
    // Two elements have eight faces, and the shared one counts in neither: 8 - 2 = 6.
    EXPECT_EQ(count, 6);
    free(faces);

    // A third element on the same face: linking fails, creation gives null.
    const double more[] = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 1, 1, -1 };
    const int32_t three[] = { 0, 1, 2, 3, 0, 2, 1, 4, 0, 2, 1, 5 };
    EXPECT_EQ(createTetraMesh(more, 0, 6, three, 3), nullptr);
    // Node indices outside the node array are refused.
    const int32_t outside[] = { 0, 1, 2, 5 };
    EXPECT_EQ(createTetraMesh(nodes, 0, 5, outside, 1), nullptr);
    const int32_t negative[] = { 0, -1, 2, 3 };
    EXPECT_EQ(createTetraMesh(nodes, 0, 5, negative, 1), nullptr);
    // A refused element must leave the count alone, which the next line checks.
    EXPECT_EQ(addTetraMeshElement(mesh.get(), 0, 1, 2, 99), -1);
    EXPECT_EQ(mesh->elementCount, 2);

    // Built one record at a time.
    TetraPtr empty(createTetraMesh(nullptr, 0, 0, nullptr, 0));
    ASSERT_TRUE(empty);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(addTetraMeshNode(empty.get(), nodes[3 * i], nodes[3 * i + 1], nodes[3 * i + 2]), i);
    EXPECT_EQ(addTetraMeshElement(empty.get(), 0, 1, 2, 3), 0);
    EXPECT_EQ(empty->nodes[3].firstElement, 0);
    ASSERT_EQ(buildTetraMeshNodeIncidence(empty.get()), 1);
    EXPECT_EQ(empty->nodeElementCounts[2], 1);
    ASSERT_EQ(linkTetraMeshElements(empty.get()), 1);
    EXPECT_EQ(empty->elements[0].neighbour[3], -1);
    // The request counts on top of the nodes already there: 4 + 2000000 exceeds the capacity of
    // 2000000, so it grows by one step of 1000000.
    EXPECT_EQ(reserveTetraMeshNodes(empty.get(), 2000000), 1);
    EXPECT_EQ(empty->nodeCapacity, 3000000);
}

TEST(TetraMesh, CubesOfFiveAndSixTetrahedra)
{
    // Corner c of the unit cube is (c & 1, c >> 1 & 1, c >> 2 & 1).
    const std::vector<int32_t> five = { 0, 1, 2, 4, 3, 2, 1, 7, 5, 4, 7, 1, 6, 7, 4, 2, 1, 2, 4, 7 };
    // All six elements share the diagonal from corner 0 to corner 7 and have volume 1/6 each.
    const std::vector<int32_t> six = { 0, 1, 3, 7, 0, 3, 2, 7, 0, 2, 6, 7, 0, 6, 4, 7, 0, 4, 5, 7, 0, 5, 1, 7 };
    for (const auto *elements : { &five, &six }) {
        const int32_t count = (int32_t)elements->size() / 4;
        TetraPtr mesh(createTetraMesh(kCube, 0, 8, elements->data(), count));
        ASSERT_TRUE(mesh) << count;
        double total = 0;
        for (int32_t e = 0; e < count; ++e)
            total += std::fabs(signedVolume(mesh.get(), e));
        EXPECT_NEAR(total, 1.0, 1e-15) << count;
        int32_t faces = 0;
        int32_t *boundary = getTetraMeshBoundaryFaces(mesh.get(), &faces);
        // Each of the six cube sides is split into two triangles. Of the 20 or 24 element faces,
        // the other 8 or 12 pair up inside the cube.
        EXPECT_EQ(faces, 12) << count;
        free(boundary);
        for (int32_t e = 0; e < count; ++e)
            for (int k = 0; k < 4; ++k) {
                const int32_t g = mesh->elements[e].neighbour[k];
                if (g < 0)
                    continue;
                // Links must be mutual: the neighbour has to name this element on exactly one of
                // its own faces.
                int back = 0;
                for (int j = 0; j < 4; ++j)
                    back += mesh->elements[g].neighbour[j] == e;
                EXPECT_EQ(back, 1) << count << " elements, " << e << " face " << k;
            }
    }
}

TEST(TetraMesh, SmallSorts)
{
    int32_t two[2] = { 5, -3 };
    sortTwoInts(two);
    EXPECT_EQ(two[0], -3);
    int32_t three[3] = { 9, 1, 4 };
    sortThreeIntsAscending(three);
    EXPECT_EQ(std::vector<int32_t>(three, three + 3), std::vector<int32_t>({ 1, 4, 9 }));
}

} // namespace
