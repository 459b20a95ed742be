/*
 * Checks how a series turns stored frames into windows, histograms, locked pixel data, images and
 * thumbnails, and how it loads them with progress and stops. The first tests derive files from
 * pydicom's samples and let the series read them from disk. Those on SeriesPixelMemoryTest add
 * finished records and put frame bytes straight into the cache, so no file is read. All tests
 * share one PixelDataCache, which is why objects get fresh UIDs. The decoder environment is
 * registered during static initialisation, before any test runs.
 */
#include "DecoderTestSupport.h"
#include "MethodController.h"
#include "PixelDataHandle.h"
#include "RasterImage.h"
#include "RasterImageRendering.h"
#include "RenderConfig.h"
#include "RenderConfigPresets.h"
#include "Series.h"
#include "SeriesFixtures.h"
#include "SeriesPixelFixtures.h"
#include "TestLog.h"
#include "WindowLevel.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace {

::testing::Environment *const s_seriesPixelDataTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

using namespace SeriesPixelFixtures;

// A UID may hold only digits and dots, so the role goes in as its length: the first call with
// "series" ends in .1.6. The serial alone makes the UIDs distinct, and it keeps objects of
// different tests from being taken for one another.
QString uniqueUid(const char *role)
{
    static int serial = 0;
    return QStringLiteral("1.2.826.0.1.3680043.10.162.%1.%2").arg(++serial).arg(QString::fromLatin1(role).size());
}

// Two derived multi-frame files of 4 and 3 frames in one series, headers not
// read yet.
struct TwoObjectSeries
{
    // Declared first and so destroyed last: the files remain on disk until the series that refers
    // to them is gone.
    QTemporaryDir dir;
    Series series{ uniqueUid("series"), QWeakPointer<Study>() };
    QString uidA = uniqueUid("A");
    QString uidB = uniqueUid("B");
    DicomObject *a = nullptr;
    DicomObject *b = nullptr;

    TwoObjectSeries()
    {
        const QString pathA = derivedMultiFrame(dir.filePath(QStringLiteral("derived_A.dcm")), uidA, 4);
        const QString pathB = derivedMultiFrame(dir.filePath(QStringLiteral("derived_B.dcm")), uidB, 3);
        // A constructor cannot use the ASSERT macros, which return from the function. A failed
        // file is recorded here, and the test body still runs.
        EXPECT_FALSE(pathA.isEmpty());
        EXPECT_FALSE(pathB.isEmpty());
        a = series.findOrCreateObject(uidA, 1);
        b = series.findOrCreateObject(uidB, 1);
        a->setFilePath(pathA);
        b->setFilePath(pathB);
    }
};

// Records the progress signals of one controller. It has to be built before the run it watches,
// since a spy holds only what is emitted after it is connected.
struct Progress
{
    explicit Progress(MethodController &controller)
        : totals(&controller, &MethodController::reportTotalCount)
        , steps(&controller, &MethodController::reportCurrentStep)
    {
    }
    QList<int> stepValues() const
    {
        QList<int> values;
        for (const QList<QVariant> &step : steps)
            values.append(step.at(0).toInt());
        return values;
    }
    QSignalSpy totals;
    QSignalSpy steps;
};

namespace {

// MR_small with its window replaced (or removed, for a null center) and the
// given rescale: a derived file of its own UID.
QString derivedWindowVariant(const QString &path, const QString &uid, const char *center,
                             const char *width, const char *slope, const char *intercept)
{
    DcmFileFormat file;
    // The values are all read into memory before the edit, so that saving does not have to go back
    // to the source file.
    if (file.loadFile(QFile::encodeName(pydicomTestFile(QStringLiteral("MR_small.dcm"))).constData()).bad()
        || file.loadAllDataIntoMemory().bad())
        return QString();
    DcmDataset *dataset = file.getDataset();
    dataset->findAndDeleteElement(DCM_WindowCenter);
    dataset->findAndDeleteElement(DCM_WindowWidth);
    // The old window is already gone at this point, so a null center leaves the file with none.
    // The width is looked at only together with a center, as the intercept is only with a slope.
    if (center) {
        dataset->putAndInsertString(DCM_WindowCenter, center);
        dataset->putAndInsertString(DCM_WindowWidth, width);
    }
    if (slope) {
        dataset->putAndInsertString(DCM_RescaleSlope, slope);
        dataset->putAndInsertString(DCM_RescaleIntercept, intercept);
    }
    dataset->putAndInsertString(DCM_SOPInstanceUID, uid.toLatin1().constData());
    // The UID stands in the dataset and in the file's meta header, and the two have to agree.
    file.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPInstanceUID, uid.toLatin1().constData());
    if (file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad())
        return QString();
    return path;
}

