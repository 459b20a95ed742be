/*
 * Computes distances, projections and intersections for points, ellipses, lines, polylines, boxes
 * and planes, and builds small matrices. Most intersections are reported as parameters t along the
 * given line, 0 at its first point and 1 at its second, and are not limited to that range; the
 * plane cut returns a line instead, a null QLineF when there is none. Matrices are arrays in row
 * order, with the translation of a 4 x 4 one in elements 3, 7 and 11. The rotation builders share
 * a pattern: set up a frame around the axis, rotate by a simple matrix inside it, and change back.
 */
#include "GeometryHelpers.h"

#include <Halvex.h>
#include <primitives.h>

#include <QDomElement>
#include <QVector2D>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979323846;

// QVector3D holds floats; the frames below are built in double so that repeated cross products and
// roots lose less.
struct Vec3
{
    double x, y, z;
};

Vec3 toVec3(const QVector3D &v) { return { v.x(), v.y(), v.z() }; }
Vec3 cross(const Vec3 &a, const Vec3 &b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}
double lengthSquared(const Vec3 &v) { return v.x * v.x + v.y * v.y + v.z * v.z; }
// Normalised, or left at zero when the length is exactly zero.
Vec3 normalizedOrZero(const Vec3 &v)
{
    const double length = std::sqrt(lengthSquared(v));
    if (length == 0.0)
        return v;
    return { v.x / length, v.y / length, v.z / length };
}

// Writes three axes as rows. With orthonormal rows the matrix turns a vector into its coordinates
// along those axes, and its transpose turns them back.
void setRows(double *m, const Vec3 &r0, const Vec3 &r1, const Vec3 &r2)
{
    const double values[16] = {
        r0.x, r0.y, r0.z, 0.0,
        r1.x, r1.y, r1.z, 0.0,
        r2.x, r2.y, r2.z, 0.0,
        0.0, 0.0, 0.0, 1.0,
    };
    std::copy(values, values + 16, m);
}

// The slab range of one axis; a NaN parameter (a line along an edge) leaves
// the axis unbounded.
void slab(double t1, double t2, double *tMin, double *tMax)
{
    if (std::isnan(t1) || std::isnan(t2)) {
        *tMin = -std::numeric_limits<double>::infinity();
        *tMax = std::numeric_limits<double>::infinity();
        return;
    }
    *tMin = std::min(t1, t2);
    *tMax = std::max(t1, t2);
}

// Gives one end of the range per call. NaN comes from 0 / 0, when the ray runs parallel to a face
// and starts exactly in its plane.
float slabF(float t1, float t2, bool wantMax)
{
    if (std::isnan(t1) || std::isnan(t2))
        return wantMax ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return wantMax ? std::max(t1, t2) : std::min(t1, t2);
}

} // namespace

QPointF ellipsePointToward(const QRectF &rect, const QPointF &point)
{
    // A rectangle drawn backwards has negative sizes; the semi-axes must not.
    const double a = std::abs(rect.width()) / 2.0;
    const double b = std::abs(rect.height()) / 2.0;
    const QPointF centre = rect.center();
    const QPointF d = point - centre;
    // Swapping the semi-axes into atan2 gives the ellipse's parameter, not the plain angle, which
    // puts the result on the ray from the centre through the point: a = 4, b = 2, d = (4, 4) give
    // about (1.79, 1.79). A point at the centre gives angle 0 and so the offset (a, 0).
    const double theta = std::atan2(d.y() * a, d.x() * b);
    return centre + QPointF(a * std::cos(theta), b * std::sin(theta));
}

// Measured along the ray from the centre, not to the nearest point of the ellipse: exact for a
// circle, otherwise never less than the true distance. It has no sign, so inside and outside look
// alike.
double distanceToEllipse(const QRectF &rect, const QPointF &point)
{
    return vectorLength(point - ellipsePointToward(rect, point));
}

// a and b are semi-axes, and the outline counts as inside. A zero semi-axis makes the quotient
// infinite or NaN, so the answer is false.
bool pointInEllipse(const QPointF &point, float a, float b, const QPointF &centre)
{
    const float u = (float(point.x()) - float(centre.x())) / a;
    const float v = (float(point.y()) - float(centre.y())) / b;
    return u * u + v * v <= 1.0f;
}

