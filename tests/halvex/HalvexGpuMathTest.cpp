// The GPU kernels' per-thread arithmetic, run on the host: against the CPU
// library where it computes the same thing, and against worked values where
// the GPU rules differ from the CPU ray caster's.
#include "HalvexRenderTestUtil.h"

#include <hxcuda.h>
#include <hxcut.h>
#include <hxgpu_math.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

HXVec2 vec2(float x, float y)
{
    return HXVec2{ x, y };
}

HXVec4 vec4(float x, float y, float z, float w)
{
    return HXVec4{ x, y, z, w };
}

} // namespace

TEST(HalvexGpuMathTest, PackedNormalsKeepTenSignedBitsPerAxis)
{
    struct Case {
        HXVec3 v;
        int packed;
    } cases[] = {
        { { 0.0f, 0.0f, 0.0f }, 0 },
        { { 1.0f, 0.0f, 0.0f }, 511 },
        { { -1.0f, 0.0f, 0.0f }, 0x201 },
        { { 0.0f, 1.0f, -1.0f }, (511 << 10) | (0x201 << 20) },
        { { -1.0f, -1.0f, -1.0f }, 0x201 | (0x201 << 10) | (0x201 << 20) },
        // Truncated towards zero, as the kernels store entry normals.
        { { 0.5f, -0.5f, 0.999f }, 255 | ((0x400 - 255) << 10) | (510 << 20) },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hxGpuPackVector3(c.v), c.packed) << c.v.x << " " << c.v.y << " " << c.v.z;
        const HXVec3 back = hxGpuUnpackVector3(c.packed);
        EXPECT_NEAR(back.x, c.v.x, 1.0 / 511) << c.packed;
        EXPECT_NEAR(back.y, c.v.y, 1.0 / 511) << c.packed;
        EXPECT_NEAR(back.z, c.v.z, 1.0 / 511) << c.packed;
        // The sign of every field survives the round trip.
        EXPECT_EQ(back.x < 0.0f, c.v.x <= -1.0f / 511) << c.packed;
        EXPECT_EQ(back.z < 0.0f, c.v.z <= -1.0f / 511) << c.packed;
    }
    // Bits 30 and 31 never change a field.
    const HXVec3 high = hxGpuUnpackVector3(static_cast<int>(0xc0000000u | 511u));
    EXPECT_FLOAT_EQ(high.x, 1.0f);
    EXPECT_FLOAT_EQ(high.y, 0.0f);
    EXPECT_FLOAT_EQ(high.z, 0.0f);
}

TEST(HalvexGpuMathTest, RayStepsEndWithAStepOfZeroToOneVoxels)
{
    struct Case {
        float stepsf;
        int steps;
        float last;
    } cases[] = { { 3.0f, 3, 1.0f }, { 2.5f, 3, 0.5f }, { 0.25f, 1, 0.25f }, { 1.0f, 1, 1.0f } };
    for (const Case &c : cases) {
        int steps = 0;
        float last = 0.0f;
        hxGpuRaySteps(c.stepsf, &steps, &last);
        EXPECT_EQ(steps, c.steps) << c.stepsf;
        EXPECT_FLOAT_EQ(last, c.last) << c.stepsf;
    }
}

TEST(HalvexGpuMathTest, StepOpacityIsTheMeanOverTheDensitySpanAndZeroAtDensityZero)
{
    // Integral opacity over densities 0..5, shifted by one entry: I[v] is the
    // sum of the opacities of densities 0..v, I[-1] = 0.
    const float table[] = { 0.0f, 0.1f, 0.3f, 0.6f, 0.6f, 0.8f, 1.2f };
    const float *I = table + 1;
    struct Case {
        int from, to;
        float weight;
        int fromAfter;
        float opacity, denom;
    } cases[] = {
        { 1, 3, 1.0f, 1, (0.6f - 0.3f) / 2, 0.5f },
        { 3, 1, 1.0f, 3, (0.3f - 0.6f) / -2, -0.5f },
        // Equal densities step from the density below.
        { 4, 4, 1.0f, 3, 0.2f, 1.0f },
        // The last step's fraction weights the colours as well.
        { 2, 5, 0.5f, 2, (1.2f - 0.6f) * 0.5f / 3, 0.5f / 3 },
        // A step touching stored value 0 is transparent; the CPU would take
        // a previous 0 as "no sample yet" instead.
        { 0, 2, 1.0f, 0, 0.0f, 0.5f },
        { 2, 0, 1.0f, 2, 0.0f, -0.5f },
        { 1, 1, 1.0f, 0, 0.0f, 1.0f },
    };
    for (const Case &c : cases) {
        int from = c.from;
        float denom = c.weight;
        const float opacity = hxGpuStepOpacity(I, &from, c.to, &denom);
        EXPECT_EQ(from, c.fromAfter) << c.from << "->" << c.to;
        EXPECT_NEAR(opacity, c.opacity, 1e-6) << c.from << "->" << c.to;
        EXPECT_NEAR(denom, c.denom, 1e-6) << c.from << "->" << c.to;
    }
}

// A frame's steps as the CPU caster takes them: no previous density (-1 or
// 0) steps from the density below, as equal densities do.
TEST(HalvexGpuMathTest, FrameStepsWithoutAPreviousDensityTakeTheDensityAlone)
{
    const float table[] = { 0.0f, 0.1f, 0.3f, 0.6f, 0.6f, 0.8f, 1.2f };
    const float *I = table + 1;
    struct Case {
        int from, to, fromAfter;
        float opacity;
    } cases[] = { { -1, 2, 1, 0.3f }, { 0, 2, 1, 0.3f }, { 2, 2, 1, 0.3f }, { 1, 3, 1, 0.15f } };
    for (const Case &c : cases) {
        int from = c.from;
        float denom = 1.0f;
        EXPECT_NEAR(hxGpuFrameStepOpacity(I, &from, c.to, &denom), c.opacity, 1e-6) << c.from << "->" << c.to;
        EXPECT_EQ(from, c.fromAfter) << c.from << "->" << c.to;
    }
}

