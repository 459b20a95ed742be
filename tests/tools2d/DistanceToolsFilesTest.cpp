// The distance tools on real images: pydicom's CT_small and a derived copy
// with pixels 0.8 mm wide and 0.5 mm high, shown in an image series view and
// measured through mouse events handed to the tools. dcmdump is the oracle
// for the file's spacing.
#include "../dicom/DecoderTestSupport.h"

#include "CalibrationPaintTool.h"
#include "CalibrationTool.h"
#include "DialogRunner.h"
#include "DicomFolderScan.h"
#include "ImageSeriesView.h"
#include "ImageView.h"
#include "Points2DModel.h"
#include "RecordingPaintDevice.h"
#include "RenderConfigManager.h"
#include "RulerPaintTool.h"
#include "RulerTool.h"
#include "Series.h"
#include "SettingsStore.h"
#include "Study.h"
#include "StudyCollection.h"
#include "TestData.h"
#include "WindowLevel.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>
#include <vector>

namespace {

::testing::Environment *const s_distanceToolsFilesTestEnvironment = ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

// What dcmdump reads as the file's Pixel Spacing values.
QStringList dumpedSpacing(const QString &path)
{
    QProcess dump;
    dump.start(QStringLiteral("dcmdump"), { QStringLiteral("+P"), QStringLiteral("PixelSpacing"), path });
    dump.waitForFinished(30000);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("\\[([^\\]]*)\\]")).match(QString::fromLatin1(dump.readAllStandardOutput()));
    // "0.5\0.8" becomes two strings, row spacing first. Without a value in brackets the list is
    // empty, which fails the callers' checks.
    return match.hasMatch() ? match.captured(1).split(QLatin1Char('\\')) : QStringList();
}

// The condition is tested before the first wait, so one that already holds returns at once.
// Between tests qWait() runs the event loop, without which queued signals would not arrive.
bool waitUntil(const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // Only a hang: sanitizer builds on a busy machine are slow.
        if (timer.elapsed() > 60000)
            return false;
        QTest::qWait(10);
    }
    return true;
}

class DistanceToolsFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SettingsStore *settings = SettingsStore::instance();
        // One row and one column, so the layout does not depend on stored settings; TearDown
        // removes both keys again.
        settings->setValue(QStringLiteral("View/Image_arrangement/Row_count"), 1);
        settings->setValue(QStringLiteral("View/Image_arrangement/Column_count"), 1);
        for (const char *key : { "Tools/Roi_tool/Color", "Tools/Roi_tool/Line_width", "Tools/Roi_tool/Text_size",
                                 "Tools/Measuring_tool/Is_footnote_line_visible" })
            settings->remove(QString::fromLatin1(key));
        DialogRunner::setMenuRunner([](QMenu *, const QPoint &) { return static_cast<QAction *>(nullptr); });
        setDialogAnswer(QString());
        ASSERT_TRUE(m_dir.isValid());
    }

    void TearDown() override
    {
        // The order follows who uses whom: the plain pointer is cleared before its tool dies, the
        // tools go before the view, pending deletes run next, and the collection goes last because
        // the view shows its series.
        m_tool = nullptr;
        m_tools.clear();
        m_view.reset();
        flush();
        m_collection.reset();
        DialogRunner::setRunner(nullptr);
        DialogRunner::setMenuRunner(nullptr);
        for (const char *key : { "View/Image_arrangement/Row_count", "View/Image_arrangement/Column_count" })
            SettingsStore::instance()->remove(QString::fromLatin1(key));
    }

    // Runs the deletions that deleteLater() has posted, for all objects, without processing other
    // events.
    static void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Dialogs are answered with this length and OK, or cancelled when it is empty.
    void setDialogAnswer(const QString &length)
    {
        DialogRunner::setRunner([this, length](QDialog *dialog) {
            // Counts cancelled dialogs too and is not reset by a new answer, so the tests compare
            // running totals.
            ++m_dialogs;
            if (length.isEmpty())
                return int(QDialog::Rejected);
            // The dialog needs a line edit; the first one found receives the length.
            dialog->findChild<QLineEdit *>()->setText(length);
            return int(QDialog::Accepted);
        });
    }

    // CT_small as it is, or with its Pixel Spacing replaced by DCMTK's own tool.
    QString fixture(const QString &spacing = QString())
    {
        // Each variant has its own folder because show() scans the whole folder of the file it is
        // given.
        const QString folder = m_dir.filePath(spacing.isEmpty() ? QStringLiteral("ct") : QStringLiteral("derived"));
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("ct.dcm"));
        // A file already made in this test is reused as it is, so one test can work with one
        // derived spacing only.
        if (!QFile::exists(path)) {
            if (!QFile::copy(pydicomTestFile(QStringLiteral("CT_small.dcm")), path))
                return QString();
            // The option -nb keeps dcmodify from leaving a backup copy, which would lie in the
            // folder that is scanned.
            if (!spacing.isEmpty()
                && !runTool(QStringLiteral("dcmodify"),
                            { QStringLiteral("-nb"), QStringLiteral("-m"), QStringLiteral("(0028,0030)=") + spacing, path }))
                return QString();
        }
        return path;
    }

    // The file shown alone in a series view; its image view, null on failure.
    ImageView *show(const QString &path)
    {
        // The old view has to go before the collection it shows is replaced.
        m_view.reset();
        flush();
        m_collection = std::make_unique<StudyCollection>();
        if (path.isEmpty() || !DicomUtils::createStudyListByFolder(QFileInfo(path).absolutePath(), m_collection.get(), nullptr)
            || m_collection->count() != 1)
            return nullptr;
        const QSharedPointer<Study> study = m_collection->studyAt(0);
        m_view = std::make_unique<ImageSeriesView>();
        // The spy is connected before setSeries(), so a signal sent during that call is counted as
        // well.
        QSignalSpy sorted(m_view.get(), &ImageSeriesView::seriesSortingFinished);
        m_view->setSeries(study, study->seriesAt(0)->seriesInstanceUid(), 0);
        m_view->resize(600, 600);
        m_view->show();
        if (!waitUntil([&] { return sorted.count() > 0; }))
            return nullptr;
        // Renders the widget now instead of waiting for a paint event, before the image view is
        // asked for its layers.
        m_view->grab();
        ImageView *image = m_view->imageView(0);
        return image && image->layerCount() > 0 ? image : nullptr;
    }

    // Adds the tool's painter to the image and makes the tool the target of send(). Earlier tools
    // stay alive in m_tools until TearDown, so a test can switch back by setting m_tool.
    template <class Tool>
    Tool *useTool(ImageView *image)
    {
        auto tool = std::make_unique<Tool>();
        image->addPaintTool(tool->createPaintTool());
        tool->activate();
        auto *raw = tool.get();
        m_tools.push_back(std::move(tool));
        m_tool = raw;
        return raw;
    }

    bool send(ImageView *image, char kind, const QPointF &position)
    {
        const QEvent::Type type = kind == 'p' ? QEvent::MouseButtonPress
            : kind == 'r'                    ? QEvent::MouseButtonRelease
                                             : QEvent::MouseMove;
        QMouseEvent event(type, position, kind == 'm' ? Qt::NoButton : Qt::LeftButton,
                          kind == 'p' ? Qt::MouseButtons(Qt::LeftButton) : Qt::MouseButtons(), Qt::NoModifier);
        if (kind == 'p')
            return m_tool->mousePressEvent(image, &event);
        if (kind == 'r')
            return m_tool->mouseReleaseEvent(image, &event);
        return m_tool->mouseMoveEvent(image, &event);
    }

    // Two clicks at the screen places of two image points. A press lands on a
    // whole widget pixel, so the view is first shifted by less than a pixel to
    // put the first point on one; the second point follows the mouse exactly.
    Points2DModel *measure(ImageView *image, const QPointF &from, const QPointF &to)
    {
        const QPointF first = image->viewTransform().map(from);
        // A start at x = 10.3 on the screen is moved by -0.3 to 10. The transform is read again
        // afterwards because the shift changes it; with the old one the clicks would land beside
        // the image points.
        image->panBy(QPointF(std::round(first.x()) - first.x(), std::round(first.y()) - first.y()));
        const QTransform toScreen = image->viewTransform();
        send(image, 'p', toScreen.map(from));
        send(image, 'm', toScreen.map(to));
        send(image, 'r', toScreen.map(to));
        send(image, 'p', toScreen.map(to));
        send(image, 'r', toScreen.map(to));
        // Looks the painter up by the current tool's id. The result is null if it is not an
        // overlay painter or if the clicks left no object.
        auto *painter = qobject_cast<OverlayPaintTool *>(image->paintTool(m_tool->id()));
        return painter && !painter->objects().isEmpty() ? painter->objects().last().object : nullptr;
    }

    // The labels a paint tool draws on the view, each once.
    static QStringList labels(ImageView *image, const QString &toolId)
    {
        RecordingPaintDevice device;
        QPainter painter(&device);
        image->paintTool(toolId)->paint(image->viewportInfo(), &painter);
        painter.end();
        QStringList texts;
        for (const RecordedFigure &figure : device.figures()) {
            // Compares with the previous text only, so two neighbouring objects with equal labels
            // would count as one.
            if (figure.kind == RecordedFigure::Text && (texts.isEmpty() || texts.last() != figure.text))
                texts << figure.text;
        }
        return texts;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<StudyCollection> m_collection;
    std::unique_ptr<ImageSeriesView> m_view;
    // Owns the tools; m_tool below merely points to one of them.
    std::vector<std::unique_ptr<OverlayControllerTool>> m_tools;
    // The tool the mouse events go to.
    OverlayControllerTool *m_tool = nullptr;
    int m_dialogs = 0;
};

