/*
 * Stores a tetrahedral mesh in growable arrays and derives from it which elements meet at a node,
 * which share a face and which faces lie on the outside. Creation copies nodes and elements, then
 * builds per-node runs of elements, and linking searches only those runs for the partner of a
 * face. A neighbour of -1 means an open face, and the boundary list, the boundary flags and the
 * normals all depend on it. Normals need the flags, the flags need the links, and the links need
 * current incidence; adding nodes or elements updates none of these.
 */
#include "tetramesh.h"

#include "primitives.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* The table order faces into an element with positive volume: with nodes 0 to 3 at the origin and
   at 1 on x, y and z, face 0 turns counterclockwise seen from node 3. */
static const int faceTable[4][3] = { { 0, 1, 2 }, { 0, 3, 1 }, { 1, 3, 2 }, { 2, 3, 0 } };
/* Outward order of each face: its table order reversed. */
static const int outwardTable[4][3] = { { 0, 2, 1 }, { 0, 1, 3 }, { 1, 2, 3 }, { 2, 0, 3 } };

/* A failed realloc leaves the old block in place and owned by the mesh, so *array changes only on
   success. The added tail is zeroed because realloc does not do so. */
static int resize(void **array, int64_t oldCapacity, int64_t newCapacity, size_t size)
{
    if (newCapacity < 1 || newCapacity > INT32_MAX)
        return 0;
    if (!*array) {
        *array = calloc((size_t)newCapacity, size);
        return *array != NULL;
    }
    void *grown = realloc(*array, (size_t)newCapacity * size);
    if (!grown)
        return 0;
    if (newCapacity > oldCapacity)
        memset((char *)grown + (size_t)oldCapacity * size, 0, (size_t)(newCapacity - oldCapacity) * size);
    *array = grown;
    return 1;
}

/* Capacity grows to the next multiple of step, computed in 64 bits: with step 1000000, needed
   2000001 gives 3000000. The array may move when it grows, so pointers into it must be fetched
   again. */
static int reserve(void **array, int32_t count, int32_t *capacity, int32_t step, int32_t n, size_t size)
{
    if (n < 0)
        return 0;
    const int64_t needed = (int64_t)count + n;
    if (needed <= *capacity)
        return 1;
    const int64_t grown = (needed + step - 1) / step * step;
    if (!resize(array, *capacity, grown, size))
        return 0;
    *capacity = (int32_t)grown;
    return 1;
}

int reserveTetraMeshNodes(TetraMesh *mesh, int32_t n)
{
    return reserve((void **)&mesh->nodes, mesh->nodeCount, &mesh->nodeCapacity, mesh->nodeStep, n, sizeof(TetraNode));
}

int reserveTetraMeshElements(TetraMesh *mesh, int32_t n)
{
    return reserve((void **)&mesh->elements, mesh->elementCount, &mesh->elementCapacity, mesh->elementStep, n,
                   sizeof(TetraElement));
}

/* Initial capacity is twice the step, and the step is the count but at least TETRA_MIN_STEP: 0
   records give room for 2000000, 3000000 records for 6000000. A step above 1073741823 is refused
   since its double would pass int32. */
static int stepFor(int64_t n, int32_t *step, int32_t *capacity)
{
    const int64_t s = n > TETRA_MIN_STEP ? n : TETRA_MIN_STEP;
    if (2 * s > INT32_MAX)
        return 0;
    *step = (int32_t)s;
    *capacity = (int32_t)(2 * s);
    return 1;
}

static int validElement(const TetraMesh *mesh, const int32_t *nodes)
{
    for (int k = 0; k < 4; ++k)
        if (nodes[k] < 0 || nodes[k] >= mesh->nodeCount)
            return 0;
    return 1;
}

/* Expects checked node indices and room for e. Each node's firstElement ends up as the last stored
   element that names it. */
