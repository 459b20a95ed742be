/*
 * Computes filter weight tables for resampling along one axis, with even or uneven source spacing,
 * and applies two of them to draw a rendered image scaled over an output image. A table is one
 * allocation: an entry per output sample with its source range, then the weights those entries
 * index. Both builders end in hxBuildTable, which finds the ranges once to size the block and
 * again to fill it. The image functions read an x and a y table from a single ImageResampleData
 * block, filtering rows into a scratch image and then columns into the output. The mask functions
 * walk the same ranges, so the pixels rendered for a partial update match the pixels the filter
 * reads.
 */
#include "hxresample.h"
#include "bitops.h"
#include "hxsize.h"
#include "hxthreads.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Spacings closer than this, relative to the larger, count as equal. */
static const double kSameSpacing = 1e-6;

/* Width of the kernel in source samples. The 0 for an unknown filter is what the table builders
   test to refuse it. */
int hxFilterWidth(HXEnum filter)
{
    switch (filter) {
    case HXBoxFilter:
        return 1;
    case HXLinearFilter:
        return 2;
    case HXBsplineFilter:
    case HXMitchellFilter:
        return 4;
    default:
        return 0;
    }
}

/* The two-parameter family of cubic kernels, for x >= 0 and zero beyond 2. At x = 0 it is (6 - 2b)
   / 6: 0.667 for the B-spline (b = 1) and 0.889 for Mitchell (b = 1/3). */
static double hxMitchellNetravali(double x, double b, double c)
{
    if (x <= 1.0)
        return ((12.0 - 9.0 * b - 6.0 * c) * x * x * x + (-18.0 + 12.0 * b + 6.0 * c) * x * x
                + (6.0 - 2.0 * b)) / 6.0;
    if (x <= 2.0)
        return ((-b - 6.0 * c) * x * x * x + (6.0 * b + 30.0 * c) * x * x + (-12.0 * b - 48.0 * c) * x
                + (8.0 * b + 24.0 * c)) / 6.0;
    return 0.0;
}

double hxFilterKernel(HXEnum filter, double x)
{
    x = fabs(x);
    switch (filter) {
    case HXBoxFilter:
        /* Constant at any distance; the box's extent comes from the source range alone. */
        return 1.0;
    case HXLinearFilter:
        return x <= 1.0 ? 1.0 - x : 0.0;
    case HXBsplineFilter:
        return hxMitchellNetravali(x, 1.0, 0.0);
    case HXMitchellFilter:
        return hxMitchellNetravali(x, 1.0 / 3.0, 1.0 / 3.0);
    default:
        return 0.0;
    }
}

static int hxSameSpacing(double a, double b)
{
    return fabs(a - b) < fmax(a, b) * kSameSpacing;
}

/* Output samples needed to cover n source samples: 100 at spacing 1 resampled to 0.5 give 201.
   Equal spacings return n itself, without the extra sample. Counts too large for int64 saturate,
   as converting them would be undefined. */
int64_t hxResampledCount(int n, double src, double out)
{
    if (hxSameSpacing(src, out))
        return n;
    const double count = floor((double)n * src / out) + 1.0;
    return count < (double)INT64_MAX ? (int64_t)count : INT64_MAX;
}

/* The same for n slices with n - 1 gaps between them. The mean gap is added so that the extent
   counts n slices: gaps 1, 1, 4 at spacing 1 give floor(6 + 2) + 1 = 9. Fewer than two slices have
   no gap to average and return early. */
int64_t hxResampledGapCount(int n, const double *gaps, double out)
{
    if (n < 2)
        return n;
    int same = 1;
    double sum = 0.0;
    for (int i = 0; i < n - 1; ++i) {
        sum += gaps[i];
        if (!hxSameSpacing(gaps[i], out))
            same = 0;
    }
    if (same)
        return n;
    const double count = floor((sum + sum / (n - 1)) / out) + 1.0;
    return count < (double)INT64_MAX ? (int64_t)count : INT64_MAX;
}

