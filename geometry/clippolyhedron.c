/* Clipping a convex polyhedron (a tetrahedron and what earlier planes left
 * of it) by one plane, in fixed arrays. */
#include "meshclip.h"

#include <math.h>
#include <string.h>

/* Cuts a convex solid by a plane and keeps the part on the side the normal points away from. A
   tetrahedron is first turned into vertices, edges and face loops that refer to each other by
   index; each cut then reads one polyhedron and builds the next in a second one. Vertices are
   classified first, then edges are kept, shortened or dropped, then face loops are rebuilt from
   the results, and the new edges are chained into a face that closes the hole. Marks left on the
   input carry the new numbers from one stage to the next. */
static const int tetraFaceVertices[4][3] = { { 0, 1, 2 }, { 0, 3, 1 }, { 1, 3, 2 }, { 2, 3, 0 } };
static const int tetraEdgeVertices[6][2] = { { 0, 1 }, { 1, 2 }, { 2, 0 }, { 0, 3 }, { 1, 3 }, { 2, 3 } };
/* Edge i of a face joins its vertices i and i + 1, wrapping round. Two faces sharing an edge run
   along it in opposite directions: edge 0 goes 0 to 1 in face 0 and 1 to 0 in face 1. Clipping
   relies on this pairing. */
static const int tetraFaceEdges[4][3] = { { 0, 1, 2 }, { 3, 4, 0 }, { 4, 5, 1 }, { 5, 3, 2 } };

/* Strides are in bytes and used as given, with no default for 0. Source and destination must not
   overlap; a count of 0 or less copies nothing. */
void copyStridedTriples(double *destination, int destinationStrideBytes, const double *source,
                        int sourceStrideBytes, int32_t count)
{
    char *to = (char *)destination;
    const char *from = (const char *)source;
    for (int32_t i = 0; i < count; ++i)
        memcpy(to + (int64_t)i * destinationStrideBytes, from + (int64_t)i * sourceStrideBytes, 3 * sizeof(double));
}

/* Signed distance times the length of normal, positive on the side normal points to. */
static double planeSide(const double *x, const double *point, const double *normal)
{
    return normal[0] * (x[0] - point[0]) + normal[1] * (x[1] - point[1]) + normal[2] * (x[2] - point[2]);
}

/* Returns the fraction of the way from a to b. Side values -1 and 3 give t = 1 / 4; the length of
   normal cancels out. Signs are dropped, so the ends must lie on opposite sides for the result to
   be a crossing. If both lie on the plane, t is 0 and out is a. */
double interpolatePlaneCrossing(const double *a, const double *b, const double *point, const double *normal,
                                double *out)
{
    const double sa = fabs(planeSide(a, point, normal)), sb = fabs(planeSide(b, point, normal));
    const double t = sa + sb > 0 ? sa / (sa + sb) : 0;
    for (int k = 0; k < 3; ++k)
        out[k] = a[k] + t * (b[k] - a[k]);
    return t;
}

/* Here a vertex's source is its mesh node and an edge's sourceEdge is 0 to 5. After a cut both are
   indices into the polyhedron that was cut, so tracing back to the mesh goes through each stage. */
void initPolyhedronFromTetra(const TetraMesh *mesh, int32_t element, ClipPolyhedron *polyhedron)
{
    const TetraElement *e = &mesh->elements[element];
    for (int i = 0; i < 4; ++i) {
        ClipVertex *v = &polyhedron->vertices[i];
        const TetraNode *node = &mesh->nodes[e->node[i]];
        memcpy(v->position, node->position, sizeof v->position);
        /* Only boundary nodes bring a normal; others get zeros and are left out of normal
           interpolation. */
        v->hasNormal = (node->flags & TetraBoundary) != 0;
        if (v->hasNormal)
            memcpy(v->normal, node->normal, sizeof v->normal);
        else
            memset(v->normal, 0, sizeof v->normal);
        v->source = e->node[i];
        v->newIndex = -1;
        v->removed = 0;
    }
    for (int i = 0; i < 6; ++i) {
        ClipEdge *edge = &polyhedron->edges[i];
        edge->v[0] = tetraEdgeVertices[i][0];
        edge->v[1] = tetraEdgeVertices[i][1];
        edge->sourceEdge = i;
        edge->outputEdge = edge->cutVertex = -1;
    }
    for (int k = 0; k < 4; ++k) {
        ClipFace *face = &polyhedron->faces[k];
        face->origin = k;
        face->vertexCount = 3;
        for (int i = 0; i < 3; ++i) {
            face->vertices[i] = tetraFaceVertices[k][i];
            face->edges[i] = tetraFaceEdges[k][i];
        }
    }
    polyhedron->vertexCount = 4;
    polyhedron->edgeCount = 6;
    polyhedron->faceCount = 4;
}

/* Only claims the slot; the caller fills in the vertex. */
static int32_t addVertex(ClipPolyhedron *out)
{
    return out->vertexCount < CLIP_MAX_VERTICES ? out->vertexCount++ : -1;
}

