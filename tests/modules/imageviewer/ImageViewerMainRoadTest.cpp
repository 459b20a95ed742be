/*
 * Opens the first series of the sample DICOMDIR whose representative object states a window, and
 * checks the viewer against the file itself. The expected window values come from the external
 * dcmdump program, so they do not depend on the reader under test. Both tests register the codecs,
 * build the study list, pick the series and make its form object. The first then opens the form
 * and looks at the window and the rendered pixels; the second stops after createContent and
 * watches the shared pixel cache. Both close the form and let the collection go before the codecs
 * are cleaned up.
 */
#include "ImageViewerFixtures.h"

#include "../../common/TestData.h"

#include "CpuBudget.h"
#include "DcmImageFormObject.h"
#include "DicomCodecs.h"
#include "DicomDirReader.h"
#include "DicomObject.h"
#include "FormObjectFactory.h"
#include "ImageView.h"
#include "PixelDataCache.h"
#include "PixelDataHandle.h"
#include "StudyCollection.h"

#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

namespace {

// One value of the file as DCMTK's dcmdump prints it; empty when absent.
QString dumpedValue(const QString &file, const char *tag)
{
    QProcess dump;
    dump.start(QStringLiteral("dcmdump"), {QStringLiteral("-q"), QStringLiteral("+P"), QString::fromLatin1(tag), file});
    // A dcmdump that cannot be started gives the same empty string as an absent tag, and
    // findWindowedSeries then finds no series.
    if (!dump.waitForFinished(30000))
        return QString();
    const QString line = QString::fromLatin1(dump.readAllStandardOutput());
    // A value of 40\400 is printed as [40\400] and gives "40". Without a '[' open is -1, so both
    // positions are tested before the text is cut.
    const int open = line.indexOf(QLatin1Char('['));
    const int close = line.indexOf(QLatin1Char(']'), open);
    if (open < 0 || close < 0)
        return QString();
    // The first of several values.
    return line.mid(open + 1, close - open - 1).section(QLatin1Char('\\'), 0, 0).trimmed();
}

// The first series of the sample DICOMDIR whose shown object states its window.
bool findWindowedSeries(StudyCollection &collection, QSharedPointer<Study> &study, QString &seriesUid, QString &file)
{
    for (int s = 0; s < collection.count(); ++s) {
        const QSharedPointer<Study> candidate = collection.studyAt(s);
        for (int i = 0; i < candidate->seriesCount(); ++i) {
            const QSharedPointer<Series> series = candidate->seriesAt(i);
            DicomObject *shown = series ? series->representativeObject() : nullptr;
            // The null check comes first because filePath() is read from the object. A dcmdump
            // process runs for each series tried, until one has a window center (0028,1050).
            if (!shown || dumpedValue(shown->filePath(), "0028,1050").isEmpty())
                continue;
            // The output arguments are set on success alone; a failed search leaves them as they
            // were.
            study = candidate;
            seriesUid = series->seriesInstanceUid();
            file = shown->filePath();
            return true;
        }
    }
    return false;
}

} // namespace

