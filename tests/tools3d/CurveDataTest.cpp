// The curve model: its signals, resampling by flatness, degenerate curves
// and the frames of the samples.
#include "CurveData.h"
#include "HermiteCurve.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVector3D>

#include <cmath>
#include <limits>
#include <random>

namespace {

// NaN compares unequal even to itself, so the resampling cases that use it check how many samples
// come back, not their values.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Resamples with f passed explicitly, so the result does not depend on the samples the curve keeps
// for itself. f is a fraction of the span: the distance between two neighbouring points times f is
// the tolerance inside that span.
QVector<QVector3D> resampled(const QVector<QVector3D> &points, double f)
{
    CurveData curve;
    for (const QVector3D &p : points)
        curve.appendPoint(p);
    return curve.resample(f);
}

// The tolerance is absolute and applies to each component. The default suits unit vectors; callers
// that compare larger coordinates or accumulated results pass 1e-5.
void expectNear(const QVector3D &actual, const QVector3D &expected, float tolerance = 1e-6f)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.z(), expected.z(), tolerance);
}

TEST(CurveData, InvalidIndexesChangeNothingAndEmitNothing)
{
    CurveData curve;
    curve.appendPoint(QVector3D(0, 0, 0));
    curve.appendPoint(QVector3D(1, 2, 3));
    const QVector<QVector3D> points = curve.points();
    const QVector<QVector3D> samples = curve.samples();
    QSignalSpy spy(&curve, &CurveData::dataChanged);
    // With two points, 2 is one past the end: invalid for setPoint and removePoint, but valid for
    // insertPoint, where it appends. That is why insertPoint has its own list, in which 3 is the
    // first index too high.
    for (int index : { -1, 2, 1000, std::numeric_limits<int>::min() }) {
        curve.setPoint(index, QVector3D(9, 9, 9));
        curve.removePoint(index);
    }
    for (int index : { -1, 3 })
        curve.insertPoint(index, QVector3D(9, 9, 9));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(curve.points(), points);
    EXPECT_EQ(curve.samples(), samples);

    // Valid ones do change the list, once each.
    curve.insertPoint(2, QVector3D(5, 5, 5));
    // The list is now (-1,0,0), (0,0,0), (1,2,3), (5,5,5). Index 3 therefore replaces the last
    // point, and index 1 removes the original first one.
    curve.insertPoint(0, QVector3D(-1, 0, 0));
    curve.setPoint(3, QVector3D(6, 6, 6));
    curve.removePoint(1);
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(curve.points(), QVector<QVector3D>({ { -1, 0, 0 }, { 1, 2, 3 }, { 6, 6, 6 } }));
}

TEST(CurveData, PointChangesEmitThenRebuildTheSamples)
{
    CurveData curve;
    QSignalSpy spy(&curve, &CurveData::dataChanged);
    // Even on an empty list, moving and clearing emit.
    curve.movePoints(QVector3D(0, 0, 0), QVector3D(1, 1, 1));
    curve.clear();
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(curve.samples().isEmpty());

    int pointsAtSignal = -1;
    // The lambda has no receiver object, so it runs directly inside the emit. It reads the count a
    // listener would see and proves that the list has already changed when the signal goes out.
    QObject::connect(&curve, &CurveData::dataChanged, [&] { pointsAtSignal = curve.pointCount(); });
    curve.appendPoint(QVector3D(0, 0, 0));
    EXPECT_EQ(pointsAtSignal, 1);
    curve.prependPoint(QVector3D(-3, 0, 0));
    curve.appendPoint(QVector3D(0, 4, 0));
    EXPECT_EQ(pointsAtSignal, 3);
    EXPECT_EQ(curve.points(), QVector<QVector3D>({ { -3, 0, 0 }, { 0, 0, 0 }, { 0, 4, 0 } }));
    // The curve's own samples are those of factor 0.01. The bend at the middle point needs extra
    // samples, hence more than the three points.
    EXPECT_EQ(curve.samples(), curve.resample(0.01));
    EXPECT_GT(curve.samples().size(), 3);

    const QVector<QVector3D> before = curve.samples();
    // The move is the second argument minus the first: (2,3,4) - (1,1,1) = (1,2,3), so (-3,0,0)
    // becomes (-2,2,3). The samples must follow by the same offset and keep their number; the
    // tolerance only absorbs float rounding at the new position.
    curve.movePoints(QVector3D(1, 1, 1), QVector3D(2, 3, 4));
    EXPECT_EQ(curve.points(), QVector<QVector3D>({ { -2, 2, 3 }, { 1, 2, 3 }, { 1, 6, 3 } }));
    const QVector<QVector3D> after = curve.samples();
    ASSERT_EQ(after.size(), before.size());
    for (int i = 0; i < after.size(); ++i)
        expectNear(after[i], before[i] + QVector3D(1, 2, 3), 1e-5f);

    curve.setEditState(4);
    curve.clear();
    EXPECT_EQ(curve.editState(), 0);
    EXPECT_EQ(curve.pointCount(), 0);
    EXPECT_TRUE(curve.samples().isEmpty());
    // Two signals from the empty list, three from adding points, one from the move and one from
    // the clear make 7. setEditState adds none, and clear emits once although it also resets the
    // edit state.
    EXPECT_EQ(spy.count(), 7);
}

