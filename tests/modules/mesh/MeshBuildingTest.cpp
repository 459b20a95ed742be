/*
 * Checks how surfaces are built from voxels and how meshes are prepared for picking, down to
 * inputs with no voxels, no live faces or no mesh. The voxel tests fill a bit map through setVoxel
 * or headBoneSurface, turn it into a mesh and hand that to isClosed, which counts directed sides.
 * The ball goes further: its mesh is written as an OBJ file and read back by an external Python
 * script, whose counts and volume must match the model's. The picking tests look at the flags,
 * octree and tree that the preparation leaves behind.
 */
#include "MeshBuilding.h"
#include "MeshModel.h"
#include "MeshPicking.h"
#include "MeshTestMeshes.h"

#include "HeadBoneSurface.h"
#include "HeadCtData.h"

#include "bsptree.h"
#include "shell.h"
#include "voxelmap.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

namespace {

// Lets a unique_ptr release maps through freeVoxelMap, so a failed ASSERT, which returns from the
// test at once, still frees the map.
struct VoxelMapDeleter
{
    void operator()(VoxelMap *map) const { freeVoxelMap(map); }
};
using VoxelMapPtr = std::unique_ptr<VoxelMap, VoxelMapDeleter>;

void setVoxel(VoxelMap *map, int32_t x, int32_t y, int32_t z)
{
    // x runs fastest, then y, then z. With minimums of 0 and sizes of 4, voxel (1, 2, 3) gives (3
    // * 4 + 2) * 4 + 1 = 57, which is bit 25 of word 1. The casts make the products 64-bit.
    // Nothing checks the range: the voxel must lie in the map.
    const uint64_t index = ((uint64_t)(z - map->zMin) * map->sizeY + (uint64_t)(y - map->yMin)) * map->sizeX
        + (uint64_t)(x - map->xMin);
    map->bits[index / 32] |= 1u << (index % 32);
}

// Every side of a live face is shared by exactly two live faces, in opposite
// directions.
::testing::AssertionResult isClosed(const TriangleMesh *mesh)
{
    // Keyed by direction of travel: face (4, 7, 9) counts 4-7, 7-9 and 9-4, and its neighbour
    // across the first side has to count 7-4.
    std::map<std::pair<int32_t, int32_t>, int> sides;
    int32_t live = 0;
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace &face = mesh->faces[f];
        if (face.flags & MeshFaceDeleted)
            continue;
        ++live;
        for (int k = 0; k < 3; ++k)
            ++sides[{face.v[k], face.v[(k + 1) % 3]}];
    }
    // Without this check a mesh of deleted faces would pass, as the loop below would have nothing
    // to reject.
    if (live == 0)
        return ::testing::AssertionFailure() << "no live face";
    for (const auto &side : sides) {
        const auto reverse = sides.find({side.first.second, side.first.first});
        // A count of 2 means two faces run along the side the same way, through flipped winding or
        // a surplus face; a missing reverse means an open border.
        if (side.second != 1 || reverse == sides.end() || reverse->second != 1)
            return ::testing::AssertionFailure() << "side " << side.first.first << "-" << side.first.second
                                                 << " has " << side.second << " faces, reversed "
                                                 << (reverse == sides.end() ? 0 : reverse->second);
    }
    return ::testing::AssertionSuccess() << live << " faces";
}

} // namespace

TEST(MeshBuildingTest, DegenerateTrianglesCountEachCondition)
{
    struct Case
    {
        const char *name;
        std::vector<double> corners;
        int count;
    };
    // The count is of conditions met, not of triangles: one triangle gives 3 when its corners
    // coincide, and b = c gives 2 where a = b gives 1.
    const Case cases[] = {
        {"three equal", {1, 2, 3, 1, 2, 3, 1, 2, 3}, 3},
        {"b = c", {0, 0, 0, 1, 1, 0, 1, 1, 0}, 2},
        {"a = b", {0, 0, 0, 0, 0, 0, 1, 1, 0}, 1},
        {"collinear", {0, 0, 0, 1, 0, 0, 3, 0, 0}, 1},
        {"proper", {0, 0, 0, 1, 0, 0, 0, 1, 0}, 0},
    };
    for (const Case &c : cases) {
        // createMeshFromArrays would refuse equal indices: the corners are
        // three vertices, equal in position only.
        QSharedPointer<TriangleMesh> mesh = makeMesh(c.corners, {0, 1, 2});
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(markDegenerateTriangles(mesh.data()), c.count) << c.name;
        EXPECT_EQ(mesh->faces[0].flags & MeshFaceDeleted, c.count ? MeshFaceDeleted : 0) << c.name;
    }
    EXPECT_EQ(markDegenerateTriangles(nullptr), 0);
}