TEST_F(ImageViewerTest, SeriesOfTheSampleDicomDirShowsItsFirstImageAtItsWindow)
{
    DicomUtils::registerCodecs();
    {
        StudyCollection collection;
        ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(pydicomTestFile(QStringLiteral("dicomdirtests")),
                                                          &collection, nullptr));
        QSharedPointer<Study> study;
        QString seriesUid;
        QString file;
        ASSERT_TRUE(findWindowedSeries(collection, study, seriesUid, file));

        const QSharedPointer<BaseFormObject> object =
                createSeriesFormObject(study, seriesUid, 0, nullptr, QStringLiteral("DICOMDIR"));
        ASSERT_TRUE(object && object->typeNames().contains(QStringLiteral("DCM_IMAGE_FORM_OBJECT")));
        ImageViewerForm *form = openForm({object});
        ASSERT_NE(form, nullptr);
        ASSERT_EQ(form->studyViews().size(), 1);
        ImageSeriesView *view = cell(form->studyViews().first(), 0);
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->series()->seriesInstanceUid(), seriesUid);
        if (view->isLoading()) {
            // The spy is connected before wait() runs the event loop, so a sort that ends during
            // the wait is noticed.
            QSignalSpy sorted(view, &ImageSeriesView::seriesSortingFinished);
            ASSERT_TRUE(sorted.wait(60000));
        }
        // Handles events still queued after the sort, before the window is read and the view is
        // drawn.
        QCoreApplication::processEvents();

        // The default window is the representative object's stored one.
        const WindowLevel window = view->defaultWindowLevel();
        EXPECT_DOUBLE_EQ(window.center(), dumpedValue(file, "0028,1050").toDouble());
        EXPECT_DOUBLE_EQ(window.width(), dumpedValue(file, "0028,1051").toDouble());

        ImageView *first = view->imageView(0);
        ASSERT_NE(first, nullptr);
        // Compared with the series' own first frame, not with file: the representative object need
        // not be the first image.
        EXPECT_EQ(first->frameRef().objectUid(), view->series()->imageFrameRef(0).objectUid());
        // The image layers alone: corner texts are light too.
        const QImage shown = first->renderToImage(first->size(), first->viewTransform(), false);
        ASSERT_FALSE(shown.isNull());
        int bright = 0;
        // Every second pixel of every second row is sampled, so a 512 x 512 picture gives 65536
        // samples, of which more than 100 must be brighter than 40 of 255.
        for (int y = 0; y < shown.height(); y += 2) {
            for (int x = 0; x < shown.width(); x += 2) {
                if (qGray(shown.pixel(x, y)) > 40)
                    ++bright;
            }
        }
        EXPECT_GT(bright, 100) << "the first image's pixels are not shown";
        closeForm();
    }
    DicomUtils::cleanupCodecs();
}

// With a second CPU the frame the view will show first is decoded, its header
// read, while the form builds its content and before its studies open; the
// event loop does not run meanwhile.
TEST_F(ImageViewerTest, TheFirstImageDecodesWhileTheFormBuildsItsContent)
{
    // Skipped before the codecs are registered, so there is nothing to undo.
    if (CpuBudget::threads() < 2)
        GTEST_SKIP() << "one usable CPU: nothing is decoded ahead";
    DicomUtils::registerCodecs();
    {
        StudyCollection collection;
        ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(pydicomTestFile(QStringLiteral("dicomdirtests")),
                                                          &collection, nullptr));
        QSharedPointer<Study> study;
        QString seriesUid;
        QString file;
        ASSERT_TRUE(findWindowedSeries(collection, study, seriesUid, file));
        const QSharedPointer<Series> series = study->series(seriesUid);
        const QSharedPointer<BaseFormObject> object =
                createSeriesFormObject(study, seriesUid, 0, nullptr, QStringLiteral("DICOMDIR"));
        const auto image = qSharedPointerDynamicCast<DcmImageFormObject>(object);
        ASSERT_TRUE(image);
        const DicomFrameRef first = ImageSeriesView::openingFrame(*series, image->imageIdx());
        DicomObject *shown = series->object(first.objectUid());
        ASSERT_NE(shown, nullptr);
        // The starting point: were the object loaded already, isLoaded() below would prove
        // nothing.
        ASSERT_FALSE(shown->isLoaded());

        // Made through the registry instead of openForm, because the test has to stop between
        // createContent and the opening of the studies.
        m_form.reset(qobject_cast<ImageViewerForm *>(
                ModuleRegistry::instance()->createForm(QStringLiteral("IMAGE_VIEWER_FORM"), {object})));
        ASSERT_NE(m_form, nullptr);
        m_form->createContent();
        auto decoded = [&] {
            // A negative frame number is looked up as frame 0. The object must be loaded and its
            // pixels cached before the wait ends.
            PixelDataHandle handle = PixelDataCache::instance()->find(shown->framePixelDataKey(std::max(first.frame(), 0)));
            return shown->isLoaded() && handle.constData() != nullptr;
        };
        // The bound only catches a hang.
        for (int waited = 0; !decoded() && waited < 60000; waited += 5)
            QThread::msleep(5);
        // The loop sleeps without handling events, so the decoding has to finish on another
        // thread. It also ends at its bound, so the result is asked for once more.
        EXPECT_TRUE(decoded());
        EXPECT_TRUE(m_form->studyViews().isEmpty());
        closeForm();
    }
    DicomUtils::cleanupCodecs();
}
