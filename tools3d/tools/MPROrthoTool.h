#pragma once

#include "BaseControllerTool.h"

#include <QPointF>

class MPROrthoPaintTool;

// "Set orthogonal planes": the cross-reference tool of the MPR views. Each
// view gets its own painter; the tool drives the current one.
class MPROrthoTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit MPROrthoTool(QObject *owner = nullptr);
    ~MPROrthoTool() override;

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    bool keyPressEvent(BaseToolView *view, QKeyEvent *event) override;
    bool keyReleaseEvent(BaseToolView *view, QKeyEvent *event) override;
    bool wheelEvent(BaseToolView *view, QWheelEvent *event) override;
    QString name() const override;
    QIcon icon() const override;

    // 0 three-dimensional cursor, 1 cursor on click, 2 planes; kept by the current painter.
    void setCursorMode(int mode);
    // True hides the current painter's rotation handles.
    void setPlanesVisible(bool hidden);
    int selectedPlane() const { return m_selectedPlane; }
    double handleAngle() const { return m_handleAngle; }

signals:
    void planePicked();
    void planeMoved();
    void planeReleased();

protected:
    MPROrthoPaintTool *orthoPainter() const;
    void followView(BaseToolView *view);
    void moveCrosshair(MPROrthoPaintTool *painter, const QPointF &pos);

private:

    int m_selectedPlane = -1;
    double m_handleAngle = 0.0;
    QPointF m_lastPos;
};
