/* TriangleMesh creation, growth and record editing. */
#include "octree.h"
#include "trianglemesh.h"

#include <stdlib.h>
#include <string.h>

/* Reallocates an array to a new capacity, zero-filling the added records. */
static int resizeRecords(void **array, int64_t oldCapacity, int64_t newCapacity, size_t recordSize)
{
    /* Capacities are stored as int32, and a zero size is refused because realloc with it has no
       dependable result. */
    if (newCapacity < 1 || newCapacity > INT32_MAX)
        return 0;
    if (!*array) {
        /* Fresh zero pages cost nothing until a record is written. */
        *array = calloc((size_t)newCapacity, recordSize);
        return *array != NULL;
    }
    /* The result is kept apart from *array, so on failure the mesh still owns its old records and
       its stored capacity stays true. */
    void *grown = realloc(*array, (size_t)newCapacity * recordSize);
    if (!grown)
        return 0;
    /* realloc leaves the added bytes undefined, while later code counts on unused records being
       zero; shrinking has nothing to fill. */
    if (newCapacity > oldCapacity)
        memset((char *)grown + (size_t)oldCapacity * recordSize, 0,
               (size_t)(newCapacity - oldCapacity) * recordSize);
    *array = grown;
    return 1;
}

/* The smallest multiple of step that holds count + k, or 0 when it does not
 * fit int32. */
static int64_t grownCapacity(int32_t count, int32_t k, int32_t step)
{
    /* Added in 64 bits, since count + k can pass INT32_MAX. */
    const int64_t needed = (int64_t)count + k;
    if (step < 1)
        step = MESH_MIN_STEP;
    /* With count 100000, k 1 and step 100000 this gives (100001 + 99999) / 100000 * 100000 =
       200000. */
    const int64_t capacity = (needed + step - 1) / step * step;
    return capacity > INT32_MAX ? 0 : capacity;
}

/* Vertex records get firstFace -1 when the count reaches them, not when
 * they are reserved: touching every reserved page would cost more than
 * building a large mesh. */
static void initVertices(MeshVertex *vertices, int64_t from, int64_t to)
{
    for (int64_t i = from; i < to; ++i)
        vertices[i].firstFace = -1;
}

/* Makes room for k vertices beyond the current count without changing the count. Growth may move
   the array, so a MeshVertex pointer taken earlier must be fetched again after a successful call;
   the same holds for the face and edge versions below. */
int reserveMeshVertices(TriangleMesh *mesh, int32_t k)
{
    if (k < 0)
        return 0;
    if ((int64_t)mesh->vertexCount + k <= mesh->vertexCapacity)
        return 1;
    const int64_t capacity = grownCapacity(mesh->vertexCount, k, mesh->vertexStep);
    if (!capacity || !resizeRecords((void **)&mesh->vertices, mesh->vertexCapacity, capacity, sizeof(MeshVertex)))
        return 0;
    /* Stored only after the resize succeeded, so capacity and array agree on either outcome. */
    mesh->vertexCapacity = (int32_t)capacity;
    return 1;
}

int reserveMeshFaces(TriangleMesh *mesh, int32_t k)
{
    if (k < 0)
        return 0;
    if ((int64_t)mesh->faceCount + k <= mesh->faceCapacity)
        return 1;
    const int64_t capacity = grownCapacity(mesh->faceCount, k, mesh->faceStep);
    if (!capacity || !resizeRecords((void **)&mesh->faces, mesh->faceCapacity, capacity, sizeof(MeshFace)))
        return 0;
    mesh->faceCapacity = (int32_t)capacity;
    return 1;
}

int reserveMeshEdges(TriangleMesh *mesh, int32_t k)
{
    if (k < 0)
        return 0;
    /* A mesh built without edges has no array yet, so the null test sends it on to the first
       allocation. */
    if (mesh->edges && (int64_t)mesh->edgeCount + k <= mesh->edgeCapacity)
        return 1;
    const int64_t capacity = grownCapacity(mesh->edgeCount, k, mesh->edgeStep);
    if (!capacity || !resizeRecords((void **)&mesh->edges, mesh->edges ? mesh->edgeCapacity : 0, capacity,
                                    sizeof(MeshEdge)))
        return 0;
    mesh->edgeCapacity = (int32_t)capacity;
    return 1;
}