TEST(MeshBuildingTest, SearchableMeshWithoutLiveFaces)
{
    QSharedPointer<TriangleMesh> mesh = makeSphere(1.0, 8, 4);
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        mesh->faces[f].flags |= MeshFaceDeleted;
    // A mesh whose faces are deleted still gets a tree, with its points and no polygons; a null
    // mesh gives null.
    QSharedPointer<BspTree> tree = buildSearchableMesh(mesh.data(), false);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->pointCount, mesh->vertexCount);
    EXPECT_EQ(tree->polygonCount, 0);
    EXPECT_EQ(mesh->faceOctree, nullptr);
    EXPECT_EQ(buildSearchableMesh(nullptr, false), nullptr);
}

TEST(MeshBuildingTest, CrowdedVertexStaysPickable)
{
    // 40 slices: each pole is reached by 40 faces.
    for (bool centroid : {false, true}) {
        MeshModel model;
        model.setMesh(makeSphere(3.0, 40, 10), {});
        TriangleMesh *mesh = model.mesh().data();
        EXPECT_TRUE(markHighValenceVertices(mesh));
        EXPECT_EQ(mesh->vertices[0].flags & MeshVertexNotPicked, MeshVertexNotPicked);
        EXPECT_EQ(mesh->vertices[2].flags & MeshVertexNotPicked, 0);
        // The octree leaves out the faces round the poles.
        ASSERT_TRUE(buildMeshOctree(mesh));
        // Parallel to the z axis and about 0.054 from it, so the line meets the sphere in faces
        // round the poles.
        const double down1[3] = {0.05, 0.02, 9.0}, down2[3] = {0.05, 0.02, -9.0};
        EXPECT_TRUE(pickMeshTriangles(mesh, down1, down2).isEmpty());
        freeTriangleOctree(mesh->faceOctree);
        // Cleared by hand because the mesh holds a plain pointer, which would dangle after the
        // free.
        mesh->faceOctree = nullptr;

        QSharedPointer<BspTree> tree = model.ensurePolygonMesh(centroid);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(model.polygonMesh(), tree);
        // Splitting adds points; centroid classification splits nothing.
        if (centroid)
            EXPECT_EQ(tree->pointCount, mesh->vertexCount);
        else
            EXPECT_GE(tree->pointCount, mesh->vertexCount);
        if (centroid)
            EXPECT_EQ(model.triangleCount(), mesh->faceCount);
        else
            EXPECT_GE(model.triangleCount(), mesh->faceCount);
        // No octree is left behind, so every face round each pole is picked.
        EXPECT_EQ(mesh->faceOctree, nullptr);
        std::set<int32_t> picked;
        // One line for each 9-degree slice, at 4.5, 13.5 and so on, 0.2 from the axis. Each runs
        // from above the sphere to below it and so meets both poles' faces.
        for (int i = 0; i < 40; ++i) {
            const double angle = 2.0 * M_PI * (i + 0.5) / 40;
            const double p1[3] = {0.2 * std::cos(angle), 0.2 * std::sin(angle), 9.0};
            const double p2[3] = {p1[0], p1[1], -9.0};
            for (const MeshHit &hit : model.pick(p1, p2))
                picked.insert(hit.face);
        }
        for (int32_t f = 0; f < mesh->faceCount; ++f) {
            // Vertices 0 and 1 are the poles, and a face round a pole has it as first corner.
            if (mesh->faces[f].v[0] <= 1) {
                EXPECT_TRUE(picked.count(f)) << "pole face " << f << (centroid ? " centroid" : "");
            }
        }
    }
}

