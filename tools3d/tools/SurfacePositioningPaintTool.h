#pragma once

#include "BasePaintTool.h"

#include <QPointF>

// Keeps for the surface positioning tool the last mouse position it saw in
// its view; draws nothing.
class SurfacePositioningPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit SurfacePositioningPaintTool(QObject *parent = nullptr);
    ~SurfacePositioningPaintTool() override;

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    QPointF lastPos() const { return m_lastPos; }
    void setLastPos(const QPointF &position) { m_lastPos = position; }

private:
    QPointF m_lastPos;
};
