/*
 * Spreads shortest-path lengths from a source over a triangle mesh, one edge interval (a window)
 * at a time. A window holds the distances d0 and d1 from its two ends to a source point unfolded
 * into the plane, and sigma, the path length before that point. A reset prepares the pools, a
 * source initialiser seeds the first windows, and the queue then hands windows back to be carried
 * across the next triangle until it is empty, the distance bound is passed or memory runs out. New
 * windows are cut against those already on the edge in the same direction, which keeps the lists
 * sorted.
 */
#include "geodesic.h"

#include "log.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#define TOLERANCE 1e-12
/* Limit for squared cosines above which two directions count as the same; addSourceWindow also
   uses it as the upper end of the open edge interval. */
#define NEAR_ONE 0.999999999999

/* Rebuilds the source in edge coordinates: the edge start is the origin, x runs along the edge and
   y is the height, never negative. With b0 = 0, span 4, d0 = 3 and d1 = 5, s = (16 + 9 - 25) / 8 =
   0, so the source is at (0, 3). */
void geodesicPseudoSource(const GeodesicMesh *mesh, const GeodesicWindow *w, double *source)
{
    const double length = geodesicEdgeLength(mesh, w->edge);
    /* A window trimmed to nothing has length 0; the span then comes from its bounds, and a zero
       span gives s = 0 instead of a division by zero. */
    const double span = w->length > 0 ? w->length : (w->b1 - w->b0) * length;
    const double s = span > 0 ? (span * span + w->d0 * w->d0 - w->d1 * w->d1) / (2 * span) : 0;
    source[0] = w->b0 * length + s;
    source[1] = sqrt(fmax(w->d0 * w->d0 - s * s, 0));
}

static double distanceTo(const double *source, double x)
{
    return hypot(x - source[0], source[1]);
}

/* Solves for the crossing of the line through a0 and a1 with the segment b0 to b1. t is the
   fraction along b and distance is measured from a0. For a = (0,0) to (1,1) and b = (2,0) to
   (2,4): aa = 2, bb = 16, ab = 4, n = 16, so t = 8 / 16 = 0.5 and the hit is (2,2). */
int intersectRayWithSegment2D(const double *a0, const double *a1, const double *b0, const double *b1,
                              double tolerance, double *t, double *distance)
{
    const double da[2] = { a1[0] - a0[0], a1[1] - a0[1] };
    const double db[2] = { b1[0] - b0[0], b1[1] - b0[1] };
    const double w[2] = { b0[0] - a0[0], b0[1] - a0[1] };
    const double aa = da[0] * da[0] + da[1] * da[1];
    /* A ray of zero length has no direction, so it only meets the segment if its point equals one
       of the segment's ends exactly. */
    if (aa == 0) {
        if (b0[0] == a0[0] && b0[1] == a0[1]) {
            *t = 0;
        } else if (b1[0] == a0[0] && b1[1] == a0[1]) {
            *t = 1;
        } else {
            return 0;
        }
        if (distance)
            *distance = 0;
        return 1;
    }
    const double bb = db[0] * db[0] + db[1] * db[1];
    const double ab = da[0] * db[0] + da[1] * db[1];
    const double wa = w[0] * da[0] + w[1] * da[1], wb = w[0] * db[0] + w[1] * db[1];
    const double m = bb * aa, n = m - ab * ab;
    /* n is aa * bb times the squared sine of the angle between the lines, so this rejects nearly
       parallel ones before the division by n. */
    if (m * tolerance > fabs(n))
        return 0;
    const double value = -(wb * aa - wa * ab) / n;
    /* Written as a negated range test so that a NaN is rejected too. The accepted value is not
       clamped and may lie outside 0 to 1 by the tolerance. */
    if (!(value >= -tolerance && value <= 1 + tolerance))
        return 0;
    *t = value;
    if (distance)
        *distance = fabs((wa * bb - wb * ab) / n) * sqrt(aa);
    return 1;
}

/* Takes the window out of the queue only; it stays in its edge's list. Clearing queueNode makes a
   second call harmless and tells trimGeodesicWindow that there is no key to renew. */
static void dequeueGeodesicWindow(GeodesicMesh *mesh, GeodesicWindow *w)
{
    if (!w->queueNode)
        return;
    unlinkOrderedQueueNode(&mesh->queue, w->queueNode);
    freeBlockPoolEntry(&mesh->nodePool, w->queueNode);
    w->queueNode = NULL;
}

int enqueueGeodesicWindow(GeodesicMesh *mesh, GeodesicWindow *w)
{
    OrderedQueueNode *node = (OrderedQueueNode *)allocBlockPoolEntry(&mesh->nodePool);
    if (!node) {
        mesh->outOfMemory = 1;
        return 0;
    }
    /* The key is the shortest path length any point of the window can have: sigma plus the
       distance from the source to the nearest point of the interval. */
    node->key = w->sigma + w->minDist;
    node->payload = w;
    insertOrderedQueueNode(&mesh->queue, node);
    w->queueNode = node;
    updateEdgeTargetDistances(mesh, w);
    return 1;
}

