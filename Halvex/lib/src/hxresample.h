/* Separable resampling: filters, contribution tables, and the image tables of
 * scaled frames. The table records are shared with the device kernels. */
#ifndef HXRESAMPLE_H
#define HXRESAMPLE_H

#include "Halvex.h"

#if !defined(__OPENCL_VERSION__)
#include <stddef.h>
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One output sample of a contribution table: its source samples first..last
 * and the position of its first weight. A table is one allocation: count
 * records followed by the float weights. */
typedef struct SampleData {
    hx_int16 first;
    hx_int16 last;
    hx_int32 weightsIndex;
} SampleData;

#define ImageResampleDataFields \
    hx_int32 sourceWidth; \
    hx_int32 sourceHeight; \
    hx_int32 sourceBytesPerLine; \
    hx_int32 destWidth; \
    hx_int32 destHeight; \
    hx_int32 destBytesPerLine; \
    float xOffset; \
    float yOffset; \
    hx_int32 xTableSize; \
    hx_int32 yTableSize

/* Render image to output image: the fields, then the x table (destWidth
 * records) and the y table (destHeight records), in one allocation. */
typedef struct ImageResampleData {
    ImageResampleDataFields;
} ImageResampleData;

#if !defined(__OPENCL_VERSION__)

/* A table indexes at most HX_MAX_RESAMPLED_COUNT samples (Halvex.h). */

/* Support width in source samples of a filter, 0 for an unknown filter. */
int hxFilterWidth(HXEnum filter);
/* k(|x|) of the filter. */
double hxFilterKernel(HXEnum filter, double x);

/* Output count of an axis of n samples resampled from src to out spacing. */
int64_t hxResampledCount(int n, double src, double out);
/* Output count of n slices given by n - 1 gaps, resampled to out spacing. */
int64_t hxResampledGapCount(int n, const double *gaps, double out);

/* Regular table: output j at source position start + j * out / src. Null
 * when out of memory. *span receives the largest last - first + 1. */
SampleData *hxBuildSampleTable(HXEnum filter, int n, double src, double out, int m, double start,
                               int *span);
/* Gap table: m output slices of spacing out centred on the slices given by
 * n - 1 gaps. */
SampleData *hxBuildGapSampleTable(HXEnum filter, int n, const double *gaps, double out, int m,
                                  int *span);

static inline const float *hxSampleWeights(const SampleData *table, int count)
{
    return (const float *)(table + count);
}

/* Floats of weights that follow a table of count entries. */
size_t hxSampleWeightCount(const SampleData *table, int count);
/* Entries (of 8 bytes) a table takes in a device buffer, weights included. */
size_t hxSampleTableEntries(const SampleData *table, int count);

/* Tables mapping a render image of ceil(width * scale) x ceil(height * scale)
 * pixels onto a width x height output image; null when out of memory or when
 * a side does not fit the tables' 16-bit fields. */
ImageResampleData *hxBuildImageResampleData(int width, int height, int bytesPerLine, double scale);

static inline const SampleData *hxImageXTable(const ImageResampleData *data)
{
    return (const SampleData *)(data + 1);
}

static inline const SampleData *hxImageYTable(const ImageResampleData *data)
{
    return (const SampleData *)((const char *)(data + 1) + data->xTableSize);
}

/* Resamples the render image onto the output image and composes it over the
 * output as premultiplied colour. HXErrorOutOfMemory without scratch. */
HXError hxResampleImageOver(HXThreads *threads, const ImageResampleData *data, const hx_uint8 *render,
                            hx_uint8 *output);

/* Grows the output changes mask to every pixel that uses a re-rendered source
 * and writes the render-resolution mask of the sources those pixels need.
 * Masks hold one bit per pixel, pixel y * width + x. */
void hxScaleChangesMask(const ImageResampleData *data, hx_uint32 *outputMask, hx_uint32 *renderMask);

#endif /* !__OPENCL_VERSION__ */

#ifdef __cplusplus
}
#endif

#endif /* HXRESAMPLE_H */