// A ray stepping another length than the tables' takes its whole step's
// opacity to the power of the two lengths' ratio; the colours follow the
// opacity, and a shorter last step keeps its weight.
TEST(HalvexGpuMathTest, RayStepOpacityFollowsTheRaysOwnStep)
{
    struct Case {
        float opacity, weight, exponent, expected, denom;
    } cases[] = {
        { 0.5f, 1.0f, 1.0f, 0.5f, 1.0f },
        { 0.5f, 1.0f, 2.0f, 0.75f, 1.5f },
        { 0.25f, 0.5f, 2.0f, 0.375f, 1.5f },
        { 0.0f, 1.0f, 2.0f, 0.0f, 1.0f },
        { 1.0f, 1.0f, 0.5f, 1.0f, 1.0f },
    };
    for (const Case &c : cases) {
        float denom = 1.0f;
        EXPECT_NEAR(hxGpuRayStepOpacity(c.opacity, c.weight, c.exponent, &denom), c.expected, 1e-6) << c.opacity;
        EXPECT_NEAR(denom, c.denom, 1e-6) << c.opacity;
    }
    // One voxel along z of 1.5 mm voxels, tables for 1 mm; a ray within a
    // millionth of the tables' step keeps them.
    const HXVec3 scale { 1.0f, 1.0f, 1.5f };
    EXPECT_FLOAT_EQ(hxGpuRayStepExponent(HXVec3 { 0.0f, 0.0f, 1.0f }, scale, 1.0f), 1.5f);
    EXPECT_FLOAT_EQ(hxGpuRayStepExponent(HXVec3 { 0.0f, 0.0f, 1.0f }, scale, 1.5f), 1.0f);
    EXPECT_FLOAT_EQ(hxGpuRayStepExponent(HXVec3 { 0.75f, 0.0f, 1.0f }, scale, 1.5f), std::sqrt(0.5625f + 2.25f) / 1.5f);
    // A step or a table ratio that gives no finite positive exponent keeps
    // the tables rather than raising opacities to a NaN or infinite power.
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    struct Bad {
        HXVec3 step;
        float tableRatio;
    } bad[] = { { HXVec3 { nan, 0.0f, 1.0f }, 1.0f }, { HXVec3 { 0.0f, inf, 1.0f }, 1.0f },
                { HXVec3 { 0.0f, 0.0f, 0.0f }, 1.0f }, { HXVec3 { 0.0f, 0.0f, 1.0f }, 0.0f },
                { HXVec3 { 0.0f, 0.0f, 1.0f }, nan },  { HXVec3 { 0.0f, 0.0f, 1e20f }, 1e-20f } };
    for (const Bad &c : bad)
        EXPECT_EQ(hxGpuRayStepExponent(c.step, scale, c.tableRatio), 1.0f) << c.step.x << " " << c.step.y << " "
                                                                          << c.step.z << " / " << c.tableRatio;
    // A step of no weight composes nothing to correct.
    float denom = 1.0f;
    EXPECT_EQ(hxGpuRayStepOpacity(0.25f, 0.0f, 2.0f, &denom), 0.25f);
    EXPECT_EQ(denom, 1.0f);
}

// The power is taken without powf near the tables' step and by powf beyond:
// on both sides of that bound it stays within a ten-millionth of the true
// power of the float 1 - w, and as close relatively for small opacities.
TEST(HalvexGpuMathTest, OpacityPowerStaysCloseToTheTruePower)
{
    for (float e : { 0.5f, 0.96f, 0.97f, 0.99f, 1.0001f, 1.02f, 1.03f, 1.04f, 1.6f }) {
        for (float w = 1e-6f; w < 1.0f; w *= 1.01f) {
            const double expected = 1.0 - std::pow(double(1.0f - w), double(e));
            EXPECT_NEAR(hxGpuOpacityPower(w, e), expected, 1e-7 + 1e-6 * expected) << w << " " << e;
        }
    }
    EXPECT_EQ(hxGpuOpacityPower(0.0f, 1.02f), 0.0f);
}

// The CPU caster's segments: whole voxel steps and the rest to the end (ends
// within 1/32768 of a whole step have none), and the planes after an entry
// segment, the first past where it stopped to the last before the end.
TEST(HalvexGpuMathTest, SegmentsAndPlanesFollowTheCpuCaster)
{
    struct Steps {
        float from, end;
        int sign, whole;
        float rest;
    } steps[] = { { 0.0f, 3.0f, 1, 3, 0.0f },    { 0.25f, 3.0f, 1, 2, 0.75f }, { 3.0f, 0.5f, -1, 2, 0.5f },
                  { 1.0f, 1.0f, 1, 0, 0.0f },    { 2.0f, 1.0f, 1, 0, 0.0f },   { 0.0f, 2.99999f, 1, 3, 0.0f } };
    for (const Steps &c : steps) {
        float rest = -1.0f;
        EXPECT_EQ(hxGpuSegmentSteps(c.from, c.end, c.sign, &rest), c.whole) << c.from << "->" << c.end;
        EXPECT_NEAR(rest, c.rest, 1e-5) << c.from << "->" << c.end;
    }
    struct Planes {
        float stop, end;
        int sign, first, count;
    } planes[] = { { 1.5f, 5.0f, 1, 2, 3 }, { 2.0f, 5.0f, 1, 3, 2 }, { 4.5f, 0.0f, -1, 4, 4 },
                   { 4.0f, 0.5f, -1, 4, 3 }, { 4.5f, 5.0f, 1, 5, 0 } };
    for (const Planes &c : planes) {
        int first = 0;
        EXPECT_EQ(hxGpuSegmentPlanes(c.stop, c.end, c.sign, &first), c.count) << c.stop << "->" << c.end;
        if (c.count) {
            EXPECT_EQ(first, c.first) << c.stop << "->" << c.end;
        }
    }
}

