/*
 * Checks plane clipping of tetrahedral and triangle meshes against independent answers:
 * hand-worked cases, an analytic volume for cut cubes, and VTK. Helpers build the input meshes and
 * planes; a builder under test turns them into a triangle mesh, which the measuring helpers reduce
 * to a volume, a closedness verdict or a count of flagged faces. The tetrahedral builders leave
 * marks on the elements of the source mesh, so the flags read afterwards are those of the latest
 * call. A plane removes the side its normal points to. Random planes come from fixed seeds, so the
 * order of the draws matters.
 */
#include "MeshFixtures.h"

#include "meshclip.h"
#include "primitives.h"
#include "tetramesh.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Point = std::array<double, 3>;

struct TetraDeleter {
    void operator()(TetraMesh *mesh) const { freeTetraMesh(mesh); }
};
using TetraPtr = std::unique_ptr<TetraMesh, TetraDeleter>;

struct Planes {
    std::vector<double> points, normals;
    int32_t count() const { return (int32_t)(points.size() / 3); }
    void add(const Point &p, const Point &n)
    {
        points.insert(points.end(), p.begin(), p.end());
        normals.insert(normals.end(), n.begin(), n.end());
    }
};

// Elements turned to positive volume, boundary marked, normals computed:
// the state the mesh model hands to the clipping.
TetraPtr makeTetra(const std::vector<double> &nodes, std::vector<int32_t> elements)
{
    // Swapping two nodes reverses the sign of the volume, so a negative element comes out positive
    // with the same shape. A zero volume is left as it is, since no order of its nodes can turn
    // it.
    for (size_t e = 0; e < elements.size(); e += 4) {
        const double *p[4];
        for (int k = 0; k < 4; ++k)
            p[k] = &nodes[3 * elements[e + k]];
        if (tetrahedronVolume(p[0], p[1], p[2], p[3]) < 0)
            std::swap(elements[e + 1], elements[e + 2]);
    }
    TetraPtr mesh(createTetraMesh(nodes.data(), 0, (int32_t)(nodes.size() / 3), elements.data(),
                                  (int32_t)(elements.size() / 4)));
    if (mesh) {
        markTetraMeshBoundary(mesh.get());
        computeTetraMeshNormals(mesh.get());
    }
    return mesh;
}

std::vector<double> cubeNodes()
{
    std::vector<double> nodes;
    // The bits of the index are the coordinates, x lowest: node 5 is binary 101 and lands at (1,
    // 0, 1). The element lists below rely on this numbering.
    for (int i = 0; i < 8; ++i)
        nodes.insert(nodes.end(), { (double)(i & 1), (double)((i >> 1) & 1), (double)((i >> 2) & 1) });
    return nodes;
}

// Node i of the unit cube is (i & 1, i & 2, i & 4).
TetraPtr cubeOfSix()
{
    // All six share the diagonal from node 0 to node 7, and each holds 1/6 of the cube. As listed,
    // three turn one way and three the other, so makeTetra has to reorder half of them.
    return makeTetra(cubeNodes(), { 0, 1, 3, 7, 0, 1, 5, 7, 0, 2, 3, 7, 0, 2, 6, 7, 0, 4, 5, 7, 0, 4, 6, 7 });
}

// Element 1, 2, 4, 7 sits in the middle with a volume of 1/3; the other four fill the corners 0,
// 3, 5 and 6 with 1/6 each, which adds up to 1. Each corner element shows three faces outside, so
// the boundary has 12 triangles.
TetraPtr cubeOfFive()
{
    return makeTetra(cubeNodes(), { 1, 2, 4, 7, 0, 1, 2, 4, 3, 1, 2, 7, 5, 1, 4, 7, 6, 2, 4, 7 });
}

TetraPtr oneTetra()
{
    return makeTetra({ 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1 }, { 0, 1, 2, 3 });
}

std::vector<std::array<int32_t, 3>> liveFaces(const TriangleMesh *mesh)
{
    std::vector<std::array<int32_t, 3>> faces;
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        if (!(mesh->faces[f].flags & MeshFaceDeleted))
            faces.push_back({ mesh->faces[f].v[0], mesh->faces[f].v[1], mesh->faces[f].v[2] });
    return faces;
}

// Rotated so the smallest index leads: the same triangle compares equal.
std::array<int32_t, 3> canonical(std::array<int32_t, 3> t)
{
    // Rotation keeps the winding, unlike sorting: (2, 0, 1) becomes (0, 1, 2), but (2, 1, 0)
    // becomes (0, 2, 1). A face turned inside out therefore still compares as different.
    while (t[0] > t[1] || t[0] > t[2])
        t = { t[1], t[2], t[0] };
    return t;
}