// Under these ids the paint tools are found on an image view, which lets labels() read a tool that
// is not the current one.
const QString kRulerId = QStringLiteral("A65055C9-44D6-4DA0-A0D9-6113F1ECEF63");
const QString kCalibrationId = QStringLiteral("A74DD61F-D7A3-45F9-99FF-E1BE807F3CDF");

} // namespace

TEST_F(DistanceToolsFilesTest, RulerOnCtSmallReadsTheFileSpacingAtAnyZoomAndRotation)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dcmdump")).isEmpty())
        GTEST_SKIP() << "DCMTK's tools are not installed";
    const QString path = fixture();
    const QStringList oracle = dumpedSpacing(path);
    ASSERT_EQ(oracle.size(), 2);
    // The expected length uses a single spacing for both directions, which holds only if the two
    // values are equal.
    ASSERT_EQ(oracle.at(0), oracle.at(1));
    // 100 columns and 75 rows: 125 pixels.
    const QString expected = QString::number(double(float(125.0 * oracle.at(0).toDouble())), 'f', 2) + " mm";
    EXPECT_EQ(expected, QStringLiteral("82.68 mm"));

    ImageView *image = show(path);
    ASSERT_NE(image, nullptr);
    useTool<RulerTool>(image);
    Points2DModel *ruler = measure(image, QPointF(10, 20), QPointF(110, 95));
    ASSERT_NE(ruler, nullptr);
    EXPECT_EQ(ruler->state(), 3);
    EXPECT_EQ(labels(image, kRulerId), QStringList(expected));
    // For a look at the screen: the series view as painted, saved on request.
    const QString shots = qEnvironmentVariable("ORBILUX_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        // The grey table of the presets and a soft-tissue window (the file stores none).
        RenderConfigManager::setSaveEnabled(false);
        // The presets exist just for this picture and are destroyed after it, so the rest of the
        // test runs the same with or without a screenshot.
        RenderConfigManager::createInstance();
        m_view->setWindowLevel(WindowLevel(40.0f, 400.0f));
        m_view->invalidateImages();
        m_view->grab().save(QDir(shots).filePath(QStringLiteral("ruler-ct-small.png")));
        RenderConfigManager::destroyInstance();
    }

    // The same ruler placed on a view zoomed 2.5 times and turned by 30 degrees.
    image = show(path);
    ASSERT_NE(image, nullptr);
    m_view->setRotationAngle(30);
    m_view->setZoom(2.5);
    // Renders once so that the new angle and zoom are in effect before measure() reads the
    // transform.
    m_view->grab();
    ASSERT_DOUBLE_EQ(image->rotation(), 30.0);
    ASSERT_DOUBLE_EQ(image->effectiveZoom(), 2.5);
    useTool<RulerTool>(image);
    ruler = measure(image, QPointF(10, 20), QPointF(110, 95));
    ASSERT_NE(ruler, nullptr);
    // On the screen the ruler is now 312.5 pixels long and tilted. The points are kept in image
    // coordinates, so they come back as given and the label stays the same.
    EXPECT_NEAR(ruler->points().first().x(), 10, 1e-6);
    EXPECT_NEAR(ruler->points().first().y(), 20, 1e-6);
    EXPECT_NEAR(ruler->points().last().x(), 110, 1e-6);
    EXPECT_NEAR(ruler->points().last().y(), 95, 1e-6);
    EXPECT_EQ(labels(image, kRulerId), QStringList(expected));
}

