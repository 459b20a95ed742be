/* MeshSection: ties a derived mesh to the mesh it was made from.
 *
 * Sections chain from a derived mesh up to a root section, whose maps lead
 * into the base mesh. A section index lists, for every face of an ancestor
 * (the base mesh for a null ancestor), the section's faces made from it:
 * blocks of [count, faces in increasing order] per ancestor face, padded
 * with -1 to F + T entries, then the T block offsets. The derived mesh
 * model orders the ancestor's faces with the BSP tree and draws each
 * face's block. */
#ifndef GEOMETRY_MESHSECTION_H
#define GEOMETRY_MESHSECTION_H

#include "bsptree.h"
#include "trianglemesh.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { MeshEdgeSection = 0x100 };

typedef struct MeshSection {
    const TriangleMesh *base;    /* the root mesh; its faces count for a null ancestor */
    struct MeshSection *parent;  /* null at the root */
    int32_t vertexCount;
    int32_t faceCount;
    TriangleMesh *mesh;          /* owned when released with its mesh */
    int32_t *vertexMap;          /* vertex in the parent, -1 for a vertex made anew */
    int32_t *faceMap;            /* face in the parent */
    int32_t *rootFaces;          /* per vertex: the base face holding it */
    double *barycentric;         /* 3 per vertex, in that face */
    int32_t *vertexMarks;
    int32_t *faceMarks;
} MeshSection;

/* The arrays start absent. Null for negative counts or out of memory. */
MeshSection *createMeshSection(const TriangleMesh *base, TriangleMesh *mesh, MeshSection *parent,
                               int32_t vertexCount, int32_t faceCount);
/* Faces are the tree's polygons (face map: each polygon's source face),
 * vertices its points (vertex map: the points' owners). */
MeshSection *createSectionFromBspTree(const BspTree *tree, const TriangleMesh *base, MeshSection *parent);
void freeMeshSection(MeshSection *section, int withMesh);
/* Frees the mesh and the vertex map and clears both fields. */
void releaseSectionMesh(MeshSection *section);

/* Allocate when absent and copy; a null source gives -1 for the vertex
 * map, 0 for the marks and leaves the face map as allocated (zero). 1, or
 * 0 out of memory. */
int setSectionVertexMap(MeshSection *section, const int32_t *values);
int setSectionFaceMap(MeshSection *section, const int32_t *values);
int setSectionVertexMarks(MeshSection *section, const int32_t *values);
int setSectionFaceMarks(MeshSection *section, const int32_t *values);

/* New arrays: each face (vertex) of the section as a face (vertex) of the
 * ancestor, null for the base mesh; -1 where a map leads nowhere. Null for
 * a section without parent, an ancestor not in its chain, a section of
 * the chain without that map, or out of memory. */
int32_t *composeSectionFaceMap(const MeshSection *ancestor, const MeshSection *section);
int32_t *composeSectionVertexMap(const MeshSection *ancestor, const MeshSection *section);
/* A new array: the section's face marks ORed with the marks of its faces'
 * ancestors in every section up to and including the ancestor (to the
 * root for null). Null as composeSectionFaceMap, or out of memory. */
int32_t *combineSectionFaceMarks(const MeshSection *ancestor, const MeshSection *section);

/* faceMap may be null: the section's own map when the ancestor is its
 * parent, else the composed one. Faces mapped outside the ancestor are
 * left out. Null out of memory or when no map can be had. */
int32_t *buildSectionIndex(const MeshSection *ancestor, const MeshSection *section, const int32_t *faceMap);
int32_t *sectionIndexOffsets(const MeshSection *ancestor, const MeshSection *section, int32_t *index);

/* For every vertex the base face holding it and its barycentric weights
 * there: taken from the nearest ancestor that has them, a base vertex's
 * first face with weight 1 at its corner, and for a vertex made anew the
 * nearest base face (through the base's face octree when it has one). 1,
 * or 0 out of memory. */
int computeSectionBarycentrics(MeshSection *section);

/* labels (faceCount entries) receive connected components of the live
 * faces, not linked across edges flagged MeshEdgeSection; -1 for deleted
 * faces. The number of labels, or -1 out of memory. */
int32_t labelMeshComponents(const TriangleMesh *mesh, int32_t *labels);
double getLabelledFacesArea(const TriangleMesh *mesh, const int32_t *labels, int32_t label);

/* A point of a polyline over a mesh: at a vertex, or else on an edge. */
typedef struct SectionPolylinePoint {
    double position[3];
    int32_t vertex;              /* the mesh vertex it lies at, or -1 */
    int32_t edge;                /* otherwise the mesh edge it lies on */
} SectionPolylinePoint;

/* Cuts the mesh along closed polylines: loop k runs over points
 * loopStarts[k] .. loopStarts[k + 1] - 1 and back to its first (at least
 * three points). Consecutive points lie on one face or one edge. The new
 * mesh holds the old vertices, then one vertex per distinct edge point in
 * edge order, then one per place where segments cross inside a face;
 * faces met by a segment or with points on their sides are
 * re-triangulated in their plane, faces and edges linked, and the edges
 * along the polylines flagged MeshEdgeSection. *faceMap (may be null)
 * receives a new array: each new face's old face. Null when the mesh has
 * no edges, a point lies at no vertex or edge, two consecutive points
 * share no face, a piece cannot be triangulated, or memory runs out. */
TriangleMesh *buildSectionMesh(const TriangleMesh *mesh, const SectionPolylinePoint *points, const int32_t *loopStarts,
                               int32_t loopCount, int32_t **faceMap);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_MESHSECTION_H */
