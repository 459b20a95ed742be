#pragma once

#include "OverlayPaintTool.h"

#include <QVector>

class BaseToolView;

// Draws rulers (and, for its subclasses, calibration lines and paths): the
// segments, a cross at both ends, and the length as a label centred on a
// two-point segment, else at the last point, until the user drags it.
class RulerPaintTool : public OverlayPaintTool
{
    Q_OBJECT

public:
    explicit RulerPaintTool(QObject *parent = nullptr);

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;
    QPointF footnoteAnchor(const ViewportInfo &info, const Points2DModel *object,
                           const QPointF &reference) const override;
    // The ends always show a handle, also off-screen and without hover.
    void pointHandle(const Points2DModel *object, const QPointF &cursor, int index, int *size, int *penWidth,
                     bool *visible) const override;

    // A world point as its distance along the first-to-last segment from the
    // first point and its signed distance across it; false below two points.
    static bool computeLabelOffsets(const QPointF &point, const Points2DModel *object, float *along,
                                    float *across);
    // The world point of those two distances.
    static QPointF labelPoint(const Points2DModel *object, float along, float across);
    // The sum of the segments in world units, kept in single precision.
    static float pathLength(const QVector<QPointF> &points);
    // The length as the label shows it: millimetres when the view knows its
    // spacing, else pixels.
    static QString lengthText(const QVector<QPointF> &points, const BaseToolView *view);
};
