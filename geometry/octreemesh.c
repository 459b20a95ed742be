/* The triangle mesh's octrees: nearest point, box query and upkeep. */
#include "octree.h"

#include "primitives.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Points corners at the three vertex positions inside the mesh's own array, without copying, so
   they hold only until that array moves. The face number and each vertex index are range checked
   because octree leaves hand over bare numbers. On 0 some entries may already have been written
   and none may be used. Flags are not looked at. */
static int faceCorners(const TriangleMesh *mesh, int32_t f, const double **corners)
{
    if (f < 0 || f >= mesh->faceCount)
        return 0;
    for (int k = 0; k < 3; ++k) {
        const int32_t v = mesh->faces[f].v[k];
        if (v < 0 || v >= mesh->vertexCount)
            return 0;
        corners[k] = mesh->vertices[v].position;
    }
    return 1;
}

/* Faces ahead of the one examined whose corners are fetched early; their
 * records twice as far ahead. */
#define NEAREST_PREFETCH_AHEAD 4

static void prefetchFace(const TriangleMesh *mesh, int32_t f)
{
    if (f >= 0 && f < mesh->faceCount)
        __builtin_prefetch(&mesh->faces[f]);
}

/* Reads the face record itself to learn its vertex indices, so it gains only if prefetchFace has
   asked for that record earlier. That is why the records are requested twice as far ahead as the
   corners. */
static void prefetchCorners(const TriangleMesh *mesh, int32_t f)
{
    if (f < 0 || f >= mesh->faceCount)
        return;
    for (int k = 0; k < 3; ++k) {
        const int32_t v = mesh->faces[f].v[k];
        if (v >= 0 && v < mesh->vertexCount)
            __builtin_prefetch(mesh->vertices[v].position);
    }
}

/* fmin and fmax without their calls: the box only prunes, and a face with
 * a corner that is not a number is never the nearest either way. */
static double lesser(double a, double b)
{
    /* A comparison with NaN is false, so the first argument comes back whenever either one is NaN.
       fmin would return the number instead. */
    return b < a ? b : a;
}

static double greater(double a, double b)
{
    return b > a ? b : a;
}

static double dot3(const double *a, const double *b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

/* Squared distance from the point to the triangle, and the nearest point. */
static double triangleDistance(const double *const *corners, const double *point, double *nearest)
{
    /* Three rows of three: the frame's axes, with the third taken as the triangle's unit normal.
       The height below is squared as a distance, which relies on that row having length one. */
    double frame[9];
    if (buildTriangleFrame(corners[0], corners[1], corners[2], frame)) {
        double flat[9], q[3];
        for (int r = 0; r < 3; ++r) {
            /* Rotates the point and the corners into the frame. The corners of the triangle then
               share their third coordinate, and the inside test is left with the first two. */
            q[r] = dot3(frame + 3 * r, point);
            for (int i = 0; i < 3; ++i)
                flat[3 * i + r] = dot3(frame + 3 * r, corners[i]);
        }
        if (isPointInFlatTriangle(flat, q)) {
            /* Signed distance from the plane along the normal. With normal (0, 0, 1), a triangle
               at z = 2 and a point at z = 5, the height is 3, the foot lies at z = 2 and the
               result is 9. */
            const double height = q[2] - flat[2];
            for (int a = 0; a < 3; ++a)
                nearest[a] = point[a] - height * frame[6 + a];
            return height * height;
        }
    }
    /* Reached when no frame could be built or the foot falls outside the triangle; the nearest
       point then lies on an edge. If each edge distance is NaN, nothing is written to nearest and
       infinity is returned, which the caller's strict comparison ignores. */
    double best = INFINITY;
    for (int k = 0; k < 3; ++k) {
        const double *a = corners[k], *b = corners[(k + 1) % 3];
        double t = 0.0, d;
        /* Two equal corners make an edge without direction, so the distance is taken to the corner
           alone. t stays 0, which makes the nearest point below that corner. */
        if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) {
            double w[3] = { point[0] - a[0], point[1] - a[1], point[2] - a[2] };
            d = dot3(w, w);
        } else {
            d = squaredDistanceToSegment3D(a, b, point, &t);
        }
        if (d < best) {
            best = d;
            for (int i = 0; i < 3; ++i)
                nearest[i] = a[i] + t * (b[i] - a[i]);
        }
    }
    return best;
}