static void storeElement(TetraMesh *mesh, int32_t e, const int32_t *nodes)
{
    TetraElement *element = &mesh->elements[e];
    for (int k = 0; k < 4; ++k) {
        element->node[k] = nodes[k];
        element->neighbour[k] = -1;
        mesh->nodes[nodes[k]].firstElement = e;
    }
    element->flags = 0;
}

TetraMesh *createTetraMesh(const double *nodes, int strideBytes, int32_t nodeCount, const int32_t *elements,
                           int32_t elementCount)
{
    if (nodeCount < 0 || elementCount < 0 || (nodeCount > 0 && !nodes) || (elementCount > 0 && !elements))
        return NULL;
    if (strideBytes < 1)
        strideBytes = 3 * (int)sizeof(double);
    /* Zeroed memory leaves every array pointer null, so freeTetraMesh can clean up after a failure
       at any later step. */
    TetraMesh *mesh = calloc(1, sizeof *mesh);
    if (!mesh)
        return NULL;
    if (!stepFor(nodeCount, &mesh->nodeStep, &mesh->nodeCapacity)
        || !stepFor(elementCount, &mesh->elementStep, &mesh->elementCapacity)
        || !resize((void **)&mesh->nodes, 0, mesh->nodeCapacity, sizeof(TetraNode))
        || !resize((void **)&mesh->elements, 0, mesh->elementCapacity, sizeof(TetraElement))) {
        freeTetraMesh(mesh);
        return NULL;
    }
    const char *in = (const char *)nodes;
    for (int32_t i = 0; i < nodeCount; ++i, in += strideBytes)
        memcpy(mesh->nodes[i].position, in, sizeof mesh->nodes[i].position);
    /* Must be set before the elements are stored, because validElement compares against it. */
    mesh->nodeCount = nodeCount;
    /* Element files reach this through the mesh model: a node index outside
     * the array would make the incidence build write out of bounds. */
    for (int32_t e = 0; e < elementCount; ++e) {
        if (!validElement(mesh, &elements[4 * (int64_t)e])) {
            freeTetraMesh(mesh);
            return NULL;
        }
        storeElement(mesh, e, &elements[4 * (int64_t)e]);
    }
    mesh->elementCount = elementCount;
    /* Skipped when there are no nodes or no elements, as buildTetraMeshNodeIncidence returns 0
       without nodes and that would turn a valid empty mesh into a failure. */
    if (nodeCount > 0 && elementCount > 0
        && (!buildTetraMeshNodeIncidence(mesh) || !linkTetraMeshElements(mesh))) {
        freeTetraMesh(mesh);
        return NULL;
    }
    return mesh;
}

void freeTetraMesh(TetraMesh *mesh)
{
    if (!mesh)
        return;
    freeTetraMeshNodeIncidence(mesh);
    free(mesh->nodes);
    free(mesh->elements);
    free(mesh);
}

int32_t addTetraMeshNode(TetraMesh *mesh, double x, double y, double z)
{
    if (!reserveTetraMeshNodes(mesh, 1))
        return -1;
    const int32_t i = mesh->nodeCount++;
    TetraNode *node = &mesh->nodes[i];
    memset(node, 0, sizeof *node);
    node->position[0] = x;
    node->position[1] = y;
    node->position[2] = z;
    return i;
}

int32_t addTetraMeshElement(TetraMesh *mesh, int32_t a, int32_t b, int32_t c, int32_t d)
{
    const int32_t nodes[4] = { a, b, c, d };
    if (!validElement(mesh, nodes) || !reserveTetraMeshElements(mesh, 1))
        return -1;
    const int32_t e = mesh->elementCount++;
    storeElement(mesh, e, nodes);
    return e;
}

void freeTetraMeshNodeIncidence(TetraMesh *mesh)
{
    free(mesh->nodeElementCounts);
    free(mesh->nodeElementFirst);
    free(mesh->nodeElements);
    mesh->nodeElementCounts = mesh->nodeElementFirst = mesh->nodeElements = NULL;
}

