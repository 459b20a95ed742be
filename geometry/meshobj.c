/* The library's minimal OBJ text for TriangleMesh. */
#define _POSIX_C_SOURCE 200809L
#include "fileoutput.h"
#include "geometryfiles.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The longest line the format has: longer ones can only be comments. */
#define OBJ_LINE_LIMIT 254
#define OBJ_ARRAY_ROOM 200000
#define OBJ_ARRAY_STEP 100000

/* An empty mesh with room for 200000 vertices, faces and edges, growing by
 * 100000. */
static TriangleMesh *createObjMesh(void)
{
    TriangleMesh *mesh = createMeshBasic(1, NULL, 0, 0, NULL, 0, 0);
    if (!mesh)
        return NULL;
    mesh->vertexStep = mesh->faceStep = mesh->edgeStep = OBJ_ARRAY_STEP;
    if (!reserveMeshVertices(mesh, OBJ_ARRAY_ROOM) || !reserveMeshFaces(mesh, OBJ_ARRAY_ROOM)
        || !reserveMeshEdges(mesh, OBJ_ARRAY_ROOM)) {
        freeMesh(mesh);
        return NULL;
    }
    return mesh;
}

/* One int after blanks; strtol so that an overlong number is refused rather
 * than wrapped. */
static int parseIndex(const char **cursor, long *value)
{
    char *end;
    errno = 0;
    const long parsed = strtol(*cursor, &end, 10);
    if (end == *cursor || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return 0;
    *value = parsed;
    *cursor = end;
    return 1;
}

/* "f a b c" or "f a//n b//n c//n" (normal numbers ignored), counted from 1. */
static int parseFace(const char *text, int32_t *v)
{
    const char *cursor = text;
    for (int k = 0; k < 3; ++k) {
        long index, normal;
        if (!parseIndex(&cursor, &index))
            return 0;
        if (cursor[0] == '/' && cursor[1] == '/') {
            cursor += 2;
            if (!parseIndex(&cursor, &normal))
                return 0;
        }
        v[k] = (int32_t)(index - 1);
    }
    return 1;
}

static int appendFace(TriangleMesh *mesh, const int32_t *v)
{
    if (!reserveMeshFaces(mesh, 1))
        return 0;
    MeshFace *face = &mesh->faces[mesh->faceCount++];
    for (int k = 0; k < 3; ++k)
        face->edge[k] = face->neighbour[k] = -1;
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) {
        face->v[0] = face->v[1] = face->v[2] = -1;
        face->flags = MeshFaceDeleted;
    } else {
        memcpy(face->v, v, sizeof face->v);
        face->flags = 0;
    }
    return 1;
}

/* 1 when the line was taken, 0 when it fails the file. */
static int readObjLine(TriangleMesh *mesh, const char *line)
{
    switch (line[0]) {
    case '\0':
    case '\n':
    case '\r':
    case '#':
        return 1;
    case 'f': {
        int32_t v[3];
        return parseFace(line + 1, v) && appendFace(mesh, v);
    }
    case 'v': {
        double p[3];
        if (sscanf(line + (line[1] == 'n' ? 2 : 1), "%lf %lf %lf", &p[0], &p[1], &p[2]) != 3)
            return 0;
        if (line[1] == 'n')
            return 1;
        /* strtod takes "nan" and "inf"; no bound or normal survives them. */
        if (!isfinite(p[0]) || !isfinite(p[1]) || !isfinite(p[2]))
            return 0;
        return addMeshVertex(mesh, p[0], p[1], p[2]) >= 0;
    }
    default:
        return 0;
    }
}

/* Faces may come before the vertices they name, so indices are checked once
 * the whole file is read: a face naming a vertex that does not exist would
 * make linking and normals read outside the vertex array. */
static int checkFacesAndSetFirstFaces(TriangleMesh *mesh)
{
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace *face = &mesh->faces[f];
        if (face->flags & MeshFaceDeleted)
            continue;
        for (int k = 0; k < 3; ++k)
            if (face->v[k] < 0 || face->v[k] >= mesh->vertexCount)
                return 0;
    }
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace *face = &mesh->faces[f];
        if (face->flags & MeshFaceDeleted)
            continue;
        for (int k = 0; k < 3; ++k)
            mesh->vertices[face->v[k]].firstFace = f;
    }
    return 1;
}

TriangleMesh *readMeshObj(const char *path, int strict)
{
    FILE *file = path ? fopen(path, "r") : NULL;
    if (!file)
        return NULL;
    TriangleMesh *mesh = createObjMesh();
    if (!mesh) {
        fclose(file);
        return NULL;
    }
    CLocaleScope locale;
    enterCLocale(&locale);
    char *line = NULL;
    size_t lineSize = 0;
    ssize_t length;
    int ok = 1;
    /* Whole lines: an overlong line is one line, never split into a second
     * one that would be read as a record of its own. */
    while (ok && (length = getline(&line, &lineSize, file)) >= 0) {
        ssize_t content = length;
        while (content > 0 && (line[content - 1] == '\n' || line[content - 1] == '\r'))
            --content;
        if (content > OBJ_LINE_LIMIT && line[0] != '#')
            ok = 0;
        else
            ok = readObjLine(mesh, line);
    }
    leaveCLocale(&locale);
    if (ferror(file))
        ok = 0;
    free(line);
    fclose(file);

    /* A file without a single vertex holds no mesh. */
    ok = ok && mesh->vertexCount > 0 && checkFacesAndSetFirstFaces(mesh);
    if (ok && mesh->faceCount > 0)
        ok = buildMeshLinksEx(mesh, strict) && reserveMeshEdges(mesh, (int32_t)(3 * (int64_t)mesh->faceCount / 2))
             && buildMeshEdges(mesh);
    if (!ok) {
        freeMesh(mesh);
        return NULL;
    }
    computeMeshVertexNormals(mesh);
    computeMeshBounds(mesh);
    return mesh;
}

int writeMeshObj(const TriangleMesh *mesh, const char *path)
{
    if (!mesh)
        return 0;
    FileOutput output;
    if (!openFileOutput(&output, path))
        return 0;
    int ok = 1;
    for (int32_t v = 0; v < mesh->vertexCount && ok; ++v) {
        const double *p = mesh->vertices[v].position;
        ok = fprintf(output.file, "v %lf %lf %lf\n", p[0], p[1], p[2]) >= 0;
    }
    for (int32_t f = 0; f < mesh->faceCount && ok; ++f) {
        const MeshFace *face = &mesh->faces[f];
        if (face->flags & MeshFaceDeleted)
            ok = fputs("f 1 1 1\n", output.file) >= 0;
        else
            ok = fprintf(output.file, "f %d %d %d\n", face->v[0] + 1, face->v[1] + 1, face->v[2] + 1) >= 0;
    }
    return closeFileOutput(&output, ok);
}