/* Finds the window point nearest the source. With edge length 8, bounds 0.25 to 0.75, length 4 and
   d0 = d1 = sqrt(13), x = 2 + 16 / 8 = 4, so footPos is 0.5 and minDist is sqrt(13 - 4) = 3. If
   the perpendicular misses the interval, the nearer end is taken. The window's length must not be
   zero. */
static void setWindowFoot(GeodesicWindow *w, double length)
{
    const double x = w->b0 * length + (w->length * w->length + w->d0 * w->d0 - w->d1 * w->d1) / (2 * w->length);
    if ((w->b0 + TOLERANCE) * length < x && x < (w->b1 - TOLERANCE) * length) {
        w->footPos = x / length;
        const double s = x - w->b0 * length;
        w->minDist = sqrt(fmax(w->d0 * w->d0 - s * s, 0));
    } else {
        w->footPos = w->d1 > w->d0 ? w->b0 : w->b1;
        w->minDist = fmin(w->d0, w->d1);
    }
}

/* Narrows a window to new bounds with their new end distances. An interval below the tolerance
   collapses to b1 == b0, which is how addGeodesicWindow recognises a window that has lost
   everything. */
static void trimGeodesicWindow(GeodesicMesh *mesh, GeodesicWindow *w, double b0, double b1, double d0, double d1)
{
    if (b1 - b0 < TOLERANCE)
        b1 = b0;
    const double oldSpan = w->b1 - w->b0;
    /* Scaled by the old span, so this has to come before the bounds are overwritten. */
    if (w->length != 0 && oldSpan > 0)
        w->length *= (b1 - b0) / oldSpan;
    const double oldFoot = w->footPos, oldMin = w->minDist;
    w->b0 = b0;
    w->b1 = b1;
    w->d0 = d0;
    w->d1 = d1;
    if (oldFoot < b0 || oldFoot > b1) {
        w->footPos = d1 > d0 ? b0 : b1;
        w->minDist = fmin(d0, d1);
        /* Cutting off the foot can raise the smallest distance, and with it the key, so the node
           is replaced to keep the queue in order. Windows not in the queue, such as a new one
           still being inserted, and empty ones are left out of it. */
        if (w->queueNode && w->minDist > oldMin && b1 > b0) {
            dequeueGeodesicWindow(mesh, w);
            enqueueGeodesicWindow(mesh, w);
        }
    }
}

/* 2 when Q's pseudo-source lies to the left of P's as seen from x, 1 to the
 * right, 0 for two in line off the edge. */
static int orientPseudoSources(const double *sp, const double *sq, double x)
{
    const double a[2] = { sp[0] - x, sp[1] }, b[2] = { sq[0] - x, sq[1] };
    const double ab = a[0] * b[0] + a[1] * b[1];
    const double aa = a[0] * a[0] + a[1] * a[1], bb = b[0] * b[0] + b[1] * b[1];
    /* Directions that differ are told apart by the sign of the cross product. From x = 0 with P at
       (1, 1) and Q at (-1, 1) it is 1 + 1 = 2, so Q is on the left and the result is 2. */
    if (aa > 0 && bb > 0 && ab * ab / (aa * bb) <= NEAR_ONE)
        return a[0] * b[1] - a[1] * b[0] >= 0 ? 2 : 1;
    if (sp[1] != 0 && sq[1] != 0)
        return 0;
    return sq[0] <= sp[0] ? 2 : 1;
}

/* Settles an overlap between two windows of one edge by giving each point to the window with the
   shorter path. Returns 0 when they do not overlap, 1 when one or both were trimmed, and -1 when
   no decision was reached. */
