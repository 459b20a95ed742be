// The interpolating curve: knots, tangents, span lookup, evaluation against
// scipy's CubicHermiteSpline and the flatness step.
#include "HermiteCurve.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QVector3D>

#include <cmath>
#include <limits>
#include <random>

namespace {

// Serves as a tolerance in the step table: with no limit on the deviation, a step runs to the end
// of the span it starts in.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Draws from the caller's engine, so repeated calls give different curves while a fixed seed keeps
// the run repeatable. C++ leaves the order of the three coordinate() calls in one constructor
// open, so another compiler may assign the numbers to other axes. Compare results with
// referenceOf() or scipy, not with fixed coordinates.
QVector<QVector3D> randomCurve(std::mt19937 &random, int count)
{
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
    QVector<QVector3D> points;
    for (int i = 0; i < count; ++i)
        points.append(QVector3D(coordinate(random), coordinate(random), coordinate(random)));
    return points;
}

// Centripetal knots and finite-difference tangents written out from their
// definition, the reciprocals of the knot steps taken in single precision.
struct Reference
{
    // One per point, starting at 0 and never decreasing; two equal neighbouring points give two
    // equal knots.
    QVector<double> knots;
    QVector<double> tangents; // 3 per point
};

// Needs at least two points, because the first tangent reads points[1]. The callers here pass two
// to nine.
Reference referenceOf(const QVector<QVector3D> &points)
{
    Reference r;
    const int n = points.size();
    r.knots.append(0.0);
    for (int i = 1; i < n; ++i) {
        // Widening to double before the subtraction keeps the difference from being rounded to
        // float; the expected knots are compared for exact equality.
        const double dx = double(points[i].x()) - points[i - 1].x();
        const double dy = double(points[i].y()) - points[i - 1].y();
        const double dz = double(points[i].z()) - points[i - 1].z();
        // The inner root is the chord length and the outer one its square root, so a chord of 4
        // advances the knot by 2 and a repeated point by 0.
        r.knots.append(r.knots.last() + std::sqrt(std::sqrt(dx * dx + dy * dy + dz * dz)));
    }
    // The zero test is made on the narrowed value, so a step such as 1e-50, which is not zero as a
    // double, yields 0 instead of infinity. The result is widened again only after the
    // single-precision rounding has happened.
    auto reciprocal = [](double delta) { return float(delta) == 0.0f ? 0.0 : double(1.0f / float(delta)); };
    // Runs from point i - 1 to point i, so i must be at least 1.
    auto difference = [&](int i, int d) { return double(points[i][d]) - double(points[i - 1][d]); };
    for (int i = 0; i < n; ++i)
        for (int d = 0; d < 3; ++d) {
            // The ends take the slope of their single span, inner points the mean of both
            // neighbours. For the corner (0,0,0), (1,0,0), (1,1,0) with knots 0, 1, 2 the middle
            // tangent is half of (1,0,0) plus (0,1,0), that is (0.5, 0.5, 0). A span of zero
            // length contributes 0 but the factor 0.5 stays, which halves the slope beside it.
            if (i == 0)
                r.tangents.append(difference(1, d) * reciprocal(r.knots[1] - r.knots[0]));
            else if (i == n - 1)
                r.tangents.append(difference(n - 1, d) * reciprocal(r.knots[n - 1] - r.knots[n - 2]));
            else
                r.tangents.append(0.5 * (difference(i, d) * reciprocal(r.knots[i] - r.knots[i - 1])
                                         + difference(i + 1, d) * reciprocal(r.knots[i + 1] - r.knots[i])));
        }
    return r;
}

// The expected values are worked out by hand, independently of referenceOf(), which could not take
// the cases with fewer than two points.
TEST(HermiteCurve, KnotsAndTangentsOfSmallCurves)
{
    struct Case
    {
        const char *name;
        QVector<QVector3D> points;
        QVector<double> knots;
        QVector<QVector3D> tangents;
    };
    // In the segment case the chord is 4, the knot step its root 2, and the tangent 4 * 1/2 = 2 at
    // both ends. A single point has the knot 0 and a zero tangent; no points give three empty
    // lists.
    const Case cases[] = {
        { "corner", { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 } }, { 0, 1, 2 }, { { 1, 0, 0 }, { 0.5, 0.5, 0 }, { 0, 1, 0 } } },
        { "segment", { { 0, 0, 0 }, { 4, 0, 0 } }, { 0, 2 }, { { 2, 0, 0 }, { 2, 0, 0 } } },
        // The zero-length span adds nothing to its neighbours' tangents.
        { "repeated corner",
          { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 } },
          { 0, 1, 1, 2 },
          { { 1, 0, 0 }, { 0.5, 0, 0 }, { 0, 0.5, 0 }, { 0, 1, 0 } } },
        { "one point", { { 3, 4, 5 } }, { 0 }, { { 0, 0, 0 } } },
        { "no point", {}, {}, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HermiteCurve curve(c.points);
        EXPECT_EQ(curve.knots(), c.knots);
        EXPECT_EQ(curve.points(), c.points);
        EXPECT_EQ(curve.tangents(), c.tangents);
    }
}

