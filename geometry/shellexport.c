/* Turns a linked shell into a record with its own arrays and writes such records as OBJ text.
   convertShellMesh copies the vertices, stores each triangle with the opposite winding, lists the
   triangles around each vertex and then fills the neighbour lists in two passes of the same
   search. Both writers split a vertex's voxel index into coordinates with the sizes of the
   borrowed map, so that map has to stay alive until the last write. Faces go through one shared
   routine that undoes the winding change by the corner order it is given. */
#define _POSIX_C_SOURCE 200809L
#include "shellexport.h"

#include "fileoutput.h"
#include "log.h"
#include "memory.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Also serves records that convertShellMesh gives up on halfway: they start zeroed, so arrays not
   yet allocated are null and free ignores them. The map is borrowed and stays. */
void freeShellMeshRecord(ShellMeshRecord *record)
{
    if (!record)
        return;
    free(record->vertexVoxels);
    free(record->triangles);
    free(record->links);
    free(record->vertexTriangleCounts);
    free(record->vertexTriangles);
    free(record->vertexNeighbours);
    free(record->neighbours);
    free(record);
}

/* Binary search, correct only while voxels ascend. The sought index is 64-bit, so an offset that
   leads below zero or past the int32_t range finds nothing instead of wrapping. With count 0 the
   loop is skipped. */
static int32_t findVertexOfVoxel(const int32_t *voxels, int32_t count, int64_t voxel)
{
    int32_t low = 0, high = count - 1;
    while (low <= high) {
        const int32_t middle = low + (high - low) / 2;
        if (voxels[middle] < voxel)
            low = middle + 1;
        else if (voxels[middle] > voxel)
            high = middle - 1;
        else
            return middle;
    }
    return -1;
}

/* Neighbours of vertex v into out (null only counts); their count. */
static int32_t vertexNeighbourList(const ShellMesh *shell, int32_t v, int32_t *out)
{
    const VoxelMap *map = shell->map;
    const int64_t voxel = shell->vertexVoxels[v];
    /* The border case selects the offset list for this voxel; each offset is added to the linear
       index and looked up among the vertices. */
    const int borderCase = getVoxelBorderCase(map, (uint64_t)voxel);
    int32_t found = 0;
    for (int j = 0; j < map->neighbourCounts[borderCase]; ++j) {
        const int32_t other
            = findVertexOfVoxel(shell->vertexVoxels, shell->vertexCount, voxel + map->neighbourOffsets[borderCase][j]);
        if (other >= 0) {
            if (out)
                out[found] = other;
            ++found;
        }
    }
    return found;
}

ShellMeshRecord *convertShellMesh(const ShellMesh *shell)
{
    if (!shell || !shell->map || shell->triangleCount < 0 || shell->vertexCount < 0)
        return NULL;
    const int32_t t = shell->triangleCount, n = shell->vertexCount;
    ShellMeshRecord *record = (ShellMeshRecord *)calloc(1, sizeof(ShellMeshRecord));
    if (!record)
        return NULL;
    record->map = shell->map;
    record->triangleCount = t;
    record->vertexCount = n;
    /* At least one element is requested, so an empty shell does not ask for zero bytes and null
       can be read as failure. */
    record->vertexVoxels = (int32_t *)checkedMalloc((uint64_t)(n ? n : 1) * sizeof(int32_t));
    record->triangles = (int32_t *)checkedMalloc((uint64_t)(t ? t : 1) * 3 * sizeof(int32_t));
    record->links = (int32_t *)checkedMalloc((uint64_t)(t ? t : 1) * 3 * sizeof(int32_t));
    record->vertexTriangleCounts = (int32_t *)checkedCalloc((uint64_t)(n ? n : 1), sizeof(int32_t));
    record->vertexTriangles
        = (int32_t *)checkedMalloc((uint64_t)(n ? n : 1) * ShellRecordTrianglesPerVertex * sizeof(int32_t));
    record->vertexNeighbours = (int32_t **)checkedMalloc((uint64_t)(n + 1) * sizeof(int32_t *));
    if (!record->vertexVoxels || !record->triangles || !record->links || !record->vertexTriangleCounts
        || !record->vertexTriangles || !record->vertexNeighbours) {
        freeShellMeshRecord(record);
        return NULL;
    }
    if (n)
        memcpy(record->vertexVoxels, shell->vertexVoxels, (size_t)n * sizeof(int32_t));
    for (int32_t i = 0; i < t; ++i) {
        const int32_t *corner = &shell->triangles[3 * i];
        int32_t *out = &record->triangles[3 * i];
        out[0] = corner[0];
        out[1] = corner[2];
        out[2] = corner[1];
        /* Edge k runs from corner k to the next one. Corners (a, b, c) become (a, c, b), whose
           edges a-c, c-b and b-a are the old edges 2, 1 and 0, hence the exchange of links 0 and
           2. */
        const int32_t *link = shell->links ? &shell->links[3 * i] : NULL;
        record->links[3 * i] = link ? link[2] : -1;
        record->links[3 * i + 1] = link ? link[1] : -1;
        record->links[3 * i + 2] = link ? link[0] : -1;
        for (int c = 0; c < 3; ++c) {
            const int32_t v = out[c];
            /* Checked before v indexes the per-vertex arrays; one corner out of range rejects the
               whole shell. */
            if (v < 0 || v >= n) {
                freeShellMeshRecord(record);
                return NULL;
            }
            int32_t *count = &record->vertexTriangleCounts[v];
            if (*count >= ShellRecordTrianglesPerVertex) {
                logVerbose("convertShellMesh(): vertex %d lies in more than %d triangles\n", v,
                           ShellRecordTrianglesPerVertex);
                freeShellMeshRecord(record);
                return NULL;
            }
            /* The slot number is computed in 64 bits because v * 16 can exceed int32_t. Triangles
               arrive in ascending order, so each vertex's slots ascend too. */
            record->vertexTriangles[(int64_t)v * ShellRecordTrianglesPerVertex + *count] = i;
            ++*count;
        }
    }
    /* Counted first, so a crowded neighbourhood never runs past the list. */
    int64_t total = 0;
    for (int32_t v = 0; v < n; ++v)
        total += vertexNeighbourList(shell, v, NULL);
    const int64_t room = total > (int64_t)n * ShellRecordNeighboursPerVertex ? total
                                                                             : (int64_t)n * ShellRecordNeighboursPerVertex;
    record->neighbours = (int32_t *)checkedMalloc((uint64_t)(room ? room : 1) * sizeof(int32_t));
    /* neighbourCount is an int32_t, so a larger total is refused. */
    if (!record->neighbours || total > INT32_MAX) {
        freeShellMeshRecord(record);
        return NULL;
    }
    int32_t *at = record->neighbours;
    /* The second pass repeats the counting search on unchanged data and so writes exactly total
       entries. */
    for (int32_t v = 0; v < n; ++v) {
        record->vertexNeighbours[v] = at;
        at += vertexNeighbourList(shell, v, at);
    }
    /* The end pointer gives the last vertex a length as well: list v has vertexNeighbours[v + 1] -
       vertexNeighbours[v] entries. */
    record->vertexNeighbours[n] = at;
    record->neighbourCount = (int32_t)total;
    return record;
}

