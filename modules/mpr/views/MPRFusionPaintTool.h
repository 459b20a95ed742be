#pragma once

#include "BasePaintTool.h"

#include <QPointF>

// The fusion tool's half in one section view: it draws nothing and only
// remembers where the mouse was last, so that a drag steps from there.
class MPRFusionPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit MPRFusionPaintTool(QObject *parent = nullptr);
    ~MPRFusionPaintTool() override;

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    QPointF lastPosition() const { return m_lastPosition; }
    void setLastPosition(const QPointF &position) { m_lastPosition = position; }

private:
    QPointF m_lastPosition;
};
