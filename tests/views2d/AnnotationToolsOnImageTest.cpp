// The arrow, Cobb angle, corner and text tools on pydicom's CT_small shown in
// an image series view: placed by mouse events handed to the controllers the
// way the view's mouse filter hands them, drawn by the painters the series
// view installed on its image cell. ORBILUX_SCREENSHOT names a PNG file that
// keeps the picture for a look.
#include "../dicom/DecoderTestSupport.h"

#include "ArrowPaintTool.h"
#include "ArrowTool.h"
#include "CobbAnglePaintTool.h"
#include "CobbAngleTool.h"
#include "CornerPaintTool.h"
#include "CornerTool.h"
#include "DialogRunner.h"
#include "DicomFolderScan.h"
#include "ImageSeriesView.h"
#include "ImageView.h"
#include "Points2DModel.h"
#include "RenderConfigManager.h"
#include "Series.h"
#include "SettingsStore.h"
#include "Study.h"
#include "StudyCollection.h"
#include "TestData.h"
#include "TextAnnotation.h"
#include "TextPaintTool.h"
#include "TextTool.h"
#include "ViewsTestSupport.h"

#include <QCursor>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

// Outside any namespace: the macro declares the tree's function where it stands.
static void initImageViewerResources()
{
    // Qt resources linked in from a static library are registered only once this macro runs. The
    // icon check in the test needs them.
    Q_INIT_RESOURCE(BaseImageViewerModule);
}

