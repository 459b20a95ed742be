/* Planes and slabs whose axes run along the volume's: a column keeps one
 * position along its axis and a row one along another, so both are worked
 * out once, and a row's samples blend whole lines of voxels; on the voxel
 * grid a sample is one voxel read. The positions are the general sampling's,
 * computed by the same expressions, and a sample is the same exact integer
 * sum of voxel times weight products, so every value is the same too. */
#include "hxaligned.h"
#include "hxraycast.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* The axis of w's one non-zero component; -1 when it has no such one. */
static int hxSoleAxis(const double *w)
{
    int axis = -1;
    for (int c = 0; c < 3; ++c) {
        if (w[c] != 0.0) {
            if (axis >= 0)
                return -1;
            axis = c;
        }
    }
    return axis;
}

typedef struct HXAlignedImage {
    const uint8_t *data;
    const int64_t *tB, *tM; /* offset tables of the rows' and the depth axis */
    const int64_t *tA;      /* and of the columns' */
    int32_t *index;         /* a column's voxel and fraction along its axis */
    int32_t *fraction;
    int64_t *offset; /* tA[index] */
    int onGrid;      /* no column has a fraction */
    int64_t *line;   /* a row's voxel line, times 2^30 */
    int64_t *row;    /* a row's samples, times 2^45 */
} HXAlignedImage;

/* The rows of voxels a row's samples blend, and their weights (sum 2^30):
 * those of zero weight are left out. */
typedef struct HXRowBlend {
    const uint8_t *rows[4];
    int64_t weights[4];
    int count;
} HXRowBlend;

static void hxRowBlend(const HXAlignedImage *g, int32_t fixedB, int32_t fixedM, HXRowBlend *blend)
{
    const int j = fixedB >> HX_FIXED_SHIFT, k = fixedM >> HX_FIXED_SHIFT;
    const int64_t fb = fixedB & HX_FIXED_MASK, fm = fixedM & HX_FIXED_MASK;
    const int64_t gb = HX_FIXED_ONE - fb, gm = HX_FIXED_ONE - fm;
    const int64_t weights[4] = { gb * gm, fb * gm, gb * fm, fb * fm };
    const uint8_t *rows[4] = { g->data + g->tB[j] + g->tM[k], g->data + g->tB[j + 1] + g->tM[k],
                               g->data + g->tB[j] + g->tM[k + 1], g->data + g->tB[j + 1] + g->tM[k + 1] };
    blend->count = 0;
    for (int q = 0; q < 4; ++q) {
        if (weights[q] != 0) {
            blend->rows[blend->count] = rows[q];
            blend->weights[blend->count++] = weights[q];
        }
    }
}

static inline VoxelType hxVoxelAt(const uint8_t *row, int64_t offset)
{
    return *(const VoxelType *)(row + offset);
}

static inline __attribute__((always_inline)) int64_t hxBlendAt(const HXRowBlend *blend, int count, int64_t offset)
{
    int64_t value = 0;
    for (int q = 0; q < count; ++q)
        value += hxVoxelAt(blend->rows[q], offset) * blend->weights[q];
    return value;
}

/* Samples first..last of a row, times 2^45, with count rows blended. */
static inline __attribute__((always_inline)) void hxBlendRow(const HXAlignedImage *g, const HXRowBlend *blend,
                                                             int count, int first, int last)
{
    if (g->onGrid) {
        for (int c = first; c <= last; ++c)
            g->row[c] = hxBlendAt(blend, count, g->offset[c]) << HX_FIXED_SHIFT;
        return;
    }
    const int a = g->index[first], b = g->index[last];
    const int low = a < b ? a : b, high = a < b ? b : a;
    for (int i = low; i <= high + 1; ++i)
        g->line[i - low] = hxBlendAt(blend, count, g->tA[i]);
    for (int c = first; c <= last; ++c) {
        const int64_t *at = g->line + (g->index[c] - low);
        const int64_t f = g->fraction[c];
        g->row[c] = at[0] * (HX_FIXED_ONE - f) + at[1] * f;
    }
}

