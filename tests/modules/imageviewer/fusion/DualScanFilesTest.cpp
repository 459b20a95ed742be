// Bone removal and placement on a derived CT dual scan: pydicom's CT_small
// (contrast agent "ISOVUE300/100", signed 16-bit, intercept -1024, 0.661468 mm
// pixels) stacked into five slices, and native copies written by numpy. The
// expected frames come from numpy as well.
#include "DualScanFixtures.h"

#include "DualScan.h"
#include "FusionSeries.h"
#include "RasterImage.h"
#include "RenderConfigManager.h"
#include "Study.h"
#include "StudyCollection.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

::testing::Environment *const s_dualScanFilesTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

// Comes back empty when the file can't be opened, so the size check in the frame comparison fails
// instead of passing on nothing.
QByteArray expectedSlice(int instanceNumber)
{
    QFile file(QDir(fixtureRoot()).filePath(QStringLiteral("expected/%1.raw").arg(instanceNumber)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes first layer 0 and second layer 1. Both are read before study() is called, because study()
// returns the first study of the collection, which is filled only by reading a series. Null means
// that a scan could not be read or that no fused series was made, so callers assert on the result
// before using it.
QSharedPointer<FusionSeries> fusedPair(DerivedSeries &derived, const QString &first,
                                       const QString &second)
{
    const QSharedPointer<Series> base = derived.series(first);
    const QSharedPointer<Series> layer = derived.series(second);
    if (!base || !layer)
        return QSharedPointer<FusionSeries>();
    const QSharedPointer<Series> fused = FusionSeries::createFusionSeries(derived.study(), base);
    auto *fusion = qobject_cast<FusionSeries *>(fused.data());
    if (!fusion)
        return QSharedPointer<FusionSeries>();
    fusion->addLayer(layer);
    return fused.objectCast<FusionSeries>();
}

// A macro and not a function, because a failed ASSERT_FALSE returns from the function it stands
// in; inside a helper it would leave only the helper and the test would run on.
#define REQUIRE_FIXTURES() ASSERT_FALSE(fixtureRoot().isEmpty()) << "derived fixtures not written"

} // namespace

// Asks the same question twice for each pair: of isDualScanPair on the bare series, and of a fused
// series built from them. The two answers must agree.
TEST(DualScanFiles, PairsAndRefusals)
{
    REQUIRE_FIXTURES();
    DerivedSeries derived;
    const QSharedPointer<Series> contrast = derived.series(QStringLiteral("derived_contrast"));
    ASSERT_TRUE(contrast);
    EXPECT_TRUE(contrast->imageInfo().hasContrast);
    struct Case { const char *first; const char *second; bool dual; };
    // A pair needs one scan with contrast and one without, in either order; the agent "no" counts
    // as none, just like "NO". A native scan stored with another intercept still pairs. Refused
    // are two contrast scans, two native scans, five slices against four, and scans without
    // SliceLocation.
    const Case cases[] = {
        {"derived_contrast", "derived_native", true},
        {"derived_native", "derived_contrast", true},
        {"derived_contrast", "derived_native_lower", true},
        {"derived_contrast", "derived_native_offset", true},
        {"derived_contrast", "derived_native_both", false},
        {"derived_native", "derived_native_lower", false},
        {"derived_contrast", "derived_native_four", false},
        {"derived_contrast_noloc", "derived_native_noloc", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        const QSharedPointer<Series> a = derived.series(QString::fromLatin1(c.first));
        const QSharedPointer<Series> b = derived.series(QString::fromLatin1(c.second));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(isDualScanPair(a.data(), b.data()), c.dual);
        const auto fused = fusedPair(derived, QString::fromLatin1(c.first), QString::fromLatin1(c.second));
        ASSERT_TRUE(fused);
        EXPECT_EQ(fused->isBonesRemovalAvailable(), c.dual);
    }
    EXPECT_FALSE(isDualScanPair(contrast.data(), nullptr));
}

// Compares whole frames byte for byte with numpy's. One set of expected files serves all three
// pairs: swapping the layers must not change which scan is treated as the contrast one, and the
// offset copy holds the same densities, since a stored v + 1024 with intercept -2048 gives v -
// 1024 again.
TEST(DualScanFiles, BoneRemovedFramesMatchNumpy)
{
    REQUIRE_FIXTURES();
    DerivedSeries derived;
    struct Case { const char *base; const char *layer; };
    const Case cases[] = {
        {"derived_contrast", "derived_native"},
        {"derived_native", "derived_contrast"},
        {"derived_contrast", "derived_native_offset"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.base) + " / " + c.layer);
        const auto fused = fusedPair(derived, QString::fromLatin1(c.base), QString::fromLatin1(c.layer));
        ASSERT_TRUE(fused);
        ASSERT_TRUE(fused->isBonesRemovalAvailable());
        fused->setBonesRemovalMode(true);
        ASSERT_EQ(fused->frameCount(1, 0), 5);
        for (int i = 0; i < 5; ++i) {
            const RasterImage frame = fused->frameImage(1, i, 0, 0);
            ASSERT_EQ(frame.size(), QSize(128, 128));
            ASSERT_EQ(frame.format(), int(RasterImage::Signed16));
            // The expected files are named by instance number, so the number is taken from the
            // contrast scan's own frame at this index, and the test need not assume which way the
            // slices are sorted. The contrast scan is layer 1 when the native one is the base. The
            // std::string makes this a comparison of text and not of pointers.
            const int instance = fused->layerSeries(c.base == std::string("derived_contrast") ? 0 : 1)
                                     ->frameInfo(1, i, 0, 0).instanceNumber;
            const QByteArray expected = expectedSlice(instance);
            // Both must hold 128 * 128 * 2 = 32768 bytes.
            ASSERT_EQ(expected.size(), frame.byteCount());
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(frame.constBits()), int(frame.byteCount())),
                      expected) << "slice " << i;
        }
        // The density is part of the result and of the key.
        const QString key = fused->frameCacheKey(0, 0, QString());
        // No density has been set so far, so the 200 in the key is the one a new fused series
        // starts with.
        EXPECT_TRUE(key.startsWith(QStringLiteral("DualScanBonRem#200#"))) << qPrintable(key);
        fused->setMinBonesDensity(400);
        EXPECT_NE(fused->frameCacheKey(0, 0, QString()), key);
        // The QByteArray copies the pixels within this statement; the temporary frame that
        // constBits() points into is gone after it.
        const QByteArray at400(reinterpret_cast<const char *>(fused->frameImage(1, 0, 0, 0).constBits()),
                               128 * 128 * 2);
        // Layer 0 will do here whichever scan it is, since both stacks number their slices alike.
        EXPECT_NE(at400, expectedSlice(fused->layerSeries(0)->frameInfo(1, 0, 0, 0).instanceNumber));
    }
}

