/*
 * Pins down how a Series behaves on a single thread, from its empty state to cloning, merging and
 * layer geometry. Short cases sit in a table of lambdas, and a loop hands each one a new series
 * and a spy on dcmObjectAdded; longer scenarios are tests of their own. Sequence 0 is there from
 * the start and keeps objects in the order they were added, while sequence 1 exists only after
 * prepareFrameSequence(1) has succeeded.
 */
#include "SeriesFixtures.h"
#include "Study.h"
#include "WindowLevel.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace SeriesFixtures;

namespace {

// The caller owns the result, so the tests wrap it in a QScopedPointer. The series belongs to no
// study.
Series *newSeries(const QString &uid = QStringLiteral("1.2.840.1"))
{
    return new Series(uid, QWeakPointer<Study>());
}

// One row of the table in EdgeCases. The name labels failures, and run starts from an empty
// series, so rows can be reordered or removed freely.
struct SeriesCase
{
    const char *name;
    std::function<void(Series &series, QSignalSpy &added)> run;
};

} // namespace

TEST(Series, EdgeCases)
{
    const SeriesCase cases[] = {
        {"a new series", [](Series &series, QSignalSpy &added) {
             EXPECT_EQ(series.seriesDescription(), QStringLiteral("No Data"));
             EXPECT_EQ(series.sourceKind(), 0);
             EXPECT_EQ(series.objectCount(), 0);
             // Sequence 0 has its one group even while empty, so callers can ask for its frame
             // count without adding anything first.
             EXPECT_TRUE(series.hasFrameSequence(0));
             EXPECT_EQ(series.groupCount(0), 1);
             EXPECT_EQ(series.frameCount(0, 0), 0);
             EXPECT_FALSE(series.hasFrameSequence(1));
             EXPECT_EQ(series.representativeObject(), nullptr);
             EXPECT_FALSE(series.firstFrameRef().isValid());
             EXPECT_FALSE(series.imageInfo().isValid());
             EXPECT_EQ(series.seriesType(), 0);
             EXPECT_EQ(series.loadState(), 0);
             EXPECT_EQ(added.count(), 0);
         }},
        {"kind 2 against kind 1 objects", [](Series &series, QSignalSpy &added) {
             // An object of kind 2 counts as an object and gets an entry in sequence 0, with frame
             // -1, but it is not counted as an image and emits no signal.
             series.addObject(new DicomObject(QStringLiteral("ko"), 2));
             EXPECT_EQ(series.objectCount(), 1);
             EXPECT_EQ(series.imageObjectCount(), 0);
             EXPECT_EQ(series.frameCount(0, 0), 1);
             EXPECT_EQ(uidOf(series, 0, 0, 0), QStringLiteral("ko"));
             EXPECT_EQ(series.frameEntry(0, 0, 0).frame, -1);
             EXPECT_EQ(added.count(), 0);

             series.addObject(imageObject(QStringLiteral("img"), axialAt(0.0)));
             ASSERT_EQ(added.count(), 1);
             EXPECT_EQ(added.at(0).at(0).toString(), QStringLiteral("img"));
             EXPECT_EQ(series.imageObjectCount(), 1);
             // objectAt numbers objects of all kinds together: ko is 0 and img is 1. An index
             // outside the range gives null.
             EXPECT_EQ(series.objectAt(1)->sopInstanceUid(), QStringLiteral("img"));
             EXPECT_EQ(series.objectAt(2), nullptr);
             EXPECT_EQ(series.objectAt(-1), nullptr);
             // The image represents the series although ko was added before it.
             EXPECT_EQ(series.representativeObject(), series.object(QStringLiteral("img")));
             // The lookup goes by UID and leaves the frame number to the caller. It answers for
             // images only, so the reference to ko gives null although that object is in the
             // series.
             EXPECT_EQ(series.imageObject(DicomFrameRef(QStringLiteral("img"), 7)),
                       series.object(QStringLiteral("img")));
             EXPECT_EQ(series.imageObject(DicomFrameRef(QStringLiteral("ko"), -1)), nullptr);
             // A null object is ignored, and the count stays at 2.
             series.addObject(nullptr);
             EXPECT_EQ(series.objectCount(), 2);
         }},
        {"findOrCreateObject twice", [](Series &series, QSignalSpy &added) {
             DicomObject *first = series.findOrCreateObject(QStringLiteral("1.1"), 1);
             // The second call finds the object of the first, so it returns the same pointer and
             // emits no further signal.
             DicomObject *again = series.findOrCreateObject(QStringLiteral("1.1"), 1);
             ASSERT_NE(first, nullptr);
             EXPECT_EQ(first, again);
             EXPECT_EQ(series.objectCount(), 1);
             EXPECT_EQ(added.count(), 1);
             EXPECT_EQ(series.object(QStringLiteral("1.1")), first);
             EXPECT_EQ(series.object(QStringLiteral("absent")), nullptr);
         }},
        {"the frozen date and time", [](Series &series, QSignalSpy &) {
             // Asking before a date is set gives an empty text, and that answer is not kept: the
             // same call below returns the formatted date.
             EXPECT_TRUE(series.formattedSeriesDate().isEmpty());
             series.setSeriesDate(QStringLiteral("20140512"));
             series.setSeriesTime(QStringLiteral("101530.25"));
             EXPECT_EQ(series.formattedSeriesDate(), QStringLiteral("2014-05-12"));
             EXPECT_EQ(series.formattedSeriesTime(), QStringLiteral("10:15:30.25"));
             // The first formatted date that is not empty stays. A later change reaches the raw
             // value, 20200101, while the formatted one still reads 2014-05-12.
             series.setSeriesDate(QStringLiteral("20200101"));
             EXPECT_EQ(series.seriesDate(), QStringLiteral("20200101"));
             EXPECT_EQ(series.formattedSeriesDate(), QStringLiteral("2014-05-12"));
         }},
        {"instance count", [](Series &series, QSignalSpy &) {
             series.addObject(new DicomObject(QStringLiteral("a"), 1));
             // Until a count is set, the number of objects stands in for it. A set value wins even
             // when it disagrees: 7 with a single object.
             EXPECT_EQ(series.instanceCount(), 1);
             series.setInstanceCount(7);
             EXPECT_EQ(series.instanceCount(), 7);
         }},
        {"localizers only", [](Series &series, QSignalSpy &) {
             for (const char *uid : {"loc1", "loc2"}) {
                 DicomObject *object = imageObject(QString::fromLatin1(uid), axialAt(0.0));
                 object->imagePixelInfo().isLocalizer = true;
                 series.addObject(object);
             }
             // With nothing better to choose, the first localizer represents the series.
             // Localizers stay out of the natural entries, so there is nothing to build sequence 1
             // from and preparing it returns false.
             EXPECT_EQ(series.representativeObject()->sopInstanceUid(), QStringLiteral("loc1"));
             EXPECT_TRUE(series.naturalFrameEntries().isEmpty());
             EXPECT_FALSE(series.prepareFrameSequence(1));
             // A later image that is no localizer becomes the representative.
             series.addObject(imageObject(QStringLiteral("axial"), axialAt(0.0)));
             EXPECT_EQ(representativeObjectOrNull(&series)->sopInstanceUid(),
                       QStringLiteral("axial"));
         }},
        {"copied attributes format their own date", [](Series &series, QSignalSpy &) {
             series.setSeriesDescription(QStringLiteral("T1"));
             series.setSeriesDate(QStringLiteral("20140512"));
             series.setSeriesTime(QStringLiteral("101530"));
             series.setSeriesNumber(QStringLiteral("3"));
             series.setModality(QStringLiteral("MR"));
             series.setBodyPartExamined(QStringLiteral("HEAD"));
             // Source kind and availability get values other than the defaults, so the checks on
             // the target show that neither is copied.
             series.setSourceKind(2);
             series.setAvailable(true);
             // Fixes the formatted date of the source before the copy. Were that text copied
             // along, the target would go on showing 2014-05-12 after its raw date changes to
             // 20010203.
             EXPECT_EQ(series.formattedSeriesDate(), QStringLiteral("2014-05-12"));
             QScopedPointer<Series> target(newSeries(QStringLiteral("2")));
             series.copyAttributesTo(target.data());
             // A null target must be accepted and do nothing.
             series.copyAttributesTo(nullptr);
             EXPECT_EQ(target->seriesDescription(), QStringLiteral("T1"));
             EXPECT_EQ(target->seriesDate(), QStringLiteral("20140512"));
             EXPECT_EQ(target->seriesTime(), QStringLiteral("101530"));
             EXPECT_EQ(target->seriesNumber(), QStringLiteral("3"));
             EXPECT_EQ(target->modality(), QStringLiteral("MR"));
             EXPECT_EQ(target->bodyPartExamined(), QStringLiteral("HEAD"));
             EXPECT_EQ(target->sourceKind(), 0);
             EXPECT_FALSE(target->isAvailable());
             // Its own formatted date, from the raw date it got.
             target->setSeriesDate(QStringLiteral("20010203"));
             EXPECT_EQ(target->formattedSeriesDate(), QStringLiteral("2001-02-03"));
         }},
        {"frame=-1;objectUID=1.2.3", [](Series &, QSignalSpy &) {
             EXPECT_EQ(DicomFrameRef(QStringLiteral("1.2.3"), -1).toString(),
                       QStringLiteral("frame=-1;objectUID=1.2.3"));
             // Validity does not follow from the frame number: a default reference has frame 0 and
             // is still invalid.
             const DicomFrameRef none;
             EXPECT_FALSE(none.isValid());
             EXPECT_EQ(none.frame(), 0);
             // By UID in string order, then by frame.
             EXPECT_TRUE(DicomFrameRef(QStringLiteral("1.10"), 5) < DicomFrameRef(QStringLiteral("1.9"), 0));
             EXPECT_TRUE(DicomFrameRef(QStringLiteral("1.9"), 0) < DicomFrameRef(QStringLiteral("1.9"), 1));
             EXPECT_FALSE(DicomFrameRef(QStringLiteral("1.9"), 1) < DicomFrameRef(QStringLiteral("1.9"), 1));
             EXPECT_EQ(DicomFrameRef(QStringLiteral("1.9"), 1), DicomFrameRef(QStringLiteral("1.9"), 1));
             EXPECT_NE(DicomFrameRef(QStringLiteral("1.9"), 1), DicomFrameRef(QStringLiteral("1.9"), -1));
         }},
        {"thumbnail, value range and image format", [](Series &series, QSignalSpy &) {
             QImage image(4, 2, QImage::Format_ARGB32_Premultiplied);
             // Storing an image does not mark it valid; that flag is set separately. Only the size
             // is compared, as the pixels were never filled in.
             series.setThumbnail(image);
             EXPECT_EQ(series.thumbnail().size(), QSize(4, 2));
             EXPECT_FALSE(series.isThumbnailValid());
             series.setThumbnailValid(true);
             EXPECT_TRUE(series.isThumbnailValid());

             int low = 0, high = 0;
             series.setModality(QStringLiteral("CT"));
             // With no image to ask, a CT series reports -1024 to 3071.
             series.valueRange(low, high);
             EXPECT_EQ(low, -1024);
             EXPECT_EQ(high, 3071);

             DicomObject *object = imageObject(QStringLiteral("img"), axialAt(0.0));
             object->imagePixelInfo().pixelRepresentation = 1;
             object->imagePixelInfo().spacingBetweenFrames = 2.5;
             object->imagePixelInfo().windowCenter = 40.0f;
             object->imagePixelInfo().windowWidth = 400.0f;
             series.addObject(object);
             // Now the image decides: 12 stored bits, signed, run from -2^11 = -2048 to 2^11 - 1 =
             // 2047.
             series.valueRange(low, high);
             EXPECT_EQ(low, -2048);
             EXPECT_EQ(high, 2047);
             const SeriesImageInfo info = series.imageInfo();
             EXPECT_TRUE(info.isValid());
             // Columns, stored bits and pixel spacing come from the imageObject fixture; the other
             // values were set above.
             EXPECT_EQ(info.columns, 64);
             EXPECT_EQ(info.bitsStored, 12);
             EXPECT_EQ(info.pixelRepresentation, 1);
             EXPECT_FLOAT_EQ(info.pixelSpacing, 0.5f);
             EXPECT_FLOAT_EQ(info.windowWidth, 400.0f);
             EXPECT_FLOAT_EQ(info.spacingBetweenFrames, 2.5f);
         }},
    };
    for (const SeriesCase &c : cases) {
        SCOPED_TRACE(c.name);
        QScopedPointer<Series> series(newSeries());
        QSignalSpy added(series.data(), &Series::dcmObjectAdded);
        // A failed ASSERT leaves only the lambda it stands in, so the remaining cases still run.
        c.run(*series, added);
    }
}

