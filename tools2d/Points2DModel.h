#pragma once

#include "OverlayRenderParams.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QVector>

#include <map>
#include <memory>

// A record a tool keeps with an object (statistics, a text, a value); the
// object owns it.
class OverlayAttachment
{
public:
    virtual ~OverlayAttachment();
};

// One overlay object: its points in world coordinates of the view it was
// drawn on, its editing state, how it is drawn and where its label sits.
// A QObject only so that it can be deleted later and watched.
class Points2DModel : public QObject
{
    Q_OBJECT

public:
    explicit Points2DModel(const OverlayRenderParams &params, QObject *parent = nullptr);
    ~Points2DModel() override;

    QVector<QPointF> points() const { return m_points; }
    int pointCount() const { return m_points.size(); }
    void appendPoint(const QPointF &point);
    void prependPoint(const QPointF &point);
    // Before index; at the end when index is the count.
    void insertPoint(int index, const QPointF &point);
    void setPoint(int index, const QPointF &point);
    // The object becomes new again when its last point goes.
    void removePoint(int index);
    void translate(const QPointF &from, const QPointF &to);
    // Indices out of range are skipped.
    void translatePoints(const QList<int> &indices, const QPointF &from, const QPointF &to);

    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    int currentPoint() const { return m_currentPoint; }
    // -1 for an index that names no point.
    void setCurrentPoint(int index);
    QList<int> selectedPoints() const { return m_selectedPoints; }
    void setSelectedPoints(const QList<int> &indices) { m_selectedPoints = indices; }

    // Null when nothing is stored under the key.
    OverlayAttachment *attachment(int key) const;
    // Takes ownership and releases the record stored under the key before.
    void setAttachment(int key, OverlayAttachment *record);

    OverlayRenderParams renderParams() const { return m_renderParams; }
    void setRenderParams(const OverlayRenderParams &params) { m_renderParams = params; }

    QSize labelSize() const { return m_labelSize; }
    void setLabelSize(int width, int height) { m_labelSize = QSize(width, height); }
    QPointF labelAnchor() const { return m_labelAnchor; }
    void setLabelAnchor(const QPointF &anchor) { m_labelAnchor = anchor; }
    QPointF labelOffset() const { return m_labelOffset; }
    void setLabelOffset(const QPointF &offset) { m_labelOffset = offset; }
    // The ruler family's label position along and across its line; NaN until set.
    float labelAlong() const { return m_labelAlong; }
    void setLabelAlong(float along) { m_labelAlong = along; }
    float labelAcross() const { return m_labelAcross; }
    void setLabelAcross(float across) { m_labelAcross = across; }

private:
    QVector<QPointF> m_points;
    int m_state = 0;
    int m_currentPoint = -1;
    QList<int> m_selectedPoints;
    std::map<int, std::unique_ptr<OverlayAttachment>> m_attachments;
    OverlayRenderParams m_renderParams;
    QSize m_labelSize;
    QPointF m_labelAnchor;
    QPointF m_labelOffset;
    float m_labelAlong;
    float m_labelAcross;
};
