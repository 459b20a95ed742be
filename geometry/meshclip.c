/* Clipping a triangle mesh's surface by planes: faces are marked like the
 * elements of a tetrahedral mesh, and intersected faces are clipped as
 * polygons. A surface has no inside, so nothing is capped. */
#include "meshclip.h"

#include <math.h>
#include <string.h>

/* Positive on the side that is cut away. The value is a true distance only for a unit normal, but
   callers here use just its sign, so any length does. */
static double planeSide(const double *x, const double *point, const double *normal)
{
    return normal[0] * (x[0] - point[0]) + normal[1] * (x[1] - point[1]) + normal[2] * (x[2] - point[2]);
}

/* Flags each live face and returns how many are not wholly cut away. Flags are only added, so
   marks from an earlier set of planes must be cleared first. */
int32_t markMeshFacesByPlanes(TriangleMesh *mesh, const double *points, const double *normals, int32_t count)
{
    if (count < 0 || (count > 0 && (!points || !normals)))
        return 0;
    int32_t marked = 0;
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        MeshFace *face = &mesh->faces[f];
        if (face->flags & MeshFaceDeleted)
            continue;
        int intersected = 0, cutAway = 0;
        for (int32_t p = 0; p < count && !cutAway; ++p) {
            int outside = 0;
            /* A corner exactly on the plane does not count as outside, so a face lying in the
               plane or touching it from the kept side stays unmarked. */
            for (int k = 0; k < 3; ++k)
                outside += planeSide(mesh->vertices[face->v[k]].position, &points[3 * (int64_t)p],
                                     &normals[3 * (int64_t)p])
                           > 0;
            /* All three corners beyond one plane remove the face, even if an earlier plane merely
               crossed it; one or two make it intersected. */
            cutAway = outside == 3;
            intersected |= outside > 0;
        }
        if (cutAway) {
            face->flags |= MeshFaceCutAway;
            continue;
        }
        if (intersected)
            face->flags |= MeshFaceIntersected;
        ++marked;
    }
    return marked;
}

void initPolygonFromFace(const TriangleMesh *mesh, int32_t face, ClipPolygon *polygon)
{
    const MeshFace *f = &mesh->faces[face];
    for (int k = 0; k < 3; ++k) {
        const MeshVertex *v = &mesh->vertices[f->v[k]];
        memcpy(polygon->vertices[k].position, v->position, sizeof v->position);
        memcpy(polygon->vertices[k].normal, v->normal, sizeof v->normal);
        polygon->vertices[k].source = f->v[k];
        const int32_t e = f->edge[k];
        polygon->edges[k].source = e;
        /* Edge i of the polygon leaves vertex i, so an edge record starting at the other end runs
           against it: side 7 -> 9 with an edge stored as 9 -> 7 gives 1. */
        polygon->edges[k].reversed = e >= 0 && mesh->edges && mesh->edges[e].a != f->v[k];
    }
    polygon->vertexCount = 3;
}

static int append(ClipPolygon *out, const ClipPolygonVertex *vertex, int32_t edge, int reversed)
{
    /* A convex polygon gains at most one vertex per plane, so a triangle reaches the limit of 16
       only after 13 cuts. */
    if (out->vertexCount >= CLIP_MAX_FACE_VERTICES)
        return 0;
    out->vertices[out->vertexCount] = *vertex;
    out->edges[out->vertexCount].source = edge;
    out->edges[out->vertexCount].reversed = reversed;
    ++out->vertexCount;
    return 1;
}

static ClipPolygonVertex crossing(const ClipPolygonVertex *a, const ClipPolygonVertex *b, const double *point,
                                  const double *normal)
{
    ClipPolygonVertex v;
    const double t = interpolatePlaneCrossing(a->position, b->position, point, normal, v.position);
    double length = 0;
    for (int k = 0; k < 3; ++k) {
        /* Blends the end normals with the same t as the position: t = 0.25 takes three quarters of
           a and one quarter of b. */
        v.normal[k] = a->normal[k] + t * (b->normal[k] - a->normal[k]);
        length += v.normal[k] * v.normal[k];
    }
    length = sqrt(length);
    /* Opposite normals can cancel to zero; that result is kept rather than divided by 0. */
    if (length > 0)
        for (int k = 0; k < 3; ++k)
            v.normal[k] /= length;
    /* Tells addPolygon to create a mesh vertex for this point. */
    v.source = -1;
    return v;
}

/* Walks the sides once, copying kept vertices and inserting a cut wherever a side changes from
   kept to removed or back. With vertex 0 of a triangle removed, the output is the cut on side 0,
   vertex 1, vertex 2 and the cut on side 2: four vertices. in and out must be different polygons,
   since in is still read while out is written. */