/* Counts the elements of each node, turns the counts into start offsets, then fills the runs. Node
   v owns nodeElements from nodeElementFirst[v] up to, but not including, nodeElementFirst[v + 1];
   counts 2, 1, 3 give starts 0, 2, 3, 6. */
int buildTetraMeshNodeIncidence(TetraMesh *mesh)
{
    freeTetraMeshNodeIncidence(mesh);
    const int32_t n = mesh->nodeCount;
    if (n < 1)
        return 0;
    mesh->nodeElementCounts = calloc((size_t)n, sizeof(int32_t));
    mesh->nodeElementFirst = malloc(((size_t)n + 1) * sizeof(int32_t));
    mesh->nodeElements = malloc((size_t)(mesh->elementCount > 0 ? mesh->elementCount : 1) * 4 * sizeof(int32_t));
    int32_t *fill = calloc((size_t)n, sizeof(int32_t));
    if (!mesh->nodeElementCounts || !mesh->nodeElementFirst || !mesh->nodeElements || !fill) {
        free(fill);
        freeTetraMeshNodeIncidence(mesh);
        return 0;
    }
    for (int32_t e = 0; e < mesh->elementCount; ++e)
        for (int k = 0; k < 4; ++k)
            ++mesh->nodeElementCounts[mesh->elements[e].node[k]];
    mesh->nodeElementFirst[0] = 0;
    for (int32_t v = 0; v < n; ++v)
        mesh->nodeElementFirst[v + 1] = mesh->nodeElementFirst[v] + mesh->nodeElementCounts[v];
    for (int32_t e = 0; e < mesh->elementCount; ++e)
        for (int k = 0; k < 4; ++k) {
            const int32_t v = mesh->elements[e].node[k];
            mesh->nodeElements[mesh->nodeElementFirst[v] + fill[v]++] = e;
        }
    free(fill);
    return 1;
}

void getTetraFace(const TetraMesh *mesh, int32_t element, int face, int32_t *nodes)
{
    const TetraElement *e = &mesh->elements[element];
    for (int i = 0; i < 3; ++i)
        nodes[i] = e->node[faceTable[face][i]];
}

/* The face of g holding a, b, c in this cyclic order, or -1. */
static int faceInOrder(const TetraElement *g, int32_t a, int32_t b, int32_t c)
{
    /* All three rotations are tried, but never the mirrored order, so a face with the same nodes
       turned the other way is not found. */
    for (int k = 0; k < 4; ++k) {
        const int32_t f[3] = { g->node[faceTable[k][0]], g->node[faceTable[k][1]], g->node[faceTable[k][2]] };
        for (int r = 0; r < 3; ++r)
            if (f[r] == a && f[(r + 1) % 3] == b && f[(r + 2) % 3] == c)
                return k;
    }
    return -1;
}

/* Existing incidence is used as it stands and built only when absent, so it must match the
   elements. On 0 the links made so far remain. */
int linkTetraMeshElements(TetraMesh *mesh)
{
    if (!mesh->nodeElementCounts && !buildTetraMeshNodeIncidence(mesh))
        return mesh->elementCount == 0;
    for (int32_t e = 0; e < mesh->elementCount; ++e)
        for (int k = 0; k < 4; ++k) {
            TetraElement *element = &mesh->elements[e];
            if (element->neighbour[k] != -1)
                continue;
            int32_t f[3];
            getTetraFace(mesh, e, k, f);
            const int32_t a = f[0];
            const int32_t *run = mesh->nodeElements + mesh->nodeElementFirst[a];
            for (int32_t i = 0; i < mesh->nodeElementCounts[a]; ++i) {
                const int32_t g = run[i];
                if (g == e)
                    continue;
                /* The partner sees the face from its other side, so its order is reversed: for (5,
                   7, 9) the search is for (5, 9, 7), which also matches a face stored as (9, 7,
                   5). */
                const int j = faceInOrder(&mesh->elements[g], a, f[2], f[1]);
                if (j < 0)
                    continue;
                if (mesh->elements[g].neighbour[j] != -1)
                    return 0;
                element->neighbour[k] = g;
                mesh->elements[g].neighbour[j] = e;
                break;
            }
        }
    return 1;
}

