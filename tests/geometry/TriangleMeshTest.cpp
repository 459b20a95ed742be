/*
 * Checks the triangle mesh from creation to compaction: growth of its arrays, bad faces, linking
 * faces across sides, edges, vertex rings, bounds, normals, smoothing and removal of all but the
 * largest piece. A mesh is usually built from plain arrays, then linked, and edges are built on
 * those links; strict linking demands a partner for every side, while lenient linking leaves -1
 * where none fits. Deleted records stay in place with a flag until a compact call removes them, so
 * tests look at flags as well as counts. Linking is also compared with a simple reference that
 * collects the holders of each side in a map.
 */
#include "MeshFixtures.h"

#include "trianglemesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>

namespace {

TEST(TriangleMesh, CapacitiesAndGrowth)
{
    const SimpleMesh m = octahedron();
    MeshPtr mesh = makeMesh(m, MeshLinkFaces | MeshBuildEdges | MeshStrictLinks);
    ASSERT_TRUE(mesh);
    // Steps have a fixed minimum that an octahedron comes nowhere near, and the capacity starts at
    // two steps.
    EXPECT_EQ(mesh->vertexStep, 100000);
    EXPECT_EQ(mesh->vertexCapacity, 200000);
    EXPECT_EQ(mesh->faceStep, 100000);
    EXPECT_EQ(mesh->faceCapacity, 200000);
    EXPECT_EQ(mesh->edgeStep, 100000);
    EXPECT_EQ(mesh->edgeCapacity, 200000);
    EXPECT_EQ(mesh->vertexOctreeDepth, 1);

    // The argument is the number of vertices to add, not the total. With 6 present, 199994 more
    // fill the capacity exactly and nothing grows; 200001 more need 200007 places and bring one
    // further step of 100000.
    ASSERT_EQ(reserveMeshVertices(mesh.get(), 200000 - 6), 1);
    EXPECT_EQ(mesh->vertexCapacity, 200000);
    ASSERT_EQ(reserveMeshVertices(mesh.get(), 200001), 1);
    EXPECT_EQ(mesh->vertexCapacity, 300000);
    EXPECT_EQ(mesh->vertices[5].position[2], -1.0) << "growth keeps the records";

    // Growth that does not fit int32 fails and leaves the mesh as it was.
    EXPECT_EQ(reserveMeshFaces(mesh.get(), INT32_MAX), 0);
    EXPECT_EQ(mesh->faceCapacity, 200000);
    EXPECT_EQ(mesh->faceCount, 8);
    EXPECT_EQ(reserveMeshVertices(mesh.get(), -1), 0);

    // A count whose doubled step does not fit int32 is refused before any
    // array is read or allocated.
    const double one[3] = { 0, 0, 0 };
    EXPECT_EQ(createMeshBasic(1, one, 0, INT32_MAX, nullptr, 0, 0), nullptr);
    EXPECT_EQ(createMeshBasic(1, one, 0, -1, nullptr, 0, 0), nullptr);

    // A mesh without arrays is an empty mesh.
    MeshPtr empty(createMeshFromArrays(0, nullptr, 0, 0, nullptr, 0, 0, nullptr, MeshLinkFaces));
    ASSERT_TRUE(empty);
    EXPECT_EQ(addMeshVertex(empty.get(), 1, 2, 3), 0);
    // Placing a vertex at index 4 of a mesh with one vertex raises the count to 5. The records 1
    // to 3 in the gap must be initialised as well, with no first face.
    EXPECT_EQ(addMeshVertexAt(empty.get(), 4, 5, 6, 7), 4);
    EXPECT_EQ(empty->vertexCount, 5);
    EXPECT_EQ(empty->vertices[2].firstFace, -1);
    EXPECT_EQ(addMeshFace(empty.get(), 0, 4, 2), 0);
    EXPECT_EQ(empty->vertices[4].firstFace, 0);

    // Compacting cuts the capacities down to the counts: 6 corners, 8 faces and 12 edges.
    ASSERT_EQ(compactMesh(mesh.get()), 1);
    EXPECT_EQ(mesh->vertexCapacity, 6);
    EXPECT_EQ(mesh->faceCapacity, 8);
    EXPECT_EQ(mesh->edgeCapacity, 12);
}

TEST(TriangleMesh, BadFacesAreStoredDeleted)
{
    // The vertices lie on the x axis at 0 to 9, so even the good faces have no area. Only the
    // indices matter here.
    std::vector<double> vertices(3 * 10);
    for (int i = 0; i < 10; ++i)
        vertices[3 * i] = i;
    // Face 1 repeats vertex 3, face 2 has a negative index and face 3 names vertex 10 of ten.
    // Faces 0, 4 and 5 are good.
    const int32_t faces[] = { 0, 1, 2, 3, 3, 5, -1, 4, 5, 6, 7, 10, 7, 8, 9, 2, 1, 9 };
    MeshPtr mesh(createMeshFromArrays(1, vertices.data(), 0, 10, faces, 0, 6, nullptr, 0));
    ASSERT_TRUE(mesh);
    const bool deleted[6] = { false, true, true, true, false, false };
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ((mesh->faces[f].flags & MeshFaceDeleted) != 0, deleted[f]) << f;
        // The indices of a refused face are replaced by -1, so code that ignores the flag cannot
        // mistake them for real vertices.
        for (int k = 0; deleted[f] && k < 3; ++k)
            EXPECT_EQ(mesh->faces[f].v[k], -1) << f;
    }
    EXPECT_EQ(countLiveFaces(mesh.get()), 3);
    // Faces 4 and 5 both use vertex 9, and each stored face overwrites firstFace. Vertex 3 is
    // named only by a refused face and so keeps -1.
    EXPECT_EQ(mesh->vertices[9].firstFace, 5) << "the last face wins";
    EXPECT_EQ(mesh->vertices[3].firstFace, -1);
    EXPECT_EQ(mesh->vertices[0].firstFace, 0);

