/*
 * Checks the rendering context's state without drawing an image. Each test creates a context, in
 * most cases puts a small volume in a layer, calls setters, and reads the outcome through getters
 * or straight from the context's and layers' fields. Order matters: the transfer function setters
 * need a volume in the layer, and the derived tables must be computed before they are read. After
 * refused calls many tests check that the earlier state still stands. Matrices are 4 x 4, row by
 * row, with the translation in elements 3, 7 and 11. The last test covers curves.
 */
#include "HalvexVolumeTestUtil.h"

#include <hxcontext.h>
#include <hxflags.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include "HalvexContextPtr.h"

namespace {

// NaN compares false with everything, so a range check written as "below or above" would let it
// through.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();


// A placed, loaded 8 x 6 x 5 volume of densities -100..400, offset 1.
VolumePtr smallVolume(double sx = 1.0, double sy = 1.0, double sz = 1.0)
{
    Densities<int16_t> d { 8, 6, 5, std::vector<int16_t>(8 * 6 * 5) };
    // The values are i * 37 mod 500, less 100: voxel 0 has -100 and voxel 14 has 518 - 500 - 100 =
    // -82. Since 37 and 500 share no factor, all 240 voxels differ.
    for (size_t i = 0; i < d.values.size(); ++i)
        d.values[i] = int16_t(int(i * 37 % 500) - 100);
    // With minimum -100 and offset 1, densities are stored as 1 to 501, which leaves stored value
    // 0 unused.
    return loadVolume(d, HXTypeSigned16, -100, 400, 1, nullptr, sx, sy, sz);
}

// A tolerance of 0 asks for equal values.
void expectMatrixNear(const double *a, const double *b, double tolerance = 1e-12)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a[i], b[i], tolerance) << i;
}

TEST(HalvexContextTest, DefaultsAndLayerChecks)
{
    ContextPtr context(hxCreateContext());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->layerCount, 1);
    EXPECT_EQ(context->projectionKind, HXParallelProjection);
    EXPECT_EQ(context->imageScale, 1.0);
    EXPECT_EQ(context->minOpacity, 0.001);
    EXPECT_EQ(context->maxOpacity, 0.999);
    double m[16];
    double identity[16];
    hxMatrixIdentity(identity);
    ASSERT_EQ(hxGetViewMatrix(context.get(), m), HXNoError);
    expectMatrixNear(m, identity, 0);
    ASSERT_EQ(hxGetLayerMatrix(context.get(), 0, m), HXNoError);
    expectMatrixNear(m, identity, 0);

    VolumePtr volume = smallVolume();
    ASSERT_TRUE(volume);
    // One below the range, one past the single default layer, and one far beyond.
    for (int layer : { -1, 1, 1000 }) {
        EXPECT_EQ(hxSetLayerVolume(context.get(), layer, volume.get()), HXErrorBadValue);
        EXPECT_EQ(hxSetLayerOpacity(context.get(), layer, 0, 0.5f), HXErrorBadValue);
        // This getter has no error code to return: -1 stands for a bad layer as well as for a
        // layer without a volume.
        EXPECT_EQ(hxGetLayerDevice(context.get(), layer), -1);
        EXPECT_EQ(hxGetLayerMatrix(context.get(), layer, m), HXErrorBadValue);
    }
    // The layer exists but has no volume, so this is a state error and not a bad value.
    EXPECT_EQ(hxSetLayerOpacity(context.get(), 0, 0, 0.5f), HXErrorInvalidContextState);
    EXPECT_EQ(hxGetLayerVolumeMatrix(context.get(), 0, m), HXErrorInvalidContextState);
    EXPECT_EQ(hxGetLayerDevice(context.get(), 0), -1);

    // A volume that was only created, with nothing loaded or placed, cannot be put in a layer.
    VolumePtr unplaced(hxCreateVolume());
    EXPECT_EQ(hxSetLayerVolume(context.get(), 0, unplaced.get()), HXErrorInvalidContextState);
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    EXPECT_EQ(hxGetLayerDevice(context.get(), 0), 0);
    EXPECT_EQ(hxGetLayerVolume(context.get(), 0), volume.get());

    ASSERT_EQ(hxSetLayerCount(context.get(), 3), HXNoError);
    // Changing the number of layers starts them afresh: the volume set in layer 0 is gone and must
    // be set again.
    EXPECT_EQ(hxGetLayerVolume(context.get(), 0), nullptr);
    EXPECT_EQ(hxSetLayerVolume(context.get(), 2, volume.get()), HXNoError);
    EXPECT_EQ(hxSetLayerCount(context.get(), -1), HXErrorBadValue);
    // Destroying a null context is allowed.
    hxDestroyContext(nullptr);
}