/* The trilinear samples of columns first..last at row position fixedB and
 * depth fixedM. On the grid they are voxels: returns their row, read at
 * g->offset; else they go to g->row, times 2^45, and it returns null. */
static const uint8_t *hxSampleRow(const HXAlignedImage *g, int32_t fixedB, int32_t fixedM, int first, int last)
{
    HXRowBlend blend;
    hxRowBlend(g, fixedB, fixedM, &blend);
    if (blend.count == 1 && g->onGrid)
        return blend.rows[0];
    if (blend.count == 1)
        hxBlendRow(g, &blend, 1, first, last);
    else if (blend.count == 2)
        hxBlendRow(g, &blend, 2, first, last);
    else
        hxBlendRow(g, &blend, 4, first, last);
    return NULL;
}

static void hxPlaneRows(const HXVolume *volume, const HXAlignedImage *g, const double *origin, const double *u,
                        const double *v, int b, int m, int width, int height, VoxelType *work)
{
    for (int r = 0; r < height; ++r) {
        const double p[3] = { origin[0] + r * v[0], origin[1] + r * v[1], origin[2] + r * v[2] };
        VoxelType *out = work + (size_t)r * width;
        int first;
        int last;
        hxLineRange(volume, p, u, width, &first, &last);
        if (first > last) {
            memset(out, 0, (size_t)width * sizeof *out);
            continue;
        }
        memset(out, 0, (size_t)first * sizeof *out);
        memset(out + last + 1, 0, (size_t)(width - 1 - last) * sizeof *out);
        const uint8_t *voxels = hxSampleRow(g, hxQueryFixed(p[b]), hxQueryFixed(p[m]), first, last);
        if (voxels) {
            for (int c = first; c <= last; ++c)
                out[c] = hxVoxelAt(voxels, g->offset[c]);
        } else {
            for (int c = first; c <= last; ++c)
                out[c] = (VoxelType)(g->row[c] >> 45);
        }
    }
}

static inline int hxClampStored(int64_t v)
{
    return v < 0 ? 0 : v > 65535 ? 65535 : (int)v;
}

/* best = the extreme of best and a row's samples. */
static void hxKeepExtremes(const HXAlignedImage *g, const uint8_t *voxels, int high, int first, int last,
                           int64_t *best)
{
    if (voxels && high) {
        for (int c = first; c <= last; ++c) {
            const int64_t v = hxVoxelAt(voxels, g->offset[c]);
            best[c] = v > best[c] ? v : best[c];
        }
    } else if (voxels) {
        for (int c = first; c <= last; ++c) {
            const int64_t v = hxVoxelAt(voxels, g->offset[c]);
            best[c] = v < best[c] ? v : best[c];
        }
    } else {
        for (int c = first; c <= last; ++c) {
            const int64_t v = g->row[c] >> 45;
            if (high ? v > best[c] : v < best[c])
                best[c] = v;
        }
    }
}

/* One row of a maximum or minimum projection. */
static void hxExtremeRow(const HXAlignedImage *g, const HXSlabWalk *walk, int32_t fixedB, int high, int first,
                         int last, int64_t *best, VoxelType *out)
{
    for (int c = first; c <= last; ++c)
        best[c] = high ? -1 : 65535;
    /* The ends count even when the walk has no planes, or a negative count
     * of them (a segment that runs against the normal). */
    const int32_t ends[2] = { walk->from, walk->to };
    const int64_t weights[2] = { walk->w0, walk->w1 };
    for (int e = 0; e < 2; ++e) {
        if (weights[e] > 0)
            hxKeepExtremes(g, hxSampleRow(g, fixedB, ends[e], first, last), high, first, last, best);
    }
    for (int s = 0; s < walk->planes; ++s) {
        const int32_t depth = (walk->firstPlane + s * walk->sign) * HX_FIXED_ONE;
        hxKeepExtremes(g, hxSampleRow(g, fixedB, depth, first, last), high, first, last, best);
    }
    for (int c = first; c <= last; ++c)
        out[c] = (VoxelType)hxClampStored(best[c]);
}