static int substractWindow(GeodesicMesh *mesh, int32_t edge, GeodesicWindow *a, GeodesicWindow *b)
{
    const double length = geodesicEdgeLength(mesh, edge);
    GeodesicWindow *p, *q;
    /* p is the window that starts further left; for equal starts it is the one that ends first, so
       that whatever q has beyond the overlap lies to the right. */
    if (fabs(a->b0 - b->b0) <= TOLERANCE) {
        p = b->b1 < a->b1 ? b : a;
    } else {
        p = a->b0 < b->b0 ? a : b;
    }
    q = p == a ? b : a;
    if (p->b1 <= q->b0)
        return 0;
    double sp[2], sq[2];
    geodesicPseudoSource(mesh, p, sp);
    geodesicPseudoSource(mesh, q, sq);
    const double lo = fmax(p->b0, q->b0) * length, hi = fmin(p->b1, q->b1) * length;
#define DP(x) (p->sigma + distanceTo(sp, (x)))
#define DQ(x) (q->sigma + distanceTo(sq, (x)))
    /* Each round loosens the comparison tenfold. Near ties that give no usable crossing are in
       this way settled by the end tests of a later round. */
    for (double tol = TOLERANCE; tol <= 0.001; tol *= 10) {
        /* p is at least as good at both ends of the overlap, so q keeps only what lies beyond it.
           With p on 0 to 0.5 and q on 0.25 to 1, q becomes 0.5 to 1; a q that ends inside p
           becomes empty. */
        if (DP(lo) <= (1 + tol) * DQ(lo) && DP(hi) <= (1 + tol) * DQ(hi)) {
            trimGeodesicWindow(mesh, q, hi / length, q->b1, distanceTo(sq, hi), q->d1);
            return 1;
        }
        if (DQ(lo) <= (1 + tol) * DP(lo) && DQ(hi) <= (1 + tol) * DP(hi)) {
            int keepLeft = 1;
            /* Removing a q strictly inside p would leave two pieces, but a window is one interval,
               so only one can stay. The side on which Q's source lies, seen from both ends of the
               overlap, picks the piece. */
            if (q->b0 > p->b0 && q->b1 < p->b1) {
                const int olo = orientPseudoSources(sp, sq, lo), ohi = orientPseudoSources(sp, sq, hi);
                if (olo == 1)
                    keepLeft = 1;
                else if (ohi == 2)
                    keepLeft = 0;
                else if (olo == 0)
                    keepLeft = 1;
                else if (ohi == 1)
                    return -1;
                else
                    keepLeft = 0;
            }
            if (keepLeft)
                trimGeodesicWindow(mesh, p, p->b0, lo / length, p->d0, distanceTo(sp, lo));
            else
                trimGeodesicWindow(mesh, p, hi / length, p->b1, distanceTo(sp, hi), p->d1);
            return 1;
        }
        /* Squaring sigma_p + |x - sp| = sigma_q + |x - sq| twice gives qa x^2 + qb x + qc = 0. For
           equal sigmas, sp = (0, 3) and sq = (4, 3): bPrime = 9 - 25 = -16, qa = 16, qb = -64, qc
           = 64, the discriminant is 0 and x = 64 / 32 = 2, halfway between them. */
        const double alpha = sq[0] - sp[0];
        const double beta2 = (q->sigma - p->sigma) * (q->sigma - p->sigma);
        const double sp2 = sp[0] * sp[0] + sp[1] * sp[1], sq2 = sq[0] * sq[0] + sq[1] * sq[1];
        const double bPrime = (sp2 - sq2) - beta2;
        const double qa = alpha * alpha - beta2;
        const double qb = 2 * sq[0] * beta2 + bPrime * alpha;
        const double qc = bPrime * bPrime / 4 - sq2 * beta2;
        double x = NAN;
        /* When the leading term vanishes against its parts, the equation is linear and is solved
           without dividing by qa. */
        if (fabs(qa) >= TOLERANCE * fmax(alpha * alpha, beta2)) {
            double d = qb * qb - 4 * qa * qc;
            const double td = TOLERANCE
                              * fmax(fmax(fmax(alpha * alpha, beta2), fmax(bPrime * bPrime, qb * qb)), qc * qa);
            if (d < -td) {
                logProgress("substractWindow(): no valid quadric solutions!\n");
                return -1;
            }
            const int twoRoots = d > td;
            if (d < td)
                d = 0;
            const double x1 = (-qb - sqrt(d)) / (2 * qa), x2 = (sqrt(d) - qb) / (2 * qa);
            const int in1 = x1 >= lo && x1 <= hi, in2 = x2 >= lo && x2 <= hi;
            if (in1) {
                x = x1;
                /* Squaring can add a root that does not solve the original equation, so of two
                   roots in range the one where both path lengths agree better is taken. */
                if (twoRoots && in2 && !(fabs(DP(x1) - DQ(x1)) < fabs(DP(x2) - DQ(x2))))
                    x = x2;
            } else if (in2) {
                x = x2;
            }
        } else if (qb != 0) {
            const double root = -qc / qb;
            if (root >= lo && root <= hi)
                x = root;
        }
        if (isnan(x)) {
            logProgress("substractWindow(): no valid quadric solutions!\n");
            continue;
        }
        /* Snaps the cut to an end of the overlap, so that rounding does not leave a sliver there. */
        if (fabs(x - lo) <= length * TOLERANCE)
            x = lo;
        else if (fabs(x - hi) <= length * TOLERANCE)
            x = hi;
        const int side = orientPseudoSources(sp, sq, x);
        /* The window whose source is on the left keeps the part left of the cut, and both get the
           same bound x / length, so they meet without a gap. */
        if (side == 2) {
            trimGeodesicWindow(mesh, q, q->b0, x / length, q->d0, distanceTo(sq, x));
            trimGeodesicWindow(mesh, p, x / length, p->b1, distanceTo(sp, x), p->d1);
        } else {
            trimGeodesicWindow(mesh, p, p->b0, x / length, p->d0, distanceTo(sp, x));
            trimGeodesicWindow(mesh, q, x / length, q->b1, distanceTo(sq, x), q->d1);
        }
        return 1;
    }
#undef DP
#undef DQ
    return -1;
}

