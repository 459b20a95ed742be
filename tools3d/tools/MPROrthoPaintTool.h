#pragma once

#include "BasePaintTool.h"
#include "MPRPlane.h"

#include <QLineF>
#include <QPair>
#include <QPointF>
#include <QVector>

class BaseControllerTool;
class MPRRenderView;

// The painter of the orthogonal planes tool in one MPR view: the other views'
// planes it shows and the state it shares with the painters of those views.
// It also holds the plane geometry the controller works with, all in its own
// view's widget pixels.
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

    // A rotation handle's two ends and the unit direction from the first to the second.
    struct Handles
    {
        QPointF a;
        QPointF b;
        QPointF u;
    };

    static constexpr double kTolerance = 5.0;
    static constexpr double kDashLength = 20.0;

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
    // The controller's setCursorMode and setPlanesVisible store here.
    void setCursorMode(int mode) { m_cursorMode = mode; }
    bool handlesHidden() const { return m_handlesHidden; }
    void setHandlesHidden(bool hidden) { m_handlesHidden = hidden; }
    int curvePlaneIndex() const { return m_curvePlaneIndex; }
    bool isControllerActive() const { return m_controllerActive; }
    QPointF curveLineStart() const { return m_curveLineStart; }
    QPointF curveLineEnd() const { return m_curveLineEnd; }
    void setCurveLine(const QPointF &start, const QPointF &end);

    double lineWidth() const { return m_lineWidth; }
    double handleInset() const { return m_handleInset; }
    double handleArcLength() const { return m_handleArcLength; }
    double handleRadius() const { return m_handleRadius; }

    // The painter's view when it is a section view with a volume; null otherwise.
    MPRRenderView *mprView() const;
    // The trace of plane i in widget pixels; within clips it to the volume's
    // square. False for parallel planes, an empty clip or no volume.
    bool planeLine(int index, bool within, QLineF *line) const;
    // Widget-pixel vector of plane i's unit normal.
    QPointF planeNormalOnScreen(int index) const;
    // Half the slab of plane i across this view, in widget pixels.
    QPointF slabOffset(int index) const;
    bool rendersSlab(int index) const;
    // Parameter pairs along from + t (to - from) of the pieces drawn inside
    // rect; dashed keeps only 20-pixel pieces at the ends.
    static QVector<QPair<double, double>> lineSegments(const QRectF &rect, const QPointF &from, const QPointF &to,
                                                      bool dashed);
    QVector<QPair<double, double>> lineSegments(const QPointF &from, const QPointF &to, bool dashed) const;
    // False when the undashed line does not show in the widget.
    bool handlePoints(const QPointF &from, const QPointF &to, Handles *handles) const;
    // Where plane i's trace crosses that of the first other plane that is not
    // the curved view's; false without one. other receives that plane's index.
    bool pivot(int index, QPointF *point, int *other) const;
    // The polylines of the two arcs of a handle at c pointing along w.
    QVector<QVector<QPointF>> handleArcs(const QPointF &c, const QPointF &w) const;
    // Whether pos hits the handle at c with direction w within *tolerance.
    bool hitHandle(const QPointF &pos, const QPointF &c, const QPointF &w, double tolerance) const;
    // Whether pos lies within *tolerance of a piece; lowers it to the distance.
    static bool hitPieces(const QPointF &pos, const QPointF &from, const QPointF &to,
                          const QVector<QPair<double, double>> &pieces, double *tolerance);

    // The hover test of one mouse move: stores every plane's state and
    // answers the selected plane (-1 for none) and the grabbed handle's angle.
    int hoverTest(const QPointF &pos, double *handleAngle, bool *changed);

    // Moves plane i through the point under pos.
    bool movePlaneThrough(int index, const QPointF &pos);
    // Sets plane i's slab so that its boundary passes under pos.
    bool dragSlab(int index, const QPointF &pos);
    // Turns plane i and the plane it crosses about their crossing; handle 3
    // or 4 is the grabbed end.
    bool rotatePlanes(int index, int handle, const QPointF &cursor, double handleAngle);
    // The curved view's plane along the curve line.
    bool applyCurveLine();
    // The model point under pos taken through (P V)^-1 at depth -1, in world space.
    bool unprojectToWorld(const QPointF &pos, double out[4]) const;

signals:
    void stateChanged(MPROrthoPaintTool::ToolState state);

public slots:
    void onControllerActivated(BaseControllerTool *tool);
    void onControllerDeactivated(BaseControllerTool *tool);
    void onControllerToolStateChanged(MPROrthoPaintTool::ToolState state);

protected:
    MPRRenderView *planeView(int index) const;
    bool viewAndProjection(double v[16], double p[16]) const;
    QPointF eyeToWidget(const double p[16], double x, double y) const;
    void drawHandle(QPainter *painter, const QPointF &c, const QPointF &w, double width, const QColor &color) const;

    QVector<MPRPlane> m_planes;

private:
    ToolState m_state = Idle;
    bool m_controllerActive = true;
    int m_curvePlaneIndex = -1;
    QPointF m_curveLineStart;
    QPointF m_curveLineEnd;
    double m_lineWidth = 0.5;
    double m_handleInset = 30.0;
    double m_handleArcLength = 10.0;
    double m_handleRadius = 20.0;
    int m_cursorMode = 0;
    bool m_handlesHidden = false;
};
