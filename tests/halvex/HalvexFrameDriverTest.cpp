// The frame driver: empty-space skipping, incremental frames, layers drawn
// over each other, ray colours and nearest visible voxels.
#include "HalvexRenderTestUtil.h"
#include "TestData.h"

#include <hxflags.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace {

// Smooth blobs with holes, inside a transparent margin.
int phantom(int n, int x, int y, int z)
{
    const double c = (n - 1) / 2.0;
    const double r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
    if (r > c - 3)
        return 0;
    const double wave = 0.5 + 0.5 * std::sin(x * 0.3) * std::cos(y * 0.25 + z * 0.2);
    return wave > 0.55 ? int(300 + 1500 * wave) : int(100 * wave);
}

void rampTransferFunction(HXContext *context, int layer, int low, int high, float maxOpacity)
{
    const HXVolume *volume = hxGetLayerVolume(context, layer);
    for (int d = volume->densityMin; d <= volume->densityMax; ++d) {
        const float t = float(std::clamp(double(d - low) / (high - low), 0.0, 1.0));
        hxSetLayerOpacity(context, layer, d, maxOpacity * t);
        hxSetLayerColor(context, layer, HXAmbientColor, d, 0.2f + 0.6f * t, 0.5f, 0.9f - 0.7f * t);
        hxSetLayerColor(context, layer, HXDiffuseColor, d, 0.6f, 0.5f * t, 0.4f);
        hxSetLayerColor(context, layer, HXSpecularColor, d, 0.3f, 0.3f, 0.3f);
    }
}

struct Frame {
    ContextPtr context { hxCreateContext() };
    std::vector<uint32_t> image;
    int width = 0, height = 0;

    Frame(HXVolume *volume, int w, int h) : image(size_t(w) * h, 0), width(w), height(h)
    {
        hxSetLayerVolume(context.get(), 0, volume);
        hxSetOutputImage(context.get(), image.data(), uint16_t(w), uint16_t(h), 4 * w);
        hxSetProjection(context.get(), HXParallelProjection, -0.6, 0.6, -0.6, 0.6, -2, 2);
    }
};

int largestDifference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 4; ++c)
            worst = std::max(worst, std::abs(int((a[i] >> (8 * c)) & 0xff) - int((b[i] >> (8 * c)) & 0xff)));
    return worst;
}

int drawnPixels(const std::vector<uint32_t> &image)
{
    return int(std::count_if(image.begin(), image.end(), [](uint32_t p) { return (p >> 24) > 8; }));
}

// Classified-octree values from a visibility per leaf: empty where no leaf
// below is visible, traced whole where all are (any, for leaves).
void classifyByLeaves(const HXLayer *layer, const Octree *octree, const std::function<bool(int, int, int)> &visible)
{
    std::function<int(size_t, int, int, int, int)> fill = [&](size_t entry, int level, int i, int j, int k) {
        // Returns 0 empty, 1 mixed, 2 full for the node itself.
        unsigned empty = 0, full = 0;
        const int *below = octree->cntNodes[level - 1];
        ClassifiedOctreeNode *node = layer->classifiedOctree + entry;
        for (int c = 0; c < 8; ++c) {
            const int ci = 2 * i + (c & 1), cj = 2 * j + ((c >> 1) & 1), ck = 2 * k + ((c >> 2) & 1);
            int state = 0;
            if (ci < below[0] && cj < below[1] && ck < below[2]) {
                if (level == 1)
                    state = visible(ci, cj, ck) ? 2 : 0;
                else
                    state = fill(entry + node->childrenOffset / sizeof(ClassifiedOctreeNode) + c, level - 1, ci, cj,
                                 ck);
            }
            if (state == 0)
                empty |= 1u << c;
            else if (state == 2)
                full |= 1u << c;
        }
        node->value = uint16_t(full << 8 | empty);
        return empty == 0xff ? 0 : full == 0xff ? 2 : 1;
    };
    fill(0, octree->depth - 1, 0, 0, 0);
    hxDeriveLeafClasses(const_cast<HXLayer *>(layer));
}

HXRay planeRay(const HXContext *context, const HXVolume *volume, int32_t incA, int32_t incB)
{
    HXRay ray {};
    ray.context = context;
    ray.layer = &context->layers[0];
    ray.data = volume->cpuBricks;
    ray.table[0] = volume->offsetX;
    ray.table[1] = volume->offsetY;
    ray.table[2] = volume->offsetZ;
    ray.axis[0] = 0;
    ray.axis[1] = 1;
    ray.axis[2] = 2;
    ray.incA = incA;
    ray.incB = incB;
    ray.sign = 1;
    ray.method = HXTraceNoShade;
    ray.minOpacity = float(context->minOpacity);
    ray.maxOpacity = float(context->maxOpacity);
    ray.exponent = 1.0f;
    return ray;
}

bool sameAccumulator(const HXAccumulator &a, const HXAccumulator &b)
{
    return a.opacity == b.opacity && a.c[0] == b.c[0] && a.c[1] == b.c[1] && a.c[2] == b.c[2];
}