static int32_t addEdge(ClipPolyhedron *out, int32_t a, int32_t b, int32_t source)
{
    if (out->edgeCount >= CLIP_MAX_EDGES)
        return -1;
    ClipEdge *edge = &out->edges[out->edgeCount];
    edge->v[0] = a;
    edge->v[1] = b;
    edge->sourceEdge = source;
    edge->outputEdge = edge->cutVertex = -1;
    return out->edgeCount++;
}

/* Negative indices are refused, so a dropped edge or an unnumbered vertex fails here instead of
   entering a loop. edge is the one that leaves vertex. */
static int appendToFace(ClipFace *face, int32_t vertex, int32_t edge)
{
    if (face->vertexCount >= CLIP_MAX_FACE_VERTICES || vertex < 0 || edge < 0)
        return 0;
    face->vertices[face->vertexCount] = vertex;
    face->edges[face->vertexCount] = edge;
    ++face->vertexCount;
    return 1;
}

/* The vertex made where an edge with one end removed crosses the plane. */
static int32_t cutEdge(const ClipPolyhedron *in, ClipPolyhedron *out, const ClipEdge *edge, const double *side)
{
    const int32_t made = addVertex(out);
    if (made < 0)
        return -1;
    const ClipVertex *a = &in->vertices[edge->v[0]], *b = &in->vertices[edge->v[1]];
    /* Uses the side values that decided removal, so the cut agrees with that choice. Either end
       may be the removed one. */
    const double sa = fabs(side[edge->v[0]]), sb = fabs(side[edge->v[1]]);
    const double t = sa / (sa + sb); /* the kept end has s < 0, so the sum is positive */
    ClipVertex *v = &out->vertices[made];
    for (int k = 0; k < 3; ++k)
        v->position[k] = a->position[k] + t * (b->position[k] - a->position[k]);
    v->hasNormal = a->hasNormal && b->hasNormal;
    memset(v->normal, 0, sizeof v->normal);
    if (v->hasNormal) {
        for (int k = 0; k < 3; ++k)
            v->normal[k] = a->normal[k] + t * (b->normal[k] - a->normal[k]);
        const double length = sqrt(v->normal[0] * v->normal[0] + v->normal[1] * v->normal[1] + v->normal[2] * v->normal[2]);
        /* Opposite normals can cancel to length 0, and the normal then stays zero. */
        if (length > 0)
            for (int k = 0; k < 3; ++k)
                v->normal[k] /= length;
    }
    v->source = -1;
    v->newIndex = -1;
    v->removed = 0;
    return made;
}

/* The leaving edge before re-entry edge i of the face, walking back. */
static int32_t leavingCut(const ClipPolyhedron *in, const ClipFace *face, int32_t i)
{
    const int32_t m = face->vertexCount;
    for (int32_t step = 1; step < m; ++step) {
        const int32_t j = (i - step + m) % m;
        if (!in->vertices[face->vertices[j]].removed && in->vertices[face->vertices[(j + 1) % m]].removed)
            return in->edges[face->edges[j]].cutVertex;
    }
    return -1;
}

/* Returns in when no vertex is removed, out after a cut, and null when nothing is left, when a
   fixed array is full or when the loops do not close. The caller goes on with the returned
   pointer. in and out must be different objects, since out is emptied first, and in has its marks
   overwritten. */
