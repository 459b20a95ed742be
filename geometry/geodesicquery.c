/*
 * Answers distance and path queries on a mesh whose edges already carry lists of windows, by
 * stepping back from the query towards the source. A query is placed on a vertex, on an edge or
 * inside a triangle, and the trace function for that case returns the step with the least total
 * distance. That first step is enough for a distance; a path repeats the stepping until it reaches
 * the source. The last part keeps targets in per-triangle lists and lowers their distances as
 * windows arrive, so setGeodesicTargets has to run before the update functions have any effect.
 */
#include "geodesic.h"

#include "log.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Slack for parameters along an edge. These run from 0 to 1, so the slack is relative to the
   edge's length. */
#define TOLERANCE 1e-12

enum { StepFailed = -1, StepSource = 0, StepVertex = 1, StepEdgePoint = 2 };

/* Where a backtracking step arrives. */
typedef struct GeodesicStep {
    int kind;
    int32_t vertex;     /* StepVertex; StepSource: the source vertex or -1 */
    int32_t edge;       /* StepEdgePoint */
    double parameter;   /* along the edge, from its start */
    int32_t triangle;   /* the triangle crossed to get there */
    double distance;    /* from the step's start to the source */
} GeodesicStep;

/* The index is widened before the multiplication, because 3 * v would overflow 32 bits from vertex
   715827883 on. */
static const double *vertexPosition(const GeodesicMesh *mesh, int32_t v)
{
    return &mesh->positions[3 * (int64_t)v];
}