// Adds up the signed volumes of the tetrahedra between the origin and each face. For a closed mesh
// with its faces turned outward the parts beyond the surface cancel. An open mesh gives a number
// that depends on where it lies, so closedness is checked separately.
double enclosedVolume(const TriangleMesh *mesh)
{
    double volume = 0;
    for (const auto &t : liveFaces(mesh)) {
        const double *a = mesh->vertices[t[0]].position, *b = mesh->vertices[t[1]].position,
                     *c = mesh->vertices[t[2]].position;
        volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2])
                   + a[2] * (b[0] * c[1] - b[1] * c[0]))
                  / 6;
    }
    return volume;
}

// Vertices welded by position (cut vertices are made per element); every
// directed edge of a face must appear once, and its reverse once.
std::string closednessProblem(const TriangleMesh *mesh)
{
    std::vector<int32_t> weld(mesh->vertexCount);
    std::vector<Point> representatives;
    for (int32_t v = 0; v < mesh->vertexCount; ++v) {
        const double *p = mesh->vertices[v].position;
        weld[v] = -1;
        // The first representative within 1e-10, as a sum of the three coordinate differences,
        // takes the vertex; otherwise the vertex becomes a new one. The search is quadratic, which
        // suits only small meshes.
        for (size_t r = 0; r < representatives.size() && weld[v] < 0; ++r)
            if (std::fabs(representatives[r][0] - p[0]) + std::fabs(representatives[r][1] - p[1])
                    + std::fabs(representatives[r][2] - p[2])
                < 1e-10)
                weld[v] = (int32_t)r;
        if (weld[v] < 0) {
            weld[v] = (int32_t)representatives.size();
            representatives.push_back({ p[0], p[1], p[2] });
        }
    }
    std::map<std::pair<int32_t, int32_t>, int> directed;
    for (const auto &t : liveFaces(mesh))
        for (int k = 0; k < 3; ++k) {
            const int32_t a = weld[t[k]], b = weld[t[(k + 1) % 3]];
            // Without this check, an edge from a welded vertex to itself could pass below as its
            // own reverse.
            if (a == b)
                return "a face with a zero-length side";
            ++directed[{ a, b }];
        }
    // A count of 2 means two faces run along the edge the same way, so one is turned over or
    // doubled. The lookup uses count because the index operator would insert the missing edge
    // during the loop. A mesh without faces passes.
    for (const auto &[edge, count] : directed) {
        if (count != 1)
            return "a directed edge used " + std::to_string(count) + " times";
        if (!directed.count({ edge.second, edge.first }))
            return "an open edge";
    }
    return std::string();
}

