#pragma once

#include "BaseControllerTool.h"

#include <QPointF>

class ImageSeriesView;
class ImageView;

// Zooms every image of a series view while the left button drags: 10 pixels
// up enlarge by 5 %, 10 pixels down shrink by the same factor.
class ModelScalingTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit ModelScalingTool(QObject *owner = nullptr);

    QString id() const override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;

    // The zoom a vertical move of dy widget pixels turns the zoom into.
    static double scaledZoom(double zoom, double dy);
    // The series view whose images the view's drag moves: the grid's owner.
    static ImageSeriesView *seriesViewOf(ImageView *view);

private:
    QPointF m_lastPosition;
};