/* Lowers the bound to the far distance of every non-empty octant that could
 * hold something nearer, so the first sphere is small. The result is the
 * least far distance of all octants whatever the order (a pruned octant and
 * all below it lie farther), so a first descent toward the point, whose
 * small octants give a tight bound at once, lets the full pass prune most
 * of the tree without changing it. */
static double initialBound(const TriangleOctree *tree, const double *point)
{
    /* Both values are squared distances. The root's far distance is the starting bound; its near
       distance is not used. */
    double minimum, bound;
    boxDistanceRange(point, tree->box, &minimum, &bound);
    const OctreeNode *down = tree->root;
    double downBox[6];
    memcpy(downBox, tree->box, sizeof downBox);
    /* Leaf children still lower the bound through their far distance, but only an internal child
       can be stepped into. The walk ends at a node without internal children, or at once when the
       root is a leaf. */
    while (down->type != OctreeLeafNode) {
        const OctreeChildren *children = down->link;
        const OctreeNode *nearestChild = NULL;
        double nearestLow = INFINITY, nearestBox[6];
        for (int k = 0; k < 8; ++k) {
            const OctreeNode *child = children->child[k];
            if (!child)
                continue;
            double cb[6], low, high;
            for (int a = 0; a < 3; ++a) {
                const double m = (downBox[a] + downBox[a + 3]) * 0.5;
                /* The mask is 4, 2, 1 for x, y, z. For a box from 0 to 8 on each axis, octant 5
                   gets x 4..8, y 0..4 and z 4..8. */
                const int upper = k & (4 >> a);
                cb[a] = upper ? m : downBox[a];
                cb[a + 3] = upper ? downBox[a + 3] : m;
            }
            boxDistanceRange(point, cb, &low, &high);
            if (high < bound)
                bound = high;
            if (child->type != OctreeLeafNode && low < nearestLow) {
                nearestLow = low;
                nearestChild = child;
                memcpy(nearestBox, cb, sizeof nearestBox);
            }
        }
        if (!nearestChild)
            break;
        down = nearestChild;
        memcpy(downBox, nearestBox, sizeof downBox);
    }
    OctreeFrame stack[OCTREE_STACK_FRAMES];
    OctreeNode *root = tree->root;
    int top = 0;
    /* A frame holds the address of a node pointer; the tree is const here, so the local copy of
       the root supplies that address. */
    stack[0].node = &root;
    memcpy(stack[0].box, tree->box, sizeof stack[0].box);
    while (top >= 0) {
        OctreeNode *node = *stack[top].node;
        double box[6];
        /* The box must be copied out before the pop, because the first child pushed below
           overwrites this same slot. */
        memcpy(box, stack[top].box, sizeof box);
        --top;
        if (node->type == OctreeLeafNode)
            continue;
        OctreeChildren *children = node->link;
        for (int k = 0; k < 8; ++k) {
            if (!children->child[k])
                continue;
            double cb[6];
            for (int a = 0; a < 3; ++a) {
                const double m = (box[a] + box[a + 3]) * 0.5;
                const int upper = k & (4 >> a);
                cb[a] = upper ? m : box[a];
                cb[a + 3] = upper ? box[a + 3] : m;
            }
            double low, high;
            boxDistanceRange(point, cb, &low, &high);
            /* Everything below an octant lies inside its box, so when its near side is already
               beyond the bound no descendant's far side can lower it. */
            if (low > bound)
                continue;
            if (high < bound)
                bound = high;
            /* A leaf has given all it can through its own far distance, so only internal nodes are
               pushed. */
            if (children->child[k]->type != OctreeLeafNode) {
                ++top;
                stack[top].node = &children->child[k];
                memcpy(stack[top].box, cb, sizeof cb);
            }
        }
    }
    return bound;
}

