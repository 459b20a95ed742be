#pragma once

#include "BasePaintTool.h"

#include <QColor>
#include <QVector3D>

// Draws the endoscope's camera into a mesh view's scene: a sphere at the
// position, an arrow along the viewing direction and one along the up axis.
class CameraOrientationPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit CameraOrientationPaintTool(QObject *parent = nullptr);
    ~CameraOrientationPaintTool() override;

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    void setCamera(const QVector3D &position, const QVector3D &direction, const QVector3D &yAxis);
    QVector3D position() const { return m_position; }
    QVector3D direction() const { return m_direction; }
    QVector3D yAxis() const { return m_yAxis; }

private:
    // Along the third axis of the frame (a, b, c) from the current origin.
    void drawArrow(const QVector3D &a, const QVector3D &b, const QVector3D &c, double radius, double length,
                   const QColor &colour) const;

    QVector3D m_position{0.0f, 0.0f, 0.0f};
    QVector3D m_direction{0.0f, 0.0f, 1.0f};
    QVector3D m_yAxis{0.0f, 1.0f, 0.0f};
    double m_sphereRadius = 3.0;
    double m_directionArrowRadius = 1.0;
    double m_directionArrowLength = 20.0;
    double m_upArrowRadius = 0.5;
    double m_upArrowLength = 15.0;
    QColor m_sphereColor = Qt::blue;
    QColor m_directionArrowColor = Qt::yellow;
    QColor m_upArrowColor = Qt::green;
};
