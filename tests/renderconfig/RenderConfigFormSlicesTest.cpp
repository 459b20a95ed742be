// The slice preview of the editor form and the histograms behind its charts,
// on pydicom's real files; numpy over pydicom's pixel_array is the oracle.
#include "DicomCodecs.h"
#include "DicomFolderScan.h"
#include "RenderConfigUiFixtures.h"

#include "ActionGroup.h"
#include "BaseControllerTool.h"
#include "ChartView.h"
#include "DicomObject.h"
#include "ImageSeriesView.h"
#include "ImageView.h"
#include "LogCapture.h"
#include "PixelDataCache.h"
#include "RampChart.h"
#include "RenderConfigForm.h"
#include "RenderConfigFormObject.h"
#include "RenderConfigSelectPanel.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "TestData.h"
#include "ToolAction.h"
#include "WindowLevelPreset.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>

#include <memory>

namespace {

// Counts of pydicom's stored values, value - lo per line with its count,
// zero counts left out.
const char kBincountScript[] = R"(
import sys, numpy, pydicom
ds = pydicom.dcmread(sys.argv[1])
lo = int(sys.argv[2])
counts = numpy.bincount((ds.pixel_array.astype(numpy.int64) - lo).ravel())
for k in numpy.nonzero(counts)[0]:
    print(k, counts[k])
)";

// rtdose.dcm's 32-bit frames stored as CT images.
const char kRtDoseAsCtScript[] = R"(
import sys, pydicom
ds = pydicom.dcmread(sys.argv[1])
ds.SOPClassUID = '1.2.840.10008.5.1.4.1.1.2'
ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
ds.Modality = 'CT'
ds.save_as(sys.argv[2])
)";

// CT_small.dcm with a rescale slope of 1000: real-world values over 65 million.
const char kSteepCtScript[] = R"(
import sys, pydicom
ds = pydicom.dcmread(sys.argv[1])
ds.RescaleSlope = 1000
ds.save_as(sys.argv[2])
)";

// The rescaled values of a block of rows and columns (inclusive), counted
// from the lowest real-world value: value - first per line with its count.
const char kRegionBincountScript[] = R"(
import sys, numpy, pydicom
ds = pydicom.dcmread(sys.argv[1])
first, r0, r1, c0, c1 = (int(a) for a in sys.argv[2:7])
slope = float(getattr(ds, 'RescaleSlope', 1) or 1)
intercept = float(getattr(ds, 'RescaleIntercept', 0))
block = ds.pixel_array[r0:r1 + 1, c0:c1 + 1].astype(numpy.float64) * slope + intercept
counts = numpy.bincount((numpy.rint(block).astype(numpy.int64) - first).ravel())
for k in numpy.nonzero(counts)[0]:
    print(k, counts[k])
)";

// Reads lines such as "1000 7" as key 1000 with count 7. The empty piece after the last line break
// has no second field and is skipped. Values that do not occur have no key, so callers ask with a
// default of 0.
QMap<int, int> parseCounts(const QByteArray &output)
{
    QMap<int, int> counts;
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2)
            counts.insert(fields[0].toInt(), fields[1].toInt());
    }
    return counts;
}

// Counts the stored values of a file with numpy. Keys are offsets from low, so with low = -32768
// the stored value 0 has the key 32768. numpy.bincount takes no negative numbers, so low must not
// exceed the smallest value.
QMap<int, int> numpyBincount(const QString &file, int low)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(kBincountScript), file, QString::number(low)});
    // The wait also fails if python3 cannot be started. The empty map then stops the test at its
    // own check for an empty result.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << python.readAllStandardError().toStdString();
        return {};
    }
    return parseCounts(python.readAllStandardOutput());
}

QMap<int, int> numpyRegionBincount(const QString &file, int first, int r0, int r1, int c0, int c1)
{
    QProcess python;
    QStringList arguments{QStringLiteral("-c"), QString::fromLatin1(kRegionBincountScript), file};
    // The order has to match the one in which the script unpacks its arguments: the lowest value,
    // then first and last row, then first and last column.
    for (int value : {first, r0, r1, c0, c1})
        arguments << QString::number(value);
    python.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << python.readAllStandardError().toStdString();
        return {};
    }
    return parseCounts(python.readAllStandardOutput());
}

