#pragma once

#include "Base3DObjectView.h"

#include <QPointF>

class QColor;
class QPainter;

// A 3-D view with a camera: the tools read its matrices, map between widget
// pixels and normalised device coordinates, turn mouse motion into rotations
// and shifts, and have it draw the edges of a clipping box.
//
// Spaces: model (the shown object's own coordinates), eye (model through
// modelViewMatrix), clip (model through modelViewProjectionMatrix; x, y, z
// over w are normalised device coordinates, z growing away from the eye) and
// widget pixels.
class Base3DView : public Base3DObjectView
{
public:
    Base3DView();
    ~Base3DView() override;

    virtual void modelViewMatrix(Matrix4d &matrix) const = 0;
    virtual void modelViewProjectionMatrix(Matrix4d &matrix) const = 0;
    // Normalised device (x, y) to widget pixels and back; inverse to each other.
    virtual QPointF toWidgetPoint(const QPointF &ndc) const = 0;
    virtual QPointF toNormalizedPoint(const QPointF &pixel) const = 0;
    // Degrees about the eye x axis, then the eye y axis.
    virtual QPointF rotationFromMouseDelta(const QPointF &delta) const = 0;
    // The eye-space (x, y) translation that keeps a dragged object under the cursor.
    virtual QPointF shiftFromMouseDelta(const QPointF &delta) const = 0;
    // One box edge between two model points (x, y, z, 1), drawn by the pass
    // whose painter is given; a view drawing with OpenGL may ignore the painter.
    virtual void drawClippingBox(QPainter *painter, const QColor &colour, const double *from, const double *to) = 0;
    // Makes the rotation the model's own (absolute), keeping the rotation centre in place on the screen.
    virtual void rotateModel(const Matrix4d &rotation) = 0;
    // Turns from the current orientation, radians about the eye x and y axes; effective at the next repaint.
    virtual void rotateByAngles(double ax, double ay) = 0;
    virtual void updateView() = 0;
};
