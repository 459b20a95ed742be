#pragma once

// From voxels to a displayable, pickable surface: the surface itself, its
// degenerate faces, the face octree and the depth-ordering polygon tree.

#include <QSharedPointer>
#include <QVector3D>

struct BspTree;
struct TriangleMesh;
struct VoxelMap;

// Flags every degenerate face excluded; one count per condition met (equal
// corners, or collinear edges at the first corner), so up to three per face.
int markDegenerateTriangles(TriangleMesh *mesh);

// The shell around the source's set voxels, closed also where they touch the
// source's bounds; vertices at voxel index * voxel size + origin. Null on
// failure.
QSharedPointer<TriangleMesh> createSurfaceFromVoxels(const VoxelMap *source, int shellOptions,
                                                     const QVector3D &origin, double voxelSize);

// Flags (kept out of the face octree) every vertex reached by 40 or more
// live faces; true when one was flagged.
bool markHighValenceVertices(TriangleMesh *mesh);

// A new face octree over the mesh's bounds holding every live face none of
// whose vertices is flagged by markHighValenceVertices; false when it cannot
// be created (the mesh then has none).
bool buildMeshOctree(TriangleMesh *mesh);

// The polygon tree of the mesh's live faces; with centroid classification no
// polygon is split. A mesh without a face octree gets one only while the
// tree is built. Null for a null mesh or when the tree cannot be built.
QSharedPointer<BspTree> buildSearchableMesh(TriangleMesh *mesh, bool centroidClassification);

struct TetraMesh;

// The outer surface of a tetrahedral mesh over all its nodes: linked, with
// edges, normals and bounds; the nodes no boundary triangle uses keep
// vertex flag 4. Null without boundary triangles (or when memory runs out).
QSharedPointer<TriangleMesh> createTetraBoundaryMesh(const TetraMesh *mesh);