    // Normals and linking never read the vertices a bad face named.
    computeMeshVertexNormals(mesh.get());
    EXPECT_EQ(buildMeshLinksEx(mesh.get(), 0), 1);
    EXPECT_EQ(buildMeshEdges(mesh.get()), 1);
    EXPECT_EQ(checkEdgeIncidence(mesh.get(), false), "");
}

TEST(TriangleMesh, LinkingOpenAndNonManifoldMeshes)
{
    // A side can be linked only when exactly two faces hold it in opposite directions. Two
    // triangles sharing such a side have 6 - 2 = 4 open sides. Held twice in the same direction,
    // or by three faces, the side stays open for each holder, giving 6 and 9.
    const double vertices[] = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1 };
    const struct {
        const char *what;
        std::vector<int32_t> faces;
        int openSides; // after lenient linking
    } cases[] = {
        { "one triangle", { 0, 1, 2 }, 3 },
        { "two sharing a side", { 0, 1, 2, 2, 1, 3 }, 4 },
        { "two sharing a side in the same direction", { 0, 1, 2, 1, 2, 3 }, 6 },
        { "three on one side", { 0, 1, 2, 2, 1, 3, 2, 1, 4 }, 9 },
    };
    for (const auto &c : cases) {
        const int32_t count = (int32_t)c.faces.size() / 3;
        EXPECT_EQ(createMeshFromArrays(1, vertices, 0, 5, c.faces.data(), 0, count, nullptr,
                                       MeshLinkFaces | MeshStrictLinks),
                  nullptr)
            << c.what;
        // Created without links so that strict and lenient linking can be run in turn on one mesh.
        // The lenient run must give the full result whatever the failed strict run left behind.
        MeshPtr mesh(createMeshFromArrays(1, vertices, 0, 5, c.faces.data(), 0, count, nullptr, 0));
        EXPECT_EQ(buildMeshLinksEx(mesh.get(), 1), 0) << c.what;
        ASSERT_EQ(buildMeshLinksEx(mesh.get(), 0), 1) << c.what;
        int open = 0;
        for (int32_t f = 0; f < count; ++f)
            for (int k = 0; k < 3; ++k)
                open += mesh->faces[f].neighbour[k] == -1;
        EXPECT_EQ(open, c.openSides) << c.what;
        ASSERT_EQ(buildMeshEdges(mesh.get()), 1);
        // Open sides are no inconsistency: checkMeshFace must accept a face whose side has no
        // neighbour.
        for (int32_t f = 0; f < count; ++f)
            EXPECT_EQ(checkMeshFace(mesh.get(), f), 1) << c.what << " face " << f;
    }
}

// What linking must give each side of a live face: the other face when the
// side is held by exactly two live faces in opposite directions, else -1.
std::vector<int32_t> linksOfSharedSides(const TriangleMesh *mesh)
{
    std::map<std::pair<int32_t, int32_t>, std::vector<int32_t>> holders; // {min, max} -> 3 f + k
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace &face = mesh->faces[f];
        // The flag is tested in the loop condition, so a deleted face adds no sides; its vertices
        // may be -1.
        for (int k = 0; k < 3 && !(face.flags & MeshFaceDeleted); ++k) {
            const int32_t a = face.v[k], b = face.v[(k + 1) % 3];
            holders[{ std::min(a, b), std::max(a, b) }].push_back(3 * f + k);
        }
    }
    std::vector<int32_t> links(3 * (size_t)mesh->faceCount, -1);
    for (const auto &entry : holders) {
        const std::vector<int32_t> &sides = entry.second;
        // One holder means a border, three or more an ambiguous side; both stay -1.
        if (sides.size() != 2)
            continue;
        const MeshFace &f = mesh->faces[sides[0] / 3], &g = mesh->faces[sides[1] / 3];
        // Both sides have the same two end points, so different first vertices mean opposite
        // directions: 0 -> 1 against 1 -> 0.
        if (f.v[sides[0] % 3] != g.v[sides[1] % 3]) {
            links[sides[0]] = sides[1] / 3;
            links[sides[1]] = sides[0] / 3;
        }
    }
    return links;
}