// Runs the octree walk keeps are traced with the plain loop; what lies
// between them decides whether the previous density carries over.
TEST(HalvexFrameDriverTest, OctreeWalkRunsAndGaps)
{
    // Densities rise along z, so a step's opacity depends on its previous density.
    VolumePtr volume = functionVolume(64, [](int x, int y, int z) { return 100 + 20 * z + x + y; });
    ContextPtr context(hxCreateContext());
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    for (int d = 0; d <= 4095; ++d) {
        hxSetLayerOpacity(context.get(), 0, d, d % 7 == 0 ? 0.05f : 0.01f * (d % 3));
        hxSetLayerColor(context.get(), 0, HXAmbientColor, d, 0.5f, float(d % 5) / 5, 0.2f);
    }
    hxComputeIntegralTables(context.get(), 0);
    hxInitReciprocalTable();
    const HXLayer *layer = &context->layers[0];
    const Octree *octree = volume->octree;
    ASSERT_NE(layer->classifiedOctree, nullptr);

    struct Case {
        const char *name;
        int32_t A, B, incA, incB;
        std::function<bool(int, int, int)> visible;
        // Expected runs: planes [first, end) traced with the previous density
        // reset before a run that does not follow the last one.
        std::vector<std::array<int, 3>> runs; // first, end, reset
    };
    const int32_t one = HX_FIXED_ONE;
    const std::vector<Case> cases = {
        { "straight ray, one leaf skipped: gap of four planes resets", one + one / 2, one + one / 2, 0, 0,
          [](int, int, int k) { return k != 1; },
          { { { 0, 4, 0 } }, { { 7, 40, 1 } } } },
        { "diagonal ray, a corner leaf crossed in one plane: the gap keeps the density", 3 * one + one / 2,
          2 * one + one / 2, one, one, [](int i, int j, int k) { return !(i == 1 && j == 0 && k == 0); },
          { { { 0, 40, 0 } } } },
        { "every leaf visible", one, one, one / 3, one / 5, [](int, int, int) { return true; },
          { { { 0, 40, 0 } } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        classifyByLeaves(layer, octree, c.visible);
        const HXRay ray = planeRay(context.get(), volume.get(), c.incA, c.incB);
        HXAccumulator walked {};
        int prev = 0, last = -7;
        ASSERT_EQ(hxTracePlanesOctree(&ray, &walked, 0, 40, c.A, c.B, &prev, &last), 0);
        EXPECT_EQ(last, 39);
        HXAccumulator expected {};
        int expectedPrev = 0;
        for (const auto &run : c.runs) {
            if (run[2])
                expectedPrev = 0;
            hxTracePlanesNoShade(&ray, &expected, run[0], run[1], c.A + run[0] * c.incA, c.B + run[0] * c.incB,
                                 &expectedPrev);
        }
        EXPECT_TRUE(sameAccumulator(walked, expected)) << walked.opacity << " " << expected.opacity;
        EXPECT_EQ(prev, expectedPrev);
    }

    // A root whose children are all invisible traces nothing, in either direction.
    layer->classifiedOctree[0].value = 0x00ff;
    for (int sign : { 1, -1 }) {
        HXRay ray = planeRay(context.get(), volume.get(), one / 2, 0);
        ray.sign = sign;
        HXAccumulator acc {};
        int prev = 0, last = 0;
        const int first = sign > 0 ? 0 : 50;
        EXPECT_EQ(hxTracePlanesOctree(&ray, &acc, first, first + 40 * sign, one, one, &prev, &last), 0);
        EXPECT_EQ(last, first - sign);
        EXPECT_EQ(acc.opacity, 0.0f);
    }
}

// The runs the skipping traces are exactly the planes whose leaf is visible,
// however far a ray passes over a block's class at once: random leaf
// visibilities on a volume whose sides are not the octree's, rays along every
// axis order in both directions, straight and diagonal; also walked from a
// later start before the first traced plane.
TEST(HalvexFrameDriverTest, SkippingTracesExactlyTheVisibleLeaves)
{
    const int n[3] = { 40, 64, 23 };
    Densities<uint16_t> d { n[0], n[1], n[2], std::vector<uint16_t>(size_t(n[0]) * n[1] * n[2]) };
    for (int z = 0; z < n[2]; ++z)
        for (int y = 0; y < n[1]; ++y)
            for (int x = 0; x < n[0]; ++x)
                d.values[(size_t(z) * n[1] + y) * n[0] + x] = uint16_t(100 + 20 * z + 3 * x + y);
    VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 4095, 0);
    ContextPtr context(hxCreateContext());
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    for (int v = 0; v <= 4095; ++v) {
        hxSetLayerOpacity(context.get(), 0, v, v % 7 == 0 ? 0.02f : 0.004f * (v % 3));
        hxSetLayerColor(context.get(), 0, HXAmbientColor, v, 0.5f, float(v % 5) / 5, 0.2f);
    }
    hxComputeIntegralTables(context.get(), 0);
    hxInitReciprocalTable();
    const HXLayer *layer = &context->layers[0];
    ASSERT_NE(layer->classifiedOctree, nullptr);
    const int64_t *tables[3] = { volume->offsetX, volume->offsetY, volume->offsetZ };
    const int32_t one = HX_FIXED_ONE;
    std::mt19937 random(88);
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(trial);
        // Large empty and visible regions, so that whole nodes are skipped
        // and traced, with single leaves of the other class inside.
        const int cellShift = trial % 3;
        const uint32_t salt = random();
        auto visible = [=](int i, int j, int k) {
            const uint32_t h = ((i >> cellShift) * 73856093u) ^ ((j >> cellShift) * 19349663u)
                ^ ((k >> cellShift) * 83492791u) ^ salt;
            const uint32_t single = (i * 2654435761u) ^ (j * 40503u) ^ (k * 97u) ^ salt;
            return ((h >> 7) % 3 == 0) != (single % 23 == 0);
        };
        classifyByLeaves(layer, volume->octree, visible);
        for (int rayIndex = 0; rayIndex < 60; ++rayIndex) {
            const int m = rayIndex % 3, a = (m + 1 + rayIndex / 3 % 2) % 3, b = 3 - m - a;
            const int sign = rayIndex / 6 % 2 ? -1 : 1;
            HXRay ray = planeRay(context.get(), volume.get(), 0, 0);
            ray.axis[0] = a;
            ray.axis[1] = b;
            ray.axis[2] = m;
            ray.table[0] = tables[a];
            ray.table[1] = tables[b];
            ray.table[2] = tables[m];
            ray.sign = sign;
            const bool straight = rayIndex % 5 == 0;
            ray.incA = straight ? 0 : int32_t(random() % (2 * one + 1)) - one;
            ray.incB = straight ? 0 : int32_t(random() % (2 * one + 1)) - one;
            // The planes over which the ray stays inside the volume's samples.
            const int planes = int(random() % n[m]) + 1;
            const int first = sign > 0 ? int(random() % (n[m] - planes + 1)) : n[m] - 1 - int(random() % (n[m] - planes + 1));
            const int end = first + planes * sign;
            auto inside = [&](int64_t start, int32_t inc, int axis) {
                const int64_t last = start + int64_t(inc) * (planes - 1);
                return std::min(start, last) >= 0 && (std::max(start, last) >> HX_FIXED_SHIFT) <= n[axis] - 2;
            };
            const int64_t A = int64_t(random() % uint32_t((n[a] - 1) * one)), B = int64_t(random() % uint32_t((n[b] - 1) * one));
            if (!inside(A, ray.incA, a) || !inside(B, ray.incB, b))
                continue;
            SCOPED_TRACE(testing::Message() << "m " << m << " sign " << sign << " planes " << first << ".." << end
                                            << " inc " << ray.incA << ", " << ray.incB);
            // The runs the walk must trace, as the planes' leaves say.
            HXAccumulator expected {};
            int expectedPrev = 0, lastTraced = first - sign, firstVisible = end;
            for (int p = first; p != end;) {
                auto leafVisible = [&](int q) {
                    int voxel[3];
                    voxel[a] = int((A + int64_t(ray.incA) * (q - first) * sign) >> HX_FIXED_SHIFT);
                    voxel[b] = int((B + int64_t(ray.incB) * (q - first) * sign) >> HX_FIXED_SHIFT);
                    voxel[m] = q;
                    return visible(voxel[0] / 4, voxel[1] / 4, voxel[2] / 4);
                };
                if (!leafVisible(p)) {
                    p += sign;
                    continue;
                }
                if (firstVisible == end)
                    firstVisible = p;
                int runEnd = p;
                while (runEnd != end && leafVisible(runEnd))
                    runEnd += sign;
                int runFirst = p;
                if (runFirst != lastTraced + sign) {
                    if (runFirst - sign != lastTraced + sign)
                        expectedPrev = 0;
                    runFirst -= sign;
                }
                const int steps = (runFirst - first) * sign;
                ASSERT_EQ(hxTracePlanesNoShade(&ray, &expected, runFirst, runEnd, int32_t(A + int64_t(ray.incA) * steps),
                                               int32_t(B + int64_t(ray.incB) * steps), &expectedPrev),
                          0);
                lastTraced = runEnd - sign;
                p = runEnd;
            }
            HXAccumulator walked {};
            int prev = 0, last = -7;
            ASSERT_EQ(hxTracePlanesOctree(&ray, &walked, first, end, int32_t(A), int32_t(B), &prev, &last), 0);
            EXPECT_EQ(last, lastTraced);
            EXPECT_TRUE(sameAccumulator(walked, expected)) << walked.opacity << " " << expected.opacity;
            EXPECT_EQ(prev, expectedPrev);
            // Started at any plane up to the first traced one, or before the
            // range, the walk traces the same.
            const int starts[] = { firstVisible, first + (firstVisible - first) / 2, first - 3 * sign };
            for (int start : starts) {
                SCOPED_TRACE(testing::Message() << "start " << start);
                HXAccumulator from {};
                int fromPrev = 0, fromLast = -7;
                ASSERT_EQ(hxTracePlanesOctreeFrom(&ray, &from, first, start, end, int32_t(A), int32_t(B), &fromPrev,
                                                  &fromLast),
                          0);
                EXPECT_EQ(fromLast, lastTraced);
                EXPECT_TRUE(sameAccumulator(from, expected));
                EXPECT_EQ(fromPrev, expectedPrev);
            }
        }
    }
}

