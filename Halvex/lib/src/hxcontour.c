/* Marking the voxels inside a screen contour: the min/max octree is descended
 * from the top, cells wholly inside are filled row by row, cells crossed by
 * the contour or a clip plane are tested voxel by voxel. */
#include "bitops.h"
#include "hxcut.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Turns a screen polygon into a bit mask of the voxels it encloses. hxMarkContour converts the
   points to normalised device coordinates, collects matrix, clip planes and eye in one
   ContourMark, clears the work mask and starts the recursion at the top octree node.
   hxMarkContourCell then sorts each cell by planes first and contour second: it drops the cell,
   fills it, or splits it down to leaves, where single voxels are projected and tested. The record
   borrows its pointers, so the polygon must outlive the recursion. */
typedef struct ContourMark {
    HXVolume *volume;
    const Octree *octree;
    double mvp[16];
    const double *polygon; /* normalised device coordinates */
    int count;
    const float *planes;
    int planeCount;
    int perspective;
    double eye[3];
} ContourMark;

/* Casts a ray from the point towards larger y and flips the result at each edge it meets. Gives 0
   outside, 1 inside and 2 on an edge. For the square (0,0) (2,0) (2,2) (0,2) and the point (1,1),
   only the top edge lies above at ye = 2, so one flip gives 1. */
int hxPointInPolygon(double x, double y, const double *polygon, int count)
{
    int inside = 0;
    for (int i = 0; i < count; ++i) {
        const double ax = polygon[2 * i], ay = polygon[2 * i + 1];
        const int j = i + 1 < count ? i + 1 : 0;
        const double bx = polygon[2 * j], by = polygon[2 * j + 1];
        /* An edge with both ends below the point cannot meet the upward ray. */
        if (y > ay && y > by)
            continue;
        const double low = ax < bx ? ax : bx;
        const double high = ax < bx ? bx : ax;
        /* Written as a negation so that a NaN x fails it too and the edge is skipped. */
        if (!(x >= low && x <= high))
            continue;
        /* A vertical edge has no single height at x and would divide by zero below. Here x equals
           ax and y is not above both ends, so reaching either end means the point is on the edge. */
        if (ax == bx) {
            if (y >= ay || y >= by)
                return 2;
            continue;
        }
        const double ye = ay + (by - ay) * (x - ax) / (bx - ax);
        if (ye == y)
            return 2;
        /* Half-open in x: a ray through a vertex crosses one of its two
         * edges, not both. */
        if (ye > y && (ax <= x) != (bx <= x))
            inside ^= 1;
    }
    return inside;
}

/* Two edges cross when their system has a solution inside both. */
static int hxEdgesCross(const double *p, const double *q, const double *r, const double *s)
{
    const double d1x = q[0] - p[0], d1y = q[1] - p[1];
    const double d2x = s[0] - r[0], d2y = s[1] - r[1];
    const double det = d1x * d2y - d1y * d2x;
    /* Parallel edges have no single solution and count as not crossing, even when they overlap on
       one line. */
    if (det == 0.0)
        return 0;
    const double ex = r[0] - p[0], ey = r[1] - p[1];
    /* t runs along p-q and u along r-s. For (0,0)-(2,0) against (1,-1)-(1,1), det is 4 and both
       come out as 0.5, a crossing in the middle of each. */
    const double t = (ex * d2y - ey * d2x) / det;
    const double u = (ex * d1y - ey * d1x) / det;
    return t >= 0.0 && t <= 1.0 && u >= 0.0 && u <= 1.0;
}

/* Tries every polygon edge, including the closing one from last point to first, against the four
   sides of the projected face. */
static int hxSegmentsCrossPolygon(const double *face, const double *polygon, int count)
{
    for (int i = 0; i < count; ++i) {
        const double *p = polygon + 2 * i;
        const double *q = polygon + 2 * (i + 1 < count ? i + 1 : 0);
        for (int k = 0; k < 4; ++k) {
            if (hxEdgesCross(p, q, face + 2 * k, face + 2 * ((k + 1) & 3)))
                return 1;
        }
    }
    return 0;
}

/* Clip space of a voxel-space point: (x, y) and w. */
static double hxProject(const ContourMark *mark, double x, double y, double z, double *out)
{
    const double *m = mark->mvp;
    /* The matrix is stored row by row. Its third row, the depth, is not needed for a test on the
       screen. The caller gets w back because its sign tells whether the division was meaningful. */
    const double w = m[12] * x + m[13] * y + m[14] * z + m[15];
    out[0] = (m[0] * x + m[1] * y + m[2] * z + m[3]) / w;
    out[1] = (m[4] * x + m[5] * y + m[6] * z + m[7]) / w;
    return w;
}

/* 1 when every test point of the box lies on the clipped side of one plane,
 * 2 when some plane clips some of them, else 0. A voxel is tested at the
 * centres of its six faces. A cell is tested at its eight corners: its face
 * centres can all lie behind a plane that still keeps a corner of it, and
 * the voxels there would never be reached. */