// Lists the links in the same 3 f + k order as linksOfSharedSides, so the two can be compared
// directly. A deleted face reports -1, whatever its neighbour fields still hold.
std::vector<int32_t> linksOf(const TriangleMesh *mesh)
{
    std::vector<int32_t> links;
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        for (int k = 0; k < 3; ++k)
            links.push_back(mesh->faces[f].flags & MeshFaceDeleted ? -1 : mesh->faces[f].neighbour[k]);
    return links;
}

// With thousands of faces on vertex 0, linking must find the right partner among very many
// candidates at a single vertex. Each arrangement has an open side count that follows from its
// shape.
TEST(TriangleMesh, LinkingManyFacesOnOneVertex)
{
    // n faces round centre 0; ring vertices 1 .. 2n, taken modulo m of them;
    // 2n + 1 is a second apex.
    const int32_t n = 4096, apex = 2 * n + 1;
    using Face = std::array<int32_t, 3>;
    // Wraps round the ring: with m = 4096 the last face of a closed fan asks for ring(4096, 4096)
    // = 1, the vertex that the first face starts from.
    const auto ring = [](int32_t i, int32_t m) { return 1 + i % m; };
    const struct {
        const char *what;
        std::function<Face(int32_t)> face; // face i of n
        int openSides;
    } cases[] = {
        { "closed fan", [&](int32_t i) { return Face{ 0, ring(i, n), ring(i + 1, n) }; }, n },
        { "closed fan wound the other way", [&](int32_t i) { return Face{ 0, ring(i + 1, n), ring(i, n) }; }, n },
        { "double cone",
          [&](int32_t i) {
              const int32_t j = i / 2, m = n / 2;
              return i % 2 ? Face{ apex, ring(j + 1, m), ring(j, m) } : Face{ 0, ring(j, m), ring(j + 1, m) };
          },
          0 },
        { "every other face flipped",
          [&](int32_t i) {
              return i % 2 ? Face{ 0, ring(i + 1, n), ring(i, n) } : Face{ 0, ring(i, n), ring(i + 1, n) };
          },
          3 * n },
        { "fan and its mirror, each spoke on four faces",
          [&](int32_t i) {
              const int32_t j = i / 2, m = n / 2;
              return i % 2 ? Face{ 0, ring(j + 1, m), ring(j, m) } : Face{ 0, ring(j, m), ring(j + 1, m) };
          },
          2 * n },
        { "faces meeting only at the centre",
          [&](int32_t i) { return Face{ 0, ring(2 * i, 2 * n), ring(2 * i + 1, 2 * n) }; }, 3 * n },
        { "faces on one side, both ways",
          [&](int32_t i) { return i % 2 ? Face{ 1, 0, ring(i + 1, 2 * n) } : Face{ 0, 1, ring(i + 1, 2 * n) }; },
          3 * n },
    };
    // Vertex 0 stays at the origin, the ring covers the unit circle in steps of pi / n, and the
    // second apex sits at z = -1.
    std::vector<double> vertices(3 * (size_t)(apex + 1));
    for (int32_t v = 1; v < apex; ++v) {
        vertices[3 * v] = std::cos(M_PI * v / n);
        vertices[3 * v + 1] = std::sin(M_PI * v / n);
    }
    vertices[3 * apex + 2] = -1;
    std::mt19937 random(7);
    for (const auto &c : cases) {
        // The result must not depend on the order in which faces are stored, so each case is
        // repeated with its faces shuffled.
        for (const bool shuffled : { false, true }) {
            SCOPED_TRACE(std::string(c.what) + (shuffled ? ", faces shuffled" : ""));
            std::vector<Face> order;
            for (int32_t i = 0; i < n; ++i)
                order.push_back(c.face(i));
            if (shuffled)
                std::shuffle(order.begin(), order.end(), random);
            std::vector<int32_t> faces;
            for (const Face &face : order)
                faces.insert(faces.end(), face.begin(), face.end());
            MeshPtr mesh(createMeshFromArrays(1, vertices.data(), 0, apex + 1, faces.data(), 0, n, nullptr, 0));
            ASSERT_TRUE(mesh);
            // A face refused at creation would change the count of open sides without any fault in
            // linking.
            ASSERT_EQ(countLiveFaces(mesh.get()), n);
            EXPECT_EQ(buildMeshLinksEx(mesh.get(), 1), c.openSides == 0 ? 1 : 0);
            ASSERT_EQ(buildMeshLinksEx(mesh.get(), 0), 1);
            const std::vector<int32_t> links = linksOf(mesh.get());
            // The expected count was worked out from the shape and does not rely on the reference,
            // which the next line uses to compare every single link.
            EXPECT_EQ(std::count(links.begin(), links.end(), -1), c.openSides);
            EXPECT_TRUE(links == linksOfSharedSides(mesh.get()));
        }
    }
}

