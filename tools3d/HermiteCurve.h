#pragma once

#include <QVector>
#include <QVector3D>

// 1/delta in single precision; 0 where delta rounds to 0 as a float, so a
// zero-length span adds nothing to a tangent.
float guardedReciprocal(double delta);

// The interpolating cubic Hermite curve through a polyline: centripetal
// knots (k0 = 0, each span as long as the square root of its chord) and
// finite-difference tangents. Points are kept flattened, dimension values
// each, in double precision.
//
// Queries remember the span of the last lookup, so one object must not be
// queried from two threads at once.
class HermiteCurve
{
public:
    explicit HermiteCurve(const QVector<QVector3D> &points);

    int pointCount() const { return m_knots.size(); }
    QVector<double> knots() const { return m_knots; }
    QVector<QVector3D> points() const;
    QVector<QVector3D> tangents() const;

    // The point at t; outside [k0, kn-1] the first or last span's cubic goes on.
    QVector3D pointAt(double t);
    // The same in double precision: dimension values into out.
    void valueAt(double t, double *out);
    // The derivative with respect to the parameter.
    QVector3D derivativeAt(double t);

    // The next parameter after t at which the curve is still within tol of
    // the point reached along the tangent from t (at the curve's own speed).
    // The last knot at or beyond it; t itself for tol 0.
    double advanceParameter(double t, double tol);

    // The span j' >= start (the first one) or <= start (going down) that holds t.
    int findKnotSpanForward(int start, double t) const;
    int findKnotSpanBackward(int start, double t) const;

private:
    void computeKnots();
    void computeTangents();
    void lookUpSpan(double t);
    void setSpan(int span);
    bool spanHasLength(int span) const { return m_knots[span] < m_knots[span + 1]; }
    void evaluate(int span, double t, double *value);
    void evaluateDerivative(int span, double t, double *derivative);
    double deviationSquared(int span, double t0, const double *p0, const double *d0, double t);
    double step(int span, double t0, double tEnd, double dt, double tol);

    QVector<double> m_points;
    QVector<double> m_knots;
    QVector<double> m_tangents;
    int m_dimension = 3;
    int m_span = 0;
    double m_lastParameter = 0.0;
    double m_spanStart = 0.0;
    double m_spanEnd = 0.0;
    // P0, D0 and the trial point of one step, and room for one more value.
    QVector<double> m_scratch;
};
