#pragma once

#include "BaseVolumeGLPaintTool.h"
#include "OverlayPaintTool.h"

#include <QList>
#include <QPointF>
#include <QVector>
#include <QVector3D>

class CurveData;
class VolumeRenderView;

// Within this squared pixel distance of a segment a position is on it.
constexpr double kRulerSegmentTolerance2 = 4.0;
// Below this Manhattan distance in pixels a position is on a ruler point.
constexpr double kRulerPointTolerance = 4.0;

// Segment k (from point k - 1 to point k) of the projected polyline that
// passes closer than 2 pixels to the position; the first such. False and -1
// when none or for fewer than two points; projections that are not finite
// (behind the eye) make no segment.
bool rulerSegmentIndexAt(const QPointF &position, const QVector<QPointF> &projected, int *index);

// Length in millimetres of the polyline through voxel points.
float rulerLength(const QVector<QVector3D> &points, const QVector3D &voxelSpacing);

// Draws and owns the rulers of one ruler tool. In a 3-D view the segments
// and points go to the OpenGL overlay and the painter pass adds the length
// labels; otherwise the painter draws all. A ruler's points are voxel
// coordinates of the view's first volume; only a view with a model there
// shows lengths.
class Ruler3DPaintTool : public OverlayPaintTool, public BaseVolumeGLPaintTool
{
    Q_OBJECT

public:
    Ruler3DPaintTool(QObject *parent, bool draw3D, int maxPoints);
    ~Ruler3DPaintTool() override;

    QString id() const override;
    // The painter's OpenGL pass draws nothing.
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;
    bool paintGL() override;

    // The first ruler with a segment under the position; null when none.
    CurveData *rulerAt(const QPointF &position) const;
    // Takes ownership; the ruler goes last.
    void addRuler(CurveData *ruler);
    void deleteRuler(CurveData *ruler);
    const QList<CurveData *> &rulers() const { return m_rulers; }
    void refreshView();
    bool draw3D() const { return m_draw3D; }
    int maxPoints() const { return m_maxPoints; }

public slots:
    void erase() override;

private:
    VolumeRenderView *renderView() const;

    QList<CurveData *> m_rulers;
    int m_maxPoints;
    bool m_draw3D;
};