static int hxClampIndex(double value, int n)
{
    /* The negation also sends NaN to 0. Both limits are tested before the cast, which would be
       undefined for values outside int. */
    if (!(value > 0.0))
        return 0;
    if (value > (double)(n - 1))
        return n - 1;
    return (int)value;
}

/* The contributing range of one output sample at source position x. */
static void hxRegularRange(int width, double x, int n, double src, double out, int *first, int *last,
                           double *scale)
{
    double a;
    double b;
    /* Finer output: the kernel keeps its size and covers exactly width samples. With width 4 and x
       = 10.3 the range is 8 to 11, whose centres 8.5 to 11.5 lie within 2 of x. */
    if (src > out) {
        a = floor(x - width / 2.0 + 0.5);
        b = a + width - 1;
        *scale = 1.0;
    } else {
        /* Equal or coarser output: the kernel is stretched by r so that it averages all samples it
           passes over. With width 4, r = 2 and x = 10 the range is 6 to 14; sample 14 lies 4.5 / 2
           = 2.25 away and gets weight 0. */
        const double r = out / src;
        a = floor(x - width * r / 2.0 + 0.5);
        b = floor(x + width * r / 2.0 + 0.5);
        *scale = r;
    }
    *first = hxClampIndex(a, n);
    *last = hxClampIndex(b, n);
    if (*first > *last) /* wholly outside the source range */
        *first = *last = hxClampIndex(floor(x), n);
}

/* Normalises count weights to sum 1; all-zero weights become equal ones. */
static void hxNormalise(float *weights, const double *raw, int count)
{
    /* Dividing by the sum keeps a constant input constant, even where the range was cut at an edge
       of the source. The negated test below also catches a NaN sum. */
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += raw[i];
    if (!(fabs(sum) > 1e-12)) {
        for (int i = 0; i < count; ++i)
            weights[i] = (float)(1.0 / count);
        return;
    }
    for (int i = 0; i < count; ++i)
        weights[i] = (float)(raw[i] / sum);
}

/* Slice positions of an unevenly spaced stack. There are n positions but only n - 1 gaps, and n
   must be at least 2 for the average to exist. */
typedef struct GapGeometry {
    const double *gaps;
    double *positions; /* n running sums */
    int n;
    double average;
} GapGeometry;

/* The slice interval holding x: positions[j] <= x < positions[j + 1]. */
static int hxGapInterval(const GapGeometry *geometry, double x)
{
    /* Positions before the first slice give 0 and those past the last give n - 1, so the caller
       has to handle an interval without an upper slice. */
    int j = 0;
    while (j + 1 < geometry->n && geometry->positions[j + 1] <= x)
        ++j;
    return j;
}

/* Picks range, kernel and scale separately for each output sample, since the local gap decides how
   far the kernel reaches. */
static void hxGapRange(const GapGeometry *geometry, HXEnum filter, double x, double out, int *first,
                       int *last, HXEnum *usedFilter, double *scale)
{
    const int n = geometry->n;
    const int j = hxGapInterval(geometry, x);
    /* Past the last slice there is no following gap, so the last one stands in. */
    const double g = j < n - 1 ? geometry->gaps[j] : geometry->gaps[n - 2];
    /* Across an unusually wide gap only the two enclosing slices are blended linearly. With the
       gap as scale, a point 1 into a gap of 4 weighs them 0.75 and 0.25. */
    if (g > 1.5 * geometry->average) {
        *usedFilter = HXLinearFilter;
        *scale = g;
        *first = j;
        *last = j + 1 < n ? j + 1 : n - 1;
        return;
    }
    /* The kernel is stretched only when the output spacing exceeds the gap. With width 4, gap 2
       and output spacing 3, f is 1.5, half is 6 and the scale is 3. */
    const double f = out / g > 1.0 ? out / g : 1.0;
    const double half = hxFilterWidth(filter) * g * f / 2.0;
    int a = j;
    /* Both searches start at slice j, which therefore stays in the range however small the reach
       is. */
    while (a > 0 && x - geometry->positions[a - 1] <= half)
        --a;
    int b = j;
    while (b < n - 1 && geometry->positions[b + 1] - x <= half)
        ++b;
    *usedFilter = filter;
    *scale = f * g;
    *first = a;
    *last = b;
}