int32_t findNearestMeshPoint(const TriangleMesh *mesh, const double *point, double *nearest)
{
    /* initialBound reads the root without a check, so an empty tree must be turned away here. On
       each -1 return nearest is left unwritten. */
    if (!mesh || !mesh->faceOctree || !mesh->faceOctree->root || mesh->faceCount <= 0)
        return -1;
    TriangleOctree *tree = mesh->faceOctree;
    /* One bit per face, rounded up to whole words: 33 faces take 2. A face can be stored in
       several leaves, and the bits also last over repeated passes, so it is measured at most once
       per call. */
    uint32_t *seen = calloc(((size_t)mesh->faceCount + 31) / 32, sizeof *seen);
    if (!seen)
        return -1;
    double bound = initialBound(tree, point);
    /* A squared distance, like bound; hence the square root when a radius is passed to the
       traversal. */
    double best = INFINITY;
    int32_t bestFace = -1;
    OctreeFrame stack[OCTREE_STACK_FRAMES];
    for (;;) {
        int top = startOctreeTraversal(tree, stack);
        /* The sphere shrinks as better faces turn up: octants beyond the
         * best distance cannot hold a nearer face. */
        while (best > 0.0 && (top = traverseOctreeBySphere(stack, top, point, sqrt(fmin(bound, best)))) >= 0) {
            double low, high;
            boxDistanceRange(point, stack[top].box, &low, &high);
            /* The index must go down by one on this path too, or the traversal would resume on the
               leaf it has just returned. */
            if (low > best) {
                --top;
                continue;
            }
            for (const OctreeLeaf *leaf = (*stack[top].node)->link; leaf && best > 0.0; leaf = leaf->next)
                for (int32_t i = 0; i < leaf->count; ++i) {
                    /* A leaf's faces lie anywhere in the mesh's arrays:
                     * their records, then their corners, are asked for a
                     * few faces ahead so that the waits overlap. */
                    if (i + 2 * NEAREST_PREFETCH_AHEAD < leaf->count)
                        prefetchFace(mesh, leaf->elements[i + 2 * NEAREST_PREFETCH_AHEAD]);
                    if (i + NEAREST_PREFETCH_AHEAD < leaf->count)
                        prefetchCorners(mesh, leaf->elements[i + NEAREST_PREFETCH_AHEAD]);
                    const int32_t f = leaf->elements[i];
                    /* a face number outside the mesh is never marked seen */
                    const double *corners[3];
                    if ((f >= 0 && f < mesh->faceCount && (seen[f >> 5] >> (f & 31)) & 1) || !faceCorners(mesh, f, corners))
                        continue;
                    /* The bit is set before the box test below may reject the face. That is sound
                       because best only decreases during the call, so a face rejected once can
                       never win later. */
                    seen[f >> 5] |= 1u << (f & 31);
                    double box[6], low, high, candidate[3];
                    for (int a = 0; a < 3; ++a) {
                        box[a] = lesser(lesser(corners[0][a], corners[1][a]), corners[2][a]);
                        box[a + 3] = greater(greater(corners[0][a], corners[1][a]), corners[2][a]);
                    }
                    boxDistanceRange(point, box, &low, &high);
                    if (low > best)
                        continue;
                    const double d = triangleDistance(corners, point, candidate);
                    /* The strict comparison keeps the first of equally near faces and turns away a
                       NaN distance. */
                    if (d < best) {
                        best = d;
                        bestFace = f;
                        memcpy(nearest, candidate, sizeof candidate);
                        /* Leaves only the loop over this leaf's elements; the tests of best > 0.0
                           in the enclosing loops then end the chain and the traversal. */
                        if (d == 0.0)
                            break;
                    }
                }
            --top;
        }
        /* the factor keeps rounding from repeating the loop for ever */
        if (best > 0.0 && best * 0.999999999999 > bound) {
            /* The bound comes from octant boxes, and a face filed in an octant by its box may
               itself pass farther away. With bound 4 and best 9 only radius 2 was searched, so a
               face between 2 and 3 could have been missed and the pass repeats with radius 3. If
               nothing was found, best is infinite and the next pass covers the whole tree. */
            bound = best;
            continue;
        }
        break;
    }
    free(seen);
    return bestFace;
}

/* The boxes are closed: one ending at 2 and another starting at 2 overlap. */
static int boxesOverlap(const double *a, const double *b)
{
    for (int k = 0; k < 3; ++k)
        if (a[k] > b[k + 3] || a[k + 3] < b[k])
            return 0;
    return 1;
}