// Frames with skipping on and off agree within what resetting the previous
// density after a skip changes; the tolerance was measured once and frozen.
TEST(HalvexFrameDriverTest, SkippingAgreesWithFullTraversal)
{
    ThreadsPtr pool = startedPool(4);
    VolumePtr volume = functionVolume(64, [](int x, int y, int z) { return phantom(64, x, y, z); }, pool.get());
    Frame frame(volume.get(), 96, 96);
    HXContext *context = frame.context.get();
    hxSetContextThreads(context, pool.get());
    rampTransferFunction(context, 0, 250, 1800, 0.3f);
    hxSetLight(context, HXLightDirectional, 0.3f, -0.4f, -0.8f, 12.0);
    struct Mode {
        const char *name;
        int quality;
        bool light;
    };
    const Mode modes[] = { { "shaded", 0, true }, { "unshaded", 0, false }, { "fractional", 2, true } };
    double view[16];
    hxMatrixRotation(view, HXYAxis, 0.5);
    double tilt[16], turned[16];
    hxMatrixRotation(tilt, HXXAxis, -0.3);
    hxMatrixMultiply(turned, tilt, view);
    const double *views[2] = { nullptr, turned };
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        hxSetQualityLevel(context, mode.quality);
        hxSetLight(context, mode.light ? HXLightDirectional : HXUndefined, 0.3f, -0.4f, -0.8f, 12.0);
        for (const double *v : views) {
            double identity[16];
            hxMatrixIdentity(identity);
            hxSetViewMatrix(context, v ? v : identity);
            ASSERT_EQ(hxDisable(context, HXFlagDisableOctree), HXNoError);
            ASSERT_EQ(hxRender(context), HXNoError);
            const std::vector<uint32_t> skipped = frame.image;
            ASSERT_EQ(hxEnable(context, HXFlagDisableOctree), HXNoError);
            ASSERT_EQ(hxRender(context), HXNoError);
            EXPECT_GT(drawnPixels(frame.image), 1500);
            EXPECT_LE(largestDifference(skipped, frame.image), 1);
        }
    }

    // The frames really walk the octree: a root that hides every child,
    // left in place as the classification is current, leaves them empty.
    ASSERT_EQ(hxDisable(context, HXFlagDisableOctree), HXNoError);
    ASSERT_EQ(hxRender(context), HXNoError);
    ASSERT_EQ(context->layers[0].classificationValid, 1);
    EXPECT_GT(drawnPixels(frame.image), 1500);
    context->layers[0].classifiedOctree[0].value = 0x00ff;
    ASSERT_EQ(hxRender(context), HXNoError);
    EXPECT_EQ(drawnPixels(frame.image), 0);
    // A cut or any other change of the voxels counts as a modification and
    // brings the classification back.
    ++volume->modificationCount;
    ASSERT_EQ(hxRender(context), HXNoError);
    EXPECT_GT(drawnPixels(frame.image), 1500);
}