// Lowest and highest stored value of MR_small's signed frame, read with DCMTK
// alone.
bool mrSmallValueRange(int *low, int *high)
{
    DcmFileFormat file;
    const Uint16 *words = nullptr;
    unsigned long count = 0;
    if (file.loadFile(QFile::encodeName(pydicomTestFile(QStringLiteral("MR_small.dcm"))).constData()).bad()
        || file.getDataset()->findAndGetUint16Array(DCM_PixelData, words, &count).bad() || count == 0)
        return false;
    // Signed pixels, stored as words.
    std::vector<int> values(words, words + count);
    // The vector first holds the words as unsigned numbers, so a stored -1 arrives as 65535; going
    // through Sint16 gives it back its sign.
    for (int &value : values)
        value = int(Sint16(Uint16(value)));
    *low = *std::min_element(values.begin(), values.end());
    *high = *std::max_element(values.begin(), values.end());
    return true;
}

int greySpread(const QImage &image)
{
    // The limits start the wrong way round so that the first pixel sets both. An image without
    // pixels gives 0 - 255 = -255, which fails the check for a wide spread.
    int low = 255;
    int high = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            low = std::min(low, qGray(image.pixel(x, y)));
            high = std::max(high, qGray(image.pixel(x, y)));
        }
    return high - low;
}

} // namespace