/* Links w behind previous, or at the head if there is none. Bounds that overlap the checked
   neighbour by more than the tolerance are refused and the list is left unchanged. */
static int insertGeodesicWindow(GeodesicWindow **head, GeodesicWindow *previous, GeodesicWindow *w)
{
    if (previous) {
        if (previous->b1 > w->b0 + TOLERANCE) {
            logProgress("insertGeodesicWindow(): invalid values!\n");
            return 0;
        }
        w->next = previous->next;
        previous->next = w;
        return 1;
    }
    if (*head && (*head)->b0 + TOLERANCE < w->b1) {
        logProgress("insertGeodesicWindow(): invalid values!\n");
        return 0;
    }
    w->next = *head;
    *head = w;
    return 1;
}

/* Inserts a window into the list for its direction of travel, cutting it against the windows it
   overlaps. A result of 1 can also mean that w lost its whole interval and was neither linked nor
   queued. */
static int addGeodesicWindow(GeodesicMesh *mesh, int32_t edgeIndex, GeodesicWindow *w)
{
    GeodesicEdge *edge = &mesh->edges[edgeIndex];
    GeodesicWindow **head;
    if (w->toTriangle == edge->triangleA)
        head = &edge->windowsA;
    else if (w->toTriangle == edge->triangleB)
        head = &edge->windowsB;
    else
        return 0;
    GeodesicWindow *previous = NULL, *c = *head;
    while (c) {
        if (c->toTriangle != w->toTriangle) {
            logProgress("addGeodesicWindow(): invalid window direction!\n");
            return 0;
        }
        /* Windows wholly to the left are passed over, and the first one wholly to the right ends
           the walk. This relies on the list being sorted. */
        if (w->b0 >= c->b1 - TOLERANCE) {
            previous = c;
            c = c->next;
            continue;
        }
        if (c->b0 + TOLERANCE >= w->b1)
            break;
        if (substractWindow(mesh, edgeIndex, w, c) < 0)
            return 0;
        if (w->b0 == w->b1)
            return 1;
        if (c->b0 == c->b1) {
            GeodesicWindow *next = c->next;
            /* The queue node points at c, so it has to go before c returns to the pool; otherwise
               a later pop would hand out a freed window. */
            dequeueGeodesicWindow(mesh, c);
            if (previous)
                previous->next = next;
            else
                *head = next;
            freeBlockPoolEntry(&mesh->windowPool, c);
            c = next;
        } else if (c->b0 + TOLERANCE >= w->b1) {
            /* The cut point is computed once for each window and may round
             * differently: within the tolerance they only touch. */
            break;
        } else {
            previous = c;
            c = c->next;
        }
    }
    w->next = NULL;
    if (!insertGeodesicWindow(head, previous, w))
        return 0;
    return enqueueGeodesicWindow(mesh, w);
}

static GeodesicWindow *newWindow(GeodesicMesh *mesh)
{
    GeodesicWindow *w = (GeodesicWindow *)allocBlockPoolEntry(&mesh->windowPool);
    if (!w) {
        mesh->outOfMemory = 1;
        return NULL;
    }
    /* Pool entries are cleared so that queueNode and next start out null, which trimming and
       dequeuing depend on. */
    memset(w, 0, sizeof(*w));
    ++mesh->windowsCreated;
    return w;
}

/* A window over the whole side k of triangle t, straight from a (pseudo-)
 * source point at the given position. */
static int addSourceWindow(GeodesicMesh *mesh, int32_t t, int k, const double *source, int32_t sourceVertex)
{
    const GeodesicTriangle *tri = &mesh->triangles[t];
    const int32_t e = tri->edges[k];
    const GeodesicEdge *edge = &mesh->edges[e];
    GeodesicWindow *w = newWindow(mesh);
    if (!w)
        return 0;
    const double *ps = &mesh->positions[3 * (int64_t)edge->start], *pe = &mesh->positions[3 * (int64_t)edge->end];
    const double length = geodesicEdgeLength(mesh, e);
    w->b0 = 0;
    w->b1 = 1;
    /* The source lies in the triangle's own plane, so the distances to the edge ends are plain 3D
       ones and sigma is 0. */
    w->d0 = sqrt((ps[0] - source[0]) * (ps[0] - source[0]) + (ps[1] - source[1]) * (ps[1] - source[1])
                 + (ps[2] - source[2]) * (ps[2] - source[2]));
    w->d1 = sqrt((pe[0] - source[0]) * (pe[0] - source[0]) + (pe[1] - source[1]) * (pe[1] - source[1])
                 + (pe[2] - source[2]) * (pe[2] - source[2]));
    w->sigma = 0;
    w->sourceVertex = sourceVertex;
    w->edge = e;
    w->parentEdge = -1;
    w->fromTriangle = t;
    w->toTriangle = tri->neighbours[k];
    w->length = length;
    const double s = (length * length + w->d0 * w->d0 - w->d1 * w->d1) / (2 * length);
    if (TOLERANCE * length < s && s < NEAR_ONE * length) {
        w->footPos = s / length;
        w->minDist = sqrt(fmax(w->d0 * w->d0 - s * s, 0));
    } else {
        w->footPos = w->d1 > w->d0 ? 0 : 1;
        w->minDist = fmin(w->d0, w->d1);
    }
    return addGeodesicWindow(mesh, e, w);
}

