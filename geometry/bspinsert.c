/* BspTree building: classification against node planes, splitting of
 * straddling polygons, and insertion without recursion. */
#include "bsptree.h"

#include "growstack.h"

#include <math.h>
#include <string.h>

/* Pending entries held on the C stack before a walk moves to the heap. */
#define LOCAL_STACK 512

/* Signed offset of a point from the plane, whose fourth value is subtracted: plane (0, 0, 1, 2)
   and a point at z = 5 give 3. It is a distance in world units only if the normal has unit length.
   The index is widened before the multiplication so that 3 * point cannot overflow 32 bits. */
static double pointSide(const BspTree *tree, int32_t point, const double *plane)
{
    const double *p = &tree->positions[3 * (int64_t)point];
    return plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] - plane[3];
}

double interpolateBspSplitPoint(BspTree *tree, const double *plane, int32_t a, int32_t b, int32_t out)
{
    /* The offsets weigh the cut: with 1 at a and 3 at b, t is 0.25, a quarter of the way from a to
       b. The point out must already exist, as its position and normal are overwritten. The normal
       is blended linearly and not rescaled to unit length. */
    const double sa = fabs(pointSide(tree, a, plane));
    const double sb = fabs(pointSide(tree, b, plane));
    /* Only called across a strict sign change, so sa + sb > 2 epsilon. */
    const double t = sa / (sa + sb);
    const double *pa = &tree->positions[3 * (int64_t)a], *pb = &tree->positions[3 * (int64_t)b];
    const double *na = &tree->normals[3 * (int64_t)a], *nb = &tree->normals[3 * (int64_t)b];
    double *po = &tree->positions[3 * (int64_t)out], *no = &tree->normals[3 * (int64_t)out];
    for (int k = 0; k < 3; ++k) {
        po[k] = pa[k] + t * (pb[k] - pa[k]);
        no[k] = na[k] + t * (nb[k] - na[k]);
    }
    return t;
}

/* Points within epsilon of the plane count for neither side, so offsets 0.5, 0, 0 give the
   positive side. A triangle lying wholly within epsilon goes to the negative side. */
int classifyBspTriangle(const BspTree *tree, int32_t a, int32_t b, int32_t c, const double *plane, double epsilon)
{
    const int32_t points[3] = { a, b, c };
    int positive = 0, negative = 0;
    for (int i = 0; i < 3; ++i) {
        const double s = pointSide(tree, points[i], plane);
        positive |= s > epsilon;
        negative |= s < -epsilon;
    }
    if (positive && negative)
        return BspSplit;
    return positive ? BspPositiveSide : BspNegativeSide;
}

/* Counts the nodes whose planes the triangle straddles. It is never cut: both subtrees test it
   whole, so the count can exceed the number of splits a real insertion makes. Returns -1 if the
   stack cannot grow. */
int32_t countBspStraddledNodes(const BspTree *tree, int32_t node, int32_t a, int32_t b, int32_t c, double epsilon)
{
    int32_t local[LOCAL_STACK];
    GrowStack pending;
    initGrowStack(&pending, local, LOCAL_STACK);
    pending.items[pending.count++] = node;
    int32_t count = 0;
    while (pending.count > 0) {
        int32_t at = pending.items[--pending.count];
        /* A triangle on one side follows a single child without touching the stack. Missing
           children are pushed as negative indices too, and this test discards them. */
        while (at >= 0) {
            const BspNode *n = &tree->nodes[at];
            const int side = classifyBspTriangle(tree, a, b, c, n->plane, epsilon);
            if (side != BspSplit) {
                at = side == BspPositiveSide ? n->positiveChild : n->negativeChild;
                continue;
            }
            ++count;
            if (!reserveGrowStack(&pending, 2)) {
                freeGrowStack(&pending);
                return -1;
            }
            pending.items[pending.count++] = n->negativeChild;
            pending.items[pending.count++] = n->positiveChild;
            break;
        }
    }
    freeGrowStack(&pending);
    return count;
}

/* Which piece takes the polygon's own record: the one allocated second. */
static int replacementIsNegative(int32_t n, int32_t positiveSize, int32_t negativeSize)
{
    /* The chosen piece has to fit the polygon's n points, and an exact fit is preferred. A
       triangle cut into 3 and 4 points keeps the 3-point piece in its record; a quad cut into two
       quads keeps the negative one. */
    if (negativeSize == n)
        return 1;
    if (positiveSize == n)
        return 0;
    return negativeSize < n;
}