TEST(HalvexContextTest, TransferFunctionSettersCheckAndRefuse)
{
    ContextPtr context(hxCreateContext());
    VolumePtr volume = smallVolume();
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    HXLayer *layer = &context->layers[0];

    struct Case {
        const char *name;
        int density;
        float opacity;
        HXError result;
    };
    const Case opacities[] = {
        { "below range", -101, 0.5f, HXErrorBadValue }, { "above range", 401, 0.5f, HXErrorBadValue },
        { "NaN", 0, kNaNf, HXErrorBadValue },           { "infinite", 0, kInff, HXErrorBadValue },
        { "negative", 0, -0.01f, HXErrorBadValue },     { "above one", 0, 1.01f, HXErrorBadValue },
        { "minimum", -100, 1.0f, HXNoError },           { "maximum", 400, 0.0f, HXNoError },
    };
    for (const Case &c : opacities)
        EXPECT_EQ(hxSetLayerOpacity(context.get(), 0, c.density, c.opacity), c.result) << c.name;
    // Density -100 is stored as 1: the table index is d - min + offset.
    EXPECT_EQ(layer->opacity[1], 1.0f);
    // Density 0 is at index 0 + 100 + 1 = 101. The refused calls for density 0 above have left it
    // at zero.
    EXPECT_EQ(layer->opacity[101], 0.0f);

    // 1304 and 1300 are not colour kinds, and the setter must refuse them before it uses them to
    // find a record.
    EXPECT_EQ(hxSetLayerColor(context.get(), 0, static_cast<HXEnum>(1304), 0, 1, 1, 1), HXErrorBadValue);
    EXPECT_EQ(hxSetLayerColor(context.get(), 0, static_cast<HXEnum>(1300), 0, 1, 1, 1), HXErrorBadValue);
    EXPECT_EQ(hxSetLayerColor(context.get(), 0, HXAmbientColor, 0, kNaNf, 1, 1), HXErrorBadValue);
    EXPECT_EQ(hxSetLayerColor(context.get(), 0, HXSpecularColor, 0, 1, kInff, 1), HXErrorBadValue);
    EXPECT_EQ(hxSetLayerColor(context.get(), 0, HXDiffuseColor, 500, 1, 1, 1), HXErrorBadValue);
    EXPECT_EQ(hxSetLayerGradientThreshold(context.get(), 0, kNaNf), HXErrorBadValue);
    EXPECT_EQ(hxSetLayerGradientThreshold(context.get(), 4, 1.0f), HXErrorBadValue);

    // Records hold blue, green, red, and the reserved word is reset.
    HXColorRecord &record = layer->colors[size_t(101) * HX_COLOR_KINDS + 1];
    // Planted so that the reset by the setter can be seen.
    record.reserved = 9.0f;
    ASSERT_EQ(hxSetLayerColor(context.get(), 0, HXDiffuseColor, 0, 0.25f, 0.5f, 0.75f), HXNoError);
    EXPECT_EQ(record.reserved, 0.0f);
    // The setter takes red, green, blue and the record keeps them reversed, so the 0.75 given last
    // comes first.
    EXPECT_EQ(record.c[0], 0.75f);
    EXPECT_EQ(record.c[1], 0.5f);
    EXPECT_EQ(record.c[2], 0.25f);

    // Unchanged values leave computed tables valid; a change makes them stale.
    hxComputeIntegralTables(context.get(), 0);
    ASSERT_EQ(layer->tablesValid, 1);
    // Each of these three calls repeats the value already held: opacity 1 at the minimum, the same
    // diffuse colour, and the threshold's starting value of 0.
    EXPECT_EQ(hxSetLayerOpacity(context.get(), 0, -100, 1.0f), HXNoError);
    EXPECT_EQ(hxSetLayerColor(context.get(), 0, HXDiffuseColor, 0, 0.25f, 0.5f, 0.75f), HXNoError);
    EXPECT_EQ(hxSetLayerGradientThreshold(context.get(), 0, 0.0f), HXNoError);
    EXPECT_EQ(layer->tablesValid, 1);
    // Set by hand, since this small volume has no classified octree that would set it.
    layer->classificationValid = 1;
    EXPECT_EQ(hxSetLayerColor(context.get(), 0, HXDiffuseColor, 0, 0.25f, 0.5f, 0.8f), HXNoError);
    EXPECT_EQ(layer->tablesValid, 0);
    EXPECT_EQ(layer->classificationValid, 1); // colours do not change visibility
    // Makes the tables valid again, so that the next stale mark can only come from the opacity.
    hxComputeIntegralTables(context.get(), 0);
    EXPECT_EQ(hxSetLayerOpacity(context.get(), 0, 7, 0.3f), HXNoError);
    EXPECT_EQ(layer->tablesValid, 0);
    // Visibility depends on opacity, so unlike a colour this also makes the classification stale.
    EXPECT_EQ(layer->classificationValid, 0);
}

TEST(HalvexContextTest, IntegralTablesAreRunningSums)
{
    ContextPtr context(hxCreateContext());
    VolumePtr volume = smallVolume();
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    HXLayer *layer = &context->layers[0];
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Every density in the range gets its own opacity and colours. Diffuse colours are never set,
    // which the layer flags checked at the end must show.
    for (int d = -100; d <= 400; ++d) {
        ASSERT_EQ(hxSetLayerOpacity(context.get(), 0, d, unit(random)), HXNoError);
        ASSERT_EQ(hxSetLayerColor(context.get(), 0, HXAmbientColor, d, unit(random), unit(random), unit(random)),
                  HXNoError);
        ASSERT_EQ(hxSetLayerColor(context.get(), 0, HXSpecularColor, d, unit(random), 0, 0), HXNoError);
    }
    layer->opacity[0] = 0.7f; // forced back to zero
    hxComputeIntegralTables(context.get(), 0);
    EXPECT_EQ(layer->opacity[0], 0.0f);
    double opacity = 0;
    double ambient[3] = { 0, 0, 0 };
    // Entry v + 1 of a table includes value v, and entry 0 is zero. The sum over values a to b is
    // therefore entry b + 1 less entry a.
    for (int v = 0; v < 65536; ++v) {
        const double a = layer->opacity[v];
        opacity += a;
        // Colours are summed weighted by their opacity. The ambient record comes first of the
        // three kept for each value.
        for (int c = 0; c < 3; ++c)
            ambient[c] += double(layer->colors[size_t(v) * 3].c[c]) * a;
        // Checks every entry around the used values 1 to 501, then every 97th in the long constant
        // tail.
        if (v % 97 == 0 || v < 600) {
            // The allowed error grows with the sum, because the tables hold single precision
            // values.
            ASSERT_NEAR(layer->integralOpacity[v + 1], opacity, opacity * 1e-6 + 1e-7) << v;
            const HXColorRecord &record = layer->integralColors[size_t(v + 1) * 3];
            // The spare word of an integral colour record carries the opacity sum of the same
            // entry.
            ASSERT_EQ(record.reserved, layer->integralOpacity[v + 1]);
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(record.c[c], ambient[c], ambient[c] * 1e-6 + 1e-7) << v;
        }
    }
    EXPECT_EQ(layer->integralOpacity[0], 0.0f);
    // The diffuse bit stays clear, as no diffuse colour was given.
    EXPECT_EQ(layer->layerFlags & 7, HX_LAYER_AMBIENT | HX_LAYER_SPECULAR);
    EXPECT_EQ(layer->layerFlags & HX_LAYER_ONE_COLOR, 0); // many colours
}

TEST(HalvexContextTest, OneColourLayers)
{
    ContextPtr context(hxCreateContext());
    VolumePtr volume = smallVolume();
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    HXLayer *layer = &context->layers[0];
    // The visible densities all share one opacity and one ambient colour.
    for (int d = 100; d <= 400; ++d) {
        ASSERT_EQ(hxSetLayerOpacity(context.get(), 0, d, 0.2f), HXNoError);
        ASSERT_EQ(hxSetLayerColor(context.get(), 0, HXAmbientColor, d, 0.9f, 0.6f, 0.3f), HXNoError);
    }
    // Invisible densities may have any colour.
    ASSERT_EQ(hxSetLayerColor(context.get(), 0, HXAmbientColor, 0, 0.1f, 0.1f, 0.1f), HXNoError);
    hxComputeIntegralTables(context.get(), 0);
    EXPECT_EQ(layer->layerFlags, HX_LAYER_AMBIENT | HX_LAYER_ONE_COLOR);
    EXPECT_FLOAT_EQ(layer->oneColor[0], 0.3f); // blue first
    EXPECT_FLOAT_EQ(layer->oneColor[2], 0.9f);

    // Diffuse colours with a light: shaded, not one colour.
    ASSERT_EQ(hxSetLayerColor(context.get(), 0, HXDiffuseColor, 200, 0.5f, 0.5f, 0.5f), HXNoError);
    ASSERT_EQ(hxSetLight(context.get(), HXLightDirectional, 0, 0, 1, 8.0), HXNoError);
    hxComputeIntegralTables(context.get(), 0);
    // Shading varies with the surface direction, so a lit layer with diffuse colours loses the
    // one-colour flag although its ambient colour is uniform.
    EXPECT_EQ(layer->layerFlags, HX_LAYER_AMBIENT | HX_LAYER_DIFFUSE);
    // Without a light the same function is drawn in one colour.
    ASSERT_EQ(hxSetLight(context.get(), HXUndefined, 0, 0, 0, 0), HXNoError);
    hxComputeIntegralTables(context.get(), 0);
    // The diffuse bit tells which colours are present, not whether they are lit, so it stays set
    // without a light.
    EXPECT_EQ(layer->layerFlags, HX_LAYER_AMBIENT | HX_LAYER_DIFFUSE | HX_LAYER_ONE_COLOR);
}