TEST(CurveData, PickedIndexEmitsOnlyOnChangeAndTheRestIsPlainStorage)
{
    CurveData curve;
    QSignalSpy spy(&curve, &CurveData::dataChanged);
    EXPECT_EQ(curve.pickedIndex(), -1);
    curve.setPickedIndex(-1);
    EXPECT_EQ(spy.count(), 0);
    // The curve has no points here, so the picked index is kept as given and not checked against
    // the list. Repeating the same value is no change and stays silent.
    curve.setPickedIndex(2);
    curve.setPickedIndex(2);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(curve.pickedIndex(), 2);

    EXPECT_EQ(curve.editState(), 0);
    EXPECT_EQ(curve.upVector(), QVector3D(0, 0, 0));
    curve.setEditState(6);
    curve.setUpVector(QVector3D(0, -1, 0));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(curve.editState(), 6);
    EXPECT_EQ(curve.upVector(), QVector3D(0, -1, 0));
}

TEST(CurveData, ResampleOfFewPoints)
{
    struct Case
    {
        const char *name;
        QVector<QVector3D> points;
        QVector<QVector3D> samples;
    };
    const QVector3D a(1.5f, -2.0f, 7.25f);
    const QVector3D b(-40.0f, 13.0f, 0.5f);
    // One float step above a in z, the smallest difference a float can show there. Only exactly
    // equal points merge into one sample; this pair must stay two.
    const QVector3D hair(a.x(), a.y(), std::nextafter(a.z(), 100.0f));
    const Case cases[] = {
        { "none", {}, {} },
        { "one", { a }, { a } },
        { "two equal", { a, a }, { a } },
        { "two distinct", { a, b }, { a, b } },
        { "two a hair apart", { a, hair }, { a, hair } },
        { "three equal", { a, a, a }, { a } },
        { "far apart", { QVector3D(-1e6f, 0, 0), QVector3D(1e6f, 1e6f, 0) },
          { QVector3D(-1e6f, 0, 0), QVector3D(1e6f, 1e6f, 0) } },
    };
    // The comparison is exact. Two distinct points form a straight line, which needs no sample
    // between its ends at either factor, and the ends must come back bit for bit even at
    // coordinates of a million.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (double f : { 0.01, 0.001 })
            EXPECT_EQ(resampled(c.points, f), c.samples) << "f " << f;
    }
}

TEST(CurveData, RepeatedPointsAddNoSamples)
{
    const QVector3D a(0, 0, 0), b(10, 0, 0), c(10, 10, 0);
    // A point clicked twice in the middle, and at both ends.
    for (const QVector<QVector3D> &points : { QVector<QVector3D>{ a, b, b, b, c }, { a, a, b, b, c, c } }) {
        SCOPED_TRACE(points.size());
        const QVector<QVector3D> samples = resampled(points, 0.01);
        ASSERT_GT(samples.size(), 2);
        EXPECT_EQ(samples.first(), a);
        EXPECT_EQ(samples.last(), c);
        // The curve passes through its points, so b must appear among the samples, but once only,
        // however often it was clicked. A repeat makes a span of length zero, which must yield
        // neither a second sample nor a division that ends in NaN.
        EXPECT_EQ(samples.count(b), 1);
        for (int i = 1; i < samples.size(); ++i) {
            EXPECT_NE(samples[i], samples[i - 1]) << i;
            EXPECT_TRUE(std::isfinite(samples[i].x()) && std::isfinite(samples[i].y())) << i;
        }
    }
}

