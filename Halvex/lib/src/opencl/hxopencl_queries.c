/* Volume queries on an OpenCL device: histograms, slices and slabs, curved
 * slices, sections, visible voxels and nearest visible voxels. Temporary
 * buffers live for one call; results come back by blocking reads on the
 * volume's queue. */
#include "opencl_internal.h"
#include "hxcontext.h"
#include "hxopencl.h"
#include "hxvolume.h"

#include <stdlib.h>
#include <string.h>

/* The volume's storage, device record and a kernel of the volume program. */
typedef struct HXQuery {
    /* Supplies the image and the queue that the launches and reads use. */
    OPENCL_VOLUME_DATA *data;
    /* The device on which the volume's data lives; it supplies the context for buffers and the
       samplers. */
    OPENCL_DEVICE_RECORD *record;
    cl_kernel kernel;
} HXQuery;

/* Fills the query step by step, each lookup running only if the one before gave something. Returns
   0 if any part is missing, and the query must not be used then. It holds borrowed handles, so
   there is nothing to release afterwards. */
static int hxStartQuery(const HXVolume *volume, int kernel, HXQuery *query)
{
    query->data = hxOpenCLVolumeData(volume);
    query->record = query->data ? hxOpenCLGetDevice(query->data->device) : NULL;
    query->kernel = query->record ? hxOpenCLKernel(query->record, HX_OPENCL_VOLUME_PROGRAM, kernel)
                                  : NULL;
    return query->kernel != NULL;
}

/* Lets error paths release a set of buffers of which some were never created. */
static void hxRelease(cl_mem memory)
{
    if (memory)
        clReleaseMemObject(memory);
}

/* A read-write buffer that starts as a copy of host data. */
static cl_mem hxCreateResultBuffer(OPENCL_DEVICE_RECORD *record, void *host, size_t bytes)
{
    cl_int status = CL_SUCCESS;
    /* The copy is made during this call, so the host array is free to serve as the target of the
       later read. */
    cl_mem buffer = clCreateBuffer(record->context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes,
                                   host, &status);
    return status == CL_SUCCESS ? buffer : NULL;
}

/* cl_int3 takes up four components; the fourth is set to zero by the initialiser. */
static cl_int3 hxVolumeDim(const HXVolume *volume)
{
    const cl_int3 dim = { { volume->nx, volume->ny, volume->nz } };
    return dim;
}

/* The same dimensions as floats, for the kernels that calculate with sample positions. */
static cl_float3 hxVolumeDimFloat(const HXVolume *volume)
{
    const cl_float3 dim = { { (float)volume->nx, (float)volume->ny, (float)volume->nz } };
    return dim;
}

static cl_float3 hxFloat3(double x, double y, double z)
{
    const cl_float3 v = { { (float)x, (float)y, (float)z } };
    return v;
}

/* Densities in more than 8192 values go to the plain kernel; fewer are
 * counted in local memory, at most 4096 per launch. */
