/* Mesh decimation by edge collapse: passes over a linked mesh with edges
 * (creation flags 7) that collapse short edges, cheapest relative to their
 * neighbourhood first, into their first vertex moved to the edge's midpoint,
 * keeping the mesh a manifold. Costs are computed once per pass and the
 * edges round each collapse wait for the next pass. */
#ifndef GEOMETRY_MESHDECIMATE_H
#define GEOMETRY_MESHDECIMATE_H

#include "trianglemesh.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Keeps the largest face-connected piece, flags multi-fan vertices and runs
 * passes until at most maximumFaces remain or a pass removes less than a
 * fifth of the faces. With compact the deleted records are packed away
 * (edges after every pass; faces, vertices and the edges once more at the
 * end). The live face count. */
int32_t decimateSurface(TriangleMesh *mesh, int32_t maximumFaces, int compact);

/* One pass: the live faces after it, or -1 when nothing was collapsed
 * (memory included). */
int32_t decimateMeshPass(TriangleMesh *mesh, int32_t maximumFaces);

/* sqrt(|e|^2 / w), w the largest squared length of the four other sides of
 * the edge's two faces; -1.0 on a border. */
double edgeCollapseCost(const TriangleMesh *mesh, int32_t edge);

/* Flags 8 every live vertex whose faces form more than one fan: the number
 * flagged, or -1 when memory runs out. */
int32_t markMultiFanVertices(TriangleMesh *mesh);

/* The vertices round a vertex with the edge to each, every edge at the
 * vertex once: its number of entries, or 0 for a vertex without faces, a
 * fan longer than capacity, or links that do not lead round the vertex. */
int getMeshVertexRingWithEdges(const TriangleMesh *mesh, int32_t vertex, int32_t *edges, int32_t *vertices,
                               int capacity);

/* 1 when a vertex other than the edge's two opposite vertices appears twice
 * in the list (the union of the rings of its ends): the collapse would not
 * keep the mesh a manifold. 0 when it would. */
int checkCollapseLink(TriangleMesh *mesh, int32_t edge, const int32_t *ring, int count);

/* Collapses the edge into target (one of its ends) at the edge's midpoint:
 * 1, or 0 with the mesh unchanged when the edge lacks either face, a face
 * beyond them, or (with check) the ends share a neighbour besides the two
 * opposite vertices. */
int collapseMeshEdge(TriangleMesh *mesh, int32_t edge, int32_t target, int check);

/* Writes newVertex for vertex in the faces of its fan from startFace, and in
 * those faces' edge records, then flags vertex deleted. */
void replaceMeshVertex(TriangleMesh *mesh, int32_t vertex, int32_t newVertex, int32_t startFace);

/* Appends face (v[0], v[1], v[2]) with its edges and neighbours (-1 for
 * none), fills the edges' face and opposite entries and the neighbours'
 * links, makes it the first face of its vertices, puts it into the face
 * octree when there is one and into recentFaces while that has room. The
 * face, or -1 for vertices not distinct and in range, edges or neighbours
 * out of range, or no memory. */
int32_t addMeshFaceWithEdges(TriangleMesh *mesh, const int32_t *v, const int32_t *edges, const int32_t *neighbours);
/* Drops the face from recentFaces (the last entry takes its place): 1, or 0
 * when it is not there. */
int removeRecentFace(TriangleMesh *mesh, int32_t face);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_MESHDECIMATE_H */
