#pragma once

#include <QList>
#include <QObject>
#include <QVector>
#include <QVector3D>

// A user-drawn 3-D polyline in the model space of an MPR view (the voxel
// space of its first volume) and what is derived from it: the smooth curve
// through the points resampled by flatness, and on request an orthonormal
// frame at every sample (y axis the normal, z axis the binormal).
class CurveData : public QObject
{
    Q_OBJECT

public:
    explicit CurveData(QObject *parent = nullptr);

    void appendPoint(const QVector3D &point);
    void prependPoint(const QVector3D &point);
    // Inserts before index, 0 ... count; any other index changes nothing.
    void insertPoint(int index, const QVector3D &point);
    // Valid indexes only; otherwise nothing changes and nothing is emitted.
    void setPoint(int index, const QVector3D &point);
    void removePoint(int index);
    // Moves every point by to - from.
    void movePoints(const QVector3D &from, const QVector3D &to);
    // No points, edit state 0.
    void clear();

    QVector<QVector3D> points() const { return m_points.toVector(); }
    int pointCount() const { return m_points.size(); }

    QVector<QVector3D> samples() const { return m_samples; }
    QVector<QVector3D> normals() const { return m_normals; }
    QVector<QVector3D> binormals() const { return m_binormals; }

    int pickedIndex() const { return m_pickedIndex; }
    void setPickedIndex(int index);
    // The tools' own state numbers; the curve only keeps them.
    int editState() const { return m_editState; }
    void setEditState(int state) { m_editState = state; }
    // Where the start frame's normal points before the rotation angle turns it.
    QVector3D upVector() const { return m_upVector; }
    void setUpVector(const QVector3D &up) { m_upVector = up; }

    // The curve sampled so that no sample strays from the straight
    // prediction of the one before by more than f times its span's chord.
    QVector<QVector3D> resample(double f) const;
    // The frames of the stored samples; false (frames kept) when there are none.
    bool computeFrames(double angleDegrees);

signals:
    void dataChanged();

private:
    void pointsChanged();

    QList<QVector3D> m_points;
    QVector<QVector3D> m_samples;
    QVector<QVector3D> m_normals;
    QVector<QVector3D> m_binormals;
    int m_pickedIndex = -1;
    int m_editState = 0;
    QVector3D m_upVector;
};

// One normal and one binormal per sample, carried along the samples by the
// turn between consecutive tangents. The start normal is -reference turned
// about the first chord by -angle (right-hand rule). False, with both
// outputs untouched, when the samples give no frames: fewer than two, no
// two distinct, a reference that is zero or parallel to the first chord,
// or a frame that comes out zero or not finite.
bool computeCurveFrames(const QVector<QVector3D> &samples, const QVector3D &reference, double angleDegrees,
                        QVector<QVector3D> *normals, QVector<QVector3D> *binormals);