int hxOpenCLGetHistogram(HXVolume *volume, hx_uint32 *counts, int minimum, int maximum)
{
    /* Returns 1 on success and 0 on failure. An empty range is refused before counts is touched;
       after any later failure the counts are all zero. */
    if (!counts || maximum < minimum)
        return 0;
    /* Both ends are counted: -1000 to 3999 gives 5000 bins. */
    const size_t bins = (size_t)(maximum - minimum) + 1;
    memset(counts, 0, bins * sizeof *counts);
    const int shared = bins <= 8192;
    HXQuery query;
    if (!hxStartQuery(volume, shared ? HX_KERNEL_HISTOGRAM_SHARED : HX_KERNEL_HISTOGRAM, &query))
        return 0;
    /* Takes its zeros from the cleared counts, so the kernel starts from an empty histogram. */
    cl_mem result = hxCreateResultBuffer(query.record, counts, bins * sizeof *counts);
    if (!result)
        return 0;
    const cl_int3 dim = hxVolumeDim(volume);
    /* One work item for each (y, z) pair; x is not a launch dimension, and its extent reaches the
       kernel through dim. */
    const size_t global[2] = { (size_t)volume->ny, (size_t)volume->nz };
    const size_t block[2] = { 16, 16 };
    cl_int status = CL_SUCCESS;
    if (!shared) {
        const cl_int low = minimum;
        const cl_int high = maximum;
        const HXKernelArg args[] = { HX_ARG(query.data->image), HX_ARG(query.record->nearestSampler),
                                     HX_ARG(dim), HX_ARG(result), HX_ARG(low), HX_ARG(high) };
        status = hxOpenCLLaunch(query.data->queue, query.kernel, args, 6, 2, global, block, 0);
    } else {
        /* Every launch covers the next 4096 bins and gets the same result buffer. The first
           failure ends the loop. */
        for (cl_int offset = 0; status == CL_SUCCESS && (size_t)offset < bins; offset += 4096) {
            const cl_int low = minimum + offset;
            /* The last part ends at maximum instead of running past the buffer. For -1000 to 3999
               the first launch covers -1000 to 3095 with offset 0, the second 3096 to 3999 with
               offset 4096. */
            const cl_int high = (size_t)offset + 4096 < bins ? low + 4095 : maximum;
            /* A size with a NULL value asks OpenCL for local memory: 4096 counters of 4 bytes, 16
               KB per work group. This matches the step of the loop, and the two must change
               together. */
            const HXKernelArg args[] = { HX_ARG(query.data->image), HX_ARG(query.record->nearestSampler),
                                         HX_ARG(dim), HX_ARG(result), HX_ARG(low), HX_ARG(high),
                                         HX_ARG(offset), { 4096 * sizeof(cl_uint), NULL } };
            status = hxOpenCLLaunch(query.data->queue, query.kernel, args, 8, 2, global, block, 1);
        }
    }
    /* The blocking read also makes sure that the launches are done before the buffer is released. */
    if (status == CL_SUCCESS)
        status = hxOpenCLReadBuffer(query.data->queue, result, counts, bins * sizeof *counts);
    clReleaseMemObject(result);
    if (status != CL_SUCCESS) {
        /* A failed read may have left part of the counts behind, so they are cleared again. */
        memset(counts, 0, bins * sizeof *counts);
        return 0;
    }
    return 1;
}

/* Runs a kernel that writes width x height samples and reads them back. */
static HXError hxRunImageQuery(const HXQuery *query, HXKernelArg *args, int argCount, int outputArg,
                               int width, int height, VoxelType *samples)
{
    /* Widened before multiplying, so large images do not overflow an int. */
    const size_t bytes = (size_t)width * (size_t)height * sizeof(VoxelType);
    /* The zeros also become the buffer's first contents, so a pixel the kernel does not write
       reads back as 0. If the buffer or the launch fails, the caller is left with zeros. */
    memset(samples, 0, bytes);
    cl_mem output = hxCreateResultBuffer(query->record, samples, bytes);
    if (!output)
        return HXErrorOutOfMemory;
    /* The caller leaves this slot empty because the output buffer exists only here. The argument
       points to a local variable, so args must not be launched again after the return. */
    args[outputArg].size = sizeof output;
    args[outputArg].value = &output;
    const size_t global[2] = { (size_t)width, (size_t)height };
    const size_t block[2] = { 16, 16 };
    cl_int status = hxOpenCLLaunch(query->data->queue, query->kernel, args, argCount, 2, global, block, 0);
    if (status == CL_SUCCESS)
        status = hxOpenCLReadBuffer(query->data->queue, output, samples, bytes);
    clReleaseMemObject(output);
    return status == CL_SUCCESS ? HXNoError : HXErrorDevice;
}

/* Samples a plane with one of two kernels: HXTraceMPR takes the plain slice kernel and ignores
   thickness, every other method takes the slab kernel. The two expect positions in different
   units. samples must hold width x height values. */