// Small random soups, so that sides are often held by one face, by two in
// either direction or by more; some faces deleted.
TEST(TriangleMesh, LinkingMatchesTheSharedSidesOfRandomSoups)
{
    // A fixed seed gives the same soups on every run, so a round that fails can be repeated.
    std::mt19937 random(11);
    std::vector<double> vertices(3 * 7);
    for (int i = 0; i < 7; ++i)
        vertices[3 * i] = i;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int32_t count = 1 + (int32_t)(random() % 24);
        std::vector<int32_t> faces;
        for (int32_t i = 0; i < 3 * count; ++i)
            faces.push_back((int32_t)(random() % 7)); // a face with a repeated vertex is stored deleted
        MeshPtr mesh(createMeshFromArrays(1, vertices.data(), 0, 7, faces.data(), 0, count, nullptr, 0));
        ASSERT_TRUE(mesh);
        // These faces get the flag but keep their vertex indices, unlike faces refused at
        // creation. Linking therefore has to look at the flag and not only at the indices.
        for (int32_t f = 0; f < count; ++f)
            if (random() % 8 == 0)
                mesh->faces[f].flags |= MeshFaceDeleted;
        const std::vector<int32_t> expected = linksOfSharedSides(mesh.get());
        // The reference gives -1 for sides of deleted faces. They are left out here, or every soup
        // with a deleted face would count as open.
        std::vector<int32_t> live;
        for (int32_t s = 0; s < 3 * count; ++s)
            if (!(mesh->faces[s / 3].flags & MeshFaceDeleted))
                live.push_back(expected[s]);

        // Strict linking succeeds exactly on closed soups; what it links
        // before it stops is linked right.
        const bool closed = std::count(live.begin(), live.end(), -1) == 0;
        EXPECT_EQ(buildMeshLinksEx(mesh.get(), 1), closed ? 1 : 0);
        const std::vector<int32_t> partial = linksOf(mesh.get());
        for (int32_t s = 0; s < 3 * count; ++s) {
            // After a strict run that stopped early, -1 may only mean that a side was not reached,
            // so just the links that were set are compared.
            if (partial[s] != -1) {
                ASSERT_EQ(partial[s], expected[s]) << "side " << s;
            }
        }

        ASSERT_EQ(buildMeshLinksEx(mesh.get(), 0), 1);
        // The lenient run starts from the partly linked mesh and must fill in what the strict run
        // left out.
        EXPECT_TRUE(linksOf(mesh.get()) == expected);
    }
}

// Live faces of a closed fixture with some deleted, relinked leniently.
MeshPtr withHoles(const SimpleMesh &m, int deletions, unsigned seed)
{
    MeshPtr mesh = makeMesh(m, MeshLinkFaces | MeshBuildEdges | MeshStrictLinks);
    std::mt19937 random(seed);
    for (int i = 0; i < deletions; ++i) {
        // The same face can be drawn more than once, so deletions is the most that can go, not the
        // exact number.
        const int32_t f = (int32_t)(random() % (unsigned)m.faceCount());
        setMeshFaceListFlag(mesh.get(), &f, 1, 0);
    }
    // The old edges go; the live faces get fresh links and edges.
    for (int32_t e = 0; e < mesh->edgeCount; ++e)
        mesh->edges[e].flags |= MeshEdgeDeleted;
    // Lenient, because faces next to a hole now have open sides.
    EXPECT_EQ(buildMeshLinksEx(mesh.get(), 0), 1);
    EXPECT_EQ(buildMeshEdges(mesh.get()), 1);
    // Each vertex's first face is a live one again, as after a clean-up.
    for (int32_t v = 0; v < mesh->vertexCount; ++v)
        mesh->vertices[v].firstFace = -1;
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        if (!(mesh->faces[f].flags & MeshFaceDeleted))
            for (int k = 0; k < 3; ++k)
                mesh->vertices[mesh->faces[f].v[k]].firstFace = f;
    return mesh;
}