TEST(HalvexGpuMathTest, CompositionIsFrontToBackWithClampedColours)
{
    HXVec4 pixel = vec4(0.0f, 0.0f, 0.0f, 0.0f);
    pixel = hxGpuUpdatePixel(pixel, 0.5f, HXVec3{ 1.5f, -0.25f, 0.25f });
    EXPECT_FLOAT_EQ(pixel.x, 0.5f);
    EXPECT_FLOAT_EQ(pixel.y, 1.0f);
    EXPECT_FLOAT_EQ(pixel.z, 0.0f);
    EXPECT_FLOAT_EQ(pixel.w, 0.25f);
    pixel = hxGpuUpdatePixel(pixel, 0.5f, HXVec3{ 0.5f, 0.5f, 0.5f });
    EXPECT_FLOAT_EQ(pixel.x, 0.75f);
    EXPECT_FLOAT_EQ(pixel.y, 1.25f);
    EXPECT_FLOAT_EQ(pixel.z, 0.25f);
    // An opaque pixel takes nothing more.
    HXVec4 opaque = hxGpuUpdatePixel(vec4(0.0f, 0.0f, 0.0f, 0.0f), 1.0f, HXVec3{ 0.2f, 0.2f, 0.2f });
    const HXVec4 before = opaque;
    opaque = hxGpuUpdatePixel(opaque, 1.0f, HXVec3{ 1.0f, 1.0f, 1.0f });
    EXPECT_FLOAT_EQ(opaque.x, before.x);
    EXPECT_FLOAT_EQ(opaque.y, before.y);
}

TEST(HalvexGpuMathTest, ComposedBytesArePremultipliedOverTheTargetAndTruncated)
{
    struct Case {
        unsigned char target[4];
        HXVec4 pixel;
        int fromZero;
        unsigned char expected[4];
    } cases[] = {
        // Half opacity over the target: 200 * 0.5 + 0.25 * 255 = 163.75.
        { { 200, 101, 0, 200 }, vec4(0.5f, 0.25f, 0.0f, 1.0f), 0, { 163, 50, 255, 227 } },
        // From zero the target's content is ignored.
        { { 200, 100, 0, 255 }, vec4(0.5f, 0.25f, 0.0f, 0.0f), 1, { 63, 0, 0, 127 } },
        // The opacity byte is 255 only once the opacity reaches 1.
        { { 0, 0, 0, 0 }, vec4(0.999f, 0.0f, 0.0f, 0.0f), 0, { 0, 0, 0, 254 } },
        { { 9, 9, 9, 9 }, vec4(1.0f, 1.0f, 0.5f, 0.0f), 0, { 255, 127, 0, 255 } },
    };
    for (const Case &c : cases) {
        unsigned char bytes[4] = { c.target[0], c.target[1], c.target[2], c.target[3] };
        hxGpuComposePixel(bytes, c.pixel, c.fromZero);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(bytes[k], c.expected[k]) << "channel " << k << " of opacity " << c.pixel.x;
    }
}

TEST(HalvexGpuMathTest, ShadingFacesTheViewerAndDropsSpecularWithoutDiffuse)
{
    const HXVec3 z = { 0.0f, 0.0f, 1.0f };
    struct Case {
        HXVec3 grad, ray, light;
        float threshold, shinyness;
        float diffuse, specular;
    } cases[] = {
        // Head-on: full diffuse, full specular.
        { { 0.0f, 0.0f, 3.0f }, z, z, 0.0f, 8.0f, 1.0f, 1.0f },
        // A gradient pointing away from the ray counts as facing it.
        { { 0.0f, 0.0f, -3.0f }, z, z, 0.0f, 8.0f, 1.0f, 1.0f },
        // 60 degrees: diffuse cos, reflection r.ray = cos 120 < threshold.
        { { 0.0f, std::sqrt(3.0f), 1.0f }, z, z, 0.0f, 2.0f, 0.5f, 0.0f },
        // Reflection above the threshold raised to the shinyness.
        { { 0.0f, 1.0f, std::sqrt(3.0f) }, z, z, 0.0f, 2.0f, std::sqrt(3.0f) / 2, 0.25f },
        // No gradient: neither term.
        { { 0.0f, 0.0f, 0.0f }, z, z, -2.0f, 2.0f, 0.0f, 0.0f },
        // The light grazes the surface: the reflection passes a low
        // threshold, but without diffuse light there is no highlight.
        { { 1.0f, 0.0f, 0.0f }, z, z, -2.0f, 2.0f, 0.0f, 0.0f },
    };
    for (const Case &c : cases) {
        const HXVec2 f = hxGpuShading(c.grad, c.ray, c.light, c.threshold, c.shinyness);
        EXPECT_NEAR(f.x, c.diffuse, 1e-5) << c.grad.x << " " << c.grad.y << " " << c.grad.z;
        EXPECT_NEAR(f.y, c.specular, 1e-5) << c.grad.x << " " << c.grad.y << " " << c.grad.z;
    }
}

// Rows of a small volume counted with the run logic give the library's own
// histogram, over the whole range and over ranges that cut runs.
TEST(HalvexGpuMathTest, HistogramRunsCountAsTheCpuHistogram)
{
    Densities<uint16_t> d{ 13, 4, 3, {} };
    for (int z = 0; z < d.nz; ++z) {
        for (int y = 0; y < d.ny; ++y) {
            for (int x = 0; x < d.nx; ++x)
                d.values.push_back(static_cast<uint16_t>((x / 3 + y * (z + 1)) % 7 + (x == 5 ? 40 : 0)));
        }
    }
    VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 100, 0);
    ASSERT_TRUE(volume);
    const int ranges[][2] = { { 0, 100 }, { 2, 4 }, { 40, 46 }, { 6, 6 } };
    for (const auto &range : ranges) {
        const int minimum = range[0];
        const int maximum = range[1];
        std::vector<hx_uint32> cpu(static_cast<size_t>(maximum - minimum + 1), 0xdead);
        ASSERT_EQ(hxGetVolumeHistogram(volume.get(), cpu.data(), minimum, maximum), HXNoError);
        std::vector<hx_uint32> runs(cpu.size(), 0);
        for (int z = 0; z < d.nz; ++z) {
            for (int y = 0; y < d.ny; ++y) {
                HXHistogramRun run;
                hxGpuHistogramRunStart(&run);
                int bin = -1;
                unsigned count = 0;
                for (int x = 0; x < d.nx; ++x) {
                    if (hxGpuHistogramRunAdd(&run, hxVoxel(volume.get(), x, y, z), minimum, maximum, &bin, &count))
                        runs.at(static_cast<size_t>(bin)) += count;
                }
                if (hxGpuHistogramRunEnd(&run, minimum, &bin, &count))
                    runs.at(static_cast<size_t>(bin)) += count;
            }
        }
        EXPECT_EQ(runs, cpu) << minimum << ".." << maximum;
    }
}