TEST(HalvexFrameDriverTest, SkippingAgreesOnTheHeadCt)
{
    const std::string path = testDataFolder() + "/invesalius/cranium/matrix.dat";
    const int nx = 256, ny = 256, nz = 108;
    Densities<int16_t> head { nx, ny, nz, std::vector<int16_t>(size_t(nx) * ny * nz) };
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char *>(head.values.data()), std::streamsize(head.values.size() * 2)))
        GTEST_SKIP() << "head CT not fetched: " << path;
    ThreadsPtr pool = startedPool(6);
    VolumePtr volume = loadVolume(head, HXTypeSigned16, -1024, 3071, 1, pool.get(), 0.957, 0.957, 1.5);
    ASSERT_TRUE(volume);
    Frame frame(volume.get(), 128, 128);
    HXContext *context = frame.context.get();
    hxSetContextThreads(context, pool.get());
    rampTransferFunction(context, 0, 150, 700, 0.6f);
    hxSetLight(context, HXLightDirectional, 0.2f, -0.3f, -0.9f, 10.0);
    double view[16];
    hxMatrixRotation(view, HXXAxis, 1.2);
    hxSetViewMatrix(context, view);
    ASSERT_EQ(hxRender(context), HXNoError);
    const std::vector<uint32_t> skipped = frame.image;
    ASSERT_EQ(hxEnable(context, HXFlagDisableOctree), HXNoError);
    ASSERT_EQ(hxRender(context), HXNoError);
    EXPECT_GT(drawnPixels(frame.image), 3000);
    EXPECT_LE(largestDifference(skipped, frame.image), 1);
}

// A frame of the context's layer 0 traced from a cleared image, with the
// reach map or with every ray walking the octree.
std::vector<uint32_t> tracedFrame(Frame &frame, bool everyRay)
{
    HXContext *context = frame.context.get();
    std::fill(frame.image.begin(), frame.image.end(), 0u);
    RAY_CAST_DATA_CPU data;
    EXPECT_EQ(hxSetupFrame(context, 0, context->imageScale, 0.5, &data), HXNoError);
    data.walkEveryRay = everyRay;
    EXPECT_EQ(hxTraceFrameCpu(context, &data), HXNoError);
    return frame.image;
}

// Rays the reach map passes over would have traced nothing: frames traced
// with it equal frames where every ray walks, byte for byte, over scattered
// single visible voxels that rays graze, partial blocks and groups at the
// far faces, parallel and perspective cameras (the eye near and inside the
// volume), clip planes and scaled images.
TEST(HalvexFrameDriverTest, ReachMapPassesOverOnlyRaysThatTraceNothing)
{
    const int n[3] = { 70, 52, 37 };
    Densities<uint16_t> d { n[0], n[1], n[2], std::vector<uint16_t>(size_t(n[0]) * n[1] * n[2]) };
    std::mt19937 random(1088);
    for (int speck = 0; speck < 60; ++speck) {
        const int x = int(random() % n[0]), y = int(random() % n[1]), z = int(random() % n[2]);
        d.values[(size_t(z) * n[1] + y) * n[0] + x] = uint16_t(1500 + random() % 2000);
    }
    for (int z = 0; z < n[2]; ++z)
        for (int y = 0; y < n[1]; ++y)
            for (int x = 0; x < n[0]; ++x)
                if ((x - 50) * (x - 50) + (y - 30) * (y - 30) + (z - 20) * (z - 20) < 25)
                    d.values[(size_t(z) * n[1] + y) * n[0] + x] = 2500;
    // The corners of the far faces, where blocks and groups are cut short.
    d.values[(size_t(n[2] - 1) * n[1] + n[1] - 1) * n[0] + n[0] - 1] = 3000;
    d.values[(size_t(n[2] - 1) * n[1]) * n[0] + n[0] - 1] = 3000;
    ThreadsPtr pool = startedPool(4);
    VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 4095, 0, pool.get());
    ASSERT_TRUE(volume);
    const int size = 120;
    Frame frame(volume.get(), size, size);
    HXContext *context = frame.context.get();
    hxSetContextThreads(context, pool.get());
    rampTransferFunction(context, 0, 800, 3000, 0.9f);

    struct Camera {
        const char *name;
        HXEnum projection;
        double half, nearPlane, farPlane, distance;
    };
    // The model box's longest side is 1 about the origin.
    const Camera cameras[] = { { "parallel", HXParallelProjection, 0.6, -2.0, 2.0, 0.0 },
                               { "perspective", HXPerspectiveProjection, 0.3, 0.5, 4.0, 2.0 },
                               { "eye close", HXPerspectiveProjection, 0.5, 0.05, 3.0, 0.6 },
                               { "eye inside", HXPerspectiveProjection, 0.4, 0.02, 3.0, 0.1 } };
    int drawn = 0;
    for (int trial = 0; trial < 24; ++trial) {
        const Camera &camera = cameras[trial % 4];
        SCOPED_TRACE(testing::Message() << "trial " << trial << " " << camera.name);
        hxSetProjection(context, camera.projection, -camera.half, camera.half, -camera.half, camera.half,
                        camera.nearPlane, camera.farPlane);
        double spin[16], tilt[16], view[16];
        hxMatrixRotation(spin, HXYAxis, 0.37 * trial);
        hxMatrixRotation(tilt, HXXAxis, 0.9 - 0.23 * trial);
        hxMatrixMultiply(view, tilt, spin);
        view[11] = camera.distance;
        hxSetViewMatrix(context, view);
        hxSetLight(context, trial % 3 == 1 ? HXUndefined : HXLightDirectional, 0.3f, -0.4f, -0.8f, 12.0);
        // 0.2 renders 24 rows, fewer than the map has bands of rows.
        hxSetImageScale(context, trial == 11 ? 0.2 : trial % 6 == 5 ? 0.5 : 1.0);
        const int plane = trial % 5 == 2 ? hxAddClipPlane(context, 0.6f, -0.5f, 0.3f, 0.05f) : -1;
        // hxRender brings the tables and the classification up to date.
        ASSERT_EQ(hxRender(context), HXNoError);
        ASSERT_EQ(context->layers[0].classificationValid, 1);
        const std::vector<uint32_t> mapped = tracedFrame(frame, false);
        const std::vector<uint32_t> walked = tracedFrame(frame, true);
        drawn += drawnPixels(walked);
        EXPECT_EQ(largestDifference(mapped, walked), 0);
        if (plane >= 0)
            hxRemoveClipPlane(context, plane);
    }
    EXPECT_GT(drawn, 2000);
}

