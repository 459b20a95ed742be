#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector3D>

// How a marker looks: a point marker is a sphere of the radius, a line
// marker a line of the width; the text stands beside the first point.
struct MarkerProperties
{
    MarkerProperties() = default;
    MarkerProperties(float radius_, const QColor &color_, const QString &text_, float lineWidth_)
        : radius(radius_), color(color_), text(text_), lineWidth(lineWidth_)
    {
    }

    float radius = 0.0f;  // millimetres
    QColor color;
    QString text;
    float lineWidth = 1.0f;  // pixels
};

// The edit states of a marker, as the marker tools drive them.
namespace MarkerState {
enum Value : int {
    New = 0,          // no point placed yet
    Placing = 1,      // the last point of a line follows the cursor
    Placed = 2,
    MovingPoint = 3,  // the selected point is being dragged
};
}

// One 3-D marker in a volume's voxel space. With fewer than two points it is
// a point marker, otherwise a line through its points in order. Changes made
// here reach the views only with the owning list's next dataChanged().
class Marker3D
{
public:
    explicit Marker3D(const MarkerProperties &properties);

    const MarkerProperties &properties() const { return m_properties; }
    MarkerProperties &properties() { return m_properties; }
    QList<QVector3D> points() const { return m_points; }
    int pointCount() const { return m_points.size(); }
    void addPoint(const QVector3D &point);
    // Nothing for an index outside the points.
    void setPoint(int index, const QVector3D &point);
    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    int selectedPoint() const { return m_selectedPoint; }
    // An index outside the points stores -1.
    void setSelectedPoint(int index);

private:
    MarkerProperties m_properties;
    int m_state = MarkerState::New;
    QList<QVector3D> m_points;
    int m_selectedPoint = -1;
};

// The markers of one volume, in creation order; owns them. Every acting
// change emits dataChanged() once; an index outside the list does nothing.
// Record pointers are good only until the next change.
class MarkerData : public QObject
{
    Q_OBJECT

public:
    explicit MarkerData(QObject *parent = nullptr);
    ~MarkerData() override;

    // Takes ownership.
    void addMarker(Marker3D *marker);
    int count() const { return m_markers.size(); }
    // Null outside the list.
    Marker3D *marker(int index) const;
    QList<Marker3D *> markers() const { return m_markers; }
    void removeMarker(int index);
    // Deletes every marker; emits also on an empty list.
    void clear();
    void setMarkerText(int index, const QString &text);
    void setMarkerRadius(int index, float radius);
    void setMarkerColor(int index, const QColor &color);
    void setMarkerLineWidth(int index, float lineWidth);
    // Emits for any record in the list, also when the point index names no
    // point and nothing changed.
    void setMarkerPoint(int index, int point, const QVector3D &position);

    // The hover highlight, stored unchecked and kept across removals: an
    // index outside the list means none.
    int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index);

signals:
    void dataChanged();

private:
    bool contains(int index) const { return index >= 0 && index < m_markers.size(); }

    QList<Marker3D *> m_markers;
    int m_selectedIndex = -1;
};
