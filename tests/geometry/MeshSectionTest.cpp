/*
 * Checks sections, which are meshes whose faces and vertices map back to a parent section or to
 * the base mesh, and the cutting of a mesh along loops. The first group builds sections with
 * hand-written maps, composes those maps up the chain, inverts them into an index, and uses that
 * index for drawing order and barycentric positions. The second group lays loops of vertex and
 * edge points on a flat grid, cuts it, and counts vertices, flagged edges, pieces and areas.
 * Results that arrive as raw arrays are passed through small owners that free them, with an empty
 * vector standing for a null result.
 */
#include "BspFixtures.h"
#include "MeshFixtures.h"

#include "meshsection.h"
#include "primitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct SectionDeleter {
    void operator()(MeshSection *section) const { freeMeshSection(section, 1); }
};
using SectionPtr = std::unique_ptr<MeshSection, SectionDeleter>;

// These arrays are released with free, as the tests also do by hand, so the default delete of
// unique_ptr would not match them.
struct FreeDeleter {
    void operator()(int32_t *p) const { free(p); }
};
using IntsPtr = std::unique_ptr<int32_t, FreeDeleter>;

// Takes ownership of p and frees it on return, after the copy is made. A null p gives an empty
// vector, so a test can expect {} where no array should come back. The caller must pass the true
// length n, since the array does not carry one.
std::vector<int32_t> take(int32_t *p, size_t n)
{
    IntsPtr owned(p);
    return p ? std::vector<int32_t>(p, p + n) : std::vector<int32_t>();
}

// The sizes of the two maps become the section's counts, vertices first. An empty vertexMap leaves
// the vertex count at 0 and the setter uncalled. The checks are EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value.
SectionPtr section(const TriangleMesh *base, MeshSection *parent, std::vector<int32_t> faceMap,
                   std::vector<int32_t> vertexMap = {})
{
    SectionPtr s(createMeshSection(base, nullptr, parent, (int32_t)vertexMap.size(), (int32_t)faceMap.size()));
    EXPECT_TRUE(setSectionFaceMap(s.get(), faceMap.data()));
    if (!vertexMap.empty()) {
        EXPECT_TRUE(setSectionVertexMap(s.get(), vertexMap.data()));
    }
    return s;
}

// A chain base (8 faces) <- root (6 faces) <- middle (5) <- leaf (7).
struct Chain {
    // The order of these members matters: each section points to the ones above it, and members
    // are built from the top down and destroyed from the bottom up, so a parent outlives its
    // children.
    MeshPtr base = makeMesh(octahedron(), MeshLinkFaces);
    SectionPtr root = section(base.get(), nullptr, { 7, 0, 0, 3, 5, 6 }, { 0, 1, 2, 3, 4, 5, -1 });
    SectionPtr middle = section(base.get(), root.get(), { 5, 1, 1, 3, 0 }, { 6, 0, -1, 2 });
    // Face entry 9 lies outside the middle's five faces, and vertex entry -1 has no parent vertex.
    // Both have to come out as -1 in a composed map.
    SectionPtr leaf = section(base.get(), middle.get(), { 4, 4, 0, 2, 1, 0, 9 }, { 3, -1, 0 });
};

