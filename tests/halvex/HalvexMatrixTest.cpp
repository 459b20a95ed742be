/*
 * Checks the 4 x 4 matrix functions: inversion, product, rotation, translation and the transform
 * of a vector. Matrices are plain arrays of 16 doubles, written here row by row and applied to
 * column vectors of four components. Inversion works in place, while the product and the transform
 * write to a separate array. The tests share no state, so each can run alone.
 */
#include <Halvex.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(HalvexMatrixTest, InvertsDiagonalAndGeneralMatrices)
{
    double m[16] = { 2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 0, 0, 0, 1 };
    ASSERT_EQ(hxMatrixInvert(m), HXNoError);
    const double expected[16] = { 0.5, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.125, 0, 0, 0, 0, 1 };
    for (int i = 0; i < 16; ++i)
        EXPECT_DOUBLE_EQ(m[i], expected[i]);

    // A row permutation needs pivoting; a tiny but regular scale still inverts.
    const double original[16] = { 0, 1, 0, 3, 1, 0, 0, -2, 0, 0, 1e-6, 0, 0, 0, 0, 1 };
    double inverse[16];
    // The inverse overwrites its input, so the original is kept apart for the product below, which
    // must be the identity. Indices 0, 5, 10 and 15, those with i % 5 == 0, are the diagonal.
    std::memcpy(inverse, original, sizeof inverse);
    ASSERT_EQ(hxMatrixInvert(inverse), HXNoError);
    double product[16];
    hxMatrixMultiply(product, original, inverse);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product[i], i % 5 == 0 ? 1.0 : 0.0, 1e-12);
}

TEST(HalvexMatrixTest, RefusesSingularMatrices)
{
    // A row below 1e-11 is found before anything changes.
    const double tinyRow[16] = { 1, 0, 0, 0, 0, 9e-12, -5e-12, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    double m[16];
    std::memcpy(m, tinyRow, sizeof m);
    EXPECT_EQ(hxMatrixInvert(m), HXErrorBadMatrix);
    EXPECT_EQ(std::memcmp(m, tinyRow, sizeof m), 0);

    // Each row has large entries, so looking at row sizes alone finds nothing. Only elimination
    // shows the fault: row 2 minus row 0 leaves zeros.
    const double equalRows[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 0, 0, 0, 1 };
    std::memcpy(m, equalRows, sizeof m);
    EXPECT_EQ(hxMatrixInvert(m), HXErrorBadMatrix);
    // Pins the number as well as the name, so renumbering the error codes fails here.
    EXPECT_EQ(HXErrorBadMatrix, 7);

    // NaN compares false with everything, so a test of the form "largest entry < 1e-11" would let
    // this row through.
    const double nanRow[16] = { NAN, NAN, NAN, NAN, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    std::memcpy(m, nanRow, sizeof m);
    EXPECT_EQ(hxMatrixInvert(m), HXErrorBadMatrix);
}

TEST(HalvexMatrixTest, RotationsTurnByMinusAngle)
{
    struct Case { HXEnum axis; double in[4]; double out[4]; };
    // About z, x' = x cos a + y sin a and y' = -x sin a + y cos a, so at 90 degrees (1, 0) goes to
    // (0, -1) and (0, 1) to (1, 0). The last case also has w = 1, which must come through
    // unchanged. The cosine of kPi / 2 is not quite 0 in doubles, hence the tolerance.
    const Case cases[] = {
        { HXZAxis, { 1, 0, 0, 0 }, { 0, -1, 0, 0 } },
        { HXXAxis, { 0, 1, 0, 0 }, { 0, 0, -1, 0 } },
        { HXYAxis, { 0, 0, 1, 0 }, { -1, 0, 0, 0 } },
        { HXZAxis, { 0, 1, 0, 1 }, { 1, 0, 0, 1 } },
    };
    for (const Case &c : cases) {
        double m[16];
        ASSERT_EQ(hxMatrixRotation(m, c.axis, kPi / 2), HXNoError);
        double out[4];
        hxMatrixTransformVector(out, m, c.in);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(out[i], c.out[i], 1e-15) << "axis " << c.axis << " component " << i;
    }

    // A constant of another kind is refused and leaves the identity.
    double m[16];
    // Bytes of 0xff make every element NaN, which equals nothing, so the loop below passes only if
    // all 16 elements were written.
    std::memset(m, 0xff, sizeof m);
    EXPECT_EQ(hxMatrixRotation(m, HXDeviceCPU, 1.0), HXErrorBadValue);
    EXPECT_EQ(HXErrorBadValue, 6);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], i % 5 == 0 ? 1.0 : 0.0);
}

TEST(HalvexMatrixTest, TranslationMovesPointsNotDirections)
{
    double m[16];
    hxMatrixTranslation(m, 1.5, -2, 3);
    const double point[4] = { 0, 0, 0, 1 };
    const double direction[4] = { 4, 5, 6, 0 };
    double out[4];
    hxMatrixTransformVector(out, m, point);
    EXPECT_EQ(out[0], 1.5);
    EXPECT_EQ(out[1], -2.0);
    EXPECT_EQ(out[2], 3.0);
    EXPECT_EQ(out[3], 1.0);
    hxMatrixTransformVector(out, m, direction);
    EXPECT_EQ(out[0], 4.0);
    EXPECT_EQ(out[1], 5.0);
    EXPECT_EQ(out[2], 6.0);
    EXPECT_EQ(out[3], 0.0);

    // Multiplication is row by column: translate after scaling.
    double scale[16];
    hxMatrixIdentity(scale);
    scale[0] = 2;
    double combined[16];
    // The right factor acts first: x = 1 is doubled to 2 and then moved by 1.5 to 3.5. The other
    // order would give (1 + 1.5) * 2 = 5.
    hxMatrixMultiply(combined, m, scale);
    const double p[4] = { 1, 0, 0, 1 };
    hxMatrixTransformVector(out, combined, p);
    EXPECT_EQ(out[0], 3.5);
}

} // namespace
