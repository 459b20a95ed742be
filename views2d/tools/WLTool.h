#pragma once

#include "BaseControllerTool.h"
#include "WindowLevel.h"

#include <QPointF>

class RenderConfigSelectPanel;

// Changes window width and centre while the left button drags: right widens
// the window, down raises the centre. In the image viewer the values go to the
// series under the mouse; elsewhere to the form's configuration panel.
class WLTool : public BaseControllerTool
{
    Q_OBJECT

public:
    enum AdjustmentMode { Additive = 0, Proportional = 1 };

    WLTool(QObject *owner, RenderConfigSelectPanel *panel);

    QString id() const override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;

    // Proportional steps scale the move by the current width (at least 100),
    // for value ranges far wider than the screen; any other mode leaves the
    // values as they are.
    void setAdjustmentMode(int mode, double factor);
    int adjustmentMode() const { return m_adjustmentMode; }
    double factor() const { return m_factor; }
    // One drag step of the mouse delta; the width never drops below 2.
    WindowLevel adjustedWindowLevel(const WindowLevel &current, const QPointF &delta) const;

signals:
    // True on every drag step, false when the left button is released.
    bool wlChanging(bool changing);

private:
    RenderConfigSelectPanel *m_panel = nullptr;
    QPointF m_lastPosition;
    int m_adjustmentMode = Additive;
    double m_factor = 1.0;
};