// A ray whose every sample is a clear value is not traced at all. A value
// too faint to make its block traced is still not clear: with the opacity
// corrected for a step longer than a voxel it composes in the entry
// segment, so those rays are traced, as when every ray walks.
TEST(HalvexFrameDriverTest, OnlyRaysThatMeetClearLeavesAloneArePassedOver)
{
    const int n[3] = { 48, 40, 36 };
    Densities<uint16_t> d { n[0], n[1], n[2], std::vector<uint16_t>(size_t(n[0]) * n[1] * n[2]) };
    for (int z = 0; z < n[2]; ++z)
        for (int y = 0; y < n[1]; ++y)
            for (int x = 0; x < n[0]; ++x) {
                uint16_t &v = d.values[(size_t(z) * n[1] + y) * n[0] + x];
                if (x < 20 && y < 30)
                    v = 1000; // faint, in a slab along the faces x = 0 and y = 0
                else if ((x - 36) * (x - 36) + (y - 26) * (y - 26) + (z - 18) * (z - 18) < 20)
                    v = 3000;
            }
    ThreadsPtr pool = startedPool(3);
    VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 4095, 0, pool.get());
    ASSERT_TRUE(volume);
    const int size = 96;
    Frame frame(volume.get(), size, size);
    HXContext *context = frame.context.get();
    hxSetContextThreads(context, pool.get());
    for (int v = 0; v <= 4095; ++v) {
        // Below the least opacity the rays compose, so no block is traced
        // for it, until a step longer than a voxel corrects it above.
        const float opacity = v >= 2000 ? 0.8f : v >= 1000 ? 0.0009f : 0.0f;
        hxSetLayerOpacity(context, 0, v, opacity);
        hxSetLayerColor(context, 0, HXAmbientColor, v, 1.0f, 0.9f, 0.8f);
    }
    int faint = 0;
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        double spin[16], tilt[16], view[16];
        hxMatrixRotation(spin, HXYAxis, 0.6 + 0.9 * trial);
        hxMatrixRotation(tilt, HXXAxis, 0.5 - 0.3 * trial);
        hxMatrixMultiply(view, tilt, spin);
        hxSetViewMatrix(context, view);
        ASSERT_EQ(hxRender(context), HXNoError);
        ASSERT_EQ(context->layers[0].classificationValid, 1);
        double ratio = 0.0;
        ASSERT_EQ(hxFrameStepRatio(context, 0, 0, &ratio), HXNoError);
        const std::vector<uint32_t> mapped = tracedFrame(frame, false);
        const std::vector<uint32_t> walked = tracedFrame(frame, true);
        EXPECT_EQ(largestDifference(mapped, walked), 0);
        if (ratio > 1.2) {
            for (uint32_t pixel : walked)
                faint += pixel != 0 && (pixel >> 24) < 60;
        }
    }
    // The faint slab did compose, so the comparison covered it.
    EXPECT_GT(faint, 300);
}

struct Background {
    std::vector<uint32_t> colour;
    std::vector<float> depth;
};