TEST(CurveData, NoSampleStraysFromItsPredictionByMoreThanTol)
{
    // The parameters a resampling walks, stepped here one span at a time:
    // the samples must be the curve at exactly these, and each must lie
    // within tol of the straight prediction from the one before.
    std::mt19937 random(31);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
    std::uniform_int_distribution<int> count(3, 8);
    for (int round = 0; round < 20; ++round) {
        QVector<QVector3D> points;
        for (int i = count(random); i > 0; --i)
            points.append(QVector3D(coordinate(random), coordinate(random), coordinate(random)));
        for (double f : { 0.01, 0.001 }) {
            SCOPED_TRACE(testing::Message() << "round " << round << " f " << f);
            HermiteCurve curve(points);
            const QVector<double> knots = curve.knots();
            QVector<QVector3D> expected = { curve.pointAt(0.0) };
            for (int i = 0; i + 1 < points.size(); ++i) {
                // The tolerance belongs to the span, not to the whole curve: a span of length 50
                // at f = 0.01 allows 0.5.
                const double tol = (points[i + 1] - points[i]).length() * f;
                double t = knots[i];
                while (t < knots[i + 1]) {
                    const double next = curve.advanceParameter(t, tol);
                    // A step that does not advance would keep this loop running for ever, so the
                    // test stops here instead of just noting the failure.
                    ASSERT_GT(next, t);
                    double p0[3], p1[3];
                    curve.valueAt(t, p0);
                    const QVector3D d0 = curve.derivativeAt(t);
                    curve.valueAt(next, p1);
                    double squared = 0.0;
                    for (int d = 0; d < 3; ++d) {
                        // The distance between the curve at next and the tangent line laid at t.
                        // valueAt fills doubles, while derivativeAt returns floats, so the limit
                        // below gets a little slack for rounding.
                        const double off = p1[d] - (p0[d] + d0[d] * (next - t));
                        squared += off * off;
                    }
                    EXPECT_LE(std::sqrt(squared), tol * 1.0001 + 1e-5) << "span " << i << " t " << t;
                    // Only the end of each step is added, so a knot shared by two spans appears
                    // once in the list.
                    expected.append(curve.pointAt(next));
                    t = next;
                }
                // The last step must land exactly on the knot. Overshooting would lose the control
                // point and start the next span from a different parameter than the resampling
                // does.
                EXPECT_EQ(t, knots[i + 1]);
            }
            EXPECT_EQ(resampled(points, f), expected);
        }
    }
}

TEST(CurveData, DegenerateCurvesResampleToAnEnd)
{
    const QVector3D a(1, 2, 3);
    const QVector3D nanPoint(kNaN, kNaN, kNaN);
    const float huge = std::numeric_limits<float>::max();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char *name;
        QVector<QVector3D> points;
    };
    // The extremes overflow when subtracted in float, as max - (-max) is infinite. In the hairs,
    // 1e-38 squared is too small for a float and becomes 0, so a length may vanish although the
    // points differ.
    const Case cases[] = {
        { "NaN alone", { nanPoint } },
        { "NaN first", { nanPoint, a, QVector3D(4, 5, 6) } },
        { "NaN in the middle", { a, QVector3D(4, 5, 6), nanPoint, QVector3D(7, 0, 0) } },
        { "NaN last", { a, QVector3D(4, 5, 6), nanPoint } },
        { "two NaN", { nanPoint, nanPoint } },
        { "infinite", { a, QVector3D(infinity, 0, 0), QVector3D(0, 0, 0) } },
        { "extremes", { QVector3D(-huge, -huge, 0), QVector3D(huge, huge, 0), QVector3D(-huge, huge, huge) } },
        { "hairs apart",
          { QVector3D(0, 0, 0), QVector3D(1e-38f, 0, 0), QVector3D(1e-38f, 1e-45f, 0), QVector3D(5, 5, 5),
            QVector3D(5, 5, std::nextafter(5.0f, 6.0f)) } },
        { "repeats only", { a, a, a, a } },
        { "back and forth", { QVector3D(0, 0, 0), QVector3D(1, 0, 0), QVector3D(0, 0, 0), QVector3D(1, 0, 0) } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Besides a normal factor these are zero, negative, vanishingly small, NaN and infinite
        // ones. Every combination must return with at least one sample, and the upper bound
        // catches a walk that does advance but in uselessly small steps.
        for (double f : { 0.01, 0.0, -0.01, 1e-300, double(kNaN), std::numeric_limits<double>::infinity() }) {
            const QVector<QVector3D> samples = resampled(c.points, f);
            EXPECT_GE(samples.size(), 1) << "f " << f;
            EXPECT_LT(samples.size(), 100000) << "f " << f;
        }
    }
    // Tolerance 0 stops at the knots rather than looping.
    EXPECT_EQ(resampled({ a, QVector3D(4, 5, 6), QVector3D(9, 0, 0) }, 0.0),
              QVector<QVector3D>({ a, QVector3D(4, 5, 6), QVector3D(9, 0, 0) }));
}

