// The GPU kernels' per-thread arithmetic, run on the host: against the CPU
// library where it computes the same thing, and against worked values where
// the GPU rules differ from the CPU ray caster's.
#include "HalvexVolumeTestUtil.h"

#include <hxcut.h>
#include <hxgpu_math.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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
