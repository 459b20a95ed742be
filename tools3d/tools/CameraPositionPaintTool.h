#pragma once

#include "MPROrthoPaintTool.h"

#include <QColor>

class VolumeRenderView;

// The point common to the three views' section planes, in world coordinates;
// false when the planes have no single common point (or a view has no matrix),
// and the outputs are then left alone.
bool computeCameraFromMprViews(VolumeRenderView *a, VolumeRenderView *b, VolumeRenderView *c, double *x, double *y,
                               double *z);

// The planes of an endoscopy MPR view with an arrow from their crossing along
// the endoscope's viewing direction, shortened by how steeply it leaves the view.
class CameraPositionPaintTool : public MPROrthoPaintTool
{
    Q_OBJECT

public:
    explicit CameraPositionPaintTool(QObject *parent = nullptr);
    ~CameraPositionPaintTool() override;

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    void setCameraPosition(double x, double y, double z);
    const double *cameraVector() const { return m_cameraVector; }
    double arrowLength() const { return m_arrowLength; }
    double arrowHeadLength() const { return m_arrowHeadLength; }
    double arrowHeadWidth() const { return m_arrowHeadWidth; }
    QColor arrowColor() const { return m_arrowColor; }

private:
    double m_arrowLength = 50.0;
    double m_arrowHeadLength = 20.0;
    double m_arrowHeadWidth = 5.0;
    QColor m_arrowColor = Qt::yellow;
    double m_cameraVector[4] = {0.0, 0.0, 1.0, 0.0};
};