// For the line (0, 0)-(10, 0) and the point (15, 3), t is 1.5: the result is (15, 0), or the end
// point (10, 0) when clamped. A line without length gives its first point.
QPointF projectPointOnLine(const QLineF &line, const QPointF &point, bool clamp)
{
    const QVector2D p1(line.p1());
    const QVector2D direction = QVector2D(line.p2()) - p1;
    const float lengthSquared = QVector2D::dotProduct(direction, direction);
    if (lengthSquared == 0.0f)
        return line.p1();
    float t = QVector2D::dotProduct(QVector2D(point) - p1, direction) / lengthSquared;
    if (clamp) {
        if (t < 0.0f)
            return line.p1();
        if (t > 1.0f)
            return line.p2();
    }
    return (p1 + t * direction).toPointF();
}

// The result is a squared distance, 25 for a lone vertex that is 3 and 4 away, or -1 for an empty
// polyline.
double distanceToPolyline(const QPointF &point, const QVector<QPointF> &polyline, bool closed)
{
    const int count = polyline.size();
    if (count == 0)
        return -1.0;
    const QPointF toFirst = point - polyline.first();
    // Starting from the first vertex gives a result even when there is no segment or each one is
    // skipped below.
    double best = dotProduct(toFirst, toFirst);
    const double p[2] = { point.x(), point.y() };
    const int segments = closed ? count : count - 1;
    for (int i = 0; i < segments; ++i) {
        const QPointF &start = polyline.at(i);
        // The remainder joins the last vertex to the first; it matters only for a closed polyline.
        const QPointF &end = polyline.at((i + 1) % count);
        // A segment without length has no direction to project on.
        if (std::abs(end.x() - start.x()) <= 1e-12 && std::abs(end.y() - start.y()) <= 1e-12)
            continue;
        const double a[2] = { start.x(), start.y() };
        const double b[2] = { end.x(), end.y() };
        double t = 0.0;
        best = std::min(best, squaredDistanceToSegment2D(a, b, p, &t));
    }
    return best;
}

// Treats the line as endless. For a rectangle from 0 to 10 on both axes, the line (-5, 5)-(5, 5)
// gives 0.5 and 1.5. Touching a single corner is not a hit, since tFar must exceed tNear. For a
// line without length the outputs are not written.
bool intersectLineRect(const QRectF &rect, const QLineF &line, float *tNear, float *tFar)
{
    const double dx = line.dx();
    const double dy = line.dy();
    if (dx == 0.0 && dy == 0.0)
        return false;
    // A zero dx gives an infinite inverse on purpose: between the edges the two products are
    // infinities of opposite sign and leave x unbounded, while beside the rectangle they have the
    // same sign and the range is empty.
    const double inverseX = 1.0 / dx;
    const double inverseY = 1.0 / dy;
    double xMin, xMax, yMin, yMax;
    slab((rect.left() - line.x1()) * inverseX, (rect.right() - line.x1()) * inverseX, &xMin, &xMax);
    slab((rect.top() - line.y1()) * inverseY, (rect.bottom() - line.y1()) * inverseY, &yMin, &yMax);
    *tNear = float(std::max(xMin, yMin));
    *tFar = float(std::min(xMax, yMax));
    return *tFar > *tNear;
}

