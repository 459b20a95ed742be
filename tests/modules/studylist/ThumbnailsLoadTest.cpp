/*
 * Puts studies into a SeriesListModel, asks its tiles for their decorations and checks what the
 * background thumbnail loaders leave in the series and report through dataChanged. The studies
 * come from a scanned temporary folder, from the sample media or are built by hand. The live
 * loader count and the count of series begun belong to the whole process, so tests wait for the
 * first to reach zero and compare the second with an earlier reading. The two quit tests are a
 * pair: the parent runs this same executable again as a child and reads its findings from standard
 * output.
 */
#include "TileTestSupport.h"

#include "../../dicom/SyntheticDicom.h"

#include "DicomDirReader.h"
#include "DicomFolderScan.h"
#include "ReadStopScope.h"
#include "EcgFormObject.h"
#include "SeriesFormObjects.h"
#include "SeriesListModel.h"
#include "StudyCollection.h"
#include "ThumbnailsLoadThreadContext.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest owns the object; the pointer only gives the call a place at namespace scope and must
// not be deleted.
const auto *const s_cache = ::testing::AddGlobalTestEnvironment(new ThumbnailCacheEnvironment);

// Returns null when the scan fails, so callers assert the pointer before they ask it for a count.
QSharedPointer<StudyCollection> scanFolder(const QString &folder)
{
    auto collection = QSharedPointer<StudyCollection>::create();
    if (!DicomUtils::createStudyListByFolder(folder, collection.data(), nullptr))
        return QSharedPointer<StudyCollection>();
    return collection;
}

// A monotonic clock that other processes of the machine share.
qint64 monotonicMs()
{
    QElapsedTimer clock;
    clock.start();
    // Read right after the start, this is the moment of starting counted from the clock's own
    // reference, not an elapsed time. That is why the child's value can be subtracted from the
    // parent's.
    return clock.msecsSinceReference();
}

// Asks every tile's decoration, as a view painting the grid does.
void askAllDecorations(SeriesListModel &model)
{
    // The returned images are dropped: the call is made for its side effect, the request for a
    // thumbnail the series does not have yet.
    for (int row = 0; row < model.rowCount(); ++row)
        model.index(row, 0).data(Qt::DecorationRole);
}

// Holds the loader's parse where it first looks for a stop, until let go
// (or by itself after a while).
struct ThumbnailParseHold
{
    // Guards all the fields below: the loader's thread writes looks and reached, the test's thread
    // writes letGo.
    std::mutex mutex;
    std::condition_variable changed;
    // Counts each look, also those after letGo, so the test can tell whether the parse went on
    // past the one that was held.
    int looks = 0;
    bool reached = false;
    bool letGo = false;
};
// The observer takes no arguments, so the state it shares with the test has to live at namespace
// scope.
ThumbnailParseHold s_thumbnailHold;

void holdThumbnailParse()
{
    // A unique_lock, because wait_for must release the mutex while it sleeps; otherwise the test
    // could neither read reached nor set letGo.
    std::unique_lock<std::mutex> lock(s_thumbnailHold.mutex);
    ++s_thumbnailHold.looks;
    if (s_thumbnailHold.letGo)
        return;
    s_thumbnailHold.reached = true;
    // The predicate covers spurious wakeups. On a timeout the parse simply goes on, so a test that
    // fails early cannot block the loader for good.
    s_thumbnailHold.changed.wait_for(lock, std::chrono::seconds(20), [] { return s_thumbnailHold.letGo; });
}

} // namespace

