#include "CurveData.h"

#include "GeometryHelpers.h"
#include "HermiteCurve.h"

#include <cmath>

namespace {

// The step factor of the stored samples.
constexpr double kSampleStepFactor = 0.01;
// Sine of the angle below which the reference counts as parallel to the chord.
constexpr double kParallelSine = 1e-6;

// Exactly zero: a chord of a hair is still a chord.
bool isZero(const QVector3D &v)
{
    return v.x() == 0.0f && v.y() == 0.0f && v.z() == 0.0f;
}

bool isUsableAxis(const QVector3D &v)
{
    return isFinite(v) && !isZero(v);
}

double distance(const QVector3D &a, const QVector3D &b)
{
    const double dx = double(b.x()) - a.x();
    const double dy = double(b.y()) - a.y();
    const double dz = double(b.z()) - a.z();
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The sine of the angle between a and b in double precision; 0 when either is zero.
double sineBetween(const QVector3D &a, const QVector3D &b)
{
    const double ax = a.x(), ay = a.y(), az = a.z();
    const double bx = b.x(), by = b.y(), bz = b.z();
    const double la = std::sqrt(ax * ax + ay * ay + az * az);
    const double lb = std::sqrt(bx * bx + by * by + bz * bz);
    if (!(la > 0.0) || !(lb > 0.0))
        return 0.0;
    const double cx = ay * bz - az * by;
    const double cy = az * bx - ax * bz;
    const double cz = ax * by - ay * bx;
    return std::sqrt(cx * cx + cy * cy + cz * cz) / (la * lb);
}

} // namespace

CurveData::CurveData(QObject *parent) : QObject(parent)
{
}

void CurveData::pointsChanged()
{
    emit dataChanged();
    m_samples = resample(kSampleStepFactor);
}

void CurveData::appendPoint(const QVector3D &point)
{
    m_points.append(point);
    pointsChanged();
}

void CurveData::prependPoint(const QVector3D &point)
{
    m_points.prepend(point);
    pointsChanged();
}

void CurveData::insertPoint(int index, const QVector3D &point)
{
    // Like setPoint, an index outside 0 ... count changes nothing.
    if (index < 0 || index > m_points.size())
        return;
    m_points.insert(index, point);
    pointsChanged();
}

void CurveData::setPoint(int index, const QVector3D &point)
{
    if (index < 0 || index >= m_points.size())
        return;
    m_points[index] = point;
    pointsChanged();
}

void CurveData::removePoint(int index)
{
    if (index < 0 || index >= m_points.size())
        return;
    m_points.removeAt(index);
    pointsChanged();
}

void CurveData::movePoints(const QVector3D &from, const QVector3D &to)
{
    const QVector3D shift = to - from;
    for (QVector3D &point : m_points)
        point += shift;
    pointsChanged();
}

void CurveData::clear()
{
    m_points.clear();
    m_editState = 0;
    pointsChanged();
}

void CurveData::setPickedIndex(int index)
{
    if (index == m_pickedIndex)
        return;
    m_pickedIndex = index;
    emit dataChanged();
}

QVector<QVector3D> CurveData::resample(double f) const
{
    const int n = m_points.size();
    if (n == 0)
        return {};
    if (n == 1 || (n == 2 && m_points[0] == m_points[1]))
        return { m_points[0] };

    HermiteCurve curve(m_points.toVector());
    const QVector<double> knots = curve.knots();
    QVector<double> parameters;
    parameters.append(knots[0]);
    for (int i = 0; i + 1 < n; ++i) {
        const double start = knots[i];
        const double end = knots[i + 1];
        // Repeated points give spans of no length; NaN points spans of none at all.
        if (!(end > start))
            continue;
        const double tol = distance(m_points[i], m_points[i + 1]) * f;
        double t = start;
        while (t < end) {
            double next = curve.advanceParameter(t, tol);
            // A tolerance of 0 (f = 0) stands still: the span ends there
            // rather than looping for ever.
            if (!(next > t) || next > end)
                next = end;
            parameters.append(next);
            t = next;
        }
    }

    QVector<QVector3D> samples;
    samples.reserve(parameters.size());
    for (double t : parameters)
        samples.append(curve.pointAt(t));
    return samples;
}

bool CurveData::computeFrames(double angleDegrees)
{
    return computeCurveFrames(m_samples, m_upVector, angleDegrees, &m_normals, &m_binormals);
}

bool computeCurveFrames(const QVector<QVector3D> &samples, const QVector3D &reference, double angleDegrees,
                        QVector<QVector3D> *normals, QVector<QVector3D> *binormals)
{
    const int n = samples.size();
    if (n < 2)
        return false;
    const QVector3D t0 = samples[1] - samples[0];
    const QVector3D start = rotateAroundAxis(t0, -reference, angleDegrees);

    // With no chord, or a start direction along the first one, no start
    // frame exists: zero axes would reach the section renderer.
    int firstChord = 0;
    while (firstChord + 1 < n && isZero(samples[firstChord + 1] - samples[firstChord]))
        ++firstChord;
    if (firstChord + 1 == n)
        return false;
    if (sineBetween(samples[firstChord + 1] - samples[firstChord], start) < kParallelSine)
        return false;

    QVector<QVector3D> normal(n, start);
    QVector<QVector3D> binormal(n, QVector3D());
    if (!isZero(t0)) {
        binormal[0] = QVector3D::crossProduct(t0, start).normalized();
        normal[0] = QVector3D::crossProduct(binormal[0], t0).normalized();
    }

    QVector3D chord = t0;
    QVector3D previousTangent = t0.normalized();
    for (int i = 1; i < n; ++i) {
        const QVector3D c = samples[i] - samples[i - 1];
        if (!isZero(c)) {
            chord = c;
            if (isZero(previousTangent))
                previousTangent = c.normalized();
        }
        const QVector3D nextChord = i < n - 1 ? samples[i + 1] - samples[i] : QVector3D();
        if (!isZero(chord)) {
            // Each chord weighted by the inverse of its length: the shorter
            // neighbour dominates.
            QVector3D x = chord;
            if (!isZero(nextChord))
                x = chord / chord.lengthSquared() + nextChord / nextChord.lengthSquared();
            const QVector3D tangent = x.normalized();
            double turn[9];
            rotationMatrixBetween(turn, previousTangent, tangent);
            normal[i] = mapVector3x3(turn, normal[i - 1]).normalized();
            binormal[i] = QVector3D::crossProduct(tangent, normal[i]).normalized();
            normal[i] = QVector3D::crossProduct(binormal[i], tangent).normalized();
            previousTangent = tangent;
        } else {
            normal[i] = normal[i - 1];
            binormal[i] = binormal[i - 1];
        }
        if (!isZero(nextChord))
            chord = nextChord;
    }

    for (int i = n - 2; i >= 0; --i)
        if (isZero(binormal[i]))
            binormal[i] = binormal[i + 1];

    // A curve that doubles back along a straight line turns its frame about
    // no axis, and samples that are not finite give no frame at all.
    for (int i = 0; i < n; ++i)
        if (!isUsableAxis(normal[i]) || !isUsableAxis(binormal[i]))
            return false;

    *normals = normal;
    *binormals = binormal;
    return true;
}