/* Returns the side of an uncut polygon, BspSplit after a cut, or -1 on failure. The two output
   handles are written only for BspSplit, where one of them is the polygon's own handle and the
   other a new record. */
int splitBspPolygon(BspTree *tree, int32_t polygon, const double *plane, int32_t *positive, int32_t *negative,
                    double epsilon)
{
    /* A record holds the point count, the polygon's index, its source and then the point indices. */
    const int32_t *record = bspPolygonRecord(tree, polygon);
    const int32_t n = record[0];
    /* In this mode nothing is cut: the average of the vertices decides for the whole polygon, and
       an average within epsilon of the plane counts as positive. */
    if (tree->flags & BspCentroidMode) {
        double centre[3] = { 0, 0, 0 };
        for (int32_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k)
                centre[k] += tree->positions[3 * (int64_t)record[3 + i] + k];
        for (int k = 0; k < 3; ++k)
            centre[k] /= n;
        const double s = plane[0] * centre[0] + plane[1] * centre[1] + plane[2] * centre[2] - plane[3];
        return s < -epsilon ? BspNegativeSide : BspPositiveSide;
    }

    /* Step 1: the side of every vertex and the pattern around the polygon. */
    double farthest = 0;
    int32_t onCount = 0, nonNegativeCount = 0, changes = 0;
    int32_t firstOn = -1, secondOn = -1;
    /* Starting from the last vertex includes the closing edge, so changes counts the sign switches
       round the whole loop. Points on the plane count as non-negative here. */
    int previousNegative = pointSide(tree, record[3 + n - 1], plane) < -epsilon;
    for (int32_t i = 0; i < n; ++i) {
        const double s = pointSide(tree, record[3 + i], plane);
        const int isNegative = s < -epsilon;
        if (fabs(s) > fabs(farthest))
            farthest = s;
        if (fabs(s) <= epsilon) {
            ++onCount;
            if (firstOn < 0)
                firstOn = i;
            else if (secondOn < 0)
                secondOn = i;
        }
        nonNegativeCount += !isNegative;
        changes += isNegative != previousNegative;
        previousNegative = isNegative;
    }
    /* No vertex is strictly positive. This also takes a polygon lying wholly in the plane, so it
       must come before the next test, which such a polygon would pass as well. */
    if (nonNegativeCount == onCount)
        return BspNegativeSide;
    if (nonNegativeCount == n)
        return BspPositiveSide;
    /* Two neighbouring points on the plane mean that an edge lies in it; points 0 and n - 1 are
       neighbours through the closing edge. */
    const int onNeighbours = onCount == 2 && (secondOn - firstOn == 1 || (firstOn == 0 && secondOn == n - 1));
    /* Only a loop that crosses the plane exactly twice is cut. Other patterns, such as a concave
       outline with 4 changes, go whole to the side of the vertex farthest from the plane. */
    if (onCount > 2 || changes != 2 || onNeighbours)
        return farthest < 0 ? BspNegativeSide : BspPositiveSide;
    if (n < 3)
        return -1;

    /* Step 5: both pieces, the one that will replace the polygon second. */
    const int32_t positiveSize = nonNegativeCount - onCount + 2;
    /* Each piece gets the vertices strictly on its side plus two on the cut. One vertex above and
       two below give 3 and 4; one above, one on and one below give 3 and 3. */
    const int32_t negativeSize = n - nonNegativeCount + 2;
    const int negativeReplaces = replacementIsNegative(n, positiveSize, negativeSize);
    const int32_t replacementSize = negativeReplaces ? negativeSize : positiveSize;
    /* The replacement is copied over the polygon's record, which has room for n points. */
    if (replacementSize > n)
        return -1;
    /* Remembered so that a failure can drop the points added by this call. */
    const int32_t pointCount = tree->pointCount;
    const int32_t first = allocBspPolygon(tree, negativeReplaces ? positiveSize : negativeSize);
    if (first < 0)
        return -1;
    /* Allocated last because it is temporary: once copied into the polygon's record it can be
       released from the end of the pool, leaving only the first piece as a new record. */
    const int32_t second = allocBspPolygon(tree, replacementSize);
    if (second < 0) {
        releaseLastBspPolygon(tree, negativeReplaces ? positiveSize : negativeSize);
        return -1;
    }
    const int32_t positiveHandle = negativeReplaces ? first : second;
    const int32_t negativeHandle = negativeReplaces ? second : first;
    const int32_t source = bspPolygonRecord(tree, polygon)[2];
    bspPolygonRecord(tree, positiveHandle)[2] = source;
    bspPolygonRecord(tree, negativeHandle)[2] = source;

    /* Step 6: walk the edges from (last, first); the pool and the point
     * arrays may move while points are added, so records are re-read. */
    int32_t filled[2] = { 0, 0 };
    const int32_t sizes[2] = { positiveSize, negativeSize };
    const int32_t handles[2] = { positiveHandle, negativeHandle };
    int failed = 0;
/* The break leaves only the macro's own do-while, so an overfull piece is reported to the edge
   loop through failed. */
#define APPEND(piece, point)                                                                                      \
    do {                                                                                                          \
        if (filled[piece] >= sizes[piece]) {                                                                      \
            failed = 1;                                                                                           \
            break;                                                                                                \
        }                                                                                                         \
        bspPolygonRecord(tree, handles[piece])[3 + filled[piece]++] = (point);                                    \
    } while (0)
    for (int32_t i = 0; i < n && !failed; ++i) {
        const int32_t *p = bspPolygonRecord(tree, polygon);
        const int32_t previous = p[3 + (i + n - 1) % n], current = p[3 + i];
        const double sp = pointSide(tree, previous, plane), sc = pointSide(tree, current, plane);
        /* 0 is the positive piece and 1 the negative one, matching sizes and handles. */
        const int previousPiece = sp < -epsilon;
        const int currentPiece = sc < -epsilon;
        /* Each edge adds its start point, so both pieces keep the polygon's winding. For A above
           and B, C below, with p on CA and q on AB, the positive piece becomes p, A, q and the
           negative one C, p, q, B. */
        APPEND(previousPiece, previous);
        if (failed || previousPiece == currentPiece)
            continue;
        /* A crossing through an existing point on the plane makes no new point; that point joins
           both pieces. Being non-negative, it enters the positive piece as the start of its own
           edge and the negative piece here or in the next branch. */
        if (fabs(sp) <= epsilon) {
            APPEND(!previousPiece, previous);
        } else if (fabs(sc) <= epsilon) {
            APPEND(previousPiece, current);
        } else {
            const int32_t made = addBspPoint(tree, source);
            if (made < 0) {
                failed = 1;
                break;
            }
            interpolateBspSplitPoint(tree, plane, previous, current, made);
            APPEND(0, made);
            APPEND(1, made);
        }
    }
#undef APPEND
    /* Piece sizes were fixed before the walk, so any difference means the crossing was not as
       expected. Records are released in reverse order of allocation, and the polygon's own record
       is still unchanged. */
    if (failed || filled[0] != positiveSize || filled[1] != negativeSize) {
        releaseLastBspPolygon(tree, replacementSize);
        releaseLastBspPolygon(tree, negativeReplaces ? positiveSize : negativeSize);
        tree->pointCount = pointCount;
        return -1;
    }

    /* Step 7: the second piece moves into the polygon's record. */
    int32_t *own = bspPolygonRecord(tree, polygon);
    /* The copy overwrites the header as well, so the index is saved to let the polygon keep its
       identity. */
    const int32_t ownIndex = own[1];
    memcpy(own, bspPolygonRecord(tree, second), (size_t)(3 + replacementSize) * sizeof(int32_t));
    own[1] = ownIndex;
    releaseLastBspPolygon(tree, replacementSize);
    *positive = negativeReplaces ? first : polygon;
    *negative = negativeReplaces ? polygon : first;
    return BspSplit;
}