HXError hxOpenCLGetSlab(HXVolume *volume, const double *origin, const double *xAxis, const double *yAxis,
                        int width, int height, HXEnum method, float thickness, VoxelType *samples)
{
    HXQuery query;
    if (!hxStartQuery(volume, method == HXTraceMPR ? HX_KERNEL_SLICE : HX_KERNEL_SLAB, &query))
        return HXErrorDevice;
    const cl_int w = width;
    const cl_int h = height;
    /* Sample positions refer to voxel centres, texel centres lie at i + 0.5. */
    if (method == HXTraceMPR) {
        /* The slice kernel gets positions as fractions of the volume. With nx = 512, voxel 0
           becomes 0.5 / 512, about 0.00098, and voxel 511 becomes 511.5 / 512, about 0.99902. */
        const double n[3] = { volume->nx, volume->ny, volume->nz };
        const cl_float3 o = hxFloat3((origin[0] + 0.5) / n[0], (origin[1] + 0.5) / n[1], (origin[2] + 0.5) / n[2]);
        /* The axes are steps between samples, not positions, so they are scaled but not shifted by
           half a voxel. */
        const cl_float3 u = hxFloat3(xAxis[0] / n[0], xAxis[1] / n[1], xAxis[2] / n[2]);
        const cl_float3 v = hxFloat3(yAxis[0] / n[0], yAxis[1] / n[1], yAxis[2] / n[2]);
        /* Slot 7 stays empty for the output buffer; its index is passed to hxRunImageQuery below
           and must follow if arguments are inserted before it. */
        HXKernelArg args[] = { HX_ARG(query.data->image), HX_ARG(query.record->linearSampler), HX_ARG(o),
                               HX_ARG(u), HX_ARG(v), HX_ARG(w), HX_ARG(h), { 0, NULL } };
        return hxRunImageQuery(&query, args, 8, 7, width, height, samples);
    }
    /* The slab kernel gets positions in voxels, shifted to texel centres but not divided; the
       dimensions go along as an argument of their own. */
    const cl_float3 o = hxFloat3(origin[0] + 0.5, origin[1] + 0.5, origin[2] + 0.5);
    const cl_float3 u = hxFloat3(xAxis[0], xAxis[1], xAxis[2]);
    const cl_float3 v = hxFloat3(yAxis[0], yAxis[1], yAxis[2]);
    const cl_float3 dim = hxVolumeDimFloat(volume);
    const cl_int renderType = method;
    /* The first eight arguments have the same order as for the slice, so the output is slot 7
       again, followed by those only the slab needs. */
    HXKernelArg args[] = { HX_ARG(query.data->image), HX_ARG(query.record->linearSampler), HX_ARG(o),
                           HX_ARG(u), HX_ARG(v), HX_ARG(w), HX_ARG(h), { 0, NULL }, HX_ARG(dim),
                           HX_ARG(thickness), HX_ARG(renderType) };
    return hxRunImageQuery(&query, args, 11, 7, width, height, samples);
}

/* Samples along a curve, one image column for each curve point, so curve must hold width entries.
   The points are packed into a temporary buffer, and hxRunImageQuery does the rest. */
HXError hxOpenCLGetCurvedSlice(HXVolume *volume, const HXCurvePoint *curve, float curveLength, float ymin,
                               float ymax, int width, int height, HXEnum method, float thickness,
                               VoxelType *samples)
{
    HXQuery query;
    if (!hxStartQuery(volume, HX_KERNEL_CURVE_SLICE, &query))
        return HXErrorDevice;
    /* Three vectors per column. Device vectors have four components, so the packed floats of
       HXCurvePoint cannot be passed as they are; calloc leaves the fourth at 0. */
    cl_float4 *padded = calloc((size_t)width * 3, sizeof *padded);
    if (!padded)
        return HXErrorOutOfMemory;
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
            /* Column x fills entries 3x to 3x + 2, so column 2 uses 6, 7 and 8. Only the position
               is moved to the texel centre; the two directions stay unshifted. */
            padded[3 * x].s[c] = curve[x].position[c] + 0.5f;
            padded[3 * x + 1].s[c] = curve[x].rowDirection[c];
            padded[3 * x + 2].s[c] = curve[x].depthDirection[c];
        }
    }
    cl_mem records = hxOpenCLCreateInputBuffer(query.record, padded, (size_t)width * 3 * sizeof *padded);
    /* The host array is not needed once the buffer is made, and freeing it before the test covers
       both outcomes. */
    free(padded);
    if (!records)
        return HXErrorOutOfMemory;
    const cl_float3 dim = hxVolumeDimFloat(volume);
    const cl_int w = width;
    const cl_int h = height;
    const cl_int renderType = method;
    /* The output comes last here, in slot 11. */
    HXKernelArg args[] = { HX_ARG(query.data->image), HX_ARG(query.record->linearSampler), HX_ARG(dim),
                           HX_ARG(records), HX_ARG(curveLength), HX_ARG(ymin), HX_ARG(ymax), HX_ARG(w),
                           HX_ARG(h), HX_ARG(thickness), HX_ARG(renderType), { 0, NULL } };
    const HXError error = hxRunImageQuery(&query, args, 12, 11, width, height, samples);
    /* Released whether or not the query worked, after hxRunImageQuery has finished with it. */
    clReleaseMemObject(records);
    return error;
}

/* Tests count sections, each given by two points of three floats, and writes one float per section
   to results. The kernel works with the layer's tables and the device context, so these are
   brought up to date first. */
