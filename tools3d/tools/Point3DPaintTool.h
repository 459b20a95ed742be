#pragma once

#include "BasePaintTool.h"
#include "BaseVolumeGLPaintTool.h"

#include <QPointF>
#include <QVector3D>

// Keeps the last point picked on a volume view's visible surface and draws
// it as a white dot in the view's OpenGL overlay.
class Point3DPaintTool : public BasePaintTool, public BaseVolumeGLPaintTool
{
    Q_OBJECT

public:
    explicit Point3DPaintTool(QObject *parent = nullptr);
    ~Point3DPaintTool() override;

    QString id() const override;
    // Both painter passes draw nothing.
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;
    bool paintGL() override;

    // The first visible point of the first volume under the position, kept
    // also when there is none (all NaN); false then or without a volume view.
    bool pickModelPoint(const QPointF &position);
    // Voxel coordinates of the first volume; all NaN for none.
    QVector3D point() const { return m_point; }

private:
    QVector3D m_point;
};