static int hxClassifyBoxByPlanes(const ContourMark *mark, const double *centre, double size)
{
    /* The size alone selects the test points: a voxel comes in with size 1, a cell with its larger
       edge length. */
    const int corners = size > 1.0;
    const int points = corners ? 8 : 6;
    int partly = 0;
    for (int i = 0; i < mark->planeCount; ++i) {
        const float *plane = mark->planes + 4 * i;
        int clipped = 0;
        for (int t = 0; t < points; ++t) {
            double p[3] = { centre[0], centre[1], centre[2] };
            if (corners) {
                for (int a = 0; a < 3; ++a)
                    p[a] += ((t >> a) & 1) ? size / 2 : -size / 2;
            } else {
                /* t >> 1 picks the axis and the low bit the side, so 0..5 visit the two faces of
                   x, then y, then z. */
                p[t >> 1] += (t & 1) ? size / 2 : -size / 2;
            }
            clipped += plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] < plane[3];
        }
        /* All points must fail the same plane. Points cut off by different planes only make the
           box partly clipped. */
        if (clipped == points)
            return 1;
        if (clipped)
            partly = 1;
    }
    return partly ? 2 : 0;
}

/* Corner numbers carry x in bit 0, y in bit 1 and z in bit 2. Neighbours in each row differ in one
   bit, so the four corners go round the face instead of crossing it diagonally. */
static const int kFaces[6][4] = { { 0, 1, 3, 2 }, { 4, 5, 7, 6 }, { 0, 1, 5, 4 },
                                  { 2, 3, 7, 6 }, { 0, 2, 6, 4 }, { 1, 3, 7, 5 } };

/* 0 outside the contour, 1 wholly inside, 2 partly inside. */
static int hxClassifyCellByContour(const ContourMark *mark, const int *corner, int size)
{
    double projected[8][2];
    int behind[8];
    int sum = 0;
    for (int c = 0; c < 8; ++c) {
        /* Corners are the centres of the outermost voxels, hence size - 1. */
        const double w = hxProject(mark, corner[0] + ((c & 1) ? size - 1 : 0), corner[1] + ((c & 2) ? size - 1 : 0),
                                   corner[2] + ((c & 4) ? size - 1 : 0), projected[c]);
        behind[c] = !(w > 0.0);
        if (!behind[c])
            sum += hxPointInPolygon(projected[c][0], projected[c][1], mark->polygon, mark->count);
    }
    if (sum >= 1 && sum <= 7)
        return 2;
    /* Corners that agree do not settle the matter: a small contour can lie within one face, and a
       notch in a concave one can cut into a cell whose corners are all inside. */
    for (int f = 0; f < 6; ++f) {
        const int *v = kFaces[f];
        if (behind[v[0]] || behind[v[1]] || behind[v[2]] || behind[v[3]])
            continue;
        double face[8];
        for (int k = 0; k < 4; ++k) {
            face[2 * k] = projected[v[k]][0];
            face[2 * k + 1] = projected[v[k]][1];
        }
        for (int i = 0; i < mark->count; ++i) {
            if (hxPointInPolygon(mark->polygon[2 * i], mark->polygon[2 * i + 1], face, 4))
                return 2;
        }
        if (hxSegmentsCrossPolygon(face, mark->polygon, mark->count))
            return 2;
    }
    return sum == 8 ? 1 : 0;
}

/* Sets bits from..to, both included, taking whole words where possible. For 30..70 it sets 30 and
   31 singly, 32..63 as one word and 64..70 singly. */
static void hxSetRowBits(uint32_t *row, int from, int to)
{
    for (int x = from; x <= to;) {
        if ((x & 31) == 0 && x + 31 <= to) {
            row[x >> 5] = 0xffffffffu;
            x += 32;
            continue;
        }
        HX_SET_BIT(row, x);
        ++x;
    }
}

