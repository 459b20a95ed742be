#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector3D>

// One 3-D marker: a point or a line of points in a volume's voxel space,
// drawn with its own radius, colour, text and line width.
struct Marker3D
{
    float radius = 0.0f;  // mm
    QColor color;
    QString text;
    float lineWidth = 1.0f;
    QList<QVector3D> points;
    int selectedPoint = -1;
};

// The markers of one volume. Owns them.
class MarkerData : public QObject
{
    Q_OBJECT

public:
    explicit MarkerData(QObject *parent = nullptr);
    ~MarkerData() override;

    QList<Marker3D *> markers() const { return m_markers; }
    // Deletes every marker.
    void clear();

signals:
    void dataChanged();

private:
    QList<Marker3D *> m_markers;
};
