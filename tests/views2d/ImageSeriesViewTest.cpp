#include "SeriesViewsFixtures.h"

#include "../dicom/ReadGate.h"

#include "DicomFileRead.h"
#include "DicomFolderScan.h"
#include "DicomFrameDecoder.h"
#include "DicomObject.h"
#include "ImageFrameSlider.h"
#include "ImageSeriesView.h"
#include "ImageView.h"
#include "KeptOriginals.h"
#include "PixelDataCache.h"
#include "ProgressIndicator.h"
#include "Series.h"
#include "SettingsStore.h"
#include "StudyCollection.h"

#include "../dicom/KilledSave.h"
#include "../dicom/SyntheticDicom.h"

#include <gtest/gtest.h>

#include <QProgressBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace SeriesViewsFixtures;

namespace {

class ImageSeriesViewTest : public testing::Test
{
protected:
    void TearDown() override
    {
        m_view.reset();
        SettingsStore *settings = SettingsStore::instance();
        for (const char *key : {"View/Image_scrolling", "View/Image_arrangement/Row_count",
                                "View/Image_arrangement/Column_count",
                                "Form/BaseImageForm/Wheel_operation",
                                "Form/BaseImageForm/Alt_wheel_operation"})
            settings->remove(QString::fromLatin1(key));
    }

    // A view of the first series of the study, loaded, in a rows x columns grid.
    ImageSeriesView *open(const QSharedPointer<Study> &study, int rows, int columns)
    {
        m_study = study;
        m_view.reset(new ImageSeriesView);
        QSignalSpy sorted(m_view.get(), &ImageSeriesView::seriesSortingFinished);
        m_view->setSeries(study, seriesUid(study, 0), 0);
        m_view->setArrangement(rows, columns);
        m_view->resize(600, 600);
        m_view->show();
        EXPECT_TRUE(waitFor([&] { return sorted.count() > 0; }));
        m_view->setSelected(true);
        // The loader's sort keeps the first image in view; tests start at 0.
        m_view->setStartImage(0, 0, -1);
        QCoreApplication::processEvents();
        return m_view.get();
    }

    void click(int cell, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ImageView *view = m_view->imageView(cell);
        ASSERT_NE(view, nullptr);
        QTest::mouseClick(view, Qt::LeftButton, modifiers, view->rect().center());
    }