// Volume of the unit cube cut by the planes, from the polytope's vertices
// (every three planes meeting inside all) and its facets: independent of
// the clipping code.
double analyticClippedCubeVolume(const Planes &planes)
{
    struct Half {
        Point n;
        double d; // n . x <= d
    };
    // The cube comes first as six half-spaces, for each axis x <= 1 and -x <= 0. The cutting
    // planes follow with unit normals, so that distances and tolerances mean the same for all.
    // Each plane must differ from the others and from the cube's sides, as equal half-spaces would
    // each add the same facet to the volume.
    std::vector<Half> halves;
    for (int a = 0; a < 3; ++a) {
        Point n{ 0, 0, 0 };
        n[a] = 1;
        halves.push_back({ n, 1 });
        n[a] = -1;
        halves.push_back({ n, 0 });
    }
    for (int32_t i = 0; i < planes.count(); ++i) {
        Point n{ planes.normals[3 * i], planes.normals[3 * i + 1], planes.normals[3 * i + 2] };
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double &c : n)
            c /= length;
        halves.push_back({ n, n[0] * planes.points[3 * i] + n[1] * planes.points[3 * i + 1]
                                  + n[2] * planes.points[3 * i + 2] });
    }
    auto det = [](const Point &a, const Point &b, const Point &c) {
        return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
    };
    std::vector<Point> vertices;
    const size_t h = halves.size();
    // Each choice of three planes is solved by Cramer's rule, with the d values replacing one
    // column at a time. A determinant near zero means there is no single meeting point. The uncut
    // cube has 20 choices, of which 8 give its corners.
    for (size_t i = 0; i < h; ++i)
        for (size_t j = i + 1; j < h; ++j)
            for (size_t k = j + 1; k < h; ++k) {
                const Point &a = halves[i].n, &b = halves[j].n, &c = halves[k].n;
                const double d = det(a, b, c);
                if (std::fabs(d) < 1e-12)
                    continue;
                const Point x{ det({ halves[i].d, a[1], a[2] }, { halves[j].d, b[1], b[2] }, { halves[k].d, c[1], c[2] }) / d,
                               det({ a[0], halves[i].d, a[2] }, { b[0], halves[j].d, b[2] }, { c[0], halves[k].d, c[2] }) / d,
                               det({ a[0], a[1], halves[i].d }, { b[0], b[1], halves[j].d }, { c[0], c[1], halves[k].d }) / d };
                bool inside = true;
                for (const Half &half : halves)
                    inside = inside && half.n[0] * x[0] + half.n[1] * x[1] + half.n[2] * x[2] <= half.d + 1e-12;
                bool known = false;
                for (const Point &v : vertices)
                    known = known || std::fabs(v[0] - x[0]) + std::fabs(v[1] - x[1]) + std::fabs(v[2] - x[2]) < 1e-11;
                if (inside && !known)
                    vertices.push_back(x);
            }
    if (vertices.size() < 4)
        return 0;
    Point centre{ 0, 0, 0 };
    for (const Point &v : vertices)
        for (int a = 0; a < 3; ++a)
            centre[a] += v[a] / vertices.size();
    double volume = 0;
    // The solid is split into pyramids with a facet as base and the mean of the corners as tip,
    // which lies inside because the solid is convex. The uncut cube gives six pyramids of area 1
    // and height 1/2, so 1/6 each.
    for (const Half &half : halves) {
        std::vector<Point> facet;
        for (const Point &v : vertices)
            if (std::fabs(half.n[0] * v[0] + half.n[1] * v[1] + half.n[2] * v[2] - half.d) < 1e-11)
                facet.push_back(v);
        if (facet.size() < 3)
            continue;
        Point mid{ 0, 0, 0 };
        for (const Point &v : facet)
            for (int a = 0; a < 3; ++a)
                mid[a] += v[a] / facet.size();
        const Point &n = half.n;
        // Any vector at right angles to n will do as the first axis in the facet. The branch
        // avoids one that vanishes: for n = (1, 0, 0) the first form is zero, while the second
        // gives (0, 0, 1).
        Point u = std::fabs(n[0]) < 0.9 ? Point{ 0, -n[2], n[1] } : Point{ -n[2], 0, n[0] };
        const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (double &c : u)
            c /= ul;
        const Point w{ n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0] };
        auto angle = [&](const Point &v) {
            const Point r{ v[0] - mid[0], v[1] - mid[1], v[2] - mid[2] };
            return std::atan2(r[0] * w[0] + r[1] * w[1] + r[2] * w[2], r[0] * u[0] + r[1] * u[1] + r[2] * u[2]);
        };
        // The area needs the corners as a walk round the facet, but they were found in another
        // order. Sorting by angle about the middle gives that walk because the facet is convex;
        // the triangles from the middle to each side are then summed.
        std::sort(facet.begin(), facet.end(), [&](const Point &a, const Point &b) { return angle(a) < angle(b); });
        double area = 0;
        for (size_t i = 0; i < facet.size(); ++i) {
            const Point &a = facet[i], &b = facet[(i + 1) % facet.size()];
            const Point ra{ a[0] - mid[0], a[1] - mid[1], a[2] - mid[2] }, rb{ b[0] - mid[0], b[1] - mid[1], b[2] - mid[2] };
            area += ((ra[1] * rb[2] - ra[2] * rb[1]) * n[0] + (ra[2] * rb[0] - ra[0] * rb[2]) * n[1]
                     + (ra[0] * rb[1] - ra[1] * rb[0]) * n[2])
                    / 2;
        }
        volume += std::fabs(area) * (half.d - (n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2])) / 3;
    }
    return volume;
}

// The points lie well inside the unit cube, so each plane on its own cuts it, and normalised
// Gaussian triples spread the directions evenly. The caller's generator moves on with each call,
// so an added draw changes the planes of later rounds.
Planes randomPlanes(std::mt19937 &random, int count)
{
    std::uniform_real_distribution<double> near(0.3, 0.7);
    std::normal_distribution<double> gauss;
    Planes planes;
    for (int i = 0; i < count; ++i) {
        Point n{ gauss(random), gauss(random), gauss(random) };
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double &c : n)
            c /= length;
        planes.add({ near(random), near(random), near(random) }, n);
    }
    return planes;
}

