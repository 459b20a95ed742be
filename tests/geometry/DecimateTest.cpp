// Edge collapse and decimation passes on small meshes whose outcome is known,
// and a voxelised ball of about 200 000 faces checked as a closed, oriented
// 2-manifold afterwards (here and by VTK's feature edges).
#include "MeshFixtures.h"

#include "geometryfiles.h"
#include "log.h"
#include "meshdecimate.h"
#include "octree.h"
#include "shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A flat grid of n x n squares, each split along its diagonal, outward +z.
SimpleMesh grid(int n)
{
    // Vertices are stored row by row with x fastest, (n + 1) * (n + 1) of them, and faces follow
    // in the same order, two per square. pinchedGrid() relies on that face order to get from a
    // face number back to its square.
    SimpleMesh m;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            m.vertices.insert(m.vertices.end(), { (double)x, (double)y, 0.0 });
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // The corners of one square: a and b on its lower row, c and d above them. In a 6 x 6
            // grid, square (2, 2) has a = 2 * 7 + 2 = 16, b = 17, c = 23, d = 24. Both faces run
            // counterclockwise seen from +z and share the diagonal a-d.
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            m.faces.insert(m.faces.end(), { a, b, d, a, d, c });
        }
    return m;
}

// The 6 x 6 grid without the two squares diagonally beside vertex (3, 3):
// the two squares left touch that vertex with one corner each, so it has
// two fans, while the faces stay one piece through the rest of the grid.
SimpleMesh pinchedGrid()
{
    SimpleMesh m = grid(6);
    std::vector<int32_t> faces;
    for (int f = 0; f < m.faceCount(); ++f) {
        // Undoes the numbering of grid(6): face 29 belongs to square 14, which is x = 2, y = 2, so
        // it is left out. Faces 28, 29, 42 and 43 go in all, leaving 68 of 72.
        const int square = f / 2, x = square % 6, y = square / 6;
        if ((x == 2 && y == 2) || (x == 3 && y == 3))
            continue;
        faces.insert(faces.end(), m.faces.begin() + 3 * f, m.faces.begin() + 3 * f + 3);
    }
    m.faces = faces;
    return m;
}

int32_t liveBorderEdges(const TriangleMesh *mesh)
{
    // A border edge is a live edge with a negative faceB, so only one of its two face slots is
    // looked at. Deleted records stay in the array until compaction and must be skipped.
    int32_t count = 0;
    for (int32_t e = 0; e < mesh->edgeCount; ++e)
        count += !(mesh->edges[e].flags & MeshEdgeDeleted) && mesh->edges[e].faceB < 0;
    return count;
}

struct Topology {
    int32_t vertices = 0, edges = 0, faces = 0;
    // 2 for a closed surface in one piece without handles. The octahedron gives 6 - 12 + 8 = 2,
    // and still 5 - 9 + 6 = 2 after one collapse.
    int euler() const { return vertices - edges + faces; }
};

// Counts of what the live faces use.
Topology topologyOf(const TriangleMesh *mesh)
{
    // Everything is counted from the corners of live faces, never from the edge or vertex records,
    // so the result can be compared with mesh->edgeCount and mesh->vertexCount as an independent
    // check.
    std::set<int32_t> vertices;
    std::set<std::pair<int32_t, int32_t>> sides;
    Topology t;
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace &face = mesh->faces[f];
        if (face.flags & MeshFaceDeleted)
            continue;
        ++t.faces;
        for (int k = 0; k < 3; ++k) {
            vertices.insert(face.v[k]);
            const int32_t a = face.v[k], b = face.v[(k + 1) % 3];
            // Smaller number first, because neighbouring faces run along a shared side in opposite
            // directions and it must count once.
            sides.insert({ std::min(a, b), std::max(a, b) });
        }
    }
    t.vertices = (int32_t)vertices.size();
    t.edges = (int32_t)sides.size();
    return t;
}