/* A row of an average of whole voxels: with no ends to weigh, the general
 * sum of 2^30 S times 2^15 over planes times 2^45 is S / planes in double,
 * both exact, and its floor is the truncation of that non-negative quotient.
 * 0 when the row's samples are not voxels or the sum might not fit. */
static int hxAverageVoxels(const HXAlignedImage *g, const HXSlabWalk *walk, int32_t fixedB, int first, int last,
                           int32_t *sum, VoxelType *out)
{
    if (walk->w0 != 0 || walk->w1 != 0 || walk->planes <= 0 || walk->planes > 32767 || !g->onGrid
        || (fixedB & HX_FIXED_MASK) != 0)
        return 0;
    for (int c = first; c <= last; ++c)
        sum[c] = 0;
    for (int s = 0; s < walk->planes; ++s) {
        const uint8_t *voxels =
            hxSampleRow(g, fixedB, (walk->firstPlane + s * walk->sign) * HX_FIXED_ONE, first, last);
        for (int c = first; c <= last; ++c)
            sum[c] += hxVoxelAt(voxels, g->offset[c]);
    }
    const double planes = walk->planes;
    for (int c = first; c <= last; ++c)
        out[c] = (VoxelType)(int32_t)((double)sum[c] / planes);
    return 1;
}

/* One row of an average: the planes' unrounded samples and the ends'
 * weighted, summed and divided in the general walk's order. */
static void hxAverageRow(const HXAlignedImage *g, const HXSlabWalk *walk, int32_t fixedB, int first, int last,
                         int64_t *sum, int64_t *const ends[2], VoxelType *out)
{
    const int planes = walk->planes > 0 ? walk->planes : 0;
    const int64_t weight = (int64_t)planes * HX_FIXED_ONE + walk->w0 + walk->w1;
    if (weight == 0) {
        memset(out + first, 0, (size_t)(last - first + 1) * sizeof *out);
        return;
    }
    if (hxAverageVoxels(g, walk, fixedB, first, last, (int32_t *)sum, out))
        return;
    for (int c = first; c <= last; ++c)
        sum[c] = ends[0][c] = ends[1][c] = 0;
    for (int s = 0; s < planes; ++s) {
        const uint8_t *voxels = hxSampleRow(g, fixedB, (walk->firstPlane + s * walk->sign) * HX_FIXED_ONE, first,
                                            last);
        if (voxels) {
            for (int c = first; c <= last; ++c)
                sum[c] += (int64_t)hxVoxelAt(voxels, g->offset[c]) << 30;
        } else {
            for (int c = first; c <= last; ++c)
                sum[c] += g->row[c] >> HX_FIXED_SHIFT;
        }
    }
    const int32_t depth[2] = { walk->from, walk->to };
    const int64_t w[2] = { walk->w0, walk->w1 };
    for (int e = 0; e < 2; ++e) {
        if (w[e] == 0)
            continue;
        /* An end's depth has a fraction: never voxels. */
        hxSampleRow(g, fixedB, depth[e], first, last);
        for (int c = first; c <= last; ++c)
            ends[e][c] = g->row[c] >> HX_FIXED_SHIFT;
    }
    const double divisor = (double)weight * 1073741824.0;
    for (int c = first; c <= last; ++c) {
        const double total =
            (double)sum[c] * HX_FIXED_ONE + (double)(w[0] * ends[0][c]) + (double)(w[1] * ends[1][c]);
        out[c] = (VoxelType)hxClampStored((int64_t)floor(total / divisor));
    }
}

/* Pixel (c, r) projects the segment centre -/+ step / 2 along depth axis m;
 * the centres differ only along a and b, so every segment that is inside
 * the box at all walks the same depths. */