    void wheel(int cell, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ImageView *view = m_view->imageView(cell);
        const QPoint local = m_view->mapFromGlobal(view->mapToGlobal(QPoint(10, 20)));
        QWheelEvent event(QPointF(local), QPointF(view->mapToGlobal(QPoint(10, 20))), QPoint(),
                          QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(m_view.get(), &event);
    }

    // What cell `cell` says once the look for a kept original, made on a
    // worker thread, has come back as `expected` (or the wait ran out).
    QString messageOnceLooked(int cell, const QString &expected)
    {
        waitFor([&] {
            m_view->updateImageLayers();
            return m_view->imageView(cell)->message() == expected;
        });
        return m_view->imageView(cell)->message();
    }

    QSharedPointer<Study> m_study;
    std::unique_ptr<ImageSeriesView> m_view;
};

} // namespace

TEST_F(ImageSeriesViewTest, ArrangementAndInnerWidgetName)
{
    ImageSeriesView *view = open(studyWithSeries(1, 10), 1, 1);
    QWidget *inner = view->imageView(0)->parentWidget();
    EXPECT_EQ(inner->objectName(), QStringLiteral("InnerWidgetBlack"));

    QSignalSpy changed(view, &ImageSeriesView::arrangementChanged);
    view->setArrangement(1, 1); // the current grid: nothing
    EXPECT_EQ(changed.count(), 0);

    view->setArrangement(2, 2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(view->imagesPerPage(), 4);
    EXPECT_EQ(inner->objectName(), QStringLiteral("InnerWidgetTransparent"));
    EXPECT_EQ(view->imageView(4), nullptr);
    EXPECT_EQ(view->imageView(3)->paintToolCount(), 14);
}

TEST_F(ImageSeriesViewTest, ClicksPageThroughATwoByTwoGrid)
{
    ImageSeriesView *view = open(studyWithSeries(1, 10), 2, 2);
    click(0);
    EXPECT_EQ(view->startImage(), 4);
    click(1, Qt::ControlModifier);
    EXPECT_EQ(view->startImage(), 0);
    click(0, Qt::ControlModifier); // first page, back: the last full page
    EXPECT_EQ(view->startImage(), 6);
    view->setStartImage(8, 0, -1);
    click(0); // last page: wraps
    EXPECT_EQ(view->startImage(), 0);
    EXPECT_EQ(view->imageScrollBar()->value(), 0);
}

TEST_F(ImageSeriesViewTest, AClickThatSelectsTheCellDoesNotPage)
{
    ImageSeriesView *view = open(studyWithSeries(1, 10), 2, 2);
    view->setSelected(false);
    QSignalSpy selected(view, &SeriesView::seriesViewSelected);
    click(0);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(view->startImage(), 0);
    // Selected, as the form marks it: the next click pages.
    view->setSelected(true);
    click(0);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(view->startImage(), 4);
}

TEST_F(ImageSeriesViewTest, ScrollingOneImageAtATime)
{
    SettingsStore::instance()->setValue(QStringLiteral("View/Image_scrolling"), 1);
    ImageSeriesView *view = open(studyWithSeries(1, 10), 2, 2);
    click(0);
    EXPECT_EQ(view->startImage(), 1);
    view->setStartImage(0, 0, -1);
    for (int expected : {-1, -2, -3, 6}) {
        click(3, Qt::ControlModifier);
        EXPECT_EQ(view->startImage(), expected);
    }
}

TEST_F(ImageSeriesViewTest, WheelPagesAndCtrlWheelZoomsAboutThePointer)
{
    ImageSeriesView *view = open(studyWithSeries(1, 10), 2, 2);
    wheel(0, -120); // the scroll bar moves by Qt's wheel lines
    const int page = view->imageScrollBar()->value();
    EXPECT_GT(page, 0);
    EXPECT_EQ(view->startImage(), page * 4);
    wheel(0, 0); // no turn: nothing
    EXPECT_EQ(view->startImage(), page * 4);

    ASSERT_EQ(view->zoom(), -1.0);
    const double fit = view->imageView(0)->effectiveZoom();
    wheel(1, 120, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view->zoom(), fit * 1.05);
    EXPECT_FLOAT_EQ(view->imageView(2)->zoom(), float(fit * 1.05));
    // A touch-pad's quarter notch zooms by a quarter notch.
    wheel(1, 30, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(view->zoom(), fit * 1.05 * std::pow(1.05, 0.25));
}

TEST_F(ImageSeriesViewTest, SlidersShowOnlyWithFramesOrPhases)
{
    ImageSeriesView *view = open(studyWithSeries(1, 4), 1, 1);
    EXPECT_FALSE(view->frameSlider()->isVisible());
    EXPECT_FALSE(view->phaseSlider()->isVisible());
    EXPECT_FALSE(view->progressBar()->isVisible());
    EXPECT_FALSE(view->isLoading());
}

TEST_F(ImageSeriesViewTest, DisplayStateKeepsOneWindowPerMode)
{
    ImageSeriesView *view = open(studyWithSeries(1, 4), 1, 1);
    view->setWindowLevel(WindowLevel(50, 500));
    view->setDsaMask(0, false);
    EXPECT_EQ(view->displayMode(), 1);
    view->setWindowLevel(WindowLevel(-10, 100));
    EXPECT_EQ(view->windowLevel().width(), 100);
    view->setDsaMask(-1, false);
    EXPECT_EQ(view->displayMode(), 0);
    EXPECT_EQ(view->windowLevel().width(), 500);
    EXPECT_TRUE(view->setAdcMode(true, 2.0));
    EXPECT_EQ(view->displayMode(), 2);
    EXPECT_FALSE(view->windowLevel().isValid());

    const int config = view->renderConfigId();
    view->setRenderConfigId(987654); // unknown: refused
    EXPECT_EQ(view->renderConfigId(), config);
    EXPECT_TRUE(view->unitText(0).isEmpty()); // MR
    view->flip(Qt::ZAxis, true);
    EXPECT_FALSE(view->isFlipped(Qt::ZAxis));
}

// Every cell's corner texts come from the modality's template with the
// series' window and the image number over the series' image count.
TEST_F(ImageSeriesViewTest, CornerTextsCarryTheWindowAndTheImageCount)
{
    ImageSeriesView *view = open(studyWithSeries(1, 4), 2, 2);
    view->setWindowLevel(WindowLevel(-50.7f, 500.9f));
    view->updateImageLayers();
    for (int cell = 0; cell < 4; ++cell) {
        const ImageView *image = view->imageView(cell);
        EXPECT_EQ(image->shownTexts(ImageView::TopRight),
                  QStringList({ QStringLiteral("W/L: 500 / -50"), QStringLiteral("Zoom: Fit") })) << cell;
        EXPECT_TRUE(image->shownTexts(ImageView::BottomLeft)
                            .contains(QStringLiteral("Image No.: %1/4").arg(image->frameInfo().instanceNumber)))
                << cell;
    }
}

TEST_F(ImageSeriesViewTest, WithoutASeriesEverythingIsEmpty)
{
    ImageSeriesView view;
    view.setArrangement(2, 2);
    EXPECT_EQ(view.rowCount(), 0);
    EXPECT_EQ(view.imageView(0), nullptr);
    EXPECT_FALSE(view.frameRef().isValid());
    EXPECT_FALSE(view.frameImage(0).isValid());
    EXPECT_EQ(view.sizeHint(), QSize(100, 100));
    view.scrollBy(4);
    EXPECT_EQ(view.startImage(), 0);
}

TEST_F(ImageSeriesViewTest, UnknownSeriesAndPositionsOutOfRangeShowEmptyCells)
{
    const QSharedPointer<Study> study = studyWithSeries(1, 6);
    ImageSeriesView unknown;
    unknown.setSeries(study, QStringLiteral("9.1.77"), 0);
    unknown.show();
    EXPECT_FALSE(unknown.isLoading());
    EXPECT_EQ(unknown.imageView(0), nullptr);
    EXPECT_TRUE(unknown.titleText().isEmpty());
    EXPECT_TRUE(unknown.imageScrollBar()->isHidden());
    EXPECT_TRUE(unknown.phaseSlider()->isHidden());
    EXPECT_TRUE(unknown.frameSlider()->isHidden());

    ImageSeriesView *view = open(study, 2, 2);
    struct Case { int start, phase; };
    for (const Case &c : {Case{6, 0}, Case{-4, 0}, Case{0, 3}}) {
        view->setStartImage(c.start, c.phase, -1);
        view->updateImageLayers();
        for (int cell = 0; cell < 4; ++cell) {
            EXPECT_FALSE(view->imageView(cell)->frameRef().isValid())
                    << c.start << "/" << c.phase << " cell " << cell;
        }
    }
    view->setStartImage(4, 0, -1);
    view->updateImageLayers();
    EXPECT_TRUE(view->imageView(1)->frameRef().isValid());
    EXPECT_FALSE(view->imageView(2)->frameRef().isValid()); // past the sixth image
}

// Records whose files are missing (a DICOMDIR naming files the medium lacks):
// each cell of such a frame says the image cannot be loaded instead of
// showing black; cells past the series' end stay empty and silent.
TEST_F(ImageSeriesViewTest, FramesWithoutFilesSayTheImageCannotBeLoaded)
{
    const QSharedPointer<Study> study = studyWithSeries(1, 6);
    for (int i = 0; i < 6; ++i)
        study->seriesAt(0)->objectAt(i)->setFilePath(QStringLiteral("/nonexistent/IM%1").arg(i));
    ImageSeriesView *view = open(study, 2, 2);
    view->setStartImage(4, 0, -1);
    view->updateImageLayers();
    for (int cell = 0; cell < 4; ++cell) {
        EXPECT_EQ(view->imageView(cell)->message(),
                  cell < 2 ? QStringLiteral("The image cannot be loaded") : QString())
            << cell;
    }
}

// A hard-linked file a killed save left behind, shown through its other
// name in another folder, says where the save kept its original beside the
// name it saved.
TEST_F(ImageSeriesViewTest, AFileLeftByAKilledSaveIsNamedThroughItsOtherName)
{
    ASSERT_NE(PixelDataCache::create(), nullptr);
    ASSERT_TRUE(DicomObject::registerCacheTypes());
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("saved")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("other")));
    const KilledSave::Left left = KilledSave::leave(dir.filePath(QStringLiteral("saved")), QStringLiteral("IM1"),
                                                    QByteArray(), QStringLiteral("Ab12Cz"), true);
    ASSERT_FALSE(left.file.isEmpty());
    if (!KilledSave::markAndLink(left, dir.filePath(QStringLiteral("other/IM1")))) {
        PixelDataCache::destroy();
        GTEST_SKIP() << "the file system keeps no user attributes";
    }
    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(dir.filePath(QStringLiteral("other")), &collection, nullptr));
    ASSERT_EQ(collection.objectCount(), 1);
    open(collection.studyAt(0), 1, 1);
    const QString expected = QStringLiteral("The image may be damaged\nan unfinished save kept its original in ")
                             + left.original + QStringLiteral("; the new content it wrote is in ") + left.newContent
                             + KilledSave::putBackHint();
    EXPECT_EQ(messageOnceLooked(0, expected), expected);
    m_view.reset();
    m_study.reset();
    PixelDataCache::destroy();
}

