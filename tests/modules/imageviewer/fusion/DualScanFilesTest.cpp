// Bone removal and placement on a derived CT dual scan: pydicom's CT_small
// (contrast agent "ISOVUE300/100", signed 16-bit, intercept -1024, 0.661468 mm
// pixels) stacked into five slices, and native copies written by numpy. The
// expected frames come from numpy as well.
#include "../../../dicom/DecoderTestSupport.h"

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

::testing::Environment *const s_environment =
    ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

// Every folder holds one derived series of five slices 5 mm apart (unless
// named otherwise) in CT_small's study:
//  derived_contrast        the contrast scan; each slice rolled 3k columns
//  derived_native          ContrastBolusAgent NO, a new series; soft tissue of
//                          rows 20..60 lowered by 100, and a "vessel" (rows
//                          70..90, columns 40..80) kept below T where the
//                          contrast scan is above it
//  derived_native_offset   the native scan stored +1024 with intercept -2048
//  derived_native_lower    the native scan with agent "no"
//  derived_native_both     the native scan with the contrast agent
//  derived_native_four     the native scan without its last slice
//  derived_contrast_noloc  derived_contrast without SliceLocation
//  derived_native_noloc    derived_native without SliceLocation
//  derived_contrast_moved  the contrast scan moved +10 mm along the row
//  derived_contrast_half   the contrast scan with pixels[::2, ::2], spacing x2
//  expected/<n>.raw        numpy's bone-removed slice of instance n at 200 HU
const char kFixtureScript[] = R"(
import sys, os, warnings, pydicom, numpy as np
from pydicom.uid import generate_uid
warnings.simplefilter('ignore')
root, ct = sys.argv[1:3]
src = pydicom.dcmread(ct)
T = int((200 - float(src.RescaleIntercept)) / float(src.RescaleSlope))
def stack(folder, agent, transform=lambda k, a: a, count=5, keep_location=True, dx=0.0,
          half=False, offset=0, intercept=None):
    uid = generate_uid()
    os.makedirs(os.path.join(root, folder), exist_ok=True)
    frames = {}
    for k in range(count):
        ds = pydicom.dcmread(ct)
        a = np.roll(ds.pixel_array.astype(np.int32), 3 * k, axis=1)
        a = transform(k, a)
        ds.SeriesInstanceUID = uid
        ds.SOPInstanceUID = generate_uid()
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        ds.InstanceNumber = k + 1
        ds.ContrastBolusAgent = agent
        x, y, z = [float(v) for v in src.ImagePositionPatient]
        ds.ImagePositionPatient = [x + dx, y, z + 5 * k]
        if keep_location:
            ds.SliceLocation = float(src.SliceLocation) + 5 * k
        elif 'SliceLocation' in ds:
            del ds.SliceLocation
        if half:
            a = a[::2, ::2]
            ds.Rows, ds.Columns = a.shape
            ds.PixelSpacing = [float(v) * 2 for v in src.PixelSpacing]
        if intercept is not None:
            ds.RescaleIntercept = intercept
        frames[k + 1] = a
        ds.PixelData = (a + offset).astype(np.int16).tobytes()
        ds.save_as(os.path.join(root, folder, 's%d.dcm' % k))
    return frames
def lowered(k, a):
    b = a.copy()
    band = b[20:60]
    band[band <= T] -= 100
    vessel = b[70:90, 40:80]
    vessel[a[70:90, 40:80] > T] = T - 10
    return b
A = stack('derived_contrast', 'ISOVUE300/100')
B = stack('derived_native', 'NO', lowered)
stack('derived_native_offset', 'NO', lowered, offset=1024, intercept=-2048)
stack('derived_native_lower', 'no', lowered)
stack('derived_native_both', 'ISOVUE300/100', lowered)
stack('derived_native_four', 'NO', lowered, count=4)
stack('derived_contrast_noloc', 'ISOVUE300/100', keep_location=False)
stack('derived_native_noloc', 'NO', lowered, keep_location=False)
stack('derived_contrast_moved', 'ISOVUE300/100', dx=10.0)
stack('derived_contrast_half', 'ISOVUE300/100', half=True)
os.makedirs(os.path.join(root, 'expected'), exist_ok=True)
for n in A:
    a, b = A[n], B[n]
    assert ((a > T) & (b <= T)).any() and ((a > T) & (b > T)).any()
    e = np.where((a > T) & (b > T), np.maximum(2 * T - a, -32768), a)
    e.astype('<i2').tofile(os.path.join(root, 'expected', '%d.raw' % n))
)";