HXError hxOpenCLIntersectSections(HXContext *context, int layer, int count, const float *sections,
                                  float *results)
{
    HXLayer *target = hxContextLayer(context, layer);
    HXQuery query;
    if (!target || !hxStartQuery(target->volume, HX_KERNEL_SECTIONS, &query))
        return HXErrorDevice;
    /* Comes after the layer check, so a missing layer is an error even when there is nothing to
       test. */
    if (count <= 0)
        return HXNoError;
    /* Each step runs only if the one before succeeded, and all must be done before the launch,
       which passes the context's deviceContext and layersBuffer. */
    HXError error = hxOpenCLPrepareLayer(context, layer);
    if (error == HXNoError)
        error = hxOpenCLUploadLayerTables(context, layer);
    if (error == HXNoError)
        error = hxOpenCLFillDeviceContext(context, layer);
    if (error != HXNoError)
        return error;
    OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
    cl_float4 *points = calloc((size_t)count * 2, sizeof *points);
    if (!points)
        return HXErrorOutOfMemory;
    /* Section i becomes points 2i and 2i + 1. Point 3, for example, is read from sections[9] to
       sections[11] and is the second end of section 1. */
    for (int i = 0; i < 2 * count; ++i)
        for (int c = 0; c < 3; ++c)
            points[i].s[c] = sections[3 * i + c];
    cl_mem input = hxOpenCLCreateInputBuffer(query.record, points, (size_t)count * 2 * sizeof *points);
    free(points);
    cl_mem output = hxOpenCLAllocBuffer(query.record, (size_t)count * sizeof(float));
    /* Either buffer may be missing, so whichever does exist is released here. */
    if (!input || !output) {
        hxRelease(input);
        hxRelease(output);
        return HXErrorOutOfMemory;
    }
    const cl_float3 dim = hxVolumeDimFloat(target->volume);
    const cl_int n = count;
    const HXKernelArg args[] = { HX_ARG(query.data->image), HX_ARG(query.record->linearSampler),
                                 HX_ARG(data->deviceContext), HX_ARG(data->layersBuffer), HX_ARG(dim),
                                 HX_ARG(n), HX_ARG(input), HX_ARG(output) };
    /* One work item per section. */
    const size_t global[1] = { (size_t)count };
    const size_t block[1] = { 256 };
    cl_int status = hxOpenCLLaunch(query.data->queue, query.kernel, args, 8, 1, global, block, 0);
    if (status == CL_SUCCESS)
        status = hxOpenCLReadBuffer(query.data->queue, output, results, (size_t)count * sizeof(float));
    clReleaseMemObject(input);
    clReleaseMemObject(output);
    return status == CL_SUCCESS ? HXNoError : HXErrorDevice;
}

/* Candidate leaves of all points one after another, each with its point. */
typedef struct HXCandidates {
    /* One entry for each query point, not for each candidate; infos refers to them by pointIndex. */
    cl_float4 *points;
    /* Runs parallel to infos: entry i of both describes the same candidate. */
    OctreeLeafDistanceInfo *leaves;
    /* Goes to the device with the point index and comes back with the distance and the voxel. */
    LEAF_DISTANCE_INFO *infos;
    size_t count;
} HXCandidates;

/* Works on a partly filled structure as long as it was zeroed first, because free accepts NULL. */
static void hxFreeCandidates(HXCandidates *candidates)
{
    free(candidates->points);
    free(candidates->leaves);
    free(candidates->infos);
}

/* Flattens the candidate lists of all points into single arrays, so that one launch can handle
   them together. On success the caller must call hxFreeCandidates; on failure everything has been
   freed already. */
