#pragma once

// The faces of a triangle mesh met by the line through two points.

#include <QVector>

#include <cstdint>

struct TriangleMesh;

// One face met by a pick: the point is p1 + t (p2 - p1), t any real value.
struct MeshHit
{
    double t = 0.0;
    int32_t face = -1;
};

// A flags word passes when it holds every required bit and no excluded bit.
struct FaceFlagFilter
{
    explicit FaceFlagFilter(uint32_t required = 0, uint32_t excluded = 0)
        : required(required)
        , excluded(excluded)
    {
    }
    bool accepts(uint32_t flags) const { return (flags & required) == required && (~flags & excluded) == excluded; }

    uint32_t required;
    uint32_t excluded;
};

// Hits in the order the faces were met, not by distance; excluded faces never.
// With the mesh's face octree only the leaves the ray from p1 through p2
// reaches are walked, else every face. Reads the mesh only.
QVector<MeshHit> pickMeshTriangles(const TriangleMesh *mesh, const double *p1, const double *p2);

// The same, telling faces already reported by a mark in their flags, cleared
// before it returns: two picks on one mesh must not overlap.
QVector<MeshHit> pickMeshTrianglesMarked(TriangleMesh *mesh, const double *p1, const double *p2);