/* Step max(n, 100000) and twice that as capacity, or 0 when it does not fit. */
static int stepFor(int64_t n, int32_t *step, int32_t *capacity)
{
    /* For n = 250000 the step is 250000 and the capacity 500000; for n = 0 they are 100000 and
       200000. */
    const int64_t s = n > MESH_MIN_STEP ? n : MESH_MIN_STEP;
    if (2 * s > INT32_MAX)
        return 0;
    *step = (int32_t)s;
    *capacity = (int32_t)(2 * s);
    return 1;
}

/* Edge room of a mesh with the given face count. */
static int allocateEdges(TriangleMesh *mesh, int64_t faceCount)
{
    int32_t step, capacity;
    /* A closed surface has three sides per face, each shared by two faces, hence 3/2 edges per
       face: 100000 faces give step 150000 and capacity 300000. An open surface has more edges, up
       to three per face. */
    if (!stepFor(3 * faceCount / 2, &step, &capacity))
        return 0;
    mesh->edgeStep = step;
    mesh->edgeCount = 0;
    if (!resizeRecords((void **)&mesh->edges, 0, capacity, sizeof(MeshEdge)))
        return 0;
    mesh->edgeCapacity = capacity;
    return 1;
}

/* Writes face i from scratch, dropping its old links and flags, and validates the corners against
   vertexCount, so the vertices must be counted before their faces are stored. The caller
   guarantees that i lies within the face capacity. */
static void storeFace(TriangleMesh *mesh, int32_t i, int32_t a, int32_t b, int32_t c)
{
    MeshFace *face = &mesh->faces[i];
    const int32_t n = mesh->vertexCount;
    for (int k = 0; k < 3; ++k)
        face->edge[k] = face->neighbour[k] = -1;
    /* A face naming no vertex, a vertex twice, or one past the array is kept
     * deleted: links and normals would otherwise read outside the vertices. */
    if (a < 0 || b < 0 || c < 0 || a >= n || b >= n || c >= n || a == b || b == c || a == c) {
        face->v[0] = face->v[1] = face->v[2] = -1;
        face->flags = MeshFaceDeleted;
        return;
    }
    face->v[0] = a;
    face->v[1] = b;
    face->v[2] = c;
    face->flags = 0;
    /* Each vertex remembers the face stored last among those using it, which gives a starting face
       for walks around the vertex. */
    mesh->vertices[a].firstFace = i;
    mesh->vertices[b].firstFace = i;
    mesh->vertices[c].firstFace = i;
}

/* Copies caller arrays into a new mesh without neighbours or edges. Faces with bad corners keep
   their index but are flagged deleted, so face numbers still match the input. Null means
   inconsistent arguments, counts too large to double, or no memory. */
TriangleMesh *createMeshBasic(int doublePrecision, const void *vertices, int strideBytes, int32_t vertexCount,
                              const int32_t *faces, int faceStrideBytes, int32_t faceCount)
{
    if (vertexCount < 0 || faceCount < 0 || (vertexCount > 0 && !vertices) || (faceCount > 0 && !faces))
        return NULL;
    /* A stride below 1 means tightly packed input: 24 bytes per vertex for doubles, 12 for floats.
       A larger stride lets positions be read out of bigger records. */
    if (strideBytes < 1)
        strideBytes = doublePrecision ? 3 * (int)sizeof(double) : 3 * (int)sizeof(float);
    if (faceStrideBytes < 1)
        faceStrideBytes = 3 * (int)sizeof(int32_t);

    TriangleMesh *mesh = calloc(1, sizeof *mesh);
    if (!mesh)
        return NULL;
    mesh->vertexOctreeDepth = mesh->faceOctreeDepth = mesh->edgeOctreeDepth = 1;
    /* The record was zero-filled, so whichever step fails, freeMesh finds null for the arrays not
       yet allocated. */
    if (!stepFor(vertexCount, &mesh->vertexStep, &mesh->vertexCapacity)
        || !stepFor(faceCount, &mesh->faceStep, &mesh->faceCapacity)
        || !resizeRecords((void **)&mesh->vertices, 0, mesh->vertexCapacity, sizeof(MeshVertex))
        || !resizeRecords((void **)&mesh->faces, 0, mesh->faceCapacity, sizeof(MeshFace))) {
        freeMesh(mesh);
        return NULL;
    }
    /* No edge array is made here; the step is set so that reserveMeshEdges can create one later. */
    mesh->edgeStep = MESH_MIN_STEP;
    initVertices(mesh->vertices, 0, vertexCount);

    const char *in = vertices;
    for (int32_t i = 0; i < vertexCount; ++i, in += strideBytes) {
        MeshVertex *vertex = &mesh->vertices[i];
        if (doublePrecision) {
            /* Copied as bytes because an arbitrary stride may leave the input unaligned for
               double; the float branch and the face triples do the same. */
            memcpy(vertex->position, in, sizeof vertex->position);
        } else {
            float p[3];
            memcpy(p, in, sizeof p);
            for (int k = 0; k < 3; ++k)
                vertex->position[k] = p[k];
        }
    }
    /* Must precede the face loop: storeFace checks corners against this count and would flag every
       face deleted while it is 0. */
    mesh->vertexCount = vertexCount;

    const char *triple = (const char *)faces;
    for (int32_t f = 0; f < faceCount; ++f, triple += faceStrideBytes) {
        int32_t v[3];
        memcpy(v, triple, sizeof v);
        storeFace(mesh, f, v[0], v[1], v[2]);
    }
    mesh->faceCount = faceCount;
    return mesh;
}