// An entry step is passed over unsampled only where it is certainly clear:
// shells of values just below, at and just above the first visible one,
// entered from every side, give the frame of every pixel traced on its own
// with each entry step sampled.
TEST(HalvexFrameDriverTest, EntryStepsArePassedOverOnlyWhereClear)
{
    const int n = 24, firstVisible = 1000;
    for (int shell : { firstVisible - 2, firstVisible - 1, firstVisible, firstVisible + 1 }) {
        SCOPED_TRACE(shell);
        VolumePtr volume = functionVolume(n, [&](int x, int y, int z) {
            const double c = (n - 1) / 2.0;
            const double r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
            return r < 5.0 ? 2500 : r < 8.0 ? 40 : shell;
        });
        Frame frame(volume.get(), 48, 40);
        HXContext *context = frame.context.get();
        for (int v = 0; v <= 4095; ++v) {
            hxSetLayerOpacity(context, 0, v, v >= firstVisible ? 0.3f : 0.0f);
            hxSetLayerColor(context, 0, HXAmbientColor, v, 0.9f, float(v % 7) / 7, 0.3f);
        }
        for (HXEnum kind : { HXParallelProjection, HXPerspectiveProjection }) {
            for (double turn : { 0.0, 0.7, 2.4 }) {
                SCOPED_TRACE(turn);
                double view[16], tilt[16], turned[16];
                hxMatrixRotation(view, HXYAxis, turn);
                hxMatrixRotation(tilt, HXXAxis, 0.4 * turn);
                hxMatrixMultiply(turned, tilt, view);
                turned[11] = kind == HXParallelProjection ? 0.0 : 2.5;
                ASSERT_EQ(hxSetViewMatrix(context, turned), HXNoError);
                ASSERT_EQ(hxSetProjection(context, kind, -0.3, 0.3, -0.25, 0.25, kind == HXParallelProjection ? -2 : 1, 5),
                          HXNoError);
                std::fill(frame.image.begin(), frame.image.end(), 0u);
                ASSERT_EQ(hxRender(context), HXNoError);
                ASSERT_EQ(context->layers[0].classificationValid, 1);
                const std::vector<uint32_t> rendered = frame.image;
                RAY_CAST_DATA_CPU traced;
                ASSERT_EQ(hxSetupFrame(context, 0, 1.0, 0.5, &traced), HXNoError);
                std::fill(frame.image.begin(), frame.image.end(), 0u);
                ASSERT_EQ(hxTraceFrameCpu(context, &traced), HXNoError);
                EXPECT_EQ(traced.clearValues, firstVisible);
                EXPECT_TRUE(frame.image == rendered);
                // Each pixel again, every entry step sampled.
                traced.clearValues = 0;
                std::fill(frame.image.begin(), frame.image.end(), 0u);
                for (int y = 0; y < frame.height; ++y)
                    for (int x = 0; x < frame.width; ++x)
                        hxTracePixel(&traced, x, y, reinterpret_cast<uint8_t *>(&frame.image[size_t(y) * frame.width + x]));
                EXPECT_GT(drawnPixels(frame.image), 100);
                EXPECT_TRUE(frame.image == rendered);
            }
        }
    }
}

// Incremental frames recompute only the pixels whose background changed.
TEST(HalvexFrameDriverTest, IncrementalFrames)
{
    VolumePtr volume = functionVolume(32, [](int x, int y, int z) { return phantom(32, x, y, z); });
    for (double scale : { 1.0, 0.5 }) {
        SCOPED_TRACE(scale);
        Frame frame(volume.get(), 61, 50);
        HXContext *context = frame.context.get();
        rampTransferFunction(context, 0, 250, 1800, 0.3f);
        ASSERT_EQ(hxSetImageScale(context, scale), HXNoError);
        Background bg { std::vector<uint32_t>(61 * 50, 0), std::vector<float>(61 * 50, 1.0f) };
        hxSetBackgroundImage(context, bg.colour.data());
        hxSetBackgroundDepth(context, bg.depth.data());
        ASSERT_EQ(hxEnable(context, HXFlagBackgroundImage), HXNoError);
        ASSERT_EQ(hxRender(context), HXNoError);
        const std::vector<uint32_t> first = frame.image;
        ASSERT_GT(drawnPixels(first), 300);

        // Nothing of the background changed: no pixel is traced, so a new
        // opacity does not show.
        rampTransferFunction(context, 0, 250, 1800, 0.9f);
        ASSERT_EQ(hxRenderIncremental(context), HXNoError);
        EXPECT_EQ(frame.image, first);
        EXPECT_EQ(context->previousFrame, nullptr);
        EXPECT_EQ(context->changesMask, nullptr);

        // A changed rectangle: its pixels (and, scaled, their resampling
        // footprint) are redrawn with the new opacity, the others kept.
        for (int y = 20; y < 26; ++y)
            for (int x = 30; x < 37; ++x)
                bg.colour[size_t(y) * 61 + x] = 0x40102030;
        ASSERT_EQ(hxRenderIncremental(context), HXNoError);
        const std::vector<uint32_t> incremental = frame.image;
        ASSERT_EQ(hxRender(context), HXNoError);
        const std::vector<uint32_t> full = frame.image;
        const int reach = scale == 1.0 ? 0 : 10;
        int changed = 0;
        for (int y = 0; y < 50; ++y) {
            for (int x = 0; x < 61; ++x) {
                const size_t i = size_t(y) * 61 + x;
                const bool inside = y >= 20 && y < 26 && x >= 30 && x < 37;
                const bool near = y >= 20 - reach && y < 26 + reach && x >= 30 - reach && x < 37 + reach;
                if (inside) {
                    EXPECT_EQ(incremental[i], full[i]) << x << "," << y;
                } else if (!near) {
                    EXPECT_EQ(incremental[i], first[i]) << x << "," << y;
                }
                changed += incremental[i] != first[i];
            }
        }
        EXPECT_GT(changed, 20);
    }
}

