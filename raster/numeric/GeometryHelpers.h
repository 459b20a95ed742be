#pragma once

#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QVector>
#include <QVector3D>

class QDomElement;
class QXmlStreamWriter;

// Stateless geometry shared by the measurement tools, reference lines, MPR
// views and 3-D tools. 3x3 matrices are 9 doubles and 4x4 matrices 16
// doubles, row-major, acting on column vectors. A missing point has all
// coordinates NaN.

QPointF ellipsePointToward(const QRectF &rect, const QPointF &point);
double distanceToEllipse(const QRectF &rect, const QPointF &point);
bool pointInEllipse(const QPointF &point, float a, float b, const QPointF &centre);
QPointF projectPointOnLine(const QLineF &line, const QPointF &point, bool clamp);
// Squared distance to the nearest segment; -1 for an empty polyline.
double distanceToPolyline(const QPointF &point, const QVector<QPointF> &polyline, bool closed);
bool intersectLineRect(const QRectF &rect, const QLineF &line, float *tNear, float *tFar);
// Where the plane of one image cuts the plane z = 0 of the target image,
// clipped to rect; an empty line when there is no such segment.
QLineF intersectPlaneWithRect(const double *targetMatrix, const double *planeMatrix, const QRectF &rect);
bool intersectLineCircle(float radius, const QLineF &line, float *t1, float *t2);
bool intersectLineCircle(float radius, float x1, float y1, float x2, float y2, float *t1, float *t2);
bool rayIntersectsBox(const float *box, const QVector3D &start, const QVector3D &end, float *tNear, float *tFar);
bool rayIntersectsBox(const float *box, const float *start, const float *end, float *tNear, float *tFar);

QPointF invalidPointF();
QVector3D invalidVector3D();
bool isFinite(const QPointF &point);
bool isFinite(const QVector3D &point);

double vectorLength(const QPointF &v);
double dotProduct(const QPointF &a, const QPointF &b);
QPointF midPoint(const QPointF &a, const QPointF &b);
QPointF normalized(const QPointF &v);

QVector3D mapVector3x3(const double *matrix, const QVector3D &v);
QVector3D mapPoint(const double *matrix, const QVector3D &point);
QVector3D mapVector(const double *matrix, const QVector3D &v);
void multiplyMatrix3x3(double *out, const double *a, const double *b);
void transposeMatrix3x3(double *matrix);
void transposeMatrix4x4(double *matrix);

// Columns: two unit vectors perpendicular to n, then n itself.
void orthonormalBasis(double *out, const QVector3D &n);
// Turns direction a towards b; angles beyond 90 degrees count as 90.
void rotationMatrixBetween(double *out, const QVector3D &a, const QVector3D &b);
// A vector parallel to the axis is returned unchanged.
QVector3D rotateAroundAxis(const QVector3D &axis, const QVector3D &v, double angleDegrees);
void directionRotationMatrix(double *out, const QVector3D &centre, const QVector3D &direction, double angleRadians);

QVector3D readPoint3D(const QDomElement &element);
void writePoint3D(const QVector3D &point, QXmlStreamWriter &writer);