TEST(MeshSection, ComposedMaps)
{
    Chain c;
    struct Case {
        const char *name;
        const MeshSection *ancestor;
        const MeshSection *section;
        std::vector<int32_t> faces;
    };
    // Leaf face 2 shows the path: the leaf map sends it to middle face 0, the middle map to root
    // face 5 and the root map to base face 6. The last two cases expect a null result, which take
    // turns into an empty vector.
    const std::vector<Case> cases = {
        { "parent is the ancestor: a copy", c.middle.get(), c.leaf.get(), { 4, 4, 0, 2, 1, 0, 9 } },
        { "one level up", c.root.get(), c.leaf.get(), { 0, 0, 5, 1, 1, 5, -1 } },
        { "to the base", nullptr, c.leaf.get(), { 7, 7, 6, 0, 0, 6, -1 } },
        { "root to the base", nullptr, c.root.get(), {} },
        { "ancestor not in the chain", c.leaf.get(), c.middle.get(), {} },
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(take(composeSectionFaceMap(k.ancestor, k.section), k.section->faceCount), k.faces);
    }
    // Leaf vertex 0 goes to 3 in the middle, 2 in the root and 2 in the base. Vertex 1 stops at
    // once on its -1; vertex 2 goes through 0 to root vertex 6, whose own entry is -1.
    EXPECT_EQ(take(composeSectionVertexMap(nullptr, c.leaf.get()), 3), (std::vector<int32_t>{ 2, -1, -1 }));

    // A section of the chain without a face map cannot be passed through.
    free(c.middle->faceMap);
    // Cleared because the chain still owns this section and must not be left with a pointer to
    // freed memory.
    c.middle->faceMap = nullptr;
    EXPECT_EQ(composeSectionFaceMap(nullptr, c.leaf.get()), nullptr);
}

TEST(MeshSection, IndexBlocksThenOffsets)
{
    Chain c;
    // Against the parent (5 faces): face 3 of the middle has no leaf face; 9 lies outside.
    const int32_t f = c.leaf->faceCount, t = c.middle->faceCount;
    // The array has three parts: a count for each of the t ancestor faces, the section faces
    // listed after those counts (f slots are reserved), and t offsets to the counts. Here that is
    // 7 + 2 * 5 = 17 entries.
    std::vector<int32_t> index = take(buildSectionIndex(c.middle.get(), c.leaf.get(), nullptr), f + 2 * t);
    ASSERT_EQ((int32_t)index.size(), f + 2 * t);
    // Middle face 0 has the leaf faces 2 and 5, so its block is 2, 2, 5; faces 1 and 2 have one
    // each, face 3 has the lone count 0, and face 4 has 0 and 1. Leaf face 9's entry points
    // nowhere, so the slot reserved for leaf face 6 stays unused and holds -1.
    const std::vector<int32_t> blocks = { 2, 2, 5, 1, 4, 1, 3, 0, 2, 0, 1, -1 };
    EXPECT_EQ(std::vector<int32_t>(index.begin(), index.begin() + f + t), blocks);
    int32_t *owned = buildSectionIndex(c.middle.get(), c.leaf.get(), nullptr);
    EXPECT_EQ(sectionIndexOffsets(c.middle.get(), c.leaf.get(), owned), owned + f + t);
    free(owned);
    // Each offset is the one before plus that block's length, count included: 0, then 0 + 3, 3 +
    // 2, 5 + 2 and 7 + 1.
    EXPECT_EQ(std::vector<int32_t>(index.begin() + f + t, index.end()), (std::vector<int32_t>{ 0, 3, 5, 7, 8 }));
    EXPECT_EQ(index[index[f + t + 3]], 0); // the empty block of face 3

    // A null ancestor counts against the base's 8 faces through the composed map.
    const int32_t base = c.base->faceCount;
    index = take(buildSectionIndex(nullptr, c.leaf.get(), nullptr), f + 2 * base);
    const int32_t *offsets = index.data() + f + base;
    // The inverse of the composed map 7, 7, 6, 0, 0, 6, -1: leaf faces 3 and 4 reach base face 0,
    // 2 and 5 reach 6, 0 and 1 reach 7. Leaf face 6 appears nowhere.
    const std::vector<std::vector<int32_t>> perFace = { { 3, 4 }, {}, {}, {}, {}, {}, { 2, 5 }, { 0, 1 } };
    for (int32_t k = 0; k < base; ++k) {
        SCOPED_TRACE(k);
        // The offset leads to the count, and the faces follow it, so the list starts at block + 1.
        const int32_t *block = index.data() + offsets[k];
        EXPECT_EQ(std::vector<int32_t>(block + 1, block + 1 + block[0]), perFace[k]);
    }

    // A given face map wins over the section's own.
    const std::vector<int32_t> given = { 0, 0, 0, 0, 0, 0, 0 };
    index = take(buildSectionIndex(c.middle.get(), c.leaf.get(), given.data()), f + 2 * t);
    // All seven leaf faces now fall on face 0, whose count comes first in the array. With the
    // leaf's own map this entry would be 2.
    EXPECT_EQ(index[0], 7);
}