TEST(HermiteCurve, TangentsUseSingleprecisionReciprocals)
{
    // Knot steps such as 7^(1/4) have reciprocals whose single-precision
    // rounding shows in double-precision tangents.
    std::mt19937 random(108);
    // The engine is shared by the rounds, so these are five different curves.
    for (int round = 0; round < 5; ++round) {
        const QVector<QVector3D> points = randomCurve(random, 6);
        HermiteCurve curve(points);
        const Reference expected = referenceOf(points);
        EXPECT_EQ(curve.knots(), expected.knots);
        const QVector<QVector3D> tangents = curve.tangents();
        ASSERT_EQ(tangents.size(), points.size());
        // tangents() hands out floats, so the reference is narrowed before comparing. That
        // narrowing can hide how precisely the reciprocal was taken, which is why the double
        // values of valueAt() are checked as well.
        for (int i = 0; i < points.size(); ++i)
            for (int d = 0; d < 3; ++d)
                EXPECT_EQ(tangents[i][d], float(expected.tangents[3 * i + d])) << "point " << i << " axis " << d;
        // Mid-span the tangent terms weigh m * delta / 8: a double-precision
        // reciprocal would be off by far more than 1e-10 there.
        for (int j = 0; j + 1 < points.size(); ++j) {
            // Halfway through a span the Hermite weights are 1/2 for both points, 1/8 for the left
            // tangent and -1/8 for the right one. The tangents are per unit of knot, hence the
            // factor delta.
            const double delta = expected.knots[j + 1] - expected.knots[j];
            double value[3];
            curve.valueAt(expected.knots[j] + 0.5 * delta, value);
            for (int d = 0; d < 3; ++d) {
                const double hermite = 0.5 * points[j][d] + 0.125 * delta * expected.tangents[3 * j + d]
                                     + 0.5 * points[j + 1][d] - 0.125 * delta * expected.tangents[3 * (j + 1) + d];
                EXPECT_NEAR(value[d], hermite, 1e-10) << "span " << j << " axis " << d;
            }
        }
    }
    // A reciprocal of 0 for a zero step makes that span drop out of the tangents instead of
    // filling them with infinities or NaN.
    EXPECT_EQ(guardedReciprocal(0.0), 0.0f);
    EXPECT_EQ(guardedReciprocal(1e-50), 0.0f); // zero as a float
    EXPECT_EQ(guardedReciprocal(3.0), 1.0f / 3.0f);
}

// Points must come back exactly, not nearly, and must not depend on which parameter was asked for
// before.
TEST(HermiteCurve, PointAtEveryKnotIsItsPointInAnyOrderOfQueries)
{
    std::mt19937 random(7);
    QVector<QVector3D> points = randomCurve(random, 7);
    // A repeated point in the middle and at both ends.
    points.insert(3, points[3]);
    // The list now has ten points with equal pairs at 0 and 1, 4 and 5, 8 and 9. Both knots of a
    // pair have the same value, so either index must lead to the same point.
    points.prepend(points.first());
    points.append(points.last());
    HermiteCurve curve(points);
    const QVector<double> knots = curve.knots();

    std::vector<int> order(points.size());
    for (int i = 0; i < points.size(); ++i)
        order[i] = i;
    // Pass 0 asks in ascending order, pass 1 in descending order, and pass 2 jumps about at
    // random.
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 1)
            std::reverse(order.begin(), order.end());
        if (pass == 2)
            std::shuffle(order.begin(), order.end(), random);
        for (int i : order)
            EXPECT_EQ(curve.pointAt(knots[i]), points[i]) << "pass " << pass << " knot " << i;
    }
}

