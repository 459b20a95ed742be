/* CPU frames: camera set-up, the per-pixel ray, rows and tiles, threads. */
#include "hxcuda.h"
#include "hxflags.h"
#include "hxgpu_math.h"
#include "hxraycast.h"
#include "hxthreads.h"

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Rows per band and columns per block of a tile. */
#define HX_TILE_ROWS 128
#define HX_TILE_COLUMNS 32
/* The lower limit for the chunks of a frame, applied in hxRowChunkCount even with few threads. */
#define HX_MIN_ROW_CHUNKS 64

void hxNormalize3d(double *v)
{
    const double length = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    /* A zero or NaN vector is left as it is instead of being divided by its length. */
    if (length > 0.0) {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
}

static void hxTransformPoint(const double *m, const double *in, double *out);
static void hxTransformDirection(const double *m, const double *in, double *out);

static HXError hxInitFrame(HXContext *context, int layer, int kind, double centreX, double centreY,
                           double pixelSizeX, double pixelSizeY, double nearPlane, double scale, double offset,
                           RAY_CAST_DATA_CPU *frame)
{
    /* The optional parts, such as curve records, depth limits and reach maps, are null until
       hxTraceFrameCpu sets them. Picking relies on this: it uses the frame straight after set-up
       and so gets plain rays. */
    memset(frame, 0, sizeof *frame);
    frame->context = context;
    frame->layer = layer;
    /* A view that cannot be inverted would trace through a half-eliminated
     * matrix and convert non-finite positions to fixed point. */
    if (hxGetLayerModelViewMatrix(context, layer, frame->eyeToVoxel) != HXNoError)
        return HXErrorInvalidContextState;
    if (hxMatrixInvert(frame->eyeToVoxel) != HXNoError)
        return HXErrorBadMatrix;
    for (int i = 0; i < 16; ++i) {
        if (!isfinite(frame->eyeToVoxel[i]))
            return HXErrorBadMatrix;
    }
    const HXVolume *volume = context->layers[layer].volume;
    /* Per-axis offset tables of the volume; hxTracePixel reorders them to the ray's axes to
       address the bricks. */
    frame->tableX = volume->offsetX;
    frame->tableY = volume->offsetY;
    frame->tableZ = volume->offsetZ;
    frame->pixelSizeX = pixelSizeX;
    frame->pixelSizeY = pixelSizeY;
    const double width = context->outputWidth * scale;
    const double height = context->outputHeight * scale;
    /* The view position of pixel 0. With width 100, centre 0, pixel size 2 and offset 0.5 it is
       -100 + 1 = -99, so column 99 lies at 99 and the pixel centres are symmetric. An offset of 0
       makes whole numbers fall on pixel edges. */
    frame->offsetX = centreX - width * 0.5 * pixelSizeX + pixelSizeX * offset;
    frame->offsetY = centreY - height * 0.5 * pixelSizeY + pixelSizeY * offset;
    frame->nearPlane = nearPlane;
    frame->screenZ = (float)nearPlane;
    frame->projectionKind = kind;
    /* The mask is indexed by render pixels, so a scaled frame needs the mask made for its own
       size. */
    frame->changesMask = context->scaled ? context->scaledChangesMask : context->changesMask;
    frame->renderWidth = context->scaled && context->imageResampleData ? context->imageResampleData->sourceWidth
                                                                     : context->outputWidth;
    const double eye[3] = { 0.0, 0.0, 0.0 };
    const double forward[3] = { 0.0, 0.0, 1.0 };
    /* Worked out once per frame: perspective rays all share this origin, and parallel rays all
       share the direction. */
    hxTransformPoint(frame->eyeToVoxel, eye, frame->eyeOrigin);
    hxTransformDirection(frame->eyeToVoxel, forward, frame->parallelDirection);
    return HXNoError;
}

static HXError hxSetupParallelFrame(HXContext *context, int layer, double scale, double offset,
                                    RAY_CAST_DATA_CPU *frame)
{
    const double *p = context->projectionMatrix;
    /* Inverts x' = p[0] * x + p[3]: the view centre is where x' is zero, and the view is 2 / p[0]
       wide. With p[0] = 0.02 and 200 pixels a pixel is 0.5 units. */
    const double centreX = -p[3] / p[0];
    const double centreY = -p[7] / p[5];
    const double sizeX = (2.0 / (context->outputWidth * scale)) / p[0];
    const double sizeY = (2.0 / (context->outputHeight * scale)) / p[5];
    /* A zero on the diagonal shows up here as an infinite or NaN value. */
    if (!isfinite(centreX) || !isfinite(centreY) || !isfinite(sizeX) || !isfinite(sizeY))
        return HXErrorBadMatrix;
    return hxInitFrame(context, layer, HXParallelProjection, centreX, centreY, sizeX, sizeY, 0.0, scale, offset,
                       frame);
}

/* Near and far of a perspective projection matrix. */
static void hxPerspectiveRange(const double *p, double *nearPlane, double *farPlane)
{
    *nearPlane = p[11] / (-p[10] - 1.0);
    *farPlane = p[11] / (1.0 - p[10]);
}

static HXError hxSetupPerspectiveFrame(HXContext *context, int layer, double scale, double offset,
                                       RAY_CAST_DATA_CPU *frame)
{
    const double *p = context->projectionMatrix;
    double n;
    double f;
    /* For near 1 and far 3 the matrix holds p[10] = 2 and p[11] = -3, which gives back -3 / -3 = 1
       and -3 / -1 = 3. The view looks along positive z. */
    hxPerspectiveRange(p, &n, &f);
    /* The negated comparisons also refuse NaN, which a degenerate matrix yields. */
    if (!(n > 0.0) || !(n < f))
        return HXErrorBadMatrix;
    /* The edges of the view on the near plane: with p[2] = 0, p[0] = 2 and near 1 they lie at -0.5
       and 0.5. */
    const double left = (-1.0 - p[2]) * n / p[0];
    const double right = (1.0 - p[2]) * n / p[0];
    const double bottom = (-1.0 - p[6]) * n / p[5];
    const double top = (1.0 - p[6]) * n / p[5];
    /* An empty or mirrored view is refused, so pixel sizes are positive from here on. */
    if (!(left < right) || !(bottom < top))
        return HXErrorBadMatrix;
    const double sizeX = (right - left) / (context->outputWidth * scale);
    const double sizeY = (top - bottom) / (context->outputHeight * scale);
    return hxInitFrame(context, layer, HXPerspectiveProjection, (left + right) / 2, (bottom + top) / 2, sizeX, sizeY,
                       n, scale, offset, frame);
}

HXError hxSetupFrame(HXContext *context, int layer, double scale, double pixelOffset, RAY_CAST_DATA_CPU *frame)
{
    /* Kept as the result when the projection kind is neither of the two below. */
    HXError error = HXErrorInvalidContextState;
    if (context->projectionKind == HXParallelProjection)
        error = hxSetupParallelFrame(context, layer, scale, pixelOffset, frame);
    else if (context->projectionKind == HXPerspectiveProjection)
        error = hxSetupPerspectiveFrame(context, layer, scale, pixelOffset, frame);
    const HXLayer *target = hxContextLayer(context, layer);
    if (error == HXNoError && target && target->volume) {
        const HXVolume *volume = target->volume;
        /* Derived from the voxel spacings, so that shading works in physical space when voxels are
           not cubes. */
        const HXVec3 shading = hxGpuShadingScale(volume->spacingX, volume->spacingY, volume->spacingZ);
        frame->shadingScale[0] = shading.x;
        frame->shadingScale[1] = shading.y;
        frame->shadingScale[2] = shading.z;
    }
    return error;
}

HXError hxComputeGpuFrameCamera(HXContext *context, int layer, HXGpuFrameCamera *out)
{
    /* The render image is the scaled size rounded up; its pixels keep the
     * scaled pitch, so the last one may reach past the view, as on the CPU. */
    const int scaled = context->scaled && context->imageResampleData;
    /* The unrounded scaled size is used here, while the image itself has whole pixels. */
    const double width = context->outputWidth * (scaled ? context->imageScale : 1.0);
    const double height = context->outputHeight * (scaled ? context->imageScale : 1.0);
    /* A negative layer selects layer 0. */
    const int index = layer < 0 ? 0 : layer;
    const HXLayer *target = hxContextLayer(context, index);
    if (!target || !target->volume)
        return HXErrorInvalidContextState;
    const HXVolume *volume = target->volume;
    double *im = out->im;
    if (hxGetLayerModelViewMatrix(context, index, im) != HXNoError)
        return HXErrorInvalidContextState;
    if (hxMatrixInvert(im) != HXNoError)
        return HXErrorBadMatrix;
    /* Spacings relative to the smallest: 0.5, 0.5 and 1.0 with a smallest of 0.5 give 1, 1 and 2. */
    out->scale[0] = volume->spacingX / volume->smallestSpacing;
    out->scale[1] = volume->spacingY / volume->smallestSpacing;
    out->scale[2] = volume->spacingZ / volume->smallestSpacing;
    /* The depth range is converted with the unit ratio between layer 0 and this layer;
       hxTraceFrameCpu and hxPickPoint do the same, so all of them cut a ray at the same depths. */
    const double unit = hxLayerUnitRatio(context, 0, index);
    out->mipRange[0] = context->depthNear * unit;
    out->mipRange[1] = context->depthFar * unit;
    /* The light in voxel space, as the CPU frames take it; a curved frame
     * turns it per column instead. */
    const double light[4] = { context->light[0], context->light[1], context->light[2], context->light[3] };
    double voxelLight[4] = { light[0], light[1], light[2], 0.0 };
    if (!(context->flags & HX_FLAG_CURVED_RENDER)) {
        double inverse[16];
        /* A directional light is turned by the inverse view alone and does not follow the layer's
           own transform. Other lights go through the full inverse, with light[3] as the fourth
           component. */
        if (context->lightType == HXLightDirectional) {
            memcpy(inverse, context->viewMatrix, sizeof inverse);
            if (hxMatrixInvert(inverse) != HXNoError)
                return HXErrorBadMatrix;
        } else {
            memcpy(inverse, im, sizeof inverse);
        }
        hxMatrixTransformVector(voxelLight, inverse, light);
    }
    memcpy(out->light, voxelLight, sizeof out->light);
    const double *p = context->projectionMatrix;
    double scaleX, scaleY, centreX, centreY, nearPlane;
    /* The same view as in hxSetupParallelFrame and hxSetupPerspectiveFrame. A change to the
       geometry has to be made in both places, or CPU and device images no longer line up. */
    if (context->projectionKind == HXParallelProjection) {
        scaleX = 2.0 / (width * p[0]);
        scaleY = 2.0 / (height * p[5]);
        centreX = -p[3] / p[0];
        centreY = -p[7] / p[5];
        nearPlane = 0.0;
    } else if (context->projectionKind == HXPerspectiveProjection) {
        double farPlane;
        hxPerspectiveRange(p, &nearPlane, &farPlane);
        if (!(nearPlane > 0.0) || !(nearPlane < farPlane))
            return HXErrorBadMatrix;
        const double left = (-p[2] - 1.0) * nearPlane / p[0];
        const double right = (-p[2] + 1.0) * nearPlane / p[0];
        const double bottom = (-p[6] - 1.0) * nearPlane / p[5];
        const double top = (-p[6] + 1.0) * nearPlane / p[5];
        if (!(left < right) || !(bottom < top))
            return HXErrorBadMatrix;
        scaleX = (right - left) / width;
        scaleY = (top - bottom) / height;
        centreX = (left + right) / 2.0;
        centreY = (bottom + top) / 2.0;
    } else {
        return HXErrorInvalidContextState;
    }
    if (!isfinite(scaleX) || !isfinite(scaleY) || !isfinite(centreX) || !isfinite(centreY))
        return HXErrorBadMatrix;
    out->modelScale[0] = scaleX;
    out->modelScale[1] = scaleY;
    /* Pixel centres half a pixel in. */
    out->screenOffset[0] = centreX - width / 2.0 * scaleX + scaleX / 2.0;
    out->screenOffset[1] = centreY - height / 2.0 * scaleY + scaleY / 2.0;
    out->screenOffset[2] = nearPlane;
    return HXNoError;
}

/* The GPU frame record: the camera as the ray kernels read it, at the
 * render size. */
HXError hxCudaComputeFrameData(HXContext *context, int layer, RAY_CAST_FRAME_DATA_CUDA *out)
{
    const int index = layer < 0 ? 0 : layer;
    const HXLayer *target = hxContextLayer(context, index);
    if (!target || !target->volume)
        return HXErrorInvalidContextState;
    const HXVolume *volume = target->volume;
    /* Fields not assigned below reach the device as zero. */
    memset(out, 0, sizeof *out);
    out->layer = index;
    /* The same condition as in hxComputeGpuFrameCamera, so image size and pixel pitch belong to
       the same render size. */
    const int scaled = context->scaled && context->imageResampleData;
    const int width = scaled ? context->imageResampleData->sourceWidth : context->outputWidth;
    const int height = scaled ? context->imageResampleData->sourceHeight : context->outputHeight;
    if (width < 1 || height < 1)
        return HXErrorInvalidContextState;
    HXGpuFrameCamera camera;
    const HXError status = hxComputeGpuFrameCamera(context, index, &camera);
    if (status != HXNoError)
        return status;
    /* The matrix is stored by rows, and each row becomes one four-component vector of the device
       record. */
    for (int r = 0; r < 4; ++r) {
        out->im[r].x = (float)camera.im[4 * r];
        out->im[r].y = (float)camera.im[4 * r + 1];
        out->im[r].z = (float)camera.im[4 * r + 2];
        out->im[r].w = (float)camera.im[4 * r + 3];
    }
    out->scale = hxGpuVec3((float)camera.scale[0], (float)camera.scale[1], (float)camera.scale[2]);
    out->modelDimension[0] = volume->nx;
    out->modelDimension[1] = volume->ny;
    out->modelDimension[2] = volume->nz;
    out->mipRange.x = (float)camera.mipRange[0];
    out->mipRange.y = (float)camera.mipRange[1];
    out->light = hxGpuVec3((float)camera.light[0], (float)camera.light[1], (float)camera.light[2]);
    out->modelScale.x = (float)camera.modelScale[0];
    out->modelScale.y = (float)camera.modelScale[1];
    out->screenOffset = hxGpuVec3((float)camera.screenOffset[0], (float)camera.screenOffset[1],
                                  (float)camera.screenOffset[2]);
    out->projection = context->projectionKind;
    /* Four bytes per pixel without padding. */
    out->image_bytes_per_scan = 4 * width;
    out->depth_buffer_width = width;
    return HXNoError;
}

/* The bodies of the ray functions below, inlined into the pixel tracer:
 * its rays then keep their positions in registers. */
static inline __attribute__((always_inline)) void hxVolumeBox(const HXVolume *volume, const double *p,
                                                              const double *d, double *entry, double *exit)
{
    /* Intersects the ray with the slabs between the first and last voxel centres, 0 to n - 1, on
       each axis. With n = 11, p = -5 and d = 1 the ray is inside from 5 to 15. The results are in
       units of the direction's length, and a miss gives an entry that is not below the exit. */
    const int n[3] = { volume->nx, volume->ny, volume->nz };
    double low = -INFINITY;
    double high = INFINITY;
    for (int c = 0; c < 3; ++c) {
        /* A zero direction component divides to infinities. Between the planes they have opposite
           signs and set no limit; outside both have the same sign, so the interval ends up empty
           and the ray misses. */
        const double t0 = (0.0 - p[c]) / d[c];
        const double t1 = ((double)(n[c] - 1) - p[c]) / d[c];
        if (isnan(t0) || isnan(t1))
            continue; /* on the plane of a zero component: no limit */
        const double a = t0 < t1 ? t0 : t1;
        const double b = t0 < t1 ? t1 : t0;
        if (a > low)
            low = a;
        if (b < high)
            high = b;
    }
    *entry = low;
    *exit = high;
}

void hxGetVolumeBox(const HXVolume *volume, const double *p, const double *d, double *entry, double *exit)
{
    hxVolumeBox(volume, p, d, entry, exit);
}

/* The first three rows of hxMatrixTransformVector, summed in its order:
 * every ray takes two. */
static inline void hxTransform3(const double *m, const double *v, double *out)
{
    for (int i = 0; i < 3; ++i)
        out[i] = m[4 * i] * v[0] + m[4 * i + 1] * v[1] + m[4 * i + 2] * v[2] + m[4 * i + 3] * v[3];
}

static void hxTransformPoint(const double *m, const double *in, double *out)
{
    const double v[4] = { in[0], in[1], in[2], 1.0 };
    hxTransform3(m, v, out);
}

static void hxTransformDirection(const double *m, const double *in, double *out)
{
    const double v[4] = { in[0], in[1], in[2], 0.0 };
    hxTransform3(m, v, out);
}

/* The unclipped ray of an image position; 0 when a curve column has no
 * usable vertical direction. */
static inline __attribute__((always_inline)) int hxFrameRay(const RAY_CAST_DATA_CPU *frame, double x, double y,
                                                             double *origin, double *direction)
{
    const double xs = x * frame->pixelSizeX + frame->offsetX;
    const double ys = y * frame->pixelSizeY + frame->offsetY;
    if (frame->curveRecords) {
        /* Nine floats per render column: position, vertical direction and ray direction. x must
           therefore lie within the columns that hxPrepareCurve was asked for. */
        const float *record = frame->curveRecords + 9 * (int)x;
        const float *p = record;
        const float *v = record + 3;
        const float *r = record + 6;
        const double v2 = (double)v[0] * v[0] + (double)v[1] * v[1] + (double)v[2] * v[2];
        /* Columns outside the curve were left zero by hxResampleCurve and end here without a ray. */
        if (!(v2 > 0.0) || !isfinite(v2))
            return 0;
        double q[3];
        /* The vertical scale is the length hxPrepareCurve returned. Rows are laid out from the
           curve point along v in voxel units. */
        for (int c = 0; c < 3; ++c)
            q[c] = p[c] + v[c] * (frame->curveVerticalScale * ys);
        /* Parallel rays start on the curved surface and follow the column's depth direction;
           perspective rays start at the eye and pass through the surface at parameter 1. */
        if (frame->projectionKind == HXParallelProjection) {
            for (int c = 0; c < 3; ++c) {
                origin[c] = q[c];
                direction[c] = r[c];
            }
        } else {
            for (int c = 0; c < 3; ++c) {
                origin[c] = frame->eyeOrigin[c];
                direction[c] = q[c] - origin[c];
            }
        }
        return 1;
    }
    if (frame->projectionKind == HXParallelProjection) {
        const double o[3] = { xs, ys, 0.0 };
        hxTransformPoint(frame->eyeToVoxel, o, origin);
        for (int c = 0; c < 3; ++c)
            direction[c] = frame->parallelDirection[c];
    } else {
        /* The direction reaches to the near plane and is not normalised, so parameter 1 lies on
           that plane. The depth limits in hxRayPath are divided by the near distance for this
           reason. */
        const double d[3] = { xs, ys, frame->nearPlane };
        for (int c = 0; c < 3; ++c)
            origin[c] = frame->eyeOrigin[c];
        hxTransformDirection(frame->eyeToVoxel, d, direction);
    }
    return 1;
}

int hxGetFrameRay(const RAY_CAST_DATA_CPU *frame, double x, double y, double *origin, double *direction)
{
    return hxFrameRay(frame, x, y, origin, direction);
}

/* Narrows the ray of one pixel to the interval [tnear, tfar) by volume, clip planes, screen, depth
   range and background, in this order. Writes the entry point and the vector to the exit, both in
   voxels. Returns the axis of the longest path component, or -1 when nothing is left; entry and
   path are then not written. */
static inline __attribute__((always_inline)) int hxRayPath(HXContext *context, int layer,
                                                            const RAY_CAST_DATA_CPU *frame, float x, float y,
                                                            double *entry, double *path)
{
    double origin[3];
    double direction[3];
    if (!hxFrameRay(frame, x, y, origin, direction))
        return -1;
    const HXLayer *target = &context->layers[layer];
    double tnear;
    double tfar;
    hxVolumeBox(target->volume, origin, direction, &tnear, &tfar);
    if (!(tnear < tfar))
        return -1;
    const int planes = target->clipPlanes ? context->preparedPlaneCount : 0;
    for (int i = 0; i < planes; ++i) {
        const float *plane = target->clipPlanes + 4 * i;
        /* A plane keeps the points whose dot product with its normal is at least plane[3]. For the
           plane (1, 0, 0, 5), a ray from x = 0 with x direction 1 has distance 5 and nr 1, so it
           enters at 5. */
        const double nr = plane[0] * direction[0] + plane[1] * direction[1] + plane[2] * direction[2];
        const double distance = plane[3] - (plane[0] * origin[0] + plane[1] * origin[1] + plane[2] * origin[2]);
        /* A ray along the plane is wholly kept or wholly cut, depending on the side its origin
           lies on. */
        if (nr == 0.0 || isnan(nr)) {
            if (distance > 0.0)
                return -1;
            continue;
        }
        const double t = distance / nr;
        if (nr > 0.0) {
            if (t > tnear)
                tnear = t;
        } else if (t < tfar) {
            tfar = t;
        }
    }
    /* A perspective ray must not run backwards behind the eye. */
    if (frame->projectionKind == HXPerspectiveProjection && tnear < 0.0)
        tnear = 0.0;
    const uint32_t flags = context->flags;
    /* Curved rays measure from the curved surface at 0 and not from the near plane. */
    const double screen = (flags & HX_FLAG_CURVED_RENDER) ? 0.0 : frame->screenZ;
    /* A slice shows only what lies on the screen plane, so a ray that first meets the volume
       behind it gives nothing. */
    if ((flags & HX_FLAG_MPR_RENDER) && tnear > screen)
        return -1;
    if ((flags & HX_FLAG_CLIP_BY_SCREEN) && tnear < screen)
        tnear = screen;
    if (flags & HX_FLAG_PROJECTIONS) {
        if (tnear < frame->rangeNear)
            tnear = frame->rangeNear;
        if (tfar > frame->rangeFar)
            tfar = frame->rangeFar;
    }
    if (frame->depthLimits) {
        /* Depth limits are distances along the view axis. A perspective ray advances by the near
           distance per unit of its parameter, so a depth of 6 with near 2 is parameter 3. */
        const double c = frame->projectionKind == HXParallelProjection ? 1.0 : frame->screenZ;
        const double limit = frame->depthLimits[(int64_t)(int)y * frame->depthLimitsWidth + (int)x] / c;
        if (limit < tfar)
            tfar = limit;
    }
    /* Tested again because each limit above may have emptied the interval; the negation also
       catches NaN. */
    if (!(tnear < tfar) || !isfinite(tnear) || !isfinite(tfar))
        return -1;
    for (int c = 0; c < 3; ++c) {
        entry[c] = origin[c] + tnear * direction[c];
        path[c] = (tfar - tnear) * direction[c];
    }
    const double ax = fabs(path[0]), ay = fabs(path[1]), az = fabs(path[2]);
    /* Ties go to the lower axis: a path of (-5, 5, 2) returns 0. The choice guarantees a path
       component other than zero on the returned axis, which hxTracePixel divides by. */
    if (ax >= ay && ax >= az)
        return 0;
    return ay >= az ? 1 : 2;
}

int hxComputeRayPath(HXContext *context, int layer, const RAY_CAST_DATA_CPU *frame, float x, float y,
                     double *entry, double *path)
{
    return hxRayPath(context, layer, frame, x, y, entry, path);
}

/* Puts the ray's result in front of what the pixel holds. The colour is already multiplied by the
   opacity. For a pixel value of 100, opacity 0.25 and colour 0.2 the sum is 75 + 51 + 0.5, stored
   as 126. */
static void hxComposePixel(uint8_t *pixel, float opacity, const float *colour)
{
    const float keep = 1.0f - opacity;
    for (int c = 0; c < 3; ++c) {
        const int value = (int)(pixel[c] * keep + colour[c] * 255.0f + 0.5f);
        pixel[c] = (uint8_t)(value < 255 ? value : 255);
    }
    const int alpha = (int)(pixel[3] * keep + opacity * 255.0f + 0.5f);
    pixel[3] = (uint8_t)(alpha < 255 ? alpha : 255);
}

/* Opacity and premultiplied ambient colour of one stored value. */
static void hxValueColour(const HXLayer *layer, int v, float *opacity, float *colour)
{
    /* The tables cover the 16-bit values, so others are clamped: -1, the start value of a maximum
       projection, reads entry 0. */
    if (v < 0)
        v = 0;
    if (v > 65535)
        v = 65535;
    *opacity = layer->opacity[v];
    const HXColorRecord *record = &layer->colors[(size_t)v * HX_COLOR_KINDS];
    for (int c = 0; c < 3; ++c)
        colour[c] = record->c[c] * *opacity;
}

/* Truncates towards zero. The value has to fit 32 bits after scaling, so callers must pass finite
   positions near the volume. */
static int32_t hxFixed(double value)
{
    return (int32_t)(value * HX_FIXED_ONE);
}

/* The highest stored value of the leaf holding the voxel at fixed-point
 * position (a, b, m) in the ray's axis order, whose cell the padding of one
 * voxel puts in that leaf; -1 outside the volume. */
static int hxLeafMaximum(const Octree *octree, const int *axis, const int *size, int32_t a, int32_t b, int32_t m)
{
    const int32_t position[3] = { a, b, m };
    int leaf[3];
    for (int c = 0; c < 3; ++c) {
        /* The shift rounds down, so a position just below 0 becomes voxel -1 and is rejected
           instead of landing in voxel 0. */
        const int voxel = position[c] >> HX_FIXED_SHIFT;
        if (voxel < 0 || voxel >= size[c])
            return -1;
        /* Position and size are in ray order; axis[c] puts the leaf index back into x, y, z order
           for the octree. */
        leaf[axis[c]] = voxel / HX_OCTREE_LEAF_SIZE;
    }
    return hxOctreeNode(octree, 0, leaf[0], leaf[1], leaf[2])->maxValue;
}

/* Whether the first step of the entry segment from (A, B, M) is certainly
 * clear: the values at both its ends lie at most at their leaves' highest,
 * and the opacity integral is zero below it, so the step's opacity is zero
 * and below the least the rays compose. */
static int hxClearEntryStep(const RAY_CAST_DATA_CPU *frame, const HXRay *ray, const Octree *octree, int32_t A,
                            int32_t B, int32_t M)
{
    /* The highest value that is still clear. With no clear values it is -1 and the answer is
       always no. */
    const int limit = frame->clearValues - 1;
    const int32_t nextM = M + ray->sign * HX_FIXED_ONE;
    const int first = hxLeafMaximum(octree, ray->axis, ray->size, A, B, M);
    if (first < 0 || first > limit)
        return 0;
    /* The far end of the step is one voxel further along the main axis, with the other two moved
       by their increments. */
    const int second = hxLeafMaximum(octree, ray->axis, ray->size, A + ray->incA, B + ray->incB, nextM);
    return second >= 0 && second <= limit;
}

/* The clear values of a frame's layer: the stored values below the first
 * whose opacity integral differs from that of none. */
static int32_t hxClearValues(const HXContext *context, const HXLayer *layer)
{
    const float *integral = layer->integralOpacity;
    const HXVolume *volume = layer->volume;
    const Octree *octree = volume ? volume->octree : NULL;
    /* Zero switches the shortcut off. It needs leaf maxima that include a border voxel, a volume
       whose slices are all written, and a positive least opacity, as otherwise a step of zero
       opacity would not lie below it. */
    if (!integral || !octree || octree->leafPaddingVoxels < 1 || volume->slicesWritten < volume->nz
        || !((float)context->minOpacity > 0.0f))
        return 0;
    int32_t clear = 0;
    /* With integrals 0, 0, 0, 0.1 the loop stops at 2: values 0 and 1 are clear. The index runs to
       65536, so the table must have 65537 entries. */
    while (clear < 65536 && integral[clear + 1] == integral[0])
        ++clear;
    return clear;
}

/* The plane the ray's walk may start at: no plane before the geometric ray
 * reaches its pixel's reach depth lies in a traced block. Two planes
 * earlier than that, as the depth and the ray are rounded by far less than
 * a plane; p0 where the depth tells nothing. */
static int hxReachStart(const RAY_CAST_DATA_CPU *frame, double x, double y, const double *entry,
                        const double *path, int m, int p0)
{
    if (!frame->reachDepth)
        return p0;
    const float nearest = frame->reachDepth[(int64_t)(int)y * frame->renderWidth + (int)x];
    const double *row = frame->reachDepthRow;
    /* The depth row turns voxel positions into depth: zEntry is the depth at the entry, zRise the
       depth gained along the whole path. */
    const double zEntry = row[0] * entry[0] + row[1] * entry[1] + row[2] * entry[2] + row[3];
    const double zRise = row[0] * path[0] + row[1] * path[1] + row[2] * path[2];
    /* No finite depth, a ray that does not gain depth, or a depth already passed at the entry
       gives no reason to start later than p0. */
    if (!isfinite(nearest) || !(zRise > 0.0) || !((double)nearest > zEntry))
        return p0;
    /* With zEntry 10, zRise 40 and nearest 30, s is 0.5. From main position 4 along a path of 20
       that is plane 14, so the walk starts at 12; from 24 along -20 it starts at 16. */
    const double s = ((double)nearest - zEntry) / zRise;
    /* Far past the exit the walk has nothing to meet, and the extreme value says so in the ray's
       direction. It also avoids converting a huge or NaN plane to int. */
    if (!(s < 2.0))
        return path[m] > 0.0 ? INT_MAX : INT_MIN;
    const double plane = entry[m] + s * path[m];
    return path[m] > 0.0 ? (int)floor(plane) - 2 : (int)ceil(plane) + 2;
}

/* Traces one ray and composes it into its pixel; a ray that misses leaves the pixel alone. A slice
   takes one sample and a projection folds the whole segment into one value. The other methods
   compose in three parts: from the entry to the first whole plane, plane by plane, and from the
   last plane to the exit. All three add to the same accumulator. */
void hxTracePixel(const RAY_CAST_DATA_CPU *frame, double x, double y, uint8_t *pixel)
{
    HXContext *context = frame->context;
    const HXLayer *layer = &context->layers[frame->layer];
    double entry[3];
    double path[3];
    const int m = hxRayPath(context, frame->layer, frame, (float)x, (float)y, entry, path);
    if (m < 0)
        return;
    /* The two minor axes follow the main one cyclically: m = 1 gives a = 2 and b = 0. Everything
       stored in the ray below uses the order a, b, m. */
    const int a = (m + 1) % 3;
    const int b = (m + 2) % 3;
    /* Movement on the minor axes per voxel of the main axis. As m has the longest component,
       neither exceeds 1 in size. */
    const double dA = path[a] / fabs(path[m]);
    const double dB = path[b] / fabs(path[m]);
    const int sign = path[m] > 0.0 ? 1 : -1;
    const int64_t *tables[3] = { frame->tableX, frame->tableY, frame->tableZ };
    const uint8_t *data = layer->volume->cpuBricks;
    const HXEnum method = context->traceMethod;
    float opacity;
    float colour[3];

    if (method == HXTraceMPR) {
        const int v = hxSampleTrilinear(data, tables[0], tables[1], tables[2], hxFixed(entry[0]), hxFixed(entry[1]),
                                        hxFixed(entry[2]));
        hxValueColour(layer, v, &opacity, colour);
        hxComposePixel(pixel, opacity, colour);
        return;
    }
    if (context->flags & HX_FLAG_PROJECTIONS) {
        const int32_t start[3] = { hxFixed(entry[0]), hxFixed(entry[1]), hxFixed(entry[2]) };
        const int32_t end[3] = { hxFixed(entry[0] + path[0]), hxFixed(entry[1] + path[1]),
                                 hxFixed(entry[2] + path[2]) };
        /* Start values that cannot win: the highest value for a minimum, zero for a sum, and below
           every stored value for a maximum. */
        const int initial = method == HXTraceMinIP ? 65535 : method == HXTraceAIP ? 0 : -1;
        const HXVolume *volume = layer->volume;
        const Octree *octree = volume->octree;
        /* Levels above the leaves are current once the last slice is in. */
        const Octree *bounds = octree && octree->leafPaddingVoxels >= 1 && octree->depth > HX_RUN_LEVEL
                && volume->slicesWritten >= volume->nz && !(context->flags & HX_FLAG_DISABLE_OCTREE)
            ? octree
            : NULL;
        const int v = hxProjectSegment(data, method, tables, start, end, a, b, m, hxFixed(dA), hxFixed(dB), sign,
                                       initial, bounds);
        hxValueColour(layer, v, &opacity, colour);
        hxComposePixel(pixel, opacity, colour);
        return;
    }

    HXRay ray;
    memset(&ray, 0, sizeof ray);
    ray.context = context;
    ray.layer = layer;
    ray.data = data;
    ray.table[0] = tables[a];
    ray.table[1] = tables[b];
    ray.table[2] = tables[m];
    ray.axis[0] = a;
    ray.axis[1] = b;
    ray.axis[2] = m;
    ray.incA = hxFixed(dA);
    ray.incB = hxFixed(dB);
    ray.sign = sign;
    ray.method = method;
    ray.quality = context->qualityLevel;
    ray.minOpacity = (float)context->minOpacity;
    ray.maxOpacity = (float)context->maxOpacity;
    ray.exponent = 1.0f;
    /* Perspective rays cross the planes at differing angles, so the length of a step varies from
       ray to ray and the exponent adjusts the opacity for it. A parallel frame has one direction
       and keeps 1. */
    if (frame->projectionKind == HXPerspectiveProjection) {
        double step[3];
        step[a] = dA;
        step[b] = dB;
        step[m] = sign;
        ray.exponent = hxGpuRayStepExponent(hxGpuVec3((float)step[0], (float)step[1], (float)step[2]),
                                            hxGpuVec3(frame->shadingScale[0], frame->shadingScale[1],
                                                      frame->shadingScale[2]),
                                            (float)layer->stepRatio);
    }
    /* Shaded in physical space, as on the devices. */
    const HXVolume *volume = layer->volume;
    ray.scale[0] = frame->shadingScale[a];
    ray.scale[1] = frame->shadingScale[b];
    ray.scale[2] = frame->shadingScale[m];
    const int size[3] = { volume->nx, volume->ny, volume->nz };
    ray.size[0] = size[a];
    ray.size[1] = size[b];
    ray.size[2] = size[m];
    const int32_t A = hxFixed(entry[a]);
    const int32_t B = hxFixed(entry[b]);
    const int32_t M = hxFixed(entry[m]);
    /* The small addition lets an exit computed as 9.9999999 convert to plane 10 instead of falling
       just short of it. */
    const int32_t end = hxFixed(entry[m] + path[m] + 5e-7);
    /* In 64 bits, so that a step past the exit and the products with sign cannot overflow.
       Multiplying both sides by sign lets one comparison serve rays in either direction. */
    const int64_t step = (int64_t)sign * HX_FIXED_ONE;
    /* The shortcut applies only when the whole first step lies before the exit, since it is a full
       step that gets skipped. */
    const int clearEntry = frame->clearValues > 0 && ((int64_t)M + step) * sign <= (int64_t)end * sign
        && hxClearEntryStep(frame, &ray, volume->octree, A, B, M);
    /* Without a reach map each ray has to be taken as one that may meet traced blocks. */
    const int reaches =
        !frame->reachMap || frame->reachMap[(int64_t)(int)y * frame->renderWidth + (int)x] == HX_REACH_TRACED;
    /* Past a clear entry step a ray that can meet no traced block composes
     * nothing, and the pixel stays as it is. */
    if (clearEntry && !reaches)
        return;
    /* Only the lit methods read the entry face, the direction and the
     * light. */
    if (method == HXTraceDefault || method == HXTraceFractional) {
        /* The devices light the first step by the face the ray enters
         * through, with the same 0.01-voxel tolerance. */
        float face[3];
        for (int c = 0; c < 3; ++c) {
            /* On an axis of 100 voxels the last centre is 99, so entries above 98.99 count as that
               face and entries below 0.01 as the first. A ray that starts inside the volume, for
               example at a clip plane, gets zeroes. */
            face[c] = entry[c] < 0.01 ? -1.0f : entry[c] > size[c] - 1.01 ? 1.0f : 0.0f;
            ray.onFace |= face[c] != 0.0f;
        }
        ray.entryNormal[0] = face[a];
        ray.entryNormal[1] = face[b];
        ray.entryNormal[2] = face[m];
        const HXVec3 direction = hxGpuShadingDirection(hxGpuVec3((float)dA, (float)dB, (float)sign),
                                                       hxGpuVec3(ray.scale[0], ray.scale[1], ray.scale[2]));
        ray.shade[0] = direction.x;
        ray.shade[1] = direction.y;
        ray.shade[2] = direction.z;
        float light[3] = { frame->light[0], frame->light[1], frame->light[2] };
        if (frame->curveRecords) {
            const float *record = frame->curveRecords + 9 * (int)x;
            const float *v = record + 3;
            const float *r = record + 6;
            /* The cross product of v and r completes the column's own axes. The light is given
               along h, v and r, so each column of a curved frame is lit as if it were seen
               straight on. */
            const float h[3] = { v[1] * r[2] - v[2] * r[1], v[2] * r[0] - v[0] * r[2],
                                 v[0] * r[1] - v[1] * r[0] };
            for (int c = 0; c < 3; ++c)
                light[c] = h[c] * frame->light[0] + v[c] * frame->light[1] + r[c] * frame->light[2];
        }
        /* The light goes into the same a, b, m order as the shading direction. */
        ray.shade[4] = light[a];
        ray.shade[5] = light[b];
        ray.shade[6] = light[m];
    }

    HXAccumulator acc = { 0.0f, { 0.0f, 0.0f, 0.0f } };
    int prev = 0;
    /* A clear first step ends the entry segment where it ends. */
    const int32_t S =
        clearEntry ? (int32_t)(M + step) : hxTraceSegment(&ray, &acc, &prev, A, B, M, end, HXSegmentStart);
    /* When the start segment already reached the exit, the ray is short and there are no planes to
       walk. */
    if ((int64_t)S * sign < (int64_t)end * sign) {
        /* The first whole plane ahead: from 4.5 it is 5 going up and 4 going down. */
        const int p0 = sign > 0 ? (S >> HX_FIXED_SHIFT) + 1 : S >> HX_FIXED_SHIFT;
        int pE = end >> HX_FIXED_SHIFT;
        /* pE is the plane at which the walk stops, itself excluded. Going up to 7.3 it is 7; going
           down to 2.3 the shift gives 2, and one is added so that the walk stops at 3, still
           before the exit. */
        if (path[m] <= 0.0 && entry[m] + path[m] - pE >= 1e-6)
            pE += 1;
        if ((int64_t)p0 * sign < (int64_t)pE * sign) {
            /* Measured from the entry M and not from S, because A and B belong to M. With an
               increment of 0.5, going from 4.25 to plane 6 moves A by 0.875. The product is taken
               in 64 bits before the shift. */
            const int64_t toPlane = ((int64_t)p0 * HX_FIXED_ONE - M) * sign;
            const int32_t A0 = A + (int32_t)(((int64_t)ray.incA * toPlane) >> HX_FIXED_SHIFT);
            const int32_t B0 = B + (int32_t)(((int64_t)ray.incB * toPlane) >> HX_FIXED_SHIFT);
            int plainPrev = 0;
            /* The last plane of a complete walk. The octree walk may report an earlier one, which
               then suppresses the end segment. */
            int last = pE - sign;
            int terminated = 0;
            /* Without an octree each plane is walked. With one, a ray that can meet traced blocks
               starts at its reach depth, and a ray that cannot skips the walk. */
            if (!frame->octree)
                terminated = hxTracePlanesOfMethod(&ray, &acc, p0, pE, A0, B0, &plainPrev);
            else if (reaches)
                terminated = hxTracePlanesOctreeFrom(&ray, &acc, p0, hxReachStart(frame, x, y, entry, path, m, p0),
                                                     pE, A0, B0, &plainPrev, &last);
            else
                last = p0 - sign; /* what the walk leaves when it traces nothing */
            /* After a skipped tail the end segment would compose a step
             * from a density far behind it. */
            if (!terminated && last == pE - sign) {
                /* The end segment restarts on the last walked plane, again with positions derived
                   from the entry so they match those of the walk. */
                const int64_t toLast = ((int64_t)last * HX_FIXED_ONE - M) * sign;
                const int32_t AL = A + (int32_t)(((int64_t)ray.incA * toLast) >> HX_FIXED_SHIFT);
                const int32_t BL = B + (int32_t)(((int64_t)ray.incB * toLast) >> HX_FIXED_SHIFT);
                int endPrev = 0;
                hxTraceSegment(&ray, &acc, &endPrev, AL, BL, last * HX_FIXED_ONE, end, HXSegmentEnd);
            }
        }
    }
    if (method == HXTraceOneColor) {
        /* The segments compose opacity only; the colour is the layer's. */
        if (acc.opacity > 1.0f)
            acc.opacity = 1.0f;
        for (int c = 0; c < 3; ++c)
            acc.c[c] = layer->oneColor[c] * acc.opacity;
    }
    /* Rounding in the sums can pass 1 slightly, and the blend in hxComposePixel needs an opacity
       of at most 1 to keep its weight from going negative. */
    if (acc.opacity > 1.0f)
        acc.opacity = 1.0f;
    for (int c = 0; c < 3; ++c) {
        if (acc.c[c] > 1.0f)
            acc.c[c] = 1.0f;
    }
    hxComposePixel(pixel, acc.opacity, acc.c);
}

/* Runs on a worker thread for one range of rows. The ranges do not overlap and the frame is only
   read, so the workers need no locks; each writes only the pixels of its own rows. */
static void hxTraceRows(void *record)
{
    const TRACE_ROWS_TASK *task = record;
    const RAY_CAST_DATA_CPU *frame = task->frame;
    /* Rays outside the frame's bounds miss the volume: they leave their
     * pixels as they are. */
    const int firstRow = task->firstRow > frame->traceY0 ? task->firstRow : frame->traceY0;
    const int endRow = task->endRow < frame->traceY1 ? task->endRow : frame->traceY1;
    const int firstColumn = frame->traceX0 < task->width ? frame->traceX0 : task->width;
    const int endColumn = frame->traceX1 < task->width ? frame->traceX1 : task->width;
    /* Rows and columns are walked in blocks of 128 by 32, so neighbouring rays, which read
       neighbouring bricks, are traced close together in time. */
    for (int band = firstRow; band < endRow; band += HX_TILE_ROWS) {
        const int bandEnd = band + HX_TILE_ROWS < endRow ? band + HX_TILE_ROWS : endRow;
        for (int column = firstColumn; column < endColumn; column += HX_TILE_COLUMNS) {
            const int columnEnd = column + HX_TILE_COLUMNS < endColumn ? column + HX_TILE_COLUMNS : endColumn;
            for (int y = band; y < bandEnd; ++y) {
                uint8_t *row = task->buffer + (int64_t)y * task->bytesPerLine;
                const uint8_t *reach = frame->reachMap ? frame->reachMap + (int64_t)y * task->width : NULL;
                for (int x = column; x < columnEnd; ++x) {
                    /* A zero in the reach map means the ray leaves its pixel unchanged, so it is
                       not set up at all. */
                    if (reach && !reach[x])
                        continue;
                    if (frame->changesMask) {
                        /* One bit per pixel without padding between rows: with width 100, pixel
                           (5, 2) is bit 205, found in word 6 at bit 13. */
                        const int64_t bit = (int64_t)y * task->width + x;
                        if (!(frame->changesMask[bit >> 5] & (1u << (bit & 31))))
                            continue;
                    }
                    hxTracePixel(frame, x, y, row + 4 * x);
                }
            }
        }
    }
}

/* Splits a frame into more chunks than there are threads, since rows differ in cost. The count
   never exceeds the rows, so 10 rows give at most 10 chunks, nor HX_MAX_CHUNKS, which sizes the
   task array in hxTraceFrameCpu. */
int hxRowChunkCount(int threadCount, int rows)
{
    if (rows < 2)
        return 1;
    int chunks = threadCount < HX_MIN_ROW_CHUNKS ? HX_MIN_ROW_CHUNKS : threadCount;
    if (chunks > HX_MAX_CHUNKS)
        chunks = HX_MAX_CHUNKS;
    return chunks > rows ? rows : chunks;
}

/* Turns the depth of an existing background into one ray limit per render pixel, so that the
   volume ends where the background begins. The caller frees the result. */
float *hxBuildDepthLimits(HXContext *context, int width, int height)
{
    float *limits = malloc((size_t)width * (size_t)height * sizeof *limits);
    if (!limits)
        return NULL;
    const double *p = context->projectionMatrix;
    /* Render pixels take the output pixel under their centre: 100 output columns on 50 render
       columns give a step of 2, and x = 3 reads column 3 * 2 + 1 = 7. */
    const int32_t stepX = (int32_t)((double)context->outputWidth / width * HX_FIXED_ONE);
    const int32_t stepY = (int32_t)((double)context->outputHeight / height * HX_FIXED_ONE);
    double n = 0.0, f = 0.0;
    if (context->projectionKind == HXPerspectiveProjection)
        hxPerspectiveRange(p, &n, &f);
    for (int y = 0; y < height; ++y) {
        const int sy = (int)(((int64_t)y * stepY + stepY / 2) >> HX_FIXED_SHIFT);
        for (int x = 0; x < width; ++x) {
            const int sx = (int)(((int64_t)x * stepX + stepX / 2) >> HX_FIXED_SHIFT);
            const uint8_t *pixel = context->outputImage + (int64_t)sy * context->outputBytesPerLine + 4 * sx;
            float *out = &limits[(int64_t)y * width + x];
            /* An entirely zero pixel holds no background, so its depth value is ignored and the
               ray is not limited. */
            if (!(pixel[0] | pixel[1] | pixel[2] | pixel[3])) {
                *out = INFINITY;
                continue;
            }
            const double d = context->backgroundDepth[(int64_t)sy * context->outputWidth + sx];
            /* Inverts the projection of depth, with d running from 0 to 1 between the near and far
               planes. */
            if (context->projectionKind == HXParallelProjection) {
                *out = (float)((2.0 * d - 1.0 - p[11]) / p[10]);
            } else {
                /* For near 1 and far 3, c is -2 and dd is -3: d = 0 gives -3 / -3 = 1, and d = 1
                   gives -3 / -1 = 3. */
                const double c = -(f + n) / (f - n);
                const double dd = -2.0 * f * n / (f - n);
                *out = (float)(dd / (2.0 * d - 1.0 + c));
            }
        }
    }
    return limits;
}

/* Traces a frame that hxSetupFrame has filled. The shared tables, limits and maps are all built
   before any worker starts and released after the last one has finished. The order counts: curve
   and depth range come before the bounds, and those before the reach map. */
HXError hxTraceFrameCpu(HXContext *context, RAY_CAST_DATA_CPU *frame)
{
    const int threadCount = context->threads ? context->threads->threadCount : 1;
    const int shading = context->traceMethod == HXTraceDefault || context->traceMethod == HXTraceFractional;
    int width = context->outputWidth;
    int height = context->outputHeight;
    int bytesPerLine = context->outputBytesPerLine;
    uint8_t *buffer = context->outputImage;
    uint8_t *scaledBuffer = NULL;
    HXError error = HXNoError;
    if (context->scaled && context->imageResampleData) {
        width = context->imageResampleData->sourceWidth;
        height = context->imageResampleData->sourceHeight;
        bytesPerLine = 4 * width;
        /* Zeroed, because rays compose over what is there and skipped pixels must stay transparent
           when the image is laid over the output. */
        scaledBuffer = calloc((size_t)height, (size_t)bytesPerLine);
        if (!scaledBuffer)
            return HXErrorOutOfMemory;
        buffer = scaledBuffer;
    }
    frame->renderWidth = width;
    const HXLayer *layer = &context->layers[frame->layer];
    const HXEnum method = context->traceMethod;
    /* Blocks may be skipped only while the classification matches the current voxels and colours,
       and only for the methods that compose opacity along the ray. hxCutVolumeByMask, for one,
       clears classificationValid. */
    frame->octree = layer->classifiedOctree && layer->classificationValid
        && !(context->flags & HX_FLAG_DISABLE_OCTREE)
        && (method == HXTraceDefault || method == HXTraceOneColor || method == HXTraceNoShade
            || method == HXTraceFractional);
    const double unit = hxLayerUnitRatio(context, 0, frame->layer);
    /* Judged by the same octree and classification as the skipping. */
    frame->clearValues = frame->octree ? hxClearValues(context, layer) : 0;
    if (context->backgroundDepth) {
        /* If this allocation fails the frame is still drawn, only without being limited by the
           background. */
        frame->depthLimits = hxBuildDepthLimits(context, width, height);
        if (frame->depthLimits)
            frame->depthLimitsWidth = width;
    }
    /* Filled before the rows are handed out, so the workers find the table ready. */
    hxInitReciprocalTable();
    if (context->flags & HX_FLAG_CURVED_RENDER) {
        double scale = 0.0;
        /* The first column's position and the pixel width place one curve sample under each render
           column. The records belong to the frame until the end of this function. */
        HXCurvePoint *curve = hxPrepareCurve(context, frame->layer, frame->offsetX, frame->pixelSizeX, width, &scale);
        frame->curveRecords = (float *)curve;
        frame->curveVerticalScale = (float)scale;
        if (!curve)
            error = HXErrorOutOfMemory;
    }
    frame->rangeNear = (float)(context->depthNear * unit);
    frame->rangeFar = (float)(context->depthFar * unit);
    hxTraceBounds(context, frame, width, height);
    float *reachDepth = NULL;
    /* After an earlier error no map is built; the code below then skips the tracing and goes
       straight to the release. */
    uint8_t *reachMap = error == HXNoError && !frame->walkEveryRay
        ? hxBuildReachMap(context, frame, width, height, &reachDepth)
        : NULL;
    frame->reachMap = reachMap;
    frame->reachDepth = reachDepth;
    if (error == HXNoError && shading) {
        const double light[4] = { context->light[0], context->light[1], context->light[2], context->light[3] };
        /* A curved frame keeps the light as given, as hxTracePixel turns it for each column. */
        if (frame->curveRecords) {
            frame->light[0] = context->light[0];
            frame->light[1] = context->light[1];
            frame->light[2] = context->light[2];
        } else {
            double inverse[16];
            double out[4] = { 0, 0, 0, 0 };
            if (context->lightType == HXLightDirectional) {
                memcpy(inverse, context->viewMatrix, sizeof inverse);
                error = hxMatrixInvert(inverse);
                if (error == HXNoError) {
                    hxMatrixTransformVector(out, inverse, light);
                    /* Only the direction of such a light counts, so the scale of the matrix is
                       taken out. The result for other lights keeps its length. */
                    hxNormalize3d(out);
                }
            } else {
                memcpy(inverse, frame->eyeToVoxel, sizeof inverse);
                hxMatrixTransformVector(out, inverse, light);
            }
            for (int c = 0; c < 3; ++c)
                frame->light[c] = (float)out[c];
        }
    }
    if (error == HXNoError) {
        TRACE_ROWS_TASK whole = { frame, buffer, width, height, bytesPerLine, 0, height };
        HXThreads *threads = context->threads;
        /* Without running workers, or with a single row, the calling thread traces everything
           itself. */
        if (!threads || !threads->started || height < 2) {
            hxTraceRows(&whole);
        } else {
            const int chunks = hxRowChunkCount(threadCount, height);
            TRACE_ROWS_TASK tasks[HX_MAX_CHUNKS];
            /* The division rounds down and the last chunk takes the rest: 130 rows in 64 chunks
               are 2 rows each, and the last covers rows 126 to 129. */
            const int rows = height / chunks;
            for (int k = 0; k < chunks; ++k) {
                tasks[k] = whole;
                tasks[k].firstRow = k * rows;
                tasks[k].endRow = k == chunks - 1 ? height : (k + 1) * rows;
                threads->spawn(threads->set, hxTraceRows, &tasks[k]);
            }
            /* The tasks live on this stack frame and point to the buffers freed below, so the
               function may not go on before all of them are done. */
            threads->join(threads->set);
        }
        /* Brings the scaled image to the output size and lays it over the picture already there. */
        if (scaledBuffer)
            error = hxResampleImageOver(context->threads, context->imageResampleData, scaledBuffer,
                                        context->outputImage);
    }
    free(scaledBuffer);
    free(reachMap);
    free(reachDepth);
    /* The frame belongs to the caller and outlives these buffers, so no pointer to freed memory is
       left in it. */
    frame->reachMap = NULL;
    frame->reachDepth = NULL;
    free(frame->depthLimits);
    free(frame->curveRecords);
    frame->depthLimits = NULL;
    frame->curveRecords = NULL;
    return error;
}

HXError hxRenderCpu(HXContext *context, int layer)
{
    if (context->projectionKind != HXParallelProjection && context->projectionKind != HXPerspectiveProjection)
        return HXErrorInvalidContextState;
    RAY_CAST_DATA_CPU frame;
    /* The offset of 0.5 sends each ray through the centre of its pixel. Unlike picking, the frame
       uses the context's image scale. */
    const HXError error = hxSetupFrame(context, layer, context->imageScale, 0.5, &frame);
    if (error != HXNoError)
        return error;
    return hxTraceFrameCpu(context, &frame);
}

/* Gives the clipped ray under an image position: the entry point in voxels and the vector to the
   exit. Both outputs are written only on success. HXErrorNoResult means the ray meets nothing that
   the planes and ranges leave over. */
HXError hxPickPoint(HXContext *context, int layer, float x, float y, double *entry, double *path)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target || !entry || !path)
        return HXErrorBadValue;
    if (!target->volume || !target->volume->cpuBricks || !context->outputImage)
        return HXErrorInvalidContextState;
    /* Picking may come before the first frame after a plane change, so the planes are prepared
       here as well. */
    if (context->planesChanged) {
        const HXError prepared = hxPrepareClipPlanes(context);
        if (prepared != HXNoError)
            return prepared;
        context->planesChanged = 0;
    }
    /* Image positions far outside the output image ask for no ray of it. */
    const float margin = 64.0f;
    /* At a width of 500, x may lie up to 32000 on either side. The negated comparisons refuse NaN
       too. */
    if (!(fabsf(x) <= margin * (float)context->outputWidth) || !(fabsf(y) <= margin * (float)context->outputHeight))
        return HXErrorBadValue;
    RAY_CAST_DATA_CPU frame;
    /* Scale 1 and offset 0 take x and y as continuous output positions: the centre of pixel 0 is
       0.5. */
    const HXError error = hxSetupFrame(context, layer, 1.0, 0.0, &frame);
    if (error != HXNoError)
        return error;
    /* The depth range of the projections, as the frames take it: a picked
     * ray is the ray the frame traced. */
    const double unit = hxLayerUnitRatio(context, 0, layer);
    frame.rangeNear = (float)(context->depthNear * unit);
    frame.rangeFar = (float)(context->depthFar * unit);
    double rayEntry[3];
    double rayPath[3];
    if (hxComputeRayPath(context, layer, &frame, x, y, rayEntry, rayPath) < 0)
        return HXErrorNoResult;
    for (int c = 0; c < 3; ++c) {
        if (!isfinite(rayEntry[c]) || !isfinite(rayPath[c]))
            return HXErrorNoResult;
    }
    memcpy(entry, rayEntry, sizeof rayEntry);
    memcpy(path, rayPath, sizeof rayPath);
    return HXNoError;
}

/* The ray before any clipping: neither volume, planes nor depth range shorten it, and the
   direction is not normalised. */
HXError hxGetPixelRay(HXContext *context, int layer, float x, float y, double *origin, double *direction)
{
    HXLayer *target = hxContextLayer(context, layer);
    if (!target)
        return HXErrorBadValue;
    if (!target->volume || !context->outputImage)
        return HXErrorInvalidContextState;
    RAY_CAST_DATA_CPU frame;
    const HXError error = hxSetupFrame(context, layer, 1.0, 0.0, &frame);
    if (error != HXNoError)
        return error;
    /* The result needs no check: only curve columns can fail to give a ray, and this frame holds
       no curve records. */
    hxGetFrameRay(&frame, x, y, origin, direction);
    return HXNoError;
}