// Without a stored window (none, or 0/0) a 16-bit signed frame spans a sliver
// of its type's range: the default window comes from its values, in the
// series, the frame image and the thumbnail alike; a stored one is kept.
TEST(SeriesPixelWindow, DerivedFilesWithoutWindowTakeItFromTheirValues)
{
    int low = 0;
    int high = 0;
    ASSERT_TRUE(mrSmallValueRange(&low, &high));
    struct Case
    {
        const char *name;
        const char *center, *width, *slope, *intercept;
        double expectedCenter, expectedWidth;
        bool fromValues;
    };
    // The window expected from the values covers each of them: values 0 to 9 would give a centre
    // of 4.5 and a width of 10.
    const double mid = (low + high) / 2.0;
    const double span = high - low + 1.0;
    // A rescale moves the centre by slope and intercept but the width by the slope alone: centre
    // 4.5 and width 10 become 4.5 * 2 - 100 = -91 and 20. The stored window is expected unchanged
    // although its file has the same rescale, because a window is given in rescaled values.
    const QVector<Case> cases = {
        { "no window", nullptr, nullptr, nullptr, nullptr, mid, span, true },
        { "window 0/0", "0", "0", nullptr, nullptr, mid, span, true },
        { "rescaled", nullptr, nullptr, "2", "-100", mid * 2 - 100, span * 2, true },
        { "stored window", "600", "1600", "2", "-100", 600, 1600, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString uid = uniqueUid("window");
        const QString path = derivedWindowVariant(dir.filePath(QStringLiteral("derived_window.dcm")), uid,
                                                  c.center, c.width, c.slope, c.intercept);
        ASSERT_FALSE(path.isEmpty());
        // Unloaded, as a DICOMDIR lists it.
        Series series(uniqueUid("series"), QWeakPointer<Study>());
        DicomObject *object = series.findOrCreateObject(uid, 1);
        object->setFilePath(path);

        WindowLevel windowLevel;
        // This is the first call on an object that has only a path, so the series has to read the
        // header and the pixels to answer.
        ASSERT_TRUE(series.defaultWindowLevel(windowLevel));
        // The series gives its default window in whole numbers, halves rounded up, so 4.5 becomes
        // 5. The frame image below keeps the fraction and is compared with a small tolerance
        // instead.
        EXPECT_EQ(windowLevel.center(), std::floor(c.expectedCenter + 0.5));
        EXPECT_EQ(windowLevel.width(), std::floor(c.expectedWidth + 0.5));

        const RasterImage image = series.frameImage(0, 0, 0, 0);
        ASSERT_TRUE(image.isValid());
        EXPECT_NEAR(image.windowLevel().center(), c.expectedCenter, 0.01);
        EXPECT_NEAR(image.windowLevel().width(), c.expectedWidth, 0.01);

        // A flat grey picture spreads over a few grey levels only.
        ASSERT_TRUE(series.createThumbnail(DicomFrameRef(uid, 0), 64, 64));
        // A stored window may be much wider than the values in the frame, so a wide grey spread is
        // required only where the window was taken from them.
        if (c.fromValues) {
            EXPECT_GT(greySpread(series.thumbnail()), 200);
        }
    }
}

// Number of Frames is the file's word: a crafted count must neither wrap the
// progress sums nor start a load the pixel data cannot feed.
TEST(SeriesPixelLoading, CraftedFrameCountIsRefused)
{
    TwoObjectSeries fixture;
    const QString crafted = fixture.dir.filePath(QStringLiteral("derived_A_crafted.dcm"));
    {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(QFile::encodeName(fixture.a->filePath()).constData()).good());
        ASSERT_TRUE(file.loadAllDataIntoMemory().good());
        // The largest 32-bit signed number: adding even one more frame to it would overflow an
        // int. The pixel data still holds the 4 frames it had.
        file.getDataset()->putAndInsertString(DCM_NumberOfFrames, "2147483647");
        ASSERT_TRUE(file.saveFile(QFile::encodeName(crafted).constData(), EXS_LittleEndianExplicit).good());
    }
    fixture.a->setFilePath(crafted);

    TestLog log;
    MethodController controller;
    Progress progress(controller);
    // Frame -1 means the whole object, so it is the crafted count that decides how much of A to
    // load. B comes first in the list to show that it is loaded before the run fails at A.
    EXPECT_FALSE(fixture.series.loadFramesPixelData(
        { DicomFrameRef(fixture.uidB, 0), DicomFrameRef(fixture.uidA, -1) }, true, &controller));
    EXPECT_TRUE(isCached(*fixture.b, 0));
    EXPECT_FALSE(isCached(*fixture.a, 0));
    // A sum that had wrapped would show up as a negative total.
    for (const QList<QVariant> &total : progress.totals)
        EXPECT_GT(total.at(0).toInt(), 0);
    // Refused once, by the header's check against the pixel data or by the
    // load's own sums, whichever meets the count first.
    const QStringList errors = log.linesContaining(QStringLiteral("2147483647"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("ERROR : "))) << qPrintable(errors.first());
    // A failed run does not raise the load state, even though a frame of B is now in the cache.
    EXPECT_EQ(fixture.series.loadState(), 0);
}

TEST(SeriesPixelLoading, ObjectByObjectWithGrowingTotal)
{
    TwoObjectSeries fixture;
    MethodController controller;
    Progress progress(controller);
    // A is named on both sides of B, yet its frames are loaded together: objects come in the order
    // of their first mention, each with all the frames asked of it.
    const QVector<DicomFrameRef> references = { DicomFrameRef(fixture.uidA, 2), DicomFrameRef(fixture.uidB, -1),
                                                DicomFrameRef(fixture.uidA, 0) };
    ASSERT_TRUE(fixture.series.loadFramesPixelData(references, true, &controller));

    // A first with frames 0 and 2, then B whole: the total grows from 3 to 5.
    ASSERT_EQ(progress.totals.size(), 1);
    // The 3 is A's two frames and one step for B, whose frame count is not known until its header
    // is read. With B's 3 frames the total is 2 + 3 = 5.
    EXPECT_EQ(progress.totals.at(0).at(0).toInt(), 5);
    EXPECT_EQ(progress.totals.at(0).at(1).toString(), QString());
    EXPECT_EQ(progress.stepValues(), (QList<int>{ 0, 1, 2, 3, 4 }));
    // B's steps start after the two of A, and the offset stays there when the run ends.
    EXPECT_EQ(controller.stepOffset(), 2);
    EXPECT_EQ(fixture.series.loadState(), 2);
    EXPECT_TRUE(fixture.a->isLoaded());
    for (int frame : { 0, 2 })
        EXPECT_TRUE(isCached(*fixture.a, frame)) << frame;
    for (int frame : { 1, 3 })
        EXPECT_FALSE(isCached(*fixture.a, frame)) << frame;
    for (int frame : { 0, 1, 2 })
        EXPECT_TRUE(isCached(*fixture.b, frame)) << frame;

    // A later run without pixels reports one step per object and keeps 2.
    MethodController again;
    // Steps are counted from the offset the caller has set, so a load can be one part of a longer
    // job. Three references to two objects give the two steps 10 and 11.
    again.setStepOffset(10);
    Progress headers(again);
    ASSERT_TRUE(fixture.series.loadFramesPixelData(references, false, &again));
    EXPECT_EQ(headers.stepValues(), (QList<int>{ 10, 11 }));
    // A run for headers does not lower the state reached by the earlier run with pixels.
    EXPECT_EQ(fixture.series.loadState(), 2);
}