/* Input of hxBuildTable for both kinds of spacing; a non-null gaps selects the uneven one. start
   is the position of output sample 0, counted in source samples for regular spacing and in the
   unit of the gaps otherwise. */
typedef struct TableRequest {
    HXEnum filter;
    int n;
    int m;
    /* regular */
    double src;
    double out;
    double start;
    /* gaps, or null */
    const GapGeometry *gaps;
} TableRequest;

/* Must use the same unit as hxSourceDistance: regular positions advance by out / src samples, gap
   positions by out itself. */
static double hxOutputPosition(const TableRequest *request, int j)
{
    if (request->gaps)
        return request->start + j * request->out;
    return request->start + j * (request->out / request->src);
}

static void hxOutputRange(const TableRequest *request, double x, int *first, int *last, HXEnum *filter,
                          double *scale)
{
    if (request->gaps) {
        hxGapRange(request->gaps, request->filter, x, request->out, first, last, filter, scale);
    } else {
        *filter = request->filter;
        hxRegularRange(hxFilterWidth(request->filter), x, request->n, request->src, request->out, first,
                       last, scale);
    }
}

static double hxSourceDistance(const TableRequest *request, double x, int i)
{
    if (request->gaps)
        return fabs(x - request->gaps->positions[i]);
    /* Regular sample i is centred at i + 0.5, whereas slices lie exactly at their positions. */
    return fabs(x - i - 0.5);
}

/* Returns a block the caller frees, or NULL when it is too large or memory runs out. The ranges
   are stored in 16 bits, so callers must keep n within that; span receives the longest range. */
static SampleData *hxBuildTable(const TableRequest *request, int *span)
{
    const int m = request->m;
    int64_t weightCount = 0;
    int largest = 0;
    for (int j = 0; j < m; ++j) {
        int first;
        int last;
        HXEnum filter;
        double scale;
        hxOutputRange(request, hxOutputPosition(request, j), &first, &last, &filter, &scale);
        weightCount += last - first + 1;
        if (last - first + 1 > largest)
            largest = last - first + 1;
    }
    /* Everything is counted in 4-byte words: two for each entry and one for each weight. Weight
       indexes are int32, which limits their total. */
    const int64_t bytes = (weightCount + 2 * (int64_t)m) * 4;
    if (weightCount > INT32_MAX || !hxFitsAllocation(bytes))
        return NULL;
    SampleData *table = malloc((size_t)bytes);
    double *raw = malloc((size_t)largest * sizeof *raw);
    if (!table || !raw) {
        free(table);
        free(raw);
        return NULL;
    }
    float *weights = (float *)(table + m);
    int32_t next = 0;
    for (int j = 0; j < m; ++j) {
        const double x = hxOutputPosition(request, j);
        int first;
        int last;
        HXEnum filter;
        double scale;
        /* Has to yield the ranges of the first loop again, as both the block and raw were sized
           from them. */
        hxOutputRange(request, x, &first, &last, &filter, &scale);
        table[j].first = (hx_int16)first;
        table[j].last = (hx_int16)last;
        /* Counted in floats from the end of the entries, not from the start of the block. */
        table[j].weightsIndex = next;
        for (int i = first; i <= last; ++i)
            raw[i - first] = hxFilterKernel(filter, hxSourceDistance(request, x, i) / scale);
        hxNormalise(weights + next, raw, last - first + 1);
        next += last - first + 1;
    }
    free(raw);
    if (span)
        *span = largest;
    return table;
}