namespace {

::testing::Environment *const s_annotationToolsOnImageTestEnvironment = ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

// Moves to the point first, then presses and releases there, so the tool gets a whole click.
// buttons() holds the state after each event: the left button on the press, none on the release.
void click(BaseControllerTool *tool, ImageView *view, const QPointF &at)
{
    QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    tool->mouseMoveEvent(view, &move);
    QMouseEvent press(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    tool->mousePressEvent(view, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    tool->mouseReleaseEvent(view, &release);
}

// Returns null for a null painter, one of another type, or an object count other than one. A
// caller's null check therefore also proves that exactly one object was placed.
Points2DModel *onlyObject(BasePaintTool *painter)
{
    auto *overlay = qobject_cast<OverlayPaintTool *>(painter);
    return overlay && overlay->objectCount() == 1 ? overlay->objects().first().object : nullptr;
}

} // namespace

// Global state (settings, dialog runner, render configuration) is set up before the view exists
// and taken down after it is gone. All four tools place their objects first; a single grab then
// supplies the picture whose pixels are checked.
TEST(AnnotationToolsOnImage, FourToolsOnCtSmallInASeriesView)
{
    initImageViewerResources();
    SettingsStore *settings = SettingsStore::instance();
    // Values stored earlier would otherwise reach the tools, and the colour checks below expect a
    // red arrow.
    for (const char *key : { "Tools/Annotation_tool/Color", "Tools/Annotation_tool/Line_width",
                             "Tools/Annotation_tool/Text_size", "Tools/Roi_tool/Color", "Tools/Roi_tool/Line_width",
                             "Tools/Roi_tool/Text_size", "Tools/Measuring_tool/Is_footnote_line_visible" })
        settings->remove(QString::fromLatin1(key));
    settings->setValue(QStringLiteral("View/Image_arrangement/Row_count"), 1);
    settings->setValue(QStringLiteral("View/Image_arrangement/Column_count"), 1);
    // Stands in for the user at any dialog run through DialogRunner: fills in the text and
    // accepts. The dialog must own a QLineEdit, as the result of findChild is used directly.
    DialogRunner::setRunner([](QDialog *dialog) {
        dialog->findChild<QLineEdit *>()->setText(QStringLiteral("Liver"));
        return int(QDialog::Accepted);
    });

    // The grey table the series view paints with, as at start-up.
    RenderConfigManager::setSaveEnabled(false);
    ASSERT_TRUE(RenderConfigManager::createInstance());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QFile::copy(pydicomTestFile(QStringLiteral("CT_small.dcm")), folder.filePath(QStringLiteral("ct.dcm"))));
    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(folder.path(), &collection, nullptr));
    ASSERT_EQ(collection.count(), 1);
    const QSharedPointer<Study> study = collection.studyAt(0);
    {
        // The enclosing braces destroy the tools and then the view before the shared state at the
        // end of the test is released.
        ImageSeriesView view;
        // The spy is connected before setSeries, so a signal sent during that call is counted too.
        QSignalSpy sorted(&view, &ImageSeriesView::seriesSortingFinished);
        view.setSeries(study, study->seriesAt(0)->seriesInstanceUid(), 0);
        view.resize(600, 600);
        view.show();
        ASSERT_TRUE(waitFor([&] { return sorted.count() > 0; }));
        // Fitted and rendered, as before any click of a user.
        view.grab();
        ImageView *cell = view.imageView(0);
        ASSERT_NE(cell, nullptr);
        const QSizeF size = cell->size();
        // Turns fractions of the cell into cell coordinates: in a cell 600 wide and 580 high,
        // at(0.5, 0.45) is (300, 261).
        auto at = [&size](double x, double y) { return QPointF(x * size.width(), y * size.height()); };
        QCursor::setPos(cell->mapToGlobal(QPoint(2, 2)));

        ArrowTool arrow;
        CobbAngleTool cobb;
        CornerTool corner;
        TextTool text;
        struct Placement
        {
            OverlayControllerTool *tool;
            QVector<QPointF> clicks;
        };
        const Placement placements[] = {
            { &arrow, { at(0.39, 0.35), at(0.59, 0.2) } },
            { &cobb, { at(0.18, 0.59), at(0.41, 0.55), at(0.2, 0.82), at(0.43, 0.89) } },
            { &corner, { at(0.64, 0.59), at(0.78, 0.74), at(0.9, 0.57) } },
            { &text, { at(0.12, 0.14) } },
        };
        // Each tool is made inactive before the next is activated, so the tools take turns on the
        // same cell.
        for (const Placement &placement : placements) {
            // The tool bar shows its icon.
            EXPECT_FALSE(placement.tool->icon().pixmap(32, 32).isNull()) << placement.tool->name().toStdString();
            placement.tool->activate();
            for (const QPointF &point : placement.clicks)
                click(placement.tool, cell, point);
            placement.tool->setState(BaseControllerTool::Inactive);
        }
        QCursor::setPos(cell->mapToGlobal(QPoint(2, 2)));
        const QImage picture = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString keep = qEnvironmentVariable("ORBILUX_SCREENSHOT");
        if (!keep.isEmpty()) {
            EXPECT_TRUE(picture.save(keep));
        }
        // With a zoom clearly above 1, points wrongly kept in screen pixels could not pass the
        // length check below.
        EXPECT_GT(cell->effectiveZoom(), 1.5);

        // Image pixels under the clicks, drawn where they were placed.
        Points2DModel *arrowObject = onlyObject(cell->paintTool(ArrowPaintTool::toolId()));
        ASSERT_NE(arrowObject, nullptr);
        const ViewportInfo info = cell->viewportInfo();
        // The tip is compared with the first click rounded to whole pixels, while the tail keeps
        // its fraction.
        const QPointF tip = placements[0].clicks.at(0).toPoint();
        const QPointF tail = placements[0].clicks.at(1);
        EXPECT_LE(QLineF(cell->mapToScreen(info, arrowObject->points().at(0)), tip).length(), 0.01);
        // Compares only the length: a distance of 20 image pixels at zoom 4 must match 80 pixels
        // on screen.
        EXPECT_NEAR(QLineF(arrowObject->points().at(0), arrowObject->points().at(1)).length() * cell->effectiveZoom(),
                    QLineF(tip, tail).length(), 0.01);
        // Inside the head, red over the grey image; the image itself grey.
        const QColor middle(picture.pixel(cell->mapTo(&view, at(0.5, 0.45).toPoint())));
        // Above 20 rules out a black background, and equal red and green rule out the red of an
        // annotation.
        EXPECT_GT(middle.red(), 20);
        EXPECT_EQ(middle.red(), middle.green());
        // Steps 8 pixels from the tip towards the tail. With the tip at (100, 100) and the tail at
        // (130, 60) the length is 50, so the point is (104.8, 93.6).
        const QPointF inHead = tip + (tail - tip) * (8.0 / QLineF(tip, tail).length());
        // The picture covers the whole view, so cell coordinates are mapped to the view before a
        // pixel is read.
        const QColor head(picture.pixel(cell->mapTo(&view, inHead.toPoint())));
        EXPECT_GT(head.red(), 200);
        EXPECT_LT(head.green(), 60);

        for (const QString &id : { CobbAnglePaintTool::toolId(), CornerPaintTool::toolId() }) {
            Points2DModel *angle = onlyObject(cell->paintTool(id));
            ASSERT_NE(angle, nullptr) << id.toStdString();
            // Both tools must end in state 3, although the Cobb angle took four clicks and the
            // corner three.
            EXPECT_EQ(angle->state(), 3);
            // Its label was drawn.
            EXPECT_TRUE(angle->labelSize().isValid()) << id.toStdString();
        }
        Points2DModel *textObject = onlyObject(cell->paintTool(TextPaintTool::toolId()));
        ASSERT_NE(textObject, nullptr);
        // The text can only match if the tool ran its dialog through the runner set above.
        EXPECT_EQ(textAnnotationOf(textObject)->text, QStringLiteral("Liver"));
        EXPECT_GT(textAnnotationOf(textObject)->textWidth, 0);
    }
    // The runner is shared, so it is reset to keep later tests from getting "Liver" typed into
    // their dialogs.
    DialogRunner::setRunner(nullptr);
    settings->remove(QStringLiteral("View/Image_arrangement/Row_count"));
    settings->remove(QStringLiteral("View/Image_arrangement/Column_count"));
    // Objects still waiting for deletion go before the render configuration is destroyed.
    runDeferredDeletes();
    RenderConfigManager::destroyInstance();
}