// A study left while the loader parses a long header: the parse ends at its
// next look for the stop, and the series is left without a picture, not
// with a blank one, so that it is asked for again; asked again, it gets it.
TEST(ThumbnailsLoadThread, AStudyLeftWhileAHeaderIsParsedLeavesItsSeriesToBeAskedAgain)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QByteArray dataset = SyntheticDicom::imageHeader(4, 4, 1, 8);
    // Puts elements (0029,1000) to (0029,1BB7) between the image header and the pixel data, in the
    // ascending tag order DICOM asks for. They make the header long enough for the parser to look
    // for a stop on its way.
    for (int i = 0; i < 3000; ++i)
        dataset += SyntheticDicom::element(0x0029, quint16(0x1000 + i), "LO", QByteArray::number(i));
    // Sixteen bytes fill the 4 x 4 image at 8 bits a pixel, so the file can give a real picture
    // when it is asked for again.
    dataset += SyntheticDicom::element(0x7FE0, 0x0010, "OB", QByteArray(16, '\x40'));
    ASSERT_TRUE(SyntheticDicom::writeFile(temp.filePath("long-header.dcm"),
                                          SyntheticDicom::part10("1.2.840.10008.1.2.1", dataset)));
    const QSharedPointer<StudyCollection> collection = scanFolder(temp.path());
    ASSERT_TRUE(collection);
    ASSERT_EQ(collection->count(), 1);
    const QSharedPointer<Study> study = collection->studyAt(0);
    const QSharedPointer<Series> series = study->seriesAt(0);
    {
        // The hold is global and keeps its values when the test is repeated in one process, so it
        // is set back before the observer is installed.
        std::lock_guard<std::mutex> lock(s_thumbnailHold.mutex);
        s_thumbnailHold.looks = 0;
        s_thumbnailHold.reached = s_thumbnailHold.letGo = false;
    }
    // Installed only after the scan has finished, so that nothing the scan reads can be held or
    // add to looks.
    ReadStopScope::setLookObserver(&holdThumbnailParse);

    SeriesListModel model;
    model.setStudy(study);
    askAllDecorations(model);
    const auto held = [] {
        std::lock_guard<std::mutex> lock(s_thumbnailHold.mutex);
        return s_thumbnailHold.reached;
    };
    // An EXPECT, not an ASSERT: if the loader never gets here, the lines below must still let it
    // go and take the observer away.
    EXPECT_TRUE(QTest::qWaitFor(held, 30000));
    // The study is left while the loader still stands in the observer, and letGo follows after.
    // The other way round, the parse could run to its end before the stop was asked for.
    model.setStudy(QSharedPointer<Study>());
    {
        std::lock_guard<std::mutex> lock(s_thumbnailHold.mutex);
        s_thumbnailHold.letGo = true;
        s_thumbnailHold.changed.notify_all();
    }
    // With no loader alive, no thread can still call the observer when it is removed, and the
    // thumbnail is no longer being written when it is checked.
    ASSERT_TRUE(QTest::qWaitFor([] { return ThumbnailsLoadThread::liveCount() == 0; }, 60000));
    ReadStopScope::setLookObserver(nullptr);
    {
        std::lock_guard<std::mutex> lock(s_thumbnailHold.mutex);
        // The look that was held is also the one that finds the stop; a second look would mean the
        // parse had gone on.
        EXPECT_EQ(s_thumbnailHold.looks, 1);
    }
    EXPECT_TRUE(series->thumbnail().isNull());

    // Created only now, so that it counts reports of the second load alone. The study is the same
    // object as before, hence so is the series being checked.
    QSignalSpy delivered(&model, &QAbstractItemModel::dataChanged);
    model.setStudy(study);
    askAllDecorations(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() >= 1; }, 60000));
    EXPECT_TRUE(series->isThumbnailValid());
    EXPECT_FALSE(series->thumbnail().isNull());
}

TEST(ThumbnailsLoadThread, EveryTileOfTheSampleMediaGetsAPicture)
{
    auto collection = QSharedPointer<StudyCollection>::create();
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(dicomDirSample(), collection.data(), nullptr));
    ASSERT_EQ(collection->count(), 6);
    SeriesListModel model;
    int tiles = 0;
    for (int i = 0; i < collection->count(); ++i) {
        const QSharedPointer<Study> study = collection->studyAt(i);
        // A new spy for each study starts from zero; one spy kept for the whole loop would let
        // reports of earlier studies satisfy the wait.
        QSignalSpy delivered(&model, &QAbstractItemModel::dataChanged);
        model.setStudy(study);
        askAllDecorations(model);
        const int rows = model.rowCount();
        ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() >= rows; }, 60000)) << i;
        for (int row = 0; row < rows; ++row) {
            // The second request for the same role: the first one started the load, this one has
            // to return the finished picture.
            const QImage shown = model.index(row, 0).data(Qt::DecorationRole).value<QImage>();
            EXPECT_EQ(shown.size(), QSize(96, 96));
            EXPECT_FALSE(isOpaqueBlack(shown)) << study->formattedPatientName().toStdString() << " "
                                                << study->seriesAt(row)->seriesDescription().toStdString();
            EXPECT_TRUE(study->seriesAt(row)->isThumbnailValid());
        }
        tiles += rows;
    }
    // Six studies with one series each would give exactly 6, so a larger sum proves that some
    // study filled several tiles. It also keeps the test from passing on studies without rows, for
    // which the inner loop checks nothing.
    EXPECT_GT(tiles, 6);
}