/* Adds a window on the side of t between p and q, with bounds given as fractions from p towards q
   and d0 belonging to b0. Propagation ignores the result: too narrow an interval is simply
   dropped, and a failed allocation shows up in outOfMemory. */
static int addWindowOnTriangleEdge(GeodesicMesh *mesh, int32_t t, int32_t p, int32_t q, double b0, double b1,
                                   double d0, double d1, int32_t sourceVertex, double sigma,
                                   const GeodesicWindow *parent)
{
    if (b1 - b0 < TOLERANCE)
        return 0;
    const GeodesicTriangle *tri = &mesh->triangles[t];
    const int i = vertexIndexInTriangle(tri->vertices, p);
    int k = -1;
    if (i >= 0 && tri->vertices[(i + 1) % 3] == q)
        k = i;
    else if (i >= 0 && tri->vertices[(i + 2) % 3] == q)
        k = (i + 2) % 3;
    if (k < 0) {
        logProgress("addWindowOnTriangleEdge(): invalid triangles!\n");
        return 0;
    }
    const int32_t e = tri->edges[k];
    /* Windows are stored from the edge's own start. If that is q, the interval is mirrored and the
       distances change places: 0.25 to 1 from p becomes 0 to 0.75. */
    if (mesh->edges[e].start != p) {
        const double r0 = 1 - b1, r1 = 1 - b0;
        b0 = r0;
        b1 = r1;
        const double t0 = d1;
        d1 = d0;
        d0 = t0;
    }
    GeodesicWindow *w = newWindow(mesh);
    if (!w)
        return 0;
    const double length = geodesicEdgeLength(mesh, e);
    w->b0 = b0;
    w->b1 = b1;
    w->d0 = d0;
    w->d1 = d1;
    w->edge = e;
    w->toTriangle = tri->neighbours[k];
    w->fromTriangle = t;
    w->sourceVertex = sourceVertex;
    w->sigma = sigma;
    w->parentEdge = parent ? parent->edge : -1;
    w->length = (b1 - b0) * length;
    setWindowFoot(w, length);
    return addGeodesicWindow(mesh, e, w);
}

static double planarDistance(const double *a, const double *b)
{
    return hypot(a[0] - b[0], a[1] - b[1]);
}

/* Carries a window across the triangle it faces. The triangle is laid out in the plane with a at
   the origin, b at (l, 0) and c below the edge, the source above it; rays through the window's
   ends then show which parts of sides ac and bc are reached. */