// Slots connected directly run inside the series' lock, so a view may call
// back into the series from them.
TEST(Series, ObjectAddedIsEmittedUnderTheLock)
{
    QScopedPointer<Series> series(newSeries());
    QStringList seen;
    QObject::connect(series.data(), &Series::dcmObjectAdded, series.data(),
                     [&](const QString &uid) {
                         // Calls back into the series during the emission, which would hang if the
                         // lock could not be taken again by the same thread. The number in the
                         // text shows that the new object is already counted: a/1, then b/2.
                         seen << uid + QLatin1Char('/') + QString::number(series->imageObjectCount());
                     },
                     Qt::DirectConnection);
    series->addObject(imageObject(QStringLiteral("a"), axialAt(0.0)));
    series->addObject(imageObject(QStringLiteral("b"), axialAt(1.0)));
    EXPECT_EQ(seen, QStringList({QStringLiteral("a/1"), QStringLiteral("b/2")}));
}

// Clones a series in which everything that must not carry over has been set first: source kind,
// availability and a prepared sequence 1. Attributes and objects must arrive, the rest must be
// back at its defaults.
TEST(Series, CloneCopiesAttributesAndObjectsOnly)
{
    QScopedPointer<Series> series(newSeries(QStringLiteral("1.1")));
    series->setSeriesDescription(QStringLiteral("Axial"));
    series->setModality(QStringLiteral("CT"));
    series->setSourceKind(1);
    series->setAvailable(true);
    series->addObject(imageObject(QStringLiteral("a"), axialAt(0.0)));
    // Not an image, but cloned all the same and kept at its place, index 1 of sequence 0.
    series->addObject(new DicomObject(QStringLiteral("pr"), 3));
    ASSERT_TRUE(series->prepareFrameSequence(1));

    QScopedPointer<Series> copy(series->clone(QStringLiteral("1.1"), QWeakPointer<Study>()));
    EXPECT_EQ(copy->seriesInstanceUid(), QStringLiteral("1.1"));
    EXPECT_EQ(copy->seriesDescription(), QStringLiteral("Axial"));
    EXPECT_EQ(copy->modality(), QStringLiteral("CT"));
    EXPECT_EQ(copy->sourceKind(), 0);
    EXPECT_FALSE(copy->isAvailable());
    EXPECT_FALSE(copy->hasFrameSequence(1));
    ASSERT_EQ(copy->objectCount(), 2);
    EXPECT_EQ(copy->imageObjectCount(), 1);
    // The clone has its own object under the same UID, so changing one series' object leaves the
    // other's alone.
    EXPECT_NE(copy->object(QStringLiteral("a")), series->object(QStringLiteral("a")));
    EXPECT_EQ(uidOf(*copy, 0, 1, 0), QStringLiteral("pr"));
}