// Reduces the plane to n . p = delta in target coordinates and keeps its cut with z = 0, which is
// n[0] * x + n[1] * y = delta. That line is then clipped to the rectangle.
QLineF intersectPlaneWithRect(const double *targetMatrix, const double *planeMatrix, const QRectF &rect)
{
    double inverse[16];
    std::copy(planeMatrix, planeMatrix + 16, inverse);
    // A singular plane matrix has no origin to take: no line.
    if (hxMatrixInvert(inverse) != HXNoError)
        return QLineF();

    // The third row of the plane matrix is the normal and the last column of its inverse the
    // plane's origin. The fourth component is 0 for a direction and 1 for a point. Since the
    // normal is mapped like any direction, targetMatrix has to preserve angles.
    const double normal[4] = { planeMatrix[8], planeMatrix[9], planeMatrix[10], 0.0 };
    const double origin[4] = { inverse[3], inverse[7], inverse[11], 1.0 };
    double n[4];
    double o[4];
    hxMatrixTransformVector(n, targetMatrix, normal);
    hxMatrixTransformVector(o, targetMatrix, origin);

    const double delta = n[0] * o[0] + n[1] * o[1] + n[2] * o[2];
    const bool smallX = std::abs(n[0]) < 1e-6;
    const bool smallY = std::abs(n[1]) < 1e-6;
    // The plane is parallel to z = 0, so there is no single line to return.
    if (smallX && smallY)
        return QLineF();

    // Divides by the larger component for a stable base point: n = (1, 0, 0) with delta 5 gives
    // base (5, 0) and direction (0, 1), which a rectangle from 0 to 10 clips to (5, 0)-(5, 10).
    const QPointF base = std::abs(n[1]) > std::abs(n[0]) ? QPointF(0.0, delta / n[1]) : QPointF(delta / n[0], 0.0);
    const QPointF direction(-n[1], n[0]);
    // An empty rectangle means no clipping: the returned segment only marks position and
    // direction.
    if (!rect.isValid())
        return QLineF(base, base + direction);

    // A line along one axis never crosses that axis's edges; it misses the
    // rectangle when it runs beside it.
    if (smallY && (base.x() < rect.left() || base.x() > rect.right()))
        return QLineF();
    if (smallX && (base.y() < rect.top() || base.y() > rect.bottom()))
        return QLineF();

    double tNear = -std::numeric_limits<double>::infinity();
    double tFar = std::numeric_limits<double>::infinity();
    if (!smallY) {
        const double t1 = (rect.left() - base.x()) / -n[1];
        const double t2 = (rect.right() - base.x()) / -n[1];
        tNear = std::min(t1, t2);
        tFar = std::max(t1, t2);
    }
    if (!smallX) {
        const double t1 = (rect.top() - base.y()) / n[0];
        const double t2 = (rect.bottom() - base.y()) / n[0];
        tNear = std::max(tNear, std::min(t1, t2));
        tFar = std::min(tFar, std::max(t1, t2));
    }
    // Equal parameters pass, so a line through just a corner comes back with zero length.
    if (tNear > tFar)
        return QLineF();
    return QLineF(base + tNear * direction, base + tFar * direction);
}

// The circle is centred on the origin, so callers must shift the line first. Solves a * t * t + 2
// * b * t + c = 0: radius 5 and (-10, 0)-(10, 0) give 0.25 and 0.75. A tangent counts as a hit
// with t1 equal to t2; on a miss the outputs are not written.
bool intersectLineCircle(float radius, float x1, float y1, float x2, float y2, float *t1, float *t2)
{
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    const float a = dx * dx + dy * dy;
    const float b = x1 * dx + y1 * dy;
    const float c = x1 * x1 + y1 * y1 - radius * radius;
    const float discriminant = b * b - a * c;
    if (discriminant < 0.0f)
        return false;
    const float root = std::sqrt(discriminant);
    *t1 = (-b - root) / a;
    *t2 = (-b + root) / a;
    return true;
}

bool intersectLineCircle(float radius, const QLineF &line, float *t1, float *t2)
{
    return intersectLineCircle(radius, float(line.x1()), float(line.y1()), float(line.x2()), float(line.y2()), t1, t2);
}

// box holds three coordinates of one corner, then three of the opposite one. A box from 0 to 10
// with start (5, 5, -10) and end (5, 5, 10) gives 0.5 and 1. Hits behind the start are accepted
// with negative parameters, so a caller who cares must look at tFar.
bool rayIntersectsBox(const float *box, const float *start, const float *end, float *tNear, float *tFar)
{
    float nearest = -std::numeric_limits<float>::infinity();
    float farthest = std::numeric_limits<float>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        const float extent = end[axis] - start[axis];
        const float t1 = (box[axis] - start[axis]) / extent;
        const float t2 = (box[axis + 3] - start[axis]) / extent;
        nearest = std::max(nearest, slabF(t1, t2, false));
        farthest = std::min(farthest, slabF(t1, t2, true));
    }
    *tNear = nearest;
    *tFar = farthest;
    return farthest > nearest;
}

bool rayIntersectsBox(const float *box, const QVector3D &start, const QVector3D &end, float *tNear, float *tFar)
{
    const float s[3] = { start.x(), start.y(), start.z() };
    const float e[3] = { end.x(), end.y(), end.z() };
    return rayIntersectsBox(box, s, e, tNear, tFar);
}

// Marks a missing point. Test for it with isFinite, since NaN does not compare equal even to
// itself.
QPointF invalidPointF()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return QPointF(nan, nan);
}

QVector3D invalidVector3D()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return QVector3D(nan, nan, nan);
}