// A move to a screen position of the view, a press and its release there, as
// the view hands them to the active tool.
void pressAt(BaseControllerTool *tool, ImageView *view, const QPointF &position)
{
    // The events go straight to the tool's handlers and not through the window system. One call
    // sets one corner of a region, so a rectangle takes two calls.
    QMouseEvent move(QEvent::MouseMove, position, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    tool->mouseMoveEvent(view, &move);
    QMouseEvent press(QEvent::MouseButtonPress, position, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    tool->mousePressEvent(view, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, position, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    tool->mouseReleaseEvent(view, &release);
}

// Polls a condition while events keep running, since loading and painting need the event loop. The
// condition is tested before the clock, so one that already holds returns at once. False means
// that the time ran out.
bool waitFor(const std::function<bool()> &done, int milliseconds = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Scans real files into a study and opens the form on the first image. scan() or scanDerived()
// must come before open(), because the form object takes its study from the last scan.
class RenderConfigFormSlicesTest : public RenderConfigUiTest
{
protected:
    void SetUp() override
    {
        RenderConfigUiTest::SetUp();
        // The cache has to exist before the types it holds are registered. If one of these
        // assertions fails, GoogleTest skips the test body.
        ASSERT_NE(PixelDataCache::create(), nullptr);
        ASSERT_TRUE(DicomObject::registerCacheTypes());
        DicomUtils::registerCodecs();
    }

    void TearDown() override
    {
        // Takes things down from the user to the used: first the form with its preview, then
        // objects waiting for deferred deletion, then the studies, and only after them the codecs
        // and the cache.
        m_form.reset();
        flushDeletions();
        m_collection.reset();
        DicomUtils::cleanupCodecs();
        PixelDataCache::destroy();
        RenderConfigUiTest::TearDown();
    }

    // The study of one pydicom file, scanned from a folder of its own.
    QSharedPointer<Series> scan(const QString &name)
    {
        // Each file gets its own folder, so that a scan finds exactly one study there. Copying
        // leaves the installed test file untouched.
        const QString folder = m_folder.filePath(name + QStringLiteral(".d"));
        QDir().mkpath(folder);
        QFile::copy(pydicomTestFile(name), QDir(folder).filePath(name));
        return scanFolder(folder);
    }

    // The object a viewer hands over for the series' first image.
    RenderConfigFormObject *newObject(const QSharedPointer<Series> &series) const
    {
        // Returns a plain pointer without an owner, so each caller decides who keeps the object.
        // It describes the study of the latest scan and needs a valid series.
        auto *object = new RenderConfigFormObject;
        object->setStudy(m_study);
        object->setSeriesUID(series->seriesInstanceUid());
        object->setImageIdx(series->firstFrameRef());
        object->setObjectType(1);
        return object;
    }

    // A file derived from a pydicom file by a script (source, target).
    QSharedPointer<Series> scanDerived(const QString &name, const char *script, const QString &source)
    {
        const QString folder = m_folder.filePath(name + QStringLiteral(".d"));
        QDir().mkpath(folder);
        QProcess python;
        // With -c the script sees the source file as its first argument and the target as its
        // second.
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromLatin1(script), pydicomTestFile(source),
                      QDir(folder).filePath(name)});
        if (!python.waitForFinished(60000) || python.exitCode() != 0) {
            ADD_FAILURE() << python.readAllStandardError().toStdString();
            return QSharedPointer<Series>();
        }
        return scanFolder(folder);
    }

    QSharedPointer<Series> scanFolder(const QString &folder)
    {
        // A new scan replaces the collection and the study of the one before. That is why tests
        // that scan twice close their form in between.
        m_collection = std::make_unique<StudyCollection>();
        // Anything other than exactly one study gives a null series, which the tests check before
        // they go on.
        if (!DicomUtils::createStudyListByFolder(folder, m_collection.get(), nullptr) || m_collection->count() != 1)
            return QSharedPointer<Series>();
        m_study = m_collection->studyAt(0);
        return m_study->seriesAt(0);
    }

    QSharedPointer<RenderConfigFormObject> objectFor(const QSharedPointer<Series> &series) const
    {
        return QSharedPointer<RenderConfigFormObject>(newObject(series));
    }

    // Builds the form on a series in the order that it needs: mode and form objects first, then
    // content, then initialization. Calling it again replaces the form that was open.
    RenderConfigForm *open(const QSharedPointer<Series> &series, bool embedded = false)
    {
        m_object = objectFor(series);
        m_form = std::make_unique<RenderConfigForm>(-1);
        m_form->setEmbedded(embedded);
        m_form->setFormObjects({m_object.staticCast<BaseFormObject>()});
        m_form->createContent();
        m_form->initialize();
        m_form->resize(1000, 700);
        m_form->show();
        return m_form.get();
    }

    // Members are destroyed from the last to the first. The order here therefore keeps the folder
    // with the files longest and lets the form go first.
    QTemporaryDir m_folder;
    std::unique_ptr<StudyCollection> m_collection;
    QSharedPointer<Study> m_study;
    QSharedPointer<RenderConfigFormObject> m_object;
    std::unique_ptr<RenderConfigForm> m_form;
};

} // namespace

// Compares every bin of the form's histogram with numpy's counts, once for a normal and once for
// an embedded form.
TEST_F(RenderConfigFormSlicesTest, VolumeHistogramCountsThePreviewedFrame)
{
    const QSharedPointer<Series> series = scan(QStringLiteral("CT_small.dcm"));
    ASSERT_TRUE(series);
    int low = 0, high = 0;
    series->valueRange(low, high);
    ASSERT_EQ(low, -32768);
    ASSERT_EQ(high, 32767);

    for (bool embedded : {false, true}) {
        SCOPED_TRACE(embedded ? "embedded" : "normal");
        RenderConfigForm *form = open(series, embedded);
        // The view keeps charts that belong to no configuration under numbers: 0 is the histogram
        // of the whole frame, 1 that of a marked region.
        RampChart *volume = form->chartView()->commonChart(0);
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->name(), QStringLiteral("Volume"));
        EXPECT_EQ(volume->pen().color(), QColor(Qt::blue));
        EXPECT_EQ(volume->brushColor(), QColor(Qt::lightGray));
        EXPECT_TRUE(volume->hasOwnVerticalScale());
        // One point for each value the series could hold, from -32768 to 32767, whether or not it
        // occurs.
        ASSERT_EQ(volume->pointCount(), 65536);
        // Bins are counted by stored value but placed by real-world value: -32768 - 1024 = -33792.
        EXPECT_EQ(volume->point(0).x(), -33792.0) << "the intercept -1024 applied";
        EXPECT_EQ(form->absoluteFrameWidth(), 65535);
        // The real-world range is -33792 to 31743. Its width is 65535 and its middle is -2049 / 2
        // = -1024.5.
        EXPECT_DOUBLE_EQ(form->absoluteFrameCenter(), -1024.5);
        EXPECT_DOUBLE_EQ(form->chartView()->visibleCenter(), -1024.5);

        const QMap<int, int> expected = numpyBincount(pydicomTestFile(QStringLiteral("CT_small.dcm")), low);
        ASSERT_FALSE(expected.isEmpty());
        // The heights are scaled by the largest count, so the tallest bin reaches 1. With a
        // largest count of 200, a bin of 50 would stand at 0.25.
        const int largest = *std::max_element(expected.cbegin(), expected.cend());
        int mismatches = 0;
        // Bin k of the chart and key k of the map mean the same stored value, low + k. Mismatches
        // are only counted, so a failure prints one line and not thousands.
        for (int k = 0; k < volume->pointCount(); ++k) {
            const int count = expected.value(k, 0);
            if (volume->pointStyle(k).value != count || volume->point(k).y() != double(count) / largest)
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// A histogram has one bin for each possible value, which is out of the question for 32-bit data.
// The form must do without it, say so once in the log and keep working.
TEST_F(RenderConfigFormSlicesTest, ThirtyTwoBitDataGetsNoHistogramButAWarning)
{
    // rtdose.dcm as the DICOM layer reads it is no image object: the series
    // falls back to the modality's range and the frame cannot be counted.
    const QSharedPointer<Series> dose = scan(QStringLiteral("rtdose.dcm"));
    ASSERT_TRUE(dose);
    RenderConfigForm *form = open(dose);
    RampChart *volume = form->chartView()->commonChart(0);
    // Either no chart or an empty one will do for a series whose frame cannot be counted.
    EXPECT_TRUE(!volume || volume->pointCount() == 0);
    // The form must be gone before the next scan replaces the collection and study it was opened
    // on.
    m_form.reset();

    // The same 32-bit pixels as CT images: stored values 0 to 2^31 - 1.
    const QSharedPointer<Series> series = scanDerived(QStringLiteral("derived_rtdose_as_ct.dcm"), kRtDoseAsCtScript,
                                                         QStringLiteral("rtdose.dcm"));
    ASSERT_TRUE(series);
    int low = 0, high = 0;
    series->valueRange(low, high);
    ASSERT_EQ(low, 0);
    ASSERT_EQ(high, 2147483647);
    // The capture starts just before the form opens, so it holds only what opening this series
    // writes.
    LogCapture log;
    form = open(series);
    // The range 0 to 2147483647 would need 2147483648 bins, a number that does not even fit into
    // an int.
    EXPECT_EQ(form->chartView()->commonChart(0), nullptr);
    EXPECT_EQ(form->absoluteFrameWidth(), 4096) << "the frame keeps its default";
    const QStringList warnings = log.linesContaining(series->seriesInstanceUid());
    // Exactly one line may name the series: silence would hide the missing histogram, and repeats
    // would fill the log.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("WARN "))) << warnings.first().toStdString();
}

// The form object names a series that the study does not contain. The form still has to
// initialize, without a histogram and with its default frame.
TEST_F(RenderConfigFormSlicesTest, NoSeriesNoHistogram)
{
    const QSharedPointer<Series> series = scan(QStringLiteral("CT_small.dcm"));
    ASSERT_TRUE(series);
    m_object = objectFor(series);
    // The wrong UID must be set before the form gets the object, which is why the form is built
    // here by hand and not by open().
    m_object->setSeriesUID(QStringLiteral("9.9.9"));
    m_form = std::make_unique<RenderConfigForm>(-1);
    m_form->setFormObjects({m_object.staticCast<BaseFormObject>()});
    m_form->createContent();
    m_form->initialize();
    EXPECT_EQ(m_form->chartView()->commonChart(0), nullptr);
    EXPECT_EQ(m_form->absoluteFrameWidth(), 4096);
    EXPECT_DOUBLE_EQ(m_form->absoluteFrameCenter(), 2048.0);
}

// The preview takes its window from the select panel, and its zoom returns to fitting whenever the
// form is resized.
TEST_F(RenderConfigFormSlicesTest, PreviewFollowsTheViewersWindowAndFits)
{
    const QSharedPointer<Series> series = scan(QStringLiteral("CT_small.dcm"));
    ASSERT_TRUE(series);
    RenderConfigForm *form = open(series);
    ImageSeriesView *preview = form->seriesView();
    ASSERT_NE(preview, nullptr);
    ASSERT_NE(preview->imageView(0), nullptr);
    EXPECT_EQ(preview->frameRef().objectUid(), series->firstFrameRef().objectUid());

    // "Window level" without a panel does nothing.
    form->windowLevelAction()->trigger();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    RenderConfigSelectPanel panel(nullptr);
    // The panel gets an object of its own, because m_object already belongs to the fixture's
    // shared pointer.
    panel.setPreviewObject(newObject(series));
    panel.setRecommendedWindowLevel(WindowLevel(40, 400));
    panel.attachEditorForm(form);
    form->setPreviewObject(m_object.data());
    form->setSelectPanel(&panel);
    // The handler stands ready before the action opens the dialog. It picks the preset by the text
    // of its radio button and then accepts.
    whenModal<WLSelectDialog>([](WLSelectDialog *dialog) {
        for (QRadioButton *button : dialog->findChildren<QRadioButton *>()) {
            if (button->text() == QStringLiteral("Bones"))
                button->click();
        }
        dialog->accept();
    });
    form->windowLevelAction()->trigger();
    const WindowLevel bones = panel.windowLevel();
    EXPECT_TRUE(bones.isValid());
    // The recommended window is 400 wide. Another width shows that the choice in the dialog has
    // arrived, without tying the test to the preset's numbers.
    EXPECT_NE(bones.width(), 400.0);
    EXPECT_EQ(preview->windowLevel().center(), bones.center());
    EXPECT_EQ(preview->windowLevel().width(), bones.width());

    // A zoom of 3 is set first, so that the fit has something to undo. The value -1 is what the
    // view reports while it fits the image.
    preview->setZoom(3.0);
    form->resize(900, 650);
    QCoreApplication::processEvents();
    EXPECT_EQ(preview->zoom(), -1.0) << "a resize fits the preview";
    preview->setZoom(3.0);
    form->fitAction()->trigger();
    EXPECT_EQ(preview->zoom(), -1.0);
}

// The tools share one preview, and at most one of them may be active. Switching has to move the
// painter along with the tool, or marks of the old tool would stay on the image.
TEST_F(RenderConfigFormSlicesTest, TheFourToolsTakeTurns)
{
    const QSharedPointer<Series> series = scan(QStringLiteral("CT_small.dcm"));
    ASSERT_TRUE(series);
    RenderConfigForm *form = open(series);
    ActionGroup *group = form->toolGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->exclusiveMode(), 1);
    const QList<QAction *> actions = group->actions();
    ASSERT_EQ(actions.size(), 4);
    // The tests find the actions by position: the rectangle is the first and the point value the
    // last of the four.
    auto *rectangle = qobject_cast<ToolAction *>(actions[0]);
    auto *pointValue = qobject_cast<ToolAction *>(actions[3]);
    ASSERT_TRUE(rectangle && pointValue);
    EXPECT_EQ(rectangle->tool(), form->rectangleTool());
    ImageView *view = form->seriesView()->imageView(0);

    rectangle->trigger();
    EXPECT_TRUE(rectangle->isChecked());
    EXPECT_EQ(form->activeTool(), rectangle->tool());
    EXPECT_NE(view->paintTool(rectangle->tool()->id()), nullptr) << "its painter is on the preview";

    pointValue->trigger();
    EXPECT_FALSE(rectangle->isChecked());
    EXPECT_EQ(form->activeTool(), pointValue->tool());
    // The painter is looked up by the tool's id. Null here shows that the old tool has taken its
    // painter off the view.
    EXPECT_EQ(view->paintTool(rectangle->tool()->id()), nullptr);
    EXPECT_NE(view->paintTool(pointValue->tool()->id()), nullptr);

    pointValue->trigger();
    EXPECT_FALSE(pointValue->isChecked());
    EXPECT_EQ(form->activeTool(), nullptr) << "checking the checked tool switches it off";
}

// Marks a region with two presses and compares its histogram with numpy's counts of the same
// block, then follows the histogram until the tool is switched off.
TEST_F(RenderConfigFormSlicesTest, RoiHistogramCountsTheRegionAndFollowsTheTool)
{
    const QSharedPointer<Series> series = scan(QStringLiteral("CT_small.dcm"));
    ASSERT_TRUE(series);
    RenderConfigForm *form = open(series);
    ImageView *view = form->seriesView()->imageView(0);
    // Layers are built by the paint after the frame has loaded.
    ASSERT_TRUE(waitFor([form, view] {
        // grab() renders the view and so forces a paint each time round. The loop ends when the
        // image layer exists, as only then are there pixels to count.
        form->seriesView()->grab();
        return view->layerImage(0).isValid();
    }));
    auto *rectangle = qobject_cast<ToolAction *>(form->toolGroup()->actions().at(0));
    rectangle->trigger();
    BaseControllerTool *tool = form->rectangleTool();

    // Corners off the pixel grid: rows 30 to 70 and columns 20 to 60 are inside.
    const ViewportInfo viewport = view->viewportInfo();
    // Image positions are x and y, so the column comes before the row. They are mapped through the
    // current viewport, because the tool receives screen positions.
    pressAt(tool, view, view->mapToScreen(viewport, QPointF(20.5, 30.5)));
    // One corner makes no region yet, so there is nothing to count.
    EXPECT_EQ(form->chartView()->commonChart(1), nullptr);
    pressAt(tool, view, view->mapToScreen(viewport, QPointF(60.5, 70.5)));
    RampChart *roi = form->chartView()->commonChart(1);
    ASSERT_NE(roi, nullptr);
    EXPECT_EQ(roi->name(), QStringLiteral("ROI"));
    EXPECT_EQ(roi->pen().color(), QColor(Qt::darkGreen));
    EXPECT_EQ(roi->brushColor(), QColor(Qt::green));
    EXPECT_EQ(roi->fillAlpha(), 32);
    // Unlike the histogram of the whole frame, this one does not bring a vertical scale of its
    // own.
    EXPECT_FALSE(roi->hasOwnVerticalScale());
    const int first = -33792; // the stored minimum, rescaled
    ASSERT_EQ(roi->pointCount(), 65536);
    EXPECT_EQ(roi->point(0).x(), first);

    // The script applies the rescale itself and counts from the same first value, so its keys are
    // the bin numbers of the chart.
    const QMap<int, int> expected =
        numpyRegionBincount(pydicomTestFile(QStringLiteral("CT_small.dcm")), first, 30, 70, 20, 60);
    ASSERT_FALSE(expected.isEmpty());
    int mismatches = 0;
    qint64 total = 0;
    for (int k = 0; k < roi->pointCount(); ++k) {
        total += qint64(roi->pointStyle(k).value);
        if (roi->pointStyle(k).value != expected.value(k, 0))
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
    // Rows 30 to 70 and columns 20 to 60 are 41 each, both ends included, so 1681 pixels must have
    // been counted.
    EXPECT_EQ(total, 41 * 41);

    // The first image view showing another frame counts again.
    form->chartView()->setCommonChart(1, nullptr);
    // The chart was taken away just before this signal, so finding one afterwards proves that the
    // region was counted anew.
    emit view->imageFrameChanged();
    ASSERT_NE(form->chartView()->commonChart(1), nullptr);

    // Starting the next region removes it, and so does switching the tool off.
    pressAt(tool, view, view->mapToScreen(viewport, QPointF(5.5, 5.5)));
    // The first corner of a new region already removes the old histogram, which would no longer
    // belong to what is marked.
    EXPECT_EQ(form->chartView()->commonChart(1), nullptr);
    pressAt(tool, view, view->mapToScreen(viewport, QPointF(10.5, 10.5)));
    EXPECT_NE(form->chartView()->commonChart(1), nullptr);
    // Triggering the active tool switches it off, and its region's histogram goes with it.
    rectangle->trigger();
    EXPECT_EQ(form->chartView()->commonChart(1), nullptr);
}

// The region's bins cover the whole real-world range of the series, however small the region is. A
// wide range must therefore be refused before memory is taken for the bins.
TEST_F(RenderConfigFormSlicesTest, HugeRealWorldRangesGetNoRoiHistogramButAWarning)
{
    struct Case
    {
        const char *what;
        const char *name;
        const char *script;
        const char *source;
    };
    // The first series has too many stored values. The second has ordinary 16-bit data, but a
    // slope of 1000 stretches its 65536 values over a range of 65,535,000.
    const Case cases[] = {
        {"32-bit stored values", "derived_rtdose_as_ct.dcm", kRtDoseAsCtScript, "rtdose.dcm"},
        {"a slope of 1000", "derived_ct_slope_1000.dcm", kSteepCtScript, "CT_small.dcm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QSharedPointer<Series> series = scanDerived(QString::fromLatin1(c.name), c.script, QString::fromLatin1(c.source));
        ASSERT_TRUE(series);
        RenderConfigForm *form = open(series);
        auto *rectangle = qobject_cast<ToolAction *>(form->toolGroup()->actions().at(0));
        rectangle->trigger();
        ImageView *view = form->seriesView()->imageView(0);
        BaseControllerTool *tool = form->rectangleTool();
        // Started only after the form is open, so that the warning about the frame's own histogram
        // is not counted here.
        LogCapture log;
        // Plain screen positions are enough, as the result does not depend on where the region
        // lies.
        pressAt(tool, view, QPointF(2, 2));
        pressAt(tool, view, QPointF(6, 6));
        EXPECT_EQ(form->chartView()->commonChart(1), nullptr);
        const QStringList warnings = log.linesContaining(series->seriesInstanceUid());
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("WARN "))) << warnings.first().toStdString();
        // Closes the form before the next round scans again and replaces the study behind it.
        m_form.reset();
    }
}