int32_t *getTetraMeshBoundaryFaces(const TetraMesh *mesh, int32_t *count)
{
    int64_t faces = 0;
    for (int32_t e = 0; e < mesh->elementCount; ++e)
        for (int k = 0; k < 4; ++k)
            faces += mesh->elements[e].neighbour[k] == -1;
    *count = 0;
    /* The limit keeps three indices per face within int32. *count is 0 whenever null is returned. */
    if (faces == 0 || faces > INT32_MAX / 3)
        return NULL;
    int32_t *out = malloc((size_t)faces * 3 * sizeof *out);
    if (!out)
        return NULL;
    int64_t n = 0;
    for (int32_t e = 0; e < mesh->elementCount; ++e)
        for (int k = 0; k < 4; ++k) {
            if (mesh->elements[e].neighbour[k] != -1)
                continue;
            for (int i = 0; i < 3; ++i)
                out[3 * n + i] = mesh->elements[e].node[outwardTable[k][i]];
            ++n;
        }
    *count = (int32_t)n;
    return out;
}

/* Only sets bits, so flags from earlier links stay until cleared. Elements and nodes are flagged
   alike, and the clip marking counts uncut elements by the element bit. */
void markTetraMeshBoundary(TetraMesh *mesh)
{
    for (int32_t e = 0; e < mesh->elementCount; ++e)
        for (int k = 0; k < 4; ++k) {
            TetraElement *element = &mesh->elements[e];
            if (element->neighbour[k] != -1)
                continue;
            element->flags |= TetraBoundary;
            for (int i = 0; i < 3; ++i)
                mesh->nodes[element->node[faceTable[k][i]]].flags |= TetraBoundary;
        }
}

void computeTetraMeshNormals(TetraMesh *mesh)
{
    /* Only flagged nodes start from zero; the others keep the normal they hold. */
    for (int32_t v = 0; v < mesh->nodeCount; ++v)
        if (mesh->nodes[v].flags & TetraBoundary)
            memset(mesh->nodes[v].normal, 0, sizeof mesh->nodes[v].normal);
    for (int32_t e = 0; e < mesh->elementCount; ++e)
        for (int k = 0; k < 4; ++k) {
            if (mesh->elements[e].neighbour[k] != -1)
                continue;
            int32_t f[3];
            getTetraFace(mesh, e, k, f);
            double normal[3];
            /* The last two corners are swapped to turn the inward table order outward. */
            triangleNormal(mesh->nodes[f[0]].position, mesh->nodes[f[2]].position, mesh->nodes[f[1]].position,
                           normal);
            for (int i = 0; i < 3; ++i)
                for (int c = 0; c < 3; ++c)
                    mesh->nodes[f[i]].normal[c] += normal[c];
        }
    for (int32_t v = 0; v < mesh->nodeCount; ++v) {
        if (!(mesh->nodes[v].flags & TetraBoundary))
            continue;
        double *n = mesh->nodes[v].normal;
        const double length = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        /* Opposing face normals can cancel out; the zero vector is then kept rather than divided
           by zero. */
        if (length > 0.0)
            for (int c = 0; c < 3; ++c)
                n[c] /= length;
    }
}

void clearTetraElementFlags(TetraMesh *mesh, int32_t bits)
{
    for (int32_t e = 0; e < mesh->elementCount; ++e)
        mesh->elements[e].flags &= ~bits;
}

void sortTwoInts(int32_t *values)
{
    if (values[0] > values[1]) {
        const int32_t swap = values[0];
        values[0] = values[1];
        values[1] = swap;
    }
}

/* After two swaps the largest value is last, and the third orders the rest: 3, 2, 1 becomes 2, 3,
   1, then 2, 1, 3, then 1, 2, 3. */
void sortThreeIntsAscending(int32_t *values)
{
    sortTwoInts(values);
    sortTwoInts(values + 1);
    sortTwoInts(values);
}