TEST(HermiteCurve, SpanLookupNeverChoosesASpanWithoutLength)
{
    // Knots 0, 0, 1, 1, 2, 2: spans 1 and 3 are the only ones with a length.
    const HermiteCurve curve({ { 0, 0, 0 }, { 0, 0, 0 }, { 1, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 1, 1, 0 } });
    // The table below is written for these knots, so it would mean nothing if they differed.
    ASSERT_EQ(curve.knots(), QVector<double>({ 0, 0, 1, 1, 2, 2 }));
    struct Case
    {
        bool forward;
        int start;
        double t;
        int span;
    };
    // A parameter on an inner knot belongs to the span that begins there: 1.0 gives span 3 in both
    // directions, while 0.99 gives span 1. Parameters outside the knots end in the first or last
    // span with a length. The start is merely a hint and may lie beyond the last knot, as 9 does
    // here.
    const Case cases[] = {
        { true, 0, 0.0, 1 },   { true, 0, 0.5, 1 },  { true, 0, 1.0, 3 },  { true, 2, 1.5, 3 },
        { true, 3, 2.0, 3 },   { true, 0, 9.0, 3 },  { true, 4, 9.0, 3 },  { false, 4, 2.0, 3 },
        { false, 4, 1.0, 3 },  { false, 4, 0.99, 1 }, { false, 4, 0.0, 1 }, { false, 4, -3.0, 1 },
        { false, 9, 1.5, 3 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.forward ? "forward" : "backward") << " from " << c.start << " t " << c.t);
        EXPECT_EQ(c.forward ? curve.findKnotSpanForward(c.start, c.t) : curve.findKnotSpanBackward(c.start, c.t),
                  c.span);
    }

    // Before the first and after the last knot the outer spans' cubics go on;
    // repeated end points leave nothing undefined.
    HermiteCurve queried = curve;
    // Covers both outsides, the three distinct knots and the inside of both spans; a division by a
    // zero-length span would show up as NaN or infinity.
    for (double t : { -0.5, 0.0, 0.25, 1.0, 1.75, 2.0, 2.5 }) {
        const QVector3D p = queried.pointAt(t);
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z())) << t;
    }
    EXPECT_EQ(queried.pointAt(0.0), QVector3D(0, 0, 0));
    EXPECT_EQ(queried.pointAt(2.0), QVector3D(1, 1, 0));
}

TEST(HermiteCurve, AdvanceParameterTable)
{
    struct Case
    {
        const char *name;
        QVector<QVector3D> points;
        double t;
        double tol;
        double expected;
    };
    // Its knots are 0 and 2, and both tangents equal the chord slope 2, so the cubic is a straight
    // line at constant speed.
    const QVector<QVector3D> segment = { { 0, 0, 0 }, { 4, 0, 0 } };
    // Its knots are 0, 1 and 2, which is why an unlimited step from 0.25 stops at 1 and one from 1
    // stops at 2.
    const QVector<QVector3D> corner = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 } };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Tolerance 0 returns the parameter unchanged inside the curve, but a parameter past the last
    // knot is still brought back to that knot, as 7.5 to 2.
    const Case cases[] = {
        // A straight run at constant speed is crossed in one step, whatever the tolerance.
        { "segment 1e-300", segment, 0.0, 1e-300, 2.0 },
        { "segment 1e-12", segment, 0.0, 1e-12, 2.0 },
        { "segment 1e-3", segment, 0.0, 1e-3, 2.0 },
        { "segment 1", segment, 0.0, 1.0, 2.0 },
        { "segment 1e300", segment, 0.0, 1e300, 2.0 },
        { "segment infinite", segment, 0.0, kInfinity, 2.0 },
        { "segment NaN", segment, 0.0, nan, 2.0 },
        { "segment from 0.5", segment, 0.5, 0.01, 2.0 },
        { "tolerance 0 stands still", corner, 0.3, 0.0, 0.3 },
        { "tolerance 0 at a knot", corner, 1.0, 0.0, 1.0 },
        { "at the last knot", corner, 2.0, 0.01, 2.0 },
        { "beyond the last knot", corner, 7.5, 0.01, 2.0 },
        { "beyond, tolerance 0", corner, 7.5, 0.0, 2.0 },
        { "at an inner knot, infinite", corner, 1.0, kInfinity, 2.0 },
        { "inner span, infinite", corner, 0.25, kInfinity, 1.0 },
        { "segment beyond", segment, 2.0, 1.0, 2.0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HermiteCurve curve(c.points);
        EXPECT_EQ(curve.advanceParameter(c.t, c.tol), c.expected);
    }

    // On the corner a fine tolerance takes several steps per span, each
    // strictly forward and none past the span's end.
    HermiteCurve curve(corner);
    double t = 0.0;
    int steps = 0;
    // The assertions also end the test if a step fails to advance, where this loop would otherwise
    // never finish.
    while (t < 1.0) {
        const double next = curve.advanceParameter(t, 0.001);
        ASSERT_GT(next, t);
        ASSERT_LE(next, 1.0);
        t = next;
        ++steps;
    }
    EXPECT_GT(steps, 3);
}

