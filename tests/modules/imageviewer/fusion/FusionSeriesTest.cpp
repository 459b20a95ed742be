// The fused series on series built in memory: what it answers for its base
// layer, group mapping, placement, keys, signals, bone-removal arithmetic
// and a loader filling a layer while the fused series is read.
#include "../../../dicom/SeriesFixtures.h"

#include "DualScan.h"
#include "FusionSeries.h"
#include "PixelDataHandle.h"
#include "Study.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace SeriesFixtures;

namespace {

// A sorted series of `count` axial slices, `groups` objects at each, 1 mm
// apart, with the plane's origin moved by dx along the row direction.
std::unique_ptr<Series> axialSeries(const QString &uid, int count, int groups = 1,
                                    double dx = 0.0, float spacing = 0.5f, double dy = 0.0,
                                    float spacingX = 0.0f)
{
    auto series = std::make_unique<Series>(uid, QWeakPointer<Study>());
    // Object UIDs read uid.group.slice, and instance numbers run on from group to group: with
    // count 4, slice 1 of group 2 gets 1 + 1 + 2 * 4 = 10. Objects of different groups share their
    // positions, which is what makes them separate groups once sorted.
    for (int g = 0; g < groups; ++g) {
        for (int i = 0; i < count; ++i) {
            Plane plane = axialAt(double(i));
            plane.position.x += dx;
            plane.position.y += dy;
            plane.pixelSpacing = spacing;
            // Left at 0, the columns are as far apart as the rows, so the pixels are square.
            plane.pixelSpacingX = spacingX;
            series->addObject(imageObject(QStringLiteral("%1.%2.%3").arg(uid).arg(g).arg(i), plane,
                                          1 + i + g * count));
        }
    }
    // Comes after the last addObject, since the sorted sequence is built from the objects present
    // at this call.
    series->prepareFrameSequence(1);
    return series;
}

QSharedPointer<Series> shared(std::unique_ptr<Series> series)
{
    // release() gives up ownership, so the QSharedPointer alone deletes the series.
    return QSharedPointer<Series>(series.release());
}

// Builds the fused series directly, with no study behind it; createFusionSeries has a test of its
// own.
QSharedPointer<FusionSeries> fusedOver(const QSharedPointer<Series> &base)
{
    QSharedPointer<FusionSeries> fused(new FusionSeries(QStringLiteral("F"), QWeakPointer<Study>()));
    fused->setFirstLayer(base);
    return fused;
}

} // namespace

// With a single layer the fused series passes questions on to its base, so counts, entries,
// references and cache keys must be equal to the base's. Its type is 1, though, which tells it
// from a plain series of type 0.
TEST(FusionSeries, OneLayerAnswersAsItsBase)
{
    const QSharedPointer<Series> base = shared(axialSeries(QStringLiteral("B"), 4));
    const auto fused = fusedOver(base);
    EXPECT_EQ(fused->seriesType(), 1);
    EXPECT_EQ(fused->layerCount(), 1);
    EXPECT_EQ(fused->layer(0), base.data());
    EXPECT_EQ(fused->groupCount(1), base->groupCount(1));
    EXPECT_EQ(fused->frameCount(1, 0), 4);
    EXPECT_EQ(fused->imageCount(), base->imageCount());
    EXPECT_EQ(fused->objectCount(), base->objectCount());
    EXPECT_EQ(fused->representativeObject(), base->representativeObject());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(fused->frameEntry(1, i, 0).objectUid, base->frameEntry(1, i, 0).objectUid);
        EXPECT_EQ(fused->frameInfo(1, i, 0, 0).attributes.position.z,
                  base->frameInfo(1, i, 0, 0).attributes.position.z);
        EXPECT_EQ(fused->frameRef(1, i, 0, 0), base->frameRef(1, i, 0, 0));
    }
    EXPECT_EQ(fused->frameCacheKey(0, 0, QStringLiteral("_s")), base->frameCacheKey(0, 0, QStringLiteral("_s")));
    // A fused series never takes objects of its own.
    EXPECT_EQ(fused->findOrCreateObject(QStringLiteral("x"), 1), nullptr);
}

