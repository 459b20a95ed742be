/* Step ratios of frames and the opacity correction they call for. */
#include "hxstepopacity.h"

#include "hxraycast.h"
#include "hxvolume.h"

#include <math.h>

static int hxGoodSpacings(const double *spacing)
{
    for (int c = 0; c < 3; ++c) {
        /* The negated comparison also rejects NaN, for which every ordering test is false. */
        if (!(spacing[c] > 0.0) || !isfinite(spacing[c]))
            return 0;
    }
    return 1;
}

HXError hxStepLengthRatio(const double *step, const double *spacing, double *ratio)
{
    if (!hxGoodSpacings(spacing))
        return HXErrorBadValue;
    const double smallest = fmin(spacing[0], fmin(spacing[1], spacing[2]));
    double length2 = 0.0;
    for (int c = 0; c < 3; ++c) {
        const double d = step[c] * spacing[c];
        length2 += d * d;
    }
    /* With spacings 0.5, 0.5 and 2, a step of one voxel in x gives 0.5 / 0.5 = 1, and one voxel in
       z gives 2 / 0.5 = 4. */
    const double value = sqrt(length2) / smallest;
    /* ratio is written only after this test, so it keeps its old value on failure. */
    if (!(value > 0.0) || !isfinite(value))
        return HXErrorBadMatrix;
    *ratio = value;
    return HXNoError;
}

/* The voxel-space direction of the centre ray per unit of the ray parameter. */
static HXError hxCentreRayDirection(HXContext *context, int layer, double *direction)
{
    RAY_CAST_DATA_CPU frame;
    const HXError error = hxSetupFrame(context, layer, 1.0, 0.0, &frame);
    if (error != HXNoError)
        return error;
    /* The fourth component stays 0 because this is a direction, not a point. Without perspective
       all rays share the z direction; with it, the direction runs from the eye to the middle of
       the output on the near plane. */
    double eye[4] = { 0.0, 0.0, 1.0, 0.0 };
    if (frame.projectionKind == HXPerspectiveProjection) {
        eye[0] = frame.offsetX + 0.5 * context->outputWidth * frame.pixelSizeX;
        eye[1] = frame.offsetY + 0.5 * context->outputHeight * frame.pixelSizeY;
        eye[2] = frame.nearPlane;
    }
    hxMatrixTransformVector(direction, frame.eyeToVoxel, eye);
    return HXNoError;
}

static void hxVolumeSpacings(const HXVolume *volume, double *spacing)
{
    spacing[0] = volume->spacingX;
    spacing[1] = volume->spacingY;
    spacing[2] = volume->spacingZ;
}

HXError hxFrameStepRatio(HXContext *context, int layer, int fused, double *ratio)
{
    /* Fused layers all advance at the pace of layer 0, so the ratio needs that layer's direction
       as well as the target's. */
    const int stepper = fused ? 0 : layer;
    const HXLayer *target = hxContextLayer(context, layer);
    const HXLayer *stepping = hxContextLayer(context, stepper);
    if (!target || !stepping || !target->volume || !stepping->volume)
        return HXErrorInvalidContextState;
    double spacing[3], stepperSpacing[3];
    hxVolumeSpacings(target->volume, spacing);
    hxVolumeSpacings(stepping->volume, stepperSpacing);
    if (!hxGoodSpacings(spacing) || !hxGoodSpacings(stepperSpacing))
        return HXErrorBadValue;
    double direction[4], stepperDirection[4];
    HXError error = hxCentreRayDirection(context, layer, direction);
    if (error == HXNoError)
        error = hxCentreRayDirection(context, stepper, stepperDirection);
    if (error != HXNoError)
        return error;
    /* Steps per unit of the ray parameter along the stepper's major axis. */
    double steps = 0.0;
    /* The largest component is the number of voxel planes crossed per unit of the ray parameter. A
       direction of (0.2, 0, 0.8) gives 0.8, and dividing by it gives the step (0.25, 0, 1), one
       plane along z. */
    for (int c = 0; c < 3; ++c)
        steps = fmax(steps, fabs(stepperDirection[c]));
    if (!(steps > 0.0) || !isfinite(steps))
        return HXErrorBadMatrix;
    /* The target's direction is divided by the stepper's count. If a fused layer moves 1.6 voxels
       where layer 0 moves 0.8, its step is 2 voxels long. */
    const double step[3] = { direction[0] / steps, direction[1] / steps, direction[2] / steps };
    return hxStepLengthRatio(step, spacing, ratio);
}

/* Both arrays hold 65536 entries. An opacity of 0.5 with exponent 2 becomes 1 - 0.5 * 0.5 = 0.75.
   Values at or beyond 0 and 1 are copied, which keeps pow away from a negative base. */
void hxCorrectOpacities(const float *alpha, double exponent, float *out)
{
    for (int v = 0; v < 65536; ++v) {
        const double a = alpha[v];
        if (exponent == 1.0 || a <= 0.0 || a >= 1.0)
            out[v] = alpha[v];
        else
            out[v] = (float)(1.0 - pow(1.0 - a, exponent));
    }
}