int queryMeshBox(TriangleMesh *mesh, const double *box, int32_t skipVertex, int32_t **faces,
                 int32_t *faceCount, int32_t **edges, int32_t *edgeCount)
{
    *faceCount = *edgeCount = 0;
    *faces = *edges = NULL;
    /* How many list entries fit in one unused record. If a record held 10, then 25 faces would
       need 3 spare records: 2 give only 20, and 25 / 10 + 1 asks for 3. The products are formed in
       64 bits so that large capacities cannot overflow. */
    const int32_t faceInts = (int32_t)(sizeof(MeshFace) / sizeof(int32_t));
    const int32_t edgeInts = (int32_t)(sizeof(MeshEdge) / sizeof(int32_t));
    /* Each list holds every record at most once; the spare room must take
     * that many entries. */
    if ((int64_t)(mesh->faceCapacity - mesh->faceCount) * faceInts < mesh->faceCount
        && !reserveMeshFaces(mesh, mesh->faceCount / faceInts + 1))
        return 0;
    if (mesh->edges && (int64_t)(mesh->edgeCapacity - mesh->edgeCount) * edgeInts < mesh->edgeCount
        && !reserveMeshEdges(mesh, mesh->edgeCount / edgeInts + 1))
        return 0;
    /* Taken only after both reservations, since growing an array may move it. The lists overlay
       unused records, so adding a face or an edge to the mesh overwrites them. */
    int32_t *faceList = (int32_t *)(mesh->faces + mesh->faceCount);
    int32_t *edgeList = mesh->edges ? (int32_t *)(mesh->edges + mesh->edgeCount) : NULL;
    *faces = faceList;
    *edges = edgeList;
    TriangleOctree *tree = mesh->faceOctree;
    /* No octree or an empty one is a valid empty result, not a failure: the counts stay 0. */
    if (!tree || !tree->root)
        return 1;

    int32_t candidates = 0;
    OctreeFrame stack[OCTREE_STACK_FRAMES];
    int top = startOctreeTraversal(tree, stack);
    while ((top = traverseOctreeByBox(stack, top, box)) >= 0) {
        for (const OctreeLeaf *leaf = (*stack[top].node)->link; leaf; leaf = leaf->next)
            for (int32_t i = 0; i < leaf->count; ++i) {
                const int32_t f = leaf->elements[i];
                /* The mark flag keeps a face found in several leaves from being listed twice,
                   which also keeps the list within the reserved room. It must be clear on entry,
                   as a face already marked would be left out. */
                if (f < 0 || f >= mesh->faceCount || (mesh->faces[f].flags & MeshFaceMark))
                    continue;
                mesh->faces[f].flags |= MeshFaceMark;
                faceList[candidates++] = f;
            }
        --top;
    }
    /* Filters the list in place; kept never exceeds i, so no unread entry is overwritten.
       Candidates 7, 3, 9 with 3 rejected become 7, 9. */
    int32_t kept = 0;
    for (int32_t i = 0; i < candidates; ++i) {
        const int32_t f = faceList[i];
        /* Cleared before any test can skip the face, so that no mark outlives the query. */
        mesh->faces[f].flags &= ~MeshFaceMark;
        const double *corners[3];
        if (!faceCorners(mesh, f, corners))
            continue;
        double faceBox[6];
        getMeshFaceBounds(mesh, f, faceBox);
        if (boxesOverlap(faceBox, box))
            faceList[kept++] = f;
    }
    *faceCount = kept;
    if (!edgeList)
        return 1;

    /* Edges are reached only through the kept faces, not through the edge octree; an edge
       belonging to none of them is not reported. The marks work as for faces, here against edges
       shared by neighbours. */
    candidates = 0;
    for (int32_t i = 0; i < kept; ++i)
        for (int k = 0; k < 3; ++k) {
            const int32_t e = mesh->faces[faceList[i]].edge[k];
            if (e < 0 || e >= mesh->edgeCount || (mesh->edges[e].flags & MeshEdgeMark))
                continue;
            mesh->edges[e].flags |= MeshEdgeMark;
            edgeList[candidates++] = e;
        }
    int32_t keptEdges = 0;
    for (int32_t i = 0; i < candidates; ++i) {
        const int32_t e = edgeList[i];
        MeshEdge *edge = &mesh->edges[e];
        edge->flags &= ~MeshEdgeMark;
        /* The end points are range checked before getMeshEdgeBounds needs their positions. A
           negative skipVertex excludes no further edge, since edges with a negative end are
           dropped anyway. */
        if (edge->a == skipVertex || edge->b == skipVertex || edge->a < 0 || edge->a >= mesh->vertexCount
            || edge->b < 0 || edge->b >= mesh->vertexCount)
            continue;
        double edgeBox[6];
        getMeshEdgeBounds(mesh, e, edgeBox);
        if (boxesOverlap(edgeBox, box))
            edgeList[keptEdges++] = e;
    }
    *edgeCount = keptEdges;
    return 1;
}

