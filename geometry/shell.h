/* The voxel shell: a closed triangle surface whose vertices are the centres
 * of the empty voxels that touch the object, built from a table of 2x2x2
 * cube formations, linked edge to edge, cleaned, repaired by adding voxels
 * to the object, and reduced to its largest piece. */
#ifndef GEOMETRY_SHELL_H
#define GEOMETRY_SHELL_H

#include "memory.h"
#include "surface.h"
#include "trianglemesh.h"
#include "voxelmap.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of buildShellMesh and buildShellSurface. */
enum {
    ShellFanCheck = 1,       /* flag vertices with more than one fan */
    ShellKeepAllPieces = 2,  /* no selectMaxShell */
    ShellNoRepair = 4        /* no repair loop */
};

typedef struct ShellFormation {
    int32_t triangleCount;   /* -1 for an undefined formation */
    int8_t triangles[8][3];  /* cube corners; corner k is (k & 1, k >> 1 & 1, k >> 2 & 1) */
    int32_t source;          /* the base formation it was derived from */
} ShellFormation;

/* The 256 formations, built once for the process. */
const ShellFormation *getShellFormationTable(void);

typedef struct ShellMesh {
    VoxelMap *map;               /* not owned */
    int32_t triangleCount;
    uint8_t *vertexFlags;        /* bit 0: touched by a removal or a conflict */
    int32_t *triangles;          /* vertex numbers (voxel indices while generated) */
    int32_t vertexCount;
    int32_t *vertexVoxels;       /* ascending voxel index per vertex */
    int32_t *vertexTriangleCounts;
    int32_t *vertexFirst;        /* start of each vertex's run in vertexTriangles */
    int32_t *vertexTriangles;    /* incident triangles, each run ascending */
    int32_t *links;              /* per triangle and edge k, the triangle across */
    uint8_t *edgeMarks;          /* scratch of removeDuplicateTrianglePairs */
    BlockPool pool;              /* triangles of createShellMesh */
} ShellMesh;

/* The shell of the map's set voxels as a surface: vertex i at absolute voxel
 * coordinates x spacing + origin, doubles or floats. Null for a map without
 * set voxels, without work3, of more than 2^31 voxels, or on failure. */
IndexedSurface *buildShellSurface(VoxelMap *map, const double *origin, double spacing, int doublePrecision,
                                  int flags);

/* The shell with its links; repairs set voxels of the map (bits and
 * setCount) unless flag 4 is given. Null on failure. */
ShellMesh *buildShellMesh(VoxelMap *map, int flags);
void freeShellMesh(ShellMesh *shell);

/* An empty shell for the map with a block pool of triangles, or null. */
ShellMesh *createShellMesh(VoxelMap *map);

/* The steps of buildShellMesh. */
int buildShellTriangles(ShellMesh *shell);
int indexShellVertices(ShellMesh *shell);
/* 0 failure, 1 clean, 2 something was removed or a conflict was found. */
int buildShellMeshLinks(ShellMesh *shell, int flags);
int selectMaxShell(ShellMesh *shell);
void removeShellTriangle(ShellMesh *shell, int32_t triangle);
/* The triangle holding a, b, c in this cyclic order, or -1. */
int32_t findShellTriangle(const ShellMesh *shell, int32_t a, int32_t b, int32_t c);
int32_t removeDuplicateTriangles(ShellMesh *shell);
int32_t removeDuplicateTrianglePairs(ShellMesh *shell);
/* Conflicting edges resolved, or -1 on failure. */
int32_t linkShellTriangles(ShellMesh *shell);

/* Signed volume of the tetrahedron of four shell vertices, in voxels. */
double shellTetrahedronVolume(const ShellMesh *shell, int32_t a, int32_t b, int32_t c, int32_t d);
/* Sorts three ints in place; the middle one. */
int32_t sortThreeInts(int32_t *values);

/* buildShellSurface in doubles, then a TriangleMesh with links and edges
 * (flags 7); the surface is freed. Null on failure. */
TriangleMesh *buildVoxelMapMesh(VoxelMap *map, const double *origin, double spacing, int flags);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_SHELL_H */