TEST(HalvexFrameDriverTest, IncrementalFramesWithoutAUsableBackground)
{
    VolumePtr volume = functionVolume(32, [](int x, int y, int z) { return phantom(32, x, y, z); });
    Frame frame(volume.get(), 40, 40);
    HXContext *context = frame.context.get();
    rampTransferFunction(context, 0, 250, 1800, 0.3f);

    // Without the background flag an incremental frame is a full one.
    ASSERT_EQ(hxRender(context), HXNoError);
    const std::vector<uint32_t> full = frame.image;
    std::fill(frame.image.begin(), frame.image.end(), 0x11223344u);
    ASSERT_EQ(hxRenderIncremental(context), HXNoError);
    EXPECT_EQ(frame.image, full);

    // The flag with neither a background nor a cached one: refused, the
    // output untouched and no temporaries left.
    ASSERT_EQ(hxEnable(context, HXFlagBackgroundImage), HXNoError);
    EXPECT_EQ(hxRenderIncremental(context), HXErrorInvalidContextState);
    EXPECT_EQ(frame.image, full);
    EXPECT_EQ(context->previousFrame, nullptr);
    EXPECT_EQ(context->changesMask, nullptr);

    // A new output size drops what was cached: every pixel is drawn.
    std::vector<uint32_t> colour(40 * 40, 0);
    std::vector<float> depth(40 * 40, 1.0f);
    hxSetBackgroundImage(context, colour.data());
    hxSetBackgroundDepth(context, depth.data());
    ASSERT_EQ(hxRender(context), HXNoError);
    std::vector<uint32_t> bigger(48 * 44, 0x55555555u);
    std::vector<uint32_t> biggerColour(48 * 44, 0);
    std::vector<float> biggerDepth(48 * 44, 1.0f);
    ASSERT_EQ(hxSetOutputImage(context, bigger.data(), 48, 44, 4 * 48), HXNoError);
    hxSetBackgroundImage(context, biggerColour.data());
    hxSetBackgroundDepth(context, biggerDepth.data());
    ASSERT_EQ(hxRenderIncremental(context), HXNoError);
    const std::vector<uint32_t> incremental = bigger;
    ASSERT_EQ(hxRender(context), HXNoError);
    EXPECT_EQ(incremental, bigger);

    // A layer without a volume.
    ASSERT_EQ(hxSetLayerVolume(context, 0, nullptr), HXNoError);
    EXPECT_EQ(hxRender(context), HXErrorInvalidContextState);
    EXPECT_EQ(hxRenderIncremental(context), HXErrorInvalidContextState);
}

// Two layers with MIP: each is projected, the second over the first.
TEST(HalvexFrameDriverTest, LayersAreDrawnOverEachOther)
{
    VolumePtr a = functionVolume(32, [](int x, int y, int z) { return phantom(32, x, y, z); });
    VolumePtr b = functionVolume(32, [](int x, int y, int z) { return (x + 2 * y + z) % 40 < 12 ? 900 : 0; });
    Frame both(a.get(), 48, 48);
    HXContext *context = both.context.get();
    ASSERT_EQ(hxSetLayerCount(context, 2), HXNoError);
    ASSERT_EQ(hxSetLayerVolume(context, 0, a.get()), HXNoError);
    ASSERT_EQ(hxSetLayerVolume(context, 1, b.get()), HXNoError);
    rampTransferFunction(context, 0, 100, 1800, 0.6f);
    rampTransferFunction(context, 1, 100, 1000, 0.5f);
    ASSERT_EQ(hxEnable(context, HXFlagMIPRender), HXNoError);
    ASSERT_EQ(hxRender(context), HXNoError);
    EXPECT_EQ(context->traceMethod, HXTraceMIP);

    // The same as layer 0 alone, then layer 1 alone over it as background.
    Frame bottom(a.get(), 48, 48);
    rampTransferFunction(bottom.context.get(), 0, 100, 1800, 0.6f);
    hxEnable(bottom.context.get(), HXFlagMIPRender);
    ASSERT_EQ(hxRender(bottom.context.get()), HXNoError);
    Frame top(b.get(), 48, 48);
    rampTransferFunction(top.context.get(), 0, 100, 1000, 0.5f);
    hxEnable(top.context.get(), HXFlagMIPRender);
    hxEnable(top.context.get(), HXFlagBackgroundImage);
    hxSetBackgroundImage(top.context.get(), bottom.image.data());
    ASSERT_EQ(hxRender(top.context.get()), HXNoError);
    EXPECT_EQ(both.image, top.image);
    EXPECT_NE(both.image, bottom.image);
}

TEST(HalvexFrameDriverTest, TraceRays)
{
    VolumePtr volume = functionVolume(16, [](int, int, int) { return 500; });
    ContextPtr context(hxCreateContext());
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    for (int d = 0; d <= 4095; ++d) {
        hxSetLayerOpacity(context.get(), 0, d, 0.1f);
        hxSetLayerColor(context.get(), 0, HXAmbientColor, d, 1.0f, 0.5f, 0.0f);
    }
    const float origins[3][3] = { { 2, 5, 5 }, { 5, 2, 7 }, { -10, -10, -10 } };
    const float directions[3][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { -1, 0, 0 } };
    uint32_t colours[3] = { 1, 1, 1 };
    ASSERT_EQ(hxTraceRays(context.get(), 0, 9, origins[0], directions[0], colours, 3), HXNoError);
    const double opacity = 1 - std::pow(0.9, 9);
    for (int r = 0; r < 2; ++r) {
        EXPECT_NEAR(double(colours[r] >> 24), opacity * 255, 1.0);
        EXPECT_NEAR(double((colours[r] >> 16) & 0xff), opacity * 255, 1.0); // red
        EXPECT_EQ(colours[r] & 0xff, 0u);                                     // blue
    }
    EXPECT_EQ(colours[2], 0u);
    EXPECT_EQ(hxTraceRays(context.get(), 1, 9, origins[0], directions[0], colours, 1), HXErrorBadValue);
    EXPECT_EQ(hxTraceRays(context.get(), 0, 9, nullptr, directions[0], colours, 1), HXErrorBadValue);
    EXPECT_EQ(hxTraceRays(context.get(), 0, 9, nullptr, nullptr, nullptr, 0), HXNoError);
}