TEST(MeshSection, MarksAndSetters)
{
    Chain c;
    // Null stands for marks that are all zero, as the vertex marks read back below show.
    EXPECT_TRUE(setSectionFaceMarks(c.leaf.get(), nullptr));
    EXPECT_TRUE(setSectionVertexMarks(c.leaf.get(), nullptr));
    EXPECT_EQ(std::vector<int32_t>(c.leaf->vertexMarks, c.leaf->vertexMarks + 3), (std::vector<int32_t>{ 0, 0, 0 }));
    // Each root mark is a separate bit, so a combined value tells which root face it came from.
    // Leaf face 0 reaches root face 0 and gets 64 | 1; leaf face 2 reaches root face 5 and gets
    // 32; leaf face 6 leads nowhere and keeps its own 128.
    const std::vector<int32_t> rootMarks = { 1, 2, 4, 8, 16, 32 }, leafMarks = { 64, 0, 0, 0, 0, 0, 128 };
    ASSERT_TRUE(setSectionFaceMarks(c.root.get(), rootMarks.data()));
    ASSERT_TRUE(setSectionFaceMarks(c.leaf.get(), leafMarks.data()));
    // The middle has no marks: it adds nothing, but its map still leads on.
    EXPECT_EQ(take(combineSectionFaceMarks(nullptr, c.leaf.get()), 7),
              (std::vector<int32_t>{ 64 | 1, 1, 32, 2, 2, 32, 128 }));
    // With the middle as ancestor the walk does not go on to the root, so the leaf's marks come
    // back unchanged.
    EXPECT_EQ(take(combineSectionFaceMarks(c.middle.get(), c.leaf.get()), 7),
              (std::vector<int32_t>{ 64, 0, 0, 0, 0, 0, 128 }));

    SectionPtr fresh(createMeshSection(c.base.get(), nullptr, nullptr, 3, 2));
    // A null vertex map fills the entries with -1, meaning no parent vertex, and not with the
    // identity.
    ASSERT_TRUE(setSectionVertexMap(fresh.get(), nullptr));
    EXPECT_EQ(std::vector<int32_t>(fresh->vertexMap, fresh->vertexMap + 3), (std::vector<int32_t>{ -1, -1, -1 }));
    EXPECT_EQ(createMeshSection(c.base.get(), nullptr, nullptr, -1, 2), nullptr);

    // release() ends the fixture's ownership, so from here on the section has to free the mesh.
    SectionPtr withMesh(createMeshSection(c.base.get(), makeMesh(octahedron(), 0).release(), nullptr, 6, 8));
    ASSERT_TRUE(setSectionVertexMap(withMesh.get(), nullptr));
    // The vertex map goes together with the mesh, since it describes that mesh's vertices; the two
    // checks below hold both to null.
    releaseSectionMesh(withMesh.get());
    EXPECT_EQ(withMesh->mesh, nullptr);
    EXPECT_EQ(withMesh->vertexMap, nullptr);
}

