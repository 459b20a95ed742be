#pragma once

#include "BaseControllerTool.h"
#include "OverlayRenderParams.h"

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QVector>

class OverlayPaintTool;
class Points2DModel;
class QAction;

// The input half of every tool whose results are overlay objects: creates an
// object point by point, drags one point, moves an object or its label, and
// offers "Remove object" and "Set render params" on an object. The objects
// belong to the paint tool of the view they were drawn on; the controller
// only watches the one it works on.
class OverlayControllerTool : public BaseControllerTool
{
    Q_OBJECT

public:
    // Object states.
    enum ObjectState {
        NewObject = 0,
        BeingDrawn = 1,
        Complete = 3,
        PointDragged = 4,
        ObjectMoved = 5,
        LabelMoved = 6,
        SelectionMoved = 7
    };

    explicit OverlayControllerTool(QObject *owner = nullptr);
    ~OverlayControllerTool() override;

    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;

    // What new objects get; the forms hand in their stored defaults.
    void setDefaultRenderParams(const OverlayRenderParams &params) { m_defaultRenderParams = params; }
    OverlayRenderParams defaultRenderParams() const { return m_defaultRenderParams; }

    // Screen positions in widget pixels; each does nothing without a view or object.
    bool addPoint(const QPointF &screenPosition, Points2DModel *object);
    void movePoint(int index, const QPointF &screenPosition, Points2DModel *object);
    void insertPointOnSegment(const QPointF &screenPosition, Points2DModel *object);
    // The first segment of the open polyline within the pick radius; zero-length
    // segments are skipped.
    bool segmentAt(const QPointF &screenPosition, const QVector<QPointF> &screenPoints, int *index) const;
    void removePoint(int index, Points2DModel *object);
    // The first point strictly within the pick radius, else -1.
    int pointAt(const QPointF &screenPosition, const Points2DModel *object) const;
    bool isObjectAt(const QPointF &screenPosition, Points2DModel *object) const;
    bool isLabelAt(const QPointF &screenPosition, const Points2DModel *object) const;

public slots:
    void removeObject();
    void setRenderParams();

protected:
    void onActivated() override;
    void onDeactivated() override;
    virtual void moveLabel(const QPointF &worldDelta, Points2DModel *object);
    virtual void beginObjectDrag(const QPointF &screenPosition, Points2DModel *object);

    OverlayPaintTool *overlayPaintTool() const;
    QPointF toWorld(const QPointF &screenPosition) const;

    QPointer<Points2DModel> m_currentObject;
    int m_pointsPerObject = -1;
    QPointF m_lastPos;
    QList<QAction *> m_pointActions;
    QList<QAction *> m_objectActions;
    OverlayRenderParams m_defaultRenderParams;
    int m_renderParamsFields = 15;
    bool m_isMeasurement = true;

private:
    // Moves the tool onto the event's view; true when the event belongs to
    // work going on in another view.
    bool followView(BaseToolView *view);
    bool workingElsewhere(BaseToolView *view) const;
    void finishObject(OverlayPaintTool *paintTool, Points2DModel *object);
    bool leftPress(OverlayPaintTool *paintTool, Points2DModel *object, const QPointF &pos,
                   const QPointF &localPos);
    bool rightPress(Points2DModel *object, const QPointF &pos, const QPointF &localPos);
};