TEST(HalvexContextTest, ResampledTablesCorrectOpacityForTheQualityLevel)
{
    ContextPtr context(hxCreateContext());
    VolumePtr volume = smallVolume();
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    HXLayer *layer = &context->layers[0];
    // Takes in both ends, 0 and 1, and a value just below 1, where the correction is steepest.
    const float alphas[] = { 0.0f, 1.0f, 0.5f, 0.1f, 0.999f };
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(hxSetLayerOpacity(context.get(), 0, i, alphas[i]), HXNoError);
    EXPECT_EQ(hxSetQualityLevel(context.get(), 9), HXErrorBadValue);
    EXPECT_EQ(hxSetQualityLevel(context.get(), -1), HXErrorBadValue);
    ASSERT_EQ(hxSetQualityLevel(context.get(), 2), HXNoError);
    // The plain tables are computed first, then the resampled ones for the current level.
    hxComputeIntegralTables(context.get(), 0);
    ASSERT_EQ(hxComputeResampledTables(context.get(), 0), HXNoError);
    EXPECT_EQ(layer->resampledLevel, 2);
    for (int i = 0; i < 5; ++i) {
        // Density i is stored as i + 100 + 1.
        const int v = 101 + i;
        // The tables are running sums, so the difference of neighbouring entries is the corrected
        // opacity of one value.
        const double corrected = layer->resampledIntegralOpacity[v + 1] - layer->resampledIntegralOpacity[v];
        // At level 2 the exponent is 1/4: opacity 0.5 becomes 1 - 0.5^0.25, about 0.159, and four
        // such layers one behind another give 0.5 again.
        EXPECT_NEAR(corrected, 1 - std::pow(1 - double(alphas[i]), 0.25), 1e-5) << alphas[i];
    }
    // The two ends must come out exactly: transparent stays 0 and opaque stays 1.
    EXPECT_EQ(layer->resampledIntegralOpacity[102] - layer->resampledIntegralOpacity[101], 0.0f);
    EXPECT_EQ(layer->resampledIntegralOpacity[103] - layer->resampledIntegralOpacity[102], 1.0f);
    // Another level marks the resampled tables stale; level 0 does not.
    ASSERT_EQ(hxSetQualityLevel(context.get(), 3), HXNoError);
    // 0 means that no resampled tables are valid.
    EXPECT_EQ(layer->resampledLevel, 0);
    // Set by hand, to show that going to level 0 does not touch it.
    layer->resampledLevel = 3;
    ASSERT_EQ(hxSetQualityLevel(context.get(), 0), HXNoError);
    EXPECT_EQ(layer->resampledLevel, 3);
}

TEST(HalvexContextTest, ProjectionAndViewMatrices)
{
    ContextPtr context(hxCreateContext());
    double p[16];
    ASSERT_EQ(hxSetProjection(context.get(), HXParallelProjection, -1, 1, -1, 1, 0, 2), HXNoError);
    ASSERT_EQ(hxGetProjectionMatrix(context.get(), p), HXNoError);
    // Depth 0 to 2 maps to -1 to 1: z * 1 - 1.
    EXPECT_DOUBLE_EQ(p[10], 1.0);
    EXPECT_DOUBLE_EQ(p[11], -1.0);

    // An off-centre frustum, so that the centre terms in the third column are not zero: the first
    // one is -(0.2) / 1 = -0.2.
    const double l = -0.4, r = 0.6, b = -0.3, t = 0.2, n = 1.5, f = 9.0;
    ASSERT_EQ(hxSetProjection(context.get(), HXPerspectiveProjection, l, r, b, t, n, f), HXNoError);
    ASSERT_EQ(hxGetProjectionMatrix(context.get(), p), HXNoError);
    // The view looks along +z, and w is z itself. At the near plane 1.5 the depth is (1.4 * 1.5 -
    // 3.6) / 1.5 = -1, at the far plane 9 it is (1.4 * 9 - 3.6) / 9 = 1.
    const double expected[16] = { 2 * n / (r - l), 0, -(l + r) / (r - l), 0,
                                  0, 2 * n / (t - b), -(b + t) / (t - b), 0,
                                  0, 0, (n + f) / (f - n), 2 * f * n / (n - f),
                                  0, 0, 1, 0 };
    expectMatrixNear(p, expected);
    EXPECT_EQ(context->projectionKind, HXPerspectiveProjection);

    // Unknown kinds, a near plane at or behind the far one, an image of no width, and a NaN.
    const struct {
        int kind;
        double left, right, nearPlane, farPlane;
    } bad[] = { { 3, -1, 1, 1, 2 }, { 0, -1, 1, 1, 2 }, { 2, -1, 1, 2, 2 }, { 2, -1, 1, 3, 2 },
                { 1, 1, 1, 0, 2 }, { 2, -1, 1, std::nan(""), 2 } };
    for (const auto &c : bad) {
        EXPECT_EQ(hxSetProjection(context.get(), static_cast<HXEnum>(c.kind), c.left, c.right, -1, 1, c.nearPlane,
                                  c.farPlane),
                  HXErrorBadValue);
        // A refused projection must leave the last good one in place.
        ASSERT_EQ(hxGetProjectionMatrix(context.get(), p), HXNoError);
        expectMatrixNear(p, expected); // unchanged
    }

    double view[16];
    hxMatrixRotation(view, HXYAxis, 0.3);
    view[3] = 2;
    view[11] = -5;
    ASSERT_EQ(hxSetViewMatrix(context.get(), view), HXNoError);
    ASSERT_EQ(hxRotateView(context.get(), 1, 2, 3, HXZAxis, 30), HXNoError);
    double tc[16], rot[16], tmc[16], a[16], bm[16], want[16], got[16];
    // Turning about a point is three steps after the view: move the point to the origin, turn, and
    // move it back.
    hxMatrixTranslation(tc, 1, 2, 3);
    // The factor turns degrees into radians. It differs from pi / 180 in the tenth decimal, about
    // 9e-9 radians over 30 degrees, which is more than the tolerance of 1e-12; a more exact
    // constant here would fail the comparison.
    hxMatrixRotation(rot, HXZAxis, 30 * 0.017453292222222222);
    hxMatrixTranslation(tmc, -1, -2, -3);
    hxMatrixMultiply(a, rot, tmc);
    hxMatrixMultiply(bm, tc, a);
    hxMatrixMultiply(want, bm, view);
    ASSERT_EQ(hxGetViewMatrix(context.get(), got), HXNoError);
    expectMatrixNear(got, want);
    // HXDeviceCPU is a valid enumerator but not an axis.
    EXPECT_EQ(hxRotateView(context.get(), 0, 0, 0, HXDeviceCPU, 30), HXErrorBadValue);
    ASSERT_EQ(hxTranslateView(context.get(), 0.5, 0, -1), HXNoError);
    double move[16];
    hxMatrixTranslation(move, 0.5, 0, -1);
    // The move multiplies from the left, so it acts in eye space, after the view's own rotation.
    hxMatrixMultiply(want, move, got);
    ASSERT_EQ(hxGetViewMatrix(context.get(), got), HXNoError);
    expectMatrixNear(got, want);
    view[5] = std::nan("");
    // One NaN element is enough for the whole matrix to be refused, and the view stays as it was.
    EXPECT_EQ(hxSetViewMatrix(context.get(), view), HXErrorBadValue);
    ASSERT_EQ(hxGetViewMatrix(context.get(), got), HXNoError);
    expectMatrixNear(got, want);

    // Layer matrices: volume, model-view and MVP are products of their parts.
    VolumePtr volume = smallVolume(0.5, 1.0, 2.0);
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    double layerMatrix[16];
    hxMatrixRotation(layerMatrix, HXXAxis, 0.7);
    layerMatrix[7] = 0.25;
    ASSERT_EQ(hxSetLayerMatrix(context.get(), 0, layerMatrix), HXNoError);
    double voxel[16], volumeMatrix[16], modelView[16], mvp[16];
    hxGetVolumeVoxelMatrix(volume.get(), voxel);
    // Voxel coordinates pass through the volume's own matrix first, then the layer's. The unequal
    // voxel sizes and the rotation make the reverse order give another result.
    hxMatrixMultiply(want, layerMatrix, voxel);
    ASSERT_EQ(hxGetLayerVolumeMatrix(context.get(), 0, volumeMatrix), HXNoError);
    expectMatrixNear(volumeMatrix, want);
    // At this point got holds the current view matrix.
    hxMatrixMultiply(want, got, volumeMatrix);
    ASSERT_EQ(hxGetLayerModelViewMatrix(context.get(), 0, modelView), HXNoError);
    expectMatrixNear(modelView, want);
    // The perspective matrix set near the start is still in force, so expected serves as the
    // projection.
    hxMatrixMultiply(want, expected, modelView);
    ASSERT_EQ(hxGetLayerModelViewProjectionMatrix(context.get(), 0, mvp), HXNoError);
    expectMatrixNear(mvp, want);
    layerMatrix[0] = kInff;
    EXPECT_EQ(hxSetLayerMatrix(context.get(), 0, layerMatrix), HXErrorBadValue);
}