TEST(ThumbnailsLoadThread, AnEcgSeriesShowsTheEcgPreviewAndYieldsAnEcgObject)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    ASSERT_TRUE(QFile::copy(pydicomTestFile(QStringLiteral("waveform_ecg.dcm")), temp.filePath("ecg.dcm")));
    const QSharedPointer<StudyCollection> collection = scanFolder(temp.path());
    ASSERT_TRUE(collection);
    ASSERT_EQ(collection->count(), 1);
    SeriesListModel model;
    QSignalSpy delivered(&model, &QAbstractItemModel::dataChanged);
    model.setStudy(collection->studyAt(0));
    ASSERT_EQ(model.rowCount(), 1);
    askAllDecorations(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() >= 1; }, 60000));
    const QImage shown = model.index(0, 0).data(Qt::DecorationRole).value<QImage>();
    // QImage equality also compares the pixel format, so the preview is first converted to the
    // format of the tile.
    EXPECT_EQ(shown, ThumbnailsLoadThread::ecgPreview().convertToFormat(shown.format()));
    EXPECT_FALSE(isOpaqueBlack(shown));

    const QSharedPointer<BaseFormObject> object = createFormObjectForSeriesIndex(model.index(0, 0), 0, nullptr, "");
    // The cast gives null both for a missing object and for one of another class, so this one
    // check covers both.
    EXPECT_TRUE(qobject_cast<EcgFormObject *>(object.data()));
}

// A segmentation (1-bit frames of a class the viewer does not show): the
// tile says there is nothing to show, under the series' own description.
TEST(ThumbnailsLoadThread, ASegmentationTileSaysItShowsNoImage)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    ASSERT_TRUE(QFile::copy(pydicomTestFile(QStringLiteral("liver_1frame.dcm")), temp.filePath("derived_seg.dcm")));
    const QSharedPointer<StudyCollection> collection = scanFolder(temp.path());
    ASSERT_TRUE(collection);
    ASSERT_EQ(collection->count(), 1);
    SeriesListModel model;
    QSignalSpy delivered(&model, &QAbstractItemModel::dataChanged);
    model.setStudy(collection->studyAt(0));
    ASSERT_EQ(model.rowCount(), 1);
    askAllDecorations(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() >= 1; }, 60000));
    const QImage shown = model.index(0, 0).data(Qt::DecorationRole).value<QImage>();
    EXPECT_EQ(shown, ThumbnailsLoadThread::notShownPreview());
    EXPECT_FALSE(isOpaqueBlack(shown));
    EXPECT_EQ(model.index(0, 0).data(Qt::DisplayRole).toString(), QStringLiteral("Liver Segmentation"));
}

TEST(ThumbnailsLoadThread, BadSeriesKeepThePlaceholder)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.10.999.22"), nullptr);
    // An image whose file is not DICOM; a remote series not fetched yet; a series without objects.
    QFile junk(temp.filePath("junk.dcm"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // Long enough to hold the 128-byte preamble and the prefix after it, but bytes 128 to 131 read
    // "xxxx" instead of "DICM".
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    const QSharedPointer<Series> broken = Study::getOrCreateSeries(study, QStringLiteral("1.2.826.0.1.3680043.10.999.22.1"));
    auto *object = new DicomObject(QStringLiteral("1.2.826.0.1.3680043.10.999.22.1.1"), 1);
    object->setFilePath(junk.fileName());
    broken->addObject(object);
    const QSharedPointer<Series> remote = Study::getOrCreateSeries(study, QStringLiteral("1.2.826.0.1.3680043.10.999.22.2"));
    auto *far = new DicomObject(QStringLiteral("1.2.826.0.1.3680043.10.999.22.2.1"), 1);
    // Nothing creates this file in the temporary folder, so no picture could be read from it.
    far->setFilePath(temp.filePath("absent.dcm"));
    remote->addObject(far);
    remote->setSourceKind(3);
    remote->setAvailable(false);
    const QSharedPointer<Series> empty = Study::getOrCreateSeries(study, QStringLiteral("1.2.826.0.1.3680043.10.999.22.3"));

    SeriesListModel model;
    QSignalSpy delivered(&model, &QAbstractItemModel::dataChanged);
    model.setStudy(study);
    askAllDecorations(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() >= 1; }, 60000));
    // The first report alone does not show that no other will follow. Once the loaders have ended
    // and the queued events are delivered, the count below is final.
    ASSERT_TRUE(QTest::qWaitFor([] { return ThumbnailsLoadThread::liveCount() == 0; }, 60000));
    QCoreApplication::processEvents();
    // Only the broken image is reported; the remote one and the empty one stay pending.
    EXPECT_EQ(delivered.count(), 1);
    // The outcomes differ in where the black image is: the broken and the remote series hold it
    // themselves, while the empty one holds a null image and only its tile, asked through the
    // model, shows black.
    EXPECT_TRUE(isOpaqueBlack(broken->thumbnail()));
    EXPECT_FALSE(broken->isThumbnailValid());
    EXPECT_TRUE(isOpaqueBlack(remote->thumbnail()));
    EXPECT_TRUE(empty->thumbnail().isNull());
    EXPECT_TRUE(model.thumbnailContext()->isPending(empty->seriesInstanceUid()));
    // The row is looked up by the series UID, so the check does not depend on the order in which
    // the study keeps its series.
    EXPECT_TRUE(isOpaqueBlack(model.index(study->seriesIndex(empty->seriesInstanceUid()), 0)
                                  .data(Qt::DecorationRole)
                                  .value<QImage>()));
    // No object, no form object.
    EXPECT_FALSE(createFormObjectForSeriesIndex(model.index(study->seriesIndex(empty->seriesInstanceUid()), 0), 0,
                                                nullptr, ""));
}