bool isFinite(const QPointF &point)
{
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

bool isFinite(const QVector3D &point)
{
    return std::isfinite(point.x()) && std::isfinite(point.y()) && std::isfinite(point.z());
}

double vectorLength(const QPointF &v)
{
    return std::sqrt(v.x() * v.x() + v.y() * v.y());
}

double dotProduct(const QPointF &a, const QPointF &b)
{
    return a.x() * b.x() + a.y() * b.y();
}

QPointF midPoint(const QPointF &a, const QPointF &b)
{
    return a + (b - a) * 0.5;
}

// A zero vector stays zero instead of turning into NaN.
QPointF normalized(const QPointF &v)
{
    const double length = vectorLength(v);
    if (length == 0.0)
        return QPointF(0.0, 0.0);
    return v / length;
}

QVector3D mapVector3x3(const double *m, const QVector3D &v)
{
    const double x = v.x();
    const double y = v.y();
    const double z = v.z();
    return QVector3D(float(m[0] * x + m[1] * y + m[2] * z),
                     float(m[3] * x + m[4] * y + m[5] * z),
                     float(m[6] * x + m[7] * y + m[8] * z));
}

// Adds the translation and ignores the bottom row, so the matrix must be affine; there is no
// division by w. mapVector leaves the translation out as well, as directions need.
QVector3D mapPoint(const double *m, const QVector3D &point)
{
    const double x = point.x();
    const double y = point.y();
    const double z = point.z();
    return QVector3D(float(m[0] * x + m[1] * y + m[2] * z + m[3]),
                     float(m[4] * x + m[5] * y + m[6] * z + m[7]),
                     float(m[8] * x + m[9] * y + m[10] * z + m[11]));
}

QVector3D mapVector(const double *m, const QVector3D &v)
{
    const double x = v.x();
    const double y = v.y();
    const double z = v.z();
    return QVector3D(float(m[0] * x + m[1] * y + m[2] * z),
                     float(m[4] * x + m[5] * y + m[6] * z),
                     float(m[8] * x + m[9] * y + m[10] * z));
}

void multiplyMatrix3x3(double *out, const double *a, const double *b)
{
    // Collected in a local array first, so out may be the same array as a or b.
    double result[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            result[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
    std::copy(result, result + 9, out);
}

void transposeMatrix3x3(double *m)
{
    std::swap(m[1], m[3]);
    std::swap(m[2], m[6]);
    std::swap(m[5], m[7]);
}

void transposeMatrix4x4(double *m)
{
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c)
            std::swap(m[4 * r + c], m[4 * c + r]);
}

// Fills the columns of out with a, b and the normal, a right-handed set. The normal must already
// have unit length, as it is copied unchanged. (0, 0, 1) gives the identity.
void orthonormalBasis(double *out, const QVector3D &normal)
{
    const Vec3 n = toVec3(normal);
    const Vec3 u1 = { n.z, 0.0, -n.x }; // (0, 1, 0) x n
    const Vec3 u2 = { 0.0, n.z, -n.y }; // n x (1, 0, 0)
    Vec3 a;
    Vec3 b;
    // Each candidate vanishes when the normal is parallel to the axis it was crossed with, so the
    // longer one is normalised. The swapped cross product in the other branch keeps the set
    // right-handed.
    if (lengthSquared(u1) > lengthSquared(u2)) {
        a = normalizedOrZero(u1);
        b = cross(n, a);
    } else {
        b = normalizedOrZero(u2);
        a = cross(b, n);
    }
    const double values[9] = { a.x, b.x, n.x, a.y, b.y, n.y, a.z, b.z, n.z };
    std::copy(values, values + 9, out);
}

// Builds the rotation that takes a to b, both of unit length, since their dot product is used
// directly as the cosine.
void rotationMatrixBetween(double *out, const QVector3D &a, const QVector3D &b)
{
    const Vec3 c = cross(toVec3(b), toVec3(a));
    const float dot = QVector3D::dotProduct(a, b);
    // The lower bound 0 makes directions more than 90 degrees apart turn by 90.
    const double cosine = std::min(1.0, std::max(0.0, double(dot)));
    const double sine = std::sqrt(1.0 - cosine * cosine);
    // The directions practically coincide: their cross product is too short to give a reliable
    // axis.
    if (std::abs(1.0 - std::abs(cosine)) < 1e-6) {
        const double identity[9] = { 1, 0, 0, 0, 1, 0, 0, 0, 1 };
        std::copy(identity, identity + 9, out);
        return;
    }
    // Turns by the negative angle about z. As the axis is b x a, the reverse of the usual order,
    // the two reversals cancel: (1, 0, 0) and (0, 1, 0) give a matrix that maps the first to the
    // second.
    const double g[9] = { cosine, sine, 0.0, -sine, cosine, 0.0, 0.0, 0.0, 1.0 };
    const Vec3 axis = normalizedOrZero(c);
    double f[9];
    orthonormalBasis(f, QVector3D(float(axis.x), float(axis.y), float(axis.z)));
    double fg[9];
    multiplyMatrix3x3(fg, f, g);
    // f is orthonormal, so its transpose is its inverse. It may be transposed in place only now,
    // after fg has used the original.
    transposeMatrix3x3(f);
    multiplyMatrix3x3(out, fg, f);
}

QVector3D rotateAroundAxis(const QVector3D &axis, const QVector3D &v, double angleDegrees)
{
    const Vec3 n = normalizedOrZero(toVec3(axis));
    // s is perpendicular to both the axis and v, and u is the direction of v's part across the
    // axis. In the frame n, u, s the turn is therefore a plain rotation about x.
    const Vec3 s = normalizedOrZero(cross(n, toVec3(v)));
    const Vec3 u = cross(s, n);

    double frame[16];
    setRows(frame, n, u, s);
    double inverse[16];
    std::copy(frame, frame + 16, inverse);
    // Parallel to the axis (or a zero axis): the frame is singular and the
    // rotation cannot move the vector anyway.
    if (hxMatrixInvert(inverse) != HXNoError)
        return v;

    double rotation[16];
    hxMatrixRotation(rotation, HXXAxis, angleDegrees * kPi / 180.0);
    double step[16];
    double combined[16];
    // Into the frame, turn, and back out; the order of the two products matters.
    hxMatrixMultiply(step, rotation, frame);
    hxMatrixMultiply(combined, inverse, step);
    const double in[4] = { v.x(), v.y(), v.z(), 0.0 };
    double out[4];
    hxMatrixTransformVector(out, combined, in);
    return QVector3D(float(out[0]), float(out[1]), float(out[2]));
}

// Rotates about the line through centre along direction. The angle is in radians, unlike the
// degrees of rotateAroundAxis.
void directionRotationMatrix(double *out, const QVector3D &centre, const QVector3D &direction, double angleRadians)
{
    const Vec3 d = normalizedOrZero(toVec3(direction));
    const Vec3 u1 = cross(d, { 1.0, 0.0, 0.0 });
    const Vec3 u2 = cross(d, { 0.0, 1.0, 0.0 });
    // The longer cross product is the one whose axis is farther from the direction: for (1, 0, 0),
    // u1 vanishes and u2 gives (0, 0, 1).
    const Vec3 w = normalizedOrZero(lengthSquared(u1) > lengthSquared(u2) ? u1 : u2);
    const Vec3 v = cross(w, d);

    double frame[16];
    setRows(frame, d, v, w);
    double frameTransposed[16];
    std::copy(frame, frame + 16, frameTransposed);
    // The transpose serves as the inverse, which holds because the rows are orthonormal.
    transposeMatrix4x4(frameTransposed);

    double toOrigin[16];
    double back[16];
    double rotation[16];
    hxMatrixTranslation(toOrigin, -centre.x(), -centre.y(), -centre.z());
    hxMatrixTranslation(back, centre.x(), centre.y(), centre.z());
    hxMatrixRotation(rotation, HXXAxis, angleRadians);

    double first[16];
    double second[16];
    double third[16];
    // Moves the centre to the origin, enters the frame, turns, leaves the frame and moves back,
    // each new step multiplied on the left.
    hxMatrixMultiply(first, frame, toOrigin);
    hxMatrixMultiply(second, rotation, first);
    hxMatrixMultiply(third, frameTransposed, second);
    hxMatrixMultiply(out, back, third);
}

QVector3D readPoint3D(const QDomElement &element)
{
    // toDouble gives 0 for a missing or malformed text.
    return QVector3D(float(element.attribute(QStringLiteral("x")).toDouble()),
                     float(element.attribute(QStringLiteral("y")).toDouble()),
                     float(element.attribute(QStringLiteral("z")).toDouble()));
}

// Writes the attributes readPoint3D looks for, but with six significant digits, so 1234.567 is
// read back as 1234.57.
void writePoint3D(const QVector3D &point, QXmlStreamWriter &writer)
{
    writer.writeStartElement(QStringLiteral("point"));
    writer.writeAttribute(QStringLiteral("x"), QString::number(point.x(), 'g', 6));
    writer.writeAttribute(QStringLiteral("y"), QString::number(point.y(), 'g', 6));
    writer.writeAttribute(QStringLiteral("z"), QString::number(point.z(), 'g', 6));
    writer.writeEndElement();
}