// Projections by zoom keep the output image's aspect; rotations about the
// model turn the view about the eye-space position of the model origin.
TEST(HalvexContextTest, ProjectionByZoomAndRotationAroundTheModel)
{
    ContextPtr context(hxCreateContext());
    // The aspect comes from the output image, so without one the call fails with a state error.
    EXPECT_EQ(hxSetProjectionByZoom(context.get(), HXParallelProjection, 1.0, 1.0, 0, 0),
              HXErrorInvalidContextState);
    EXPECT_EQ(hxSetProjectionByZoom(nullptr, HXParallelProjection, 1.0, 1.0, 0, 0), HXErrorBadValue);
    std::vector<uint32_t> wide(40 * 20), tall(20 * 40);
    ASSERT_EQ(hxSetOutputImage(context.get(), wide.data(), 40, 20, 4 * 40), HXNoError);
    double p[16], want[16];
    // Wide: half extents (e a, e) with e = 0.5 / zoom = 0.25 and a = 2.
    ASSERT_EQ(hxSetProjectionByZoom(context.get(), HXPerspectiveProjection, 2.0, 3.0, 0.1, -0.2), HXNoError);
    ASSERT_EQ(hxGetProjectionMatrix(context.get(), p), HXNoError);
    // The same projection spelled out: centre (0.1, -0.2), half extents 0.5 and 0.25. The distance
    // 3 becomes the near plane, and the far plane lies 1 behind it.
    ASSERT_EQ(hxSetProjection(context.get(), HXPerspectiveProjection, 0.1 - 0.5, 0.1 + 0.5, -0.2 - 0.25, -0.2 + 0.25,
                              3.0, 4.0),
              HXNoError);
    ASSERT_EQ(hxGetProjectionMatrix(context.get(), want), HXNoError);
    expectMatrixNear(p, want);
    // Tall: (e, e / a) with a = 1/2.
    ASSERT_EQ(hxSetOutputImage(context.get(), tall.data(), 20, 40, 4 * 20), HXNoError);
    // Zoom 0.5 gives e = 0.5 / 0.5 = 1, so the image spans -1 to 1 across and -2 to 2 in height. A
    // parallel projection may have a negative distance; here the depth runs from -1 to 0.
    ASSERT_EQ(hxSetProjectionByZoom(context.get(), HXParallelProjection, 0.5, -1.0, 0, 0), HXNoError);
    ASSERT_EQ(hxGetProjectionMatrix(context.get(), p), HXNoError);
    ASSERT_EQ(hxSetProjection(context.get(), HXParallelProjection, -1, 1, -2, 2, -1.0, 0.0), HXNoError);
    ASSERT_EQ(hxGetProjectionMatrix(context.get(), want), HXNoError);
    expectMatrixNear(p, want);
    // The zoom must be a positive number for either kind, and a perspective distance must be
    // positive too.
    const struct {
        HXEnum kind;
        double zoom, distance;
    } bad[] = { { HXParallelProjection, 0.0, 1.0 },  { HXParallelProjection, -1.0, 1.0 },
                { HXParallelProjection, std::nan(""), 1.0 }, { HXPerspectiveProjection, 1.0, 0.0 },
                { HXPerspectiveProjection, 1.0, -2.0 }, { static_cast<HXEnum>(7), 1.0, 1.0 } };
    for (const auto &c : bad) {
        EXPECT_EQ(hxSetProjectionByZoom(context.get(), c.kind, c.zoom, c.distance, 0, 0), HXErrorBadValue);
        ASSERT_EQ(hxGetProjectionMatrix(context.get(), p), HXNoError);
        expectMatrixNear(p, want); // unchanged
    }

    double view[16];
    hxMatrixRotation(view, HXXAxis, 0.4);
    // The translation (1, -2, 5) is where the view puts the model's origin in eye space.
    view[3] = 1.0;
    view[7] = -2.0;
    view[11] = 5.0;
    ASSERT_EQ(hxSetViewMatrix(context.get(), view), HXNoError);
    ASSERT_EQ(hxRotateViewAroundModel(context.get(), HXYAxis, 25.0), HXNoError);
    double got[16];
    ASSERT_EQ(hxGetViewMatrix(context.get(), got), HXNoError);
    // The model origin stays where it was in eye space.
    EXPECT_NEAR(got[3], 1.0, 1e-12);
    EXPECT_NEAR(got[7], -2.0, 1e-12);
    EXPECT_NEAR(got[11], 5.0, 1e-12);
    // The same turn from the same start, with the centre given by hand, must yield the same
    // matrix.
    ASSERT_EQ(hxSetViewMatrix(context.get(), view), HXNoError);
    ASSERT_EQ(hxRotateView(context.get(), 1.0, -2.0, 5.0, HXYAxis, 25.0), HXNoError);
    ASSERT_EQ(hxGetViewMatrix(context.get(), want), HXNoError);
    expectMatrixNear(got, want);
    EXPECT_EQ(hxRotateViewAroundModel(context.get(), HXDeviceCPU, 25.0), HXErrorBadValue);
    ASSERT_EQ(hxGetViewMatrix(context.get(), got), HXNoError);
    expectMatrixNear(got, want);
    EXPECT_EQ(hxRotateViewAroundModel(nullptr, HXYAxis, 25.0), HXErrorBadValue);
}