QString fixtureRoot()
{
    static QTemporaryDir root;
    static bool written = root.isValid()
        && runTool(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"), QString::fromLatin1(kFixtureScript), root.path(),
                    pydicomTestFile(QStringLiteral("CT_small.dcm"))});
    return written ? root.path() : QString();
}

// All derived series of one run in one collection, so that they share
// CT_small's study; each read, sorted and decoded on first use.
class DerivedSeries
{
public:
    QSharedPointer<Series> series(const QString &folder)
    {
        if (m_byFolder.contains(folder))
            return m_byFolder.value(folder);
        const QSharedPointer<Study> study = m_collection.studyAt(0);
        const int before = study ? study->seriesCount() : 0;
        if (!DicomUtils::createStudyListByFolder(QDir(fixtureRoot()).filePath(folder),
                                                 &m_collection, nullptr)
            || m_collection.count() != 1)
            return QSharedPointer<Series>();
        const QSharedPointer<Series> series = m_collection.studyAt(0)->seriesAt(before);
        if (!series || !DicomUtils::loadSeriesHeaders(series.data(), 1))
            return QSharedPointer<Series>();
        QVector<DicomFrameRef> references;
        for (int i = 0; i < series->objectCount(); ++i)
            references.append(DicomFrameRef(series->objectAt(i)->sopInstanceUid(), -1));
        if (!series->loadFramesPixelData(references, true, nullptr))
            return QSharedPointer<Series>();
        m_byFolder.insert(folder, series);
        return series;
    }
    QSharedPointer<Study> study() const { return m_collection.studyAt(0); }

private:
    StudyCollection m_collection;
    QHash<QString, QSharedPointer<Series>> m_byFolder;
};

QByteArray expectedSlice(int instanceNumber)
{
    QFile file(QDir(fixtureRoot()).filePath(QStringLiteral("expected/%1.raw").arg(instanceNumber)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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

#define REQUIRE_FIXTURES() ASSERT_FALSE(fixtureRoot().isEmpty()) << "derived fixtures not written"

} // namespace

TEST(DualScanFiles, PairsAndRefusals)
{
    REQUIRE_FIXTURES();
    DerivedSeries derived;
    const QSharedPointer<Series> contrast = derived.series(QStringLiteral("derived_contrast"));
    ASSERT_TRUE(contrast);
    EXPECT_TRUE(contrast->imageInfo().hasContrast);
    struct Case { const char *first; const char *second; bool dual; };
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
            const int instance = fused->layerSeries(c.base == std::string("derived_contrast") ? 0 : 1)
                                     ->frameInfo(1, i, 0, 0).instanceNumber;
            const QByteArray expected = expectedSlice(instance);
            ASSERT_EQ(expected.size(), frame.byteCount());
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(frame.constBits()), int(frame.byteCount())),
                      expected) << "slice " << i;
        }
        // The density is part of the result and of the key.
        const QString key = fused->frameCacheKey(0, 0, QString());
        EXPECT_TRUE(key.startsWith(QStringLiteral("DualScanBonRem#200#"))) << qPrintable(key);
        fused->setMinBonesDensity(400);
        EXPECT_NE(fused->frameCacheKey(0, 0, QString()), key);
        const QByteArray at400(reinterpret_cast<const char *>(fused->frameImage(1, 0, 0, 0).constBits()),
                               128 * 128 * 2);
        EXPECT_NE(at400, expectedSlice(fused->layerSeries(0)->frameInfo(1, 0, 0, 0).instanceNumber));
    }
}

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
    EXPECT_NEAR(moved.x(), 10.0 / 0.661468, 1e-3);
    EXPECT_NEAR(moved.y(), 0.0, 1e-3);
    EXPECT_DOUBLE_EQ(fused->layerScale(1), 1.0);
    EXPECT_NEAR(fused->layerScale(2), 2.0, 1e-6);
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

    auto previewWith = [&](int configId) {
        fused->setLayerConfigIndex(1, configId);
        EXPECT_TRUE(fused->createThumbnail(reference, 200, 100));
        return fused->thumbnail();
    };
    const QImage grey = previewWith(0);
    ASSERT_EQ(grey.size(), QSize(200, 100));
    ASSERT_EQ(grey.format(), QImage::Format_ARGB32_Premultiplied);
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
    EXPECT_EQ(previewWith(987654), grey);
    EXPECT_NE(previewWith(3), grey);
    EXPECT_FALSE(fused->createThumbnail(DicomFrameRef(QStringLiteral("1.2.3"), 0), 200, 100));

    // In bone-removal mode the preview is the bone-removed frame alone.
    fused->setBonesRemovalMode(true);
    EXPECT_TRUE(fused->createThumbnail(reference, 200, 100));
    EXPECT_NE(fused->thumbnail(), grey);
    RenderConfigManager::destroyInstance();
}
