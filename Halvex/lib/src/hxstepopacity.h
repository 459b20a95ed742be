/* Opacity per step length. A layer's opacities hold for a step of its
 * volume's smallest spacing; a frame whose rays step another physical length
 * takes alpha' = 1 - (1 - alpha)^ratio with ratio = step / smallest spacing,
 * so that one preset gives one picture on every device and from every view
 * direction. The step is constant within a frame, so the layer's
 * pre-integrated tables are rebuilt once per frame for its ratio. */
#ifndef HXSTEPOPACITY_H
#define HXSTEPOPACITY_H

#include "hxcontext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Physical length of a voxel-space step over the smallest of the three
 * spacings. HXErrorBadValue for a spacing that is not finite and positive,
 * HXErrorBadMatrix for a step of zero, infinite or undefined length. */
HXError hxStepLengthRatio(const double *step, const double *spacing, double *ratio);

/* The step ratio of a layer's rays in the frame the context is set up for,
 * taken along the ray through the image centre (a perspective frame's rays
 * differ from it by the cosine of their angle to it, which the table does
 * not follow). The CPU caster steps one voxel plane along the major axis; a
 * GPU caster steps the smallest spacing along the major axis in scaled
 * units, and fused layers step with layer 0. */
HXError hxFrameStepRatio(HXContext *context, int layer, int onDevice, int fused, double *ratio);

/* 1 - (1 - alpha)^exponent for every stored value; the exponent 1 copies. */
void hxCorrectOpacities(const float *alpha, double exponent, float *out);

#ifdef __cplusplus
}
#endif

#endif /* HXSTEPOPACITY_H */