TEST(HalvexContextTest, LightDepthFlagsAndValues)
{
    ContextPtr context(hxCreateContext());
    // A direction is scaled to unit length: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). The
    // fourth component is 0 for a direction.
    ASSERT_EQ(hxSetLight(context.get(), HXLightDirectional, 3, 0, 4, 20), HXNoError);
    EXPECT_FLOAT_EQ(context->light[0], 0.6f);
    EXPECT_FLOAT_EQ(context->light[2], 0.8f);
    EXPECT_EQ(context->light[3], 0.0f);
    // A zero direction has no length to divide by; it stays zero instead of turning into NaN.
    ASSERT_EQ(hxSetLight(context.get(), HXLightDirectional, 0, 0, 0, 20), HXNoError);
    EXPECT_EQ(context->light[0], 0.0f);
    // A point light keeps its position as given, and its fourth component is 1.
    ASSERT_EQ(hxSetLight(context.get(), HXLightDotSource, 3, 0, 4, 20), HXNoError);
    EXPECT_EQ(context->light[0], 3.0f);
    EXPECT_EQ(context->light[3], 1.0f);
    for (int type : { 1320, 1323, int(HXAmbientColor), -1 })
        EXPECT_EQ(hxSetLight(context.get(), static_cast<HXEnum>(type), 1, 1, 1, 1), HXErrorBadValue) << type;
    EXPECT_EQ(hxSetLight(context.get(), HXLightDotSource, kNaNf, 1, 1, 1), HXErrorBadValue);
    // The refused calls left the light type alone.
    EXPECT_EQ(context->lightType, HXLightDotSource);

    // Until a range is set, the near limit is minus infinity.
    EXPECT_EQ(context->depthNear, -kInff);
    EXPECT_EQ(hxSetDepthRange(context.get(), 2.0f, 1.0f), HXErrorBadValue);
    EXPECT_EQ(hxSetDepthRange(context.get(), kNaNf, 1.0f), HXErrorBadValue);
    // A range of zero length is accepted; only a reversed range or a NaN is not.
    EXPECT_EQ(hxSetDepthRange(context.get(), 1.0f, 1.0f), HXNoError);

    const struct {
        int id;
        HXError result;
    } flags[] = { { 1500, HXErrorBadValue }, { 1508, HXErrorBadValue }, { 1600, HXErrorBadValue },
                  { 1602, HXErrorBadValue }, { 1501, HXNoError },       { 1601, HXNoError } };
    // All four ways to switch a flag must agree on which ids they take.
    for (const auto &f : flags) {
        EXPECT_EQ(hxEnable(context.get(), static_cast<HXEnum>(f.id)), f.result) << f.id;
        EXPECT_EQ(hxDisable(context.get(), static_cast<HXEnum>(f.id)), f.result) << f.id;
        EXPECT_EQ(hxSetFlag(context.get(), static_cast<HXEnum>(f.id), 1), f.result) << f.id;
        EXPECT_EQ(hxSetFlag(context.get(), static_cast<HXEnum>(f.id), 0), f.result) << f.id;
    }
    // Every accepted flag was switched off again last, so no bit may be left.
    EXPECT_EQ(context->flags, 0u);
    // hxSetFlag keeps the projections exclusive like hxEnable.
    ASSERT_EQ(hxSetFlag(context.get(), HXFlagMIPRender, 1), HXNoError);
    // Any nonzero value switches a flag on, and switching on AIP takes MIP off: only 0x400 is
    // left.
    ASSERT_EQ(hxSetFlag(context.get(), HXFlagAIPRender, 7), HXNoError);
    EXPECT_EQ(context->flags, 0x400u);
    ASSERT_EQ(hxSetFlag(context.get(), HXFlagAIPRender, 0), HXNoError);
    EXPECT_EQ(hxSetFlag(nullptr, HXFlagAIPRender, 1), HXErrorBadValue);
    ASSERT_EQ(hxEnable(context.get(), HXFlagMIPRender), HXNoError);
    ASSERT_EQ(hxEnable(context.get(), HXFlagClipByScreen), HXNoError);
    ASSERT_EQ(hxEnable(context.get(), HXFlagMinIPRender), HXNoError);
    // MinIP has replaced MIP, while the clip flag 0x20, which is no projection, stays.
    EXPECT_EQ(context->flags, 0x200u | 0x20u);
    ASSERT_EQ(hxEnable(context.get(), HXFlagAIPRender), HXNoError);
    EXPECT_EQ(context->flags, 0x400u | 0x20u);

    int value = 0;
    // There is no image size to report until an output image is set.
    EXPECT_EQ(hxGetContextValue(context.get(), HXValueImageWidth, &value), HXErrorInvalidContextState);
    std::vector<uint32_t> image(101 * 100);
    // Rows of 101 pixels at 4 bytes need 404 bytes; a pitch of 403 is one too few.
    EXPECT_EQ(hxSetOutputImage(context.get(), image.data(), 101, 100, 4 * 101 - 1), HXErrorBadValue);
    EXPECT_EQ(hxSetOutputImage(context.get(), nullptr, 101, 100, 4 * 101), HXErrorBadValue);
    ASSERT_EQ(hxSetOutputImage(context.get(), image.data(), 101, 100, 4 * 101), HXNoError);
    ASSERT_EQ(hxGetContextValue(context.get(), HXValueImageWidth, &value), HXNoError);
    EXPECT_EQ(value, 101);
    ASSERT_EQ(hxGetContextValue(context.get(), HXValueImageHeight, &value), HXNoError);
    EXPECT_EQ(value, 100);
    EXPECT_EQ(hxGetContextValue(context.get(), static_cast<HXEnum>(3003), &value), HXErrorBadValue);
    EXPECT_EQ(hxSetBackgroundImageGLResource(context.get(), 5, HXGLResourcePBO), HXErrorNotSupported);
    EXPECT_EQ(hxSetBackgroundDepthGLResource(context.get(), 5, HXGLResourcePBO), HXErrorNotSupported);
}