static void hxMarkContourCell(const ContourMark *mark, int level, int i, int j, int k)
{
    const Octree *octree = mark->octree;
    const hx_int32 *counts = octree->cntNodes[level];
    HXVolume *volume = mark->volume;
    const int size = HX_OCTREE_LEAF_SIZE << level;
    const int corner[3] = { i * size, j * size, k * size };
    /* The index checks must come before the node lookup, since the recursion also produces
       children beyond the level's node counts. Nodes with maximum 0 are skipped, so their voxels
       stay unmarked. */
    if (i >= counts[0] || j >= counts[1] || k >= counts[2] || hxOctreeNode(octree, level, i, j, k)->maxValue == 0
        || corner[0] >= volume->nx || corner[1] >= volume->ny || corner[2] >= volume->nz)
        return;
    /* Voxel centres are at integers, so a cell of 8 from corner 0 has its centre at 3.5, and its
       half size of 4 reaches the outer voxel borders at -0.5 and 7.5. */
    const double centre[3] = { corner[0] + (size - 1) / 2.0, corner[1] + (size - 1) / 2.0,
                               corner[2] + (size - 1) / 2.0 };
    const int clipped = hxClassifyBoxByPlanes(mark, centre, size);
    if (clipped == 1)
        return;
    /* A partly clipped cell is not compared with the contour: its voxels
     * are, one by one. */
    int contour = 2;
    if (clipped == 0) {
        /* With the eye within the cell, the projected corners do not outline it on the screen, so
           the cell is treated as partly inside and refined. */
        const int eyeInside = mark->perspective && mark->eye[0] >= corner[0] && mark->eye[0] <= corner[0] + size - 1
            && mark->eye[1] >= corner[1] && mark->eye[1] <= corner[1] + size - 1 && mark->eye[2] >= corner[2]
            && mark->eye[2] <= corner[2] + size - 1;
        contour = eyeInside ? 2 : hxClassifyCellByContour(mark, corner, size);
        if (contour == 0)
            return;
    }
    if ((clipped == 2 || contour == 2) && level > 0) {
        for (int c = 0; c < 8; ++c)
            hxMarkContourCell(mark, level - 1, 2 * i + (c & 1), 2 * j + ((c >> 1) & 1), 2 * k + ((c >> 2) & 1));
        return;
    }
    /* Edge cells can reach past the volume; the ends are exclusive and cut to its size. */
    const int end[3] = { corner[0] + size < volume->nx ? corner[0] + size : volume->nx,
                         corner[1] + size < volume->ny ? corner[1] + size : volume->ny,
                         corner[2] + size < volume->nz ? corner[2] + size : volume->nz };
    const int whole = contour == 1 && clipped == 0;
    for (int z = corner[2]; z < end[2]; ++z) {
        for (int y = corner[1]; y < end[1]; ++y) {
            /* The 64-bit cast keeps the row index from overflowing int in large volumes. */
            uint32_t *row = volume->workMask + ((int64_t)z * volume->ny + y) * volume->maskRowWords;
            if (whole) {
                hxSetRowBits(row, corner[0], end[0] - 1);
                continue;
            }
            for (int x = corner[0]; x < end[0]; ++x) {
                const double voxel[3] = { x, y, z };
                /* A voxel is dropped only when one plane clips all six of its face centres; one
                   that is merely cut stays. */
                if (clipped && hxClassifyBoxByPlanes(mark, voxel, 1.0) == 1)
                    continue;
                if (contour != 1) {
                    double p[2];
                    hxProject(mark, x, y, z, p);
                    /* Result 2, a voxel centre exactly on the contour, is not marked. */
                    if (hxPointInPolygon(p[0], p[1], mark->polygon, mark->count) != 1)
                        continue;
                }
                HX_SET_BIT(row, x);
            }
        }
    }
}

HXError hxMarkContour(HXContext *context, int layer, const double *points, int count)
{
    HXLayer *target = &context->layers[layer];
    HXVolume *volume = target->volume;
    if (!volume->octree)
        return HXErrorInvalidContextState;
    ContourMark mark;
    memset(&mark, 0, sizeof mark);
    mark.volume = volume;
    mark.octree = volume->octree;
    HXError error = hxGetLayerModelViewProjectionMatrix(context, layer, mark.mvp);
    if (error != HXNoError)
        return error;
    double *polygon = malloc((size_t)count * 2 * sizeof *polygon);
    if (!polygon)
        return HXErrorOutOfMemory;
    for (int i = 0; i < count; ++i) {
        /* Maps 0..outputWidth to -1..1: x = 600 at a width of 800 gives 0.5. */
        polygon[2 * i] = 2.0 * points[2 * i] / context->outputWidth - 1.0;
        polygon[2 * i + 1] = 2.0 * points[2 * i + 1] / context->outputHeight - 1.0;
    }
    mark.polygon = polygon;
    mark.count = count;
    mark.planes = target->clipPlanes;
    mark.planeCount = target->clipPlanes ? context->preparedPlaneCount : 0;
    if (context->projectionKind == HXPerspectiveProjection) {
        double modelView[16];
        error = hxGetLayerModelViewMatrix(context, layer, modelView);
        if (error == HXNoError)
            error = hxMatrixInvert(modelView);
        if (error != HXNoError) {
            free(polygon);
            return error;
        }
        mark.perspective = 1;
        /* The last column of the inverted model-view is the camera origin carried into voxel
           space. */
        mark.eye[0] = modelView[3];
        mark.eye[1] = modelView[7];
        mark.eye[2] = modelView[11];
    }
    /* Cleared only after every step that can fail, so an error leaves the previous mask as it was. */
    memset(volume->workMask, 0, (size_t)volume->maskWords * sizeof *volume->workMask);
    hxMarkContourCell(&mark, mark.octree->depth - 1, 0, 0, 0);
    free(polygon);
    return HXNoError;
}
