#pragma once

#include "BaseControllerTool.h"
#include "CurveData.h"

#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QVector>

class QAction;
class Ruler3DPaintTool;
class VolumeRenderView;

// Measures along the visible surface of a volume view: "Ruler" between two
// surface points, "Poligonal ruler" along a polyline of any number. Presses
// place points, a press on a point of a complete ruler drags it, a right
// press on a ruler offers its edit commands. The rulers live in the tool's
// painter, in voxel coordinates of the view's first volume.
class Ruler3DTool : public BaseControllerTool
{
    Q_OBJECT

public:
    // maxPoints: points of a complete ruler, 2 or -1 for no limit.
    Ruler3DTool(QObject *parent, bool draw3D, int maxPoints);
    ~Ruler3DTool() override;

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;

    // Each is quiet without a volume view. A position off the volume places
    // and moves nothing.
    bool addSurfacePoint(const QPointF &position, CurveData *ruler);
    void prependSurfacePoint(const QPointF &position, CurveData *ruler);
    void moveRulerPoint(int index, const QPointF &position, CurveData *ruler);
    // The first point within a Manhattan distance below 4 pixels; -1 for none.
    int rulerPointAt(const QPointF &position, CurveData *ruler);
    bool isOnRulerSegment(const QPointF &position, CurveData *ruler);
    void insertPointOnSegment(const QPointF &position, CurveData *ruler);
    void removeRulerPoint(int index, CurveData *ruler);
    void refreshRulerView(VolumeRenderView *view);

    CurveData *currentRuler() const { return m_currentRuler; }
    int currentPoint() const { return m_currentPoint; }
    int maxPoints() const { return m_maxPoints; }
    bool draw3D() const { return m_draw3D; }

public slots:
    void insertPoint();
    void removePickedPoint();
    void removeRuler();
    void appendPoints();
    void prependPoints();

private:
    // Binds an active tool to the view of the event; false without a widget
    // view and a ruler painter.
    bool takeView(BaseToolView *view);
    CurveData *rulerOfEvent(const QPointF &position) const;
    bool pressLeft(const QPointF &position, CurveData *ruler);
    bool pressRight(QWidget *widget, QMouseEvent *event, CurveData *ruler);
    void release();
    Ruler3DPaintTool *rulerPainter() const;
    VolumeRenderView *renderView() const;
    QVector<QPointF> projected(CurveData *ruler) const;

    QPointer<CurveData> m_currentRuler;
    int m_currentPoint = -1;
    int m_maxPoints;
    QPoint m_menuPos;
    bool m_draw3D;
    QAction *m_insertAction = nullptr;
    QAction *m_removePointAction = nullptr;
    QAction *m_removeRulerAction = nullptr;
    QAction *m_resumeAppendAction = nullptr;
    QAction *m_resumePrependAction = nullptr;
};