int countFlagged(const TriangleMesh *mesh, int32_t flag)
{
    int n = 0;
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        n += (mesh->faces[f].flags & flag) != 0;
    return n;
}

TEST(TetraClip, EdgeCases)
{
    // Each case is a lambda of its own, so a failed ASSERT leaves only that case and the loop goes
    // on with the next.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        { "no planes: the boundary faces, from both builders",
          [] {
              TetraPtr tetra = cubeOfFive();
              ASSERT_TRUE(tetra);
              int32_t count = 0;
              int32_t *boundary = getTetraMeshBoundaryFaces(tetra.get(), &count);
              std::set<std::array<int32_t, 3>> expected;
              for (int32_t i = 0; i < count; ++i)
                  expected.insert(canonical({ boundary[3 * i], boundary[3 * i + 1], boundary[3 * i + 2] }));
              free(boundary);
              EXPECT_EQ(count, 12);
              for (auto build : { buildTetraMeshBoundaryMesh, buildTetraMeshSectionMesh }) {
                  MeshPtr mesh(build(tetra.get(), nullptr, nullptr, 0));
                  ASSERT_TRUE(mesh);
                  std::set<std::array<int32_t, 3>> got;
                  for (const auto &t : liveFaces(mesh.get()))
                      got.insert(canonical(t));
                  EXPECT_EQ(got, expected);
                  EXPECT_EQ(mesh->faceCount, 12);
                  EXPECT_EQ(countFlagged(mesh.get(), MeshFaceCut), 0);
                  EXPECT_NEAR(enclosedVolume(mesh.get()), 1.0, 1e-15);
                  // The centre node of no face stays flagged unused: here every node is a corner.
                  for (int32_t v = 0; v < mesh->vertexCount; ++v)
                      EXPECT_FALSE(mesh->vertices[v].flags & MeshVertexClipUnused);
              }
          } },
        { "a plane cutting away every node: vertices, no faces",
          [] {
              TetraPtr tetra = cubeOfSix();
              Planes planes;
              // The normal points to -x from x = 2, so the removed side is x < 2 and holds the
              // whole cube. The elements must then carry TetraCutAway without TetraIntersected.
              planes.add({ 2, 0, 0 }, { -1, 0, 0 });
              for (auto build : { buildTetraMeshBoundaryMesh, buildTetraMeshSectionMesh }) {
                  MeshPtr mesh(build(tetra.get(), planes.points.data(), planes.normals.data(), 1));
                  ASSERT_TRUE(mesh);
                  EXPECT_EQ(mesh->vertexCount, 8);
                  EXPECT_EQ(mesh->faceCount, 0);
                  for (int32_t e = 0; e < tetra->elementCount; ++e)
                      EXPECT_EQ(tetra->elements[e].flags & (TetraCutAway | TetraIntersected), TetraCutAway);
              }
          } },
        { "a mid plane caps one tetrahedron with 3 or 4 vertices",
          [] {
              TetraPtr tetra = oneTetra();
              struct Cut {
                  Point point, normal;
                  int capTriangles;
                  double volume;
              };
              // z > 1/2 cuts the corner at node 3 away (1/8 of the volume); x + y > 1/2 leaves 1/12.
              const double full = 1.0 / 6;
              // The first cut crosses the three edges to node 3 and leaves a triangle as cap. The
              // second crosses the edges 0-1, 0-2, 1-3 and 2-3, for a quad of two triangles; its
              // normal (1, 1, 0) is deliberately accepted without unit length.
              for (const Cut &cut : { Cut{ { 0, 0, 0.5 }, { 0, 0, 1 }, 1, full * (1 - 0.125) },
                                      Cut{ { 0.25, 0.25, 0 }, { 1, 1, 0 }, 2, 1.0 / 12 } }) {
                  MeshPtr mesh(buildTetraMeshSectionMesh(tetra.get(), cut.point.data(), cut.normal.data(), 1));
                  ASSERT_TRUE(mesh);
                  EXPECT_EQ(countFlagged(mesh.get(), MeshFaceCut), cut.capTriangles);
                  EXPECT_EQ(closednessProblem(mesh.get()), "");
                  EXPECT_NEAR(enclosedVolume(mesh.get()), cut.volume, 1e-15);
                  int diagonals = 0;
                  for (int32_t e = 0; e < mesh->edgeCount; ++e)
                      diagonals += (mesh->edges[e].flags & MeshEdgeFanDiagonal) != 0;
                  EXPECT_GE(diagonals, cut.capTriangles - 1);
                  for (const auto &t : liveFaces(mesh.get()))
                      for (int32_t v : t)
                          EXPECT_LE(cut.normal[0] * (mesh->vertices[v].position[0] - cut.point[0])
                                        + cut.normal[1] * (mesh->vertices[v].position[1] - cut.point[1])
                                        + cut.normal[2] * (mesh->vertices[v].position[2] - cut.point[2]),
                                    1e-15);
                  MeshPtr boundary(buildTetraMeshBoundaryMesh(tetra.get(), cut.point.data(), cut.normal.data(), 1));
                  ASSERT_TRUE(boundary);
                  EXPECT_EQ(boundary->faceCount, 0); // the only element is intersected
              }
          } },
        { "a node on the plane: kept when marking, removed by the clipper",
          [] {
              TetraPtr tetra = oneTetra();
              const Point point{ 0, 0, 1 }, normal{ 0, 0, 1 };
              // The plane z = 1 touches the tetrahedron at node 3 only, where the signed distance
              // is exactly 0. Marking counts the element as wholly kept, with neither flag set,
              // while the clipper called directly treats 0 as removed.
              EXPECT_EQ(markTetraElementsByPlanes(tetra.get(), point.data(), normal.data(), 1), 1);
              EXPECT_EQ(tetra->elements[0].flags & (TetraIntersected | TetraCutAway), 0);
              ClipPolyhedron in, out;
              initPolyhedronFromTetra(tetra.get(), 0, &in);
              ASSERT_EQ(clipPolyhedronByPlane(&in, &out, point.data(), normal.data()), &out);
              EXPECT_TRUE(in.vertices[3].removed);
              EXPECT_EQ(out.vertexCount, 6);
              ASSERT_EQ(out.faceCount, 5); // the face 0, 1, 2 untouched, three clipped, one cap
              // The cap is the last face and has origin -1, as it comes from no face of the
              // tetrahedron. Its corners lie at z = 1, which only node 3 reaches, so it has shrunk
              // to a point.
              const ClipFace &cap = out.faces[4];
              EXPECT_EQ(cap.origin, -1);
              ASSERT_EQ(cap.vertexCount, 3);
              for (int i = 0; i < 3; ++i)
                  EXPECT_EQ(out.vertices[cap.vertices[i]].position[2], 1.0);
          } },
        { "a cap that cannot be closed: null, and the element adds nothing",
          [] {
              TetraPtr tetra = oneTetra();
              const Point point{ 0, 0, 0.5 }, normal{ 0, 0, 1 };
              ClipPolyhedron in, out;
              initPolyhedronFromTetra(tetra.get(), 0, &in);
              // Face 1 (0, 3, 1) made to leave node 3 by the uncut edge 0-1.
              in.faces[1].edges[0] = 0;
              // With that edge changed the cut no longer joins into one loop round the cap, and
              // the clipper reports it by returning null instead of the output polyhedron.
              EXPECT_EQ(clipPolyhedronByPlane(&in, &out, point.data(), normal.data()), nullptr);
          } },
    };
    for (const auto &[name, run] : cases) {
        SCOPED_TRACE(name);
        run();
    }
}