TEST(SeriesPixelLoading, HeadersOnlyStopsAndFailures)
{
    {
        TwoObjectSeries fixture;
        MethodController controller;
        Progress progress(controller);
        ASSERT_TRUE(fixture.series.loadFramesPixelData(
            { DicomFrameRef(fixture.uidB, -1), DicomFrameRef(fixture.uidA, 1) }, false, &controller));
        EXPECT_EQ(progress.stepValues(), (QList<int>{ 0, 1 }));
        // Without pixels the run reports its steps but announces no total.
        EXPECT_TRUE(progress.totals.isEmpty());
        // The load state tells how far a series has come: 0 before a successful run, 1 after one
        // for headers, 2 after one with pixels.
        EXPECT_EQ(fixture.series.loadState(), 1);
        EXPECT_TRUE(fixture.a->isLoaded());
        EXPECT_FALSE(isCached(*fixture.a, 1));
    }
    {
        // A stop before the call: nothing is touched.
        TwoObjectSeries fixture;
        MethodController controller;
        controller.stopMethod();
        EXPECT_FALSE(fixture.series.loadFramesPixelData({ DicomFrameRef(fixture.uidA, 0) }, true, &controller));
        EXPECT_FALSE(fixture.a->isLoaded());
        EXPECT_FALSE(isCached(*fixture.a, 0));
        EXPECT_EQ(fixture.series.loadState(), 0);
    }
    {
        // An empty list is done at once.
        TwoObjectSeries fixture;
        // The controller may be null, in which case the run goes without progress or a way to stop
        // it.
        EXPECT_TRUE(fixture.series.loadFramesPixelData({}, false, nullptr));
        EXPECT_EQ(fixture.series.loadState(), 1);
        EXPECT_TRUE(fixture.series.loadFramesPixelData({}, true, nullptr));
        EXPECT_EQ(fixture.series.loadState(), 2);
    }
    {
        // An unknown object, a frame beyond the object and a missing file end
        // the run at that object; what was decoded before stays.
        TwoObjectSeries fixture;
        EXPECT_FALSE(fixture.series.loadFramesPixelData(
            { DicomFrameRef(fixture.uidA, 0), DicomFrameRef(QStringLiteral("1.2.3.404"), 0) }, true, nullptr));
        EXPECT_TRUE(isCached(*fixture.a, 0));
        // B has 3 frames, so 7 is past its end.
        EXPECT_FALSE(fixture.series.loadFramesPixelData({ DicomFrameRef(fixture.uidB, 7) }, true, nullptr));
        DicomObject *missing = fixture.series.findOrCreateObject(uniqueUid("missing"), 1);
        missing->setFilePath(fixture.dir.filePath(QStringLiteral("absent.dcm")));
        // Asked for headers only, so it already fails at reading the header and not at the pixels.
        EXPECT_FALSE(fixture.series.loadFramesPixelData({ DicomFrameRef(missing->sopInstanceUid(), 0) }, false, nullptr));
        // None of the failed runs above has raised the state.
        EXPECT_EQ(fixture.series.loadState(), 0);
    }
}