// The derived model's use: the base's BSP order, mapped face by face
// through the index, draws every derived face exactly once.
TEST(MeshSection, BspTreeSectionAndDrawingOrder)
{
    MeshPtr base = makeMesh(subdividedIcosahedron(2), MeshLinkFaces);
    BspTreePtr exact(buildMeshBspTree(base.get(), false, false));
    ASSERT_TRUE(exact);
    SectionPtr pieces(createSectionFromBspTree(exact.get(), base.get(), nullptr));
    ASSERT_TRUE(pieces);
    EXPECT_EQ(pieces->faceCount, exact->polygonCount);
    EXPECT_EQ(pieces->vertexCount, exact->pointCount);
    for (int32_t i = 0; i < exact->polygonCount; ++i)
        EXPECT_EQ(pieces->faceMap[i], bspPolygonRecord(exact.get(), exact->polygonTable[i])[2]);
    EXPECT_EQ(pieces->vertexMap[0], base->vertices[0].firstFace);

    // A derived mesh: every base face split in two.
    std::vector<int32_t> halves;
    for (int32_t f = 0; f < base->faceCount; ++f)
        halves.insert(halves.end(), { f, f });
    SectionPtr derived = section(base.get(), nullptr, halves);
    BspTreePtr centroid(buildMeshBspTree(base.get(), true, false));
    // Sized by the node count as room for the result; the number of entries really written is n,
    // and only those are read below.
    std::vector<int32_t> order(centroid->nodeCount);
    const double eye[3] = { 0.2, 3, -1 };
    const int32_t n = orderBspPolygonIndicesForPoint(centroid.get(), eye, order.data());
    // One entry per base face is needed here: a tree that split faces would name some of them more
    // than once, and their derived faces would be drawn again.
    ASSERT_EQ(n, base->faceCount);
    std::vector<int32_t> index = take(buildSectionIndex(nullptr, derived.get(), nullptr),
                                      derived->faceCount + 2 * base->faceCount);
    const int32_t *offsets = index.data() + derived->faceCount + base->faceCount;
    std::vector<int32_t> drawn;
    for (int32_t i = 0; i < n; ++i) {
        // order[i] is a base face, and its block lists the derived faces to draw in its place.
        // With 320 base and 640 derived faces the offsets start at entry 960 of 1280.
        const int32_t *block = index.data() + offsets[order[i]];
        drawn.insert(drawn.end(), block + 1, block + 1 + block[0]);
    }
    ASSERT_EQ((int32_t)drawn.size(), derived->faceCount);
    // The total alone could hide one face drawn twice and another left out, so each face is
    // counted.
    std::vector<int> seen(derived->faceCount);
    for (int32_t face : drawn)
        ++seen[face];
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), derived->faceCount);
    EXPECT_EQ(drawn[0] / 2, order[0]);
}