TEST(HalvexContextTest, ImageScaleBuildsAndFreesTables)
{
    ContextPtr context(hxCreateContext());
    // The scale must be positive and finite.
    for (double scale : { 0.0, -0.5, std::nan(""), double(kInff) })
        EXPECT_EQ(hxSetImageScale(context.get(), scale), HXErrorBadValue) << scale;
    std::vector<uint32_t> image(101 * 100);
    ASSERT_EQ(hxSetOutputImage(context.get(), image.data(), 101, 100, 4 * 101), HXNoError);
    ASSERT_EQ(hxSetImageScale(context.get(), 0.5), HXNoError);
    ASSERT_NE(context->imageResampleData, nullptr);
    EXPECT_EQ(context->scaled, 1);
    // Half of 101 columns is 50.5, and the render image gets 51; the 100 rows give exactly 50.
    EXPECT_EQ(context->imageResampleData->sourceWidth, 51);
    EXPECT_EQ(context->imageResampleData->sourceHeight, 50);
    // A render image beyond the tables' 16-bit fields is refused; nothing changes.
    EXPECT_EQ(hxSetImageScale(context.get(), 400.0), HXErrorBadValue);
    EXPECT_EQ(context->imageScale, 0.5);
    // A new output size rebuilds the tables.
    ASSERT_EQ(hxSetOutputImage(context.get(), image.data(), 40, 30, 4 * 101), HXNoError);
    // Half of the new width of 40, without another call to hxSetImageScale.
    EXPECT_EQ(context->imageResampleData->sourceWidth, 20);
    ASSERT_EQ(hxSetImageScale(context.get(), 1.0), HXNoError);
    // At scale 1 the image is drawn at its own size, so the tables are freed and the pointer
    // cleared.
    EXPECT_EQ(context->imageResampleData, nullptr);
    EXPECT_EQ(context->scaled, 0);
}

TEST(HalvexContextTest, ClipPlaneSlots)
{
    ContextPtr context(hxCreateContext());
    // Ids are handed out in order from 0, up to 1000 planes.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(hxAddClipPlane(context.get(), 1, 0, 0, float(i)), i);
    // With all places taken, the answer is -1 and not an error code.
    EXPECT_EQ(hxAddClipPlane(context.get(), 1, 0, 0, 0), -1);
    ASSERT_EQ(hxRemoveClipPlane(context.get(), 3), HXNoError);
    // The id is no longer in use, so a second removal and a change are both refused.
    EXPECT_EQ(hxRemoveClipPlane(context.get(), 3), HXErrorBadValue);
    EXPECT_EQ(hxSetClipPlane(context.get(), 3, 1, 0, 0, 0), HXErrorBadValue);
    // The last plane moved into the freed place keeps its id.
    ASSERT_EQ(hxSetClipPlane(context.get(), 999, 0, 1, 0, 5), HXNoError);
    // An id is not a place in the array. Each plane takes four floats, and plane 999 now sits in
    // place 3, so its distance is at 4 * 3 + 3.
    EXPECT_EQ(context->clipPlanes[4 * 3 + 3], 5.0f);
    // The id freed above is given out again.
    EXPECT_EQ(hxAddClipPlane(context.get(), 0, 0, 1, 7), 3);
    for (int id : { -1, 1000 }) {
        EXPECT_EQ(hxRemoveClipPlane(context.get(), id), HXErrorBadValue);
        EXPECT_EQ(hxSetClipPlane(context.get(), id, 1, 0, 0, 0), HXErrorBadValue);
    }
    EXPECT_EQ(hxSetClipPlane(context.get(), 5, kNaNf, 0, 0, 0), HXErrorBadValue);
    // Every id from 0 to 999 is in use again here, whatever place its plane has moved to.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(hxRemoveClipPlane(context.get(), i), HXNoError);
    EXPECT_EQ(context->clipPlaneCount, 0);
    // There is room, so it is the infinite distance that is refused.
    EXPECT_EQ(hxAddClipPlane(context.get(), 1, 0, 0, kInff), -1);
}

TEST(HalvexContextTest, PreparedClipPlanesKeepTheSamePointsInEveryLayer)
{
    ContextPtr context(hxCreateContext());
    ASSERT_EQ(hxSetLayerCount(context.get(), 2), HXNoError);
    VolumePtr first = smallVolume(1.0, 1.0, 2.0);
    VolumePtr second = smallVolume(0.5, 0.8, 1.7); // anisotropic voxels
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, first.get()), HXNoError);
    ASSERT_EQ(hxSetLayerVolume(context.get(), 1, second.get()), HXNoError);
    double layerMatrix[16], rotation[16];
    hxMatrixRotation(rotation, HXYAxis, 0.4);
    hxMatrixIdentity(layerMatrix);
    layerMatrix[0] = layerMatrix[5] = layerMatrix[10] = 1.3;
    layerMatrix[3] = 0.1;
    double combined[16];
    // Scales and shifts first, then turns, so that the two layers differ in voxel size, scale,
    // position and direction.
    hxMatrixMultiply(combined, rotation, layerMatrix);
    ASSERT_EQ(hxSetLayerMatrix(context.get(), 1, combined), HXNoError);
    double view[16];
    hxMatrixRotation(view, HXXAxis, 0.2);
    ASSERT_EQ(hxSetViewMatrix(context.get(), view), HXNoError);
    ASSERT_GE(hxAddClipPlane(context.get(), 0.6f, 0.0f, 0.8f, 3.0f), 0);
    ASSERT_GE(hxAddClipPlane(context.get(), 0.0f, -1.0f, 0.0f, -4.0f), 0);
    // Works out the planes for the other layer from the ones given, so it must run again after any
    // change to planes or matrices that the layers should see.
    ASSERT_EQ(hxPrepareClipPlanes(context.get()), HXNoError);
    EXPECT_EQ(context->preparedPlaneCount, 2);

    // Points of layer 0's voxel space and the same points in layer 1's.
    double mv0[16], mv1[16], toLayer1[16];
    hxGetLayerModelViewMatrix(context.get(), 0, mv0);
    hxGetLayerModelViewMatrix(context.get(), 1, mv1);
    // Inverts in place: from here on mv1 leads from eye space to layer 1's voxels.
    hxMatrixInvert(mv1);
    // From layer 0's voxels to eye space, then on into layer 1's voxels.
    hxMatrixMultiply(toLayer1, mv1, mv0);
    std::mt19937 random(9);
    std::uniform_real_distribution<double> coordinate(-2.0, 10.0);
    int kept = 0;
    for (int i = 0; i < 2000; ++i) {
        const double p0[4] = { coordinate(random), coordinate(random), coordinate(random), 1 };
        double p1[4];
        hxMatrixTransformVector(p1, toLayer1, p0);
        for (int plane = 0; plane < 2; ++plane) {
            // The planes as given apply to layer 0's voxel space, while layer 1 has its own
            // converted copy.
            const float *q0 = context->clipPlanes + 4 * plane;
            const float *q1 = context->layers[1].clipPlanes + 4 * plane;
            // A point is kept where the normal times the point, less the distance, is not
            // negative.
            const double s0 = q0[0] * p0[0] + q0[1] * p0[1] + q0[2] * p0[2] - q0[3];
            const double s1 = q1[0] * p1[0] + q1[1] * p1[1] + q1[2] * p1[2] - q1[3];
            if (std::fabs(s0) < 1e-3)
                continue; // too close to call in single precision
            // Only the signs are compared, because a converted plane may be scaled.
            EXPECT_EQ(s0 >= 0, s1 >= 0) << i << " plane " << plane;
            kept += s0 >= 0;
        }
    }
    // 2000 points against 2 planes give at most 4000 results; the two bounds make sure that both
    // kept and cut points occur.
    EXPECT_GT(kept, 100);
    EXPECT_LT(kept, 3900);
    ASSERT_EQ(hxRemoveClipPlane(context.get(), 0), HXNoError);
    ASSERT_EQ(hxPrepareClipPlanes(context.get()), HXNoError);
    EXPECT_EQ(context->preparedPlaneCount, 1);
}