// Adding a layer ends the mode, but setBonesRemovalMode does not itself ask whether the layers
// make a dual scan. It can therefore be forced on, and frameImage has to cope with layers that
// don't fit.
TEST(DualScanFiles, AThirdLayerEndsTheMode)
{
    REQUIRE_FIXTURES();
    DerivedSeries derived;
    const auto fused = fusedPair(derived, QStringLiteral("derived_contrast"), QStringLiteral("derived_native"));
    ASSERT_TRUE(fused);
    fused->setBonesRemovalMode(true);
    fused->addLayer(derived.series(QStringLiteral("derived_contrast_moved")));
    EXPECT_FALSE(fused->isBonesRemovalMode());
    EXPECT_FALSE(fused->isBonesRemovalAvailable());
    // Bone removal forced on over three layers still uses layers 0 and 1.
    fused->setBonesRemovalMode(true);
    EXPECT_TRUE(fused->frameImage(1, 0, 0, 0).isValid());
    // Frames of unequal size give no image.
    const auto half = fusedPair(derived, QStringLiteral("derived_native"), QStringLiteral("derived_contrast_half"));
    ASSERT_TRUE(half);
    // The native frames are 128x128 and the halved contrast frames 64x64, so there is no
    // pixel-to-pixel match to work on.
    half->setBonesRemovalMode(true);
    EXPECT_FALSE(half->frameImage(1, 0, 0, 0).isValid());
}