TEST(TriangleMesh, ClosedMeshesLinkAndCompact)
{
    const struct {
        const char *what;
        SimpleMesh mesh;
        int deletions;
    } cases[] = {
        { "octahedron", octahedron(), 0 },
        { "icosahedron split 3 times", subdividedIcosahedron(3), 0 },
        { "octahedron with holes", octahedron(), 3 },
        { "icosahedron with holes", subdividedIcosahedron(3), 200 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Seeded, so each case has the same holes on every run.
        MeshPtr mesh = withHoles(c.mesh, c.deletions, 42);
        ASSERT_TRUE(mesh);
        ASSERT_EQ(checkEdgeIncidence(mesh.get(), c.deletions == 0), "");
        if (c.deletions == 0) {
            // A closed mesh has 3 F / 2 edges, and the old set is still stored beside the new one.
            // For the octahedron that is 12 + 12 = 24 = 3 * 8.
            EXPECT_EQ(mesh->edgeCount, 3 * mesh->faceCount) << "the old edges, deleted, and the new";
        }

        // Unused vertices go as well; remember the geometry of the live faces.
        std::vector<bool> used(mesh->vertexCount, false);
        // Faces are remembered by the positions of their corners, because compacting renumbers the
        // vertices and the old indices would mean nothing afterwards.
        std::vector<std::array<double, 9>> triangles;
        for (int32_t f = 0; f < mesh->faceCount; ++f) {
            const MeshFace &face = mesh->faces[f];
            if (face.flags & MeshFaceDeleted)
                continue;
            std::array<double, 9> t;
            for (int k = 0; k < 3; ++k) {
                used[face.v[k]] = true;
                for (int i = 0; i < 3; ++i)
                    t[3 * k + i] = mesh->vertices[face.v[k]].position[i];
            }
            triangles.push_back(t);
        }
        // Deleting faces can leave a vertex without any. Such vertices must be flagged by hand
        // here, since compactMeshVertices is expected to leave exactly the used ones.
        for (int32_t v = 0; v < mesh->vertexCount; ++v)
            if (!used[v])
                setMeshVertexListFlag(mesh.get(), &v, 1);
        const int32_t liveVertices = (int32_t)std::count(used.begin(), used.end(), true);

        ASSERT_EQ(compactMeshEdges(mesh.get()), 1);
        ASSERT_EQ(compactMeshFaces(mesh.get()), 1);
        ASSERT_EQ(compactMeshVertices(mesh.get()), 1);
        // The live faces must also keep their order: face f is compared below with the f-th live
        // face from before.
        EXPECT_EQ(mesh->faceCount, (int32_t)triangles.size());
        EXPECT_EQ(mesh->vertexCount, liveVertices);
        for (int32_t f = 0; f < mesh->faceCount; ++f)
            ASSERT_EQ(mesh->faces[f].flags & MeshFaceDeleted, 0);
        for (int32_t e = 0; e < mesh->edgeCount; ++e)
            ASSERT_EQ(mesh->edges[e].flags & MeshEdgeDeleted, 0);
        ASSERT_EQ(checkEdgeIncidence(mesh.get(), c.deletions == 0), "");
        // Records are moved, not recomputed, so the positions must be exactly equal.
        for (int32_t f = 0; f < mesh->faceCount; ++f)
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < 3; ++i)
                    ASSERT_EQ(mesh->vertices[mesh->faces[f].v[k]].position[i], triangles[f][3 * k + i]);
        // firstFace has to be renumbered along with the faces. It must name an existing face that
        // really contains the vertex, or ring walks would start in the wrong place.
        for (int32_t v = 0; v < mesh->vertexCount; ++v) {
            const int32_t f = mesh->vertices[v].firstFace;
            ASSERT_TRUE(f >= 0 && f < mesh->faceCount) << "vertex " << v;
            ASSERT_GE(indexInTriangle(mesh->faces[f].v, v), 0) << "vertex " << v;
        }
    }
}