// Walks the classified octree by its byte offsets and checks every value
// against the min/max nodes and the layer's opacities.
int checkClassified(const HXContext *context, const HXLayer *layer, const Octree *octree, size_t entry, int level,
                    int i, int j, int k)
{
    // Counts the stored values from low to high whose opacity is above the context's minimum; a
    // value exactly at the minimum is not visible.
    auto visibleCount = [&](int low, int high) {
        int count = 0;
        for (int v = low; v <= high; ++v)
            count += layer->opacity[v] > context->minOpacity;
        return count;
    };
    unsigned empty = 0, full = 0;
    for (int c = 0; c < 8; ++c) {
        // The bits of c pick the child: bit 0 for x, bit 1 for y, bit 2 for z. Child 5 is (2i + 1,
        // 2j, 2k + 1).
        const int ci = 2 * i + (c & 1), cj = 2 * j + ((c >> 1) & 1), ck = 2 * k + ((c >> 2) & 1);
        const int *below = octree->cntNodes[level - 1];
        // A child beyond the edge of the octree counts as empty, so that it is skipped.
        if (ci >= below[0] || cj >= below[1] || ck >= below[2]) {
            empty |= 1u << c;
            continue;
        }
        const OctreeNode *child = hxOctreeNode(octree, level - 1, ci, cj, ck);
        // A minimum above the maximum marks a node that holds no values.
        const int count = child->minValue > child->maxValue ? 0 : visibleCount(child->minValue, child->maxValue);
        // At level 1 the children are leaves, and a leaf with any visible value counts as full.
        // Higher up, a child is full only if every value in its range is visible; a partly visible
        // one sets neither bit and has to be descended into.
        if (count == 0)
            empty |= 1u << c;
        else if (level == 1 || count == child->maxValue - child->minValue + 1)
            full |= 1u << c;
    }
    const ClassifiedOctreeNode *node = layer->classifiedOctree + entry;
    // The full bits are in the high byte, the empty bits in the low byte.
    EXPECT_EQ(node->value, (full << 8) | empty) << "level " << level << " " << i << "," << j << "," << k;
    int checked = 1;
    // Below level 1 there are only leaves, which have no classified node of their own, so the walk
    // ends here.
    if (level - 1 >= 1) {
        // The offset is in bytes and counts from this node, not from the start of the array. The
        // children lie together in one block, in the order of c.
        const size_t block = entry + node->childrenOffset / sizeof(ClassifiedOctreeNode);
        for (int c = 0; c < 8; ++c) {
            const int ci = 2 * i + (c & 1), cj = 2 * j + ((c >> 1) & 1), ck = 2 * k + ((c >> 2) & 1);
            const int *below = octree->cntNodes[level - 1];
            if (ci < below[0] && cj < below[1] && ck < below[2])
                checked += checkClassified(context, layer, octree, block + c, level - 1, ci, cj, ck);
        }
    }
    // The number of nodes reached lets the caller check that none was left out.
    return checked;
}

TEST(HalvexContextTest, ClassifiedOctreesFollowTheOpacities)
{
    ContextPtr context(hxCreateContext());
    Densities<uint16_t> d { 37, 23, 19, std::vector<uint16_t>(37 * 23 * 19) };
    for (size_t i = 0; i < d.values.size(); ++i)
        d.values[i] = uint16_t((i * 2654435761u) % 4000 < 3900 ? 100 + i % 50 : 3000 + i % 900);
    // Neighbours with the lowest and the highest stored value, so that one leaf has the widest
    // range possible.
    d.values[5] = 0;
    d.values[6] = 65535; // one leaf spans every stored value
    VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 65535, 0);
    ASSERT_TRUE(volume);
    const Octree *octree = volume->octree;
    ASSERT_EQ(octree->depth, 5);
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    HXLayer *layer = &context->layers[0];
    ASSERT_NE(layer->classifiedOctree, nullptr);
    EXPECT_EQ(layer->classifiedOctree[0].childrenOffset, 8u);

    // Only part of the bright densities, 3000 to 3899, becomes visible, so some ranges are partly
    // visible.
    for (int d0 = 3000; d0 < 3500; ++d0)
        hxSetLayerOpacity(context.get(), 0, d0, 0.5f);
    ASSERT_EQ(hxClassifyOctree(context.get(), 0), HXNoError);
    EXPECT_EQ(layer->classificationValid, 1);
    // Sums the nodes of level 1 and above, as the leaves of level 0 have no classified node.
    int nodes = 0;
    for (int level = 1; level < octree->depth; ++level)
        nodes += octree->cntNodes[level][0] * octree->cntNodes[level][1] * octree->cntNodes[level][2];
    EXPECT_EQ(checkClassified(context.get(), layer, octree, 0, octree->depth - 1, 0, 0, 0), nodes);

    // Every stored value visible: the leaf spanning 0..65535 is full, not empty.
    for (int d0 = 0; d0 <= 65535; ++d0)
        hxSetLayerOpacity(context.get(), 0, d0, 1.0f);
    ASSERT_EQ(hxClassifyOctree(context.get(), 0), HXNoError);
    checkClassified(context.get(), layer, octree, 0, octree->depth - 1, 0, 0, 0);
    // The root has children 0 and 1 only, both full: 0x03 in the high byte. The other six lie
    // outside the octree and set 0xfc in the low byte.
    EXPECT_EQ(layer->classifiedOctree[0].value, 0x0300 | 0xfc); // two children along x, traced whole

    // All transparent: everything empty.
    for (int d0 = 0; d0 <= 65535; ++d0)
        hxSetLayerOpacity(context.get(), 0, d0, 0.0f);
    ASSERT_EQ(hxClassifyOctree(context.get(), 0), HXNoError);
    // All eight children are empty and none is full.
    EXPECT_EQ(layer->classifiedOctree[0].value, 0x00ff);

    // Switching empty-space skipping off frees the classification; on again rebuilds it.
    ASSERT_EQ(hxEnable(context.get(), HXFlagDisableOctree), HXNoError);
    EXPECT_EQ(layer->classifiedOctree, nullptr);
    EXPECT_EQ(layer->classificationValid, 0);
    // There is no array to fill, so classifying is a state error until the flag is off again.
    EXPECT_EQ(hxClassifyOctree(context.get(), 0), HXErrorInvalidContextState);
    ASSERT_EQ(hxDisable(context.get(), HXFlagDisableOctree), HXNoError);
    EXPECT_NE(layer->classifiedOctree, nullptr);

    // hxSetFlag switches the bit alone: the classification stays as it is.
    ClassifiedOctreeNode *const classified = layer->classifiedOctree;
    ASSERT_EQ(hxSetFlag(context.get(), HXFlagDisableOctree, 1), HXNoError);
    EXPECT_TRUE(context->flags & HX_FLAG_DISABLE_OCTREE);
    EXPECT_EQ(layer->classifiedOctree, classified);
    ASSERT_EQ(hxSetFlag(context.get(), HXFlagDisableOctree, 0), HXNoError);
    EXPECT_FALSE(context->flags & HX_FLAG_DISABLE_OCTREE);
    EXPECT_EQ(layer->classifiedOctree, classified);

    // Small volumes (depth below 3) carry none.
    VolumePtr small = smallVolume();
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, small.get()), HXNoError);
    // Setting another volume replaced the layer's octree, here with none.
    EXPECT_EQ(layer->classifiedOctree, nullptr);
}

