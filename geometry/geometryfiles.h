/* The library's own file formats: voxel lists (binary records of three
 * little-endian int32, or text lines "v x y z") and a minimal OBJ text for
 * TriangleMesh ("v %lf %lf %lf", "f a b c" counted from 1). Text is read and
 * written in the C number format whatever the process locale. Messages go
 * through logProgress. */
#ifndef GEOMETRY_GEOMETRYFILES_H
#define GEOMETRY_GEOMETRYFILES_H

#include "trianglemesh.h"
#include "voxelmap.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Binary list: file size / 12 records (a partial record at the end is
 * ignored). A new array of (x, y, z) triples with *count set, or null with
 * *count 0. Freed with free. */
int32_t *loadVoxelList(const char *path, int64_t *count);
/* Text list: each line whose first character after blanks and tabs is "v"
 * is a record of three numbers, truncated toward zero; a record line that
 * does not parse, or whose values are not finite int32, is warned about and
 * skipped; other lines are ignored. */
int32_t *loadVoxelListText(const char *path, int64_t *count);

/* Every set voxel in index order at trunc(relative x scale + minimum +
 * (scale - 1) / 2) per axis. 1, or 0 when the file cannot be created or
 * written completely, or a coordinate does not fit int32. */
int saveVoxelList(const VoxelMap *map, const char *path, double scale);
int saveVoxelListText(const VoxelMap *map, const char *path, double scale);

/* A mesh with links (strict or lenient), edges, normals and bounds, or null
 * for a file that cannot be opened, a line that is not empty, a comment, "v",
 * "vn" or "f", a number that does not parse, a live face naming a vertex the
 * file does not have, failed strict linking, or no memory. A face with two
 * equal vertices is kept deleted with vertices -1. */
TriangleMesh *readMeshObj(const char *path, int strict);
/* Every vertex record, then every face (a deleted one as "f 1 1 1", so face
 * numbers are kept). 1, or 0 when the file cannot be created or written
 * completely. */
int writeMeshObj(const TriangleMesh *mesh, const char *path);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_GEOMETRYFILES_H */