TEST(HalvexGpuMathTest, OutOfRangeSamplesNeitherCountNorEndARun)
{
    const int row[] = { 5, 5, 9, 5, 0, 7 };
    HXHistogramRun run;
    hxGpuHistogramRunStart(&run);
    std::vector<std::pair<int, unsigned>> added;
    int bin = 0;
    unsigned count = 0;
    for (int v : row) {
        if (hxGpuHistogramRunAdd(&run, v, 1, 6, &bin, &count))
            added.emplace_back(bin, count);
    }
    if (hxGpuHistogramRunEnd(&run, 1, &bin, &count))
        added.emplace_back(bin, count);
    const std::vector<std::pair<int, unsigned>> expected = { { 4, 3u } };
    EXPECT_EQ(added, expected);
    // A row without a sample in range adds nothing.
    hxGpuHistogramRunStart(&run);
    EXPECT_EQ(hxGpuHistogramRunAdd(&run, 0, 1, 6, &bin, &count), 0);
    EXPECT_EQ(hxGpuHistogramRunEnd(&run, 1, &bin, &count), 0);
}

// The contour test of cuts agrees with the CPU marking's point-in-polygon
// test everywhere on a grid through a concave contour, its edges and corners.
TEST(HalvexGpuMathTest, ContourTestMatchesTheCpuPointInPolygonTest)
{
    const double polygon[] = { -0.5, -0.5, 0.5, -0.5, 0.5, 0.5, 0.0, 0.0, -0.5, 0.5 };
    const int n = 5;
    std::vector<HXVec2> contour;
    for (int i = 0; i < n; ++i)
        contour.push_back(vec2(static_cast<float>(polygon[2 * i]), static_cast<float>(polygon[2 * i + 1])));
    int inside = 0;
    int boundary = 0;
    for (int i = -8; i <= 8; ++i) {
        for (int j = -8; j <= 8; ++j) {
            const float x = 0.125f * i;
            const float y = 0.125f * j;
            const int gpu = hxGpuContourTest(contour.data(), n, vec2(x, y), 1.0f);
            EXPECT_EQ(gpu, hxPointInPolygon(x, y, polygon, n)) << x << ", " << y;
            inside += gpu == 1;
            boundary += gpu == 2;
            // At or behind the eye nothing is inside.
            EXPECT_EQ(hxGpuContourTest(contour.data(), n, vec2(x, y), 0.0f), 0);
            EXPECT_EQ(hxGpuContourTest(contour.data(), n, vec2(x, y), -1.0f), 0);
        }
    }
    EXPECT_GT(inside, 20);
    EXPECT_GT(boundary, 8);
}

// A point straight below or above a vertex: the ray through the vertex
// crosses the contour once there, on both sides of the device boundary.
TEST(HalvexGpuMathTest, ContourTestCountsARayThroughAVertexOnce)
{
    const double notched[] = { -0.5, -0.5, 0.5, -0.5, 0.5, 0.5, 0.0, 0.0, -0.5, 0.5 };
    const double triangle[] = { 0.0, 0.0, 1.0, 0.0, 0.5, 1.0 };
    struct Case {
        const double *polygon;
        int n;
        double x, y;
        int expected;
    };
    const Case cases[] = {
        { notched, 5, 0.0, -0.25, 1 },  // below the notch's vertex
        { notched, 5, 0.0, 0.25, 0 },   // in the notch, above it
        { notched, 5, 0.0, 0.0, 2 },    // on it
        { notched, 5, 0.5, -0.5, 2 },   // on a corner
        { notched, 5, 0.25, -0.25, 1 },
        { triangle, 3, 0.5, 0.5, 1 },   // below the apex
        { triangle, 3, 0.5, 1.5, 0 },   // above it
        { triangle, 3, 1.0, 0.5, 0 },   // beside the base's corner
        { triangle, 3, 0.0, -0.5, 0 },  // below the base's corner
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hxPointInPolygon(c.x, c.y, c.polygon, c.n), c.expected) << c.x << ", " << c.y;
        std::vector<HXVec2> contour;
        for (int i = 0; i < c.n; ++i)
            contour.push_back(vec2(static_cast<float>(c.polygon[2 * i]), static_cast<float>(c.polygon[2 * i + 1])));
        EXPECT_EQ(hxGpuContourTest(contour.data(), c.n, vec2(static_cast<float>(c.x), static_cast<float>(c.y)), 1.0f),
                  c.expected)
            << c.x << ", " << c.y;
    }
}

TEST(HalvexGpuMathTest, SegmentsCrossWhereBothParametersLieInTheirSegments)
{
    const HXVec2 square[] = { vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 1) };
    struct Case {
        HXVec2 a, b;
        int crosses;
    } cases[] = {
        { vec2(0.5f, 0.5f), vec2(2.0f, 0.5f), 1 },   // leaves through the right edge
        { vec2(0.25f, 0.5f), vec2(0.75f, 0.5f), 0 }, // stays inside
        { vec2(2.0f, 2.0f), vec2(3.0f, 0.0f), 0 },   // stays outside
        { vec2(0.5f, 0.5f), vec2(1.0f, 0.5f), 1 },   // ends on an edge
        { vec2(0.5f, 0.5f), vec2(0.5f, 0.5f), 0 },   // no length
        { vec2(0.25f, 0.0f), vec2(0.75f, 0.0f), 0 }, // along an edge: parallel to it
    };
    for (const Case &c : cases)
        EXPECT_EQ(hxGpuCrossesContour(square, 4, c.a, c.b), c.crosses)
            << c.a.x << "," << c.a.y << " - " << c.b.x << "," << c.b.y;
    EXPECT_EQ(hxGpuSegmentsCross(vec2(0, 0), vec2(1, 1), vec2(0, 1), vec2(1, 0)), 1);
    EXPECT_EQ(hxGpuSegmentsCross(vec2(0, 0), vec2(1, 1), vec2(2, 3), vec2(3, 2)), 0);
}