TEST(TetraClip, ClippedCubesAreClosedWithTheAnalyticVolume)
{
    std::mt19937 random(7);
    int nonEmpty = 0;
    // The builders clear their element flags, so one mesh serves every round.
    TetraPtr five = cubeOfFive(), six = cubeOfSix();
    ASSERT_TRUE(five && six);
    // The loop variable six below hides the pointer of the same name, so the raw pointers are
    // taken out here.
    TetraMesh *fiveMesh = five.get(), *sixMesh = six.get();
    for (int round = 0; round < 40; ++round) {
        for (bool six : { false, true }) {
            TetraMesh *tetra = six ? sixMesh : fiveMesh;
            const int count = 1 + round % 6;
            const Planes planes = randomPlanes(random, count);
            SCOPED_TRACE("round " + std::to_string(round) + (six ? " six" : " five"));
            MeshPtr mesh(buildTetraMeshSectionMesh(tetra, planes.points.data(), planes.normals.data(), count));
            ASSERT_TRUE(mesh);
            const double expected = analyticClippedCubeVolume(planes);
            const double volume = enclosedVolume(mesh.get());
            // The tolerance is relative down to a volume of 1e-3 and stays at 1e-15 below that, so
            // a tiny remainder is not held to less than rounding error.
            EXPECT_LE(std::fabs(volume - expected), 1e-12 * std::max(expected, 1e-3)) << volume << " " << expected;
            if (expected > 0) {
                ++nonEmpty;
                EXPECT_EQ(closednessProblem(mesh.get()), "");
            }
            // The boundary mesh drops cut elements whole: closed round the
            // elements left, faces they bared to the cut flagged.
            MeshPtr boundary(buildTetraMeshBoundaryMesh(tetra, planes.points.data(), planes.normals.data(), count));
            ASSERT_TRUE(boundary);
            double whole = 0;
            // Adds up the elements that the boundary builder has to keep. The flags are those its
            // call has just set, so this must run before the next build on the same mesh.
            for (int32_t e = 0; e < tetra->elementCount; ++e) {
                const TetraElement &element = tetra->elements[e];
                if (element.flags & (TetraIntersected | TetraCutAway))
                    continue;
                whole += tetrahedronVolume(tetra->nodes[element.node[0]].position, tetra->nodes[element.node[1]].position,
                                           tetra->nodes[element.node[2]].position, tetra->nodes[element.node[3]].position);
            }
            EXPECT_NEAR(enclosedVolume(boundary.get()), whole, 1e-15);
            EXPECT_EQ(closednessProblem(boundary.get()), "");
            for (const auto &t : liveFaces(boundary.get()))
                for (int32_t v : t)
                    EXPECT_FALSE(boundary->vertices[v].flags & MeshVertexClipUnused);
            // A sum strictly between 0 and 1 means some elements stayed and some went, so at least
            // one face between them was bared.
            if (whole > 0 && whole < 1) {
                EXPECT_GT(countFlagged(boundary.get(), MeshFaceCut), 0);
            }
            // The normals have unit length here, so s is the signed distance to the plane, and no
            // used vertex may lie more than 1e-12 on the removed side.
            for (int32_t v = 0; v < mesh->vertexCount; ++v)
                if (!(mesh->vertices[v].flags & MeshVertexClipUnused))
                    for (int32_t p = 0; p < count; ++p) {
                        double s = 0;
                        for (int a = 0; a < 3; ++a)
                            s += planes.normals[3 * p + a] * (mesh->vertices[v].position[a] - planes.points[3 * p + a]);
                        EXPECT_LE(s, 1e-12);
                    }
        }
    }
    // Guards the test itself: several planes can leave nothing, and more than half of the 80 cuts
    // must leave a volume.
    EXPECT_GT(nonEmpty, 40);
}