/* The arguments a, b and c are corner positions that set the output order; 1 is added because OBJ
   numbers vertices from 1. */
static int writeFaces(FILE *file, const ShellMeshRecord *record, int a, int b, int c)
{
    for (int32_t i = 0; i < record->triangleCount; ++i) {
        const int32_t *corner = &record->triangles[3 * i];
        if (fprintf(file, "f %d %d %d\n", corner[a] + 1, corner[b] + 1, corner[c] + 1) < 0)
            return 0;
    }
    return 1;
}

int writeShellObj(const ShellMeshRecord *record, const double *origin, double voxelSize, const char *path)
{
    if (!record || !record->map || !origin)
        return 0;
    const VoxelMap *map = record->map;
    const int64_t sx = map->sizeX, sy = map->sizeY;
    FileOutput output;
    if (!openFileOutput(&output, path))
        return 0;
    int ok = 1;
    for (int32_t v = 0; v < record->vertexCount && ok; ++v) {
        /* The index is x + sx * (y + sy * z). With sx = 4 and sy = 3, index 17 gives x = 1, y = 4
           % 3 = 1 and z = 17 / 12 = 1. */
        const int64_t i = record->vertexVoxels[v];
        const double x = (double)(i % sx + map->xMin) * voxelSize + origin[0];
        const double y = (double)(i / sx % sy + map->yMin) * voxelSize + origin[1];
        const double z = (double)(i / (sx * sy) + map->zMin) * voxelSize + origin[2];
        ok = fprintf(output.file, "v %lf %lf %lf\n", x, y, z) >= 0;
    }
    /* A stored (a, c, b) comes out as (c, a, b), a cyclic shift of the shell's (a, b, c). */
    ok = ok && writeFaces(output.file, record, 1, 0, 2);
    return closeFileOutput(&output, ok);
}

int writeShellObjCentered(const ShellMeshRecord *record, const char *path, int unused, double blockSize)
{
    (void)unused;
    if (!record || !record->map)
        return 0;
    const VoxelMap *map = record->map;
    const int64_t sx = map->sizeX, sy = map->sizeY;
    const int32_t n = record->vertexCount;
    /* Before the file is opened, so running out of memory leaves no file. */
    double *vertices = (double *)checkedMalloc((uint64_t)(n ? n : 1) * 3 * sizeof(double));
    if (!vertices)
        return 0;
    /* Offset from a block's first voxel to its middle: size 4 gives 1.5, the mean of 0 to 3, and
       size 1 gives 0. */
    const double centre = (blockSize - 1.0) / 2.0;
    for (int32_t v = 0; v < n; ++v) {
        const int64_t i = record->vertexVoxels[v];
        vertices[3 * (int64_t)v] = (double)(i % sx) * blockSize + map->xMin + centre;
        vertices[3 * (int64_t)v + 1] = (double)(i / sx % sy) * blockSize + map->yMin + centre;
        vertices[3 * (int64_t)v + 2] = (double)(i / (sx * sy)) * blockSize + map->zMin + centre;
    }
    FileOutput output;
    if (!openFileOutput(&output, path)) {
        free(vertices);
        return 0;
    }
    int ok = 1;
    for (int32_t v = 0; v < n && ok; ++v) {
        const double *p = &vertices[3 * (int64_t)v];
        ok = fprintf(output.file, "v %lf %lf %lf\n", p[0], p[1], p[2]) >= 0;
    }
    free(vertices);
    /* Restores the shell's (a, b, c) exactly; writeShellObj yields the same winding from another
       starting corner. */
    ok = ok && writeFaces(output.file, record, 0, 2, 1);
    return closeFileOutput(&output, ok);
}