/* Table for even spacing; start is in source samples and is the centre of output sample 0. */
SampleData *hxBuildSampleTable(HXEnum filter, int n, double src, double out, int m, double start,
                               int *span)
{
    if (n < 1 || m < 1 || hxFilterWidth(filter) == 0 || !(src > 0.0) || !(out > 0.0))
        return NULL;
    const TableRequest request = { filter, n, m, src, out, start, NULL };
    return hxBuildTable(&request, span);
}

size_t hxSampleWeightCount(const SampleData *table, int count)
{
    size_t floats = 0;
    for (int i = 0; i < count; ++i) {
        /* Takes the furthest end over all entries, so the weights need not be stored in entry
           order. */
        const size_t end = (size_t)table[i].weightsIndex + (size_t)(table[i].last - table[i].first + 1);
        if (end > floats)
            floats = end;
    }
    return floats;
}

size_t hxSampleTableEntries(const SampleData *table, int count)
{
    /* Size of the whole table in units of entries. Two floats fill one entry and an odd one rounds
       up: 10 entries with 25 weights take 10 + 13 = 23. */
    return (size_t)count + (hxSampleWeightCount(table, count) + 1) / 2;
}

SampleData *hxBuildGapSampleTable(HXEnum filter, int n, const double *gaps, double out, int m, int *span)
{
    if (n < 2 || m < 1 || !gaps || hxFilterWidth(filter) == 0 || !(out > 0.0))
        return NULL;
    GapGeometry geometry = { gaps, malloc((size_t)n * sizeof(double)), n, 0.0 };
    if (!geometry.positions)
        return NULL;
    geometry.positions[0] = 0.0;
    for (int i = 1; i < n; ++i)
        geometry.positions[i] = geometry.positions[i - 1] + gaps[i - 1];
    const double sum = geometry.positions[n - 1];
    geometry.average = sum / (n - 1);
    /* Centres the output samples on the stack: a length of 10 with 4 samples at spacing 2 starts
       at (10 - 6) / 2 = 2 and ends at 8. */
    const TableRequest request = { filter, n, m, 1.0, out, (sum - (m - 1) * out) / 2.0, &geometry };
    SampleData *table = hxBuildTable(&request, span);
    /* The finished table holds no pointer into the geometry, so the positions can go, also when
       building failed. */
    free(geometry.positions);
    return table;
}

/* Relies on hxBuildTable placing weights in entry order, so that the last entry's weights end the
   block. */
static int64_t hxSampleTableBytes(const SampleData *table, int m)
{
    const SampleData *last = &table[m - 1];
    return ((int64_t)last->weightsIndex + (last->last - last->first + 1) + 2 * (int64_t)m) * 4;
}

/* Packs the header, the x table and the y table into one block that the caller frees. scale is
   render pixels per output pixel: 800 output pixels at 0.5 need a 400 pixel wide render image. */
ImageResampleData *hxBuildImageResampleData(int width, int height, int bytesPerLine, double scale)
{
    if (width < 1 || height < 1 || !(scale > 0.0) || !isfinite(scale))
        return NULL;
    const double renderWidth = ceil(width * scale);
    const double renderHeight = ceil(height * scale);
    /* Only the render image's pixels are indexed in 16 bits. */
    if (!(renderWidth <= HX_MAX_RESAMPLED_COUNT) || !(renderHeight <= HX_MAX_RESAMPLED_COUNT))
        return NULL;
    const int sourceWidth = renderWidth < 1.0 ? 1 : (int)renderWidth;
    const int sourceHeight = renderHeight < 1.0 ? 1 : (int)renderHeight;
    /* scale / 2 is the centre of output pixel 0 in render pixels; at scale 2 that is 1.0, the
       border between the first two. */
    SampleData *x = hxBuildSampleTable(HXMitchellFilter, sourceWidth, 1.0, scale, width, scale / 2.0, NULL);
    SampleData *y = hxBuildSampleTable(HXMitchellFilter, sourceHeight, 1.0, scale, height, scale / 2.0, NULL);
    ImageResampleData *data = NULL;
    if (x && y) {
        const int64_t xBytes = hxSampleTableBytes(x, width);
        const int64_t yBytes = hxSampleTableBytes(y, height);
        data = malloc(sizeof *data + (size_t)xBytes + (size_t)yBytes);
        if (data) {
            data->sourceWidth = sourceWidth;
            data->sourceHeight = sourceHeight;
            data->sourceBytesPerLine = 4 * sourceWidth;
            data->destWidth = width;
            data->destHeight = height;
            data->destBytesPerLine = bytesPerLine;
            data->xOffset = 0.0f;
            data->yOffset = 0.0f;
            data->xTableSize = (hx_int32)xBytes;
            data->yTableSize = (hx_int32)yBytes;
            memcpy(data + 1, x, (size_t)xBytes);
            /* The y table follows directly after the x table's weights, so xTableSize must equal
               the bytes copied before it. */
            memcpy((char *)(data + 1) + xBytes, y, (size_t)yBytes);
        }
    }
    free(x);
    free(y);
    return data;
}