// Every live vertex's faces form one fan: the ring walk reaches all of them.
std::string checkSingleFans(const TriangleMesh *mesh)
{
    std::vector<int> incident(mesh->vertexCount);
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        if (!(mesh->faces[f].flags & MeshFaceDeleted))
            for (int k = 0; k < 3; ++k)
                ++incident[mesh->faces[f].v[k]];
    // An open fan of n faces has n + 1 neighbours, so faceCount + 2 entries are enough for the
    // ring of any vertex that is one fan.
    std::vector<int32_t> ring(mesh->faceCount + 2), edges(mesh->faceCount + 2);
    for (int32_t v = 0; v < mesh->vertexCount; ++v) {
        if (!incident[v])
            continue;
        const int n = getMeshVertexRingWithEdges(mesh, v, edges.data(), ring.data(), (int)ring.size());
        // Equality fits closed meshes only: n faces round an inner vertex have n neighbours, while
        // an open fan of 3 faces has 4 and would be reported here. At a vertex with two fans the
        // walk stays in one of them and comes out short.
        if (n != incident[v])
            return "vertex " + std::to_string(v) + ": ring of " + std::to_string(n) + " for "
                   + std::to_string(incident[v]) + " faces";
    }
    return std::string();
}

// The ring is expected to hold each neighbour of vertex 0 once, whichever face the walk starts
// from: 4 neighbours for 4 faces in a closed fan, but also 4 for 3 faces in an open one, and 2 for
// a single face.
TEST(Decimation, RingWithEdgesListsEveryEdgeAtTheVertexOnce)
{
    // An open fan of 3 faces round vertex 0 (vertices 1..4), and the same fan
    // closed by a fourth face; firstFace in the middle of the open fan makes
    // the walk turn back at the border.
    const std::vector<double> vertices = { 0, 0, 0, 1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0 };
    struct Case {
        const char *what;
        std::vector<int32_t> faces;
        int32_t firstFace;
        int expected;
    };
    const Case cases[] = {
        { "closed fan", { 0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1 }, 2, 4 },
        { "open fan from its first face", { 0, 1, 2, 0, 2, 3, 0, 3, 4 }, 0, 4 },
        { "open fan from its middle face", { 0, 1, 2, 0, 2, 3, 0, 3, 4 }, 1, 4 },
        { "open fan from its last face", { 0, 1, 2, 0, 2, 3, 0, 3, 4 }, 2, 4 },
        { "single face", { 0, 1, 2 }, 0, 2 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MeshPtr mesh(createMeshFromArrays(1, vertices.data(), 0, 5, c.faces.data(), 0, (int32_t)c.faces.size() / 3,
                                          nullptr, MeshLinkFaces | MeshBuildEdges));
        ASSERT_TRUE(mesh);
        // Overrides the starting face chosen when the mesh was built, so that the walk begins at
        // the first, middle or last face of the fan as the case asks.
        mesh->vertices[0].firstFace = c.firstFace;
        int32_t edges[8], ring[8];
        ASSERT_EQ(getMeshVertexRingWithEdges(mesh.get(), 0, edges, ring, 8), c.expected);
        std::set<int32_t> seenEdges, seenVertices;
        for (int i = 0; i < c.expected; ++i) {
            ASSERT_GE(edges[i], 0);
            const MeshEdge &edge = mesh->edges[edges[i]];
            // edges[i] and ring[i] must describe the same neighbour. An edge record may hold
            // vertex 0 at either end, so both orders are accepted.
            EXPECT_TRUE((edge.a == 0 && edge.b == ring[i]) || (edge.b == 0 && edge.a == ring[i]))
                << "entry " << i << " pairs vertex " << ring[i] << " with an edge that does not join it to 0";
            seenEdges.insert(edges[i]);
            seenVertices.insert(ring[i]);
        }
        // Repeated entries would shrink the sets, so full size means that nothing is listed twice.
        EXPECT_EQ((int)seenEdges.size(), c.expected);
        EXPECT_EQ((int)seenVertices.size(), c.expected);
        // Too little room gives 0, never a write past the arrays.
        EXPECT_EQ(getMeshVertexRingWithEdges(mesh.get(), 0, edges, ring, c.expected - 1), 0);
    }
}

// One collapse on a closed mesh takes away one vertex, three edges and two faces: 6, 12 and 8
// become 5, 9 and 6. Both ends of the edge are tried as the survivor, and the merged vertex must
// land in the same place.
TEST(Decimation, CollapseOfAnOctahedronEdgeLeavesABipyramid)
{
    for (int intoSecondEnd = 0; intoSecondEnd < 2; ++intoSecondEnd) {
        SCOPED_TRACE(intoSecondEnd ? "into b" : "into a");
        MeshPtr mesh = makeMesh(octahedron(), 7);
        ASSERT_TRUE(mesh);
        const int32_t e = findMeshEdge(mesh.get(), 0, 2);
        ASSERT_GE(e, 0);
        // A copy, not a reference: the collapse deletes this record, and its ends and opposite
        // vertices are still needed for the checks below.
        const MeshEdge edge = mesh->edges[e];
        const int32_t target = intoSecondEnd ? edge.b : edge.a, removed = intoSecondEnd ? edge.a : edge.b;
        ASSERT_EQ(collapseMeshEdge(mesh.get(), e, target, 1), 1);
        EXPECT_EQ(countLiveFaces(mesh.get()), 6);
        EXPECT_TRUE(mesh->vertices[removed].flags & MeshVertexDeleted);
        // The survivor moves to the middle of the edge, halfway between (1, 0, 0) and (0, 1, 0),
        // whichever end is kept.
        EXPECT_DOUBLE_EQ(mesh->vertices[target].position[0], 0.5);
        EXPECT_DOUBLE_EQ(mesh->vertices[target].position[1], 0.5);
        EXPECT_EQ(checkEdgeIncidence(mesh.get(), true), "");
        EXPECT_EQ(checkSingleFans(mesh.get()), "");
        int32_t liveEdges = 0;
        for (int32_t i = 0; i < mesh->edgeCount; ++i)
            liveEdges += !(mesh->edges[i].flags & MeshEdgeDeleted);
        EXPECT_EQ(liveEdges, 9);
        EXPECT_EQ(topologyOf(mesh.get()).euler(), 2);
        // These three vertices were corners of the two faces that vanished, so their firstFace may
        // have named one of them. Ring walks start at firstFace, so it has to be moved to a live
        // face that still holds the vertex.
        for (int32_t v : { target, edge.oppositeA, edge.oppositeB }) {
            const MeshFace &first = mesh->faces[mesh->vertices[v].firstFace];
            EXPECT_FALSE(first.flags & MeshFaceDeleted) << "vertex " << v;
            EXPECT_GE(indexInTriangle(first.v, v), 0) << "vertex " << v;
        }
    }
}

SimpleMesh tetrahedron()
{
    SimpleMesh m;
    m.vertices = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1 };
    m.faces = { 0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2 };
    return m;
}