static double distance3(const double *a, const double *b)
{
    const double d[3] = { a[0] - b[0], a[1] - b[1], a[2] - b[2] };
    return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

/* Negative indices are refused first. Otherwise a t of -1 would match the empty triangleB slot of
   a border edge. */
static int edgeHasTriangle(const GeodesicMesh *mesh, int32_t edge, int32_t t)
{
    return edge >= 0 && t >= 0 && (mesh->edges[edge].triangleA == t || mesh->edges[edge].triangleB == t);
}

static int triangleHasVertex(const GeodesicMesh *mesh, int32_t t, int32_t v)
{
    return t >= 0 && vertexIndexInTriangle(mesh->triangles[t].vertices, v) >= 0;
}

/* The source is in plain sight of a vertex: it shares a triangle with the
 * source triangle or the source edge. */
static int vertexSeesSource(const GeodesicMesh *mesh, int32_t v)
{
    /* A source on an edge is visible from the corners of both adjoining triangles. A source with
       neither edge nor triangle gives 0 here, because triangleHasVertex refuses a negative
       triangle, so a source at a vertex needs its own test in the callers. */
    const int32_t e = mesh->sourceEdge;
    if (e >= 0)
        return triangleHasVertex(mesh, mesh->edges[e].triangleA, v)
               || triangleHasVertex(mesh, mesh->edges[e].triangleB, v);
    return triangleHasVertex(mesh, mesh->sourceTriangle, v);
}

/* Reads the distance from windows that start at this vertex: their sigma is the distance from the
   vertex on to the source. Returns -1 when no such window lies on the edges around the vertex,
   which does not mean the vertex is unreachable; vertexDistance can still trace it. */
double getVertexGeodesicDistance(const GeodesicMesh *mesh, int32_t vertex)
{
    if (!mesh || vertex < 0 || vertex >= mesh->vertexCount || !mesh->edges)
        return -1.0;
    const int32_t start = firstTriangleOfVertex(mesh, vertex);
    int32_t t = start;
    /* The walk round the vertex ends at a border, where the neighbour is negative, or back at the
       start. The step count stops it if the neighbour links never return to the start. */
    for (int32_t steps = 0; t >= 0 && steps <= mesh->triangleCount; ++steps) {
        const GeodesicTriangle *tri = &mesh->triangles[t];
        for (int k = 0; k < 3; ++k) {
            const GeodesicEdge *edge = &mesh->edges[tri->edges[k]];
            const GeodesicWindow *lists[2] = { edge->windowsA, edge->windowsB };
            for (int i = 0; i < 2; ++i)
                for (const GeodesicWindow *w = lists[i]; w; w = w->next)
                    if (w->sourceVertex == vertex)
                        return w->sigma;
        }
        const int k = vertexIndexInTriangle(tri->vertices, vertex);
        if (k < 0)
            break;
        /* The neighbour in the vertex's own slot lies across a side that contains the vertex, so
           the walk keeps turning round it. */
        t = tri->neighbours[k];
        if (t == start)
            break;
    }
    return -1.0;
}

/* The point is unfolded below the window's edge, on the far side from the
 * pseudo-source. */
static int windowDistance(const GeodesicMesh *mesh, const GeodesicWindow *w, double ds, double de, double *distance,
                          double *parameter)
{
    /* Puts the edge on the x axis with its start at 0, places the point from its two end distances
       and draws a straight line to the pseudo-source. The outputs are written just before success,
       so they keep their old values when 0 is returned. */
    const double length = geodesicEdgeLength(mesh, w->edge);
    /* Law of cosines. With length 5, ds 3 and de 4, x is (25 + 9 - 16) / 10 = 1.8 and the depth is
       sqrt(9 - 3.24) = 2.4, so the point lands at (1.8, -2.4). */
    const double x = (length * length + ds * ds - de * de) / (2 * length);
    /* For a point on the edge's own line, rounding can push ds * ds - x * x just below zero; fmax
       keeps the root from becoming NaN. */
    const double point[2] = { x, -sqrt(fmax(ds * ds - x * x, 0)) };
    const double a[2] = { 0, 0 }, b[2] = { length, 0 };
    double s[2], u;
    geodesicPseudoSource(mesh, w, s);
    if (!intersectRayWithSegment2D(s, point, a, b, TOLERANCE, &u, NULL))
        return 0;
    /* The line must cross the edge between b0 and b1. Outside that stretch the window says nothing
       about the point, however short the line is. */
    if (u < w->b0 - TOLERANCE || u > w->b1 + TOLERANCE)
        return 0;
    *distance = hypot(point[0] - s[0], point[1] - s[1]) + w->sigma;
    *parameter = u;
    return 1;
}

int geodesicDistanceThroughWindow(const GeodesicMesh *mesh, const GeodesicWindow *window, double ds, double de,
                                  double *distance)
{
    double parameter;
    /* The negated comparisons also refuse NaN, which a plain ds < 0 would let through. */
    if (!mesh || !window || !distance || !(ds >= 0) || !(de >= 0) || !isfinite(ds) || !isfinite(de))
        return 0;
    /* A zero length has to be refused here, because windowDistance divides by twice the length. */
    if (window->edge < 0 || window->edge >= mesh->edgeCount || !(geodesicEdgeLength(mesh, window->edge) > 0))
        return 0;
    return windowDistance(mesh, window, ds, de, distance, &parameter);
}

/* The window of edge e into triangle t through which a point (given by its
 * distances to the edge's ends) is nearest to the source: its distance and
 * crossing parameter, or 0 when none reaches the point. */
static int findBestGeodesicWindow(const GeodesicMesh *mesh, int32_t t, int32_t e, double ds, double de,
                                  double *distance, double *parameter)
{
    const GeodesicEdge *edge = &mesh->edges[e];
    /* Each edge keeps one window list per adjoining triangle. If t is on neither side the list is
       NULL and the result is 0. */
    const GeodesicWindow *list = edge->triangleA == t ? edge->windowsA : (edge->triangleB == t ? edge->windowsB : NULL);
    int found = 0;
    for (const GeodesicWindow *w = list; w; w = w->next) {
        if (w->toTriangle != t)
            continue;
        double candidate, u;
        if (!windowDistance(mesh, w, ds, de, &candidate, &u))
            continue;
        /* The strict comparison keeps the first of equally near windows, and the found flag stops
           the first one from being compared with an unset distance. */
        if (!found || candidate < *distance) {
            *distance = candidate;
            *parameter = u;
            found = 1;
        }
    }
    return found;
}

/* Also the blank that other steps are filled in from. Its distance of -1 would win any less-than
   test, so callers check the kind before they compare distances. */
static GeodesicStep failedStep(void)
{
    GeodesicStep step = { StepFailed, -1, -1, 0, -1, -1.0 };
    return step;
}

/* A location at parameter u of edge e: one of its ends when that close. */
static GeodesicStep edgeLocation(const GeodesicMesh *mesh, int32_t e, double u, double low, double high)
{
    /* The caller picks how near an end counts as the vertex, and must fill in distance and
       triangle itself. */
    GeodesicStep step = failedStep();
    /* With a low of 1e-12, a u of 0 or 1e-13 becomes the start vertex. Arriving at a vertex
       matters because the next step then searches its whole fan instead of one edge. */
    if (u < low) {
        step.kind = StepVertex;
        step.vertex = mesh->edges[e].start;
    } else if (u > high) {
        step.kind = StepVertex;
        step.vertex = mesh->edges[e].end;
    } else {
        step.kind = StepEdgePoint;
        step.edge = e;
        step.parameter = u;
    }
    return step;
}

/* A vertex other than the source becomes an ordinary vertex step, from which the path goes on;
   passing -1 or the source vertex itself ends the path. This lets a window's pseudo-source be
   handed over without first asking which it is. */
static GeodesicStep sourceStep(const GeodesicMesh *mesh, int32_t vertex, double distance, int32_t triangle)
{
    GeodesicStep step = failedStep();
    if (vertex >= 0 && vertex != mesh->sourceVertex) {
        step.kind = StepVertex;
        step.vertex = vertex;
    } else {
        step.kind = StepSource;
        step.vertex = mesh->sourceVertex;
    }
    step.distance = distance;
    step.triangle = triangle;
    return step;
}

/* Follows one window back from the point at parameter t of its edge: straight to the pseudo-source
   if the window has no parent, otherwise across fromTriangle to the parent edge or to the corner
   opposite. */
static GeodesicStep stepThroughGeodesicWindow(const GeodesicMesh *mesh, const GeodesicWindow *w, double t)
{
    const GeodesicEdge *edge = &mesh->edges[w->edge];
    const double length = geodesicEdgeLength(mesh, w->edge);
    double s[2];
    geodesicPseudoSource(mesh, w, s);
    const double x[2] = { t * length, 0 };
    const double distance = hypot(x[0] - s[0], x[1] - s[1]) + w->sigma;
    /* Without a parent edge no further edge lies between this one and the window's source vertex
       or the source, so the step can go all the way. */
    if (w->parentEdge < 0)
        return sourceStep(mesh, w->sourceVertex, distance, w->fromTriangle);
    const int32_t f = w->fromTriangle;
    const int32_t *fv = mesh->triangles[f].vertices;
    /* r is the corner of the crossed triangle that is not on the window's edge. */
    int32_t r = -1;
    for (int k = 0; k < 3; ++k)
        if (fv[k] != edge->start && fv[k] != edge->end)
            r = fv[k];
    if (r < 0)
        return failedStep();
    const double lar = edgeLength(mesh, edge->start, r), lbr = edgeLength(mesh, edge->end, r);
    /* Unfolds r with the same law of cosines as windowDistance, but with a positive y, since the
       crossed triangle lies on the pseudo-source's side of the edge. */
    const double rx = (length * length + lar * lar - lbr * lbr) / (2 * length);
    const double pr[2] = { rx, sqrt(fmax(lar * lar - rx * rx, 0)) };
    const double toS[2] = { s[0] - x[0], s[1] - x[1] }, toR[2] = { pr[0] - x[0], pr[1] - x[1] };
    const double dot = toS[0] * toR[0] + toS[1] * toR[1];
    const double ss = toS[0] * toS[0] + toS[1] * toS[1], rr = toR[0] * toR[0] + toR[1] * toR[1];
    GeodesicStep step = failedStep();
    /* The squared cosine between the directions to the pseudo-source and to r. Above 1 - 1e-12 the
       angle is under about 1e-6 radians, and the line is taken to hit r exactly, so rounding
       cannot decide which side of the corner it passes. The dot > 0 test rules out the opposite
       direction, which squaring would hide. */
    if (dot > 0 && ss > 0 && rr > 0 && dot * dot / (ss * rr) > 0.999999999999) {
        step.kind = StepVertex;
        step.vertex = r;
    } else {
        const GeodesicEdge *parent = &mesh->edges[w->parentEdge];
        const double pa[2] = { 0, 0 }, pb[2] = { length, 0 };
        const double *ends[2];
        for (int i = 0; i < 2; ++i) {
            const int32_t v = i == 0 ? parent->start : parent->end;
            /* The parent's ends are matched by vertex index, in the parent's own start and end
               order, so that u below is a parameter of the parent edge whichever way it runs. */
            ends[i] = v == edge->start ? pa : (v == edge->end ? pb : (v == r ? pr : NULL));
        }
        /* Both ends would also be found if the parent were the window's own edge. Demanding r
           makes sure the step really leaves that edge. */
        const int touchesR = parent->start == r || parent->end == r;
        double u;
        if (!ends[0] || !ends[1] || !touchesR || !intersectRayWithSegment2D(x, s, ends[0], ends[1], 1e-8, &u, NULL))
            return failedStep();
        step = edgeLocation(mesh, w->parentEdge, u, 1e-8, 0.99999999);
    }
    /* Measured from the point the step leaves, not from where it arrives, so that steps from the
       same point can be compared. */
    step.distance = distance;
    step.triangle = f;
    return step;
}

/* From a point at parameter t of edge e, inside triangle u. */
static GeodesicStep traceEdgePointStep(const GeodesicMesh *mesh, int32_t e, double t, int32_t u)
{
    const GeodesicEdge *edge = &mesh->edges[e];
    const GeodesicWindow *list = edge->triangleA == u ? edge->windowsA : (edge->triangleB == u ? edge->windowsB : NULL);
    GeodesicStep best = failedStep();
    for (const GeodesicWindow *w = list; w; w = w->next) {
        /* Windows leading into u come from the far side of the edge, so following one back leaves
           u. The window must also cover t, or its line to the pseudo-source would not pass through
           this point. */
        if (w->toTriangle != u || w->b0 > t + TOLERANCE || w->b1 < t - TOLERANCE)
            continue;
        GeodesicStep step = stepThroughGeodesicWindow(mesh, w, t);
        if (step.kind != StepFailed && (best.kind == StepFailed || step.distance < best.distance))
            best = step;
    }
    return best;
}

/* For a path that begins on an edge no triangle has been crossed yet, so windows from both sides
   compete. On a tie the triangleA side is kept. */
static GeodesicStep traceGeodesicEdgeStep(const GeodesicMesh *mesh, int32_t e, double t)
{
    const GeodesicEdge *edge = &mesh->edges[e];
    GeodesicStep best = traceEdgePointStep(mesh, e, t, edge->triangleA);
    if (edge->triangleB >= 0) {
        GeodesicStep other = traceEdgePointStep(mesh, e, t, edge->triangleB);
        if (other.kind != StepFailed && (best.kind == StepFailed || other.distance < best.distance))
            best = other;
    }
    return best;
}

/* Goes round the vertex's fan and, in each triangle, weighs three ways on: along the side to
   either neighbouring vertex, or through a window on the opposite edge. The least total distance
   over the whole fan wins. */
static GeodesicStep traceGeodesicStep(const GeodesicMesh *mesh, int32_t v)
{
    const double *pv = vertexPosition(mesh, v);
    const int32_t start = firstTriangleOfVertex(mesh, v);
    GeodesicStep best = failedStep();
    int32_t t = start;
    for (int32_t steps = 0; t >= 0 && steps <= mesh->triangleCount; ++steps) {
        const GeodesicTriangle *tri = &mesh->triangles[t];
        const int i = vertexIndexInTriangle(tri->vertices, v);
        if (i < 0)
            return failedStep();
        /* The straight segment lies inside a flat triangle and nothing in space is shorter, so the
           rest of the fan need not be tried. The same holds for the two source vertex tests below. */
        if (t == mesh->sourceTriangle || edgeHasTriangle(mesh, mesh->sourceEdge, t))
            return sourceStep(mesh, -1, distance3(pv, mesh->sourcePoint), t);
        /* Side k joins corners k and k + 1, so the side opposite corner i is i + 1, wrapping
           round: for corner 2 it is side 0, between corners 0 and 1. */
        const int32_t e = tri->edges[(i + 1) % 3];
        const int32_t p = mesh->edges[e].start, q = mesh->edges[e].end;
        const double dp = distance3(pv, vertexPosition(mesh, p)), dq = distance3(pv, vertexPosition(mesh, q));
        if (p == mesh->sourceVertex)
            return sourceStep(mesh, p, dp, t);
        if (q == mesh->sourceVertex)
            return sourceStep(mesh, q, dq, t);
        /* The slots stand for p, q and the window. A candidate of -1 means not available, and the
           parameters 0 and 1 let edgeLocation turn the first two into the edge's start and end
           vertices. */
        double candidates[3] = { -1, -1, -1 }, parameters[3] = { 0, 1, 0 };
        /* A path may bend at a saddle vertex, so the distance known there plus the side's length
           is a valid way on. Other vertices are not offered as bends. */
        if (mesh->vertexFlags[p] & GeodesicSaddle) {
            const double known = getVertexGeodesicDistance(mesh, p);
            if (known >= 0)
                candidates[0] = known + dp;
        }
        if (mesh->vertexFlags[q] & GeodesicSaddle) {
            const double known = getVertexGeodesicDistance(mesh, q);
            if (known >= 0)
                candidates[1] = known + dq;
        }
        double through, u;
        /* dp and dq are given in the edge's start and end order, which is the order windowDistance
           unfolds with. */
        if (findBestGeodesicWindow(mesh, t, e, dp, dq, &through, &u)) {
            candidates[2] = through;
            parameters[2] = u;
        }
        for (int c = 0; c < 3; ++c) {
            /* With candidates 5, 4.5 and 4.7 the first is taken, the second replaces it and the
               third loses. The best then carries over into the next triangle. */
            if (candidates[c] < 0 || (best.kind != StepFailed && !(candidates[c] < best.distance)))
                continue;
            best = edgeLocation(mesh, e, parameters[c], TOLERANCE, 0.999999999999);
            best.distance = candidates[c];
            best.triangle = t;
        }
        t = tri->neighbours[i];
        if (t == start)
            break;
    }
    return best;
}

/* A placed point: its triangle, projection, in-plane distances, and the
 * vertex or edge it lies on. */
typedef struct PlacedPoint {
    /* At most one of vertex and edge is set by placePoint; both at -1 mean the point is inside the
       triangle. The distances follow the triangle's corner order, and parameter has a meaning only
       when edge is set. */
    int32_t triangle;
    double point[3];
    double distances[3];
    int32_t vertex;
    int32_t edge;
    double parameter;
} PlacedPoint;

static int placePoint(const GeodesicMesh *mesh, const double *point, int32_t hint, PlacedPoint *placed)
{
    placed->triangle = locateGeodesicPoint(mesh, point, placed->distances, placed->point, hint);
    placed->vertex = placed->edge = -1;
    if (placed->triangle < 0)
        return 0;
    /* The corner test comes first because a corner also lies on two edges, and treating it as an
       edge point would ignore the rest of its fan. */
    const int k = pointAtTriangleVertex(placed->distances);
    if (k >= 0)
        placed->vertex = mesh->triangles[placed->triangle].vertices[k];
    else
        placed->edge = findPointEdge(mesh, placed->triangle, placed->distances, &placed->parameter);
    return 1;
}

/* The point is in plain sight of the source point. */
static int pointSeesSource(const GeodesicMesh *mesh, const PlacedPoint *placed)
{
    if (mesh->sourceVertex >= 0 && mesh->sourceTriangle < 0)
        return 0;
    if (placed->triangle == mesh->sourceTriangle)
        return 1;
    /* A point on or beside the source edge may have been placed in either of its triangles, so
       comparing with sourceTriangle alone would miss some. */
    return mesh->sourceEdge >= 0
           && (placed->edge == mesh->sourceEdge || edgeHasTriangle(mesh, mesh->sourceEdge, placed->triangle));
}

/* The first step from a point inside its triangle: the best of its sides. */
static GeodesicStep traceInteriorStep(const GeodesicMesh *mesh, const PlacedPoint *placed)
{
    const GeodesicTriangle *tri = &mesh->triangles[placed->triangle];
    GeodesicStep best = failedStep();
    for (int k = 0; k < 3; ++k) {
        const int32_t vk = tri->vertices[k];
        if (vk == mesh->sourceVertex) {
            /* A source corner competes as a straight segment. The continue then passes over the
               windows of side k, which starts at this corner. */
            GeodesicStep step = sourceStep(mesh, vk, placed->distances[k], placed->triangle);
            if (best.kind == StepFailed || step.distance < best.distance)
                best = step;
            continue;
        }
        if (mesh->vertexFlags[vk] & GeodesicSaddle) {
            const double known = getVertexGeodesicDistance(mesh, vk);
            if (known >= 0 && (best.kind == StepFailed || known + placed->distances[k] < best.distance)) {
                /* Starting from a blank step clears the edge and parameter an earlier candidate
                   may have left behind. */
                best = failedStep();
                best.kind = StepVertex;
                best.vertex = vk;
                best.distance = known + placed->distances[k];
                best.triangle = placed->triangle;
            }
        }
        const int32_t e = tri->edges[k];
        /* An edge may run against the triangle's corner order, and the two distances must then be
           swapped. For corners 7, 3, 9 and k = 0, an edge from 3 to 7 is not forward, so ds is
           distances[1] and de is distances[0]. */
        const int forward = mesh->edges[e].start == vk;
        const double ds = forward ? placed->distances[k] : placed->distances[(k + 1) % 3];
        const double de = forward ? placed->distances[(k + 1) % 3] : placed->distances[k];
        double through, u;
        if (findBestGeodesicWindow(mesh, placed->triangle, e, ds, de, &through, &u)
            && (best.kind == StepFailed || through < best.distance)) {
            best = edgeLocation(mesh, e, u, 1e-8, 0.99999999);
            best.distance = through;
            best.triangle = placed->triangle;
        }
    }
    return best;
}

/* The cheap cases come first: zero at the source itself, then a straight line if a triangle is
   shared with it. Just the rest needs a trace, and -1 reports that it failed. */
static double vertexDistance(const GeodesicMesh *mesh, int32_t v)
{
    if (v == mesh->sourceVertex)
        return 0;
    if (vertexSeesSource(mesh, v))
        return distance3(vertexPosition(mesh, v), mesh->sourcePoint);
    const GeodesicStep step = traceGeodesicStep(mesh, v);
    return step.kind == StepFailed ? -1.0 : step.distance;
}

static double placedDistance(const GeodesicMesh *mesh, const PlacedPoint *placed)
{
    if (pointSeesSource(mesh, placed))
        return distance3(placed->point, mesh->sourcePoint);
    if (placed->vertex >= 0)
        return vertexDistance(mesh, placed->vertex);
    if (placed->edge >= 0) {
        const GeodesicEdge *edge = &mesh->edges[placed->edge];
        /* An edge that ends at the source vertex leads straight to it, so no window is consulted. */
        if (mesh->sourceVertex >= 0 && (edge->start == mesh->sourceVertex || edge->end == mesh->sourceVertex))
            return distance3(placed->point, mesh->sourcePoint);
        const GeodesicStep step = traceGeodesicEdgeStep(mesh, placed->edge, placed->parameter);
        return step.kind == StepFailed ? -1.0 : step.distance;
    }
    const GeodesicStep step = traceInteriorStep(mesh, placed);
    return step.kind == StepFailed ? -1.0 : step.distance;
}

/* A vertex index of 0 or more takes precedence, and point and hint are then ignored; a negative
   one selects the point. Returns -1 for bad input, an unset source, a vertex without a triangle,
   or a query that cannot be placed or traced. */
double getGeodesicDistance(GeodesicMesh *mesh, int32_t vertex, const double *point, int32_t hint)
{
    if (!mesh || !mesh->edges || (mesh->sourceVertex < 0 && mesh->sourceTriangle < 0))
        return -1.0;
    if (vertex >= 0) {
        if (vertex >= mesh->vertexCount || mesh->vertexTriangle[vertex] < 0)
            return -1.0;
        return vertexDistance(mesh, vertex);
    }
    PlacedPoint placed;
    if (!point || !placePoint(mesh, point, hint, &placed))
        return -1.0;
    return placedDistance(mesh, &placed);
}

/* Appends a path point; a point that repeats the previous one replaces it.
 * 1, or -1 when the buffer is full. */
static int appendPathPoint(const GeodesicMesh *mesh, const GeodesicStep *step, const double *position, double *points,
                           int32_t *vertexIds, int32_t *edgeIds, int32_t *triangleIds, int32_t capacity,
                           int32_t *count)
{
    (void)mesh;
    int32_t at = *count;
    /* The repeat is tested before the capacity, so it fits even into a full buffer: with count and
       capacity both 3, at becomes 2, that entry is overwritten and count stays 3. */
    if (at > 0 && distance3(&points[3 * (int64_t)(at - 1)], position) == 0)
        --at;
    else if (at >= capacity)
        return -1;
    memcpy(&points[3 * (int64_t)at], position, 3 * sizeof(double));
    if (vertexIds)
        vertexIds[at] = step->kind == StepVertex || step->kind == StepSource ? step->vertex : -1;
    if (edgeIds)
        edgeIds[at] = step->kind == StepEdgePoint ? step->edge : -1;
    if (triangleIds)
        triangleIds[at] = step->triangle;
    *count = at + 1;
    return 1;
}

/* Edge points are interpolated from the start: between coordinates 2 and 6, a parameter of 0.25
   gives 3. */
static void stepPosition(const GeodesicMesh *mesh, const GeodesicStep *step, double *position)
{
    if (step->kind == StepSource) {
        memcpy(position, step->vertex >= 0 ? vertexPosition(mesh, step->vertex) : mesh->sourcePoint,
               3 * sizeof(double));
    } else if (step->kind == StepVertex) {
        memcpy(position, vertexPosition(mesh, step->vertex), 3 * sizeof(double));
    } else {
        const GeodesicEdge *edge = &mesh->edges[step->edge];
        const double *a = vertexPosition(mesh, edge->start), *b = vertexPosition(mesh, edge->end);
        for (int i = 0; i < 3; ++i)
            position[i] = a[i] + step->parameter * (b[i] - a[i]);
    }
}

/* Writes the path from the query to the source and returns its number of points, 0 on failure or
   -1 when capacity is too small. With a negative vertex, points is also an input: its first three
   values are the query and get overwritten by the placed point. The id arrays and distance may be
   NULL, and distance may already be set when a later step fails. */
int getGeodesicPath(GeodesicMesh *mesh, int32_t vertex, int32_t hint, double *points, int32_t *vertexIds,
                    int32_t *edgeIds, int32_t *triangleIds, int32_t capacity, double *distance)
{
    if (!mesh || !mesh->edges || !points || capacity < 1 || (mesh->sourceVertex < 0 && mesh->sourceTriangle < 0))
        return 0;
    PlacedPoint placed;
    if (vertex >= 0) {
        if (vertex >= mesh->vertexCount || mesh->vertexTriangle[vertex] < 0)
            return 0;
        /* distances and parameter stay unset here, which works because the branches for a vertex
           query never read them. */
        placed.triangle = mesh->vertexTriangle[vertex];
        placed.vertex = vertex;
        placed.edge = -1;
        memcpy(placed.point, vertexPosition(mesh, vertex), sizeof(placed.point));
    } else if (!placePoint(mesh, points, hint, &placed)) {
        return 0;
    }
    GeodesicStep target = failedStep();
    /* StepSource merely stands in for a point inside a triangle here. Its vertex is -1, so no
       vertex is recorded for it. */
    target.kind = placed.vertex >= 0 ? StepVertex : (placed.edge >= 0 ? StepEdgePoint : StepSource);
    target.vertex = placed.vertex;
    target.edge = placed.edge;
    target.triangle = placed.triangle;
    int32_t count = 0;
    /* Cannot run out of room: capacity is at least 1 and count is 0. */
    appendPathPoint(mesh, &target, placed.point, points, vertexIds, edgeIds, triangleIds, capacity, &count);
    if (vertexIds && placed.vertex < 0)
        vertexIds[0] = -1;
    if (placed.vertex >= 0 && placed.vertex == mesh->sourceVertex) {
        if (distance)
            *distance = 0;
        return 1;
    }
    int straight = pointSeesSource(mesh, &placed);
    if (placed.vertex >= 0)
        straight = straight || vertexSeesSource(mesh, placed.vertex);
    else if (placed.edge >= 0 && mesh->sourceVertex >= 0)
        straight = mesh->edges[placed.edge].start == mesh->sourceVertex
                   || mesh->edges[placed.edge].end == mesh->sourceVertex;
    GeodesicStep step;
    if (straight) {
        step = sourceStep(mesh, -1, distance3(placed.point, mesh->sourcePoint), placed.triangle);
        if (mesh->sourceTriangle >= 0)
            step.triangle = mesh->sourceTriangle;
    } else if (placed.vertex >= 0) {
        step = traceGeodesicStep(mesh, placed.vertex);
    } else if (placed.edge >= 0) {
        step = traceGeodesicEdgeStep(mesh, placed.edge, placed.parameter);
    } else {
        step = traceInteriorStep(mesh, &placed);
    }
    if (step.kind == StepFailed)
        return 0;
    /* The first step's distance already covers the whole way from the query to the source, so
       nothing is summed along the path. */
    if (distance)
        *distance = step.distance;
    /* Every step moves on to another vertex or edge point, so a path
     * crosses each edge and vertex at most a few times; more is a loop. */
    const int64_t limit = 4 * ((int64_t)mesh->edgeCount + mesh->vertexCount) + 16;
    for (int64_t steps = 0;; ++steps) {
        if (steps > limit) {
            logProgress("getGeodesicPath(): unable backtrace!\n");
            return 0;
        }
        double position[3];
        stepPosition(mesh, &step, position);
        if (step.kind == StepSource && step.edge < 0 && mesh->sourceEdge >= 0) {
            step.edge = mesh->sourceEdge;
        }
        if (appendPathPoint(mesh, &step, position, points, vertexIds, edgeIds, triangleIds, capacity, &count) < 0)
            return -1;
        if (step.kind == StepSource) {
            /* Indexed by count - 1, since the append may have replaced the previous point instead
               of adding one. The append stores no edge for a source step, so it is filled in here. */
            if (edgeIds && mesh->sourceVertex < 0)
                edgeIds[count - 1] = mesh->sourceEdge;
            if (triangleIds && mesh->sourceTriangle >= 0)
                triangleIds[count - 1] = mesh->sourceTriangle;
            return count;
        }
        int32_t current = step.triangle;
        if (step.kind == StepVertex) {
            /* traceGeodesicStep would find a source inside the fan too; this test goes to it
               without walking round the vertex. */
            if (vertexSeesSource(mesh, step.vertex))
                step = sourceStep(mesh, -1, distance3(position, mesh->sourcePoint), step.triangle);
            else
                step = traceGeodesicStep(mesh, step.vertex);
        } else if (step.kind == StepEdgePoint) {
            /* Passing the triangle just crossed admits only windows that lead into it, so the path
               goes on to the far side of the edge rather than back. */
            step = traceEdgePointStep(mesh, step.edge, step.parameter, current);
        }
        if (step.kind == StepFailed) {
            logProgress("getGeodesicPath(): unable backtrace!\n");
            return 0;
        }
    }
}

int getGeodesicPathNoHint(GeodesicMesh *mesh, int32_t vertex, double *points, int32_t *vertexIds, int32_t *edgeIds,
                          int32_t *triangleIds, int32_t capacity, double *distance)
{
    return getGeodesicPath(mesh, vertex, -1, points, vertexIds, edgeIds, triangleIds, capacity, distance);
}

/* Targets. */

static void refreshDistanceBound(GeodesicMesh *mesh)
{
    /* A single unreached target keeps the result infinite: distances 2, 7 and infinity give an
       infinite bound and index 2. */
    double bound = 0;
    int32_t farthest = 0;
    for (int32_t i = 0; i < mesh->targetCount; ++i) {
        const double d = mesh->targets[i].distance;
        if (d > bound) {
            bound = d;
            farthest = i;
        }
    }
    mesh->distanceBound = bound;
    mesh->farthestTarget = farthest;
}

/* Recomputes the targets listed in one triangle from the windows present now. The triangle index
   must be valid, since it is not checked here. */
void updateTargetDistances(GeodesicMesh *mesh, int32_t triangle)
{
    const int32_t index = mesh->triangles[triangle].targetList;
    if (index < 0 || index >= mesh->triangleTargetsCount)
        return;
    const TriangleTargetList *list = &mesh->triangleTargets[index];
    for (int32_t i = 0; i < list->count; ++i) {
        GeodesicTarget *target = &mesh->targets[list->targets[i]];
        double d;
        if (target->vertex >= 0) {
            d = vertexDistance(mesh, target->vertex);
        } else {
            PlacedPoint placed;
            /* The placement is rebuilt from what setGeodesicTargets stored, which saves locating
               the point again on each update. Targets at a vertex took the other branch, so vertex
               is -1. */
            placed.triangle = target->triangle;
            memcpy(placed.point, target->point, sizeof(placed.point));
            const GeodesicTriangle *tri = &mesh->triangles[target->triangle];
            for (int k = 0; k < 3; ++k)
                placed.distances[k] = distance3(target->point, vertexPosition(mesh, tri->vertices[k]));
            placed.vertex = -1;
            placed.edge = findPointEdge(mesh, target->triangle, placed.distances, &placed.parameter);
            d = placedDistance(mesh, &placed);
        }
        /* A failed trace gives -1 and is dropped by d > 0. Otherwise a target's distance can only
           go down. */
        if (d > 0 && d < target->distance) {
            /* The maximum can change only when the farthest target gets nearer. With distances 9
               and 4, lowering the 4 leaves the bound at 9, while lowering the 9 to 5 needs the
               scan. */
            const int wasFarthest = list->targets[i] == mesh->farthestTarget;
            target->distance = d;
            if (wasFarthest)
                refreshDistanceBound(mesh);
        }
    }
}

/* A window on an edge can affect both adjoining triangles, so both lists are updated. Without
   targets this does nothing. */
void updateEdgeTargetDistances(GeodesicMesh *mesh, const GeodesicWindow *window)
{
    if (!mesh || !window || !mesh->targets || window->edge < 0 || window->edge >= mesh->edgeCount)
        return;
    const GeodesicEdge *edge = &mesh->edges[window->edge];
    const int32_t sides[2] = { edge->triangleA, edge->triangleB };
    for (int i = 0; i < 2; ++i)
        if (sides[i] >= 0 && mesh->triangles[sides[i]].targetList >= 0)
            updateTargetDistances(mesh, sides[i]);
}

static int countTargetInTriangle(GeodesicMesh *mesh, int32_t t)
{
    /* Until the lists exist, targetList doubles as a negative counter: -1 is none, -2 one target,
       -3 two. Real list indices are 0 or more, so the two uses cannot be confused. */
    int32_t *field = &mesh->triangles[t].targetList;
    *field = *field >= -1 ? -2 : *field - 1;
    return 1;
}

static void addTargetToTriangle(GeodesicMesh *mesh, int32_t t, int32_t target, int32_t *lists)
{
    int32_t *field = &mesh->triangles[t].targetList;
    if (*field < -1) {
        /* The first target added turns the counter into a list: -4 gives room for 3 targets, and
           the field then becomes the index of the next free list. The array has exactly that room,
           so the counting and adding passes must visit the same triangles. */
        const int32_t count = -1 - *field;
        TriangleTargetList *list = &mesh->triangleTargets[*lists];
        list->targets = (int32_t *)malloc((size_t)count * sizeof(int32_t));
        list->count = 0;
        for (int k = 0; k < 3; ++k)
            list->vertexTargets[k] = -1;
        *field = (*lists)++;
        /* The field already holds the list index at this point, so later targets find the NULL
           array and return instead of allocating again. */
        if (!list->targets) {
            mesh->outOfMemory = 1;
            return;
        }
    }
    TriangleTargetList *list = &mesh->triangleTargets[*field];
    if (!list->targets)
        return;
    list->targets[list->count++] = target;
    const int32_t v = mesh->targets[target].vertex;
    if (v >= 0) {
        /* Records which target sits at this corner; a later target at the same vertex replaces an
           earlier one. */
        const int k = vertexIndexInTriangle(mesh->triangles[t].vertices, v);
        if (k >= 0)
            list->vertexTargets[k] = target;
    }
}

/* Calls visit for every triangle of the vertex's fan. */
static void forEachFanTriangle(GeodesicMesh *mesh, int32_t v, int32_t skip, void (*visit)(GeodesicMesh *, int32_t, void *),
                               void *context)
{
    const int32_t start = firstTriangleOfVertex(mesh, v);
    int32_t t = start;
    for (int32_t steps = 0; t >= 0 && steps <= mesh->triangleCount; ++steps) {
        /* The skipped triangle is the one the target was located in. The caller handles it
           directly, and visiting it again would count or list the target twice. */
        if (t != skip)
            visit(mesh, t, context);
        const int k = vertexIndexInTriangle(mesh->triangles[t].vertices, v);
        if (k < 0)
            return;
        t = mesh->triangles[t].neighbours[k];
        if (t == start)
            return;
    }
}

static void countVisit(GeodesicMesh *mesh, int32_t t, void *context)
{
    (void)context;
    countTargetInTriangle(mesh, t);
}

typedef struct AddContext {
    int32_t target;
    /* Points to the counter of lists made so far, shared by all targets so that each triangle gets
       its own list. */
    int32_t *lists;
} AddContext;

static void addVisit(GeodesicMesh *mesh, int32_t t, void *context)
{
    const AddContext *add = (const AddContext *)context;
    addTargetToTriangle(mesh, t, add->target, add->lists);
}

/* Replaces any earlier targets; a count of 0 just clears them. Works in two passes, first counting
   the targets of each triangle and then filling arrays of exactly that size. */
int setGeodesicTargets(GeodesicMesh *mesh, const double *points, const int32_t *hints, int32_t count)
{
    if (!mesh || count < 0 || (count > 0 && !points))
        return 0;
    if (mesh->targets) {
        for (int32_t i = 0; i < mesh->triangleTargetsCount; ++i)
            free(mesh->triangleTargets[i].targets);
        free(mesh->triangleTargets);
        free(mesh->targets);
        mesh->triangleTargets = NULL;
        mesh->targets = NULL;
        mesh->triangleTargetsCount = mesh->targetCount = 0;
        /* The indices must go back to -1 together with the lists, since they would otherwise point
           into freed memory. */
        for (int32_t t = 0; t < mesh->triangleCount; ++t)
            mesh->triangles[t].targetList = -1;
    }
    if (count == 0)
        return 1;
    mesh->targets = (GeodesicTarget *)checkedCalloc((uint64_t)count, sizeof(GeodesicTarget));
    if (!mesh->targets)
        return 0;
    mesh->targetCount = count;
    for (int32_t i = 0; i < count; ++i) {
        GeodesicTarget *target = &mesh->targets[i];
        double d[3];
        target->distance = INFINITY;
        target->vertex = -1;
        target->triangle = locateGeodesicPoint(mesh, &points[3 * (int64_t)i], d, target->point,
                                               hints ? hints[i] : -1);
        /* A point that no triangle was found for stays at infinity and enters no list. */
        if (target->triangle < 0)
            continue;
        for (int k = 0; k < 3; ++k) {
            const double a = d[(k + 1) % 3], b = d[(k + 2) % 3];
            /* Relative test for lying on a corner: for distances 1e-13, 3 and 4, corner 0 compares
               4 * 1e-12 with 1e-13 and is taken as the target's vertex. */
            if ((a > b ? a : b) * 1e-12 > d[k])
                target->vertex = mesh->triangles[target->triangle].vertices[k];
        }
        countTargetInTriangle(mesh, target->triangle);
        /* A target at a vertex is listed in every triangle the fan walk reaches, so a window
           arriving at any of them updates it. */
        if (target->vertex >= 0)
            forEachFanTriangle(mesh, target->vertex, target->triangle, countVisit, NULL);
    }
    int32_t lists = 0;
    for (int32_t t = 0; t < mesh->triangleCount; ++t)
        lists += mesh->triangles[t].targetList < -1;
    /* At least one entry is requested, so that a NULL result always means failure and not an empty
       request. */
    mesh->triangleTargets = (TriangleTargetList *)checkedCalloc((uint64_t)(lists ? lists : 1), sizeof(TriangleTargetList));
    if (!mesh->triangleTargets) {
        free(mesh->targets);
        mesh->targets = NULL;
        mesh->targetCount = 0;
        /* Leftover negative counters would be added to by the next count, so they are reset along
           with the targets. */
        for (int32_t t = 0; t < mesh->triangleCount; ++t)
            mesh->triangles[t].targetList = -1;
        return 0;
    }
    mesh->triangleTargetsCount = lists;
    int32_t made = 0;
    for (int32_t i = 0; i < count; ++i) {
        GeodesicTarget *target = &mesh->targets[i];
        if (target->triangle < 0)
            continue;
        AddContext add = { i, &made };
        addTargetToTriangle(mesh, target->triangle, i, &made);
        if (target->vertex >= 0)
            forEachFanTriangle(mesh, target->vertex, target->triangle, addVisit, &add);
    }
    /* An array allocation failed while filling. The flag is cleared and the failure reported by
       the return value; what was built stays attached to the mesh until the next call releases it. */
    if (mesh->outOfMemory) {
        mesh->outOfMemory = 0;
        return 0;
    }
    /* Unreached targets keep the bound at infinity. */
    mesh->distanceBound = INFINITY;
    /* All distances are infinite at this point, so any index would do as the farthest. */
    mesh->farthestTarget = 0;
    return 1;
}