static void hxSlabRows(const HXVolume *volume, const HXAlignedImage *g, const double *origin, const double *u,
                       const double *v, const int *axes, int width, int height, HXEnum method, float thickness,
                       int64_t *const buffers[3], VoxelType *work)
{
    const int a = axes[0], b = axes[1], m = axes[2];
    const int size[3] = { volume->nx, volume->ny, volume->nz };
    double n[3];
    double step[3];
    hxSlabStep(u, v, thickness, n, step);
    /* The step has no a and b components: for a centre inside along them
     * (as 0 is) the box limits the depth alone; those outside stay 0. */
    double start[3] = { 0.0, 0.0, 0.0 };
    start[m] = origin[m] - step[m] / 2;
    double entry;
    double exit;
    memset(work, 0, (size_t)width * (size_t)height * sizeof *work);
    if (!hxClipSegment(volume, start, step, &entry, &exit))
        return;
    HXSlabWalk walk;
    hxPlanSlabWalk(method, hxQueryFixed(start[m] + entry * step[m]), hxQueryFixed(start[m] + exit * step[m]),
                   n[m] < 0.0 ? -1 : 1, &walk);
    /* A zero step component keeps the segment inside along its axis when
     * it starts inside, on the border included. */
    int first = width;
    int last = -1;
    for (int c = 0; c < width; ++c) {
        const double x = origin[a] + c * u[a];
        if (x >= 0.0 && x <= size[a] - 1.0) {
            first = c < first ? c : first;
            last = c;
        }
    }
    for (int r = 0; r < height && first <= last; ++r) {
        const double y = origin[b] + r * v[b];
        if (!(y >= 0.0 && y <= size[b] - 1.0))
            continue;
        VoxelType *out = work + (size_t)r * width;
        if (method == HXTraceAIP)
            hxAverageRow(g, &walk, hxQueryFixed(y), first, last, buffers[0], buffers + 1, out);
        else
            hxExtremeRow(g, &walk, hxQueryFixed(y), method == HXTraceMIP, first, last, buffers[0], out);
    }
}

int hxAlignedSlab(const HXVolume *volume, const double *origin, const double *u, const double *v, int width,
                  int height, HXEnum method, float thickness, VoxelType *work)
{
    const int a = hxSoleAxis(u), b = hxSoleAxis(v);
    if (a < 0 || b < 0 || a == b)
        return 0;
    const int axes[3] = { a, b, 3 - a - b };
    const int size[3] = { volume->nx, volume->ny, volume->nz };
    const int64_t *tables[3] = { volume->offsetX, volume->offsetY, volume->offsetZ };
    const size_t w = (size_t)width;
    /* index, fraction; offset, row and three row buffers; the voxel line
     * from index -1 to n. */
    int32_t *columns = malloc(2 * w * sizeof(int32_t));
    int64_t *rows = malloc((5 * w + (size_t)size[a] + 3) * sizeof(int64_t));
    if (!columns || !rows) {
        free(columns);
        free(rows);
        return 0;
    }
    HXAlignedImage g = { volume->cpuBricks, tables[axes[1]], tables[axes[2]], tables[a], columns, columns + w,
                         rows, 1, rows + 5 * w, rows + w };
    for (int c = 0; c < width; ++c) {
        /* Columns sampled lie within a hair of the box; the others are not
         * read, and far ones would not fit the fixed point. */
        const double x = origin[a] + c * u[a];
        const int32_t fixed = x > -1.0 && x < size[a] ? hxQueryFixed(x) : 0;
        g.index[c] = fixed >> HX_FIXED_SHIFT;
        g.fraction[c] = fixed & HX_FIXED_MASK;
        g.offset[c] = tables[a][g.index[c]];
        g.onGrid &= g.fraction[c] == 0;
    }
    if (method == HXTraceMPR) {
        hxPlaneRows(volume, &g, origin, u, v, axes[1], axes[2], width, height, work);
    } else {
        int64_t *const buffers[3] = { rows + 2 * w, rows + 3 * w, rows + 4 * w };
        hxSlabRows(volume, &g, origin, u, v, axes, width, height, method, thickness, buffers, work);
    }
    free(columns);
    free(rows);
    return 1;
}
