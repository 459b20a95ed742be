#pragma once

#include "MarkerPaintTool.h"

#include <QVector3D>

class Marker3D;
class QPainter;

// Draws the markers into a section view: what lies on the section in full
// colour, what lies off it darker the farther it is.
class MPRMarkerPaintTool : public MarkerPaintTool
{
    Q_OBJECT

public:
    explicit MPRMarkerPaintTool(QObject *parent = nullptr);
    ~MPRMarkerPaintTool() override;

    QString id() const override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    // a and b as widget x, y and depth.
    static void drawMarkerSegment(const QVector3D &a, const QVector3D &b, const Marker3D *marker, QPainter *painter);
    // The darkening factor of a point at this depth (-1 on the section).
    int fadeFactor(double depth) const;

private:
    int m_depthFadeFactor = 5;
};