// The nearest visible voxel by brute force.
float bruteNearest(const HXVolume *volume, const HXLayer *layer, double minOpacity, const float *p)
{
    double best = INFINITY;
    for (int z = 0; z < volume->nz; ++z)
        for (int y = 0; y < volume->ny; ++y)
            for (int x = 0; x < volume->nx; ++x) {
                if (!(layer->opacity[hxVoxel(volume, x, y, z)] > minOpacity))
                    continue;
                const double d = std::pow(x + 0.5 - p[0], 2) + std::pow(y + 0.5 - p[1], 2) + std::pow(z + 0.5 - p[2], 2);
                best = std::min(best, d);
            }
    return best == INFINITY ? -1.0f : float(std::sqrt(best));
}

TEST(HalvexFrameDriverTest, NearestVisibleVoxelsEqualABruteForce)
{
    ThreadsPtr pool = startedPool(4);
    std::mt19937 random(56);
    std::uniform_int_distribution<int> value(0, 4095);
    struct Case {
        const char *name;
        double density; // share of voxels drawn from the visible range
        std::function<bool(int)> visible;
    };
    const Case cases[] = {
        { "threshold", 0.002, [](int d) { return d > 3000; } },
        // A band no voxel has, inside ranges that span it: the ranges'
        // bounds must not promise a visible voxel.
        { "band between the values present", 0.0005, [](int d) { return (d > 3000 && d < 3100) || d == 4000; } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::bernoulli_distribution rare(c.density);
        VolumePtr volume = functionVolume(
            32,
            [&](int, int, int) {
                if (rare(random))
                    return 4000;
                const int v = value(random) % 3000;
                return v < 2900 ? v : v + 200; // never 2900..3099
            },
            pool.get());
        ContextPtr context(hxCreateContext());
        hxSetContextThreads(context.get(), pool.get());
        ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
        for (int d = 0; d <= 4095; ++d)
            hxSetLayerOpacity(context.get(), 0, d, c.visible(d) ? 0.5f : 0.0f);
        std::uniform_real_distribution<float> coordinate(-8.0f, 40.0f);
        std::vector<float> points;
        for (int i = 0; i < 300; ++i)
            points.push_back(coordinate(random));
        const int count = int(points.size() / 3);
        std::vector<float> distances(count);
        std::vector<hx_int32> voxels(3 * count);
        ASSERT_EQ(hxFindNearestVisibleVoxels(context.get(), count, points.data(), voxels.data(), distances.data()),
                  HXNoError);
        const HXLayer *layer = &context->layers[0];
        for (int i = 0; i < count; ++i) {
            const float *p = &points[3 * i];
            EXPECT_NEAR(distances[i], bruteNearest(volume.get(), layer, context->minOpacity, p), 1e-4) << i;
            const hx_int32 *v = &voxels[3 * i];
            ASSERT_GE(v[0], 0);
            EXPECT_GT(layer->opacity[hxVoxel(volume.get(), v[0], v[1], v[2])], 0.0f);
            const double d = std::sqrt(std::pow(v[0] + 0.5 - p[0], 2) + std::pow(v[1] + 0.5 - p[1], 2)
                                       + std::pow(v[2] + 0.5 - p[2], 2));
            EXPECT_NEAR(d, distances[i], 1e-4);
        }
    }
}

TEST(HalvexFrameDriverTest, NearestVisibleVoxelsEdgeCases)
{
    VolumePtr volume = functionVolume(32, [](int x, int y, int z) { return x == 9 && y == 20 && z == 4 ? 2000 : 10; });
    ContextPtr context(hxCreateContext());
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    for (int d = 0; d <= 4095; ++d)
        hxSetLayerOpacity(context.get(), 0, d, d > 1000 ? 1.0f : 0.0f);
    const float nan = std::nanf("");
    const float points[] = { 9.9f, 20.1f, 4.99f, nan, 3, 3, 1e9f, 1e9f, 1e9f, -5, 20.5f, 4.5f };
    float distances[4] = { 7, 7, 7, 7 };
    hx_int32 voxels[12];
    ASSERT_EQ(hxFindNearestVisibleVoxels(context.get(), 4, points, voxels, distances), HXNoError);
    EXPECT_LE(distances[0], std::sqrt(3.0f) / 2);
    EXPECT_EQ(std::vector<hx_int32>(voxels, voxels + 3), (std::vector<hx_int32> { 9, 20, 4 }));
    EXPECT_EQ(distances[1], -1.0f);
    EXPECT_EQ(voxels[3], -1);
    EXPECT_NEAR(distances[2], std::sqrt(3.0) * 1e9, 1e3);
    EXPECT_FLOAT_EQ(distances[3], 14.5f);
    EXPECT_EQ(hxFindNearestVisibleVoxels(context.get(), 0, nullptr, nullptr, nullptr), HXNoError);
    EXPECT_EQ(hxFindNearestVisibleVoxels(context.get(), -1, points, voxels, distances), HXErrorBadValue);

    // All transparent: an empty classification, nothing found.
    for (int d = 0; d <= 4095; ++d)
        hxSetLayerOpacity(context.get(), 0, d, 0.0f);
    ASSERT_EQ(hxFindNearestVisibleVoxels(context.get(), 1, points, voxels, distances), HXNoError);
    EXPECT_EQ(context->layers[0].classifiedOctree[0].value, 0x00ff);
    EXPECT_EQ(distances[0], -1.0f);
    EXPECT_EQ(voxels[0], -1);

    // Too small to have a classified octree.
    VolumePtr tiny = functionVolume(4, [](int, int, int) { return 2000; });
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, tiny.get()), HXNoError);
    EXPECT_EQ(hxFindNearestVisibleVoxels(context.get(), 1, points, voxels, distances), HXErrorInvalidContextState);
}

} // namespace