static HXError hxGatherCandidates(int pointCount, const int *candidateCounts,
                                  const OctreeLeafDistanceInfo *const *candidates, const float *points,
                                  HXCandidates *out)
{
    /* Needed before the first allocation, so that a failure can free all three pointers. */
    memset(out, 0, sizeof *out);
    /* A point with a count of zero or less, or without a list, adds nothing. */
    for (int p = 0; p < pointCount; ++p)
        out->count += candidateCounts[p] > 0 && candidates[p] ? (size_t)candidateCounts[p] : 0;
    out->points = calloc((size_t)pointCount, sizeof *out->points);
    /* At least one element is requested because calloc may return NULL for zero elements, which
       would be taken for lack of memory. */
    out->leaves = calloc(out->count ? out->count : 1, sizeof *out->leaves);
    out->infos = calloc(out->count ? out->count : 1, sizeof *out->infos);
    if (!out->points || !out->leaves || !out->infos) {
        hxFreeCandidates(out);
        return HXErrorOutOfMemory;
    }
    size_t next = 0;
    for (int p = 0; p < pointCount; ++p) {
        for (int c = 0; c < 3; ++c)
            out->points[p].s[c] = points[3 * p + c];
        /* This must skip the same points as the counting loop above, or next would run past the
           arrays. */
        if (candidateCounts[p] <= 0 || !candidates[p])
            continue;
        /* next carries on across points: with counts 2, 0 and 3, point 0 gets entries 0 and 1 and
           point 2 gets 2 to 4. */
        for (int k = 0; k < candidateCounts[p]; ++k, ++next) {
            out->leaves[next] = candidates[p][k];
            out->infos[next].pointIndex = p;
            /* A negative distance means that no visible voxel was found; an entry the kernel
               leaves alone keeps it. */
            out->infos[next].distance = -1.0f;
        }
    }
    return HXNoError;
}

/* Finds the nearest visible voxel for each point in layer 0. The device handles every candidate
   leaf separately, and the host then picks the best one per point. */
HXError hxOpenCLFindNearestVisibleVoxels(HXContext *context, int pointCount, const int *candidateCounts,
                                         const OctreeLeafDistanceInfo *const *candidates,
                                         const float *points, int *voxels, float *distances)
{
    HXLayer *target = hxContextLayer(context, 0);
    HXQuery query;
    if (!target || !target->volume || !target->volume->octree
        || !hxStartQuery(target->volume, HX_KERNEL_NEAREST_VOXEL, &query))
        return HXErrorDevice;
    if (pointCount <= 0)
        return HXNoError;
    /* Set before any work, so points without a hit, and all points after a later failure, report
       distance -1 and voxel (-1, -1, -1). */
    for (int p = 0; p < pointCount; ++p) {
        distances[p] = -1.0f;
        voxels[3 * p] = voxels[3 * p + 1] = voxels[3 * p + 2] = -1;
    }
    HXCandidates gathered;
    HXError error = hxGatherCandidates(pointCount, candidateCounts, candidates, points, &gathered);
    if (error != HXNoError || gathered.count == 0) {
        /* After an error hxGatherCandidates has freed the arrays itself; a second free must not
           happen here. */
        if (error == HXNoError)
            hxFreeCandidates(&gathered);
        return error;
    }
    /* The device context is not filled in for this query: the kernel gets layersBuffer, and the
       opacity limit goes as an argument of its own. */
    error = hxOpenCLPrepareLayer(context, 0);
    if (error == HXNoError)
        error = hxOpenCLUploadLayerTables(context, 0);
    /* NULL from the start, so the common clean-up at the end works from whichever step failed. */
    cl_mem pointBuffer = NULL;
    cl_mem leafBuffer = NULL;
    cl_mem infoBuffer = NULL;
    if (error == HXNoError) {
        pointBuffer = hxOpenCLCreateInputBuffer(query.record, gathered.points,
                                                (size_t)pointCount * sizeof *gathered.points);
        leafBuffer = hxOpenCLCreateInputBuffer(query.record, gathered.leaves,
                                               gathered.count * sizeof *gathered.leaves);
        /* Input and output in one: it carries the point indices and the -1 distances to the device
           and is read back into the same array. */
        infoBuffer = hxCreateResultBuffer(query.record, gathered.infos,
                                          gathered.count * sizeof *gathered.infos);
        if (!pointBuffer || !leafBuffer || !infoBuffer)
            error = HXErrorOutOfMemory;
    }
    if (error == HXNoError) {
        const Octree *octree = target->volume->octree;
        const cl_int3 dim = hxVolumeDim(target->volume);
        const cl_int3 leafCounts = { { octree->cntNodes[0][0], octree->cntNodes[0][1], octree->cntNodes[0][2] } };
        const cl_int layerIndex = 0;
        const cl_float minOpacity = (float)context->minOpacity;
        const cl_int count = (cl_int)gathered.count;
        OPENCL_CONTEXT_DATA *data = hxOpenCLContextData(context);
        const HXKernelArg args[] = { HX_ARG(query.data->image), HX_ARG(query.record->nearestSampler),
                                     HX_ARG(dim), HX_ARG(leafCounts), HX_ARG(data->layersBuffer),
                                     HX_ARG(layerIndex), HX_ARG(minOpacity), HX_ARG(pointBuffer),
                                     HX_ARG(leafBuffer), HX_ARG(infoBuffer), HX_ARG(count) };
        /* One work item per candidate, whichever point it belongs to. */
        const size_t global[1] = { gathered.count };
        const size_t block[1] = { 256 };
        cl_int status = hxOpenCLLaunch(query.data->queue, query.kernel, args, 11, 1, global, block, 0);
        if (status == CL_SUCCESS)
            status = hxOpenCLReadBuffer(query.data->queue, infoBuffer, gathered.infos,
                                        gathered.count * sizeof *gathered.infos);
        error = status == CL_SUCCESS ? HXNoError : HXErrorDevice;
    }
    /* The first of equal candidates wins. */
    for (size_t i = 0; error == HXNoError && i < gathered.count; ++i) {
        const LEAF_DISTANCE_INFO *info = &gathered.infos[i];
        const int p = info->pointIndex;
        /* Passes over candidates without a hit and those not strictly nearer than the best so far.
           Distances 2.5, 1.5 and 1.5 for one point keep the second; the stored -1 counts as no
           best yet. */
        if (info->distance < 0.0f || (distances[p] >= 0.0f && !(info->distance < distances[p])))
            continue;
        distances[p] = info->distance;
        for (int c = 0; c < 3; ++c)
            voxels[3 * p + c] = info->voxel.s[c];
    }
    /* Reached on success and on failure alike once the candidates are gathered. */
    hxRelease(pointBuffer);
    hxRelease(leafBuffer);
    hxRelease(infoBuffer);
    hxFreeCandidates(&gathered);
    return error;
}