/* One filtered pixel composed over *dest as premultiplied colour. */
static void hxComposeFiltered(hx_uint8 *dest, const float value[4])
{
    /* The Mitchell kernel has negative lobes, so filtered values can leave 0..255 and must be
       limited before the conversion to bytes. */
    float alpha = value[3];
    if (alpha < 0.0f)
        alpha = 0.0f;
    if (alpha > 255.0f)
        alpha = 255.0f;
    const float keep = 1.0f - alpha * 0.003921569f;
    for (int c = 0; c < 3; ++c) {
        float colour = value[c];
        if (colour < 0.0f)
            colour = 0.0f;
        /* Premultiplied colour may not exceed its alpha. This also keeps the sum below within a
           byte: at most 255 * keep + alpha = 255. */
        if (colour > alpha)
            colour = alpha;
        dest[c] = (hx_uint8)(int)(dest[c] * keep + colour + 0.5f);
    }
    dest[3] = (hx_uint8)(int)(dest[3] * keep + alpha + 0.5f);
}

/* Shared by all tasks of one pass and only read by them; each task writes just its own rows of
   dest. */
typedef struct ImagePass {
    const ImageResampleData *data;
    const hx_uint8 *source;
    hx_uint8 *dest;
    int sourceStride;
    int destStride;
} ImagePass;

/* Filters rows horizontally. The row count is still that of the render image, as only the width
   changes here. The task's range includes its last row. */
