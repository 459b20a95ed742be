/* MeshSection records, their maps and marks, composed maps through the
 * chain of parents, and section indexes. */
#include "meshsection.h"

#include <stdlib.h>
#include <string.h>

/* Ties the faces and vertices of a derived mesh to those of its parent through integer arrays, and
   answers questions across several generations by following the parent pointers. The arrays are
   optional: the setters allocate them on first use, and composing through a section that lacks the
   needed map yields null. buildSectionIndex turns a face map round, into a list of derived faces
   per ancestor face. A section owns its arrays but borrows base and parent, which must stay alive
   while it is used. */
static int32_t *allocInts(int64_t count)
{
    /* At least one element is requested, so a null result means out of memory even for a count of
       zero. */
    return calloc((size_t)(count > 0 ? count : 1), sizeof(int32_t));
}

MeshSection *createMeshSection(const TriangleMesh *base, TriangleMesh *mesh, MeshSection *parent,
                               int32_t vertexCount, int32_t faceCount)
{
    if (vertexCount < 0 || faceCount < 0)
        return NULL;
    MeshSection *section = calloc(1, sizeof *section);
    if (!section)
        return NULL;
    section->base = base;
    section->mesh = mesh;
    section->parent = parent;
    section->vertexCount = vertexCount;
    section->faceCount = faceCount;
    return section;
}

MeshSection *createSectionFromBspTree(const BspTree *tree, const TriangleMesh *base, MeshSection *parent)
{
    MeshSection *section = createMeshSection(base, NULL, parent, tree->pointCount, tree->polygonCount);
    /* The null source merely allocates the face map; the loop below fills it. */
    if (!section || !setSectionVertexMap(section, tree->owners) || !setSectionFaceMap(section, NULL)) {
        freeMeshSection(section, 0);
        return NULL;
    }
    for (int32_t i = 0; i < tree->polygonCount; ++i)
        section->faceMap[i] = bspPolygonRecord(tree, tree->polygonTable[i])[2];
    return section;
}

void freeMeshSection(MeshSection *section, int withMesh)
{
    if (!section)
        return;
    if (withMesh)
        freeMesh(section->mesh);
    free(section->vertexMap);
    free(section->faceMap);
    free(section->rootFaces);
    free(section->barycentric);
    free(section->vertexMarks);
    free(section->faceMarks);
    free(section);
}

/* Face map and marks survive, so faces can still be composed through this section while vertices
   cannot. Clearing the fields keeps a later freeMeshSection from freeing them twice. */
void releaseSectionMesh(MeshSection *section)
{
    freeMesh(section->mesh);
    free(section->vertexMap);
    section->mesh = NULL;
    section->vertexMap = NULL;
}

/* Allocates when absent; copies the values, or fills when there are none. */
static int setArray(int32_t **array, int32_t count, const int32_t *values, int32_t fill, int fillWhenNull)
{
    /* An existing array is overwritten in place, so the section's count must not have grown since
       it was allocated. */
    if (!*array) {
        *array = allocInts(count);
        if (!*array)
            return 0;
    }
    if (values)
        memcpy(*array, values, (size_t)count * sizeof(int32_t));
    else if (fillWhenNull)
        for (int32_t i = 0; i < count; ++i)
            (*array)[i] = fill;
    return 1;
}

int setSectionVertexMap(MeshSection *section, const int32_t *values)
{
    return setArray(&section->vertexMap, section->vertexCount, values, -1, 1);
}

int setSectionFaceMap(MeshSection *section, const int32_t *values)
{
    /* With a null source, a face map that already exists keeps its old values. */
    return setArray(&section->faceMap, section->faceCount, values, 0, 0);
}

int setSectionVertexMarks(MeshSection *section, const int32_t *values)
{
    return setArray(&section->vertexMarks, section->vertexCount, values, 0, 1);
}

int setSectionFaceMarks(MeshSection *section, const int32_t *values)
{
    return setArray(&section->faceMarks, section->faceCount, values, 0, 1);
}

/* 1 when the ancestor (null: the root's base) lies on the section's chain. */
static int onChain(const MeshSection *ancestor, const MeshSection *section)
{
    if (!ancestor)
        return 1;
    /* The search starts at the parent, so a section is not its own ancestor. */
    for (const MeshSection *s = section->parent; s; s = s->parent)
        if (s == ancestor)
            return 1;
    return 0;
}