TEST(DualScanFiles, LayerPlacementOnRealGeometry)
{
    REQUIRE_FIXTURES();
    DerivedSeries derived;
    const auto fused = fusedPair(derived, QStringLiteral("derived_contrast"), QStringLiteral("derived_contrast_moved"));
    ASSERT_TRUE(fused);
    fused->addLayer(derived.series(QStringLiteral("derived_contrast_half")));
    const QPointF moved = fused->layerOffset(1, 1);
    // Offsets are in pixels of the base layer: 10 mm / 0.661468 mm is about 15.118 columns.
    EXPECT_NEAR(moved.x(), 10.0 / 0.661468, 1e-3);
    EXPECT_NEAR(moved.y(), 0.0, 1e-3);
    EXPECT_EQ(fused->layerScale(1), QPointF(1.0, 1.0));
    // The scale is the layer's pixel spacing over the base's, so twice the spacing gives 2. The
    // halved scan keeps its ImagePositionPatient, hence the zero offset below.
    EXPECT_NEAR(fused->layerScale(2).x(), 2.0, 1e-6);
    EXPECT_NEAR(fused->layerScale(2).y(), 2.0, 1e-6);
    EXPECT_EQ(fused->layerOffset(2, 1), QPointF(0, 0));
}

// The preview of the 128x128 pair at 200x100: the square composite fills
// columns 50..149, opaque black on either side.
TEST(DualScanFiles, FusedPreview)
{
    REQUIRE_FIXTURES();
    RenderConfigManager::setSaveEnabled(false);
    QFile::remove(QStringLiteral("hx_config.xml"));
    ASSERT_TRUE(RenderConfigManager::createInstance());
    DerivedSeries derived;
    const auto fused = fusedPair(derived, QStringLiteral("derived_contrast"), QStringLiteral("derived_native"));
    ASSERT_TRUE(fused);
    const DicomFrameRef reference = fused->frameRef(1, 2, 0, 0);

    // Sets the config of layer 1 and builds the preview anew from the same frame. The check inside
    // is an EXPECT because ASSERT can't be used in a lambda that returns a value.
    auto previewWith = [&](int configId) {
        fused->setLayerConfigIndex(1, configId);
        EXPECT_TRUE(fused->createThumbnail(reference, 200, 100));
        return fused->thumbnail();
    };
    const QImage grey = previewWith(0);
    ASSERT_EQ(grey.size(), QSize(200, 100));
    ASSERT_EQ(grey.format(), QImage::Format_ARGB32_Premultiplied);
    // One flag starts true and is cleared by a single wrong side pixel; the other starts false and
    // needs just one pixel brighter than 64. The side test compares alpha as well, so transparent
    // borders would fail it.
    bool sidesBlack = true, middleLit = false;
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            const QRgb p = grey.pixel(x, y);
            if (x < 50 || x >= 150)
                sidesBlack = sidesBlack && p == 0xff000000u;
            else
                middleLit = middleLit || qGray(p) > 64;
        }
    }
    EXPECT_TRUE(sidesBlack);
    EXPECT_TRUE(middleLit);
    // Id 987654 gives the same preview as id 0, while id 3 gives another one, which shows that the
    // layer's config does reach the composite.
    EXPECT_EQ(previewWith(987654), grey);
    EXPECT_NE(previewWith(3), grey);
    // A reference to a frame that is not in the fused series is refused.
    EXPECT_FALSE(fused->createThumbnail(DicomFrameRef(QStringLiteral("1.2.3"), 0), 200, 100));

    // In bone-removal mode the preview is the bone-removed frame alone.
    fused->setBonesRemovalMode(true);
    EXPECT_TRUE(fused->createThumbnail(reference, 200, 100));
    EXPECT_NE(fused->thumbnail(), grey);
    RenderConfigManager::destroyInstance();
}