// Builds a curve point with a fixed depth direction along z. The row direction may stay zero,
// which means that none is given.
HXCurvePoint curvePoint(float x, float y, float z, float rx = 0, float ry = 0, float rz = 0)
{
    HXCurvePoint p;
    // Clears the whole record, so that no field is left undefined.
    std::memset(&p, 0, sizeof p);
    p.position[0] = x;
    p.position[1] = y;
    p.position[2] = z;
    p.rowDirection[0] = rx;
    p.rowDirection[1] = ry;
    p.rowDirection[2] = rz;
    p.depthDirection[2] = 1;
    return p;
}

TEST(HalvexCurveTest, ResamplingAndMapping)
{
    // A bent polyline: 3 along x, then 4 along y; directions turn from y to -x.
    const HXCurvePoint bent[3] = { curvePoint(0, 0, 0, 0, 1, 0), curvePoint(3, 0, 0), curvePoint(3, 4, 0, -1, 0, 0) };
    EXPECT_DOUBLE_EQ(hxGetCurveLength(bent, 3), 7.0);
    // A single point or a null curve has no length; neither is an error.
    EXPECT_EQ(hxGetCurveLength(bent, 1), 0.0);
    EXPECT_EQ(hxGetCurveLength(nullptr, 3), 0.0);

    // The curve is 7 long, so samples one unit apart from 0 to 6 all lie on it.
    HXCurvePoint *samples = hxResampleCurve(bent, 3, 0.0, 1.0, 7);
    ASSERT_NE(samples, nullptr);
    for (int k = 0; k < 7; ++k) {
        const double s = k;
        // The expected point moves along x up to the corner at 3, then along y.
        const double x = s <= 3 ? s : 3;
        const double y = s <= 3 ? 0 : s - 3;
        EXPECT_NEAR(samples[k].position[0], x, 1e-5) << k;
        EXPECT_NEAR(samples[k].position[1], y, 1e-5) << k;
        // Blended directions must be scaled back to unit length. The sample at 1 is a third of the
        // way into the first segment, so the check after the loop weighs y by 2/3 and -x by 1/3.
        const float *r = samples[k].rowDirection;
        EXPECT_NEAR(r[0] * r[0] + r[1] * r[1] + r[2] * r[2], 1.0, 1e-5) << k;
    }
    // Halfway along the first segment the direction is the blend of y and -x.
    EXPECT_NEAR(samples[1].rowDirection[0], -(1.0 / 3) / std::hypot(1.0 / 3, 2.0 / 3), 1e-5);
    // The samples belong to the caller and are released with free.
    std::free(samples);

    // Starting before the curve: the leading records stay zero.
    samples = hxResampleCurve(bent, 3, -0.5, 1.0, 6);
    ASSERT_NE(samples, nullptr);
    const HXCurvePoint zero = {};
    EXPECT_EQ(std::memcmp(&samples[0], &zero, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&samples[1], &zero, sizeof zero), 0);
    EXPECT_NEAR(samples[2].position[0], 0.0, 1e-6);
    // The first real sample also has position zero, so only its directions tell it from an empty
    // record.
    EXPECT_NE(std::memcmp(&samples[2], &zero, sizeof zero), 0);
    std::free(samples);

    // A range that meets no point of the curve still returns all 4 records, zeroed, and not null.
    samples = hxResampleCurve(bent, 3, 1.0, 2.0, 4);
    ASSERT_NE(samples, nullptr);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(std::memcmp(&samples[k], &zero, sizeof zero), 0);
    std::free(samples);

    const HXCurvePoint still[2] = { curvePoint(1, 1, 1), curvePoint(1, 1, 1) };
    // Points that coincide give a curve of no length, which cannot be sampled.
    EXPECT_EQ(hxResampleCurve(still, 2, 0, 1, 4), nullptr);
    EXPECT_EQ(hxResampleCurve(bent, 3, 0, 1, -1), nullptr);

    // Mapping the curve through a scaled layer matrix returns the scale.
    ContextPtr context(hxCreateContext());
    ASSERT_EQ(hxSetLayerCount(context.get(), 2), HXNoError);
    VolumePtr volume = smallVolume();
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    ASSERT_EQ(hxSetLayerVolume(context.get(), 1, volume.get()), HXNoError);
    double half[16];
    hxMatrixIdentity(half);
    half[0] = half[5] = half[10] = 0.5;
    ASSERT_EQ(hxSetLayerMatrix(context.get(), 1, half), HXNoError);
    // An empty curve is refused, and so is a layer past the last.
    EXPECT_EQ(hxSetCurveData(context.get(), 0, bent, 0), HXErrorBadValue);
    EXPECT_EQ(hxSetCurveData(context.get(), 2, bent, 3), HXErrorBadValue);
    // The curve is given in layer 0 only; layer 1 gets it by mapping.
    ASSERT_EQ(hxSetCurveData(context.get(), 0, bent, 3), HXNoError);
    double scale = 0;
    HXCurvePoint *mapped = hxMapCurveToLayer(context.get(), 1, &scale);
    ASSERT_NE(mapped, nullptr);
    // Layer 1's voxels are half the size, so the same curve measures twice as many of them: the
    // length of 7 becomes 14.
    EXPECT_NEAR(scale, 2.0, 1e-9);
    EXPECT_NEAR(hxGetCurveLength(mapped, 3), 14.0, 1e-4);
    std::free(mapped);
    double length = 0;
    HXCurvePoint *prepared = hxPrepareCurve(context.get(), 1, -0.5, 1.0 / 16, 16, &length);
    ASSERT_NE(prepared, nullptr);
    // The volume is 8 x 6 x 5, so the largest count less one is 7, times the scale of 2.
    EXPECT_NEAR(length, 7.0 * 2.0, 1e-9); // (largest count - 1) * scale
    std::free(prepared);
    // A count of 0 samples gives null.
    EXPECT_EQ(hxPrepareCurve(context.get(), 1, 0, 1, 0, &length), nullptr);
}

} // namespace