/* Builds the basic mesh, then sets neighbours, then edges. Given links take precedence over
   MeshLinkFaces, so no search is made when the caller supplies them. A failure in any stage frees
   the whole mesh and returns null. */
TriangleMesh *createMeshFromArrays(int doublePrecision, const void *vertices, int strideBytes, int32_t vertexCount,
                                   const int32_t *faces, int faceStrideBytes, int32_t faceCount,
                                   const int32_t *links, int flags)
{
    TriangleMesh *mesh
        = createMeshBasic(doublePrecision, vertices, strideBytes, vertexCount, faces, faceStrideBytes, faceCount);
    if (!mesh)
        return NULL;
    int ok = 1;
    if (links) {
        for (int32_t f = 0; f < faceCount; ++f)
            for (int k = 0; k < 3; ++k) {
                /* links holds three entries per face, indexed in 64 bits because 3 * f can pass
                   int32. An entry outside the faces becomes -1, the mark for no neighbour. */
                const int32_t g = links[3 * (int64_t)f + k];
                mesh->faces[f].neighbour[k] = g >= 0 && g < faceCount ? g : -1;
            }
    } else if ((flags & MeshLinkFaces) && vertexCount > 0) {
        ok = buildMeshLinksEx(mesh, flags & MeshStrictLinks);
    }
    if (ok && (flags & MeshBuildEdges))
        ok = allocateEdges(mesh, faceCount) && buildMeshEdges(mesh);
    if (!ok) {
        freeMesh(mesh);
        return NULL;
    }
    return mesh;
}

TriangleMesh *createMeshFromDoubleArrays(const double *vertices, int32_t vertexCount, const int32_t *faces,
                                         int32_t faceCount)
{
    return createMeshFromArrays(1, vertices, 0, vertexCount, faces, 0, faceCount, NULL,
                                MeshLinkFaces | MeshBuildEdges | MeshStrictLinks);
}

TriangleMesh *createMeshFromDoubleArraysEx(const double *vertices, int32_t vertexCount, const int32_t *faces,
                                           int32_t faceCount, const int32_t *links, int flags)
{
    return createMeshFromArrays(1, vertices, 0, vertexCount, faces, 0, faceCount, links, flags);
}

/* The mesh owns its arrays and octrees, so pointers to its records end with it. */
void freeMesh(TriangleMesh *mesh)
{
    if (!mesh)
        return;
    free(mesh->vertices);
    free(mesh->faces);
    free(mesh->edges);
    freeTriangleOctree(mesh->vertexOctree);
    freeTriangleOctree(mesh->faceOctree);
    freeTriangleOctree(mesh->edgeOctree);
    free(mesh);
}

/* Shrinks the arrays to what is in use. Each capacity is updated right after its own resize, so a
   failure partway leaves a usable mesh with some arrays shrunk. Pointers into the arrays must be
   fetched again afterwards. */
