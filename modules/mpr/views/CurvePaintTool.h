#pragma once

#include "BasePaintTool.h"
#include "CurveData.h"
#include "MPRRenderView.h"

#include <QPointF>
#include <QPointer>

class BaseControllerTool;

// Draws the curve of the curve tool into one section view: bright red in
// front of the section, dark red behind it, and in the planar views outside
// plain sections the outline of the curved slab.
class CurvePaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit CurvePaintTool(QObject *parent = nullptr);
    ~CurvePaintTool() override;

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    void setCurvedView(MPRRenderView *view) { m_curvedView = view; }
    void setCurve(CurveData *curve) { m_curve = curve; }
    // The widget position of the last press or move in the view.
    QPointF menuPoint() const { return m_menuPoint; }
    void setMenuPoint(const QPointF &point) { m_menuPoint = point; }
    bool isActive() const { return m_active; }

public slots:
    void onControllerActivated(BaseControllerTool *tool);
    void onControllerDeactivated(BaseControllerTool *tool);
    void onCurveDataChanged();

private:
    QPointer<MPRRenderView> m_curvedView;
    QPointer<CurveData> m_curve;
    QPointF m_menuPoint;
    bool m_active = false;
};