// A triangle 0, 1, 2 with apexes 3 above and 4 below: the ends of an equator
// edge share vertex 2 besides the edge's opposite apexes.
SimpleMesh bipyramid()
{
    // Equator edge 0-1 has opposite vertices 3 and 4. Merging 0 and 1 would turn faces 1, 2, 3 and
    // 2, 0, 3 into the same triangle facing both ways, which is why vertex 2 as a further common
    // neighbour forbids the collapse.
    SimpleMesh m;
    m.vertices = { 1, 0, 0, -0.5, 0.87, 0, -0.5, -0.87, 0, 0, 0, 1, 0, 0, -1 };
    m.faces = { 0, 1, 3, 1, 2, 3, 2, 0, 3, 1, 0, 4, 2, 1, 4, 0, 2, 4 };
    return m;
}

// A refusal has to be decided before anything is written. Each case therefore copies the three
// record arrays first and compares them byte for byte after the call returns 0.
TEST(Decimation, CollapsesThatWouldBreakTheMeshAreRefusedUntouched)
{
    struct Case {
        const char *what;
        SimpleMesh mesh;
        int32_t a, b;
    };
    const Case cases[] = {
        { "border edge of a grid", grid(2), 0, 1 },
        { "tetrahedron edge: two faces would be glued twice", tetrahedron(), 0, 1 },
        { "ends sharing a third neighbour", bipyramid(), 0, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MeshPtr mesh = makeMesh(c.mesh, MeshLinkFaces | MeshBuildEdges);
        ASSERT_TRUE(mesh);
        int32_t e = findMeshEdge(mesh.get(), c.a, c.b);
        // The ends are looked up in both orders, so the table above may name them either way
        // round.
        if (e < 0)
            e = findMeshEdge(mesh.get(), c.b, c.a);
        ASSERT_GE(e, 0);
        const std::vector<MeshFace> faces(mesh->faces, mesh->faces + mesh->faceCount);
        const std::vector<MeshEdge> edges(mesh->edges, mesh->edges + mesh->edgeCount);
        const std::vector<MeshVertex> vertices(mesh->vertices, mesh->vertices + mesh->vertexCount);
        EXPECT_EQ(collapseMeshEdge(mesh.get(), e, mesh->edges[e].a, 1), 0);
        EXPECT_EQ(0, std::memcmp(faces.data(), mesh->faces, faces.size() * sizeof(MeshFace)));
        EXPECT_EQ(0, std::memcmp(edges.data(), mesh->edges, edges.size() * sizeof(MeshEdge)));
        EXPECT_EQ(0, std::memcmp(vertices.data(), mesh->vertices, vertices.size() * sizeof(MeshVertex)));
    }
    // The link check itself, on the union of the two rings.
    MeshPtr mesh = makeMesh(bipyramid(), 7);
    // Both rings go one behind the other into the same array. Vertex 0 has neighbours 1, 2, 3, 4
    // and vertex 1 has 0, 2, 3, 4, so na + nb is 8. Vertices 2, 3 and 4 occur twice, but only 3
    // and 4 are opposite the edge, hence the answer 1.
    const int32_t e = findMeshEdge(mesh.get(), 0, 1);
    int32_t ring[16], edges[16];
    const int na = getMeshVertexRingWithEdges(mesh.get(), 0, edges, ring, 8);
    const int nb = getMeshVertexRingWithEdges(mesh.get(), 1, edges + na, ring + na, 8);
    EXPECT_EQ(checkCollapseLink(mesh.get(), e, ring, na + nb), 1);
    // The allowed counterpart: vertices 0 and 3 share just 1 and 2, and these are the opposite
    // vertices of edge 0-3, so the link check gives 0.
    const int32_t apexEdge = findMeshEdge(mesh.get(), 0, 3);
    const int n0 = getMeshVertexRingWithEdges(mesh.get(), 0, edges, ring, 8);
    const int n3 = getMeshVertexRingWithEdges(mesh.get(), 3, edges + n0, ring + n0, 8);
    EXPECT_EQ(checkCollapseLink(mesh.get(), apexEdge, ring, n0 + n3), 0);
    for (int32_t v = 0; v < mesh->vertexCount; ++v)
        EXPECT_EQ(mesh->vertices[v].flags & MeshVertexMark, 0) << "marks are cleared";
}

// The target need not be reached here, only approached. The 12 x 12 grid keeps its 48 border
// edges, and a triangulated disc with 48 border edges has at least 46 faces, so a maximum of 40 is
// out of reach.
TEST(Decimation, PassesLeaveBordersAndMultiFanVerticesAlone)
{
    struct Case {
        const char *what;
        SimpleMesh mesh;
        int32_t maximum;
        int fixedVertices;
    };
    const Case cases[] = {
        { "grid", grid(12), 40, 0 },
        { "pinched grid", pinchedGrid(), 20, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MeshPtr mesh = makeMesh(c.mesh, MeshLinkFaces | MeshBuildEdges);
        ASSERT_TRUE(mesh);
        const int32_t borders = liveBorderEdges(mesh.get());
        ASSERT_EQ(markMultiFanVertices(mesh.get()), c.fixedVertices);
        // Position and number of each fixed vertex, gathered after marking because the flag
        // selects them. The number travels as a double, which holds every int32_t exactly.
        std::vector<std::array<double, 3>> fixedAt;
        for (int32_t v = 0; v < mesh->vertexCount; ++v)
            if (mesh->vertices[v].flags & MeshVertexFixed)
                fixedAt.push_back({ mesh->vertices[v].position[0], mesh->vertices[v].position[1], (double)v });
        const int32_t before = countLiveFaces(mesh.get());
        // The fixed vertices are looked up below by their old numbers, so the last argument is 0
        // here, unlike in the tests that expect packed records.
        const int32_t left = decimateSurface(mesh.get(), c.maximum, 0);
        EXPECT_LT(left, before) << "something collapses";
        EXPECT_EQ(left, countLiveFaces(mesh.get()));
        EXPECT_EQ(liveBorderEdges(mesh.get()), borders) << "no border edge collapses";
        EXPECT_EQ(checkEdgeIncidence(mesh.get(), false), "");
        for (const auto &p : fixedAt) {
            const MeshVertex &v = mesh->vertices[(int32_t)p[2]];
            EXPECT_FALSE(v.flags & MeshVertexDeleted);
            EXPECT_EQ(v.position[0], p[0]);
            EXPECT_EQ(v.position[1], p[1]);
        }
        for (int32_t e = 0; e < mesh->edgeCount; ++e) {
            const MeshEdge &edge = mesh->edges[e];
            if (!(edge.flags & MeshEdgeDeleted) && edge.faceB < 0) {
                EXPECT_EQ(edge.oppositeB, -1);
            }
        }
    }
}

// A pass answers -1 when the mesh already has no more faces than the maximum, whether equal (80)
// or below it (200). decimateSurface() then returns the face count unchanged.
TEST(Decimation, AMeshAtItsMaximumGetsOnePassThatCollapsesNothing)
{
    MeshPtr mesh = makeMesh(subdividedIcosahedron(1), 7);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(decimateMeshPass(mesh.get(), 80), -1);
    EXPECT_EQ(decimateMeshPass(mesh.get(), 200), -1);
    EXPECT_EQ(decimateSurface(mesh.get(), 80, 1), 80);
    EXPECT_EQ(mesh->faceCount, 80);
    EXPECT_EQ(checkEdgeIncidence(mesh.get(), true), "");
    // A tetrahedron asked down to nothing stays a tetrahedron.
    MeshPtr small = makeMesh(tetrahedron(), 7);
    ASSERT_TRUE(small);
    EXPECT_EQ(decimateSurface(small.get(), 0, 1), 4);
    EXPECT_EQ(checkEdgeIncidence(small.get(), true), "");

    // A second piece dropped at the start while no pass collapses anything:
    // compaction still leaves no deleted edge behind (its vertex numbers
    // would mean other vertices once the vertices are packed).
    SimpleMesh twoPieces = subdividedIcosahedron(1);
    // The octahedron's indices are shifted past the 42 vertices of the first piece, and its points
    // are shrunk and moved to around (5, 5, 5), so the two pieces share nothing. Dropping its 8
    // faces brings 88 down to exactly 80, which leaves no work for the passes.
    const int32_t offset = twoPieces.vertexCount();
    const SimpleMesh octa = octahedron();
    for (double x : octa.vertices)
        twoPieces.vertices.push_back(x * 0.1 + 5);
    for (int32_t index : octa.faces)
        twoPieces.faces.push_back(index + offset);
    MeshPtr pieces = makeMesh(twoPieces, 7);
    ASSERT_TRUE(pieces);
    EXPECT_EQ(decimateSurface(pieces.get(), 80, 1), 80);
    EXPECT_EQ(pieces->faceCount, 80);
    EXPECT_EQ(pieces->vertexCount, 42);
    // 80 closed triangles have 80 * 3 / 2 = 120 edges. The 12 edges of the dropped octahedron must
    // be gone from the array, not merely flagged.
    EXPECT_EQ(pieces->edgeCount, 120);
    EXPECT_EQ(checkEdgeIncidence(pieces.get(), true), "");
}

// The cost is the length of the edge divided by the longest side found in its two faces, so it
// does not depend on the scale of the mesh and reaches 1 when the edge is itself the longest.
TEST(Decimation, CollapseCosts)
{
    MeshPtr mesh = makeMesh(octahedron(), 7);
    ASSERT_TRUE(mesh);
    // Every side of the octahedron has the same length: cost 1.
    for (int32_t e = 0; e < mesh->edgeCount; ++e)
        EXPECT_DOUBLE_EQ(edgeCollapseCost(mesh.get(), e), 1.0);
    // Vertex 0 pulled in to (0.1, 0, 0): edge 0-2 is sqrt(1.01) long, the
    // longest other side of its faces runs from 2 to 4 or 5 (sqrt 2).
    mesh->vertices[0].position[0] = 0.1;
    // About 0.71. The squared lengths are 0.1 * 0.1 + 1 = 1.01 for the edge and 2 for the longest
    // side.
    EXPECT_DOUBLE_EQ(edgeCollapseCost(mesh.get(), findMeshEdge(mesh.get(), 0, 2)), std::sqrt(1.01 / 2.0));
    // All at one point: 0, not 0 / 0.
    for (int32_t v = 0; v < mesh->vertexCount; ++v)
        mesh->vertices[v].position[0] = mesh->vertices[v].position[1] = mesh->vertices[v].position[2] = 0;
    EXPECT_EQ(edgeCollapseCost(mesh.get(), 0), 0.0);
    // A border edge: -1.
    MeshPtr open = makeMesh(grid(1), 3);
    ASSERT_TRUE(open);
    EXPECT_EQ(edgeCollapseCost(open.get(), findMeshEdge(open.get(), 0, 1)), -1.0);
}

// Compaction leaves consecutive, consistent records: every face, vertex and
// edge live and used, the shape still a sphere.
TEST(Decimation, CompactedResultIsAConsecutiveClosedManifold)
{
    SimpleMesh sphere = subdividedIcosahedron(4); // 5120 faces
    // A second, smaller piece that must go first.
    const int32_t offset = sphere.vertexCount();
    const SimpleMesh octa = octahedron();
    for (size_t i = 0; i < octa.vertices.size(); ++i)
        sphere.vertices.push_back(octa.vertices[i] * 0.1 + 5);
    for (int32_t index : octa.faces)
        sphere.faces.push_back(index + offset);
    MeshPtr mesh = makeMesh(sphere, 7);
    ASSERT_TRUE(mesh);
    const int32_t left = decimateSurface(mesh.get(), 500, 1);
    // Looser than the 500 asked for: the test accepts a result that stops somewhat above the
    // maximum, since its subject is the state of the records after packing.
    EXPECT_LE(left, 800);
    EXPECT_GT(left, 0);
    EXPECT_EQ(mesh->faceCount, left);
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        ASSERT_EQ(mesh->faces[f].flags & MeshFaceDeleted, 0) << "face " << f;
    for (int32_t v = 0; v < mesh->vertexCount; ++v) {
        ASSERT_EQ(mesh->vertices[v].flags & MeshVertexDeleted, 0) << "vertex " << v;
        const int32_t f = mesh->vertices[v].firstFace;
        ASSERT_TRUE(f >= 0 && f < mesh->faceCount) << "vertex " << v;
        EXPECT_GE(indexInTriangle(mesh->faces[f].v, v), 0) << "vertex " << v;
    }
    for (int32_t e = 0; e < mesh->edgeCount; ++e)
        ASSERT_EQ(mesh->edges[e].flags & MeshEdgeDeleted, 0) << "edge " << e;
    const Topology t = topologyOf(mesh.get());
    // Equal counts mean that no packed vertex or edge is left without a face using it.
    EXPECT_EQ(t.vertices, mesh->vertexCount);
    EXPECT_EQ(t.edges, mesh->edgeCount);
    EXPECT_EQ(t.euler(), 2);
    EXPECT_EQ(checkEdgeIncidence(mesh.get(), true), "");
    EXPECT_EQ(checkSingleFans(mesh.get()), "");
    for (int32_t v = 0; v < mesh->vertexCount; ++v) {
        const double *p = mesh->vertices[v].position;
        EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 0.1) << "the small piece is gone";
    }
}

TEST(Decimation, AddedFacesAreLinkedAndRecordedUpToTheListSize)
{
    MeshPtr mesh = makeMesh(octahedron(), 7);
    ASSERT_TRUE(mesh);
    // Take face 0 out (unlinking its neighbours and edges), then put it back.
    const MeshFace face = mesh->faces[0];
    const int32_t gone[1] = { 0 };
    deleteMeshFaces(mesh.get(), gone, 1);
    for (int k = 0; k < 3; ++k) {
        MeshFace &other = mesh->faces[face.neighbour[k]];
        for (int j = 0; j < 3; ++j)
            if (other.neighbour[j] == 0)
                other.neighbour[j] = -1;
        // The else branch takes for granted that the edge still names face 0 in one of its two
        // slots, so deleteMeshFaces() must not have cleared it already. The freed slot and its
        // opposite vertex go together.
        MeshEdge &edge = mesh->edges[face.edge[k]];
        if (edge.faceA == 0)
            edge.faceA = -1, edge.oppositeA = -1;
        else
            edge.faceB = -1, edge.oppositeB = -1;
    }
    const int32_t f = addMeshFaceWithEdges(mesh.get(), face.v, face.edge, face.neighbour);
    // The new face is appended after the 8 existing records; slot 0 is not used again.
    ASSERT_EQ(f, 8);
    mesh->faces[0].v[0] = mesh->faces[0].v[1] = mesh->faces[0].v[2] = -1;
    EXPECT_EQ(checkEdgeIncidence(mesh.get(), true), "");
    ASSERT_EQ(mesh->recentFaceCount, 1);
    EXPECT_EQ(mesh->recentFaces[0], 8);
    // Deleting the face drops it from the list.
    const int32_t added[1] = { 8 };
    deleteMeshFaces(mesh.get(), added, 1);
    EXPECT_EQ(mesh->recentFaceCount, 0);

    // Refused: a vertex twice, a vertex past the array, an edge past the edges.
    const int32_t none[3] = { -1, -1, -1 };
    // The octahedron's vertices are 0 to 5, so 6 is the first number out of range, just as
    // edgeCount is for edges. The refused calls must not use up a face record: the numbers below
    // count on the next accepted face being 9.
    const int32_t twice[3] = { 1, 1, 2 }, outside[3] = { 1, 2, 6 }, fine[3] = { 1, 2, 3 };
    const int32_t badEdges[3] = { -1, mesh->edgeCount, -1 };
    EXPECT_EQ(addMeshFaceWithEdges(mesh.get(), twice, none, none), -1);
    EXPECT_EQ(addMeshFaceWithEdges(mesh.get(), outside, none, none), -1);
    EXPECT_EQ(addMeshFaceWithEdges(mesh.get(), fine, badEdges, none), -1);

    // 130 faces: the first 128 are recorded, the rest are not (and nothing is
    // written past the list).
    for (int i = 0; i < 130; ++i)
        ASSERT_GE(addMeshFaceWithEdges(mesh.get(), fine, none, none), 0);
    EXPECT_EQ(mesh->recentFaceCount, MESH_RECENT_FACES);
    // The accepted faces are 9 to 138. With room for 128, the list ends with 9 + 127 = 136, and
    // 137 and 138 are left out.
    EXPECT_EQ(mesh->recentFaces[MESH_RECENT_FACES - 1], 9 + MESH_RECENT_FACES - 1);
    EXPECT_EQ(removeRecentFace(mesh.get(), 9), 1);
    EXPECT_EQ(mesh->recentFaceCount, MESH_RECENT_FACES - 1);
    // Removal fills the gap with the last entry, here 136 in slot 0, so the list does not stay in
    // order of age.
    EXPECT_EQ(mesh->recentFaces[0], 9 + MESH_RECENT_FACES - 1) << "the last entry takes the place";
    EXPECT_EQ(removeRecentFace(mesh.get(), 9 + MESH_RECENT_FACES + 1), 0) << "never recorded";
}

// Grids with faces taken out and stray faces added (sides of three faces,
// flipped faces, pinched vertices), linked leniently: whatever decimation
// does to them, every face it leaves is consistent.
TEST(Decimation, DamagedMeshesStayConsistent)
{
    int32_t removed = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        // The output of mt19937 for a given seed is fixed by the C++ standard, so a failing seed
        // builds the same damaged mesh again anywhere.
        std::mt19937 random(seed);
        SimpleMesh m = grid(10);
        std::vector<int32_t> faces;
        for (int f = 0; f < m.faceCount(); ++f)
            if (random() % 10)
                faces.insert(faces.end(), m.faces.begin() + 3 * f, m.faces.begin() + 3 * f + 3);
        for (int i = 0; i < 12; ++i) {
            const int32_t a = random() % m.vertexCount(), b = random() % m.vertexCount(),
                          c = random() % m.vertexCount();
            if (a != b && b != c && a != c)
                faces.insert(faces.end(), { a, b, c });
        }
        // Exchanging two corners reverses a face. The step of 9 indices hits every third face, and
        // the limit of 30 stops it after faces 0, 3, 6 and 9.
        for (size_t i = 0; i + 2 < faces.size() && i < 30; i += 9)
            std::swap(faces[i], faces[i + 1]);
        m.faces = faces;
        MeshPtr mesh = makeMesh(m, MeshLinkFaces | MeshBuildEdges);
        ASSERT_TRUE(mesh);
        const int32_t before = countLiveFaces(mesh.get());
        // Odd seeds pass 1 and even seeds 0, so both ways of leaving the records are covered. That
        // is why the loop below still has to skip deleted faces.
        const int32_t left = decimateSurface(mesh.get(), before / 4, seed % 2);
        EXPECT_EQ(left, countLiveFaces(mesh.get()));
        removed += before - left;
        for (int32_t f = 0; f < mesh->faceCount; ++f) {
            const MeshFace &face = mesh->faces[f];
            if (face.flags & MeshFaceDeleted)
                continue;
            EXPECT_TRUE(checkMeshFace(mesh.get(), f)) << "face " << f;
            for (int k = 0; k < 3; ++k) {
                ASSERT_TRUE(face.v[k] >= 0 && face.v[k] < mesh->vertexCount);
                EXPECT_FALSE(mesh->vertices[face.v[k]].flags & MeshVertexDeleted) << "face " << f;
            }
        }
    }
    // Summed over all 40 seeds, so a single mesh may lose few faces as long as the average is
    // above 50.
    EXPECT_GT(removed, 40 * 50) << "the pieces dropped at the start and the collapses";
}