ClipPolygon *clipPolygonByPlane(ClipPolygon *in, ClipPolygon *out, const double *point, const double *normal)
{
    const int32_t m = in->vertexCount;
    int removed[CLIP_MAX_FACE_VERTICES];
    int32_t removedCount = 0;
    for (int32_t i = 0; i < m; ++i) {
        const double s = planeSide(in->vertices[i].position, point, normal);
        /* Stricter than the marking: a vertex on the plane is removed here, and so is one whose
           distance is not a number. */
        removed[i] = s >= 0 || isnan(s);
        removedCount += removed[i];
    }
    if (removedCount == 0)
        return in;
    if (removedCount == m)
        return NULL;
    out->vertexCount = 0;
    for (int32_t i = 0; i < m; ++i) {
        const int32_t j = (i + 1) % m;
        const ClipPolygonEdge *edge = &in->edges[i];
        if (!removed[i] && !append(out, &in->vertices[i], edge->source, edge->reversed))
            return NULL;
        if (removed[i] == removed[j])
            continue;
        const ClipPolygonVertex cut = crossing(&in->vertices[i], &in->vertices[j], point, normal);
        /* Leaving: the cut starts the segment along the plane; entering: the
         * cut starts the rest of the crossed edge. */
        if (!(removed[i] ? append(out, &cut, edge->source, edge->reversed) : append(out, &cut, -1, 0)))
            return NULL;
    }
    return out;
}

/* The polygon fanned from its first vertex, keeping the face's turn. */
static int addPolygon(TriangleMesh *mesh, ClipPolygon *polygon)
{
    int32_t w[CLIP_MAX_FACE_VERTICES];
    for (int32_t i = 0; i < polygon->vertexCount; ++i) {
        const ClipPolygonVertex *v = &polygon->vertices[i];
        /* A source index is used unchanged, which holds because the section mesh starts with all
           the source's vertices in the same order. Cut points are added per polygon, so two faces
           sharing a cut side get separate vertices there. */
        w[i] = v->source >= 0 ? v->source : addMeshVertexWithNormal(mesh, v->position, v->normal);
        if (w[i] < 0)
            return 0;
        /* Indexed afresh each time, since adding a vertex may have moved the array. */
        mesh->vertices[w[i]].flags &= ~MeshVertexClipUnused;
    }
    if (!reserveMeshFaces(mesh, polygon->vertexCount - 2))
        return 0;
    int32_t previous = -1;
    for (int32_t k = 2; k < polygon->vertexCount; ++k) {
        /* Four vertices give (w0, w1, w2) and (w0, w2, w3), joined along w0-w2. */
        const int32_t triangle = addMeshFace(mesh, w[0], w[k - 1], w[k]);
        if (triangle < 0)
            return 0;
        if (previous >= 0) {
            /* The new triangle runs w[0] -> w[k - 1] and the previous one runs it backwards, the
               order of faces addMeshEdge requires. */
            const int32_t diagonal = addMeshEdge(mesh, triangle, previous, w[0], w[k - 1]);
            if (diagonal < 0)
                return 0;
            mesh->edges[diagonal].flags |= MeshEdgeFanDiagonal;
        }
        previous = triangle;
    }
    return 1;
}

/* Copies all source vertices, marks the source's faces, then clips and fans each one that is left.
   The source keeps its geometry, but its intersected and cut-away flags are rewritten. The caller
   owns the returned mesh. */
TriangleMesh *buildMeshSectionByPlanes(TriangleMesh *source, const double *points, const double *normals,
                                       int32_t count)
{
    if (!source || source->vertexCount < 1 || count < 0 || (count > 0 && (!points || !normals)))
        return NULL;
    TriangleMesh *mesh = createMeshFromArrays(1, source->vertices[0].position, (int)sizeof(MeshVertex),
                                              source->vertexCount, NULL, 0, 0, NULL, MeshBuildEdges);
    if (!mesh)
        return NULL;
    /* createMeshFromArrays takes positions only, so the normals are carried over separately. */
    copyStridedTriples(mesh->vertices[0].normal, (int)sizeof(MeshVertex), source->vertices[0].normal,
                       (int)sizeof(MeshVertex), source->vertexCount);
    /* Set before any face is added; addPolygon then clears it on the vertices it uses. */
    setMeshVertexFlags(mesh, MeshVertexClipUnused);
    clearMeshFaceFlags(source, MeshFaceIntersected | MeshFaceCutAway);
    const int32_t marked = markMeshFacesByPlanes(source, points, normals, count);
    /* One face per marked source face is a starting size; addPolygon reserves more when clipping
       yields several triangles. */
    int ok = reserveMeshFaces(mesh, marked);
    ClipPolygon buffers[2];
    for (int32_t f = 0; f < source->faceCount && ok; ++f) {
        const MeshFace *face = &source->faces[f];
        if (face->flags & (MeshFaceDeleted | MeshFaceCutAway))
            continue;
        ClipPolygon *current = &buffers[0];
        initPolygonFromFace(source, f, current);
        if (face->flags & MeshFaceIntersected)
            for (int32_t p = 0; p < count && current; ++p)
                current = clipPolygonByPlane(current, current == &buffers[0] ? &buffers[1] : &buffers[0],
                                             &points[3 * (int64_t)p], &normals[3 * (int64_t)p]);
        /* A null polygon means nothing is left of this face, which is no failure; only a failed
           addPolygon ends the loop and discards the mesh. */
        if (current)
            ok = addPolygon(mesh, current);
    }
    if (!ok) {
        freeMesh(mesh);
        return NULL;
    }
    computeMeshBounds(mesh);
    return mesh;
}
