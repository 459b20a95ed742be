#pragma once

#include "BasePaintTool.h"
#include "MPRPlane.h"

#include <QPointF>
#include <QVector>

class BaseControllerTool;

// The painter of the orthogonal planes tool in one MPR view: the other views'
// planes it shows and the state it shares with the painters of those views.
class MPROrthoPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    // 0 idle, 1 a plane item under the cursor, 2 dragging it, 3 drawing the
    // curve line here, 4 another view draws it, 5 moving the crosshair here,
    // 6 another view moves it.
    enum ToolState {
        Idle = 0,
        ItemHovered = 1,
        ItemDragged = 2,
        DrawingCurveLine = 3,
        OtherDrawsCurveLine = 4,
        MovingCrosshair = 5,
        OtherMovesCrosshair = 6
    };

    explicit MPROrthoPaintTool(QObject *parent = nullptr);
    ~MPROrthoPaintTool() override;

    QString id() const override;
    void reset() override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    ToolState state() const { return m_state; }
    void setState(ToolState state);
    void addPlane(const MPRPlane &plane);
    int planeCount() const { return m_planes.size(); }
    MPRPlane plane(int index) const { return m_planes.value(index); }
    int planeState(int index) const;
    // Whether the state changed; false for an index out of range.
    bool setPlaneState(int index, int state);
    int cursorMode() const { return m_cursorMode; }
    void setCursorMode(int mode) { m_cursorMode = mode; }
    bool handlesHidden() const { return m_handlesHidden; }
    void setHandlesHidden(bool hidden) { m_handlesHidden = hidden; }
    int curvePlaneIndex() const { return m_curvePlaneIndex; }
    bool isControllerActive() const { return m_controllerActive; }

signals:
    void stateChanged(MPROrthoPaintTool::ToolState state);

public slots:
    void onControllerActivated(BaseControllerTool *tool);
    void onControllerDeactivated(BaseControllerTool *tool);
    void onControllerToolStateChanged(MPROrthoPaintTool::ToolState state);

private:
    ToolState m_state = Idle;
    QVector<MPRPlane> m_planes;
    bool m_controllerActive = true;
    int m_curvePlaneIndex = -1;
    QPointF m_curveLineStart;
    QPointF m_curveLineEnd;
    int m_cursorMode = 0;
    bool m_handlesHidden = false;
};
