/*
 * Builds a cubic Hermite curve in the constructor, then answers queries by parameter. A query
 * picks a span through lookUpSpan, which starts from the span cached by the one before, and
 * evaluates that span's cubic from its two end points and two tangents. advanceParameter works on
 * the same cached span: step proposes a parameter and halves its distance until the cubic stays
 * close to its tangent line. Spans without length, left by repeated points, are passed over by the
 * searches and guarded against wherever a span length is a divisor.
 */
#include "HermiteCurve.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds of one step: the first trial and up to 12 halvings of it.
constexpr int kStepRounds = 13;

} // namespace

float guardedReciprocal(double delta)
{
    // Tested after narrowing: 1e-50 is not zero as a double but becomes 0 as a float, and dividing
    // by that would give infinity.
    const float single = float(delta);
    if (single == 0.0f)
        return 0.0f;
    return 1.0f / single;
}

HermiteCurve::HermiteCurve(const QVector<QVector3D> &points) : m_dimension(3), m_scratch(4 * 3)
{
    m_points.reserve(points.size() * m_dimension);
    for (const QVector3D &point : points) {
        m_points.append(point.x());
        m_points.append(point.y());
        m_points.append(point.z());
    }
    // The knots come first: the tangents divide by knot differences, and pointCount() is the
    // number of knots.
    computeKnots();
    computeTangents();
}

QVector<QVector3D> HermiteCurve::points() const
{
    QVector<QVector3D> result;
    result.reserve(pointCount());
    for (int i = 0; i < pointCount(); ++i) {
        const double *p = m_points.constData() + i * m_dimension;
        result.append(QVector3D(float(p[0]), float(p[1]), float(p[2])));
    }
    return result;
}

QVector<QVector3D> HermiteCurve::tangents() const
{
    QVector<QVector3D> result;
    result.reserve(m_tangents.size() / m_dimension);
    for (int i = 0; i + m_dimension <= m_tangents.size(); i += m_dimension) {
        const double *m = m_tangents.constData() + i;
        result.append(QVector3D(float(m[0]), float(m[1]), float(m[2])));
    }
    return result;
}

void HermiteCurve::computeKnots()
{
    // Counted from the coordinates, because pointCount() reads the knots that are still to be
    // built here.
    const int n = m_points.size() / m_dimension;
    m_knots.clear();
    if (n == 0)
        return;
    m_knots.reserve(n);
    m_knots.append(0.0);
    for (int i = 1; i < n; ++i) {
        const double *a = m_points.constData() + (i - 1) * m_dimension;
        const double *b = m_points.constData() + i * m_dimension;
        double squared = 0.0;
        for (int d = 0; d < m_dimension; ++d)
            squared += (b[d] - a[d]) * (b[d] - a[d]);
        // The inner root gives the chord, the outer one the span: chords of 4 and 9 give the knots
        // 0, 2, 5. A repeated point repeats its knot.
        m_knots.append(m_knots.last() + std::sqrt(std::sqrt(squared)));
    }
    m_span = 0;
    m_spanStart = m_spanEnd = 0.0;
    if (n >= 2) {
        m_spanStart = m_knots[0];
        m_spanEnd = m_knots[1];
    }
}

void HermiteCurve::computeTangents()
{
    const int n = pointCount();
    // Also sets the size, so a single point still gets one zero tangent.
    m_tangents.fill(0.0, n * m_dimension);
    if (n < 2)
        return;
    const double *p = m_points.constData();
    const double *k = m_knots.constData();
    double *m = m_tangents.data();
    const int dim = m_dimension;
    const double first = guardedReciprocal(k[1] - k[0]);
    const double last = guardedReciprocal(k[n - 1] - k[n - 2]);
    for (int d = 0; d < dim; ++d) {
        // The two ends have one neighbour each, so their tangents are one-sided slopes.
        m[d] = (p[dim + d] - p[d]) * first;
        m[(n - 1) * dim + d] = (p[(n - 1) * dim + d] - p[(n - 2) * dim + d]) * last;
    }
    for (int i = 1; i < n - 1; ++i) {
        const double before = guardedReciprocal(k[i] - k[i - 1]);
        const double after = guardedReciprocal(k[i + 1] - k[i]);
        for (int d = 0; d < dim; ++d) {
            const double in = (p[i * dim + d] - p[(i - 1) * dim + d]) * before;
            const double out = (p[(i + 1) * dim + d] - p[i * dim + d]) * after;
            // The plain mean of both slopes. Next to a repeated point one of them is 0, so the
            // tangent is half the other slope.
            m[i * dim + d] = 0.5 * (in + out);
        }
    }
}