static int propagateGeodesicWindow(GeodesicMesh *mesh, GeodesicWindow *w)
{
    const GeodesicEdge *edge = &mesh->edges[w->edge];
    const int32_t a = edge->start, b = edge->end, t = w->toTriangle;
    /* There is no triangle beyond this edge, so the window ends here, which is not an error. */
    if (t < 0)
        return 1;
    const int32_t *tv = mesh->triangles[t].vertices;
    if (vertexIndexInTriangle(tv, a) < 0 || vertexIndexInTriangle(tv, b) < 0) {
        logProgress("propagateGeodesicWindow(): something wrong!\n");
        return 0;
    }
    int32_t c = -1;
    for (int k = 0; k < 3; ++k)
        if (tv[k] != a && tv[k] != b)
            c = tv[k];
    const double lac = edgeLength(mesh, a, c), lbc = edgeLength(mesh, b, c), l = edgeLength(mesh, a, b);
    const int32_t sv = w->sourceVertex;
    const double sigma = w->sigma;
    /* The source sits on an edge end, where the rays would run along the edge and have no height
       to work with. Both other sides are covered whole, with distances taken from the side
       lengths. This must come before the height test below. */
    if (w->b0 == 0 && w->b1 == 1 && (w->d0 == 0 || w->d1 == 0)) {
        if (w->d0 == 0) {
            addWindowOnTriangleEdge(mesh, t, a, c, 0, 1, 0, lac, sv, sigma, w);
            addWindowOnTriangleEdge(mesh, t, b, c, 0, 1, l, lac, sv, sigma, w);
        } else {
            addWindowOnTriangleEdge(mesh, t, a, c, 0, 1, l, lbc, sv, sigma, w);
            addWindowOnTriangleEdge(mesh, t, b, c, 0, 1, 0, lbc, sv, sigma, w);
        }
        return 1;
    }
    /* For l = 5, lac = 3 and lbc = 4: cx = (25 + 9 - 16) / 10 = 1.8 and c is at (1.8, -2.4). */
    const double cx = (l * l + lac * lac - lbc * lbc) / (2 * l);
    const double pa[2] = { 0, 0 }, pb[2] = { l, 0 };
    const double pc[2] = { cx, -sqrt(fmax(lac * lac - cx * cx, 0)) };
    const double p0[2] = { w->b0 * l, 0 }, p1[2] = { w->b1 * l, 0 };
    double s[2];
    geodesicPseudoSource(mesh, w, s);
    if (s[1] < TOLERANCE)
        return 0;
    const double r0[2] = { p0[0] - s[0], p0[1] - s[1] }, r1[2] = { p1[0] - s[0], p1[1] - s[1] };
    const double rc[2] = { pc[0] - s[0], pc[1] - s[1] };
    const double rcc = rc[0] * rc[0] + rc[1] * rc[1];
    const double dot0 = r0[0] * rc[0] + r0[1] * rc[1], dot1 = r1[0] * rc[0] + r1[1] * rc[1];
    /* Set when the ray through that window end runs into c itself. The sign of the cross products
       below is unreliable there, so these cases are handled apart. */
    const int through0 = dot0 > 0 && dot0 * dot0 / ((r0[0] * r0[0] + r0[1] * r0[1]) * rcc) > NEAR_ONE;
    const int through1 = dot1 > 0 && dot1 * dot1 / ((r1[0] * r1[0] + r1[1] * r1[1]) * rcc) > NEAR_ONE;
    if (through0 && through1)
        return 0;
    /* Positive when the ray passes c on a's side and so meets ac, negative when it meets bc. With
       the source at (1, 1), c at (1, -1) and p0 at (0, 0), k0 = (-1)(-2) - (-1)(0) = 2, which
       means ac. */
    const double k0 = r0[0] * rc[1] - r0[1] * rc[0], k1 = r1[0] * rc[1] - r1[1] * rc[0];
    const double sc = sqrt(rcc);
    double t0, t1, h0, h1;
    if (!through0 && !through1) {
        if (k0 <= 0 && k1 > 0) {
            logProgress("propagateGeodesicWindow(): invalid window bounds!\n");
            return 0;
        }
        /* Both rays meet bc. The fractions run from b, so the ray through p1 gives the smaller one
           and the order is t1, t0. */
        if (k0 <= 0) {
            if (!intersectRayWithSegment2D(s, p0, pb, pc, TOLERANCE, &t0, &h0)) {
                logProgress("propagateGeodesicWindow(): no first line intersection!\n");
                return 0;
            }
            /* The end is b itself, so the exact values are used. Rounded ones would miss the later
               tests for a bound of exactly 0 or 1. */
            if (w->b1 == 1) {
                t1 = 0;
                h1 = w->d1;
            } else if (!intersectRayWithSegment2D(s, p1, pb, pc, TOLERANCE, &t1, &h1)) {
                logProgress("propagateGeodesicWindow(): no second line intersection!\n");
                return 0;
            }
            addWindowOnTriangleEdge(mesh, t, b, c, t1, t0, h1, h0, sv, sigma, w);
            /* The window reaches a, flagged GeodesicSaddle, so paths may bend there. a becomes a
               new source with sigma + d0 and covers what the straight rays miss: all of ac and the
               rest of bc beyond the hit. */
            if (w->b0 == 0 && (mesh->vertexFlags[a] & GeodesicSaddle)) {
                const double hit[2] = { pb[0] + t0 * (pc[0] - pb[0]), pb[1] + t0 * (pc[1] - pb[1]) };
                const double sigmaA = sigma + w->d0;
                addWindowOnTriangleEdge(mesh, t, a, c, 0, 1, 0, lac, a, sigmaA, NULL);
                addWindowOnTriangleEdge(mesh, t, b, c, t0, 1, planarDistance(hit, pa), lac, a, sigmaA, NULL);
            }
            return 1;
        }
        if (w->b0 == 0) {
            t0 = 0;
            h0 = w->d0;
        } else if (!intersectRayWithSegment2D(s, p0, pa, pc, TOLERANCE, &t0, &h0)) {
            logProgress("propagateGeodesicWindow(): no first line intersection!\n");
            return 0;
        }
        /* c lies between the two rays, so the window splits into one on each side, both ending at
           c with the distance sc. */
        if (k1 <= 0) {
            addWindowOnTriangleEdge(mesh, t, a, c, t0, 1, h0, sc, sv, sigma, w);
            if (w->b1 == 1) {
                t1 = 0;
                h1 = w->d1;
            } else if (!intersectRayWithSegment2D(s, p1, pb, pc, TOLERANCE, &t1, &h1)) {
                logProgress("propagateGeodesicWindow(): no second line intersection!\n");
                return 0;
            }
            addWindowOnTriangleEdge(mesh, t, b, c, t1, 1, h1, sc, sv, sigma, w);
            return 1;
        }
        if (!intersectRayWithSegment2D(s, p1, pa, pc, TOLERANCE, &t1, &h1)) {
            logProgress("propagateGeodesicWindow(): no second line intersection!\n");
            return 0;
        }
        addWindowOnTriangleEdge(mesh, t, a, c, t0, t1, h0, h1, sv, sigma, w);
        /* The mirror case: b becomes the new source, for the rest of ac beyond the hit and all of
           bc. */
        if (w->b1 == 1 && (mesh->vertexFlags[b] & GeodesicSaddle)) {
            const double hit[2] = { pa[0] + t1 * (pc[0] - pa[0]), pa[1] + t1 * (pc[1] - pa[1]) };
            const double sigmaB = sigma + w->d1;
            addWindowOnTriangleEdge(mesh, t, a, c, t1, 1, planarDistance(hit, pb), lbc, b, sigmaB, NULL);
            addWindowOnTriangleEdge(mesh, t, b, c, 0, 1, 0, lbc, b, sigmaB, NULL);
        }
        return 1;
    }
    if (through1) {
        /* With b1 == 1 the ray through b also runs through c, so it follows side bc and covers all
           of it. */
        if (w->b1 == 1)
            addWindowOnTriangleEdge(mesh, t, b, c, 0, 1, w->d1, sc, sv, sigma, w);
        if (w->b0 == 0) {
            t0 = 0;
            h0 = w->d0;
        } else if (!intersectRayWithSegment2D(s, p0, pa, pc, TOLERANCE, &t0, &h0)) {
            logProgress("propagateGeodesicWindow(): no first line intersection!\n");
            return 0;
        }
        addWindowOnTriangleEdge(mesh, t, a, c, t0, 1, h0, sc, sv, sigma, w);
        return 1;
    }
    if (w->b0 == 0)
        addWindowOnTriangleEdge(mesh, t, a, c, 0, 1, w->d0, sc, sv, sigma, w);
    if (w->b1 == 1) {
        t1 = 0;
        h1 = w->d1;
    } else if (!intersectRayWithSegment2D(s, p1, pb, pc, TOLERANCE, &t1, &h1)) {
        logProgress("propagateGeodesicWindow(): no second line intersection!\n");
        return 0;
    }
    addWindowOnTriangleEdge(mesh, t, b, c, t1, 1, h1, sc, sv, sigma, w);
    return 1;
}