// Merges the second study into the first. Series s1 is in both, with object b on each side, so it
// tests combining; s2 is only in the second, so it tests taking over a whole series.
TEST(Series, StudyMergeTakesOverObjectsAndFlags)
{
    QSharedPointer<Study> study(new Study(QStringLiteral("1.2.3"), nullptr));
    QSharedPointer<Study> other(new Study(QStringLiteral("1.2.3"), nullptr));
    QSharedPointer<Series> ours = Study::getOrCreateSeries(study, QStringLiteral("s1"));
    QSharedPointer<Series> theirs = Study::getOrCreateSeries(other, QStringLiteral("s1"));
    QSharedPointer<Series> onlyTheirs = Study::getOrCreateSeries(other, QStringLiteral("s2"));
    ours->addObject(imageObject(QStringLiteral("a"), axialAt(0.0)));
    ours->addObject(imageObject(QStringLiteral("b"), axialAt(1.0)));
    theirs->addObject(imageObject(QStringLiteral("b"), axialAt(1.0)));
    theirs->addObject(imageObject(QStringLiteral("c"), axialAt(2.0)));
    // Only their b is marked as written. The merge drops it as a duplicate, but its flag must pass
    // to our b.
    theirs->object(QStringLiteral("b"))->setWritten(true);
    theirs->setAvailable(true);
    theirs->setSourceKind(2);
    onlyTheirs->addObject(imageObject(QStringLiteral("d"), axialAt(0.0)));
    onlyTheirs->setAvailable(true);

    Study::merge(study, other);
    ASSERT_EQ(study->seriesCount(), 2);
    // a and b joined with b and c make three objects, not four, and c lands behind ours at index
    // 2.
    EXPECT_EQ(ours->objectCount(), 3);
    EXPECT_EQ(ours->frameCount(0, 0), 3);
    EXPECT_EQ(uidOf(*ours, 0, 2, 0), QStringLiteral("c"));
    EXPECT_TRUE(ours->object(QStringLiteral("b"))->isWritten());
    EXPECT_FALSE(ours->object(QStringLiteral("a"))->isWritten());
    EXPECT_EQ(ours->writtenObjectCount(), 1);
    // Our series had neither flag nor source kind, so it takes both from theirs.
    EXPECT_TRUE(ours->isAvailable());
    EXPECT_EQ(ours->sourceKind(), 2);

    QSharedPointer<Series> added = study->series(QStringLiteral("s2"));
    ASSERT_TRUE(added);
    // The series is not shared between the studies: ours gets a new one that points back to our
    // study.
    EXPECT_NE(added, onlyTheirs);
    EXPECT_TRUE(added->isAvailable());
    EXPECT_EQ(added->study(), study);
    EXPECT_EQ(added->objectCount(), 1);

    // Merging again adds nothing twice.
    Study::merge(study, other);
    EXPECT_EQ(ours->objectCount(), 3);
    EXPECT_EQ(added->objectCount(), 1);

    // A clone's series belong to the clone and own copies of the objects.
    QSharedPointer<Study> copy = study->clone(QStringLiteral("1.2.3"), nullptr, true);
    ASSERT_EQ(copy->seriesCount(), 2);
    for (int i = 0; i < copy->seriesCount(); ++i) {
        EXPECT_EQ(copy->seriesAt(i)->study(), copy);
        // Compares by index, so the clone must also keep the order: s1 has three objects and s2
        // has one, and a swap would fail.
        EXPECT_EQ(copy->seriesAt(i)->objectCount(), study->seriesAt(i)->objectCount());
    }
    EXPECT_NE(copy->seriesAt(0)->object(QStringLiteral("a")), ours->object(QStringLiteral("a")));
}

