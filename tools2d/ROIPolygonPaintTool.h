#pragma once

#include "BasePaintTool.h"

// Draws polygons, as regions of interest or plain annotations on an image view. It draws
// nothing for now; the painter holds its tool's place in every image cell.
class ROIPolygonPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit ROIPolygonPaintTool(QObject *parent = nullptr, bool isRoi = false);

    bool isRoi() const { return m_isRoi; }

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

private:
    bool m_isRoi = false;
};