static void clearTargets(GeodesicMesh *mesh)
{
    /* The inner arrays go first, as the outer array holds the only pointers to them used here. */
    if (mesh->triangleTargets)
        for (int32_t i = 0; i < mesh->triangleTargetsCount; ++i)
            free(mesh->triangleTargets[i].targets);
    free(mesh->triangleTargets);
    free(mesh->targets);
    mesh->triangleTargets = NULL;
    mesh->targets = NULL;
    mesh->triangleTargetsCount = mesh->targetCount = 0;
}

/* Drops all windows, targets and results and sets up fresh pools. It must succeed before a source
   is set, since the initialisers refuse to run while poolsReady is 0. */
int resetGeodesicState(GeodesicMesh *mesh)
{
    if (!mesh || !mesh->edges)
        return 0;
    /* Windows and nodes are released as whole pools, not one by one, so the list heads, and the
       queue below, must be cleared or they would point into freed memory. */
    for (int32_t e = 0; e < mesh->edgeCount; ++e)
        mesh->edges[e].windowsA = mesh->edges[e].windowsB = NULL;
    for (int32_t t = 0; t < mesh->triangleCount; ++t)
        mesh->triangles[t].targetList = -1;
    if (mesh->poolsReady) {
        releaseBlockPool(&mesh->windowPool);
        releaseBlockPool(&mesh->nodePool);
        mesh->poolsReady = 0;
    }
    mesh->queue = NULL;
    clearTargets(mesh);
    mesh->distanceBound = INFINITY;
    mesh->farthestTarget = 0;
    mesh->outOfMemory = 0;
    mesh->windowsCreated = mesh->windowsProcessed = 0;
    mesh->sourceVertex = mesh->sourceTriangle = mesh->sourceEdge = -1;
    /* Ten entries per edge in 64 bits, capped at 1048576: 100 edges give 1000, 200000 edges would
       give 2000000 and get the cap. */
    const int64_t perBlock = 10 * (int64_t)(mesh->edgeCount ? mesh->edgeCount : 1);
    const int32_t entries = perBlock > (1 << 20) ? (1 << 20) : (int32_t)perBlock;
    if (!initBlockPool(&mesh->windowPool, (int32_t)sizeof(GeodesicWindow), entries))
        return 0;
    if (!initBlockPool(&mesh->nodePool, (int32_t)sizeof(OrderedQueueNode), entries)) {
        releaseBlockPool(&mesh->windowPool);
        return 0;
    }
    mesh->poolsReady = 1;
    return 1;
}