// Records held in memory, their frames stored in the cache directly.
class SeriesPixelMemoryTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so each starts with an empty series of its
    // own UID.
    Series series{ uniqueUid("memory"), QWeakPointer<Study>() };

    // A null `frame` stores nothing, and since the record has no file path, its pixels cannot be
    // had at all. A frame that is too short is stored as it is; the tests use that to contradict
    // the header. The object is already in the series when it is returned, and tests may go on
    // changing its record.
    DicomObject *addObject(int columns, int rows, int bits, int representation, const QByteArray &frame)
    {
        DicomObject *object = SeriesFixtures::imageObject(uniqueUid("object"), SeriesFixtures::axialAt(0.0));
        ImagePixelInfo &pixels = object->imagePixelInfo();
        pixels.columns = quint16(columns);
        pixels.rows = quint16(rows);
        pixels.bitsAllocated = quint16(bits);
        pixels.bitsStored = quint16(bits);
        pixels.pixelRepresentation = representation;
        series.addObject(object);
        if (!frame.isNull())
            storeFrame(*object, 0, frame);
        return object;
    }
};

TEST_F(SeriesPixelMemoryTest, ValueRanges)
{
    int low = 0, high = 0;
    series.setModality(QStringLiteral("CT"));
    // With no object in the series, the range comes from the modality: for CT the 4096 values from
    // -1024 to 3071.
    series.valueRange(low, high);
    EXPECT_EQ(low, -1024);
    EXPECT_EQ(high, 3071);
    DicomObject *object = addObject(4, 4, 16, 1, QByteArray());
    // Signed values of 12 bits run from -2048 to 2047. The 16 bits allocated must not widen the
    // range.
    object->imagePixelInfo().bitsStored = 12;
    series.valueRange(low, high);
    EXPECT_EQ(low, -2048);
    EXPECT_EQ(high, 2047);
}

TEST_F(SeriesPixelMemoryTest, HistogramOfAnObjectFrame)
{
    // The 16 x 16 pixels take each 8-bit value exactly once, so a histogram over 0 to 255 must
    // have 1 in every counter.
    QByteArray bytes;
    for (int v = 0; v < 256; ++v)
        bytes.append(char(v));
    DicomObject *object = addObject(16, 16, 8, 0, bytes);
    const QString uid = object->sopInstanceUid();

    // Starting from -1 shows that the call sets the counters itself and does not add to what it
    // finds.
    std::vector<int> counts(256, -1);
    ASSERT_TRUE(series.frameHistogram(counts.data(), 0, 255, true, uid));
    EXPECT_EQ(counts, std::vector<int>(256, 1));

    // Values outside low..high pile up in the first and last counter; the
    // int object type of the study list's call means the same.
    std::vector<int> narrow(11, -1);
    ASSERT_TRUE(series.frameHistogram(narrow.data(), 10, 20, 1, uid));
    // The 11 values 0 to 10 land in the first counter. The last one gets 20 itself and the 235
    // values from 21 to 255.
    EXPECT_EQ(narrow.front(), 11);
    EXPECT_EQ(narrow.back(), 1 + 235);
    for (size_t i = 1; i + 1 < narrow.size(); ++i)
        EXPECT_EQ(narrow[i], 1);

    // Signed 16-bit values are read as such.
    QByteArray words;
    for (qint16 v : { qint16(-5), qint16(-5), qint16(3), qint16(30000) })
        words.append(reinterpret_cast<const char *>(&v), 2);
    DicomObject *signedObject = addObject(2, 2, 16, 1, words);
    std::vector<int> range(11, 0);
    ASSERT_TRUE(series.frameHistogram(range.data(), -5, 5, true, signedObject->sopInstanceUid()));
    // Counter i stands for the value low + i: the two -5 go to 0, 3 goes to 3 + 5 = 8, and 30000
    // is held at the last counter, 10.
    EXPECT_EQ(range[0], 2);
    EXPECT_EQ(range[8], 1);
    EXPECT_EQ(range[10], 1);
}