// A series without further layers answers the layer calls as its own layer 0, with neutral values:
// frame indices pass through, scale is 1, offset is 0 and the configuration index is -1.
TEST(Series, PlainSeriesIsOneLayer)
{
    QScopedPointer<Series> series(newSeries());
    EXPECT_EQ(series->layerCount(), 1);
    EXPECT_EQ(series->layer(0), series.data());
    EXPECT_EQ(series->layer(1), nullptr);
    EXPECT_EQ(series->layer(-1), nullptr);
    EXPECT_EQ(series->layerFrameIndex(0, 1, 3), 3);
    EXPECT_EQ(series->layerScale(0), QPointF(1.0, 1.0));
    EXPECT_EQ(series->layerOffset(0, 1), QPointF(0.0, 0.0));
    EXPECT_EQ(series->layerConfigIndex(0), -1);
    WindowLevel window(40.0f, 400.0f, 0.0f);
    // False means the layer has no window of its own, and the caller's window must then be left as
    // it was.
    EXPECT_FALSE(series->layerWindowLevel(0, window));
    EXPECT_EQ(window.center(), 40.0);
    EXPECT_EQ(window.width(), 400.0);

    // Row by row, an identity with the shift (5, 6, 7) in its last column. A plain series must
    // ignore it and still report the identity.
    const double shifted[16] = {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};
    series->setLayerTransform(0, shifted);
    double matrix[16];
    // Fills in a value that the result must not contain, so an element left unwritten shows up.
    std::fill(matrix, matrix + 16, 9.0);
    series->layerTransform(0, matrix);
    // In a 4 x 4 matrix stored flat, the diagonal sits at 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(matrix[i], i % 5 == 0 ? 1.0 : 0.0) << i;
}

