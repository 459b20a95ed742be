// The arrow, Cobb angle, corner and text tools on a real CT image shown at
// four times its size, placed by mouse events handed to the controllers the
// way the view's mouse filter hands them. ORBILUX_SCREENSHOT names a PNG file
// that keeps the picture for a look.
#include "ArrowPaintTool.h"
#include "ArrowTool.h"
#include "CobbAnglePaintTool.h"
#include "CobbAngleTool.h"
#include "CornerPaintTool.h"
#include "CornerTool.h"
#include "DialogRunner.h"
#include "DicomObject.h"
#include "DicomRasterImage.h"
#include "DicomUtils.h"
#include "ImageView.h"
#include "PixelDataCache.h"
#include "Points2DModel.h"
#include "RenderConfigPresets.h"
#include "SettingsStore.h"
#include "TestData.h"
#include "TextAnnotation.h"
#include "TextPaintTool.h"
#include "TextTool.h"
#include "ViewsTestSupport.h"

#include <QCursor>
#include <QDialog>
#include <QLineEdit>
#include <QMouseEvent>

#include <cmath>
#include <memory>

// Outside any namespace: the macro declares the tree's function where it stands.
static void initImageViewerResources()
{
    Q_INIT_RESOURCE(BaseImageViewerModule);
}

namespace {

void click(BaseControllerTool *tool, ImageView *view, const QPointF &at)
{
    QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    tool->mouseMoveEvent(view, &move);
    QMouseEvent press(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    tool->mousePressEvent(view, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    tool->mouseReleaseEvent(view, &release);
}

Points2DModel *onlyObject(BasePaintTool *painter)
{
    auto *overlay = qobject_cast<OverlayPaintTool *>(painter);
    return overlay && overlay->objectCount() == 1 ? overlay->objects().first().object : nullptr;
}

} // namespace

TEST(AnnotationToolsOnImage, FourToolsOnCtSmall)
{
    for (const char *key : { "Tools/Annotation_tool/Color", "Tools/Annotation_tool/Line_width",
                             "Tools/Annotation_tool/Text_size", "Tools/Roi_tool/Color", "Tools/Roi_tool/Line_width",
                             "Tools/Roi_tool/Text_size", "Tools/Measuring_tool/Is_footnote_line_visible" })
        SettingsStore::instance()->remove(QString::fromLatin1(key));
    initImageViewerResources();
    ASSERT_NE(PixelDataCache::create(), nullptr);
    ASSERT_TRUE(DicomObject::registerCacheTypes());
    DicomUtils::registerCodecs();
    DialogRunner::setRunner([](QDialog *dialog) {
        dialog->findChild<QLineEdit *>()->setText(QStringLiteral("Liver"));
        return int(QDialog::Accepted);
    });
    {
        DicomObject object(QStringLiteral("1.2.826.0.1.3680043.10.999.48"), 1);
        object.setFilePath(pydicomTestFile(QStringLiteral("CT_small.dcm")));
        const RasterImage frame = DicomRasterImage::fromObject(&object, 0);
        ASSERT_TRUE(frame.isValid());

        ImageView view;
        view.resize(512, 512);
        view.setLayer(0, frame, QStringLiteral("HU"), WindowLevel(40, 400), createGreyLevelConfig(false),
                      QTransform());
        view.setFrame(0, DicomFrameRef(QStringLiteral("1.2.826.0.1.3680043.10.999.48"), 0), ImageFrameInfo());
        view.show();
        // Fitted to the widget once painted, as before any click of a user.
        view.grab();
        QCursor::setPos(view.mapToGlobal(QPoint(505, 505)));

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
            { &arrow, { { 200, 180 }, { 300, 100 } } },
            { &cobb, { { 90, 300 }, { 210, 280 }, { 100, 420 }, { 220, 455 } } },
            { &corner, { { 330, 300 }, { 400, 380 }, { 460, 290 } } },
            { &text, { { 60, 70 } } },
        };
        for (const Placement &placement : placements) {
            // The tool bar shows its icon.
            EXPECT_FALSE(placement.tool->icon().pixmap(32, 32).isNull()) << placement.tool->name().toStdString();
            view.addPaintTool(placement.tool->createPaintTool());
            placement.tool->activate();
            for (const QPointF &at : placement.clicks)
                click(placement.tool, &view, at);
            placement.tool->setState(BaseControllerTool::Inactive);
        }
        QCursor::setPos(view.mapToGlobal(QPoint(505, 505)));
        const QImage picture = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QString keep = qEnvironmentVariable("ORBILUX_SCREENSHOT");
        if (!keep.isEmpty())
            EXPECT_TRUE(picture.save(keep));
        EXPECT_EQ(view.effectiveZoom(), 4.0);

        // Image pixels under the clicks.
        Points2DModel *arrowObject = onlyObject(view.paintTool(ArrowPaintTool::toolId()));
        ASSERT_NE(arrowObject, nullptr);
        const ViewportInfo info = view.viewportInfo();
        EXPECT_LE(QLineF(view.mapToScreen(info, arrowObject->points().at(0)), QPointF(200, 180)).length(), 0.01);
        EXPECT_LE(QLineF(arrowObject->points().at(0), arrowObject->points().at(1)).length() * 4.0,
                  QLineF(200, 180, 300, 100).length() + 0.01);
        // Inside the head, red over the grey image.
        const QPointF inHead = QPointF(200, 180) + (QPointF(300, 100) - QPointF(200, 180)) * (8.0 / 128.06);
        const QColor head(picture.pixel(inHead.toPoint()));
        EXPECT_GT(head.red(), 200);
        EXPECT_LT(head.green(), 60);

        for (const QString &id : { CobbAnglePaintTool::toolId(), CornerPaintTool::toolId() }) {
            Points2DModel *angle = onlyObject(view.paintTool(id));
            ASSERT_NE(angle, nullptr) << id.toStdString();
            EXPECT_EQ(angle->state(), 3);
            // Its label was drawn.
            EXPECT_TRUE(angle->labelSize().isValid()) << id.toStdString();
        }
        Points2DModel *textObject = onlyObject(view.paintTool(TextPaintTool::toolId()));
        ASSERT_NE(textObject, nullptr);
        EXPECT_EQ(textAnnotationOf(textObject)->text, QStringLiteral("Liver"));
        EXPECT_GT(textAnnotationOf(textObject)->textWidth, 0);
    }
    DialogRunner::setRunner(nullptr);
    runDeferredDeletes();
}