TEST(MeshBuildingTest, BallTouchingTheBoundsCloses)
{
    VoxelMapPtr map(createVoxelMap(0, 20, 0, 20, 0, 20, VoxelMapPadded));
    ASSERT_NE(map, nullptr);
    for (int z = 0; z <= 20; ++z)
        for (int y = 0; y <= 20; ++y)
            for (int x = 0; x <= 20; ++x)
                if ((x - 10) * (x - 10) + (y - 10) * (y - 10) + (z - 10) * (z - 10) <= 100)
                    setVoxel(map.get(), x, y, z);
    MeshModel model;
    model.setMesh(createSurfaceFromVoxels(map.get(), 6, QVector3D(0, 0, 0), 1.0), {});
    ASSERT_EQ(model.kind(), 1);
    const TriangleMesh *mesh = model.mesh().data();
    EXPECT_TRUE(isClosed(mesh));
    // The shell runs through the empty voxels next to the ball: the border
    // voxels at -1 and 21 are used.
    double bounds[6];
    model.bounds(bounds);
    EXPECT_EQ(bounds[0], -1.0);
    EXPECT_EQ(bounds[3], 21.0);
    // A ball of radius 10 holds about 4189 and the shell lies outside it, so 4000 is a lower
    // limit. The sign depends on the winding.
    const double volume = model.volume();
    EXPECT_GT(std::fabs(volume), 4000.0);

    // VTK reads the written file to the same counts and volume.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ball.obj"));
    ASSERT_TRUE(model.writeObjMesh(path));
    FILE *pipe = popen(("/usr/bin/python3 " MESH_TEST_GEOMETRY_DIR "/obj-readers.py '" + path.toStdString() + "'")
                           .c_str(),
                       "r");
    ASSERT_NE(pipe, nullptr);
    char output[512] = {};
    // One byte less than the zeroed array, so the output stays null-terminated for the string
    // stream below.
    const size_t read = fread(output, 1, sizeof output - 1, pipe);
    const int status = pclose(pipe);
    // The script exits with 77 when its Python modules are missing. The checks on the model have
    // run by then; another non-zero status fails the test.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "python3-meshio or python3-vtk9 missing";
    ASSERT_EQ(status, 0) << std::string(output, read);
    std::istringstream fields(output);
    long long meshioVertices = 0, meshioTriangles = 0, vtkPoints = 0, vtkPolygons = 0;
    double vtkVolume = 0.0, vtkSigned = 0.0;
    fields >> meshioVertices >> meshioTriangles >> vtkPoints >> vtkPolygons >> vtkVolume >> vtkSigned;
    EXPECT_EQ(vtkPoints, mesh->vertexCount);
    EXPECT_EQ(vtkPolygons, mesh->faceCount);
    EXPECT_NEAR(vtkVolume, std::fabs(volume), 1e-4 * std::fabs(volume));
}

TEST(MeshBuildingTest, HeadBoneSurfaceIsClosed)
{
    HeadCt ct;
    GEOMETRY_SKIP_WITHOUT_HEAD_CT(ct);
    QSharedPointer<TriangleMesh> mesh = headBoneSurface(ct);
    ASSERT_NE(mesh, nullptr);
    // An edge where touching pieces of bone keep four faces would count each direction twice and
    // fail here.
    EXPECT_TRUE(isClosed(mesh.data()));
}

TEST(MeshBuildingTest, NothingToBuildFrom)
{
    EXPECT_EQ(createSurfaceFromVoxels(nullptr, 6, QVector3D(), 1.0), nullptr);
    // A map with no voxel set gives null, not a mesh without faces.
    VoxelMapPtr empty(createVoxelMap(0, 3, 0, 3, 0, 3, VoxelMapPadded));
    EXPECT_EQ(createSurfaceFromVoxels(empty.get(), 6, QVector3D(), 1.0), nullptr);
    MeshModel model;
    EXPECT_EQ(model.ensurePolygonMesh(false), nullptr);
    EXPECT_EQ(model.polygonMesh(), nullptr);
}