int compactMesh(TriangleMesh *mesh)
{
    /* At least one record is kept, because resizeRecords refuses a capacity of 0. */
    const int32_t vertices = mesh->vertexCount > 0 ? mesh->vertexCount : 1;
    const int32_t faces = mesh->faceCount > 0 ? mesh->faceCount : 1;
    const int32_t edges = mesh->edgeCount > 0 ? mesh->edgeCount : 1;
    if (!resizeRecords((void **)&mesh->vertices, mesh->vertexCapacity, vertices, sizeof(MeshVertex)))
        return 0;
    mesh->vertexCapacity = vertices;
    if (!resizeRecords((void **)&mesh->faces, mesh->faceCapacity, faces, sizeof(MeshFace)))
        return 0;
    mesh->faceCapacity = faces;
    if (mesh->edges) {
        if (!resizeRecords((void **)&mesh->edges, mesh->edgeCapacity, edges, sizeof(MeshEdge)))
            return 0;
        mesh->edgeCapacity = edges;
    }
    return 1;
}

int32_t addMeshVertex(TriangleMesh *mesh, double x, double y, double z)
{
    const double position[3] = { x, y, z };
    const double normal[3] = { 0.0, 0.0, 0.0 };
    return addMeshVertexWithNormal(mesh, position, normal);
}

/* Appends a vertex and returns its index, or -1 with the count unchanged when no room can be had.
   The normal is stored as given, without scaling it to unit length. */
int32_t addMeshVertexWithNormal(TriangleMesh *mesh, const double *position, const double *normal)
{
    if (!reserveMeshVertices(mesh, 1))
        return -1;
    const int32_t i = mesh->vertexCount++;
    MeshVertex *vertex = &mesh->vertices[i];
    memcpy(vertex->position, position, sizeof vertex->position);
    memcpy(vertex->normal, normal, sizeof vertex->normal);
    vertex->firstFace = -1;
    vertex->flags = 0;
    return i;
}

/* Sets the position of vertex i, extending the array when i lies past the end. For an existing
   vertex the normal, flags and firstFace stay as they were. */
int32_t addMeshVertexAt(TriangleMesh *mesh, int32_t i, double x, double y, double z)
{
    if (i < 0)
        return -1;
    if (i >= mesh->vertexCount) {
        if (!reserveMeshVertices(mesh, i + 1 - mesh->vertexCount))
            return -1;
        /* Covers the skipped indices as well as i: with 5 vertices and i = 8, records 5 to 8 get
           firstFace -1. */
        initVertices(mesh->vertices, mesh->vertexCount, (int64_t)i + 1);
        mesh->vertexCount = i + 1;
    }
    MeshVertex *vertex = &mesh->vertices[i];
    vertex->position[0] = x;
    vertex->position[1] = y;
    vertex->position[2] = z;
    return i;
}

/* A returned index does not mean the face is live: storeFace may have kept it as deleted for its
   corners. Neighbours and edges start at -1 and are not linked here. */
int32_t addMeshFace(TriangleMesh *mesh, int32_t a, int32_t b, int32_t c)
{
    if (!reserveMeshFaces(mesh, 1))
        return -1;
    const int32_t i = mesh->faceCount++;
    storeFace(mesh, i, a, b, c);
    return i;
}

/* Unlike addMeshFace this never grows the array, so slots must be reserved beforehand; an index
   past the capacity gives -1. */
int32_t setMeshFace(TriangleMesh *mesh, int32_t i, int32_t a, int32_t b, int32_t c)
{
    if (i < 0 || i >= mesh->faceCapacity)
        return -1;
    if (i >= mesh->faceCount)
        mesh->faceCount = i + 1;
    storeFace(mesh, i, a, b, c);
    return i;
}

/* Position of side a -> b in the face, or -1. */
static int sideOf(const MeshFace *face, int32_t a, int32_t b)
{
    /* In face (4, 7, 9) side 9 -> 4 is position 2, since (2 + 1) % 3 wraps to 0, while 4 -> 9
       gives -1: direction matters. */
    for (int k = 0; k < 3; ++k)
        if (face->v[k] == a && face->v[(k + 1) % 3] == b)
            return k;
    return -1;
}

/* Writes edge e between faces f and g and points both faces back at it and at each other. Face f
   must run a -> b and g must run b -> a, as two consistently turned neighbours do; a negative g
   makes a border edge. Everything is checked before the first write, so -1 leaves the mesh
   unchanged. */