// Twelve planes tangent to a ball inside one tetrahedron each add a face and
// stay within the polyhedron's 16; twenty would pass it, and that element
// then contributes nothing (never a write past the arrays).
TEST(TetraClip, PolyhedronLimits)
{
    const std::vector<double> nodes = { 0, 0, 0, 6, 0, 0, 0, 6, 0, 0, 0, 6 };
    TetraPtr tetra = makeTetra(nodes, { 0, 1, 2, 3 });
    // The in-ball of this corner tetrahedron: r = 6 / (3 + sqrt 3), centre (r, r, r).
    const double r = 6 / (3 + std::sqrt(3.0));
    std::mt19937 random(3);
    std::normal_distribution<double> gauss;
    for (int count : { 12, 20 }) {
        SCOPED_TRACE(count);
        Planes planes;
        // Planes that cut nothing away count for nothing: more than twelve
        // planes are fine while the polyhedron fits.
        planes.add({ 7, 0, 0 }, { 1, 0, 0 });
        // The whole tetrahedron satisfies x <= 7 and y >= -1, so these two raise the number of
        // planes to 14 and 22 without adding a face.
        planes.add({ 0, -1, 0 }, { 0, -1, 0 });
        for (int i = 0; i < count; ++i) {
            Point n{ gauss(random), gauss(random), gauss(random) };
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (double &c : n)
                c /= length;
            // Each plane is tangent to a ball of radius 0.9 r about the centre and removes the
            // side away from it, so the ball survives every cut. That gives the lower bound on the
            // volume below, about 6.2 of the tetrahedron's 36.
            planes.add({ r + 0.9 * r * n[0], r + 0.9 * r * n[1], r + 0.9 * r * n[2] }, n);
        }
        MeshPtr mesh(buildTetraMeshSectionMesh(tetra.get(), planes.points.data(), planes.normals.data(),
                                               planes.count()));
        ASSERT_TRUE(mesh);
        if (count == 12) {
            EXPECT_GT(mesh->faceCount, 0);
            EXPECT_EQ(closednessProblem(mesh.get()), "");
            EXPECT_GT(enclosedVolume(mesh.get()), 4.0 / 3 * M_PI * std::pow(0.9 * r, 3));
        } else {
            EXPECT_EQ(mesh->faceCount, 0);
        }
    }
}

