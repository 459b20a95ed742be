#include "MeshGeometry.h"
#include "MeshModel.h"
#include "MeshTestMeshes.h"

#include "bsptree.h"
#include "tetramesh.h"

#include <gtest/gtest.h>

namespace {

// A tetrahedron of volume 1/6 as a closed surface, faces facing out, and one
// vertex no face uses far away.
QSharedPointer<TriangleMesh> cornerTetrahedron()
{
    return makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 50, -7, 3}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
}

QSharedPointer<TetraMesh> twoTetrahedra()
{
    // The unit corner tetrahedron (1/6) and the regular one of edge sqrt 2 on
    // its slanted face (1/3).
    const double nodes[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    const int32_t elements[] = {0, 1, 2, 3, 4, 1, 3, 2};
    return sharedTetraMesh(createTetraMesh(nodes, 0, 5, elements, 2));
}

struct SignalCount
{
    explicit SignalCount(MeshModel &model)
    {
        QObject::connect(&model, &MeshModel::meshChanged, [this] { ++changes; });
    }
    int changes = 0;
};

} // namespace

TEST(MeshModelTest, ContentReplacementKeepsTheInvariants)
{
    MeshModel model;
    SignalCount signal(model);
    EXPECT_EQ(model.kind(), 0);
    EXPECT_EQ(model.volume(), 0.0);
    EXPECT_EQ(model.triangleCount(), 0);

    model.setTetraMesh(twoTetrahedra());
    EXPECT_EQ(model.kind(), 2);
    EXPECT_EQ(signal.changes, 1);
    ASSERT_NE(model.tetraMesh(), nullptr);
    // Each element has one inner face: the other three are the boundary.
    EXPECT_EQ(model.tetraMesh()->elements[0].flags & TetraBoundary, TetraBoundary);
    EXPECT_NEAR(model.volume(), 1.0 / 6.0 + 1.0 / 3.0, 1e-12);

    model.setMesh(cornerTetrahedron(), {});
    EXPECT_EQ(model.kind(), 1);
    EXPECT_EQ(model.tetraMesh(), nullptr);
    EXPECT_EQ(signal.changes, 2);
    // The unused vertex counts in the bounds, without margin.
    double bounds[6];
    model.bounds(bounds);
    const double expected[6] = {0, -7, 0, 50, 1, 3};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bounds[i], expected[i]) << i;
    EXPECT_NEAR(model.volume(), 1.0 / 6.0, 1e-15);
    // An excluded face still counts in the volume.
    model.mesh()->faces[3].flags |= MeshFaceDeleted;
    EXPECT_NEAR(model.volume(), 1.0 / 6.0, 1e-15);

    // A null mesh with a tree: kind 0, the bounds kept, the tree stored.
    QSharedPointer<BspTree> tree = sharedBspTree(createBspTree(0, 0, 0));
    model.setMesh({}, tree);
    EXPECT_EQ(model.kind(), 0);
    EXPECT_EQ(model.mesh(), nullptr);
    EXPECT_EQ(model.polygonMesh(), tree);
    EXPECT_EQ(signal.changes, 3);
    model.bounds(bounds);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(bounds[i], expected[i]) << i;

    model.setTetraMesh({});
    EXPECT_EQ(model.kind(), 0);
    EXPECT_EQ(model.polygonMesh(), nullptr);
    EXPECT_EQ(signal.changes, 4);
}

TEST(MeshModelTest, GeodesicSlotsSurviveClear)
{
    MeshModel model;
    const double source[3] = {0.0, 0.0, 2.0};
    EXPECT_FALSE(model.computeGeodesic(2, source)); // no surface
    model.setMesh(makeSphere(1.0, 12, 8), {});
    ASSERT_TRUE(model.computeGeodesic(2, source));
    EXPECT_EQ(model.geodesicSlotCount(), 3);
    EXPECT_NE(model.geodesic(2), nullptr);
    model.clearGeodesic(7);
    EXPECT_EQ(model.geodesicSlotCount(), 3);
    EXPECT_NE(model.geodesic(2), nullptr);
    model.clear();
    EXPECT_EQ(model.geodesicSlotCount(), 3);
    EXPECT_EQ(model.geodesic(2), nullptr);
    EXPECT_EQ(model.kind(), 1); // clear keeps the kind
}

TEST(MeshModelTest, TakeMeshLeavesKindAndTree)
{
    MeshModel model;
    QSharedPointer<TriangleMesh> mesh = cornerTetrahedron();
    model.setMesh(mesh, sharedBspTree(createBspTree(0, 0, 0)));
    EXPECT_EQ(model.takeMesh(), mesh);
    EXPECT_EQ(model.mesh(), nullptr);
    EXPECT_EQ(model.kind(), 1);
    EXPECT_NE(model.polygonMesh(), nullptr);
}