// A fused series without layers and one whose first layer is null must answer alike: zero counts,
// -1 for indexes, invalid images, empty keys, and no crash.
TEST(FusionSeries, EmptyOrNullBaseGivesNeutralAnswers)
{
    for (bool withNullLayer : {false, true}) {
        SCOPED_TRACE(withNullLayer);
        FusionSeries fused(QStringLiteral("F"), QWeakPointer<Study>());
        if (withNullLayer)
            fused.setFirstLayer(QSharedPointer<Series>());
        EXPECT_EQ(fused.frameCount(1, 0), 0);
        EXPECT_EQ(fused.groupCount(1), 0);
        EXPECT_FALSE(fused.hasFrameSequence(1));
        // Sequence 0 counts as prepared even without a base, while sequence 1 needs one.
        EXPECT_TRUE(fused.prepareFrameSequence(0));
        EXPECT_FALSE(fused.prepareFrameSequence(1));
        EXPECT_EQ(fused.nearestFrameIndex(1, QVector3D(), 0), -1);
        EXPECT_EQ(fused.frameInfo(1, 0, 0, 0).instanceNumber, -1);
        EXPECT_FALSE(fused.frameImage(1, 0, 0, 0).isValid());
        EXPECT_TRUE(fused.lockFramesPixelData(1, 0, 0, 0).isEmpty());
        EXPECT_TRUE(fused.frameEntry(1, 0, 0).objectUid.isEmpty());
        // Arbitrary starting values, there to show that valueRange leaves its arguments untouched
        // when there is nothing to measure.
        int low = 7, high = 9;
        fused.valueRange(low, high);
        EXPECT_EQ(low, 7);
        EXPECT_EQ(high, 9);
        EXPECT_EQ(fused.layerScale(1), QPointF(1.0, 1.0));
        EXPECT_EQ(fused.layerOffset(1, 1), QPointF(0, 0));
        EXPECT_TRUE(fused.frameCacheKey(0, 0, QString()).isEmpty());
        EXPECT_FALSE(fused.isBonesRemovalAvailable());
    }
}

// The fused series offers as many groups as its richest layer, here 3, while the base has one. A
// layer with a single group answers with its group 0 for the others, so a still base can be shown
// under each phase of the upper layer.
TEST(FusionSeries, GroupCountsAndMapping)
{
    const QSharedPointer<Series> base = shared(axialSeries(QStringLiteral("B"), 4, 1));
    const QSharedPointer<Series> phases = shared(axialSeries(QStringLiteral("P"), 4, 3));
    ASSERT_EQ(phases->groupCount(1), 3);
    const auto fused = fusedOver(base);
    EXPECT_EQ(fused->addLayer(phases), 1);
    EXPECT_EQ(fused->groupCount(1), 3);
    EXPECT_EQ(fused->frameCount(1, 2), base->frameCount(1, 0));
    EXPECT_EQ(fused->frameEntry(1, 1, 2).objectUid, base->frameEntry(1, 1, 0).objectUid);
    // Group 2 exists in the phases and stays 2; the base has only one group, so the same request
    // becomes 0 there.
    EXPECT_EQ(fused->layerFrameIndex(1, 1, 2), 2);
    EXPECT_EQ(fused->layerFrameIndex(0, 1, 2), 0);
    // Missing layers keep the group.
    EXPECT_EQ(fused->layerFrameIndex(5, 1, 2), 2);
    // A layer's key is the key its own series gives for the mapped group, so group 2 turns into
    // group 0 in the base's key on the next line. A layer that isn't there has an empty key.
    EXPECT_EQ(fused->frameCacheKey(1, 2, QString()), phases->frameCacheKey(0, 2, QString()));
    EXPECT_EQ(fused->frameCacheKey(0, 2, QString()), base->frameCacheKey(0, 0, QString()));
    EXPECT_EQ(fused->frameCacheKey(2, 0, QString()), QLatin1String(""));

    // Removing the richer layer leaves its count: kinds are refreshed, not dropped.
    EXPECT_TRUE(fused->removeLayer(1));
    EXPECT_EQ(fused->groupCount(1), 1);
}