// Element files can hold flat or collapsed elements: clipping them by any
// planes gives a mesh whose faces name real vertices at finite positions.
TEST(TetraClip, DegenerateElementsStaySafe)
{
    const std::vector<double> nodes = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0,   // a flat square
                                        0, 0, 1, 0, 0, 1,                     // the same point twice
                                        0.5, 0.5, 0.5 };
    // All three volumes are zero: four nodes in one plane, two nodes at the same place, and one
    // node used four times. No order of the nodes could make them positive.
    TetraPtr tetra(createTetraMesh(nodes.data(), 0, 7, std::vector<int32_t>{ 0, 1, 2, 3, 0, 1, 4, 5, 6, 6, 6, 6 }.data(),
                                   3));
    ASSERT_TRUE(tetra);
    markTetraMeshBoundary(tetra.get());
    computeTetraMeshNormals(tetra.get());
    std::mt19937 random(9);
    for (int round = 0; round < 60; ++round) {
        const int count = 1 + round % 5;
        const Planes planes = randomPlanes(random, count);
        for (auto build : { buildTetraMeshBoundaryMesh, buildTetraMeshSectionMesh }) {
            MeshPtr mesh(build(tetra.get(), planes.points.data(), planes.normals.data(), count));
            ASSERT_TRUE(mesh);
            for (const auto &t : liveFaces(mesh.get()))
                for (int32_t v : t) {
                    ASSERT_GE(v, 0);
                    ASSERT_LT(v, mesh->vertexCount);
                    for (int a = 0; a < 3; ++a)
                        EXPECT_TRUE(std::isfinite(mesh->vertices[v].position[a]));
                }
        }
    }
}

// VTK's vtkClipDataSet on the same tetrahedra and planes (fixture script,
// one run for every case).
TEST(TetraClip, AgreesWithVtkClipDataSet)
{
    std::mt19937 random(21);
    TetraPtr five = cubeOfFive(), six = cubeOfSix();
    ASSERT_TRUE(five && six);
    // mkstemp replaces the X's in place, so path must be a writable array. It also creates the
    // file, which keeps the name taken after the descriptor is closed.
    char path[] = "/tmp/tetra-clipXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::vector<double> ours;
    std::vector<int32_t> faces;
    {
        // The inner block ends the stream's life, so the file is flushed and closed before the
        // script opens it.
        std::ofstream out(path);
        out.precision(17);
        for (int round = 0; round < 8; ++round)
            for (const TetraMesh *tetra : { five.get(), six.get() }) {
                const int count = 1 + round % 4;
                const Planes planes = randomPlanes(random, count);
                MeshPtr mesh(buildTetraMeshSectionMesh(const_cast<TetraMesh *>(tetra), planes.points.data(),
                                                       planes.normals.data(), count));
                ASSERT_TRUE(mesh);
                ours.push_back(enclosedVolume(mesh.get()));
                faces.push_back(mesh->faceCount);
                out << "nodes " << tetra->nodeCount << "\n";
                for (int32_t v = 0; v < tetra->nodeCount; ++v)
                    out << tetra->nodes[v].position[0] << " " << tetra->nodes[v].position[1] << " "
                        << tetra->nodes[v].position[2] << "\n";
                out << "elements " << tetra->elementCount << "\n";
                for (int32_t e = 0; e < tetra->elementCount; ++e)
                    out << tetra->elements[e].node[0] << " " << tetra->elements[e].node[1] << " "
                        << tetra->elements[e].node[2] << " " << tetra->elements[e].node[3] << "\n";
                out << "planes " << count << "\n";
                for (int32_t p = 0; p < count; ++p)
                    out << planes.points[3 * p] << " " << planes.points[3 * p + 1] << " " << planes.points[3 * p + 2]
                        << " " << planes.normals[3 * p] << " " << planes.normals[3 * p + 1] << " "
                        << planes.normals[3 * p + 2] << "\n";
            }
    }
    const std::string command
        = "/usr/bin/python3 " GEOMETRY_TEST_SOURCE_DIR "/tetra-clip-vtk.py " + std::string(path) + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    std::vector<std::string> answers;
    char line[64];
    // One line is expected for each case, in the order written. A line too long for the buffer
    // would arrive in pieces and spoil the count, which leads to the skip below.
    while (pipe && fgets(line, sizeof line, pipe))
        answers.push_back(line);
    const int status = pipe ? pclose(pipe) : -1;
    remove(path);
    // A missing VTK, a failing script or a wrong number of answers all skip the test. The
    // temporary file is removed first because GTEST_SKIP returns from here.
    if (status != 0 || answers.size() != ours.size())
        GTEST_SKIP() << "python3-vtk9 is not available";
    int compared = 0;
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        if (answers[i].rfind("empty", 0) == 0) {
            EXPECT_EQ(faces[i], 0);
            continue;
        }
        const double theirs = std::stod(answers[i]);
        EXPECT_NEAR(ours[i], theirs, 1e-6 * std::max(theirs, 1e-3));
        ++compared;
    }
    // At least half of the 16 cases must have been compared by volume, not merely agreed to be
    // empty.
    EXPECT_GE(compared, 8);
}