TEST(CurveFrames, StartFrameFollowsTheReferenceAndTheAngle)
{
    // T0 = (0, 0, 1), r = (0, -1, 0): the start normal is -r turned about T0 by -angle.
    const QVector<QVector3D> samples = { { 0, 0, 0 }, { 0, 0, 1 }, { 0, 0, 3 } };
    struct Case
    {
        double angle;
        QVector3D normal;
    };
    // The angle is in degrees. For 90, -r = (0,1,0) turned about z by -90 gives (1,0,0). The
    // binormal is tangent x normal, so at angle 0 it is (0,0,1) x (0,1,0) = (-1,0,0).
    const Case cases[] = { { 0, { 0, 1, 0 } }, { 90, { 1, 0, 0 } }, { 180, { 0, -1, 0 } }, { -90, { -1, 0, 0 } } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.angle);
        QVector<QVector3D> normals, binormals;
        ASSERT_TRUE(computeCurveFrames(samples, QVector3D(0, -1, 0), c.angle, &normals, &binormals));
        ASSERT_EQ(normals.size(), 3);
        ASSERT_EQ(binormals.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // A straight run keeps the start frame.
            expectNear(normals[i], c.normal);
            expectNear(binormals[i], QVector3D::crossProduct(QVector3D(0, 0, 1), c.normal));
        }
    }
}

TEST(CurveFrames, StraightRunGivesEqualFrames)
{
    const QVector3D direction = QVector3D(1, 2, -3).normalized();
    QVector<QVector3D> samples;
    // The steps run from about 0.1 to 30, so uneven spacing must not turn the frame.
    for (float s : { 0.0f, 0.5f, 0.75f, 3.0f, 3.1f, 10.0f, 40.0f })
        samples.append(QVector3D(4, -1, 2) + s * direction);
    QVector<QVector3D> normals, binormals;
    ASSERT_TRUE(computeCurveFrames(samples, QVector3D(0, 0, 1), 30.0, &normals, &binormals));
    for (int i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        expectNear(normals[i], normals[0], 1e-5f);
        expectNear(binormals[i], binormals[0], 1e-5f);
    }
    // The reference (0,0,1) is not perpendicular to the direction. Its part along the tangent has
    // to be removed and the rest brought back to length 1.
    EXPECT_NEAR(QVector3D::dotProduct(normals[0], direction), 0.0f, 1e-6f);
    EXPECT_NEAR(normals[0].length(), 1.0f, 1e-6f);
}

TEST(CurveFrames, FramesAlongAResampledCurveAreOrthonormalAndRightHanded)
{
    CurveData curve;
    for (const QVector3D &p : { QVector3D(0, 0, 0), QVector3D(30, 5, 0), QVector3D(40, 30, 2), QVector3D(20, 50, 10) })
        curve.appendPoint(p);
    curve.setUpVector(QVector3D(0, 0, 1));
    // Frames are computed from the current samples and the stored up vector, so the points and the
    // up vector must be set before this call.
    ASSERT_TRUE(curve.computeFrames(15.0));
    const QVector<QVector3D> samples = curve.samples();
    const QVector<QVector3D> normals = curve.normals();
    const QVector<QVector3D> binormals = curve.binormals();
    ASSERT_EQ(normals.size(), samples.size());
    ASSERT_EQ(binormals.size(), samples.size());
    // The end samples are left out because the direction is taken from the neighbours on both
    // sides. A dot product above 0.99 means an angle below about 8 degrees, which also rules out a
    // frame that flips over.
    for (int i = 1; i + 1 < samples.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(normals[i].length(), 1.0f, 1e-5f);
        EXPECT_NEAR(binormals[i].length(), 1.0f, 1e-5f);
        EXPECT_NEAR(QVector3D::dotProduct(normals[i], binormals[i]), 0.0f, 1e-5f);
        // normal x binormal is the tangent, which runs along the curve.
        const QVector3D along = (samples[i + 1] - samples[i - 1]).normalized();
        EXPECT_GT(QVector3D::dotProduct(QVector3D::crossProduct(normals[i], binormals[i]), along), 0.99f);
        // Neighbouring frames turn little.
        EXPECT_GT(QVector3D::dotProduct(normals[i], normals[i - 1]), 0.99f);
    }
}

