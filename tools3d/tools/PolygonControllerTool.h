#pragma once

#include "BaseControllerTool.h"

#include <QPointF>
#include <QVector>

class PolygonPaintTool;

// Collects a closed polygon on a view: each left press adds a vertex, a
// right press adds the last one and closes it, and finished() is emitted,
// in whose slots polygon() is the complete polygon. While a polygon is being
// drawn the tool keeps every event from the view.
class PolygonControllerTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit PolygonControllerTool(QObject *parent = nullptr);
    ~PolygonControllerTool() override;

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    bool keyPressEvent(BaseToolView *view, QKeyEvent *event) override;
    bool keyReleaseEvent(BaseToolView *view, QKeyEvent *event) override;
    bool wheelEvent(BaseToolView *view, QWheelEvent *event) override;

    // The current painter's vertices; empty without a polygon painter.
    QVector<QPointF> polygon() const;

private:
    PolygonPaintTool *polygonPainter() const;
    // False when the event ends there, with *handled the answer to give.
    bool acceptEvent(BaseToolView *view, bool press, bool *handled);
    bool isDrawing() const;
};