int32_t setMeshEdge(TriangleMesh *mesh, int32_t e, int32_t f, int32_t g, int32_t a, int32_t b)
{
    if (e < 0 || !mesh->edges || e >= mesh->edgeCapacity || f < 0 || f >= mesh->faceCount || g >= mesh->faceCount)
        return -1;
    MeshFace *face = &mesh->faces[f];
    const int k = sideOf(face, a, b);
    MeshFace *other = g >= 0 ? &mesh->faces[g] : NULL;
    const int j = other ? sideOf(other, b, a) : -1;
    if (k < 0 || (other && j < 0))
        return -1;
    if (e >= mesh->edgeCount)
        mesh->edgeCount = e + 1;
    MeshEdge *edge = &mesh->edges[e];
    edge->a = a;
    edge->b = b;
    /* The corner not on the side: for face (4, 7, 9) and side 7 -> 9, k is 1 and (1 + 2) % 3 = 0
       picks vertex 4. */
    edge->oppositeA = face->v[(k + 2) % 3];
    edge->oppositeB = other ? other->v[(j + 2) % 3] : -1;
    edge->faceA = f;
    edge->faceB = other ? g : -1;
    edge->flags = 0;
    face->edge[k] = e;
    face->neighbour[k] = other ? g : -1;
    if (other) {
        other->edge[j] = e;
        other->neighbour[j] = f;
    }
    return e;
}

int32_t addMeshEdge(TriangleMesh *mesh, int32_t f, int32_t g, int32_t a, int32_t b)
{
    /* Checked ahead of the reservation, so a refused edge does not grow the array. */
    if (f < 0 || f >= mesh->faceCount || g >= mesh->faceCount || sideOf(&mesh->faces[f], a, b) < 0
        || (g >= 0 && sideOf(&mesh->faces[g], b, a) < 0))
        return -1;
    if (!reserveMeshEdges(mesh, 1))
        return -1;
    return setMeshEdge(mesh, mesh->edgeCount, f, g, a, b);
}

void setMeshVertexFlags(TriangleMesh *mesh, int32_t bits)
{
    for (int32_t i = 0; i < mesh->vertexCount; ++i)
        mesh->vertices[i].flags |= bits;
}

/* Clears just the given bits; the other flags of each face survive. */
void clearMeshFaceFlags(TriangleMesh *mesh, int32_t bits)
{
    for (int32_t i = 0; i < mesh->faceCount; ++i)
        mesh->faces[i].flags &= ~bits;
}

/* Marks the listed edges deleted, or live again when clear is nonzero. Indices out of range are
   passed over, and repeated ones do no harm. Only the flag changes: the faces keep their
   references to the edge. */
void setMeshEdgeListFlag(TriangleMesh *mesh, const int32_t *edges, int32_t count, int clear)
{
    for (int32_t i = 0; i < count; ++i) {
        const int32_t e = edges[i];
        if (e < 0 || e >= mesh->edgeCount)
            continue;
        if (clear)
            mesh->edges[e].flags &= ~MeshEdgeDeleted;
        else
            mesh->edges[e].flags |= MeshEdgeDeleted;
    }
}

/* The same for faces; vertices, neighbours and edges that refer to a face are not updated. */
void setMeshFaceListFlag(TriangleMesh *mesh, const int32_t *faces, int32_t count, int clear)
{
    for (int32_t i = 0; i < count; ++i) {
        const int32_t f = faces[i];
        if (f < 0 || f >= mesh->faceCount)
            continue;
        if (clear)
            mesh->faces[f].flags &= ~MeshFaceDeleted;
        else
            mesh->faces[f].flags |= MeshFaceDeleted;
    }
}

void setMeshVertexListFlag(TriangleMesh *mesh, const int32_t *vertices, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (vertices[i] >= 0 && vertices[i] < mesh->vertexCount)
            mesh->vertices[vertices[i]].flags |= MeshVertexDeleted;
}

/* Scans all faces on each call, so a loop should keep the result rather than ask again. */
int32_t countLiveFaces(const TriangleMesh *mesh)
{
    int32_t live = 0;
    for (int32_t i = 0; i < mesh->faceCount; ++i)
        live += !(mesh->faces[i].flags & MeshFaceDeleted);
    return live;
}

/* Returns the corner position 0 to 2, the first one if the vertex is repeated, or -1. */
int indexInTriangle(const int32_t *triple, int32_t vertex)
{
    for (int k = 0; k < 3; ++k)
        if (triple[k] == vertex)
            return k;
    return -1;
}