// Pixel Spacing with two values: the columns of the base 0.8 mm apart, its
// rows 0.5 mm; each axis is placed and scaled with its own spacing.
TEST(FusionSeries, NonSquarePixelsArePlacedPerAxis)
{
    const QSharedPointer<Series> base = shared(axialSeries(QStringLiteral("B"), 3, 1, 0.0, 0.5f, 0.0, 0.8f));
    const QSharedPointer<Series> moved = shared(axialSeries(QStringLiteral("M"), 3, 1, 10.0, 0.5f, 10.0, 0.8f));
    const QSharedPointer<Series> other = shared(axialSeries(QStringLiteral("O"), 3, 1, 0.0, 1.0f, 0.0, 0.4f));
    const QSharedPointer<Series> square = shared(axialSeries(QStringLiteral("S"), 3, 1, 4.0, 0.5f, 4.0));
    const auto fused = fusedOver(base);
    for (const auto &layer : {moved, other, square})
        fused->addLayer(layer);
    struct Case { const char *name; int layer; QPointF offset; QPointF scale; };
    // Offsets are millimetres over the base's spacing on that axis: 10 / 0.8 = 12.5 columns and 10
    // / 0.5 = 20 rows; 4 / 0.8 = 5 and 4 / 0.5 = 8. Scales are the layer's spacing over the
    // base's: 0.4 / 0.8 = 0.5 and 1.0 / 0.5 = 2 for the second layer, 0.5 / 0.8 = 0.625 and 1 for
    // the square one.
    const Case cases[] = {
        {"10 mm along the row and the column", 1, {12.5, 20}, {1, 1}},
        {"rows 1 mm, columns 0.4 mm apart", 2, {0, 0}, {0.5, 2}},
        {"square 0.5 mm pixels, 4 mm off", 3, {5, 8}, {0.625, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QPointF offset = fused->layerOffset(c.layer, 1);
        // Compared with a tolerance because 0.8 and 0.4 have no exact float value; the placement
        // test below uses spacings that do and can compare exactly.
        EXPECT_NEAR(offset.x(), c.offset.x(), 1e-4);
        EXPECT_NEAR(offset.y(), c.offset.y(), 1e-4);
        const QPointF scale = fused->layerScale(c.layer);
        EXPECT_NEAR(scale.x(), c.scale.x(), 1e-6);
        EXPECT_NEAR(scale.y(), c.scale.y(), 1e-6);
    }
}

// Covers placement with square pixels, the effect of a layer transform on it, and the neutral
// answers for the base, for a layer without spacing and for indexes outside the list.
TEST(FusionSeries, LayerPlacement)
{
    const QSharedPointer<Series> base = shared(axialSeries(QStringLiteral("B"), 3));
    const QSharedPointer<Series> same = shared(axialSeries(QStringLiteral("S"), 3));
    const QSharedPointer<Series> moved = shared(axialSeries(QStringLiteral("M"), 3, 1, 10.0));
    const QSharedPointer<Series> coarse = shared(axialSeries(QStringLiteral("C"), 3, 1, 0.0, 1.0f));
    const QSharedPointer<Series> unspaced = shared(axialSeries(QStringLiteral("U"), 3, 1, 0.0, 0.0f));
    const auto fused = fusedOver(base);
    for (const auto &layer : {same, moved, coarse, unspaced})
        fused->addLayer(layer);

    // A row-major 4x4 matrix: element 3 is the shift along x in millimetres, here -10, the
    // opposite of the shift of the moved layer.
    const double back[16] = {1, 0, 0, -10, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    fused->setLayerTransform(0, back);  // ignored for the base layer's placement
    struct Case { const char *name; int layer; QPointF offset; QPointF scale; };
    // With a base spacing of 0.5 mm, 10 mm are 20 pixels and 1 mm pixels scale by 2. A spacing of
    // 0 can't give a ratio, so that layer stays at scale 1.
    const Case before[] = {
        {"base", 0, {0, 0}, {1, 1}},
        {"same geometry", 1, {0, 0}, {1, 1}},
        {"10 mm along the row", 2, {20, 0}, {1, 1}},
        {"1 mm pixels", 3, {0, 0}, {2, 2}},
        {"no spacing", 4, {0, 0}, {1, 1}},
        {"out of range", 9, {0, 0}, {1, 1}},
        {"negative", -1, {0, 0}, {1, 1}},
    };
    for (const Case &c : before) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fused->layerOffset(c.layer, 1), c.offset);
        EXPECT_EQ(fused->layerScale(c.layer), c.scale);
    }
    // The transform is applied before the offset is measured: 10 mm - 10 mm leaves 0.
    fused->setLayerTransform(2, back);
    EXPECT_EQ(fused->layerOffset(2, 1), QPointF(0, 0));
    double out[16] = {};
    fused->layerTransform(2, out);
    EXPECT_EQ(out[3], -10.0);
    // The 42 shows that an index outside the list leaves the caller's array as it was, so callers
    // must fill it beforehand.
    double untouched[16] = {42};
    fused->layerTransform(9, untouched);
    EXPECT_EQ(untouched[0], 42);
}

// Follows one fused series through its changes with a running count of seriesModifyed: 1 after the
// added layer, 3 after two windows, 4 after the config, 5 after the mode, 6 after the density and
// 7 after the removal. The steps build on each other, so a new one shifts the counts after it.
TEST(FusionSeries, LayerListSettingsAndSignals)
{
    const QSharedPointer<Series> base = shared(axialSeries(QStringLiteral("B"), 2));
    const QSharedPointer<Series> other = shared(axialSeries(QStringLiteral("O"), 2));
    const auto fused = fusedOver(base);
    // Attached after the first layer was set, so that call is not in the count.
    QSignalSpy modified(fused.data(), &Series::seriesModifyed);
    const QImage thumbnail(4, 4, QImage::Format_ARGB32);
    // Puts a thumbnail in place before a change, so that expectCleared sees the effect of that
    // change and not an image that was missing anyway.
    auto markThumbnail = [&] {
        fused->setThumbnail(thumbnail);
        fused->setThumbnailValid(true);
    };
    auto expectCleared = [&](const char *what) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(fused->thumbnail().isNull());
        EXPECT_FALSE(fused->isThumbnailValid());
    };

    EXPECT_FALSE(fused->containsSeries(QStringLiteral("O")));
    markThumbnail();
    // addLayer returns the index of the new layer.
    EXPECT_EQ(fused->addLayer(other), 1);
    expectCleared("add");
    EXPECT_EQ(modified.count(), 1);
    EXPECT_TRUE(fused->containsSeries(QStringLiteral("O")));
    EXPECT_EQ(fused->layerSeriesUid(1), QStringLiteral("O"));
    // A new layer starts with config 0 and no valid window of its own; -1 below stands for a layer
    // that isn't there.
    EXPECT_EQ(fused->layerConfigIndexAt(1), 0);
    EXPECT_FALSE(fused->layerWindowLevelAt(1).isValid());
    EXPECT_TRUE(fused->layerSeriesUid(2).isEmpty());
    EXPECT_EQ(fused->layerConfigIndexAt(2), -1);

    // An unchanged window still clears and signals; out of range does neither.
    for (int round = 0; round < 2; ++round) {
        markThumbnail();
        fused->setLayerWindowLevel(1, WindowLevel(40.0f, 400.0f));
        expectCleared("window");
    }
    EXPECT_EQ(modified.count(), 3);
    WindowLevel wl;
    EXPECT_TRUE(fused->layerWindowLevel(1, wl));
    EXPECT_EQ(wl.center(), 40.0);
    fused->setLayerConfigIndex(1, 3);
    EXPECT_EQ(fused->layerConfigIndex(1), 3);
    // Layer 7 doesn't exist, so this call and the next do nothing; the count rises from 3 to 4
    // only through the config set on layer 1.
    fused->setLayerConfigIndex(7, 3);
    fused->setLayerWindowLevel(7, WindowLevel(1.0f, 2.0f));
    EXPECT_EQ(modified.count(), 4);

    // Density and mode signal only on a change.
    fused->setMinBonesDensity(200);
    // Density 200 and mode off are what a new fused series has, so neither call is a change and
    // the count stays at 4.
    fused->setBonesRemovalMode(false);
    EXPECT_EQ(modified.count(), 4);
    markThumbnail();
    fused->setBonesRemovalMode(true);
    expectCleared("mode");
    fused->setMinBonesDensity(300);
    EXPECT_EQ(modified.count(), 6);
    EXPECT_EQ(fused->minBonesDensity(), 300);

    // What the mode answers instead.
    EXPECT_EQ(fused->layerCount(), 1);
    EXPECT_EQ(fused->layer(0), fused.data());
    EXPECT_EQ(fused->layer(5), fused.data());
    // The group is handed back as it came, with no mapping to a layer.
    EXPECT_EQ(fused->layerFrameIndex(1, 1, 4), 4);
    EXPECT_FALSE(fused->layerWindowLevel(1, wl));
    EXPECT_EQ(fused->layerConfigIndex(1), -1);
    EXPECT_EQ(fused->layerConfigIndexAt(1), 3);
    EXPECT_EQ(fused->storedLayerCount(), 2);
    // Named by the scans' files as read, not by their UIDs alone.
    EXPECT_EQ(fused->frameCacheKey(7, 0, QStringLiteral("_v")),
              QStringLiteral("DualScanBonRem#300#B#O#0@") + base->filesKey() + QLatin1Char('.') + other->filesKey()
                  + QStringLiteral("_v"));
    const double shift[16] = {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // A shift of 5 set while the mode is on does not show when the transform is read back.
    fused->setLayerTransform(1, shift);
    double out[16] = {};
    fused->layerTransform(1, out);
    EXPECT_EQ(out[3], 0.0);
    // Equal contrast flags: no bone-removed frame.
    EXPECT_FALSE(fused->frameImage(1, 0, 0, 0).isValid());

    // Layer 0 stays; removing layer 1 switches the mode off.
    EXPECT_FALSE(fused->removeLayer(0));
    EXPECT_FALSE(fused->removeLayer(2));
    EXPECT_EQ(modified.count(), 6);
    markThumbnail();
    // Removing the layer also ends the mode, yet the whole step signals only once, from 6 to 7.
    EXPECT_TRUE(fused->removeLayer(1));
    expectCleared("remove");
    EXPECT_FALSE(fused->isBonesRemovalMode());
    EXPECT_EQ(modified.count(), 7);
    EXPECT_EQ(fused->storedLayerCount(), 1);
}

// A save of a file of either scan: the bone-removed frames and volumes built
// before are not found again.
TEST(FusionSeries, BoneRemovedKeysChangeWithASaveOfEitherScan)
{
    const QSharedPointer<Series> base = shared(axialSeries(QStringLiteral("B"), 2));
    const QSharedPointer<Series> other = shared(axialSeries(QStringLiteral("O"), 2));
    const auto fused = fusedOver(base);
    ASSERT_EQ(fused->addLayer(other), 1);
    fused->setBonesRemovalMode(true);
    // Collects each key seen so far. The second save must give a key that differs from the first
    // one and also from the one after the first save.
    QStringList keys{fused->frameCacheKey(0, 0, QString())};
    for (const QSharedPointer<Series> &scan : {base, other}) {
        const QString file = QStringLiteral("/nonexistent/%1.dcm").arg(scan->seriesInstanceUid());
        // No such file is needed on disk: the path is given to the object, and forgetFile on the
        // fused series has to find it there, in whichever layer holds it.
        scan->objectAt(0)->setFilePath(file);
        ASSERT_TRUE(fused->forgetFile(file));
        const QString key = fused->frameCacheKey(0, 0, QString());
        EXPECT_FALSE(keys.contains(key)) << qPrintable(key);
        keys.append(key);
    }
}

// createFusionSeries enters the new series into the study under a UID of its own and takes
// modality, body part and description from the base, the description with a prefix.
TEST(FusionSeries, CreatedIntoTheStudy)
{
    QSharedPointer<Study> study(new Study(QStringLiteral("ST"), nullptr));
    const QSharedPointer<Series> base = shared(axialSeries(QStringLiteral("B"), 2));
    base->setSeriesDescription(QStringLiteral("Arterial"));
    base->setModality(QStringLiteral("CT"));
    base->setBodyPartExamined(QStringLiteral("HEAD"));
    Study::addSeries(study, base);
    // A null base gives null and leaves nothing behind in the study: the count of 2 below is the
    // base and the one fused series.
    EXPECT_TRUE(FusionSeries::createFusionSeries(study, QSharedPointer<Series>()).isNull());
    const QSharedPointer<Series> fused = FusionSeries::createFusionSeries(study, base);
    ASSERT_TRUE(fused);
    EXPECT_EQ(study->series(fused->seriesInstanceUid()), fused);
    EXPECT_EQ(study->seriesCount(), 2);
    EXPECT_EQ(fused->seriesDescription(), QStringLiteral("Fusion: Arterial"));
    EXPECT_EQ(fused->modality(), QStringLiteral("CT"));
    EXPECT_EQ(fused->bodyPartExamined(), QStringLiteral("HEAD"));
    EXPECT_EQ(fused->layer(0), base.data());
    EXPECT_NE(fused->seriesInstanceUid(), base->seriesInstanceUid());
}

// T = trunc((density - intercept) / slope); where both exceed T the contrast
// value mirrors below it, never below the format's least value.
TEST(DualScanBones, RemovalArithmetic)
{
    struct Case
    {
        const char *name;
        int format;
        float slope, intercept;
        int density;
        float contrast, native;
        int threshold;
        float expected;
    };
    // Stored values are traced with T: (200 + 1024) / 1 = 1224 and 2 * 1224 - 1300 = 1148. A
    // contrast value equal to T does not exceed it and is kept. For 8 bits, 2 * 200 - 255 = 145,
    // while 2 * 100 - 255 = -55 is raised to 0. With slope 2, (200 - 1) / 2 = 99.5 is cut to 99,
    // and 2 * 99 - 150 = 48.
    const Case cases[] = {
        {"both dense", RasterImage::Signed16, 1.0f, -1024.0f, 200, 1300, 1300, 1224, 1148},
        {"native below", RasterImage::Signed16, 1.0f, -1024.0f, 200, 1300, 1100, 1224, 1300},
        {"at the threshold", RasterImage::Signed16, 1.0f, -1024.0f, 200, 1224, 1300, 1224, 1224},
        {"8-bit", RasterImage::Unsigned8, 1.0f, 0.0f, 200, 255, 255, 200, 145},
        {"8-bit floor", RasterImage::Unsigned8, 1.0f, 0.0f, 100, 255, 255, 100, 0},
        {"slope 0 counts as 1", RasterImage::Signed16, 0.0f, 0.0f, 200, 300, 300, 200, 100},
        {"slope 2 truncates", RasterImage::Signed16, 2.0f, 1.0f, 200, 150, 150, 99, 48},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Two pixels wide, with only the first one set: the second stays 0 in both scans, lies
        // below T in each case and must come out as 0.
        RasterImage contrast(QSize(2, 1), c.format, c.slope, c.intercept);
        RasterImage native(QSize(2, 1), c.format, c.slope, c.intercept);
        contrast.setValue(0, 0, 0, c.contrast);
        native.setValue(0, 0, 0, c.native);
        EXPECT_EQ(boneThreshold(contrast, c.density), c.threshold);
        const RasterImage result = removeDualScanBones(contrast, native, c.density);
        EXPECT_EQ(result.value(0, 0, 0), c.expected);
        EXPECT_EQ(result.value(1, 0, 0), 0.0f);
    }
}

// The native scan in another scale is compared by density, not by stored
// value: a vessel that is dense only with contrast keeps its value.
TEST(DualScanBones, NativeInItsOwnScale)
{
    RasterImage contrast(QSize(3, 1), RasterImage::Signed16, 1.0f, 0.0f);
    RasterImage native(QSize(3, 1), RasterImage::Unsigned16, 1.0f, -1024.0f);
    const float contrastHu[] = {300, 300, 3000};
    const float nativeHu[] = {300, 40, -1024};  // bone, vessel, air
    for (int x = 0; x < 3; ++x) {
        contrast.setValue(x, 0, 0, contrastHu[x]);
        // setValue takes stored values, and with intercept -1024 the density is the stored value
        // less 1024; the native pixels become 1324, 1064 and 0.
        native.setValue(x, 0, 0, nativeHu[x] + 1024.0f);
    }
    const RasterImage result = removeDualScanBones(contrast, native, 200);
    // Bone is above 200 HU in both scans and mirrors to 2 * 200 - 300 = 100. The vessel has 40 HU
    // without contrast and keeps its 300; its stored 1064, held against the contrast scan's
    // threshold of 200, would wrongly count as dense. Over air the contrast value stays whatever
    // its height.
    EXPECT_EQ(result.value(0, 0, 0), 100.0f);
    EXPECT_EQ(result.value(1, 0, 0), 300.0f);
    EXPECT_EQ(result.value(2, 0, 0), 3000.0f);

    // Refused pairs leave the contrast frame as it is.
    RasterImage rgb(QSize(3, 1), RasterImage::Rgb24);
    EXPECT_EQ(removeDualScanBones(contrast, rgb, 200).value(0, 0, 0), 300.0f);
    EXPECT_EQ(removeDualScanBones(rgb, rgb, 200).format(), int(RasterImage::Rgb24));
}

// A loader adds objects to a layer and sorts it again while this thread
// reads through the fused series: the fused series' lock comes first, the
// layer's second, on both sides.
TEST(FusionSeries, ReadsWhileALayerLoads)
{
    const QSharedPointer<Series> base = shared(axialSeries(QStringLiteral("B"), 8));
    // Starts without objects, so the first reads may meet a layer that has nothing to show yet.
    QSharedPointer<Series> layer(new Series(QStringLiteral("L"), QWeakPointer<Study>()));
    const auto fused = fusedOver(base);
    fused->addLayer(layer);
    std::atomic<bool> done{false};
    // The async policy is needed: a deferred loader would run only when waited for, and the
    // reading loop, which ends on done, would never finish. The future is declared after
    // everything the lambda refers to, so it is destroyed first, and its destructor waits for the
    // thread while those objects still exist.
    auto loader = std::async(std::launch::async, [&] {
        for (int i = 0; i < 200; ++i) {
            // The 200 objects fall on 8 positions, 25 on each, so the number of groups grows while
            // the other thread asks for them.
            layer->addObject(imageObject(QStringLiteral("L.%1").arg(i), axialAt(double(i % 8)), i + 1));
            // The sequences are dropped and sorted again after each object, so that the reader
            // often meets them in the middle of a change.
            layer->resetDerivedSequences();
            layer->prepareFrameSequence(1);
        }
        done = true;
    });
    int reads = 0;
    // The results are ignored because they depend on timing. What counts is that these calls,
    // which go through the fused series into the layer, neither crash nor block the loader.
    while (!done) {
        fused->frameCount(1, 0);
        fused->layerFrameIndex(1, 1, 3);
        fused->frameCacheKey(1, 0, QString());
        fused->layerOffset(1, 1);
        fused->layerScale(1);
        fused->lockFramesPixelData(1, 0, 0, 0);
        fused->prepareFrameSequence(1);
        ++reads;
    }
    // Only a guard against a hang.
    ASSERT_EQ(loader.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_GT(reads, 0);
    // No object may be lost to the reads that ran alongside.
    EXPECT_EQ(layer->objectCount(), 200);
}