// Vertices of the base, vertices made anew on its faces, and a second
// level taking them over: each lands where its weights say.
TEST(MeshSection, BarycentricsThroughTheChain)
{
    // Split once, this has 42 vertices and 80 faces. The root section therefore has 122 vertices:
    // 42 mapped to themselves and 80 face centres with -1.
    const SimpleMesh shape = subdividedIcosahedron(1);
    MeshPtr base = makeMesh(shape, MeshLinkFaces);
    const int32_t nv = base->vertexCount;
    // Root: the base's vertices plus each face's centre.
    SimpleMesh rootShape = shape;
    std::vector<int32_t> rootMap(nv);
    for (int32_t v = 0; v < nv; ++v)
        rootMap[v] = v;
    for (int32_t f = 0; f < base->faceCount; ++f) {
        for (int a = 0; a < 3; ++a) {
            double c = 0;
            for (int k = 0; k < 3; ++k)
                c += base->vertices[base->faces[f].v[k]].position[a] / 3;
            rootShape.vertices.push_back(c);
        }
        rootMap.push_back(-1);
    }
    SectionPtr root(createMeshSection(base.get(), makeMesh(rootShape, 0).release(), nullptr,
                                      (int32_t)rootMap.size(), 0));
    ASSERT_TRUE(setSectionVertexMap(root.get(), rootMap.data()));
    // Child: every other root vertex, and one new point halfway along a base side.
    SimpleMesh childShape;
    std::vector<int32_t> childMap;
    // Child vertex i is root vertex 2i, which gives 61 taken-over vertices, some from the base and
    // some from face centres. The added side midpoint makes 62.
    for (int32_t v = 0; v < (int32_t)rootMap.size(); v += 2) {
        for (int a = 0; a < 3; ++a)
            childShape.vertices.push_back(rootShape.vertices[3 * v + a]);
        childMap.push_back(v);
    }
    const MeshFace &f0 = base->faces[0];
    // The midpoint is left on the straight side and not pushed onto the sphere: it has to lie on a
    // base face for its weights to reproduce it.
    for (int a = 0; a < 3; ++a)
        childShape.vertices.push_back(
            (base->vertices[f0.v[0]].position[a] + base->vertices[f0.v[1]].position[a]) / 2);
    childMap.push_back(-1);
    SectionPtr child(createMeshSection(base.get(), makeMesh(childShape, 0).release(), root.get(),
                                       (int32_t)childMap.size(), 0));
    ASSERT_TRUE(setSectionVertexMap(child.get(), childMap.data()));

    // The second pass repeats the work after the base has been given a face octree; both ways of
    // finding a face must meet the same tolerances.
    for (bool octree : { false, true }) {
        SCOPED_TRACE(octree ? "octree" : "brute force");
        if (octree) {
            ASSERT_TRUE(addFaceOctree(base.get()));
        }
        // The root comes first because the child takes over values that must already be there.
        for (MeshSection *s : { root.get(), child.get() }) {
            ASSERT_TRUE(computeSectionBarycentrics(s));
            for (int32_t v = 0; v < s->vertexCount; ++v) {
                const int32_t face = s->rootFaces[v];
                // Must stop the test when it fails, since face is used as an index below.
                ASSERT_GE(face, 0);
                const double *w = &s->barycentric[3 * v];
                EXPECT_NEAR(w[0] + w[1] + w[2], 1.0, 1e-12);
                for (int a = 0; a < 3; ++a) {
                    // Rebuilds the point from the weights and the corners of the base face that
                    // was found. Where a vertex lies on a shared side or corner, several faces are
                    // right, so the position is compared and not the face number.
                    double x = 0;
                    for (int k = 0; k < 3; ++k)
                        x += w[k] * base->vertices[base->faces[face].v[k]].position[a];
                    EXPECT_NEAR(x, s->mesh->vertices[v].position[a], 1e-12) << "vertex " << v;
                }
            }
        }
        // Taken over, not recomputed: the child's mapped vertices copy the root's.
        EXPECT_EQ(child->rootFaces[1], root->rootFaces[2]);
    }
}

TEST(MeshSection, ComponentsSeparatedBySectionEdges)
{
    // A 2 x 1 strip of squares, two triangles each; the middle line cut.
    SimpleMesh strip;
    strip.vertices = { 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0 };
    // Faces 0 and 1 fill the left square, 2 and 3 the right one. The squares meet only in side
    // 1-4, held by faces 0 and 3, so cutting that single edge separates them.
    strip.faces = { 0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4 };
    MeshPtr mesh = makeMesh(strip, MeshLinkFaces | MeshBuildEdges);
    std::vector<int32_t> labels(mesh->faceCount);
    EXPECT_EQ(labelMeshComponents(mesh.get(), labels.data()), 1);
    EXPECT_DOUBLE_EQ(getLabelledFacesArea(mesh.get(), labels.data(), 0), 2.0);

    const int32_t middle = mesh->faces[0].edge[1]; // side 1 -> 4
    ASSERT_GE(middle, 0);
    // Only the flag changes; the neighbour links across the edge stay as they were, so the
    // labelling itself has to stop at flagged edges.
    mesh->edges[middle].flags |= MeshEdgeSection;
    EXPECT_EQ(labelMeshComponents(mesh.get(), labels.data()), 2);
    EXPECT_EQ(labels, (std::vector<int32_t>{ 0, 0, 1, 1 }));
    EXPECT_DOUBLE_EQ(getLabelledFacesArea(mesh.get(), labels.data(), 1), 1.0);

    // A deleted face gets the label -1 and drops out of the area: face 2 alone keeps label 1, with
    // 0.5 left of 1.0.
    mesh->faces[3].flags |= MeshFaceDeleted;
    EXPECT_EQ(labelMeshComponents(mesh.get(), labels.data()), 2);
    EXPECT_EQ(labels[3], -1);
    EXPECT_DOUBLE_EQ(getLabelledFacesArea(mesh.get(), labels.data(), 1), 0.5);
}

} // namespace