namespace {

// Whether a look for a kept original was made on the GUI thread.
std::atomic<bool> s_lookedOnGuiThread{false};

void notedLook(const QString &)
{
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        s_lookedOnGuiThread = true;
}

} // namespace

// A file a killed save left behind says where the save kept its original,
// so that the user can put it back, whether it no longer reads or reads with
// half its pixels wrong. Its folder is looked at once while the file stays
// as it is, not on every update; put back, the file shows no word. The look
// lists folders and opens and parses files, which a slow disk or a planted
// file may make long: it is never made on the GUI thread, neither for the
// view's word nor for the refusal of a frame the paint decodes.
TEST_F(ImageSeriesViewTest, AFileLeftByAKilledSaveNamesTheOriginalKeptBesideIt)
{
    struct Case
    {
        const char *what;
        bool readable;
        QString shown;
    };
    const Case cases[] = {
        {"its pixels short of its header", false, QStringLiteral("The image cannot be loaded")},
        {"its pixels shifted, reading whole", true, QStringLiteral("The image may be damaged")},
    };
    ASSERT_NE(PixelDataCache::create(), nullptr);
    ASSERT_TRUE(DicomObject::registerCacheTypes());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const KilledSave::Left left =
            KilledSave::leave(dir.path(), QStringLiteral("IM1"), QByteArray(), QStringLiteral("Ab12Cz"), c.readable);
        ASSERT_FALSE(left.file.isEmpty());
        StudyCollection collection;
        ASSERT_TRUE(DicomUtils::createStudyListByFolder(dir.path(), &collection, nullptr));
        ASSERT_EQ(collection.objectCount(), 1);
        s_lookedOnGuiThread = false;
        KeptOriginals::setLookObserver(notedLook);
        ImageSeriesView *view = open(collection.studyAt(0), 1, 1);
        view->updateImageLayers();
        const QString expected = c.shown + QStringLiteral("\nan unfinished save kept its original in ") + left.original
                                 + QStringLiteral("; the new content it wrote is in ") + left.newContent
                                 + KilledSave::putBackHint();
        EXPECT_EQ(messageOnceLooked(0, expected), expected);
        EXPECT_EQ(view->imageView(0)->layerImage(0).isValid(), c.readable);

        // Not listed again for another update.
        ASSERT_TRUE(QFile::copy(left.original, dir.filePath(QStringLiteral(".IM1.orbilux-original~Later1"))));
        view->updateImageLayers();
        EXPECT_EQ(view->imageView(0)->message(), expected);

        ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral(".IM1.orbilux-original~Later1"))));
        ASSERT_TRUE(QFile::remove(left.file));
        ASSERT_TRUE(QFile::rename(left.original, left.file));
        view->updateImageLayers();
        EXPECT_EQ(view->imageView(0)->message(), QString());
        KeptOriginals::setLookObserver(nullptr);
        EXPECT_FALSE(s_lookedOnGuiThread);
        m_view.reset();
        m_study.reset();
    }
    PixelDataCache::destroy();
}