TEST(TriangleMesh, RingsAndTheRingIterator)
{
    // An open fan of three faces round vertex 0, and closed fans.
    const double fanVertices[] = { 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, -1, 1, 0 };
    const int32_t fanFaces[] = { 0, 1, 2, 0, 2, 3, 0, 3, 4 };
    MeshPtr fan(createMeshFromArrays(1, fanVertices, 0, 5, fanFaces, 0, 3, nullptr, MeshLinkFaces | MeshBuildEdges));
    ASSERT_TRUE(fan);
    int32_t ring[16], faces[16], edges[16];
    // The size is the number of ring vertices, and a negative sign marks an open ring. An open
    // ring has one face fewer than vertices: three faces between the vertices 1, 2, 3 and 4.
    ASSERT_EQ(getMeshVertexRingFaces(fan.get(), 0, ring, faces, 16), -4);
    EXPECT_EQ(std::vector<int32_t>(ring, ring + 4), std::vector<int32_t>({ 1, 2, 3, 4 }));
    EXPECT_EQ(std::vector<int32_t>(faces, faces + 3), std::vector<int32_t>({ 0, 1, 2 }));
    ASSERT_EQ(getMeshVertexRingEdges(fan.get(), 0, ring, edges, 16), -4);
    // There is one edge per ring vertex, the one joining it to the centre. The last has no
    // following face, so it must be taken from side 2 of the last face.
    EXPECT_EQ(edges[0], findMeshEdge(fan.get(), 0, 1));
    EXPECT_EQ(edges[3], fan->faces[2].edge[2]) << "the side 4 -> 0";
    // Vertex 1 lies in face 0 alone, so its ring is just the face's two other corners.
    EXPECT_EQ(getMeshVertexRing(fan.get(), 1, ring, 16), -2);
    EXPECT_EQ(getMeshVertexRing(fan.get(), 0, ring, 3), 0) << "a ring longer than the room";

    // Collects what the iterator yields until it returns a negative index. The state is filled by
    // the first call and carries the walk from one call to the next.
    auto iterated = [](const TriangleMesh *mesh, int32_t v) {
        std::vector<int32_t> out;
        MeshRingIterator state;
        for (int32_t r = firstMeshRingVertex(mesh, v, &state); r >= 0; r = nextMeshRingVertex(mesh, &state))
            out.push_back(r);
        return out;
    };
    std::vector<int32_t> fromIterator = iterated(fan.get(), 0);
    // The size is checked beside the set because a set would hide a vertex visited twice.
    EXPECT_EQ(fromIterator.size(), 4u);
    EXPECT_EQ(std::set<int32_t>(fromIterator.begin(), fromIterator.end()), std::set<int32_t>({ 1, 2, 3, 4 }));

    const SimpleMesh ico = subdividedIcosahedron(2);
    // The iterator and getMeshVertexRing are two ways round the same vertex and must agree on
    // closed rings and on rings cut by holes. Only the vertices are compared, not their order.
    for (int holes : { 0, 60 }) {
        MeshPtr mesh = withHoles(ico, holes, 5);
        for (int32_t v = 0; v < mesh->vertexCount; ++v) {
            const int n = getMeshVertexRing(mesh.get(), v, ring, 16);
            const std::vector<int32_t> walk = iterated(mesh.get(), v);
            ASSERT_EQ((int)walk.size(), std::abs(n)) << "vertex " << v;
            // A result of 0 means no ring, and the size check above has already required the walk
            // to be empty too.
            if (n == 0)
                continue;
            ASSERT_EQ(std::set<int32_t>(walk.begin(), walk.end()), std::set<int32_t>(ring, ring + std::abs(n)))
                << "vertex " << v;
        }
    }

    // Links that run in a circle without the start face end the walk.
    MeshPtr looped = makeMesh(octahedron(), MeshLinkFaces | MeshStrictLinks);
    looped->faces[1].neighbour[2] = 2; // 0 -> 3 -> 2 -> 1 -> 2 -> 1 ...
    // The walk begins at face 0, outside the circle of faces 1 and 2. Waiting for the start face
    // to come round again would never end it.
    looped->vertices[4].firstFace = 0;
    MeshRingIterator state;
    int steps = 0;
    // The limit of 100 steps turns an endless walk into a failed test instead of a hang.
    for (int32_t r = firstMeshRingVertex(looped.get(), 4, &state); r >= 0 && steps < 100;
         r = nextMeshRingVertex(looped.get(), &state))
        ++steps;
    EXPECT_LT(steps, 100);
}

TEST(TriangleMesh, FindEdge)
{
    MeshPtr mesh = makeMesh(octahedron(), MeshLinkFaces | MeshBuildEdges | MeshStrictLinks);
    // Each edge is looked up from both of its faces, which name its ends in opposite order, so the
    // search must not depend on direction.
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(findMeshEdge(mesh.get(), mesh->faces[f].v[k], mesh->faces[f].v[(k + 1) % 3]),
                      mesh->faces[f].edge[k]);
    EXPECT_EQ(findMeshEdge(mesh.get(), 0, 1), -1) << "opposite corners share no edge";
}