// The oblique plane of a brain MR series (row (1, 0, 0), column
// (0, 0.991, 0.134)): positions along the normal come back unchanged.
TEST(Series, LayerSlicePositionOnAnObliqueStack)
{
    QScopedPointer<Series> series(newSeries());
    const Vector3d row(1.0, 0.0, 0.0);
    const Vector3d column(0.0, 0.991, 0.134);
    // The product is (0, -0.134, 0.991). Slices lie 4 apart along it, so the position for i = 1 is
    // (-120, -95.536, -6.036).
    const Vector3d normal = Vector3d::crossProduct(row, column);
    for (int i = 0; i < 20; ++i) {
        Plane plane;
        plane.row = row;
        plane.column = column;
        plane.pixelSpacing = 0.9375f;
        plane.position = Vector3d(-120.0 + 4.0 * i * normal.x, -95.0 + 4.0 * i * normal.y,
                                  -10.0 + 4.0 * i * normal.z);
        series->addObject(imageObject(QStringLiteral("s%1").arg(i), plane, i + 1));
    }
    ASSERT_TRUE(series->prepareFrameSequence(1));
    const double first = series->sequenceFirstPosition(1);
    const double last = series->sequenceLastPosition(1);
    // The sequence runs from the higher position to the lower one.
    EXPECT_GT(first, last);
    // The 20 slices span 19 * 4 = 76, while -55.5 and 123.25 are 178.75 apart, so at least one of
    // them is off the stack. Positions must therefore not be clamped to the slices.
    for (double p : {first, last, 0.5 * (first + last), 0.0, -55.5, 123.25}) {
        const double back = series->layerSlicePosition(0, 1, p);
        // The normal is slightly too long, its squared length being 1.000037. Scaling 123.25 by
        // that would miss by about 0.0046, well over the tolerance of 0.000256.
        EXPECT_NEAR(back, p, 1e-6 * 256.0) << p;
    }
    // No layer 1, and a sequence that does not exist: the position as given.
    EXPECT_EQ(series->layerSlicePosition(1, 1, 17.5), 17.5);
    EXPECT_EQ(series->layerSlicePosition(0, 7, 17.5), 17.5);
}

TEST(Series, LayerSlicePositionWithoutOrientation)
{
    QScopedPointer<Series> series(newSeries());
    Plane plane = axialAt(3.0);
    // With a zero row the cross product with the column is zero too, so there is no normal to
    // measure along and the position must come back as given.
    plane.row = Vector3d(0.0, 0.0, 0.0);
    series->addObject(imageObject(QStringLiteral("flat"), plane));
    EXPECT_EQ(series->layerSlicePosition(0, 0, 42.0), 42.0);
}