/* Inserts or removes one element of a mesh octree, keeping its depth. */
static int updateOctree(TriangleOctree *tree, int32_t *depth, int32_t element, int insert)
{
    /* The box is recomputed from the element's present geometry and steers both insertion and
       removal. An element must therefore be removed before its vertices move, and inserted again
       afterwards. */
    double box[6];
    if (!tree || !getOctreeElementBox(tree, element, box))
        return 0;
    if (!insert) {
        /* The root may change, so it is stored back. The result 1 does not tell whether the
           element was actually in the tree. */
        tree->root = removeFromOctree(tree, tree->root, tree->box, box, element);
        return 1;
    }
    int32_t reached = 0;
    /* The root is stored before the failure test, because the returned node is the valid one even
       when memory ran out. */
    tree->root = insertTriangleIntoOctree(tree, tree->root, tree->box, box, element, &reached);
    if (reached < 0)
        return 0;
    /* The depth is only ever raised; removals leave it alone, so it can exceed the tree's present
       depth. */
    if (reached > *depth)
        *depth = reached;
    return 1;
}

int insertMeshVertexIntoOctree(TriangleMesh *mesh, int32_t vertex)
{
    return updateOctree(mesh->vertexOctree, &mesh->vertexOctreeDepth, vertex, 1);
}

int insertMeshFaceIntoOctree(TriangleMesh *mesh, int32_t face)
{
    return updateOctree(mesh->faceOctree, &mesh->faceOctreeDepth, face, 1);
}

int insertMeshEdgeIntoOctree(TriangleMesh *mesh, int32_t edge)
{
    return updateOctree(mesh->edgeOctree, &mesh->edgeOctreeDepth, edge, 1);
}

int insertMeshFacesIntoOctree(TriangleMesh *mesh, const int32_t *faces, int32_t count)
{
    int32_t reached = 0;
    /* With a null list the count argument is ignored and the mesh's own face count is used. */
    if (!mesh->faceOctree || !insertElementsIntoOctree(mesh->faceOctree, faces, faces ? count : mesh->faceCount, &reached))
        return 0;
    if (reached > mesh->faceOctreeDepth)
        mesh->faceOctreeDepth = reached;
    return 1;
}

int removeMeshVertexFromOctree(TriangleMesh *mesh, int32_t vertex)
{
    return updateOctree(mesh->vertexOctree, &mesh->vertexOctreeDepth, vertex, 0);
}

int removeMeshEdgeFromOctree(TriangleMesh *mesh, int32_t edge)
{
    return updateOctree(mesh->edgeOctree, &mesh->edgeOctreeDepth, edge, 0);
}

void deleteMeshEdges(TriangleMesh *mesh, const int32_t *edges, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const int32_t e = edges[i];
        if (e < 0 || e >= mesh->edgeCount || !mesh->edges)
            continue;
        /* The result is ignored on purpose of the flag below: the edge is marked deleted even
           without an edge octree. The record stays in place, so other edge numbers remain valid. */
        updateOctree(mesh->edgeOctree, &mesh->edgeOctreeDepth, e, 0);
        mesh->edges[e].flags |= MeshEdgeDeleted;
    }
}

void deleteMeshFaces(TriangleMesh *mesh, const int32_t *faces, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const int32_t f = faces[i];
        if (f < 0 || f >= mesh->faceCount)
            continue;
        updateOctree(mesh->faceOctree, &mesh->faceOctreeDepth, f, 0);
        mesh->faces[f].flags |= MeshFaceDeleted;
        for (int32_t r = 0; r < mesh->recentFaceCount; ++r)
            if (mesh->recentFaces[r] == f) {
                /* The last entry fills the gap, so the order is not kept: deleting 4 from 4, 7, 9
                   leaves 9, 7. When the face is itself the last entry, only the count changes. */
                mesh->recentFaces[r] = mesh->recentFaces[--mesh->recentFaceCount];
                break;
            }
    }
}