namespace {

// A 4 x 4 grid of unit squares in z = 0, each split along its rising
// diagonal; vertex (i, j) is j * 5 + i.
MeshPtr grid()
{
    SimpleMesh m;
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i)
            m.vertices.insert(m.vertices.end(), { (double)i, (double)j, 0 });
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            // Corners in counter-clockwise order from the lower left, so both triangles have
            // positive area and share the diagonal a to c. Square (2, 2) has the corners 12, 13,
            // 18 and 17.
            const int a = j * 5 + i, b = a + 1, c = a + 6, d = a + 5;
            m.faces.insert(m.faces.end(), { a, b, c, a, c, d });
        }
    return makeMesh(m, MeshLinkFaces | MeshBuildEdges);
}

int32_t gridVertex(int i, int j)
{
    return j * 5 + i;
}

// The point names its mesh vertex and sets edge to -1; onEdge does the reverse. The position goes
// along in both cases.
SectionPolylinePoint atVertex(const TriangleMesh *mesh, int i, int j)
{
    SectionPolylinePoint p{};
    memcpy(p.position, mesh->vertices[gridVertex(i, j)].position, sizeof p.position);
    p.vertex = gridVertex(i, j);
    p.edge = -1;
    return p;
}

// The point at parameter t from vertex (i, j) towards (k, l), on their edge.
SectionPolylinePoint onEdge(const TriangleMesh *mesh, int i, int j, int k, int l, double t)
{
    SectionPolylinePoint p{};
    const int32_t a = gridVertex(i, j), b = gridVertex(k, l);
    // The stored direction of an edge is not known here, so both are tried. The parameter t still
    // counts from (i, j), whichever way the edge runs.
    p.edge = findMeshEdge(mesh, a, b) >= 0 ? findMeshEdge(mesh, a, b) : findMeshEdge(mesh, b, a);
    for (int c = 0; c < 3; ++c)
        p.position[c] = mesh->vertices[a].position[c] + t * (mesh->vertices[b].position[c] - mesh->vertices[a].position[c]);
    p.vertex = -1;
    return p;
}

struct CutResult {
    MeshPtr mesh;
    std::vector<int32_t> faceMap;
};

// Joins the loops into one point array with a start table that has one entry more than there are
// loops: two loops of three points give 0, 3, 6. The last point of a loop is not a repeat of the
// first. When the cut is refused, mesh is null and faceMap stays empty.
CutResult cutGrid(const TriangleMesh *mesh, const std::vector<std::vector<SectionPolylinePoint>> &loops)
{
    std::vector<SectionPolylinePoint> points;
    std::vector<int32_t> starts{ 0 };
    for (const auto &loop : loops) {
        points.insert(points.end(), loop.begin(), loop.end());
        starts.push_back((int32_t)points.size());
    }
    // Starts as null so that the free below is harmless if no map is written.
    int32_t *map = nullptr;
    CutResult r;
    r.mesh.reset(buildSectionMesh(mesh, points.data(), starts.data(), (int32_t)loops.size(), &map));
    if (r.mesh)
        r.faceMap.assign(map, map + r.mesh->faceCount);
    free(map);
    return r;
}