ClipPolyhedron *clipPolyhedronByPlane(ClipPolyhedron *in, ClipPolyhedron *out, const double *point,
                                      const double *normal)
{
    double side[CLIP_MAX_VERTICES];
    int32_t removed = 0;
    out->vertexCount = out->edgeCount = out->faceCount = 0;
    for (int32_t i = 0; i < in->vertexCount; ++i) {
        ClipVertex *v = &in->vertices[i];
        side[i] = planeSide(v->position, point, normal);
        /* A vertex on the plane counts as removed, and so does one whose side is NaN. A solid
           touching the plane at one vertex is therefore cut there, at the vertex's own position. */
        v->removed = side[i] >= 0 || isnan(side[i]);
        v->newIndex = -1;
        removed += v->removed;
    }
    if (removed == 0)
        return in;
    if (removed == in->vertexCount)
        return NULL;
    /* Kept vertices take the first numbers in out, in input order, and cut vertices follow. With
       vertex 3 of a tetrahedron removed, 0 to 2 keep their numbers and the cuts become 3 to 5. */
    for (int32_t i = 0; i < in->vertexCount; ++i) {
        ClipVertex *v = &in->vertices[i];
        if (v->removed)
            continue;
        const int32_t kept = addVertex(out);
        if (kept < 0)
            return NULL;
        out->vertices[kept] = *v;
        out->vertices[kept].source = i;
        out->vertices[kept].removed = 0;
        v->newIndex = kept;
    }

    for (int32_t e = 0; e < in->edgeCount; ++e) {
        ClipEdge *edge = &in->edges[e];
        const int ra = in->vertices[edge->v[0]].removed, rb = in->vertices[edge->v[1]].removed;
        edge->outputEdge = edge->cutVertex = -1;
        if (ra && rb)
            continue;
        int32_t a = in->vertices[edge->v[0]].newIndex, b = in->vertices[edge->v[1]].newIndex;
        if (ra || rb) {
            /* Made once per edge, so both faces sharing the edge use the same vertex and stay
               joined. */
            const int32_t made = cutEdge(in, out, edge, side);
            if (made < 0)
                return NULL;
            edge->cutVertex = made;
            if (ra)
                a = made;
            else
                b = made;
        }
        /* The cut replaces the removed end, so the edge keeps its direction. */
        edge->outputEdge = addEdge(out, a, b, e);
        if (edge->outputEdge < 0)
            return NULL;
    }

    int32_t capEdges[CLIP_MAX_FACES * CLIP_MAX_FACE_VERTICES];
    int32_t capCount = 0;
    for (int32_t f = 0; f < in->faceCount; ++f) {
        const ClipFace *face = &in->faces[f];
        int32_t faceRemoved = 0;
        for (int32_t i = 0; i < face->vertexCount; ++i)
            faceRemoved += in->vertices[face->vertices[i]].removed;
        if (faceRemoved == face->vertexCount)
            continue;
        if (out->faceCount >= CLIP_MAX_FACES)
            return NULL;
        ClipFace *copy = &out->faces[out->faceCount++];
        copy->origin = face->origin;
        copy->vertexCount = 0;
        int32_t faceCaps = 0;
        for (int32_t i = 0; i < face->vertexCount; ++i) {
            const ClipVertex *v = &in->vertices[face->vertices[i]];
            const ClipVertex *next = &in->vertices[face->vertices[(i + 1) % face->vertexCount]];
            const ClipEdge *edge = &in->edges[face->edges[i]];
            /* If the next vertex is removed, outputEdge is already the shortened edge. Its cut
               vertex is not added here but at the re-entry. */
            if (!v->removed) {
                if (!appendToFace(copy, v->newIndex, edge->outputEdge))
                    return NULL;
                continue;
            }
            if (next->removed)
                continue;
            /* Re-entry: the cut where the loop left, a cap edge back from
             * here to there, then the cut where it comes back. */
            const int32_t left = leavingCut(in, face, i);
            if (left < 0 || edge->cutVertex < 0 || capCount >= CLIP_MAX_FACES * CLIP_MAX_FACE_VERTICES)
                return NULL;
            /* Stored against the direction of this face, so the new face runs opposite to its
               neighbour. With vertex 3 removed, face 0, 3, 1 leaves at cut 3 and returns at cut 4:
               its loop becomes 0, 3, 4, 1 and the cap edge runs 4 to 3. */
            const int32_t cap = addEdge(out, edge->cutVertex, left, -1);
            if (cap < 0 || !appendToFace(copy, left, cap) || !appendToFace(copy, edge->cutVertex, edge->outputEdge))
                return NULL;
            capEdges[capCount++] = cap;
            ++faceCaps;
        }
        if (faceRemoved > 0 && faceCaps == 0)
            return NULL;
    }
    /* The closing face needs a free face slot, and one loop position for each cap edge. */
    if (capCount == 0 || out->faceCount >= CLIP_MAX_FACES || capCount > CLIP_MAX_FACE_VERTICES)
        return NULL;

    /* The cap edges chain into the loop of the new face. */
    ClipFace *capFace = &out->faces[out->faceCount];
    /* -1 marks a face made by a cut; the other faces carry their origin along. */
    capFace->origin = -1;
    capFace->vertexCount = 0;
    int32_t current = 0;
    /* Each step looks for an unused edge starting where the last one ended. In the example the
       edges 4 to 3, 5 to 4 and 3 to 5 chain into the loop 4, 3, 5. */
    for (int32_t placed = 0; placed < capCount; ++placed) {
        const ClipEdge *edge = &out->edges[capEdges[current]];
        if (!appendToFace(capFace, edge->v[0], capEdges[current]))
            return NULL;
        if (placed == capCount - 1) {
            /* The last edge must end at the first vertex, otherwise the face would be open. */
            if (edge->v[1] != capFace->vertices[0])
                return NULL;
            break;
        }
        int32_t next = -1;
        for (int32_t k = 0; k < capCount && next < 0; ++k) {
            if (out->edges[capEdges[k]].v[0] != edge->v[1])
                continue;
            int used = 0;
            for (int32_t j = 0; j < capFace->vertexCount; ++j)
                used |= capFace->edges[j] == capEdges[k];
            if (!used)
                next = k;
        }
        if (next < 0)
            return NULL;
        current = next;
    }
    /* Counted only now, once the loop has closed. */
    ++out->faceCount;
    return out;
}