namespace {

// A study of one series whose single record names a multi-frame file and
// has read nothing of it, as a DICOMDIR's records come.
QSharedPointer<Study> unreadMultiFrameStudy(const QString &path, bool statesWindow)
{
    using namespace SyntheticDicom;
    QByteArray dataset = imageHeader(8, 8, 1, 8, "3");
    if (statesWindow)
        dataset += element(0x0028, 0x1050, "DS", "100") + element(0x0028, 0x1051, "DS", "200");
    QByteArray pixels(3 * 64, '\0');
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = char(i % 251);
    dataset += element(0x7FE0, 0x0010, "OB", pixels);
    if (!writeFile(path, part10("1.2.840.10008.1.2.1", dataset)))
        return QSharedPointer<Study>();
    QSharedPointer<Study> study(new Study(QStringLiteral("1.2.826.0.1.3680043.10.999.2"), nullptr));
    QSharedPointer<Series> series = Study::getOrCreateSeries(study, QStringLiteral("1.2.826.0.1.3680043.10.999.3"));
    series->setModality(QStringLiteral("OT"));
    auto *object = new DicomObject(QStringLiteral("1.2.826.0.1.3680043.10.999.1"), 1);
    object->setFilePath(path);
    series->addObject(object);
    return study;
}

} // namespace