TEST(HalvexGpuMathTest, ClipBoxTellsClippedPartlyClippedAndKept)
{
    const HXVec3 centre = { 10.0f, 0.0f, 0.0f };
    const HXVec3 run = { 32.0f, 1.0f, 1.0f };
    struct Case {
        std::vector<HXVec4> planes;
        int result;
    } cases[] = {
        { {}, 0 },
        { { vec4(1, 0, 0, -100) }, 0 },             // keeps everything
        { { vec4(1, 0, 0, 100) }, 1 },              // removes everything
        { { vec4(1, 0, 0, 0) }, 2 },                // cuts the run: -x face clipped only
        { { vec4(-1, 0, 0, -20) }, 2 },             // cuts the +x face only
        { { vec4(0, 1, 0, 0.25f) }, 2 },            // across the run: four faces clipped
        { { vec4(1, 0, 0, -100), vec4(0, 0, 1, 5) }, 1 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(hxGpuClipBox(c.planes.data(), static_cast<int>(c.planes.size()), centre, run), c.result)
            << c.planes.size() << " planes";
}

TEST(HalvexGpuMathTest, ResampledPixelsStayPremultipliedAndRound)
{
    struct Case {
        float acc[4];
        unsigned char old[4];
        int zeroImage;
        unsigned char expected[4];
    } cases[] = {
        // Weight 1 on one premultiplied source pixel reproduces it.
        { { 10.0f, 200.0f, 0.0f, 200.0f }, { 7, 7, 7, 7 }, 1, { 10, 200, 0, 200 } },
        { { 255.0f, 255.0f, 255.0f, 255.0f }, { 0, 0, 0, 0 }, 1, { 255, 255, 255, 255 } },
        // No colour above the alpha, none below 0; alpha within 0..255.
        { { 90.0f, -4.0f, 30.0f, 60.0f }, { 0, 0, 0, 0 }, 1, { 60, 0, 30, 60 } },
        { { 300.0f, 10.0f, 10.0f, 400.0f }, { 9, 9, 9, 9 }, 0, { 255, 10, 10, 255 } },
        // Rounded, not truncated: 12.6 -> 13.
        { { 12.6f, 0.4f, 0.5f, 12.6f }, { 0, 0, 0, 0 }, 1, { 13, 0, 1, 13 } },
        // Half-transparent over the destination: 100 * (1 - 51/255) + 51.
        { { 51.0f, 0.0f, 0.0f, 51.0f }, { 100, 100, 100, 100 }, 0, { 131, 80, 80, 131 } },
    };
    for (const Case &c : cases) {
        unsigned char out[4] = { c.old[0], c.old[1], c.old[2], c.old[3] };
        hxGpuResampledPixel(c.acc, out, c.zeroImage);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(out[k], c.expected[k]) << "channel " << k << " of alpha " << c.acc[3];
    }
}

TEST(HalvexGpuMathTest, DepthLimitsMapTheBufferRangeOntoTheClipPlanes)
{
    for (int parallel = 0; parallel <= 1; ++parallel) {
        EXPECT_NEAR(hxGpuDepthLimit(0.0f, 2.0f, 50.0f, parallel), 2.0f, 1e-4) << parallel;
        EXPECT_NEAR(hxGpuDepthLimit(1.0f, 2.0f, 50.0f, parallel), 50.0f, 1e-3) << parallel;
    }
    EXPECT_FLOAT_EQ(hxGpuDepthLimit(0.25f, 2.0f, 50.0f, 1), 14.0f);
    // Perspective depth is not linear: half the buffer range lies close to
    // the near plane.
    const float middle = hxGpuDepthLimit(0.5f, 2.0f, 50.0f, 0);
    EXPECT_NEAR(middle, 2.0f * 2.0f * 50.0f / 52.0f, 1e-4);
}

namespace {

// A parallel frame looking along +z at a 4^3 box: pixel (x, y) starts at
// voxel (1 + x, 1 + y, 0) unless a case moves it.
RAY_CAST_FRAME_DATA_CUDA boxFrame()
{
    RAY_CAST_FRAME_DATA_CUDA rcd {};
    rcd.im[0] = vec4(1, 0, 0, 0);
    rcd.im[1] = vec4(0, 1, 0, 0);
    rcd.im[2] = vec4(0, 0, 1, 0);
    rcd.im[3] = vec4(0, 0, 0, 1);
    rcd.scale = HXVec3{ 1, 1, 1 };
    rcd.modelDimension[0] = rcd.modelDimension[1] = rcd.modelDimension[2] = 4;
    rcd.screenOffset = HXVec3{ 1, 1, 0 };
    rcd.modelScale = HXVec2{ 1, 1 };
    rcd.projection = HXParallelProjection;
    rcd.depth_buffer_width = 4;
    return rcd;
}

} // namespace

TEST(HalvexGpuMathTest, RayPathsClipToTheBoxPlanesDepthAndRange)
{
    const int boxNormal = hxGpuPackVector3(HXVec3{ 0, 0, -1 });
    struct Case {
        const char *name;
        int x, y;
        HXVec4 plane; // w = 1e9: no plane
        float depth;  // < 0: no depth buffer
        int flags;
        HXVec2 range;
        float scaleZ;
        int traced, nSteps;
        float lastStep, entryZ;
        int normal;
    } cases[] = {
        { "three voxels deep: three steps, the last one whole", 0, 0, vec4(0, 0, 0, 1e9f), -1, 0, {}, 1, 1, 3, 1.0f, 0, boxNormal },
        // Only a face lights the first step, as on the CPU.
        { "an oblique plane moves the entry", 0, 0, vec4(0, 0.6f, 0.8f, 1.4f), -1, 0, {}, 1, 1, 2, 1.0f, 1.0f, 0 },
        { "the background depth ends the ray", 0, 0, vec4(0, 0, 0, 1e9f), 2.5f, 0, {}, 1, 1, 3, 0.5f, 0, boxNormal },
        { "a depth before the entry hides the pixel", 0, 0, vec4(0, 0, 1, 1), 0.5f, 0, {}, 1, 0, 0, 0, 0, 0 },
        { "MPR traces only rays that enter behind the screen", 0, 0, vec4(0, 0, 1, 1), -1, HX_FLAG_MPR_RENDER, {}, 1, 0, 0, 0, 0, 0 },
        { "MPR from the screen on", 0, 0, vec4(0, 0, 0, 1e9f), -1, HX_FLAG_MPR_RENDER, {}, 1, 1, 3, 1.0f, 0, boxNormal },
        // Entered inside the box: no face normal.
        { "projections keep to the depth range", 0, 0, vec4(0, 0, 0, 1e9f), -1, HX_FLAG_MIP_RENDER, { 0.5f, 2.0f }, 1, 1, 2, 0.5f, 0.5f, 0 },
        { "a ray beside the box", -2, 0, vec4(0, 0, 0, 1e9f), -1, 0, {}, 1, 0, 0, 0, 0, 0 },
        { "a plane the ray runs along, on its clipped side", 0, 0, vec4(1, 0, 0, 2), -1, 0, {}, 1, 0, 0, 0, 0, 0 },
        { "a plane the ray runs along, on its kept side", 0, 0, vec4(1, 0, 0, 0.5f), -1, 0, {}, 1, 1, 3, 1.0f, 0, boxNormal },
        // One voxel a step, as the CPU steps, however long the voxels.
        { "anisotropic voxels", 0, 0, vec4(0, 0, 0, 1e9f), -1, 0, {}, 2, 1, 3, 1.0f, 0, boxNormal },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RAY_CAST_FRAME_DATA_CUDA rcd = boxFrame();
        rcd.scale.z = c.scaleZ;
        rcd.mipRange = c.range;
        const bool hasPlane = c.plane.w < 1e8f;
        const float depth[16] = { c.depth, c.depth, c.depth, c.depth };
        HXGpuRay ray {};
        const int traced = hxGpuComputeRayPath(c.x, c.y, &rcd, c.flags, hasPlane ? &c.plane : nullptr, hasPlane ? 1 : 0,
                                               nullptr, c.depth >= 0 ? depth : nullptr, &ray);
        ASSERT_EQ(traced, c.traced);
        if (!traced)
            continue;
        EXPECT_EQ(ray.nSteps, c.nSteps);
        EXPECT_FLOAT_EQ(ray.lastStep, c.lastStep);
        EXPECT_FLOAT_EQ(ray.p.z * 4 - 0.5f, c.entryZ);
        EXPECT_FLOAT_EQ(ray.p.x * 4 - 0.5f, 1.0f);
        EXPECT_EQ(ray.normal, c.normal);
        // The whole steps and the last one end on the exit.
        const float length = (ray.step.z * 4) * ((float)ray.nSteps - 1 + ray.lastStep);
        EXPECT_NEAR(c.entryZ + length, c.depth >= 0 ? c.depth : c.flags & HX_FLAG_MIP_RENDER ? c.range.y : 3.0f, 1e-5);
        EXPECT_FLOAT_EQ(ray.ray.z, 1.0f);
    }

    // A curve column without a vertical direction is not traced.
    RAY_CAST_FRAME_DATA_CUDA rcd = boxFrame();
    const HXVec3 curve[3] = { { 1, 1, 0 }, { 0, 0, 0 }, { 0, 0, 1 } };
    HXGpuRay ray {};
    EXPECT_EQ(hxGpuComputeRayPath(0, 0, &rcd, HX_FLAG_CURVED_RENDER, nullptr, 0, curve, nullptr, &ray), 0);
}

// The kernels' rays and the CPU caster's are the same rays: every pixel of a
// rotated, clipped view enters and leaves the volume at the same points.
TEST(HalvexGpuMathTest, RayPathsAreTheCpuFramesRays)
{
    Densities<uint16_t> d { 10, 8, 6, std::vector<uint16_t>(480, 100) };
    VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 4095, 0, nullptr, 1.0, 1.0, 2.0);
    ASSERT_TRUE(volume);
    for (int perspective = 0; perspective <= 1; ++perspective) {
        SCOPED_TRACE(perspective ? "perspective" : "parallel");
        ContextPtr context(hxCreateContext());
        std::vector<uint32_t> image(24 * 20);
        ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
        ASSERT_EQ(hxSetOutputImage(context.get(), image.data(), 24, 20, 96), HXNoError);
        double view[16], rotation[16], tilt[16];
        hxMatrixRotation(rotation, HXYAxis, 0.5);
        hxMatrixRotation(tilt, HXXAxis, -0.3);
        hxMatrixMultiply(view, tilt, rotation);
        if (perspective) {
            view[11] = 2.5;
            ASSERT_EQ(hxSetProjection(context.get(), HXPerspectiveProjection, -0.3, 0.3, -0.25, 0.25, 1.0, 5.0),
                      HXNoError);
        } else {
            ASSERT_EQ(hxSetProjection(context.get(), HXParallelProjection, -0.6, 0.6, -0.5, 0.5, -2, 2), HXNoError);
        }
        ASSERT_EQ(hxSetViewMatrix(context.get(), view), HXNoError);
        ASSERT_GE(hxAddClipPlane(context.get(), 0.6f, 0.8f, 0.0f, 4.0f), 0);
        ASSERT_EQ(hxPrepareClipPlanes(context.get()), HXNoError);

        RAY_CAST_DATA_CPU frame;
        ASSERT_EQ(hxSetupFrame(context.get(), 0, 1.0, 0.5, &frame), HXNoError);
        RAY_CAST_FRAME_DATA_CUDA rcd;
        ASSERT_EQ(hxCudaComputeFrameData(context.get(), 0, &rcd), HXNoError);
        const HXVec4 *planes = reinterpret_cast<const HXVec4 *>(context->layers[0].clipPlanes);
        const HXVec3 dim { 10, 8, 6 };
        int both = 0;
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 24; ++x) {
                double entry[3], path[3];
                const bool cpu = hxComputeRayPath(context.get(), 0, &frame, x, y, entry, path) >= 0;
                HXGpuRay ray {};
                const bool gpu = hxGpuComputeRayPath(x, y, &rcd, context->flags, planes, context->preparedPlaneCount,
                                                     nullptr, nullptr, &ray) != 0;
                // Only a grazing ray may be decided differently in float.
                if (cpu != gpu) {
                    const double length = cpu ? std::sqrt(path[0] * path[0] + path[1] * path[1] + path[2] * path[2])
                                              : 0.0;
                    EXPECT_LT(length, 0.01) << x << ", " << y;
                    continue;
                }
                if (!cpu)
                    continue;
                ++both;
                const float steps = (float)(ray.nSteps - 1) + ray.lastStep;
                const float gpuEntry[3] = { ray.p.x * dim.x - 0.5f, ray.p.y * dim.y - 0.5f, ray.p.z * dim.z - 0.5f };
                const float gpuPath[3] = { ray.step.x * dim.x * steps, ray.step.y * dim.y * steps,
                                           ray.step.z * dim.z * steps };
                for (int c = 0; c < 3; ++c) {
                    EXPECT_NEAR(gpuEntry[c], entry[c], 2e-3) << x << ", " << y << " axis " << c;
                    EXPECT_NEAR(gpuPath[c], path[c], 2e-3) << x << ", " << y << " axis " << c;
                }
            }
        }
        EXPECT_GT(both, 60);
    }
}

