#pragma once

// Small triangle meshes for the mesh model's tests, made through the
// geometry library.

#include "MeshPointers.h"

#include "trianglemesh.h"

#include <cmath>
#include <cstdint>
#include <vector>

// Linked, with edges, vertex normals and bounds; faces naming a vertex
// twice or outside the vertices come out excluded with vertices -1.
inline QSharedPointer<TriangleMesh> makeMesh(const std::vector<double> &positions,
                                             const std::vector<int32_t> &faces)
{
    QSharedPointer<TriangleMesh> mesh = sharedTriangleMesh(
        createMeshFromArrays(1, positions.data(), 0, (int32_t)(positions.size() / 3),
                             faces.empty() ? nullptr : faces.data(), 0, (int32_t)(faces.size() / 3), nullptr, 0));
    if (!mesh)
        return mesh;
    if (mesh->faceCount > 0) {
        buildMeshLinksEx(mesh.data(), 0);
        reserveMeshEdges(mesh.data(), mesh->faceCount * 2);
        buildMeshEdges(mesh.data());
    }
    computeMeshVertexNormals(mesh.data());
    computeMeshBounds(mesh.data());
    return mesh;
}

// A closed latitude-longitude sphere, faces facing out: each pole has one
// face per slice.
inline QSharedPointer<TriangleMesh> makeSphere(double radius, int slices, int stacks, const double *centre = nullptr)
{
    const double c[3] = {centre ? centre[0] : 0.0, centre ? centre[1] : 0.0, centre ? centre[2] : 0.0};
    std::vector<double> p = {c[0], c[1], c[2] + radius, c[0], c[1], c[2] - radius};
    for (int i = 1; i < stacks; ++i) {
        const double theta = M_PI * i / stacks;
        for (int j = 0; j < slices; ++j) {
            const double phi = 2.0 * M_PI * j / slices;
            p.insert(p.end(), {c[0] + radius * std::sin(theta) * std::cos(phi),
                               c[1] + radius * std::sin(theta) * std::sin(phi), c[2] + radius * std::cos(theta)});
        }
    }
    auto ring = [slices](int i, int j) { return 2 + (i - 1) * slices + (j % slices); };
    std::vector<int32_t> f;
    for (int j = 0; j < slices; ++j) {
        f.insert(f.end(), {0, ring(1, j), ring(1, j + 1)});
        f.insert(f.end(), {1, ring(stacks - 1, j + 1), ring(stacks - 1, j)});
        for (int i = 1; i + 1 < stacks; ++i) {
            f.insert(f.end(), {ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
            f.insert(f.end(), {ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
        }
    }
    return makeMesh(p, f);
}