// Signed area in the plane z = 0: a face turned clockwise comes out negative, so one test against
// a small positive number catches both flipped and degenerate faces.
double faceArea(const TriangleMesh *mesh, int32_t f)
{
    const double *a = mesh->vertices[mesh->faces[f].v[0]].position, *b = mesh->vertices[mesh->faces[f].v[1]].position,
                 *c = mesh->vertices[mesh->faces[f].v[2]].position;
    return ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
}

} // namespace

TEST(SectionMesh, LoopsCutTheSurfaceIntoLabelledPieces)
{
    MeshPtr mesh = grid();
    struct Case {
        const char *name;
        std::vector<std::vector<SectionPolylinePoint>> loops;
        int32_t newVertices;
        // Area of the smallest piece. In the third case it is the triangle (1, 1), (2, 1), (2, 2)
        // of area 0.5 without its tip above y = 1.5, which has 0.125: 0.375 remains.
        double innerArea;
        // Counts edges after splitting. In the crossing case the hexagon has 7, as one chord is
        // split at (2.5, 2.25), and the triangle has 2 + 1 + 2, since its long sides are divided
        // where they meet the hexagon.
        int32_t sectionEdges;
        int32_t pieces;
    };
    const TriangleMesh *m = mesh.get();
    // Joins the midpoints of the six edges at (2, 2). In each of the six triangles of area 0.5 it
    // cuts off a quarter, so the inside has 6 * 0.125 = 0.75.
    const std::vector<SectionPolylinePoint> hexagon = { onEdge(m, 2, 2, 3, 2, 0.5), onEdge(m, 2, 2, 3, 3, 0.5),
                                                        onEdge(m, 2, 2, 2, 3, 0.5), onEdge(m, 2, 2, 1, 2, 0.5),
                                                        onEdge(m, 2, 2, 1, 1, 0.5), onEdge(m, 2, 2, 2, 1, 0.5) };
    // In the two-loop case the loops lie in opposite corner squares, so they add 3 + 3 vertices
    // and leave two triangles and the rest. In the crossing case the triangle adds (3, 2.5) and
    // the crossing (2.5, 2.25) to the hexagon's six. The smallest piece is their overlap (2, 2),
    // (2.5, 2.25), (2.5, 2.5) with area 0.0625.
    const std::vector<Case> cases = {
        // Midpoints of the six spokes round vertex (2, 2): chords through six faces.
        { "chords round a vertex", { hexagon },
          6, 0.75, 6, 2 },
        // Along mesh edges only: nothing is split.
        { "along edges",
          { { atVertex(m, 1, 1), atVertex(m, 2, 1), atVertex(m, 3, 1), atVertex(m, 3, 2), atVertex(m, 3, 3),
              atVertex(m, 2, 3), atVertex(m, 1, 3), atVertex(m, 1, 2) } },
          0, 4.0, 8, 2 },
        // Vertices, an edge point between two of them, and chords from vertices.
        { "vertices, edge points and chords",
          { { atVertex(m, 1, 1), onEdge(m, 1, 1, 2, 1, 0.25), atVertex(m, 2, 1), onEdge(m, 2, 1, 2, 2, 0.5),
              onEdge(m, 1, 1, 2, 2, 0.5) } },
          3, 0.125 + 0.25, 5, 2 },
        // Two loops sharing an edge point: points at one place are one vertex.
        { "two loops",
          { { onEdge(m, 0, 0, 1, 0, 0.5), onEdge(m, 1, 0, 1, 1, 0.5), onEdge(m, 0, 0, 1, 1, 0.5) },
            { onEdge(m, 3, 3, 4, 3, 0.5), onEdge(m, 4, 3, 4, 4, 0.5), onEdge(m, 3, 3, 4, 4, 0.5) } },
          6, 0.125, 6, 3 },
        // A triangle from the centre crossing the hexagon inside one face:
        // a vertex where they cross, and four pieces.
        { "crossing loops",
          { hexagon, { atVertex(m, 2, 2), onEdge(m, 3, 2, 3, 3, 0.5), atVertex(m, 3, 3) } },
          8, 0.0625, 12, 4 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CutResult r = cutGrid(m, c.loops);
        ASSERT_TRUE(r.mesh);
        EXPECT_EQ(r.mesh->vertexCount, mesh->vertexCount + c.newVertices);
        // The grid has an outer border, so sides with a single face are allowed.
        EXPECT_EQ(checkEdgeIncidence(r.mesh.get(), false), "");
        double total = 0;
        for (int32_t f = 0; f < r.mesh->faceCount; ++f) {
            EXPECT_GT(faceArea(r.mesh.get(), f), 1e-12); // every face keeps the turn and has area
            total += faceArea(r.mesh.get(), f);
            // Each new face lies in its old face: its centre is inside.
            double centre[3] = { 0, 0, 0 };
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a)
                    centre[a] += r.mesh->vertices[r.mesh->faces[f].v[k]].position[a] / 3;
            const MeshFace &old = mesh->faces[r.faceMap[f]];
            EXPECT_TRUE(isPointOverTriangle(mesh->vertices[old.v[0]].position, mesh->vertices[old.v[1]].position,
                                            mesh->vertices[old.v[2]].position, centre));
        }
        // The whole 4 x 4 grid: with the faces inside their old ones, a missing or doubled face
        // would show up as a different sum.
        EXPECT_NEAR(total, 16.0, 1e-12);
        int32_t flagged = 0;
        for (int32_t e = 0; e < r.mesh->edgeCount; ++e)
            flagged += (r.mesh->edges[e].flags & MeshEdgeSection) != 0;
        EXPECT_EQ(flagged, c.sectionEdges);
        std::vector<int32_t> labels(r.mesh->faceCount);
        const int32_t count = labelMeshComponents(r.mesh.get(), labels.data());
        EXPECT_EQ(count, c.pieces);
        std::vector<double> areas;
        for (int32_t l = 0; l < count; ++l)
            areas.push_back(getLabelledFacesArea(r.mesh.get(), labels.data(), l));
        // Sorted so that the check does not depend on which piece gets which label.
        std::sort(areas.begin(), areas.end());
        EXPECT_NEAR(areas[0], c.innerArea, 1e-12);
    }
}