/* The section's own map taken up through each parent until the ancestor. */
static int32_t *composeMap(const MeshSection *ancestor, const MeshSection *section, int faces)
{
    const int32_t *own = faces ? section->faceMap : section->vertexMap;
    const int32_t count = faces ? section->faceCount : section->vertexCount;
    /* The chain check must precede the walk below, which stops only on reaching the ancestor and
       would otherwise run past the root into a null pointer. */
    if (!section->parent || !own || !onChain(ancestor, section))
        return NULL;
    int32_t *map = allocInts(count);
    if (!map)
        return NULL;
    memcpy(map, own, (size_t)count * sizeof(int32_t));
    /* The ancestor's own map is not applied: for a chain C, B, A and ancestor A, C's map is taken
       through B's alone. A null ancestor also applies A's, ending in the base mesh. */
    for (const MeshSection *s = section->parent; s != ancestor; s = s->parent) {
        const int32_t *through = faces ? s->faceMap : s->vertexMap;
        const int32_t size = faces ? s->faceCount : s->vertexCount;
        if (!through) {
            free(map);
            return NULL;
        }
        for (int32_t i = 0; i < count; ++i)
            map[i] = map[i] >= 0 && map[i] < size ? through[map[i]] : -1;
    }
    return map;
}

int32_t *composeSectionFaceMap(const MeshSection *ancestor, const MeshSection *section)
{
    return composeMap(ancestor, section, 1);
}

int32_t *composeSectionVertexMap(const MeshSection *ancestor, const MeshSection *section)
{
    return composeMap(ancestor, section, 0);
}

int32_t *combineSectionFaceMarks(const MeshSection *ancestor, const MeshSection *section)
{
    if (!section->faceMap || !onChain(ancestor, section))
        return NULL;
    int32_t *marks = allocInts(section->faceCount);
    int32_t *faces = allocInts(section->faceCount);
    if (!marks || !faces) {
        free(marks);
        free(faces);
        return NULL;
    }
    for (int32_t i = 0; i < section->faceCount; ++i) {
        marks[i] = section->faceMarks ? section->faceMarks[i] : 0;
        faces[i] = section->faceMap[i];
    }
    const MeshSection *s = section;
    /* For a null ancestor the walk ends at the root, the last section whose marks are merged. */
    while (s != ancestor && s->parent) {
        const MeshSection *up = s->parent;
        for (int32_t i = 0; i < section->faceCount; ++i) {
            const int32_t f = faces[i];
            const int inside = f >= 0 && f < up->faceCount;
            if (inside && up->faceMarks)
                marks[i] |= up->faceMarks[f];
            /* Marks are read before this step because f indexes up's arrays. A face that leads
               nowhere becomes -1 and keeps the marks gathered so far. */
            faces[i] = inside && up->faceMap ? up->faceMap[f] : -1;
        }
        s = up;
    }
    free(faces);
    return marks;
}

static int32_t ancestorFaceCount(const MeshSection *ancestor, const MeshSection *section)
{
    if (ancestor)
        return ancestor->faceCount;
    return section->base ? section->base->faceCount : 0;
}

int32_t *buildSectionIndex(const MeshSection *ancestor, const MeshSection *section, const int32_t *faceMap)
{
    const int32_t t = ancestorFaceCount(ancestor, section);
    const int32_t f = section->faceCount;
    int32_t *composed = NULL;
    if (!faceMap) {
        /* This also covers a root section with a null ancestor, for which composeSectionFaceMap
           would return null for want of a parent. */
        if (ancestor == section->parent)
            faceMap = section->faceMap;
        else
            faceMap = composed = composeSectionFaceMap(ancestor, section);
    }
    int32_t *index = faceMap ? allocInts((int64_t)f + 2 * (int64_t)t) : NULL;
    if (!index) {
        free(composed);
        return NULL;
    }
    int32_t *offsets = index + f + t;
    /* Counts first, in the offsets' place, then the running offsets. */
    for (int32_t i = 0; i < f; ++i)
        if (faceMap[i] >= 0 && faceMap[i] < t)
            ++offsets[faceMap[i]];
    int32_t next = 0;
    for (int32_t k = 0; k < t; ++k) {
        /* The count must be read before its cell is overwritten by the offset. For faceMap {1, 0,
           1} and t = 2, counts {1, 2} become offsets {0, 2}, and the blocks end up as [1, 1] and
           [2, 0, 2]. */
        const int32_t count = offsets[k];
        offsets[k] = next;
        index[next] = 0;
        next += 1 + count;
    }
    /* One entry is left over for each face mapped outside the ancestor. */
    for (int32_t i = next; i < f + t; ++i)
        index[i] = -1;
    for (int32_t i = 0; i < f; ++i) {
        const int32_t k = faceMap[i];
        if (k < 0 || k >= t)
            continue;
        int32_t *block = index + offsets[k];
        /* block[0] serves as the fill position and ends as the count; taking i upwards keeps each
           block sorted. */
        block[1 + block[0]++] = i;
    }
    free(composed);
    return index;
}

int32_t *sectionIndexOffsets(const MeshSection *ancestor, const MeshSection *section, int32_t *index)
{
    /* Needs the same ancestor and section the index was built with. The result points into index
       and must not be freed separately. */
    return index + section->faceCount + ancestorFaceCount(ancestor, section);
}