TEST(HalvexGpuMathTest, FrameDataRefusesCamerasTheKernelsCannotUse)
{
    Densities<uint16_t> d { 4, 4, 4, std::vector<uint16_t>(64, 100) };
    VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 4095, 0);
    ASSERT_TRUE(volume);
    ContextPtr context(hxCreateContext());
    std::vector<uint32_t> image(16);
    ASSERT_EQ(hxSetOutputImage(context.get(), image.data(), 4, 4, 16), HXNoError);
    RAY_CAST_FRAME_DATA_CUDA rcd;
    EXPECT_EQ(hxCudaComputeFrameData(context.get(), 0, &rcd), HXErrorInvalidContextState) << "no volume";
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    ASSERT_EQ(hxSetProjection(context.get(), HXPerspectiveProjection, -1, 1, -1, 1, 1, 5), HXNoError);
    EXPECT_EQ(hxCudaComputeFrameData(context.get(), 0, &rcd), HXNoError);
    EXPECT_EQ(rcd.image_bytes_per_scan, 16);
    EXPECT_FLOAT_EQ(rcd.screenOffset.z, 1.0f);
    // Pixel centres: the first lies half a pixel in from the left edge.
    EXPECT_FLOAT_EQ(rcd.screenOffset.x, -0.75f);
    EXPECT_FLOAT_EQ(rcd.modelScale.x, 0.5f);
    // A near plane behind the eye.
    context->projectionMatrix[11] = -context->projectionMatrix[11];
    EXPECT_EQ(hxCudaComputeFrameData(context.get(), 0, &rcd), HXErrorBadMatrix);
    context->projectionKind = 99;
    EXPECT_EQ(hxCudaComputeFrameData(context.get(), 0, &rcd), HXErrorInvalidContextState);
}

