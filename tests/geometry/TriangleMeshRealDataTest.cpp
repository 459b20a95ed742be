/*
 * Runs linking, edge building and vertex normals on a large surface from a head CT, and compares
 * the normals with those VTK computed. The arrays are read from raw files in the test data folder,
 * and the test is skipped when they cannot be loaded. The surface is open and has an inconsistent
 * side, so strict linking must refuse it while lenient linking copes.
 */
#include "HeadCtData.h"
#include "MeshFixtures.h"

#include "trianglemesh.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// surface_0.vtp of the head CT project as raw arrays, after vtkTriangleFilter
// (scripts/geometry-surface-fixture.py), with VTK's vertex normals.
struct RawSurface {
    std::vector<double> vertices, normals;
    std::vector<int32_t> triangles;
};

// Opens the file at its end so that tellg gives the size, then goes back to the start to read.
// Values are taken in the machine's own byte order. Returns false when the file cannot be opened
// or the read comes up short.
template <typename T> bool readRaw(const std::string &path, std::vector<T> &out)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return false;
    const std::streamsize size = file.tellg();
    out.resize((size_t)size / sizeof(T));
    file.seekg(0);
    return (bool)file.read(reinterpret_cast<char *>(out.data()), size);
}

bool loadSurface0(RawSurface &s)
{
    // The && chain below stops at an empty folder name, before this path is ever opened.
    const std::string base = headCtFolder() + "/cranium/surface_0";
    return !headCtFolder().empty() && readRaw(base + ".vertices", s.vertices) && readRaw(base + ".normals", s.normals)
           && readRaw(base + ".triangles", s.triangles);
}

TEST(TriangleMeshHeadCt, Surface0LinksEdgesAndNormals)
{
    RawSurface s;
    if (!loadSurface0(s))
        GTEST_SKIP() << "surface_0 arrays absent: run scripts/fetch-geometry-data.sh <build>/testdata";
    const int32_t vertexCount = (int32_t)(s.vertices.size() / 3);
    const int32_t faceCount = (int32_t)(s.triangles.size() / 3);
    // The side counts below hold for this one surface, so different data must stop the test here.
    ASSERT_EQ(faceCount, 399757);

    // 14 135 border sides, and one side used twice in the same direction.
    EXPECT_EQ(createMeshFromArrays(1, s.vertices.data(), 0, vertexCount, s.triangles.data(), 0, faceCount, nullptr,
                                   MeshLinkFaces | MeshStrictLinks),
              nullptr);
    MeshPtr mesh(createMeshFromArrays(1, s.vertices.data(), 0, vertexCount, s.triangles.data(), 0, faceCount,
                                      nullptr, MeshLinkFaces | MeshBuildEdges));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(countLiveFaces(mesh.get()), faceCount);
    int open = 0;
    for (int32_t f = 0; f < faceCount; ++f)
        for (int k = 0; k < 3; ++k)
            open += mesh->faces[f].neighbour[k] == -1;
    // The 14135 border sides, plus both holders of the side used twice in one direction, which
    // lenient linking leaves unlinked.
    EXPECT_EQ(open, 14137);
    int inconsistent = 0;
    for (int32_t f = 0; f < faceCount; ++f)
        inconsistent += !checkMeshFace(mesh.get(), f);
    EXPECT_EQ(inconsistent, 0);

    computeMeshVertexNormals(mesh.get());
    double worst = 0;
    for (int32_t v = 0; v < vertexCount; ++v)
        for (int k = 0; k < 3; ++k)
            worst = std::max(worst, std::fabs(mesh->vertices[v].normal[k] - s.normals[3 * (size_t)v + k]));
    EXPECT_LT(worst, 1e-6);
    // EXPECT_LT does not end the test, so the value is recorded after a failure too.
    RecordProperty("worst_normal_difference", std::to_string(worst));
}

} // namespace
