/*
 * Turns the box matrix, which maps the unit box into place, into clipping planes and tests points
 * against the same box. resetClippingBox resets the geometry first, because applyClippingBox
 * derives the planes from it. setBoxCenter only stores the centre and leaves the planes alone.
 */
#include "ClippingBoxView.h"

#include "UnitBox.h"

#include <cmath>

ClippingBoxView::ClippingBoxView() = default;

ClippingBoxView::~ClippingBoxView() = default;

void ClippingBoxView::resetClippingBox()
{
    resetClippingBoxGeometry();
    applyClippingBox();
    beginInteraction();
    endInteraction();
}

void ClippingBoxView::setBoxCenter(double x, double y, double z)
{
    m_boxCenter = QVector3D(float(x), float(y), float(z));
}

void ClippingBoxView::applyClippingBox()
{
    // A flat box would give planes of no direction (NaN after normalising)
    // that clip everything or nothing.
    bool invertible = false;
    m_boxMatrix.inverted(&invertible);
    if (!invertible)
        return;

    // All planes are computed before the first is set, so a bad face leaves the previous set
    // whole.
    double planes[UnitBox::FaceCount][4];
    for (int face = 0; face < UnitBox::FaceCount; ++face) {
        const double inward[3] = { -UnitBox::OutwardNormals[face][0], -UnitBox::OutwardNormals[face][1],
                                   -UnitBox::OutwardNormals[face][2] };
        double n[3];
        m_boxMatrix.mapVector(inward, n);
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (!(length > 0.0) || !std::isfinite(length))
            return;
        double p[3];
        m_boxMatrix.mapPoint(UnitBox::Corners[UnitBox::firstCorner(face)], p);
        for (int k = 0; k < 3; ++k)
            planes[face][k] = n[k] / length;
        // The offset is the corner's distance along the unit normal: normal (1, 0, 0) and a corner
        // at x = 10 give 10.
        planes[face][3] = planes[face][0] * p[0] + planes[face][1] * p[1] + planes[face][2] * p[2];
        if (!std::isfinite(planes[face][3]))
            return;
    }
    for (int face = 0; face < UnitBox::FaceCount; ++face)
        setClippingPlane(face, planes[face][0], planes[face][1], planes[face][2], planes[face][3]);
}

bool ClippingBoxView::isClipped(const QVector3D &point) const
{
    if (!m_clippingEnabled)
        return false;
    bool invertible = false;
    const Matrix4d inverse = m_boxMatrix.inverted(&invertible);
    if (!invertible)
        return false;
    const double p[3] = { point.x(), point.y(), point.z() };
    double q[3];
    // Back in unit box coordinates, inside means 0 to 1 with the faces included. For a box from x
    // = 10 to 30, x = 35 maps to 1.25 and is clipped.
    inverse.mapPoint(p, q);
    for (double c : q) {
        if (c < 0.0 || c > 1.0)
            return true;
    }
    return false;
}