TEST_F(SeriesPixelMemoryTest, HistogramRefusals)
{
    DicomObject *grey = addObject(16, 16, 8, 0, QByteArray(256, '\x07'));
    // A reversed range: no counter is written, not even in front of them.
    std::vector<int> guard(8, -1);
    // The counters are passed from the middle of the vector, so a write on either side of that
    // point would replace a -1.
    EXPECT_FALSE(series.frameHistogram(guard.data() + 4, 20, 10, true, grey->sopInstanceUid()));
    EXPECT_EQ(guard, std::vector<int>(8, -1));

    std::vector<int> counts(4, -1);
    // An unknown object is refused before any counter is cleared, unlike the unsupported format
    // further down, which leaves zeros.
    EXPECT_FALSE(series.frameHistogram(counts.data(), 0, 3, true, QStringLiteral("1.2.3.404")));
    EXPECT_EQ(counts, std::vector<int>(4, -1));
    // An object whose frame cannot be had.
    DicomObject *undecodable = addObject(16, 16, 8, 0, QByteArray());
    EXPECT_FALSE(series.frameHistogram(counts.data(), 0, 3, true, undecodable->sopInstanceUid()));
    // An unsupported format: false with every counter 0.
    DicomObject *rgb = addObject(2, 2, 8, 0, QByteArray(12, '\x01'));
    rgb->imagePixelInfo().samplesPerPixel = 3;
    EXPECT_FALSE(series.frameHistogram(counts.data(), 0, 3, true, rgb->sopInstanceUid()));
    EXPECT_EQ(counts, std::vector<int>(4, 0));
    // A header that promises more values than the entry holds.
    DicomObject *shortEntry = addObject(64, 64, 16, 0, QByteArray(100, '\x01'));
    EXPECT_FALSE(series.frameHistogram(counts.data(), 0, 3, true, shortEntry->sopInstanceUid()));
}

Series *s_providerSeries = nullptr;

// Writes its arguments where the test can find them: for 1 to 3, counts[0] becomes 1 and counts[2]
// becomes 3. The series it was called for goes into s_providerSeries.
bool fakeProvider(Series *series, int *counts, int low, int high)
{
    s_providerSeries = series;
    counts[0] = low;
    counts[high - low] = high;
    return true;
}

TEST_F(SeriesPixelMemoryTest, HistogramProvider)
{
    int counts[3] = { 0, 0, 0 };
    // The provider is shared by all series, so the test clears it at the start and again at the
    // end, lest the fake one answer in a later test. Without a provider, a histogram that is not
    // of an object is refused.
    Series::setHistogramProvider(nullptr);
    EXPECT_FALSE(series.frameHistogram(counts, 1, 3, false, QString()));
    Series::setHistogramProvider(&fakeProvider);
    EXPECT_TRUE(series.frameHistogram(counts, 1, 3, 0, QString()));
    EXPECT_EQ(s_providerSeries, &series);
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[2], 3);
    Series::setHistogramProvider(nullptr);
}

// A multi-frame object whose natural order lists its frames one by one.
TEST_F(SeriesPixelMemoryTest, FramesOfSingleFrameEntries)
{
    DicomObject *object = SeriesFixtures::multiFrameObject(uniqueUid("volume"), 3);
    object->imagePixelInfo().columns = 2;
    // 2 x 2 pixels of 16 bits make the 8 bytes stored for each frame below. Every byte of a frame
    // has the same letter, 'a' for frame 0, so one byte is enough to tell which frame came back.
    object->imagePixelInfo().rows = 2;
    series.addObject(object);
    ASSERT_TRUE(series.isSingleMultiFrameVolume());
    for (int frame = 0; frame < 3; ++frame)
        storeFrame(*object, frame, QByteArray(8, char('a' + frame)));

    // Each entry holds a single frame, so the last index can only be 0. Anything beyond it gives a
    // handle without data.
    EXPECT_EQ(series.lockFramePixelData(0, 1, 0, 1).data(), nullptr);
    const PixelDataHandle handle = series.lockFramePixelData(0, 1, 0, 0);
    ASSERT_NE(handle.data(), nullptr);
    EXPECT_EQ(static_cast<const char *>(handle.constData())[0], 'b');
    const QList<PixelDataHandle> handles = series.lockFramesPixelData(0, 2, 0, 0);
    ASSERT_EQ(handles.size(), 1);
    EXPECT_EQ(static_cast<const char *>(handles.first().constData())[0], 'c');
    // The list still has one handle when the frame does not exist, so a caller has to look at its
    // data and not at the length of the list.
    EXPECT_EQ(series.lockFramesPixelData(0, 2, 0, 3).first().data(), nullptr);

    const RasterImage image = series.frameImage(0, 2, 0, 0);
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.format(), 4);
    EXPECT_EQ(image.constBits()[0], uchar('c'));
    EXPECT_FALSE(series.frameImage(0, 5, 0, 0).isValid());
    EXPECT_FALSE(series.frameImage(0, 1, 0, 1).isValid());
}