int HermiteCurve::findKnotSpanForward(int start, double t) const
{
    const int n = pointCount();
    if (n < 2)
        return 0;
    // A t equal to a knot belongs to the span that starts there. The span's own start is not
    // tested, so a t before it also gets the first span with a length.
    for (int j = std::max(start, 0); j <= n - 2; ++j)
        if (t < m_knots[j + 1] && spanHasLength(j))
            return j;
    // Past the end: the last span with a length, so that repeated last
    // points never leave a zero-length span to extend.
    for (int j = n - 2; j >= 0; --j)
        if (spanHasLength(j))
            return j;
    // All points coincide: a valid index all the same, and evaluate returns that span's start
    // point.
    return n - 2;
}

int HermiteCurve::findKnotSpanBackward(int start, double t) const
{
    const int n = pointCount();
    if (n < 2)
        return 0;
    // Here the start knot is tested and the end is not: the caller comes from a later span.
    for (int j = std::min(start, n - 2); j >= 0; --j)
        if (m_knots[j] <= t && spanHasLength(j))
            return j;
    for (int j = 0; j <= n - 2; ++j)
        if (spanHasLength(j))
            return j;
    return 0;
}

// Needs 0 <= span <= pointCount() - 2, as it reads the knot after the span too.
void HermiteCurve::setSpan(int span)
{
    m_span = span;
    m_spanStart = m_knots[span];
    m_spanEnd = m_knots[span + 1];
}

void HermiteCurve::lookUpSpan(double t)
{
    m_lastParameter = t;
    if (pointCount() < 2)
        return;
    // A t on either boundary keeps the cached span; neighbouring cubics meet there in the same
    // point.
    if (t > m_spanEnd)
        setSpan(findKnotSpanForward(m_span, t));
    else if (t < m_spanStart)
        setSpan(findKnotSpanBackward(m_span, t));
    else if (!(m_spanStart < m_spanEnd))
        // The first span of a curve that starts with a repeated point has
        // no length: the span that follows it holds t.
        setSpan(findKnotSpanForward(m_span, t));
}

void HermiteCurve::evaluate(int span, double t, double *value)
{
    const int dim = m_dimension;
    const double *p0 = m_points.constData() + span * dim;
    const double *p1 = p0 + dim;
    const double delta = m_knots[span + 1] - m_knots[span];
    // Avoids 0/0 on a repeated point; written negated so that a NaN length is caught too.
    if (!(delta > 0.0)) {
        std::copy(p0, p0 + dim, value);
        return;
    }
    const double *m0 = m_tangents.constData() + span * dim;
    const double *m1 = m0 + dim;
    const double s = (t - m_knots[span]) / delta;
    const double s2 = s * s;
    const double s3 = s2 * s;
    // Tangents are per unit of parameter, hence the factor delta on their weights. At s = 0 the
    // result is p0, at s = 1 it is p1; at s = 0.5 the weights are 0.5, 0.125 * delta, 0.5 and
    // -0.125 * delta.
    const double h00 = 2.0 * s3 - 3.0 * s2 + 1.0;
    const double h10 = (s3 - 2.0 * s2 + s) * delta;
    const double h01 = 3.0 * s2 - 2.0 * s3;
    const double h11 = (s3 - s2) * delta;
    for (int d = 0; d < dim; ++d)
        value[d] = p0[d] * h00 + m0[d] * h10 + p1[d] * h01 + m1[d] * h11;
}

void HermiteCurve::evaluateDerivative(int span, double t, double *derivative)
{
    const int dim = m_dimension;
    const double delta = m_knots[span + 1] - m_knots[span];
    if (!(delta > 0.0)) {
        std::fill(derivative, derivative + dim, 0.0);
        return;
    }
    const double *p0 = m_points.constData() + span * dim;
    const double *p1 = p0 + dim;
    const double *m0 = m_tangents.constData() + span * dim;
    const double *m1 = m0 + dim;
    const double s = (t - m_knots[span]) / delta;
    const double s2 = s * s;
    // The chain rule divides by delta, which cancels the factor on the tangent weights. At s = 0
    // the result is m0, at s = 1 it is m1.
    const double g00 = (6.0 * s2 - 6.0 * s) / delta;
    const double g10 = 3.0 * s2 - 4.0 * s + 1.0;
    const double g01 = (6.0 * s - 6.0 * s2) / delta;
    const double g11 = 3.0 * s2 - 2.0 * s;
    for (int d = 0; d < dim; ++d)
        derivative[d] = p0[d] * g00 + m0[d] * g10 + p1[d] * g01 + m1[d] * g11;
}

