/*
 * Works out where a frame lies from two sources: the frame's own entry when it is valid, else the
 * object-wide position, orientation and slice thickness. The choice is made per frame, so valid
 * and invalid entries may mix in one object. computeFrameSpacing walks the frames through
 * framePosition to see whether they form an even stack.
 */
#include "ImagePixelInfo.h"

#include "PatientVectorMath.h"

#include <cmath>

using namespace PatientVectorMath;

std::array<double, 6> ImagePixelInfo::frameOrientation(int frame) const
{
    const bool own = entryIsValid(frame);
    const Vector3d &r = own ? frames.at(frame).rowDirection : rowDirection;
    const Vector3d &c = own ? frames.at(frame).columnDirection : columnDirection;
    return {r.x, r.y, r.z, c.x, c.y, c.z};
}

bool ImagePixelInfo::hasValidOrientation(int frame) const
{
    return entryIsValid(frame) || isValidOrientation(rowDirection, columnDirection);
}

Vector3d ImagePixelInfo::framePosition(int frame) const
{
    if (entryIsValid(frame))
        return frames.at(frame).position;
    // Frame 0, or a thickness of 0, gets the object's position unchanged. With thickness 2.5,
    // frame 3 lies 7.5 against the normal.
    if (frame > 0 && sliceThickness > 0.0f) {
        const Vector3d normal = Vector3d::crossProduct(rowDirection, columnDirection);
        return sum(position, scaled(normal, -double(frame) * double(sliceThickness)));
    }
    return position;
}

double ImagePixelInfo::frameSliceLocation(int frame) const
{
    if (entryIsValid(frame))
        return frames.at(frame).sliceLocation();
    // Falls as the frame number rises, matching framePosition's steps against the normal: location
    // 10 and thickness 2 give 4 for frame 3.
    return double(sliceLocation) - double(frame) * double(sliceThickness);
}

// On false, spacing is left as the caller set it.
bool ImagePixelInfo::computeFrameSpacing(double &spacing) const
{
    const int count = frames.size();
    if (count < 2)
        return false;
    const bool firstValid = frames.at(0).isValid();
    if (!firstValid && !isValidOrientation(rowDirection, columnDirection))
        return false;

    const QVector3D r0 = toFloat(firstValid ? frames.at(0).rowDirection : rowDirection);
    const QVector3D c0 = toFloat(firstValid ? frames.at(0).columnDirection : columnDirection);
    const QVector3D normal = QVector3D::crossProduct(r0, c0);
    QVector3D previous = toFloat(firstValid ? frames.at(0).position : position);

    float first = 0.0f;
    for (int i = 1; i < count; ++i) {
        const QVector3D current = toFloat(framePosition(i));
        const bool valid = frames.at(i).isValid();
        const QVector3D ri = toFloat(valid ? frames.at(i).rowDirection : rowDirection);
        const QVector3D ci = toFloat(valid ? frames.at(i).columnDirection : columnDirection);
        // Written so that a NaN direction fails too.
        if (!(std::fabs(QVector3D::dotProduct(r0, ri) - 1.0f) <= 0.0001f)
            || !(std::fabs(QVector3D::dotProduct(c0, ci) - 1.0f) <= 0.0001f))
            return false;
        const float distance = QVector3D::dotProduct(current - previous, normal);
        // With two frames this is the only step, so no later comparison would catch a NaN or
        // infinite distance.
        if (i == 1) {
            if (!std::isfinite(distance))
                return false;
            // Keeps its sign. Later steps may differ from it by a ten-thousandth: 0.00025 for a
            // first step of -2.5.
            first = distance;
        } else if (!(std::fabs(first - distance) <= 0.0001f * std::fabs(first))) {
            // Relative to the size of the first step whatever its sign, so a
            // descending stack is checked as strictly as an ascending one; a
            // NaN position never passes.
            return false;
        }
        previous = current;
    }
    spacing = first;
    return true;
}