TEST(CurveFrames, NullBinormalsAreBackFilled)
{
    // The first two samples coincide: no chord, so no start binormal of its own.
    const QVector<QVector3D> samples = { { 0, 0, 0 }, { 0, 0, 0 }, { 1, 0, 0 }, { 2, 0, 0 } };
    QVector<QVector3D> normals, binormals;
    // The first usable chord runs from sample 1 to sample 2, giving the tangent (1,0,0). With -r =
    // (0,1,0) the binormal is (1,0,0) x (0,1,0) = (0,0,1), and the earlier samples receive that
    // same frame.
    ASSERT_TRUE(computeCurveFrames(samples, QVector3D(0, -1, 0), 0.0, &normals, &binormals));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(binormals[i], QVector3D(0, 0, 1));
        EXPECT_EQ(normals[i], QVector3D(0, 1, 0));
    }
}

TEST(CurveFrames, NoFramesWhereTheyCannotBeDefined)
{
    // Each answers false and leaves both outputs as they were.
    struct Case
    {
        const char *name;
        QVector<QVector3D> samples;
        QVector3D reference;
    };
    const QVector<QVector3D> alongZ = { { 0, 0, 0 }, { 0, 0, 1 }, { 0, 1, 2 } };
    const QVector3D slant(1, 2, 3);
    // A normal needs a part of the reference that is perpendicular to the first chord with a
    // length, so parallel, zero and NaN references all fail. The slanted case can leave a tiny
    // sideways remainder from rounding, which must still count as parallel. In the doubling back,
    // the chords (1,0,0) and (-1,0,0) are opposite and leave no single way to turn one into the
    // other.
    const Case cases[] = {
        { "no sample", {}, { 0, 1, 0 } },
        { "one sample", { { 1, 2, 3 } }, { 0, 1, 0 } },
        { "reference along the first chord", alongZ, { 0, 0, 1 } },
        { "reference against the first chord", alongZ, { 0, 0, -5 } },
        { "slanted reference along the chord", { { 0, 0, 0 }, slant * 0.3f, slant * 0.9f + QVector3D(0, 1, 0) },
          slant * 7.0f },
        { "reference along the first chord after a repeat", { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 2 }, { 1, 0, 3 } },
          { 0, 0, 1 } },
        { "zero reference", alongZ, { 0, 0, 0 } },
        { "all samples equal", { { 1, 1, 1 }, { 1, 1, 1 }, { 1, 1, 1 } }, { 0, 1, 0 } },
        { "back on its own line", { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 0, 0 } }, { 0, 1, 0 } },
        { "NaN sample", { { 0, 0, 0 }, { 1, 0, 0 }, { kNaN, 0, 0 }, { 2, 0, 0 } }, { 0, 1, 0 } },
        { "NaN reference", alongZ, { kNaN, kNaN, kNaN } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Marker values with one entry each: a failing call that cleared, resized or partly filled
        // its outputs would show in the comparisons below.
        QVector<QVector3D> normals = { { 7, 7, 7 } };
        QVector<QVector3D> binormals = { { 8, 8, 8 } };
        EXPECT_FALSE(computeCurveFrames(c.samples, c.reference, 0.0, &normals, &binormals));
        EXPECT_EQ(normals, QVector<QVector3D>({ { 7, 7, 7 } }));
        EXPECT_EQ(binormals, QVector<QVector3D>({ { 8, 8, 8 } }));
    }

    // A drawn curve that doubles back along its own line.
    CurveData curve;
    curve.appendPoint(QVector3D(0, 0, 0));
    curve.appendPoint(QVector3D(10, 0, 0));
    curve.appendPoint(QVector3D(0, 0, 0));
    curve.setUpVector(QVector3D(0, 0, 1));
    // The resampled points stay on the x axis and the direction reverses, so this fails like the
    // hand-made case above. No frames were computed before, so the normals remain empty.
    EXPECT_FALSE(curve.computeFrames(0.0));
    EXPECT_TRUE(curve.normals().isEmpty());

    // A new curve has no up vector yet: no frames until one is set.
    CurveData fresh;
    fresh.appendPoint(QVector3D(0, 0, 0));
    fresh.appendPoint(QVector3D(10, 0, 0));
    // The initial up vector is (0,0,0), the same as the zero reference above. Setting one is
    // enough to make the next computeFrames succeed, and the straight two-point curve has two
    // samples, hence two normals.
    EXPECT_FALSE(fresh.computeFrames(0.0));
    fresh.setUpVector(QVector3D(0, 0, 1));
    EXPECT_TRUE(fresh.computeFrames(0.0));
    EXPECT_EQ(fresh.normals().size(), 2);
}

} // namespace
