/* A voxel shell prepared for export, and its OBJ writers. The record keeps
 * the shell's triangles with their second and third corners exchanged; the
 * writers exchange them back, so files carry the shell's own (outward)
 * orientation. */
#ifndef GEOMETRY_SHELLEXPORT_H
#define GEOMETRY_SHELLEXPORT_H

#include "shell.h"
#include "voxelmap.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { ShellRecordTrianglesPerVertex = 16, ShellRecordNeighboursPerVertex = 12 };

typedef struct ShellMeshRecord {
    VoxelMap *map;                  /* not owned; must outlive the record's use */
    int32_t triangleCount;
    int32_t vertexCount;
    int32_t *vertexVoxels;          /* linear voxel index per vertex, map coordinates */
    int32_t *triangles;             /* corners 1 and 2 exchanged against the shell */
    int32_t *links;                 /* entries 0 and 2 exchanged to match */
    int32_t *vertexTriangleCounts;
    int32_t *vertexTriangles;       /* 16 slots per vertex */
    int32_t **vertexNeighbours;     /* vertexCount + 1 pointers into neighbours */
    int32_t *neighbours;            /* vertices among each vertex's 26 voxel neighbours */
    int32_t neighbourCount;
} ShellMeshRecord;

/* The record of a built shell (its links must be present), or null when out
 * of memory, or when a vertex lies in more triangles than its 16 slots hold:
 * a record that silently dropped some would mislead its readers. */
ShellMeshRecord *convertShellMesh(const ShellMesh *shell);
/* Null allowed. */
void freeShellMeshRecord(ShellMeshRecord *record);

/* OBJ text at (voxel + minimum corner) x voxelSize + origin. 1, or 0 when
 * the file cannot be written completely. */
int writeShellObj(const ShellMeshRecord *record, const double *origin, double voxelSize, const char *path);
/* OBJ text at the centres of the blocks of blockSize^3 voxels of the finer
 * grid a map scaled down by blockSize came from. 1, or 0. */
int writeShellObjCentered(const ShellMeshRecord *record, const char *path, int unused, double blockSize);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_SHELLEXPORT_H */