TEST_F(SeriesPixelMemoryTest, FramesThatGiveNoImage)
{
    addObject(4, 4, 16, 0, QByteArray());            // nothing decodes it
    addObject(64, 64, 16, 0, QByteArray(100, '\0'));  // shorter than its header says
    for (int index : { 0, 1 }) {
        EXPECT_FALSE(series.frameImage(0, index, 0, 0).isValid()) << index;
        EXPECT_TRUE(series.frameOverlay(0, index, 0, 0).isNull()) << index;
    }
    // The refused frames must leave the cache's own bookkeeping in order as well.
    QString problem;
    EXPECT_TRUE(PixelDataCache::instance()->checkInvariants(&problem)) << qPrintable(problem);
}

// A 512 x 512 frame into a 128 x 64 thumbnail: 64 x 64 at (32, 0) on black.
TEST_F(SeriesPixelMemoryTest, ThumbnailCentredOnBlack)
{
    QByteArray bytes(512 * 512 * 2, '\0');
    quint16 *words = reinterpret_cast<quint16 *>(bytes.data());
    // Adding y makes the rows differ, so a picture shifted up or down would not pass the
    // comparison below.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            words[y * 512 + x] = quint16(x * 8 + y);
    DicomObject *object = addObject(512, 512, 16, 0, bytes);
    object->imagePixelInfo().windowCenter = 2048.0f;
    object->imagePixelInfo().windowWidth = 4096.0f;
    const DicomFrameRef reference(object->sopInstanceUid(), 0);

    ASSERT_TRUE(series.createThumbnail(reference, 128, 64));
    const QImage thumbnail = series.thumbnail();
    ASSERT_EQ(thumbnail.size(), QSize(128, 64));
    EXPECT_EQ(thumbnail.format(), QImage::Format_ARGB32_Premultiplied);
    // Creating the thumbnail fills in the image but does not by itself make this true.
    EXPECT_FALSE(series.isThumbnailValid());

    // The expected picture takes the frame image of the series through the same renderer, then
    // scales and places it by hand. What is tested is thus the fitting and centring, not the grey
    // values.
    const QImage rendered = renderImage(series.frameImage(0, 0, 0, 0), QSize(), QTransform(), 1,
                                        WindowLevel(), createGreyLevelConfig(false));
    QImage expected(128, 64, QImage::Format_ARGB32_Premultiplied);
    expected.fill(0xff000000u);
    {
        QPainter painter(&expected);
        painter.drawImage(32, 0, rendered.scaled(128, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    EXPECT_EQ(thumbnail, expected);
    // The picture covers columns 32 to 95, so these are the black columns right next to it.
    for (int y = 0; y < 64; ++y) {
        EXPECT_EQ(thumbnail.pixel(31, y), 0xff000000u);
        EXPECT_EQ(thumbnail.pixel(96, y), 0xff000000u);
    }
    // A reference to the whole object shows its first frame.
    ASSERT_TRUE(series.createThumbnail(DicomFrameRef(object->sopInstanceUid(), -1), QSize(128, 64)));
    EXPECT_EQ(series.thumbnail(), expected);
    // The ramp runs left to right inside the picture.
    EXPECT_LT(qRed(thumbnail.pixel(34, 32)), qRed(thumbnail.pixel(93, 32)));

    // A reference the series does not hold, and a frame that cannot be had.
    const QImage before = series.thumbnail();
    EXPECT_FALSE(series.createThumbnail(DicomFrameRef(QStringLiteral("1.2.3.404"), 0), QSize(96, 96)));
    DicomObject *empty = addObject(8, 8, 16, 0, QByteArray());
    EXPECT_FALSE(series.createThumbnail(DicomFrameRef(empty->sopInstanceUid(), 0), QSize(96, 96)));
    EXPECT_EQ(series.thumbnail(), before);
}

} // namespace