TEST_F(DistanceToolsFilesTest, RulerOnNonSquarePixelsMeasuresEachAxisWithItsSpacing)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dcmodify")).isEmpty())
        GTEST_SKIP() << "DCMTK's tools are not installed";
    const QString path = fixture(QStringLiteral("0.5\\0.8"));
    // Reads the copy back, so a spacing that was not written fails here and not as a wrong length.
    ASSERT_EQ(dumpedSpacing(path), QStringList({ "0.5", "0.8" }));
    // 100 columns of 0.8 mm are 80 mm and 100 rows of 0.5 mm are 50 mm. The slanted line has sides
    // of 48 and 40 mm, whose squares add up to 3904, so it is 62.48 mm long.
    const struct
    {
        QPointF to;
        const char *label;
    } cases[] = { { { 100, 0 }, "80.00 mm" }, { { 0, 100 }, "50.00 mm" }, { { 60, 80 }, "62.48 mm" } };
    for (const auto &c : cases) {
        // A fresh view for each case; on a shared one the earlier rulers would add their labels to
        // the list.
        ImageView *image = show(path);
        ASSERT_NE(image, nullptr);
        useTool<RulerTool>(image);
        ASSERT_NE(measure(image, QPointF(0, 0), c.to), nullptr);
        EXPECT_EQ(labels(image, kRulerId), QStringList(QString::fromLatin1(c.label))) << c.label;
    }
}

TEST_F(DistanceToolsFilesTest, CaptureShowsTheRulerWithBothEndCrosses)
{
    ImageView *image = show(fixture());
    ASSERT_NE(image, nullptr);
    useTool<RulerTool>(image);
    ASSERT_NE(measure(image, QPointF(20, 64), QPointF(100, 64)), nullptr);
    qobject_cast<OverlayPaintTool *>(image->paintTool(kRulerId))->setCurrent(true);
    // The factor 2 takes the ends (20, 64) and (100, 64) to (40, 128) and (200, 128), the places
    // checked below.
    const QTransform t = QTransform::fromScale(2, 2);
    const QImage capture = image->renderToImage(QSize(256, 256), t, true);
    const QImage plain = image->renderToImage(QSize(256, 256), t, false);
    ASSERT_FALSE(capture.isNull());
    // The CT picture is grey, with equal red, green and blue, so a pixel with strong red and
    // little of the others comes from the ruler.
    const auto reddish = [&capture](const QPointF &p) {
        const QColor c = capture.pixelColor(p.toPoint());
        return c.red() > 120 && c.green() < 60 && c.blue() < 60;
    };
    // The vertical arms of the crosses stand above and below the line's ends.
    for (const QPointF &end : { QPointF(40, 128), QPointF(200, 128) }) {
        // Three pixels off the line, where the horizontal ruler itself does not reach.
        EXPECT_TRUE(reddish(end + QPointF(0, -3))) << end.x();
        EXPECT_TRUE(reddish(end + QPointF(0, 3))) << end.x();
    }
    EXPECT_TRUE(reddish(QPointF(60, 128)));
    // Far from the ruler the two captures agree, so drawing the tool left the picture alone.
    EXPECT_EQ(capture.pixel(60, 20), plain.pixel(60, 20));
}