TEST(MeshModelTest, TetrahedralPicksAndContainment)
{
    MeshModel model;
    model.setTetraMesh(twoTetrahedra());
    struct Case
    {
        double p1[3], p2[3];
        bool picked;
    };
    const Case picks[] = {
        {{0.1, 0.1, -1.0}, {0.1, 0.1, 2.0}, true},   // through the first element
        {{0.9, 0.9, 3.0}, {0.9, 0.9, 0.6}, true},    // through the second
        {{3.0, 3.0, -1.0}, {3.0, 3.0, 2.0}, false},  // beside both
        {{0.1, 0.1, -3.0}, {0.1, 0.1, -2.0}, false}, // the segment stops short
    };
    const double inside[][4] = {{0.1, 0.1, 0.1, 1}, {0.8, 0.8, 0.8, 1}, {0.5, 0.5, 0.5, 0.0 + 1},
                                {-0.1, 0.2, 0.2, 0}, {1.1, 1.1, 1.1, 0}};
    for (bool withOctree : {false, true}) {
        if (withOctree) {
            ASSERT_NE(model.buildTetraOctree(), nullptr);
        }
        for (const Case &c : picks)
            EXPECT_EQ(model.pickTetrahedron(c.p1, c.p2), c.picked) << withOctree << " " << c.p1[0];
        for (const auto &p : inside)
            EXPECT_EQ(model.containsPoint(p[0], p[1], p[2]), p[3] != 0) << withOctree << " " << p[0];
    }
    model.setMesh(cornerTetrahedron(), {});
    EXPECT_EQ(model.tetraOctree(), nullptr);
    EXPECT_FALSE(model.containsPoint(0.1, 0.1, 0.1));
}

TEST(MeshModelTest, SurfacePointOperations)
{
    MeshModel model;
    model.setMesh(makeSphere(2.0, 24, 12), {});
    // A point off the surface: its normal is the sphere's radial direction.
    double normal[3];
    const double point[3] = {0.0, 0.0, 5.0};
    ASSERT_TRUE(model.interpolatedNormal(point, -1, normal));
    EXPECT_NEAR(normal[2], 1.0, 1e-9);
    EXPECT_FALSE(model.interpolatedNormal(point, model.mesh()->faceCount, normal));

    double probe[3] = {3.0, 0.1, 0.2};
    const int32_t face = findNearestMeshFace(model.mesh().data(), probe);
    ASSERT_GE(face, 0);
    EXPECT_NEAR(std::sqrt(probe[0] * probe[0] + probe[1] * probe[1] + probe[2] * probe[2]), 2.0, 0.05);

    // Faces with flag 2 left out: their vertices alone are unused; a later
    // mask that uses them takes the flag away again.
    TriangleMesh *mesh = model.mesh().data();
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        if (mesh->faces[f].v[0] == 0)
            mesh->faces[f].flags |= 2;
    model.markUnusedVertices(2);
    EXPECT_EQ(mesh->vertices[0].flags & 4, 4);
    EXPECT_EQ(mesh->vertices[1].flags & 4, 0);
    EXPECT_EQ(mesh->vertices[0].flags & MeshVertexMark, 0);
    model.markUnusedVertices(0);
    EXPECT_EQ(mesh->vertices[0].flags & 4, 0);

    // Edges of flagged faces get the set bits; the main mesh becomes the edge mesh.
    model.markEdges(2, 0, 4, 0);
    int marked = 0;
    for (int32_t e = 0; e < mesh->edgeCount; ++e)
        marked += (mesh->edges[e].flags & 4) != 0;
    EXPECT_EQ(marked, 24 * 2); // the pole's spokes and the first ring
    EXPECT_EQ(model.edgeMesh(), model.mesh());
}

TEST(MeshGeometryTest, PointInTetrahedronBothForms)
{
    const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0}, d[3] = {0, 0, 1};
    struct Case
    {
        double p[3];
        bool inside;
    };
    const Case cases[] = {
        {{0.2, 0.2, 0.2}, true}, {{0.0, 0.0, 0.0}, true}, {{0.5, 0.5, 0.0}, true},
        {{0.4, 0.4, 0.4}, false}, {{-1e-3, 0.2, 0.2}, false},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(isPointInTetrahedron(a, b, c, d, k.p, 1e-6), k.inside) << k.p[0] << " " << k.p[1] << " " << k.p[2];
        EXPECT_EQ(isPointInTetrahedronByVolume(a, b, c, d, k.p), k.inside) << k.p[0];
    }
    // Within the tolerance behind a face counts as inside.
    const double near[3] = {-1e-7, 0.2, 0.2};
    EXPECT_TRUE(isPointInTetrahedron(a, b, c, d, near, 1e-6));
    EXPECT_DOUBLE_EQ(scalarTripleProduct(a, b, c, d), 1.0);
    EXPECT_DOUBLE_EQ(signedTriangleDistance(a, b, c, d), 1.0);
    EXPECT_EQ(signedTriangleDistance(a, a, c, d), 0.0);
}
