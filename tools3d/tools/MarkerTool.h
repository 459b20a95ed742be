#pragma once

#include "BaseControllerTool.h"

#include <QPointF>
#include <QVector3D>

class Marker3D;
class MarkerPaintTool;
class QAction;
class VolumeRenderView;

// A marker and the layer of the view whose model holds it; -1 for none.
struct MarkerHit
{
    int marker = -1;
    int layer = -1;
    bool isValid() const { return marker >= 0 && layer >= 0; }
};

// Places markers on the visible surface of a volume view and edits them:
// "Marker" puts a point marker (one point), "Line marker" a segment (two
// points, the second following the cursor until the next press). A press on
// a point drags it; a right press on a marker or segment offers its
// commands. Markers live in the views' volume models.
class MarkerTool : public BaseControllerTool
{
    Q_OBJECT

public:
    // maxPoints: points of a complete marker, -1 for no limit.
    // editModeWhenActive: the painter's edit mode while the tool is bound to a view.
    MarkerTool(QObject *parent, int maxPoints, bool editModeWhenActive);
    ~MarkerTool() override;

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;

    // Hit test on the marker points of every layer: the lower layer, then the
    // earlier record, then the earlier point wins.
    virtual MarkerHit markerAt(const QPointF &position);
    // The same, with the segments of line markers within 4 pixels.
    virtual MarkerHit markerOrSegmentAt(const QPointF &position);
    // A new record with the default properties, added to layer 0's model.
    virtual Marker3D *createMarker(const QPointF &position);
    // The record's selected point to the surface under the position.
    virtual void moveMarkerPoint(int marker, int layer, const QPointF &position);
    // The record's first point under the position, -1 for none.
    virtual int markerPointAt(const QPointF &position, int layer, Marker3D *marker);
    // Pick radius in pixels.
    virtual double pickTolerance(int layer, Marker3D *marker, int point);

    void setActiveRenderView(BaseToolView *view);
    // The point of a marker under the position; NaN coordinates for none.
    QVector3D markerUnderCursor(const QPointF &position);
    Marker3D *markerRecord(int marker, int layer) const;
    void highlightMarker(int marker, int layer);
    void refreshMarkerView(VolumeRenderView *view);
    int maxPoints() const { return m_maxPoints; }

    // The marker under edit or under the context menu.
    MarkerHit pickedMarker() const { return m_picked; }

public slots:
    void setMarkerProperties();
    void removePickedMarker();
    void removeAllMarkers();

protected:
    void onDeactivated() override;
    VolumeRenderView *renderView() const;
    MarkerPaintTool *markerPainter() const;

private:
    bool pressLeft(VolumeRenderView *view, const QPointF &position, Marker3D *marker, bool created);

    MarkerHit m_picked;
    bool m_editModeWhenActive;
    int m_maxPoints;
    QAction *m_propertiesAction = nullptr;
    QAction *m_removeAction = nullptr;
    QAction *m_removeAllAction = nullptr;
};