TEST(ThumbnailsLoadThread, SwitchingStudiesReportsNothingOfTheOldStudyToTheNew)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    ASSERT_TRUE(makeDerivedCtSeries(temp.path(), 50));
    const QSharedPointer<StudyCollection> derived = scanFolder(temp.path());
    ASSERT_TRUE(derived);
    const QSharedPointer<Study> old = derived->studyAt(0);
    ASSERT_EQ(old->seriesCount(), 50);
    auto media = QSharedPointer<StudyCollection>::create();
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(dicomDirSample(), media.data(), nullptr));
    const QSharedPointer<Study> fresh = media->studyAt(0);

    SeriesListModel model;
    int oldReports = 0;
    QList<QString> staleOrEarly;
    int freshReports = 0;
    // Sorts a report by the study the model shows when it arrives, not by the one it was made for.
    // A late report of an old series would therefore count as fresh, and show up as a row without
    // a picture or as one report too many.
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex &index) {
        const QSharedPointer<Series> shown = model.study()->seriesAt(index.row());
        if (model.study() == old) {
            ++oldReports;
            return;
        }
        ++freshReports;
        // A report for the new study names a series of it whose picture is there.
        if (!shown || shown->thumbnail().isNull())
            staleOrEarly.append(shown ? shown->seriesInstanceUid() : QStringLiteral("row %1").arg(index.row()));
    });

    // The counter runs on through the whole process, so only differences mean something. If it
    // reads 20 here, 22 at the switch and 26 at the end, with 3 fresh rows, the old study had 2
    // series begun at the switch and 26 - 20 - 3 = 3 in all, which the limit of 2 + 1 allows.
    const int before = ThumbnailsLoadThread::seriesBegun();
    model.setStudy(old);
    askAllDecorations(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return oldReports >= 1; }, 60000));
    const int oldBegunAtSwitch = ThumbnailsLoadThread::seriesBegun() - before;
    model.setStudy(fresh);
    askAllDecorations(model);
    const int freshRows = model.rowCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return freshReports >= freshRows; }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([] { return ThumbnailsLoadThread::liveCount() == 0; }, 60000));
    QCoreApplication::processEvents();

    EXPECT_TRUE(staleOrEarly.isEmpty()) << staleOrEarly.join(' ').toStdString();
    EXPECT_EQ(freshReports, freshRows);
    // The old loader finished at most the series it was in.
    const int oldBegun = ThumbnailsLoadThread::seriesBegun() - before - freshRows;
    EXPECT_LE(oldBegun, oldBegunAtSwitch + 1);
    EXPECT_GE(oldBegun, 1);
}

// The tiles let go of a study they no longer show (another medium opened)
// once the loader at work has ended: the requests that waited for it kept
// their study, its records and the files they read, until a loader for
// other tiles began.
TEST(ThumbnailsLoadThread, TilesLetGoOfAStudyNoLongerShown)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    ASSERT_TRUE(makeDerivedCtSeries(temp.path(), 3));
    QSharedPointer<StudyCollection> derived = scanFolder(temp.path());
    ASSERT_TRUE(derived);
    // A weak pointer sees the study go without keeping it alive.
    const QWeakPointer<Study> left = derived->studyAt(0);

    SeriesListModel model;
    // Passed straight from the collection: a local strong pointer would keep the study alive to
    // the end of the test and defeat the check.
    model.setStudy(derived->studyAt(0));
    // The first tile's request starts a loader; the others wait for it.
    askAllDecorations(model);
    ASSERT_TRUE(model.thumbnailContext()->runningLoader());
    // All three count as pending, including the series the loader has already been started for.
    ASSERT_EQ(model.thumbnailContext()->pendingCount(), 3);
    model.setStudy(QSharedPointer<Study>());
    derived.reset();
    ASSERT_TRUE(QTest::qWaitFor([] { return ThumbnailsLoadThread::liveCount() == 0; }, 60000));
    // Objects given to deleteLater are destroyed only when their DeferredDelete events are
    // handled. Sending these now drops any reference to the study such objects hold before the
    // weak pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(left.isNull());
}