TEST(HalvexGpuMathTest, FusedLayersFollowTheirMatrixIntoTheirOwnVoxels)
{
    // Layer 1 has half the resolution and starts one of its voxels in.
    const HXVec4 m[3] = { vec4(0.5f, 0, 0, 1), vec4(0, 0.5f, 0, 1), vec4(0, 0, 0.5f, 1) };
    const HXVec3 dim0 { 8, 8, 8 }, dim1 { 5, 5, 5 };
    HXGpuRay ray0 {};
    ray0.p = HXVec3{ 2.5f / 8, 4.5f / 8, 0.5f / 8 };
    ray0.step = HXVec3{ 1.0f / 8, 0, 0 };
    ray0.ray = HXVec3{ 1, 0, 0 };
    ray0.normal = hxGpuPackVector3(HXVec3{ -1, 0, 0 });
    ray0.nSteps = 7;
    ray0.lastStep = 0.25f;
    HXGpuRay ray1 {};
    hxGpuLayerRay(m, dim0, dim1, &ray0, &ray1);
    // Voxel (2, 4, 0) of layer 0 is voxel (2, 3, 1) of layer 1.
    EXPECT_FLOAT_EQ(ray1.p.x * 5 - 0.5f, 2.0f);
    EXPECT_FLOAT_EQ(ray1.p.y * 5 - 0.5f, 3.0f);
    EXPECT_FLOAT_EQ(ray1.p.z * 5 - 0.5f, 1.0f);
    EXPECT_FLOAT_EQ(ray1.step.x * 5, 0.5f);
    EXPECT_FLOAT_EQ(ray1.ray.x, 1.0f);
    EXPECT_EQ(ray1.normal, ray0.normal);
    EXPECT_EQ(ray1.nSteps, 7);
    EXPECT_FLOAT_EQ(ray1.lastStep, 0.25f);

    // A turned layer turns the ray and the entry normal, both unit length.
    const HXVec4 turn[3] = { vec4(0, -1, 0, 0), vec4(1, 0, 0, 0), vec4(0, 0, 1, 0) };
    hxGpuLayerRay(turn, dim0, dim0, &ray0, &ray1);
    EXPECT_FLOAT_EQ(ray1.ray.y, 1.0f);
    EXPECT_EQ(ray1.normal, hxGpuPackVector3(HXVec3{ 0, -1, 0 }));
}