/* A node below parent on side, carrying the polygon: its index, or -1. */
static int32_t attachNode(BspTree *tree, int32_t parent, int side, int32_t polygon, const double *plane)
{
    /* Allocation comes first: on failure the parent is still unlinked, and pointers into
       tree->nodes are taken only afterwards, in case the array has moved. */
    const int32_t index = allocBspNode(tree);
    if (index < 0)
        return -1;
    BspNode *node = &tree->nodes[index];
    memcpy(node->plane, plane, sizeof node->plane);
    node->polygon = polygon;
    node->polygonIndex = bspPolygonRecord(tree, polygon)[1];
    if (side == BspPositiveSide)
        tree->nodes[parent].positiveChild = index;
    else
        tree->nodes[parent].negativeChild = index;
    return index;
}

/* The walk behind both insert operations. The path holds (node, side)
 * pairs from the start node down; a split parks its negative piece with
 * the path depth it resumes at, and since parked pieces are taken last in,
 * first out, the path above that depth is still intact when it is. Every
 * node created adds one to the counts of the whole path, as the recursive
 * form's returns would. startSide -1 classifies at the start node. */
static int32_t insertWalk(BspTree *tree, int32_t start, int startSide, int32_t polygon, const double *plane,
                          double epsilon)
{
    /* Room for 512 path levels of two items and 64 parked pieces of three before either stack
       needs the heap. */
    int32_t pathLocal[2 * LOCAL_STACK], parkedLocal[3 * 64];
    GrowStack path, parked;
    initGrowStack(&path, pathLocal, 2 * LOCAL_STACK);
    initGrowStack(&parked, parkedLocal, 3 * 64);
    int32_t created = 0;
    int failed = 0;

    int32_t piece = polygon, node = start, side = startSide;
    int64_t depth = 0;
    for (;;) {
        /* A negative side means the piece has not yet been tested at this node; otherwise the side
           is already settled and no cut is tried. */
        if (side < 0) {
            int32_t positive, negative;
            const int result = splitBspPolygon(tree, piece, tree->nodes[node].plane, &positive, &negative, epsilon);
            if (result < 0) {
                failed = 1;
                break;
            }
            if (result == BspSplit) {
                if (!reserveGrowStack(&parked, 3)) {
                    failed = 1;
                    break;
                }
                /* The positive piece goes on at once; the negative one waits as a triple of piece,
                   node and depth. */
                parked.items[parked.count++] = negative;
                parked.items[parked.count++] = node;
                parked.items[parked.count++] = (int32_t)depth;
                piece = positive;
                side = BspPositiveSide;
            } else {
                side = result;
            }
        }
        /* Cuts off what an earlier piece left below this depth. At depth 3 the path keeps 6 items,
           and this node's pair goes into items 6 and 7. */
        path.count = 2 * depth;
        if (!reserveGrowStack(&path, 2)) {
            failed = 1;
            break;
        }
        path.items[path.count++] = node;
        path.items[path.count++] = side;
        const int32_t child = side == BspPositiveSide ? tree->nodes[node].positiveChild : tree->nodes[node].negativeChild;
        if (child >= 0) {
            node = child;
            side = -1;
            ++depth;
            continue;
        }
        /* Every piece that reaches a free child slot gets a node of its own, all with the same
           plane, so a polygon cut into three pieces creates three nodes. */
        if (attachNode(tree, node, side, piece, plane) < 0) {
            failed = 1;
            break;
        }
        ++created;
        for (int64_t i = 0; i < path.count; i += 2) {
            BspNode *above = &tree->nodes[path.items[i]];
            if (path.items[i + 1] == BspPositiveSide)
                ++above->positiveCount;
            else
                ++above->negativeCount;
        }
        if (parked.count == 0)
            break;
        parked.count -= 3;
        piece = parked.items[parked.count];
        node = parked.items[parked.count + 1];
        depth = parked.items[parked.count + 2];
        /* The split has already placed this piece on the negative side, so it resumes there
           without another test at the node. */
        side = BspNegativeSide;
    }
    freeGrowStack(&path);
    freeGrowStack(&parked);
    return failed ? -1 : created;
}

int32_t insertBspPolygon(BspTree *tree, int32_t node, int32_t polygon, const double *plane, double epsilon)
{
    /* An index out of range creates nothing and returns 0, while -1 is kept for failures during
       the walk. A tree without nodes always ends here, so its first node has to be made elsewhere. */
    if (node < 0 || node >= tree->nodeCount || polygon < 0 || polygon >= tree->poolUsed)
        return 0;
    return insertWalk(tree, node, -1, polygon, plane, epsilon);
}

int32_t insertBspPolygonSide(BspTree *tree, int32_t node, int32_t polygon, const double *plane, int side,
                             double epsilon)
{
    /* The given side holds for the start node only, where the polygon is not cut; from its child
       downwards the planes decide again. */
    if (node < 0 || node >= tree->nodeCount || polygon < 0 || polygon >= tree->poolUsed
        || (side != BspPositiveSide && side != BspNegativeSide))
        return 0;
    return insertWalk(tree, node, side, polygon, plane, epsilon);
}
