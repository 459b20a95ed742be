#pragma once

#include "MarkerTool.h"

#include <QList>

class MPRRenderView;

// The marker tool in section views: markers are hit by their radius on
// screen, their points are dragged within the view plane, and Ctrl+click on
// a marker point moves every linked view's section to it.
class MPRMarkerTool : public MarkerTool
{
    Q_OBJECT

public:
    // kind 1 places point markers, anything else line markers.
    MPRMarkerTool(QObject *parent, int kind);
    ~MPRMarkerTool() override;

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    MarkerHit markerAt(const QPointF &position) override;
    void moveMarkerPoint(int marker, int layer, const QPointF &position) override;
    int markerPointAt(const QPointF &position, int layer, Marker3D *marker) override;
    double pickTolerance(int layer, Marker3D *marker, int point) override;

    void addLinkedView(MPRRenderView *view);

private:
    MPRRenderView *sectionView() const;

    QList<MPRRenderView *> m_linkedViews;
};