// The child of the quit test: loads thumbnails and quits the application on
// the first report; prints when it quit and what the loaders had begun.
TEST(ThumbnailQuit, Child)
{
    // Set only by the parent test, to the folder to load. In an ordinary run of all the tests it
    // is empty and this test skips itself.
    const QString folder = qEnvironmentVariable("ORBILUX_THUMBNAIL_QUIT_CHILD");
    if (folder.isEmpty())
        GTEST_SKIP() << "run by ThumbnailQuit.QuittingWhileLoadingReturnsPromptly";
    const QSharedPointer<StudyCollection> collection = scanFolder(folder);
    ASSERT_TRUE(collection);
    SeriesListModel model;
    int begunAtQuit = -1;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] {
        // Reports may still arrive after the quit; only the first one may set the count and print
        // the time.
        if (begunAtQuit >= 0)
            return;
        begunAtQuit = ThumbnailsLoadThread::seriesBegun();
        std::printf("QUIT %lld\n", static_cast<long long>(monotonicMs()));
        // Standard output is a pipe here and so usually buffered in blocks; the flush gets the
        // line to the parent even if the child later hangs or crashes.
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    model.setStudy(collection->studyAt(0));
    askAllDecorations(model);
    QCoreApplication::exec();
    // After the quit, reports still queued and new requests start no loader.
    QCoreApplication::processEvents();
    askAllDecorations(model);
    QCoreApplication::processEvents();
    // The parent accepts this line only with exactly four words, so the word and the order of the
    // three numbers must change in both places together.
    std::printf("BEGUN %d %d %d\n", begunAtQuit, ThumbnailsLoadThread::seriesBegun(),
                ThumbnailsLoadThread::liveCount());
    std::fflush(stdout);
}

TEST(ThumbnailQuit, QuittingWhileLoadingReturnsPromptly)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    ASSERT_TRUE(makeDerivedCtSeries(temp.path(), 50));
    QProcess child;
    // Starts from the parent's own environment, so the child keeps settings such as library paths
    // and the Qt platform and gets just one variable more.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORBILUX_THUMBNAIL_QUIT_CHILD"), temp.path());
    child.setProcessEnvironment(environment);
    // The filter names the child test alone; without it the child would run this test as well and
    // start children of its own.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ThumbnailQuit.Child")});
    // The bound only guards a hang.
    ASSERT_TRUE(child.waitForFinished(120000));
    // Taken before the output is read and parsed, so that this work does not count as time the
    // child needed to exit.
    const qint64 exited = monotonicMs();
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();

    // The values of -1 survive when a line is missing from the output, and the assertions after
    // the loop then fail and print what the child wrote.
    qint64 quitAt = -1;
    int begunAtQuit = -1, begunAtEnd = -1, liveAtEnd = -1;
    // GoogleTest writes its own lines to the same output, so lines are picked by their first word
    // and the rest are passed over.
    for (const QString &line : output.split('\n')) {
        const QStringList words = line.split(' ');
        if (words.value(0) == "QUIT")
            quitAt = words.value(1).toLongLong();
        else if (words.value(0) == "BEGUN" && words.size() == 4) {
            begunAtQuit = words.at(1).toInt();
            begunAtEnd = words.at(2).toInt();
            liveAtEnd = words.at(3).toInt();
        }
    }
    ASSERT_GE(quitAt, 0) << output.toStdString();
    ASSERT_GE(begunAtQuit, 1) << output.toStdString();
    // Stopped: no series begun after the one in progress, far from all fifty.
    EXPECT_LE(begunAtEnd, begunAtQuit + 1);
    // Not implied by the check before it: with 49 series begun at the quit, that one would still
    // allow all 50.
    EXPECT_LT(begunAtEnd, 50);
    EXPECT_EQ(liveAtEnd, 0);
    const qint64 quitToExit = exited - quitAt;
    // The time is recorded in the test's results and printed, but held to no limit, so a slow
    // machine does not fail the test.
    RecordProperty("quit_to_exit_ms", static_cast<int>(quitToExit));
    std::printf("quit to exit: %lld ms (loaders had begun %d series at quit, %d at exit)\n",
                static_cast<long long>(quitToExit), begunAtQuit, begunAtEnd);
}