void HermiteCurve::valueAt(double t, double *out)
{
    const int n = pointCount();
    if (n == 0) {
        std::fill(out, out + m_dimension, 0.0);
        return;
    }
    // A single point has no span to look up and is the answer for any t.
    if (n == 1) {
        std::copy(m_points.constBegin(), m_points.constBegin() + m_dimension, out);
        return;
    }
    lookUpSpan(t);
    evaluate(m_span, t, out);
}

QVector3D HermiteCurve::pointAt(double t)
{
    double value[3];
    valueAt(t, value);
    return QVector3D(float(value[0]), float(value[1]), float(value[2]));
}

QVector3D HermiteCurve::derivativeAt(double t)
{
    double value[3] = { 0.0, 0.0, 0.0 };
    if (pointCount() >= 2) {
        lookUpSpan(t);
        evaluateDerivative(m_span, t, value);
    }
    return QVector3D(float(value[0]), float(value[1]), float(value[2]));
}

double HermiteCurve::deviationSquared(int span, double t0, const double *p0, const double *d0, double t)
{
    // The third slot of the scratch buffer: step keeps p0 and d0 in the first two, and they must
    // survive each trial.
    double *value = m_scratch.data() + 2 * m_dimension;
    evaluate(span, t, value);
    double squared = 0.0;
    for (int d = 0; d < m_dimension; ++d) {
        const double off = value[d] - (p0[d] + d0[d] * (t - t0));
        squared += off * off;
    }
    return squared;
}

double HermiteCurve::step(int span, double t0, double tEnd, double dt, double tol)
{
    // With no tolerance no trial could pass the strict comparison below, so the step stands still;
    // callers that loop must handle that.
    if (tol == 0.0)
        return t0;
    if (!std::isfinite(tol))
        return tEnd;
    double *p0 = m_scratch.data();
    double *d0 = p0 + m_dimension;
    evaluate(span, t0, p0);
    evaluateDerivative(span, t0, d0);
    double trial = t0 + dt;
    if (dt > 0.0 ? trial > tEnd : trial < tEnd)
        trial = tEnd;
    const double limit = tol * tol;
    for (int round = 0; round < kStepRounds; ++round) {
        const double e1 = deviationSquared(span, t0, p0, d0, trial);
        // Halving is given up once the deviation is infinite or NaN.
        if (!std::isfinite(e1))
            return trial;
        if (e1 < limit) {
            // The halfway point is checked as well, since a cubic can bulge away from the tangent
            // line and come back near it at the trial.
            const double e2 = deviationSquared(span, t0, p0, d0, (trial + t0) / 2.0);
            if (e2 < limit || !std::isfinite(e2))
                return trial;
        }
        trial = (trial + t0) / 2.0;
    }
    // No trial passed, from dt down to dt / 4096: the end is returned whatever the deviation
    // there, so the caller still moves on.
    return tEnd;
}

double HermiteCurve::advanceParameter(double t, double tol)
{
    const int n = pointCount();
    if (n < 2)
        return n == 1 ? m_knots[0] : t;
    lookUpSpan(t);
    // lookUpSpan leaves a t on the end knot in the span before it; moving on here gives the step
    // room ahead, and passes spans without length.
    while (t >= m_spanEnd) {
        if (m_span + 1 >= n - 1)
            return m_knots[n - 1];
        setSpan(m_span + 1);
    }
    const double end = m_spanEnd;
    // The nearer half is tried first, and the whole rest of the span only when the middle is
    // reached. From t = 0 with end = 2, step tries 1, 0.5 and so on; if 1 passes, it tries 2 and
    // falls back to 1 if that fails. The result stays within the span.
    const double middle = (t + end) / 2.0;
    double result = step(m_span, t, middle, middle - t, tol);
    if (result == middle)
        result = step(m_span, t, end, end - t, tol);
    return result;
}