static void hxImageXPassTask(void *record)
{
    HXParallelTask *task = record;
    const ImagePass *pass = task->user;
    const SampleData *table = hxImageXTable(pass->data);
    const float *weights = hxSampleWeights(table, pass->data->destWidth);
    for (int64_t row = task->first; row <= task->last; ++row) {
        const hx_uint8 *in = pass->source + row * pass->sourceStride;
        hx_uint8 *out = pass->dest + row * pass->destStride;
        for (int x = 0; x < pass->data->destWidth; ++x) {
            float value[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
            const float *w = weights + table[x].weightsIndex;
            for (int i = table[x].first; i <= table[x].last; ++i, ++w) {
                for (int c = 0; c < 4; ++c)
                    value[c] += *w * in[4 * i + c];
            }
            hxComposeFiltered(out + 4 * x, value);
        }
    }
}

/* Filters vertically: an output row gathers its weighted scratch rows, which already have the
   output's width. */
static void hxImageYPassTask(void *record)
{
    HXParallelTask *task = record;
    const ImagePass *pass = task->user;
    const SampleData *table = hxImageYTable(pass->data);
    const float *weights = hxSampleWeights(table, pass->data->destHeight);
    for (int64_t y = task->first; y <= task->last; ++y) {
        hx_uint8 *out = pass->dest + y * pass->destStride;
        for (int x = 0; x < pass->data->destWidth; ++x) {
            float value[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
            const float *w = weights + table[y].weightsIndex;
            for (int i = table[y].first; i <= table[y].last; ++i, ++w) {
                const hx_uint8 *in = pass->source + (int64_t)i * pass->sourceStride + 4 * x;
                for (int c = 0; c < 4; ++c)
                    value[c] += *w * in[c];
            }
            hxComposeFiltered(out + 4 * x, value);
        }
    }
}

/* Draws the render image scaled over what output already holds. The x pass must be complete before
   the y pass starts, because an output row can read scratch rows written by different tasks. */
HXError hxResampleImageOver(HXThreads *threads, const ImageResampleData *data, const hx_uint8 *render,
                            hx_uint8 *output)
{
    const int scratchStride = 4 * data->destWidth;
    /* Zeroed because the x pass also composes over its destination; over transparent black that
       leaves the filtered pixel itself. */
    hx_uint8 *scratch = calloc((size_t)data->sourceHeight, (size_t)scratchStride);
    if (!scratch)
        return HXErrorOutOfMemory;
    ImagePass xPass = { data, render, scratch, data->sourceBytesPerLine, scratchStride };
    hxParallelFor(threads, hxImageXPassTask, 0, data->sourceHeight - 1, &xPass, 1);
    ImagePass yPass = { data, scratch, output, scratchStride, data->destBytesPerLine };
    hxParallelFor(threads, hxImageYPassTask, 0, data->destHeight - 1, &yPass, 1);
    free(scratch);
    return HXNoError;
}

/* Rebuilds renderMask from nothing, setting each render pixel that some marked output pixel reads. */
static void hxMarkRenderSources(const ImageResampleData *data, const hx_uint32 *outputMask,
                                hx_uint32 *renderMask)
{
    const SampleData *xTable = hxImageXTable(data);
    const SampleData *yTable = hxImageYTable(data);
    const int64_t renderWords = HX_WORDS_FOR_BITS((int64_t)data->sourceWidth * data->sourceHeight);
    memset(renderMask, 0, (size_t)renderWords * sizeof *renderMask);
    for (int y = 0; y < data->destHeight; ++y) {
        for (int x = 0; x < data->destWidth; ++x) {
            if (!HX_TEST_BIT(outputMask, (int64_t)y * data->destWidth + x))
                continue;
            for (int ry = yTable[y].first; ry <= yTable[y].last; ++ry) {
                for (int rx = xTable[x].first; rx <= xTable[x].last; ++rx)
                    HX_SET_BIT(renderMask, (int64_t)ry * data->sourceWidth + rx);
            }
        }
    }
}

/* Widens both masks in place for a partial update. The marked output pixels give the sources to
   render, and further output pixels reading one of those are marked as well. */
void hxScaleChangesMask(const ImageResampleData *data, hx_uint32 *outputMask, hx_uint32 *renderMask)
{
    hxMarkRenderSources(data, outputMask, renderMask);
    /* Every output pixel that reads a re-rendered source must be redrawn. */
    const SampleData *xTable = hxImageXTable(data);
    const SampleData *yTable = hxImageYTable(data);
    for (int y = 0; y < data->destHeight; ++y) {
        for (int x = 0; x < data->destWidth; ++x) {
            const int64_t bit = (int64_t)y * data->destWidth + x;
            if (HX_TEST_BIT(outputMask, bit))
                continue;
            /* Only outputMask changes in this loop, so a pixel added here does not pull in its own
               neighbours and the growth stops after one round. */
            int uses = 0;
            for (int ry = yTable[y].first; ry <= yTable[y].last && !uses; ++ry) {
                for (int rx = xTable[x].first; rx <= xTable[x].last && !uses; ++rx)
                    uses = HX_TEST_BIT(renderMask, (int64_t)ry * data->sourceWidth + rx);
            }
            if (uses)
                HX_SET_BIT(outputMask, bit);
        }
    }
    /* The added output pixels read sources outside the first set, and these must be rendered too
       before the filter runs. */
    hxMarkRenderSources(data, outputMask, renderMask);
}