/* Fills a bitmap with wordsPerRow 32-bit words for each row of the box. The box gives its minimum
   in entries 0 to 2 and its maximum in 3 to 5, both inclusive. */
HXError hxOpenCLReadVisibleVoxels(HXContext *context, const float *opacityTable, int layer, float threshold,
                                  hx_uint32 *bitmap, const int *box, int wordsPerRow)
{
    HXLayer *target = hxContextLayer(context, layer);
    HXQuery query;
    if (!target || !hxStartQuery(target->volume, HX_KERNEL_VISIBLE_VOXELS, &query))
        return HXErrorDevice;
    /* Inclusive ends: from 10 to 19 there are 10 rows. */
    const size_t height = (size_t)(box[4] - box[1] + 1);
    const size_t depth = (size_t)(box[5] - box[2] + 1);
    /* 10 rows, 4 slices and 3 words per row make 120 words or 480 bytes, which bitmap must be able
       to hold. */
    const size_t bytes = height * depth * (size_t)wordsPerRow * sizeof *bitmap;
    memset(bitmap, 0, bytes);
    /* Without a table from the caller the layer's own opacities are used. Either one must have
       65536 entries, as that many are always read. */
    cl_mem table = hxOpenCLCreateInputBuffer(query.record, opacityTable ? opacityTable : target->opacity,
                                             65536 * sizeof(float));
    /* Starts from the cleared bitmap, so words the kernel does not touch come back as 0. */
    cl_mem output = hxCreateResultBuffer(query.record, bitmap, bytes);
    if (!table || !output) {
        hxRelease(table);
        hxRelease(output);
        return HXErrorOutOfMemory;
    }
    const cl_int words = wordsPerRow;
    const cl_int3 boxMin = { { box[0], box[1], box[2] } };
    const cl_int3 boxMax = { { box[3], box[4], box[5] } };
    const HXKernelArg args[] = { HX_ARG(query.data->image), HX_ARG(query.record->nearestSampler), HX_ARG(table),
                                 HX_ARG(threshold), HX_ARG(output), HX_ARG(words), HX_ARG(boxMin),
                                 HX_ARG(boxMax) };
    /* One work item for each row of each slice in the box; counting starts at 0, and the position
       of the box is passed in boxMin. */
    const size_t global[2] = { height, depth };
    const size_t block[2] = { 16, 16 };
    cl_int status = hxOpenCLLaunch(query.data->queue, query.kernel, args, 8, 2, global, block, 0);
    if (status == CL_SUCCESS)
        status = hxOpenCLReadBuffer(query.data->queue, output, bitmap, bytes);
    clReleaseMemObject(table);
    clReleaseMemObject(output);
    return status == CL_SUCCESS ? HXNoError : HXErrorDevice;
}
