#pragma once

#include <QVector3D>

class MPRRenderView;

// Points of layer 0's voxel space against a section view's widget: widget x,
// y and the normalised depth (-1 on the section). The views are
// orthographic, so no perspective enters. Failures give NaN coordinates.
//
// Stand-ins until the section view answers these itself.
namespace SectionProjection {

QVector3D projectToView(const MPRRenderView *view, const QVector3D &point);
QVector3D unprojectFromView(const MPRRenderView *view, const QVector3D &screen);
// Moves the view's section along its normal so that it passes through the point.
void centerViewOnPoint(const QVector3D &point, MPRRenderView *view);

} // namespace SectionProjection