TEST(HalvexGpuMathTest, LightsAndSubSteps)
{
    // A curve column with its vertical along y and rays along z keeps the
    // frame's axes; one turned a quarter about z turns the light with it.
    const HXVec3 light { 0.3f, -0.4f, 0.5f };
    const HXVec3 same = hxGpuCurveLight(HXVec3{ 0, 1, 0 }, HXVec3{ 0, 0, 1 }, light);
    EXPECT_FLOAT_EQ(same.x, 0.3f);
    EXPECT_FLOAT_EQ(same.y, -0.4f);
    EXPECT_FLOAT_EQ(same.z, 0.5f);
    const HXVec3 turned = hxGpuCurveLight(HXVec3{ -1, 0, 0 }, HXVec3{ 0, 0, 1 }, light);
    EXPECT_FLOAT_EQ(turned.x, 0.4f);
    EXPECT_FLOAT_EQ(turned.y, 0.3f);

    // A point light shines from its voxel position towards the sample, in
    // physical space: voxels twice as long along z double the z offset. The
    // sample is voxel (2, 2, 2), whose centre the normalised coordinates put
    // half a voxel in.
    const HXVec3 unit = HXVec3{ 1, 1, 1 };
    const HXVec3 voxel2 = HXVec3{ 0.625f, 0.625f, 0.625f };
    const HXVec3 towards = hxGpuSampleLight(0, HXVec3{ 0, 0, -6 }, voxel2, HXVec3{ 4, 4, 4 }, unit);
    EXPECT_FLOAT_EQ(towards.x, 2.0f / std::sqrt(72.0f));
    EXPECT_FLOAT_EQ(towards.z, 8.0f / std::sqrt(72.0f));
    const HXVec3 tall = hxGpuSampleLight(0, HXVec3{ 0, 0, -6 }, voxel2, HXVec3{ 4, 4, 4 }, HXVec3{ 1, 1, 2 });
    EXPECT_FLOAT_EQ(tall.x, 2.0f / std::sqrt(264.0f));
    EXPECT_FLOAT_EQ(tall.z, 16.0f / std::sqrt(264.0f));
    // At the light, or a rounding away from it, the light has no direction.
    for (float off : { 0.0f, 1e-4f, -3e-3f }) {
        const HXVec3 at = hxGpuSampleLight(0, HXVec3{ 2.0f + off, 2, 2 }, voxel2, HXVec3{ 4, 4, 4 }, unit);
        EXPECT_EQ(at.x, 0.0f);
        EXPECT_EQ(at.y, 0.0f);
        EXPECT_EQ(at.z, 0.0f);
    }
    const HXVec3 directional = hxGpuSampleLight(1, light, HXVec3{ 0.5f, 0.5f, 0.5f }, HXVec3{ 4, 4, 4 },
                                                HXVec3{ 1, 1, 2 });
    EXPECT_FLOAT_EQ(directional.y, -0.4f);

    // Quality 3: a whole step in eight sub-steps; a last step of 0.3 in two
    // and a remainder of 0.05, weighted 0.4; one of 0.25 in exactly two.
    struct Case {
        float stepScale;
        int count, partial;
        float remainder;
    } cases[] = { { 1.0f, 8, 0, 0 }, { 0.3f, 2, 1, 0.05f }, { 0.25f, 2, 0, 0 } };
    for (const Case &c : cases) {
        int count;
        float remainder;
        EXPECT_EQ(hxGpuFractionalSteps(c.stepScale, 0.125f, &count, &remainder), c.partial) << c.stepScale;
        EXPECT_EQ(count, c.count) << c.stepScale;
        EXPECT_NEAR(remainder, c.remainder, 1e-6) << c.stepScale;
    }

    // The average of an intensity projection weights the exit sample by the
    // last step: (100 + 200 + 0.5 * 400) / 2.5.
    EXPECT_EQ(hxGpuAverageSample(300.0f, 2, 400, 0.5f), 200);
}

TEST(HalvexGpuMathTest, ChangesMaskWordsCoverThirtyTwoPixelsAndTheLastFewer)
{
    // 33 pixels: two words, the second with one meaningful bit.
    std::vector<unsigned> before(33, 0x11223344u), now(33, 0x11223344u);
    std::vector<float> depthBefore(33, 0.5f), depthNow(33, 0.5f);
    now[3] = 0;
    depthNow[31] = 0.25f;
    now[32] = 7;
    EXPECT_EQ(hxGpuChangesWord(0, 33, before.data(), depthBefore.data(), now.data(), depthNow.data()),
              (1u << 3) | (1u << 31));
    EXPECT_EQ(hxGpuChangesWord(1, 33, before.data(), depthBefore.data(), now.data(), depthNow.data()), 1u);
    // Nothing before (a first frame or a new size): colour 0 and depth 1, so
    // every pixel with colour or a nearer depth counts as changed.
    std::vector<unsigned> background(33, 0);
    std::vector<float> far(33, 1.0f);
    background[5] = 9;
    far[6] = 0.75f;
    EXPECT_EQ(hxGpuChangesWord(0, 33, nullptr, nullptr, background.data(), far.data()), (1u << 5) | (1u << 6));
    EXPECT_EQ(hxGpuChangesWord(1, 33, nullptr, nullptr, background.data(), far.data()), 0u);
}

// Shading happens in physical space on every device: the scale is each
// spacing over the smallest; a gradient (a difference per voxel) shrinks
// along the long axis, a direction (a path in voxels) grows. A spacing that
// cannot place the volume leaves voxels as they are instead of making NaN.
TEST(HalvexGpuMathTest, ShadingSpaceIsPhysical)
{
    struct Case {
        double sx, sy, sz;
        HXVec3 scale;
    } cases[] = {
        { 0.957, 0.957, 1.5, { 1.0f, 1.0f, float(1.5 / 0.957) } },
        { 2.0, 1.0, 4.0, { 2.0f, 1.0f, 4.0f } },
        { 1.0, 0.0, 1.0, { 1.0f, 1.0f, 1.0f } },
        { 1.0, -2.0, 1.0, { 1.0f, 1.0f, 1.0f } },
        { 1.0, 1.0, std::nan(""), { 1.0f, 1.0f, 1.0f } },
        { 1.0, HUGE_VAL, 1.0, { 1.0f, 1.0f, 1.0f } },
    };
    for (const Case &c : cases) {
        const HXVec3 s = hxGpuShadingScale(c.sx, c.sy, c.sz);
        EXPECT_FLOAT_EQ(s.x, c.scale.x);
        EXPECT_FLOAT_EQ(s.y, c.scale.y);
        EXPECT_FLOAT_EQ(s.z, c.scale.z);
    }

    // A plane at 45 degrees in millimetres over voxels 1 x 1 x 2 mm: its
    // density rises by one per voxel along x and by two per voxel along z.
    const HXVec3 scale = hxGpuShadingScale(1.0, 1.0, 2.0);
    const HXVec3 g = hxGpuShadingGradient(HXVec3{ 1, 0, 2 }, scale);
    EXPECT_FLOAT_EQ(g.x, g.z);
    // One voxel along x and half a voxel along z is 45 degrees too.
    const HXVec3 d = hxGpuShadingDirection(HXVec3{ 1, 0, 0.5f }, scale);
    EXPECT_FLOAT_EQ(d.x, d.z);
    EXPECT_FLOAT_EQ(d.x * d.x + d.y * d.y + d.z * d.z, 1.0f);
    const HXVec3 zero = hxGpuShadingDirection(HXVec3{ 0, 0, 0 }, scale);
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);
}