// Sets geometryVerbose for one scope. The member initialiser of saved runs before the constructor
// body, so it holds the old value, and the destructor restores it even when a failed ASSERT leaves
// the test early.
struct VerboseOn {
    int saved = geometryVerbose;
    VerboseOn() { geometryVerbose = 1; }
    ~VerboseOn() { geometryVerbose = saved; }
};

// The shell of a voxel ball of radius 97 (about 200 000 faces) reduced to
// 20 000.
TEST(Decimation, VoxelBallShellStaysAClosedOrientedSphere)
{
    // The ball covers cells 3 to 197 on each axis, inside the map's 0 to 199, so its shell is not
    // cut off at the limits.
    const int n = 200, r = 97, c = 100;
    VoxelMap *map = createVoxelMap(0, n - 1, 0, n - 1, 0, n - 1, VoxelMapPadded);
    ASSERT_TRUE(map);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                if ((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c) <= r * r) {
                    // One bit per cell, x fastest, in 32-bit words. Cell (100, 100, 3) has i = (3
                    // * 200 + 100) * 200 + 100 = 140100, which is bit 4 of word 4378.
                    const uint64_t i = ((uint64_t)z * n + y) * n + x;
                    map->bits[i >> 5] |= 1u << (i & 31);
                }
    // The bits were written directly into the map, so its count has to be brought up to date
    // before the mesh is built.
    map->setCount = countVoxelMapBits(map);
    const double origin[3] = { 0, 0, 0 };
    VerboseOn verbose;
    testing::internal::CaptureStdout();
    MeshPtr mesh(buildVoxelMapMesh(map, origin, 1.0, ShellFanCheck));
    testing::internal::GetCapturedStdout();
    // Freed before the ASSERT, which returns from the test at once when no mesh was built.
    freeVoxelMap(map);
    ASSERT_TRUE(mesh);
    const int32_t faces = countLiveFaces(mesh.get());
    EXPECT_GT(faces, 150000);
    EXPECT_LT(faces, 250000);

    const int32_t left = decimateSurface(mesh.get(), 20000, 1);
    EXPECT_LE(left, 20000);
    EXPECT_GT(left, 15000) << "passes stop as soon as the maximum is reached";
    EXPECT_EQ(checkEdgeIncidence(mesh.get(), true), "");
    EXPECT_EQ(checkSingleFans(mesh.get()), "");
    EXPECT_EQ(topologyOf(mesh.get()).euler(), 2);

    // A writable array, because mkdtemp() puts the folder's real name in place of the X
    // characters.
    char folder[] = "/tmp/decimate-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string path = std::string(folder) + "/ball.obj";
    ASSERT_EQ(writeMeshObj(mesh.get(), path.c_str()), 1);
    const std::string command = "/usr/bin/python3 " GEOMETRY_TEST_SOURCE_DIR "/feature-edges.py " + path;
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    // Starting at -1 keeps unread values from passing for the expected 0.
    long boundary = -1, nonManifold = -1, cells = -1;
    const int fields = std::fscanf(pipe, "%ld %ld %ld", &boundary, &nonManifold, &cells);
    // pclose() waits for the script to end, so the folder can be removed afterwards without taking
    // the file away while it is being read.
    const int status = pclose(pipe);
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    // Exit status 77 means that the script could not run its check. This comes before the test of
    // fields, since a skipped run need not print three numbers.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "python3-vtk9 missing";
    ASSERT_EQ(fields, 3);
    EXPECT_EQ(boundary, 0);
    EXPECT_EQ(nonManifold, 0);
    // The script must have seen as many cells as there are live faces; otherwise the two zeros
    // above would say little.
    EXPECT_EQ(cells, left);
}

} // namespace