// Opening a series whose first frame is not decoded yet reads and decodes
// nothing on the GUI thread, however long its file takes (a DICOMDIR's
// record of an enhanced file of thousands of frames reads its whole header
// first): the cell stays empty under the series' progress until the loader
// brings the frame and its window. A frame decoded before, by another view,
// shows at once.
TEST_F(ImageSeriesViewTest, OpeningASeriesLeavesItsFirstFrameToTheLoader)
{
    struct Case
    {
        const char *what;
        bool statesWindow;
        bool decodedBefore;
    };
    const Case cases[] = {
        {"a window in the file", true, false},
        {"a window of the frame's values", false, false},
        {"the frame decoded before", true, true},
    };
    ASSERT_NE(PixelDataCache::create(), nullptr);
    ASSERT_TRUE(DicomObject::registerCacheTypes());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        m_study = unreadMultiFrameStudy(dir.filePath(QStringLiteral("IM1")), c.statesWindow);
        ASSERT_TRUE(m_study);
        if (c.decodedBefore) {
            DicomObject *object = m_study->seriesAt(0)->objectAt(0);
            ASSERT_NE(object->lockFramePixelData(0).constData(), nullptr);
        }
        {
            ReadGate gate;
            m_view.reset(new ImageSeriesView);
            QSignalSpy sorted(m_view.get(), &ImageSeriesView::seriesSortingFinished);
            QElapsedTimer opening;
            opening.start();
            m_view->setSeries(m_study, seriesUid(m_study, 0), 0);
            EXPECT_LT(opening.elapsed(), 10000);
            m_view->resize(300, 300);
            m_view->show();
            m_view->updateImageLayers();
            ImageView *cell = m_view->imageView(0);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->layerImage(0).isValid(), c.decodedBefore);
            EXPECT_EQ(cell->message(), QString());
            if (!c.decodedBefore) {
                // The loader is held in its read; the series shows its progress.
                EXPECT_TRUE(waitFor([&] { return ReadGate::heldCount() > 0; }, 20000));
                QCoreApplication::processEvents();
                m_view->updateImageLayers();
                EXPECT_FALSE(cell->layerImage(0).isValid());
                auto *progress = m_view->findChild<ProgressIndicator *>();
                ASSERT_NE(progress, nullptr);
                EXPECT_FALSE(progress->isHidden());
            }
            ReadGate::release();
            // The loader's report asks for the repaint that shows the frame.
            EXPECT_TRUE(waitFor(
                [&] {
                    if (m_view->layersDirty())
                        m_view->updateImageLayers();
                    return cell->layerImage(0).isValid();
                },
                20000));
            EXPECT_TRUE(waitFor([&] { return sorted.count() > 0; }, 20000));
            EXPECT_FALSE(ReadGate::onGuiThread);
            // Its three frames on the frame slider, and the window of the file
            // or of its values.
            EXPECT_EQ(m_view->frameSlider()->maximum(), 2);
            EXPECT_TRUE(m_view->defaultWindowLevel().isValid());
        }
        m_view.reset();
        m_study.reset();
    }
    PixelDataCache::destroy();
}
