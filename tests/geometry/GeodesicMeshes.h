// Small closed-form meshes for the geodesic tests and benchmark.
#pragma once

#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace geodesic_fixtures {

struct Mesh {
    std::vector<double> positions;   // three per vertex
    std::vector<int32_t> triangles;  // three per triangle, counter-clockwise seen from outside / from +z
    int32_t vertexCount() const { return int32_t(positions.size() / 3); }
    int32_t triangleCount() const { return int32_t(triangles.size() / 3); }
};

// The square [0, size]^2 in z = 0 as n x n cells, two triangles each.
inline Mesh flatSquare(int n, double size)
{
    Mesh mesh;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            mesh.positions.insert(mesh.positions.end(), { size * x / n, size * y / n, 0.0 });
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            mesh.triangles.insert(mesh.triangles.end(), { a, b, d, a, d, c });
        }
    return mesh;
}

// The unit cube [0, 1]^3, each face as n x n cells of two triangles, facing
// outward; vertices on shared edges are shared.
inline Mesh unitCube(int n)
{
    Mesh mesh;
    std::map<std::array<int, 3>, int32_t> index;
    auto vertex = [&](std::array<int, 3> g) {
        auto found = index.find(g);
        if (found != index.end())
            return found->second;
        const int32_t id = mesh.vertexCount();
        index[g] = id;
        mesh.positions.insert(mesh.positions.end(), { double(g[0]) / n, double(g[1]) / n, double(g[2]) / n });
        return id;
    };
    // Per face: a fixed axis and value, and two in-face axes whose cross
    // product points along +axis (swapped on the face at 0).
    const int faces[6][4] = { { 2, 0, 0, 1 }, { 2, n, 0, 1 }, { 0, 0, 1, 2 },
                              { 0, n, 1, 2 }, { 1, 0, 2, 0 }, { 1, n, 2, 0 } };
    for (const auto &f : faces) {
        int axisU = f[2], axisV = f[3];
        if (f[1] == 0)
            std::swap(axisU, axisV);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                auto at = [&](int u, int v) {
                    std::array<int, 3> g {};
                    g[f[0]] = f[1];
                    g[axisU] = u;
                    g[axisV] = v;
                    return vertex(g);
                };
                const int32_t a = at(i, j), b = at(i + 1, j), c = at(i, j + 1), d = at(i + 1, j + 1);
                mesh.triangles.insert(mesh.triangles.end(), { a, b, d, a, d, c });
            }
    }
    return mesh;
}

// An icosahedron subdivided `levels` times, vertices on the unit sphere.
inline Mesh icosphere(int levels)
{
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    Mesh mesh;
    const double base[12][3] = { { -1, t, 0 }, { 1, t, 0 }, { -1, -t, 0 }, { 1, -t, 0 }, { 0, -1, t }, { 0, 1, t },
                                 { 0, -1, -t }, { 0, 1, -t }, { t, 0, -1 }, { t, 0, 1 }, { -t, 0, -1 }, { -t, 0, 1 } };
    auto push = [&](double x, double y, double z) {
        const double r = std::sqrt(x * x + y * y + z * z);
        mesh.positions.insert(mesh.positions.end(), { x / r, y / r, z / r });
        return mesh.vertexCount() - 1;
    };
    for (const auto &p : base)
        push(p[0], p[1], p[2]);
    mesh.triangles = { 0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,
                       3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1 };
    for (int level = 0; level < levels; ++level) {
        std::map<std::pair<int, int>, int32_t> middle;
        auto mid = [&](int32_t a, int32_t b) {
            auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto found = middle.find(key);
            if (found != middle.end())
                return found->second;
            const double *p = &mesh.positions[3 * a], *q = &mesh.positions[3 * b];
            const int32_t id = push(p[0] + q[0], p[1] + q[1], p[2] + q[2]);
            middle[key] = id;
            return id;
        };
        std::vector<int32_t> next;
        for (size_t i = 0; i < mesh.triangles.size(); i += 3) {
            const int32_t a = mesh.triangles[i], b = mesh.triangles[i + 1], c = mesh.triangles[i + 2];
            const int32_t ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
            next.insert(next.end(), { a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca });
        }
        mesh.triangles.swap(next);
    }
    return mesh;
}

} // namespace geodesic_fixtures