TEST(SectionMesh, RefusesLoopsItCannotCut)
{
    MeshPtr mesh = grid();
    const TriangleMesh *m = mesh.get();
    SectionPolylinePoint nowhere = atVertex(m, 1, 1);
    // The coordinates still match vertex (1, 1), but the point names neither a vertex nor an edge,
    // and a matching position alone must not be enough.
    nowhere.vertex = -1;
    const std::vector<std::pair<const char *, std::vector<std::vector<SectionPolylinePoint>>>> cases = {
        { "a point at no vertex or edge", { { atVertex(m, 0, 0), nowhere, atVertex(m, 1, 0) } } },
        { "points sharing no face", { { atVertex(m, 0, 0), atVertex(m, 4, 4), atVertex(m, 4, 0) } } },
        { "a loop of two points", { { atVertex(m, 0, 0), atVertex(m, 1, 0) } } },
    };
    for (const auto &[name, loops] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(cutGrid(m, loops).mesh);
    }
    // Built without MeshBuildEdges, unlike the grid.
    MeshPtr bare = makeMesh(octahedron(), MeshLinkFaces);
    const SectionPolylinePoint p{ { 0, 0, 0 }, 0, -1 };
    const int32_t starts[2] = { 0, 3 };
    const SectionPolylinePoint three[3] = { p, p, p };
    EXPECT_EQ(buildSectionMesh(bare.get(), three, starts, 1, nullptr), nullptr); // no edge records
}
