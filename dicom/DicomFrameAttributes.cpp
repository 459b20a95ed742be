/*
 * Maps a frame's pixels to patient space and back, and gives usable rescale and pixel shape values
 * where the stored ones are absent. The mappings first pass the directions through
 * isValidOrientation() and answer a zero point when it fails. Normal and spacings are worked out
 * anew on each call, so the public fields may change between calls.
 */
#include "DicomFrameAttributes.h"

#include "PatientVectorMath.h"

#include <cmath>

using namespace PatientVectorMath;

namespace {

bool nearUnit(float squaredLength)
{
    const float deviation = squaredLength - 1.0f;
    return deviation > -0.0001f && deviation < 0.0001f;
}

} // namespace

bool isValidOrientation(const Vector3d &rowDirection, const Vector3d &columnDirection)
{
    const QVector3D r = toFloat(rowDirection);
    const QVector3D c = toFloat(columnDirection);
    // For unit vectors the squared length of n is 1 - (r·c)², so the tolerance also bounds the
    // skew: r·c may reach about 0.01.
    const QVector3D n = QVector3D::crossProduct(r, c);
    return nearUnit(r.lengthSquared()) && nearUnit(c.lengthSquared()) && nearUnit(n.lengthSquared());
}

bool isValidOrientation(const std::array<double, 6> &orientation)
{
    return isValidOrientation(Vector3d(orientation.data()), Vector3d(orientation.data() + 3));
}

bool DicomFrameAttributes::isValid() const
{
    return isValidOrientation(rowDirection, columnDirection);
}

double DicomFrameAttributes::sliceLocation() const
{
    return dot(position, Vector3d::crossProduct(rowDirection, columnDirection));
}

float DicomFrameAttributes::rescaleSlope() const
{
    return m_rescaleSlope == 0.0f ? 1.0f : m_rescaleSlope;
}

float DicomFrameAttributes::rescaleIntercept() const
{
    return m_rescaleSlope == 0.0f ? 0.0f : m_rescaleIntercept;
}

void DicomFrameAttributes::setRescale(float slope, float intercept)
{
    m_rescaleSlope = slope;
    m_rescaleIntercept = intercept;
}

QVector3D DicomFrameAttributes::toPatient(const QVector3D &pixel) const
{
    if (!isValid() || pixelSpacing == 0.0f)
        return QVector3D();
    const QVector3D r = toFloat(rowDirection);
    const QVector3D c = toFloat(columnDirection);
    const QVector3D n = QVector3D::crossProduct(r, c);
    return toFloat(position) + spacingAlongX() * pixel.x() * r + pixelSpacing * (pixel.y() * c + pixel.z() * n);
}

QVector3D DicomFrameAttributes::fromPatient(const QVector3D &patient) const
{
    if (!isValid() || pixelSpacing == 0.0f)
        return QVector3D();
    // Dot products undo toPatient() only because r, c and n are perpendicular unit vectors; with
    // spacingAlongX() 0.25, an offset of 10 along r gives x = 40.
    const QVector3D r = toFloat(rowDirection);
    const QVector3D c = toFloat(columnDirection);
    const QVector3D n = QVector3D::crossProduct(r, c);
    const QVector3D d = patient - toFloat(position);
    return QVector3D(QVector3D::dotProduct(r, d) / spacingAlongX(), QVector3D::dotProduct(c, d) / pixelSpacing,
                     QVector3D::dotProduct(n, d) / pixelSpacing);
}

QPointF DicomFrameAttributes::inPlaneOrigin() const
{
    if (!isValid())
        return QPointF(0.0, 0.0);
    return QPointF(dot(rowDirection, position), dot(columnDirection, position));
}

double DicomFrameAttributes::pixelHeightOverWidth() const
{
    const double along = spacingAlongX();
    // Spacings 1.0 along y and 0.5 along x give 2. Equal spacings, also when pixelSpacingX is
    // absent, fall through, so a stored aspect ratio still counts.
    if (pixelSpacing > 0.0f && along > 0.0 && along != double(pixelSpacing))
        return double(pixelSpacing) / along;
    if (pixelAspectRatio > 0.0f && std::isfinite(pixelAspectRatio))
        return double(pixelAspectRatio);
    return 1.0;
}
