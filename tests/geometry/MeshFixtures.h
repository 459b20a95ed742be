/*
 * Builds plain vertex and face arrays, turns them into a TriangleMesh, and walks a finished mesh
 * to see that its faces, neighbour links and edge records agree. A shape starts as a SimpleMesh,
 * whose flat arrays a test can still alter; makeMesh then builds the mesh with the flags the test
 * passes and returns it in a MeshPtr that frees it. checkEdgeIncidence works out the shared sides
 * from the corner numbers of the live faces alone and holds the stored links and edges against
 * them.
 */
#pragma once

// Small closed meshes and an independent edge-incidence checker for the
// TriangleMesh tests.

#include "trianglemesh.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct MeshDeleter {
    void operator()(TriangleMesh *mesh) const { freeMesh(mesh); }
};
using MeshPtr = std::unique_ptr<TriangleMesh, MeshDeleter>;

struct SimpleMesh {
    std::vector<double> vertices; // x, y, z
    std::vector<int32_t> faces;   // outward-oriented triples

    int32_t vertexCount() const { return (int32_t)(vertices.size() / 3); }
    int32_t faceCount() const { return (int32_t)(faces.size() / 3); }
};

inline SimpleMesh octahedron()
{
    SimpleMesh m;
    m.vertices = { 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1 };
    // Four faces round vertex 4, then four round vertex 5. Where the first group runs a common
    // side 0 to 2, the second runs it 2 to 0, so neighbours agree on which way is out.
    m.faces = { 0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5 };
    return m;
}

// An icosahedron split `levels` times, vertices pushed onto the unit sphere.
inline SimpleMesh subdividedIcosahedron(int levels)
{
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    SimpleMesh m;
    m.vertices = { -1, t, 0, 1, t, 0, -1, -t, 0, 1, -t, 0, 0, -1, t, 0, 1, t,
                   0, -1, -t, 0, 1, -t, t, 0, -1, t, 0, 1, -t, 0, -1, -t, 0, 1 };
    m.faces = { 0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,
                3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1 };
    for (int level = 0; level < levels; ++level) {
        // Starts empty at each level. Two faces sharing a side must get the same midpoint vertex,
        // or the surface would come apart along that side. Levels 0, 1 and 2 give 12, 42 and 162
        // vertices and 20, 80 and 320 faces.
        std::map<std::pair<int, int>, int> middle;
        auto midpoint = [&](int a, int b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto found = middle.find(key);
            if (found != middle.end())
                return found->second;
            // Taken before the coordinates are appended, so it is the number the new vertex is
            // about to get.
            const int index = m.vertexCount();
            for (int k = 0; k < 3; ++k)
                m.vertices.push_back((m.vertices[3 * a + k] + m.vertices[3 * b + k]) / 2);
            middle[key] = index;
            return index;
        };
        std::vector<int32_t> faces;
        for (size_t f = 0; f < m.faces.size(); f += 3) {
            const int a = m.faces[f], b = m.faces[f + 1], c = m.faces[f + 2];
            const int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
            // Three corner triangles and the middle one, listed in the parent's turn so that the
            // outward orientation carries over.
            faces.insert(faces.end(), { a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca });
        }
        m.faces = faces;
    }
    // Runs after the last split: until here the midpoints lie on the flat faces of the
    // icosahedron.
    for (int v = 0; v < m.vertexCount(); ++v) {
        double *p = &m.vertices[3 * v];
        const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        for (int k = 0; k < 3; ++k)
            p[k] /= length;
    }
    return m;
}

inline MeshPtr makeMesh(const SimpleMesh &m, int flags)
{
    return MeshPtr(createMeshFromArrays(1, m.vertices.data(), 0, m.vertexCount(), m.faces.data(), 0,
                                        m.faceCount(), nullptr, flags));
}

// Checks links and edges of the live faces against the sides they really
// share: every undirected side has one or two live faces (two in opposite
// directions when `closed`); a side of two faces links them both ways and
// carries one edge record; checkMeshFace holds on every live face. Returns the
// first problem found, or an empty string.
inline std::string checkEdgeIncidence(const TriangleMesh *mesh, bool closed)
{
    // The key drops the direction so that both users of a side meet in one entry; the stored side
    // number k gives the direction back.
    std::map<std::pair<int, int>, std::vector<std::pair<int, int>>> sides; // {min, max} -> (face, side)
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace &face = mesh->faces[f];
        if (face.flags & MeshFaceDeleted)
            continue;
        for (int k = 0; k < 3; ++k) {
            const int a = face.v[k], b = face.v[(k + 1) % 3];
            sides[{ std::min(a, b), std::max(a, b) }].push_back({ f, k });
        }
    }
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        if (!(mesh->faces[f].flags & MeshFaceDeleted) && !checkMeshFace(mesh, f))
            return "checkMeshFace fails on face " + std::to_string(f);
    for (const auto &[key, users] : sides) {
        const std::string where = " on side " + std::to_string(key.first) + "-" + std::to_string(key.second);
        if (users.size() > 2)
            return "more than two faces" + where;
        if (closed && users.size() != 2)
            return "border in a closed mesh" + where;
        for (const auto &[f, k] : users) {
            const MeshFace &face = mesh->faces[f];
            if (face.edge[k] < 0)
                return "side without an edge" + where;
            const MeshEdge &edge = mesh->edges[face.edge[k]];
            if (edge.flags & MeshEdgeDeleted)
                return "side with a deleted edge" + where;
            if (edge.faceA != f && edge.faceB != f)
                return "edge does not name its face" + where;
        }
        if (users.size() == 1) {
            const auto [f, k] = users[0];
            if (mesh->faces[f].neighbour[k] != -1)
                return "border side linked" + where;
            continue;
        }
        const auto [f, k] = users[0];
        const auto [g, j] = users[1];
        const MeshFace &a = mesh->faces[f];
        const MeshFace &b = mesh->faces[g];
        // If side k of f runs from p to q, side j of g must run from q to p. Equal starts mean
        // that one of the two faces is turned over.
        if (a.v[k] != b.v[(j + 1) % 3] || b.v[j] != a.v[(k + 1) % 3])
            return "faces in the same direction" + where;
        if (a.neighbour[k] != g || b.neighbour[j] != f)
            return "faces not linked" + where;
        if (a.edge[k] != b.edge[j])
            return "two edge records" + where;
    }
    return std::string();
}
