#pragma once

#include "BaseControllerTool.h"
#include "CurveData.h"
#include "MPRRenderView.h"

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QVector3D>

class CurvePaintTool;
class QAction;

// Draws and edits, in the planar section views, the curve along which the
// curved view shows its section. Left clicks add points (the last one
// follows the cursor until a right click), a press on a point of a finished
// curve drags it, Shift drags the whole curve, Ctrl+click on the curve moves
// the linked views' sections there. After every edit the curve goes to the
// curved view.
class CurveTool : public BaseControllerTool
{
    Q_OBJECT

public:
    // The curve's edit states.
    enum EditState { NoCurve = 0, Appending = 1, Prepending = 2, Complete = 3, DraggingPoint = 4, MovingCurve = 6 };

    CurveTool(QObject *parent, MPRRenderView *curvedView);
    ~CurveTool() override;

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    QString name() const override;
    QIcon icon() const override;

    void addLinkedView(MPRRenderView *view);
    CurveData *curve() { return &m_curve; }
    int pickedIndex() const { return m_pickedIndex; }

    // The first control point within 4 pixels (x + y) of the position in the
    // tool's view; -1 for none.
    int pickControlPoint(const QPointF &position) const;
    // The first segment of the sampled curve within 2 pixels of the
    // position; -1 for none. The nearest point of it goes to *nearest as
    // widget x, y and depth.
    int hitCurve(const QPointF &position, QVector3D *nearest = nullptr) const;

public slots:
    void removePickedPoint();
    void insertPoint();
    void removeCurve();
    void appendPoints();
    void prependPoints();
    bool applyCurve();

protected:
    void onActivated() override;

private:
    MPRRenderView *sectionView() const;
    CurvePaintTool *curvePainter() const;
    QVector3D toCurvePoint(const QPointF &position) const;
    void addPointAt(const QPointF &position);
    void prependPointAt(const QPointF &position);
    void insertPointAt(const QPointF &position);
    void moveControlPoint(int index, const QPointF &position);
    void moveCurve(const QPointF &from, const QPointF &to);
    void setMenuPoint(const QPointF &position);
    QPointF menuPoint() const;
    bool pressRight(const QPointF &position, const QPoint &globalPosition);
    bool pressLeft(const QPointF &position);

    QPointer<MPRRenderView> m_curvedView;
    int m_pickedIndex = -1;
    CurveData m_curve;
    QList<MPRRenderView *> m_linkedViews;
    QAction *m_removePointAction = nullptr;
    QAction *m_insertPointAction = nullptr;
    QAction *m_removeCurveAction = nullptr;
    QAction *m_appendPointsAction = nullptr;
    QAction *m_prependPointsAction = nullptr;
};