// Evaluates CubicHermiteSpline built on each curve's knots and tangents at
// the given parameters: one list of [x, y, z] per curve.
const char *const kSplineScript = R"(
import json, sys
try:
    import numpy
    from scipy.interpolate import CubicHermiteSpline
except ImportError:
    sys.exit(77)
out = []
for c in json.load(sys.stdin):
    spline = CubicHermiteSpline(numpy.array(c['knots']), numpy.array(c['points']),
                                numpy.array(c['tangents']), extrapolate=True)
    out.append(spline(numpy.array(c['t'])).tolist())
json.dump(out, sys.stdout)
)";

// Sends all curves to one Python process, with the reference knots and tangents, and compares its
// answers with valueAt(). HermiteCurve receives just the points, so an error in its own knots or
// tangents shows here too.
TEST(HermiteCurve, AgreesWithScipyOnRandomCurves)
{
    std::mt19937 random(2026);
    // Two is the least referenceOf() accepts. Repeated points are not inserted here, because
    // CubicHermiteSpline requires strictly increasing knots.
    std::uniform_int_distribution<int> count(2, 9);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    QVector<QVector<QVector3D>> curves;
    QVector<QVector<double>> parameters;
    QJsonArray request;
    for (int c = 0; c < 20; ++c) {
        const QVector<QVector3D> points = randomCurve(random, count(random));
        const Reference reference = referenceOf(points);
        const double last = reference.knots.last();
        // Starting from the knots themselves puts the joints between spans among the queries, next
        // to 25 random parameters.
        QVector<double> ts = reference.knots;
        for (int i = 0; i < 25; ++i)
            ts.append(last * unit(random));
        ts.append(-0.05 * last); // the first and last cubics extended
        ts.append(1.05 * last);
        // Shuffling makes successive queries jump between spans in both directions.
        std::shuffle(ts.begin(), ts.end(), random);

        QJsonArray knots, coordinates, tangents, queries;
        for (int i = 0; i < points.size(); ++i) {
            knots.append(reference.knots[i]);
            coordinates.append(QJsonArray({ double(points[i].x()), double(points[i].y()), double(points[i].z()) }));
            tangents.append(QJsonArray({ reference.tangents[3 * i], reference.tangents[3 * i + 1],
                                         reference.tangents[3 * i + 2] }));
        }
        for (double t : ts)
            queries.append(t);
        request.append(QJsonObject{ { "knots", knots }, { "points", coordinates }, { "tangents", tangents },
                                    { "t", queries } });
        curves.append(points);
        parameters.append(ts);
    }

    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), QString::fromUtf8(kSplineScript) });
    // A machine without the interpreter skips the comparison and does not fail it.
    if (!python.waitForStarted())
        GTEST_SKIP() << "/usr/bin/python3 is not available";
    python.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    // json.load() reads up to the end of input, so without closing the channel the script would
    // wait until the 120-second limit fails the test.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(120000));
    // The script exits with 77 when numpy or scipy cannot be imported. This has to be tested
    // before the check for 0, which would report it as a failure.
    if (python.exitCode() == 77)
        GTEST_SKIP() << "python3-scipy is not available";
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonArray answer = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    // Output that is not valid JSON parses to an empty array and is caught here.
    ASSERT_EQ(answer.size(), curves.size());

    for (int c = 0; c < curves.size(); ++c) {
        HermiteCurve curve(curves[c]);
        const QJsonArray values = answer[c].toArray();
        ASSERT_EQ(values.size(), parameters[c].size());
        for (int i = 0; i < values.size(); ++i) {
            const double t = parameters[c][i];
            const QJsonArray expected = values[i].toArray();
            double value[3];
            curve.valueAt(t, value);
            for (int d = 0; d < 3; ++d)
                EXPECT_NEAR(value[d], expected[d].toDouble(), 1e-9) << "curve " << c << " t " << t << " axis " << d;
            // pointAt() must be exactly valueAt() narrowed to float, outside the knots as well.
            EXPECT_EQ(curve.pointAt(t), QVector3D(float(value[0]), float(value[1]), float(value[2])));
        }
    }
}

} // namespace