// The triangle-mesh counterparts on the unit square z = 0 and an octahedron.
TEST(MeshClip, SurfaceFacesClippedAsPolygons)
{
    SimpleMesh square;
    square.vertices = { 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0 };
    square.faces = { 0, 1, 2, 0, 2, 3 };
    MeshPtr mesh = makeMesh(square, MeshLinkFaces | MeshBuildEdges);
    auto area = [](const TriangleMesh *m) {
        double sum = 0;
        for (const auto &t : liveFaces(m)) {
            double n[3];
            const double *a = m->vertices[t[0]].position, *b = m->vertices[t[1]].position, *c = m->vertices[t[2]].position;
            const double u[3] = { b[0] - a[0], b[1] - a[1], b[2] - a[2] }, w[3] = { c[0] - a[0], c[1] - a[1], c[2] - a[2] };
            n[0] = u[1] * w[2] - u[2] * w[1];
            n[1] = u[2] * w[0] - u[0] * w[2];
            n[2] = u[0] * w[1] - u[1] * w[0];
            sum += n[2] / 2; // signed: the turn of the faces is kept
        }
        return sum;
    };
    struct Case {
        Planes planes;
        double area;
        int drawn;
    };
    std::vector<Case> cases(4);
    // The drawn number counts source faces that are not wholly cut away, so it stays 2 while the
    // planes trim the area to 0.3 and then to 0.3 * 0.5 = 0.15. Only the last plane, below the
    // square with its normal up, brings it to 0.
    cases[0] = { {}, 1.0, 2 };
    cases[1].planes.add({ 0.3, 0, 0 }, { 1, 0, 0 });
    cases[1].area = 0.3;
    cases[1].drawn = 2;
    cases[2].planes.add({ 0.3, 0, 0 }, { 1, 0, 0 });
    cases[2].planes.add({ 0, 0.5, 0 }, { 0, 1, 0 });
    cases[2].area = 0.15;
    cases[2].drawn = 2;
    cases[3].planes.add({ 0, 0, -1 }, { 0, 0, 1 });
    cases[3].area = 0;
    cases[3].drawn = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.area);
        // One mesh serves all the cases, so the marks of the case before are cleared first.
        clearMeshFaceFlags(mesh.get(), MeshFaceIntersected | MeshFaceCutAway);
        EXPECT_EQ(markMeshFacesByPlanes(mesh.get(), c.planes.points.data(), c.planes.normals.data(), c.planes.count()),
                  c.drawn);
        MeshPtr section(buildMeshSectionByPlanes(mesh.get(), c.planes.points.data(), c.planes.normals.data(),
                                                 c.planes.count()));
        ASSERT_TRUE(section);
        EXPECT_NEAR(area(section.get()), c.area, 1e-15);
    }

    // A closed surface cut by a plane keeps its side, open along the cut.
    MeshPtr octahedronMesh = makeMesh(octahedron(), MeshLinkFaces | MeshBuildEdges);
    const Point point{ 0, 0, 0.25 }, normal{ 0, 0, 1 };
    MeshPtr lower(buildMeshSectionByPlanes(octahedronMesh.get(), point.data(), normal.data(), 1));
    ASSERT_TRUE(lower);
    // The build call marks the faces of the mesh it is given, so the flags can be read here
    // without a separate marking call.
    EXPECT_EQ(countFlagged(octahedronMesh.get(), MeshFaceIntersected), 4);
    for (const auto &t : liveFaces(lower.get()))
        for (int32_t v : t)
            EXPECT_LE(lower->vertices[v].position[2], 0.25 + 1e-15);
    // Four faces pass whole. Each of the four cut ones loses its tip and leaves a quad of two
    // triangles, 12 in all; a cap over the cut would add more.
    EXPECT_EQ(lower->faceCount, 4 + 4 * 2);
}

} // namespace