TEST_F(DistanceToolsFilesTest, CalibrationSetsTheSeriesViewSpacing)
{
    ImageView *image = show(fixture());
    ASSERT_NE(image, nullptr);
    const double fileSpacing = image->pixelSpacing();
    ASSERT_GT(fileSpacing, 0.6);
    auto *calibration = useTool<CalibrationTool>(image);
    ASSERT_EQ(image->paintTool(kCalibrationId)->id(), calibration->id());
    auto *lines = qobject_cast<OverlayPaintTool *>(image->paintTool(kCalibrationId));

    // Cancel: the line stays, the spacing does not change.
    Points2DModel *line = measure(image, QPointF(10, 10), QPointF(210, 10));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(m_dialogs, 1);
    // Renders before reading the spacing, so a change that waits for the next update would show up
    // here.
    m_view->grab();
    EXPECT_EQ(image->pixelSpacing(), fileSpacing);
    EXPECT_EQ(lines->objectCount(), 1);

    // A line without length asks nothing and changes nothing.
    setDialogAnswer(QStringLiteral("50"));
    // The answer 50 is ready, but start and end coincide and the dialog count stays at 1: no
    // length could be divided by.
    measure(image, QPointF(30, 30), QPointF(30, 30));
    EXPECT_EQ(m_dialogs, 1);
    m_view->grab();
    EXPECT_EQ(image->pixelSpacing(), fileSpacing);

    // 200 pixels are 50 mm: 0.25 mm per pixel for rulers and the line itself.
    line = measure(image, QPointF(10, 10), QPointF(210, 10));
    EXPECT_EQ(m_dialogs, 2);
    m_view->grab();
    EXPECT_DOUBLE_EQ(image->pixelSpacing(), 0.25);
    // This is the third line measured, yet only one is left, since each new one replaces the one
    // before.
    EXPECT_EQ(lines->objectCount(), 1);
    EXPECT_EQ(labels(image, kCalibrationId), QStringList("50.00 mm"));
    // useTool() makes the ruler the target of the mouse, so 100 pixels at 0.25 mm read 25 mm;
    // m_tool is then set back, as the presses below are meant for the calibration.
    useTool<RulerTool>(image);
    measure(image, QPointF(10, 50), QPointF(110, 50));
    m_tool = calibration;
    EXPECT_EQ(labels(image, kRulerId), QStringList("25.00 mm"));

    // A new press removes the old line; the spacing holds until the next OK.
    QPointer<Points2DModel> old = line;
    setDialogAnswer(QString());
    const QTransform toScreen = image->viewTransform();
    send(image, 'p', toScreen.map(QPointF(40, 40)));
    // The pointer turns null only when the object is really destroyed, so the posted delete has to
    // run before the check.
    flush();
    EXPECT_FALSE(old);
    EXPECT_EQ(lines->objectCount(), 1);
    send(image, 'm', toScreen.map(QPointF(40, 90)));
    // The second press alone ends the line and opens the dialog, before any release. It is
    // cancelled, so the spacing of the last accepted answer stays.
    send(image, 'p', toScreen.map(QPointF(40, 90)));
    EXPECT_EQ(m_dialogs, 3);
    m_view->grab();
    EXPECT_DOUBLE_EQ(image->pixelSpacing(), 0.25);
}

TEST_F(DistanceToolsFilesTest, ImageViewWithoutSeriesViewAsksNoCalibration)
{
    ImageView image;
    auto *painter = new CalibrationPaintTool;
    image.addPaintTool(painter);
    // The line is handed to the painter directly, without mouse events. Its length of 100 pixels
    // rules out that the dialog is missing for the reason a line without length asks nothing.
    Points2DModel line(OverlayRenderParams{});
    line.appendPoint(QPointF(0, 0));
    line.appendPoint(QPointF(100, 0));
    setDialogAnswer(QStringLiteral("10"));
    painter->objectChanged(&line);
    EXPECT_EQ(m_dialogs, 0);
    // The view has no image, and its spacing is still -1, although an answer of 10 was ready.
    EXPECT_EQ(image.pixelSpacing(), -1.0);
}
