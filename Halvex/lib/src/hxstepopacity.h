/* Opacity per step length. A layer's opacities hold for a step of its
 * volume's smallest spacing; a ray stepping another physical length takes
 * alpha' = 1 - (1 - alpha)^ratio with ratio = step / smallest spacing, so
 * that one preset gives one picture on every device and from every view
 * direction. The layer's pre-integrated tables are rebuilt once per frame
 * for the ratio of the ray through the image centre; the rays of a
 * perspective frame, each stepping a length of its own, take their steps'
 * opacities to the power of their ratio over the tables'. */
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
 * taken along the ray through the image centre. Every device steps one
 * voxel plane along the major axis, and fused layers step with layer 0. */
HXError hxFrameStepRatio(HXContext *context, int layer, int fused, double *ratio);

/* 1 - (1 - alpha)^exponent for every stored value; the exponent 1 copies. */
void hxCorrectOpacities(const float *alpha, double exponent, float *out);

#ifdef __cplusplus
}
#endif

#endif /* HXSTEPOPACITY_H */
