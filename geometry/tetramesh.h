/* TetraMesh: growable arrays of nodes and tetrahedral elements, linked
 * across faces, with node-to-element incidence runs. Face k of an element
 * is, as positions in its node quadruple, 0 = (0, 1, 2), 1 = (0, 3, 1),
 * 2 = (1, 3, 2), 3 = (2, 3, 0); two elements are neighbours across faces
 * holding the same nodes in opposite orientation. */
#ifndef GEOMETRY_TETRAMESH_H
#define GEOMETRY_TETRAMESH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TETRA_MIN_STEP 1000000

enum {
    TetraBoundary = 16   /* an element with a boundary face; a node on one */
};

typedef struct TetraNode {
    double position[3];
    double normal[3];
    int32_t firstElement;
    int32_t flags;
} TetraNode;

typedef struct TetraElement {
    int32_t node[4];
    int32_t neighbour[4];        /* across face k, -1 on the boundary */
    int32_t flags;
} TetraElement;

typedef struct TetraMesh {
    int32_t nodeCount, elementCount;
    int32_t nodeCapacity, elementCapacity;
    int32_t nodeStep, elementStep;
    TetraNode *nodes;
    TetraElement *elements;
    int32_t *nodeElementCounts;  /* incidence, or null */
    int32_t *nodeElementFirst;
    int32_t *nodeElements;
} TetraMesh;

/* Node stride below 1 means 24 bytes. With nodes and elements, incidence
 * and links are built. Null when memory runs out, when an element names a
 * node outside the node array, or when a face has more than one partner. */
TetraMesh *createTetraMesh(const double *nodes, int strideBytes, int32_t nodeCount, const int32_t *elements,
                           int32_t elementCount);
void freeTetraMesh(TetraMesh *mesh);

/* The new index, or -1 (memory, or a node outside the array). */
int32_t addTetraMeshNode(TetraMesh *mesh, double x, double y, double z);
int32_t addTetraMeshElement(TetraMesh *mesh, int32_t a, int32_t b, int32_t c, int32_t d);
int reserveTetraMeshNodes(TetraMesh *mesh, int32_t n);
int reserveTetraMeshElements(TetraMesh *mesh, int32_t n);

int buildTetraMeshNodeIncidence(TetraMesh *mesh);
void freeTetraMeshNodeIncidence(TetraMesh *mesh);
/* 1, or 0 when a face would get a second partner (or memory runs out). */
int linkTetraMeshElements(TetraMesh *mesh);

void getTetraFace(const TetraMesh *mesh, int32_t element, int face, int32_t *nodes);
/* Newly allocated triples of the faces without a neighbour, facing out of
 * their elements; null when there is none (or memory runs out). */
int32_t *getTetraMeshBoundaryFaces(const TetraMesh *mesh, int32_t *count);
void markTetraMeshBoundary(TetraMesh *mesh);
/* Unit normals of the boundary nodes from their outward boundary faces;
 * needs markTetraMeshBoundary first. */
void computeTetraMeshNormals(TetraMesh *mesh);
void clearTetraElementFlags(TetraMesh *mesh, int32_t bits);

void sortTwoInts(int32_t *values);
void sortThreeIntsAscending(int32_t *values);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_TETRAMESH_H */