TEST(TriangleMesh, BoundsAndFaceBoxes)
{
    const double cube[] = { 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1 };
    const int32_t faces[] = { 0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                              2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5, 0, 4, 7, 0, 7, 3 };
    MeshPtr mesh(createMeshFromArrays(1, cube, 0, 8, faces, 0, 12, nullptr, 7));
    ASSERT_TRUE(mesh) << "a closed, outward cube links strictly";
    computeMeshBounds(mesh.get());
    for (int k = 0; k < 3; ++k) {
        // The box reaches 0.001 beyond the cube on every side, while the face and edge boxes below
        // fit exactly.
        EXPECT_DOUBLE_EQ(mesh->boundsMin[k], -0.001);
        EXPECT_DOUBLE_EQ(mesh->boundsMax[k], 1.001);
    }
    double box[6];
    // A box holds the three minima, then the three maxima. Face 2 has corners 4, 5 and 6, all at z
    // = 1, so its box is flat in z.
    getMeshFaceBounds(mesh.get(), 2, box);
    const double expected[6] = { 0, 0, 1, 1, 1, 1 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(box[i], expected[i]);
    // Side 0 of face 0 is the diagonal from (0, 0, 0) to (1, 1, 0) across the bottom of the cube.
    getMeshEdgeBounds(mesh.get(), mesh->faces[0].edge[0], box);
    EXPECT_EQ(box[3], 1.0);
    EXPECT_EQ(box[4], 1.0);
    EXPECT_EQ(box[5], 0.0);
}

TEST(TriangleMesh, VertexNormals)
{
    // Vertex 0 joins a large face in z = 0 and a tiny one in x = 0; vertex 5
    // is used by no face.
    const double vertices[] = { 0, 0, 0, 100, 0, 0, 0, 100, 0, 0, 0.001, 0, 0, 0, 0.001, 7, 7, 7 };
    // The faces have areas of 5000 and 5e-7 but count equally: (0, 0, 1) + (1, 0, 0), scaled to
    // unit length. Weighted by area, the tiny face would disappear from the result.
    const int32_t faces[] = { 0, 1, 2, 0, 3, 4 };
    MeshPtr mesh(createMeshFromArrays(1, vertices, 0, 6, faces, 0, 2, nullptr, 0));
    // A leftover value shows whether the normals of unused vertices are reset to zero.
    mesh->vertices[5].normal[0] = 9;
    computeMeshVertexNormals(mesh.get());
    const double s = 1 / std::sqrt(2.0);
    EXPECT_NEAR(mesh->vertices[0].normal[0], s, 1e-15);
    EXPECT_NEAR(mesh->vertices[0].normal[1], 0, 1e-15);
    EXPECT_NEAR(mesh->vertices[0].normal[2], s, 1e-15);
    EXPECT_EQ(mesh->vertices[5].normal[0], 0.0);

    const struct {
        const char *what;
        int32_t flags;
    } leftOut[] = { { "flag 16", MeshFaceNoNormal }, { "deleted", MeshFaceDeleted } };
    for (const auto &c : leftOut) {
        // Assigned, not combined, so that each flag is tested by itself. Vertex 0 is left with the
        // normal of face 0, and vertex 4, which only face 1 uses, must fall back from (1, 0, 0) to
        // zero.
        mesh->faces[1].flags = c.flags;
        computeMeshVertexNormals(mesh.get());
        EXPECT_NEAR(mesh->vertices[0].normal[2], 1.0, 1e-15) << c.what;
        EXPECT_EQ(mesh->vertices[4].normal[0], 0.0) << c.what;
    }
}

TEST(TriangleMesh, SmoothingMovesToTheRingAverage)
{
    SimpleMesh m = octahedron();
    // Stretched corners give an average that is not the origin. Corners 2 to 5 surround corner 0;
    // their y values 2, -1, 0, 0 average 0.25 and their z values 0, 0, 3, -1 average 0.5.
    m.vertices = { 1, 0, 0, -1, 0, 0, 0, 2, 0, 0, -1, 0, 0, 0, 3, 0, 0, -1 };
    MeshPtr mesh = makeMesh(m, MeshLinkFaces | MeshStrictLinks);
    smoothMeshVertices(mesh.get());
    EXPECT_DOUBLE_EQ(mesh->vertices[0].position[0], 0.0);
    EXPECT_DOUBLE_EQ(mesh->vertices[0].position[1], 0.25);
    EXPECT_DOUBLE_EQ(mesh->vertices[0].position[2], 0.5);

    // Deleted vertices and vertices without faces stay.
    MeshPtr other = makeMesh(m, MeshLinkFaces | MeshStrictLinks);
    const int32_t first = 0;
    setMeshVertexListFlag(other.get(), &first, 1);
    // A vertex without faces has no ring, so there is nothing to average and it must keep its
    // position.
    const int32_t lonely = addMeshVertex(other.get(), 5, 5, 5);
    smoothMeshVertices(other.get());
    EXPECT_EQ(other->vertices[0].position[0], 1.0);
    EXPECT_EQ(other->vertices[lonely].position[0], 5.0);
}

TEST(TriangleMesh, KeepLargestPiece)
{
    // An octahedron, then a split icosahedron far away: the larger stays.
    SimpleMesh both = octahedron();
    const SimpleMesh ico = subdividedIcosahedron(1);
    const int32_t offset = both.vertexCount();
    // Every third value is an x coordinate, so only x is shifted by 10. The face indices move up
    // by the number of octahedron vertices in the same way.
    for (size_t i = 0; i < ico.vertices.size(); ++i)
        both.vertices.push_back(ico.vertices[i] + (i % 3 == 0 ? 10 : 0));
    for (int32_t v : ico.faces)
        both.faces.push_back(v + offset);
    MeshPtr mesh = makeMesh(both, MeshLinkFaces | MeshBuildEdges | MeshStrictLinks);
    ASSERT_EQ(keepLargestMeshPiece(mesh.get()), 1);
    EXPECT_EQ(countLiveFaces(mesh.get()), ico.faceCount());
    // The octahedron was put in first, so its faces are 0 to 7 and its vertices lie below offset.
    // Its faces, vertices and edges must all be flagged.
    for (int32_t f = 0; f < 8; ++f)
        EXPECT_TRUE(mesh->faces[f].flags & MeshFaceDeleted);
    for (int32_t v = 0; v < offset; ++v)
        EXPECT_TRUE(mesh->vertices[v].flags & MeshVertexDeleted);
    EXPECT_FALSE(mesh->vertices[offset].flags & MeshVertexDeleted);
    EXPECT_TRUE(mesh->edges[mesh->faces[0].edge[0]].flags & MeshEdgeDeleted);

    // Two equal pieces: the first stays.
    SimpleMesh twins = octahedron();
    // The 18 coordinates of the six corners and the 24 indices of the eight faces are doubled. The
    // bounds are fixed numbers because both vectors grow inside the loops.
    for (size_t i = 0; i < 18; ++i)
        twins.vertices.push_back(twins.vertices[i] + 5);
    for (int i = 0; i < 24; ++i)
        twins.faces.push_back(twins.faces[i] + 6);
    // Built without edges, so finding the pieces has to work from the face links.
    MeshPtr pair = makeMesh(twins, MeshLinkFaces | MeshStrictLinks);
    ASSERT_EQ(keepLargestMeshPiece(pair.get()), 1);
    EXPECT_FALSE(pair->faces[0].flags & MeshFaceDeleted);
    EXPECT_TRUE(pair->faces[8].flags & MeshFaceDeleted);
}

TEST(TriangleMesh, CoincidentVertices)
{
    const double vertices[] = { 0, 0, 0, 1, 0, 0, 0, 0, 1e-6, 1, 0, 0, 5, 5, 5, 0, 1e-4, 0 };
    MeshPtr mesh(createMeshFromArrays(1, vertices, 0, 6, nullptr, 0, 0, nullptr, 0));
    // The later vertex of each close pair gets the mark in firstFace, and the result counts the
    // marked ones. Vertex 2 is 1e-6 from vertex 0 and vertex 3 equals vertex 1, while vertex 5, at
    // 1e-4 from vertex 0, is too far away.
    EXPECT_EQ(markCoincidentVertices(mesh.get(), -7), 2);
    const int32_t expected[6] = { -1, -1, -7, -7, -1, -1 };
    for (int v = 0; v < 6; ++v)
        EXPECT_EQ(mesh->vertices[v].firstFace, expected[v]) << v;
}

TEST(TriangleMesh, EdgesAddedByHand)
{
    const double vertices[] = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0 };
    const int32_t faces[] = { 0, 1, 2, 2, 1, 3 };
    MeshPtr mesh(createMeshFromArrays(1, vertices, 0, 4, faces, 0, 2, nullptr, 0));
    // The first face must hold the side in the given direction and the second face in reverse. If
    // either does not, nothing is added.
    EXPECT_EQ(addMeshEdge(mesh.get(), 0, 1, 2, 1), -1) << "face 0 holds 1 -> 2, not 2 -> 1";
    EXPECT_EQ(addMeshEdge(mesh.get(), 0, 1, 0, 1), -1) << "face 1 holds no 1 -> 0";
    EXPECT_EQ(mesh->edgeCount, 0);
    const int32_t e = addMeshEdge(mesh.get(), 0, 1, 1, 2);
    ASSERT_EQ(e, 0);
    EXPECT_EQ(mesh->faces[0].neighbour[1], 1);
    EXPECT_EQ(mesh->faces[1].neighbour[0], 0);
    // The opposite vertices are the corners off the edge: 0 in face 0 and 3 in face 1.
    EXPECT_EQ(mesh->edges[e].oppositeA, 0);
    EXPECT_EQ(mesh->edges[e].oppositeB, 3);
    EXPECT_EQ(checkMeshFace(mesh.get(), 0), 1);
    EXPECT_EQ(checkMeshFace(mesh.get(), 1), 1);
    // A wrong opposite vertex is caught.
    mesh->edges[e].oppositeB = 0;
    EXPECT_EQ(checkMeshFace(mesh.get(), 1), 0);
    // Index 2 is past the last of two faces and must give 0 like a faulty face.
    EXPECT_EQ(checkMeshFace(mesh.get(), 2), 0);
}

} // namespace
