/* TriangleOctree: the resumable traversals and the box tests they use. */
#include "octree.h"

#include <math.h>
#include <string.h>

int startOctreeTraversal(TriangleOctree *tree, OctreeFrame *stack)
{
    stack[0].node = &tree->root;
    memcpy(stack[0].box, tree->box, sizeof stack[0].box);
    return 0;
}

static void childBox(const double *box, int k, double *out)
{
    for (int a = 0; a < 3; ++a) {
        const double m = (box[a] + box[a + 3]) * 0.5;
        const int upper = k & (4 >> a);
        out[a] = upper ? m : box[a];
        out[a + 3] = upper ? box[a + 3] : m;
    }
}

typedef int (*ChildTest)(const double *box, int octant, const void *query);

/* Pops frames until one holds a leaf; an internal node is replaced by its
 * children that pass the test. Children are popped in the order
 * k ^ order, k = 0..7. */
static int traverse(OctreeFrame *stack, int top, ChildTest test, const void *query, int order)
{
    while (top >= 0) {
        OctreeNode *node = *stack[top].node;
        if (!node) {
            --top;
            continue;
        }
        if (node->type == OctreeLeafNode)
            return top;
        double box[6];
        memcpy(box, stack[top].box, sizeof box);
        --top;
        OctreeChildren *children = node->link;
        for (int j = 7; j >= 0; --j) {
            const int k = j ^ order;
            if (!children->child[k])
                continue;
            double cb[6];
            childBox(box, k, cb);
            if (!test(cb, k, query))
                continue;
            ++top;
            stack[top].node = &children->child[k];
            memcpy(stack[top].box, cb, sizeof cb);
        }
    }
    return -1;
}

/* The half rule of insertion, so that every element the query box touches
 * is reached even when it lies outside the root box. */
static int touchesBox(const double *box, int octant, const void *query)
{
    const double *q = query;
    for (int a = 0; a < 3; ++a) {
        if (octant & (4 >> a)) {
            if (!(q[a + 3] >= box[a]))
                return 0;
        } else if (!(q[a] <= box[a + 3])) {
            return 0;
        }
    }
    return 1;
}

int traverseOctreeByBox(OctreeFrame *stack, int top, const double *box)
{
    return traverse(stack, top, touchesBox, box, 0);
}

typedef struct SphereQuery {
    double centre[3];
    double radiusSquared;
} SphereQuery;

static int touchesSphere(const double *box, int octant, const void *query)
{
    (void)octant;
    const SphereQuery *q = query;
    double minimum, maximum;
    boxDistanceRange(q->centre, box, &minimum, &maximum);
    return minimum <= q->radiusSquared;
}

int traverseOctreeBySphere(OctreeFrame *stack, int top, const double *centre, double radius)
{
    SphereQuery q = { { centre[0], centre[1], centre[2] }, radius * radius };
    return traverse(stack, top, touchesSphere, &q, 0);
}

typedef struct SegmentQuery {
    double start[3];
    double inverse[3];
    int minimumClass;
} SegmentQuery;

static int touchesSegment(const double *box, int octant, const void *query)
{
    (void)octant;
    const SegmentQuery *q = query;
    double entry, exit;
    return classifySegmentBox(box, q->start, q->inverse, &entry, &exit) >= q->minimumClass;
}

int traverseOctreeBySegment(OctreeFrame *stack, int top, const double *start, const double *end,
                            int minimumClass)
{
    SegmentQuery q;
    for (int a = 0; a < 3; ++a) {
        q.start[a] = start[a];
        q.inverse[a] = 1.0 / (end[a] - start[a]);
    }
    q.minimumClass = minimumClass;
    /* Frames pushed later have passed the test already; only the root's
     * frame is tested here, and a miss ends the whole query. */
    if (top == 0 && !touchesSegment(stack[0].box, 0, &q))
        return -1;
    /* Octants nearer the start come first, so leaves arrive in the order the
     * segment enters them and a caller may stop at the first hit. */
    const int order = (end[0] < start[0] ? 4 : 0) | (end[1] < start[1] ? 2 : 0) | (end[2] < start[2] ? 1 : 0);
    return traverse(stack, top, touchesSegment, &q, order);
}

static int touchesPlane(const double *box, int octant, const void *query)
{
    (void)octant;
    const double *p = query;
    int below = 0, above = 0;
    for (int k = 0; k < 8; ++k) {
        const double x = box[(k & 4) ? 3 : 0], y = box[(k & 2) ? 4 : 1], z = box[(k & 1) ? 5 : 2];
        const double value = p[0] * x + p[1] * y + p[2] * z - p[3];
        if (value == 0.0)
            return 1;
        if (value < 0.0)
            below = 1;
        else if (value > 0.0)
            above = 1;
    }
    return below && above;
}

int traverseOctreeByPlane(OctreeFrame *stack, int top, const double *plane)
{
    return traverse(stack, top, touchesPlane, plane, 0);
}

int classifySegmentBox(const double *box, const double *start, const double *inverseDirection,
                       double *entry, double *exit)
{
    double in = -INFINITY, out = INFINITY;
    for (int a = 0; a < 3; ++a) {
        const double t1 = (box[a] - start[a]) * inverseDirection[a];
        const double t2 = (box[a + 3] - start[a]) * inverseDirection[a];
        if (isnan(t1) || isnan(t2))
            continue;
        const double axisIn = t1 < t2 ? t1 : t2;
        const double axisOut = t1 < t2 ? t2 : t1;
        if (axisIn > in)
            in = axisIn;
        if (axisOut < out)
            out = axisOut;
    }
    *entry = in;
    *exit = out;
    if (in >= out)
        return -1;
    if (out < 0.0)
        return 0;
    if (in > 1.0)
        return 1;
    return 2;
}

void boxDistanceRange(const double *point, const double *box, double *minimum, double *maximum)
{
    double low = 0.0, high = 0.0;
    for (int a = 0; a < 3; ++a) {
        const double toMin = point[a] - box[a], toMax = box[a + 3] - point[a];
        double gap = 0.0;
        if (toMin < 0.0)
            gap = -toMin;
        else if (toMax < 0.0)
            gap = -toMax;
        const double far = fabs(toMin) > fabs(toMax) ? fabs(toMin) : fabs(toMax);
        low += gap * gap;
        high += far * far;
    }
    *minimum = low;
    *maximum = high;
}