/* Returns NULL both for an empty queue and for a first key beyond distanceBound; in the second
   case the window has already left the queue. */
GeodesicWindow *popGeodesicWindow(GeodesicMesh *mesh)
{
    OrderedQueueNode *node = orderedQueueFirst(mesh->queue);
    if (!node)
        return NULL;
    /* Read first, because dequeuing frees the node. */
    const double key = node->key;
    GeodesicWindow *w = (GeodesicWindow *)node->payload;
    dequeueGeodesicWindow(mesh, w);
    return key > mesh->distanceBound ? NULL : w;
}

/* Runs until the queue is empty or the targets are settled; 0 when a pool
 * ran out, so no caller takes a partial field for a complete one. */
static int propagateAll(GeodesicMesh *mesh)
{
    while (!mesh->outOfMemory) {
        OrderedQueueNode *node = orderedQueueFirst(mesh->queue);
        if (!node)
            break;
        GeodesicWindow *w = popGeodesicWindow(mesh);
        if (!w)
            break;
        ++mesh->windowsProcessed;
        /* The result is ignored: a window that cannot be carried on is dropped and the others
           continue. */
        propagateGeodesicWindow(mesh, w);
    }
    return !mesh->outOfMemory;
}

/* Seeds one window on the side opposite the vertex in each triangle met while turning around it,
   then propagates. */
int initGeodesicVertexSource(GeodesicMesh *mesh, int32_t vertex)
{
    if (!mesh || !mesh->poolsReady || vertex < 0 || vertex >= mesh->vertexCount)
        return 0;
    mesh->sourceVertex = vertex;
    mesh->sourceTriangle = mesh->sourceEdge = -1;
    const double *position = &mesh->positions[3 * (int64_t)vertex];
    memcpy(mesh->sourcePoint, position, 3 * sizeof(double));
    const int32_t start = firstTriangleOfVertex(mesh, vertex);
    int32_t t = start;
    /* Stops at a border, back at the start, or after a bounded number of steps, so inconsistent
       links cannot make it loop for ever. */
    for (int32_t steps = 0; t >= 0 && steps <= mesh->triangleCount; ++steps) {
        const int k = vertexIndexInTriangle(mesh->triangles[t].vertices, vertex);
        if (k < 0)
            break;
        /* Side k joins corners k and k + 1, so side k + 1 is the one opposite corner k; the walk
           goes on across side k. */
        addSourceWindow(mesh, t, (k + 1) % 3, position, vertex);
        t = mesh->triangles[t].neighbours[k];
        if (t == start)
            break;
    }
    return propagateAll(mesh);
}

/* Seeds windows from any surface point. A point at a corner is handed to the vertex version, one
   on an edge seeds the outer sides of both adjoining triangles, and one inside seeds all three
   sides. */
int initGeodesicSource(GeodesicMesh *mesh, const double *point, int32_t hint)
{
    if (!mesh || !point || !mesh->poolsReady)
        return 0;
    mesh->sourceVertex = mesh->sourceTriangle = mesh->sourceEdge = -1;
    double d[3];
    const int32_t t = locateGeodesicPoint(mesh, point, d, mesh->sourcePoint, hint);
    if (t < 0)
        return 0;
    const int k = pointAtTriangleVertex(d);
    if (k >= 0)
        return initGeodesicVertexSource(mesh, mesh->triangles[t].vertices[k]);
    mesh->sourceTriangle = t;
    const int32_t e = findPointEdge(mesh, t, d, NULL);
    mesh->sourceEdge = e;
    int32_t used[2] = { t, -1 };
    if (e >= 0)
        used[1] = mesh->edges[e].triangleA == t ? mesh->edges[e].triangleB : mesh->edges[e].triangleA;
    for (int i = 0; i < 2; ++i) {
        if (used[i] < 0)
            continue;
        for (int side = 0; side < 3; ++side)
            if (mesh->triangles[used[i]].edges[side] != e)
                addSourceWindow(mesh, used[i], side, mesh->sourcePoint, -1);
    }
    return propagateAll(mesh);
}

int initGeodesicSourceFromPoint(GeodesicMesh *mesh, const double *point)
{
    return initGeodesicSource(mesh, point, -1);
}
