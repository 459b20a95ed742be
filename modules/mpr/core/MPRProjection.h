#pragma once

#include <QVector>
#include <QVector3D>

class VolumeRenderView;

// Between model points (layer 0's voxel space) and screen points of a section
// view. A screen point holds widget pixels in x and y and the depth after the
// model-view-projection transform in z; depths compare only within one view.
// The section views are orthographic, so nothing is divided by w.
QVector3D projectToView(const VolumeRenderView *view, const QVector3D &point);
// NaN coordinates when the view's transform cannot be inverted.
QVector3D unprojectFromView(const VolumeRenderView *view, const QVector3D &screenPoint);
// In a curved section the polyline is laid out along the stretched curve
// image's horizontal axis instead (z 0).
QVector<QVector3D> projectPolylineToView(const VolumeRenderView *view, const QVector<QVector3D> &points);
// Brings the section plane (eye depth 0) through the point.
void moveSectionToPoint(const QVector3D &point, VolumeRenderView *view);
