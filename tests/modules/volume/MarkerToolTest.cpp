// The marker tools and their painter in the 3-D render view on the X
// display: placing, picking and editing markers on a synthetic box volume
// and on the head CT, and the OpenGL drawing of the markers read back.
#include "VolumeTestSupport.h"
#include "HeadCtVolume.h"

#include "../../dicom/DcmtkQuiet.h"

#include "DialogRunner.h"
#include "DicomObject.h"
#include "FakeRenderDevices.h"
#include "Form.h"
#include "GeometryHelpers.h"
#include "Halvex.h"
#include "HotkeySettings.h"
#include "LoadVolumeForSeriesThread.h"
#include "BasePaintTool.h"
#include "BaseVolumeGLPaintTool.h"
#include "MarkerData.h"
#include "MarkerGL.h"
#include "MarkerPaintTool.h"
#include "MarkerTool.h"
#include "Matrix4d.h"
#include "OpenGLProbe.h"
#include "PixelDataCache.h"
#include "PointPropertiesDialog.h"
#include "RenderConfig.h"
#include "RenderConfigStore.h"
#include "RenderDeviceManager.h"
#include "SettingsStore.h"
#include "TestData.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"
#include "WindowLevel.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <memory>

using namespace VolumeTestSupport;

// PoCL, which the library's device list may load, hands threads stacks taken
// from malloc; AddressSanitizer would unmap them as its own.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

// A 64 x 64 x 32 volume of 0.5 mm voxels, opaque in the box [16, 48) x [16, 48) x [8, 24).
constexpr int Nx = 64, Ny = 64, Nz = 32;
constexpr qint16 kInside = 1000;

bool insideBox(int x, int y, int z)
{
    return x >= 16 && x < 48 && y >= 16 && y < 48 && z >= 8 && z < 24;
}

std::unique_ptr<TableSeries> boxSeries()
{
    QVector<Frame> frames = axialFrames(QVector<double>(Nz - 1, 0.5));
    for (Frame &f : frames)
        f.size = QSize(Nx, Ny);
    Pixels pixels;
    pixels.modality = QStringLiteral("CT");
    return std::make_unique<TableSeries>(QVector<QVector<Frame>>{frames}, pixels);
}

std::unique_ptr<VolumeModel> boxModel(Series *series)
{
    auto model = std::make_unique<VolumeModel>(series, 0, 1);
    HXVolume *volume = model->volume();
    if (!volume || hxAllocateVolume(volume, 0, 0) != HXNoError)
        return nullptr;
    std::vector<qint16> slice(size_t(Nx) * Ny);
    for (int z = 0; z < Nz; ++z) {
        for (int y = 0; y < Ny; ++y)
            for (int x = 0; x < Nx; ++x)
                slice[size_t(y) * Nx + x] = insideBox(x, y, z) ? kInside : 0;
        if (hxAddVolumeSlice(volume, slice.data(), HXTypeSigned16) != HXNoError)
            return nullptr;
    }
    return model;
}

// Opaque grey at and above the threshold, nothing below.
void setThreshold(HXContext *context, int layer, HXVolume *volume, int threshold)
{
    for (int d = hxGetVolumeDensityMin(volume); d <= hxGetVolumeDensityMax(volume); ++d) {
        const bool shown = d >= threshold;
        hxSetLayerOpacity(context, layer, d, shown ? 1.0f : 0.0f);
        hxSetLayerColor(context, layer, HXAmbientColor, d, 0.3f, 0.3f, 0.3f);
        hxSetLayerColor(context, layer, HXDiffuseColor, d, 0.6f, 0.6f, 0.6f);
        hxSetLayerColor(context, layer, HXSpecularColor, d, 0.0f, 0.0f, 0.0f);
    }
}

} // namespace

namespace MarkerToolTesting {

// Keeps what the OpenGL layer held at its read-back (its rows run as the widget's).
class OverlayView : public VolumeRenderView
{
public:
    using VolumeRenderView::VolumeRenderView;
    QImage overlay;

protected:
    void readBackGLLayer(RenderParams *block) override
    {
        VolumeRenderView::readBackGLLayer(block);
        QImage image(block->glLayerImage.size(), QImage::Format_RGBA8888);
        glReadPixels(0, 0, image.width(), image.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        overlay = image;
    }
};

class ToolForm : public Form
{
public:
    ToolForm() : Form(-1) {}
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return QStringLiteral("TEST_FORM"); }
};

} // namespace MarkerToolTesting

using namespace MarkerToolTesting;

namespace {

QMouseEvent mouseEvent(QEvent::Type type, VolumeRenderView *view, const QPointF &position, Qt::MouseButton button,
                       Qt::MouseButtons buttons)
{
    return QMouseEvent(type, position, view->mapToGlobal(position.toPoint()), button, buttons, Qt::NoModifier);
}

bool press(MarkerTool &tool, VolumeRenderView *view, const QPointF &position, Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent event = mouseEvent(QEvent::MouseButtonPress, view, position, button, button);
    return tool.mousePressEvent(view, &event);
}

bool move(MarkerTool &tool, VolumeRenderView *view, const QPointF &position, Qt::MouseButtons buttons = Qt::NoButton)
{
    QMouseEvent event = mouseEvent(QEvent::MouseMove, view, position, Qt::NoButton, buttons);
    return tool.mouseMoveEvent(view, &event);
}

bool release(MarkerTool &tool, VolumeRenderView *view, const QPointF &position)
{
    QMouseEvent event = mouseEvent(QEvent::MouseButtonRelease, view, position, Qt::LeftButton, Qt::NoButton);
    return tool.mouseReleaseEvent(view, &event);
}

double pixelDistance(const QPointF &a, const QPointF &b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// The bounding box of the overlay's drawn pixels (alpha above 0) inside an area.
QRect drawnBounds(const QImage &overlay, const QRect &area)
{
    QRect bounds;
    const QRect clipped = area.intersected(overlay.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            if (qAlpha(overlay.pixel(x, y)) > 0)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

int drawnCount(const QImage &overlay)
{
    int count = 0;
    for (int y = 0; y < overlay.height(); ++y)
        for (int x = 0; x < overlay.width(); ++x)
            count += qAlpha(overlay.pixel(x, y)) > 0;
    return count;
}

} // namespace

// A shown view of the box volume with both marker tools bound to it, as the
// volume viewer form binds them.
class MarkerToolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!isOpenGLAvailable())
            GTEST_SKIP() << "no OpenGL on this display";
        ASSERT_NE(PixelDataCache::create(), nullptr);
        ASSERT_TRUE(DicomObject::registerCacheTypes());
        m_devices.devices = {{HXDeviceCPU, QStringLiteral("CPU"), QStringLiteral("software.CPU"), 3.0}};
        RenderDeviceManager::setDeviceList(&m_devices);
        SettingsStore *settings = SettingsStore::instance();
        for (const char *key : {"Volume/Marker_text", "Volume/Marker_radius", "Volume/Marker_color",
                                "Volume/Marker_line_width"})
            settings->remove(QLatin1String(key));
        DialogRunner::setRunner(nullptr);
        DialogRunner::setMenuRunner(nullptr);

        m_series = boxSeries();
        m_model = boxModel(m_series.get());
        ASSERT_NE(m_model, nullptr);
        m_view = makeView(m_model.get());
        m_pointTool = new MarkerTool(&m_form, 1, true);
        m_lineTool = new MarkerTool(&m_form, 2, true);
        activate(m_lineTool);
    }

    void TearDown() override
    {
        DialogRunner::setRunner(nullptr);
        DialogRunner::setMenuRunner(nullptr);
        m_form.setActiveTool(nullptr);
        m_views.clear();
        m_view = nullptr;
        m_model.reset();
        m_series.reset();
        RenderDeviceManager::setDeviceList(nullptr);
        PixelDataCache::destroy();
        SettingsStore *settings = SettingsStore::instance();
        for (const char *key : {"Volume/Marker_text", "Volume/Marker_radius", "Volume/Marker_color",
                                "Volume/Marker_line_width"})
            settings->remove(QLatin1String(key));
    }

    OverlayView *makeView(VolumeModel *model, int kind = HXParallelProjection)
    {
        auto view = std::make_unique<OverlayView>(nullptr, kind);
        view->setVolumeCount(1);
        view->setVolume(model, 0);
        setThreshold(view->context(), 0, model->volume(), kInside / 2);
        view->addPaintTool(new MarkerPaintTool(nullptr, true));
        view->setForm(&m_form);
        view->resize(200, 200);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->requestRender();
        view->refresh();
        view->repaint();
        m_views.push_back(std::move(view));
        return m_views.back().get();
    }

    void activate(MarkerTool *tool)
    {
        m_form.setActiveTool(tool);
        tool->setActiveRenderView(m_view);
    }

    void redraw(VolumeRenderView *view)
    {
        view->refresh();
        view->repaint();
    }

    MarkerData *markers() { return m_model->markerData(); }
    double pickPixels() const { return 2.0 * m_view->physicalDpiX() / 25.4; }

    FakeRenderDevices m_devices;
    ToolForm m_form;
    std::unique_ptr<TableSeries> m_series;
    std::unique_ptr<VolumeModel> m_model;
    std::vector<std::unique_ptr<OverlayView>> m_views;
    OverlayView *m_view = nullptr;
    MarkerTool *m_pointTool = nullptr;
    MarkerTool *m_lineTool = nullptr;
};

TEST_F(MarkerToolTest, NamesIconsKeysAndOnePainterForBoth)
{
    HotkeySettings::instance()->loadHotkeys();
    EXPECT_EQ(m_pointTool->id(), QStringLiteral("D470CBE0-3396-424A-B632-DFFD79060050"));
    EXPECT_EQ(m_lineTool->id(), m_pointTool->id());
    EXPECT_EQ(m_pointTool->name(), QStringLiteral("Marker"));
    EXPECT_EQ(m_lineTool->name(), QStringLiteral("Line marker"));
    EXPECT_EQ(m_pointTool->shortcut(), QKeySequence(QStringLiteral("K")));
    EXPECT_EQ(m_lineTool->shortcut(), QKeySequence(QStringLiteral("N")));
    EXPECT_FALSE(m_pointTool->icon().isNull());
    EXPECT_FALSE(m_lineTool->icon().isNull());
    EXPECT_EQ(m_pointTool->maxPoints(), 1);

    std::unique_ptr<BasePaintTool> painter(m_pointTool->createPaintTool());
    auto *markerPainter = qobject_cast<MarkerPaintTool *>(painter.get());
    ASSERT_NE(markerPainter, nullptr);
    EXPECT_FALSE(markerPainter->draw3D());
    EXPECT_TRUE(markerPainter->useSpheres());
    EXPECT_FALSE(markerPainter->editMode());
    EXPECT_DOUBLE_EQ(markerPainter->pickRadius(), 2.0);

    // Bound to the view, the view's painter edits; deactivated, it stops.
    auto *viewPainter = qobject_cast<MarkerPaintTool *>(m_view->paintTool(m_lineTool->id()));
    ASSERT_NE(viewPainter, nullptr);
    EXPECT_EQ(m_lineTool->currentPaintTool(), viewPainter);
    EXPECT_TRUE(viewPainter->editMode());
    // The platform's resolution, not a fixed 96 dpi.
    EXPECT_NEAR(viewPainter->pickRadiusPixels(), pickPixels(), 1e-9);
    m_form.setActiveTool(nullptr);
    EXPECT_FALSE(viewPainter->editMode());
}

TEST_F(MarkerToolTest, PointMarkerLandsOnTheSurfaceAndMissesPlaceNothing)
{
    activate(m_pointTool);
    const QPointF centre(100, 100);
    ASSERT_TRUE(press(*m_pointTool, m_view, centre));
    ASSERT_EQ(markers()->count(), 1);
    Marker3D *marker = markers()->marker(0);
    EXPECT_EQ(marker->state(), MarkerState::Placed);
    ASSERT_EQ(marker->points().size(), 1);
    const QVector3D point = marker->points().at(0);
    EXPECT_TRUE(isFinite(point));
    EXPECT_LT(pixelDistance(m_view->projectPoint(point), centre), 0.5);
    // On the box's visible face.
    const QVector3D picked = m_view->pickSurfacePoint(centre);
    EXPECT_LT((picked - point).length(), 1e-4f);
    EXPECT_EQ(marker->properties().radius, 3.0f);
    EXPECT_EQ(marker->properties().color, QColor(Qt::green));
    EXPECT_EQ(marker->properties().lineWidth, 1.0f);
    EXPECT_EQ(marker->pointCount(), 1);
    EXPECT_EQ(release(*m_pointTool, m_view, centre), false);

    // Off the volume: consumed, nothing placed, no empty record left.
    const QPointF off(3, 3);
    ASSERT_FALSE(isFinite(m_view->pickSurfacePoint(off)));
    QSignalSpy changed(markers(), &MarkerData::dataChanged);
    EXPECT_TRUE(press(*m_pointTool, m_view, off));
    EXPECT_EQ(markers()->count(), 1);
    // A right press on nothing is not the tool's.
    EXPECT_FALSE(press(*m_pointTool, m_view, off, Qt::RightButton));
    EXPECT_EQ(markers()->count(), 1);
}

TEST_F(MarkerToolTest, BadMarkerSettingsAreTakenAsTheyCome)
{
    activate(m_pointTool);
    SettingsStore::instance()->setValue(QStringLiteral("Volume/Marker_text"), QStringLiteral("Label"));
    struct Case
    {
        QVariant radius;
        QVariant colour;
        QVariant lineWidth;
        float expectedRadius;  // NaN: not a number
        QColor expectedColour;
        float expectedLineWidth;
    } cases[] = {
        {QVariant(-2.5), QVariant(QStringLiteral("#ff0000")), QVariant(2), -2.5f, QColor(Qt::red), 2.0f},
        {QVariant(QStringLiteral("wide")), QVariant(QStringLiteral("no colour")), QVariant(QStringLiteral("thin")),
         0.0f, QColor(), 0.0f},
        {QVariant(1e30), QVariant(QColor(Qt::blue)), QVariant(-1), 1e30f, QColor(Qt::blue), -1.0f},
        {QVariant(QStringLiteral("nan")), QVariant(QColor(Qt::blue)), QVariant(1), std::nanf(""), QColor(Qt::blue),
         1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.radius.toString().toStdString());
        SettingsStore::instance()->setValue(QStringLiteral("Volume/Marker_radius"), c.radius);
        SettingsStore::instance()->setValue(QStringLiteral("Volume/Marker_color"), c.colour);
        SettingsStore::instance()->setValue(QStringLiteral("Volume/Marker_line_width"), c.lineWidth);
        markers()->clear();
        ASSERT_TRUE(press(*m_pointTool, m_view, QPointF(100, 100)));
        ASSERT_EQ(markers()->count(), 1);
        const MarkerProperties &properties = markers()->marker(0)->properties();
        if (std::isnan(c.expectedRadius))
            EXPECT_TRUE(std::isnan(properties.radius));
        else
            EXPECT_EQ(properties.radius, c.expectedRadius);
        EXPECT_EQ(properties.color, c.expectedColour);
        EXPECT_EQ(properties.lineWidth, c.expectedLineWidth);
        EXPECT_EQ(properties.text, QStringLiteral("Label"));
        // Both passes draw it without harm.
        redraw(m_view);
        m_view->grab();
    }
}

TEST_F(MarkerToolTest, LineMarkerIsPlacedThenItsPointsDragged)
{
    const QPointF a(70, 90), b(130, 110), c(95, 115);
    ASSERT_TRUE(press(*m_lineTool, m_view, a));
    ASSERT_EQ(markers()->count(), 1);
    Marker3D *marker = markers()->marker(0);
    EXPECT_EQ(marker->state(), MarkerState::Placing);
    ASSERT_EQ(marker->points().size(), 2);
    EXPECT_EQ(marker->selectedPoint(), 1);
    EXPECT_EQ(m_lineTool->pickedMarker().marker, 0);
    EXPECT_EQ(m_lineTool->pickedMarker().layer, 0);

    // The second point follows the cursor.
    QSignalSpy changed(markers(), &MarkerData::dataChanged);
    EXPECT_TRUE(move(*m_lineTool, m_view, b));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_LT(pixelDistance(m_view->projectPoint(marker->points().at(1)), b), 0.5);
    EXPECT_LT(pixelDistance(m_view->projectPoint(marker->points().at(0)), a), 0.5);

    ASSERT_TRUE(press(*m_lineTool, m_view, b));
    EXPECT_EQ(markers()->count(), 1);
    EXPECT_EQ(marker->state(), MarkerState::Placed);
    EXPECT_EQ(marker->selectedPoint(), -1);
    EXPECT_FALSE(m_lineTool->pickedMarker().isValid());

    // Hovering highlights; a press on the first point drags it.
    move(*m_lineTool, m_view, a);
    EXPECT_EQ(markers()->selectedIndex(), 0);
    EXPECT_EQ(m_view->cursor().shape(), Qt::PointingHandCursor);
    move(*m_lineTool, m_view, QPointF(100, 30));
    EXPECT_EQ(markers()->selectedIndex(), -1);
    EXPECT_EQ(m_view->cursor().shape(), Qt::ArrowCursor);
    ASSERT_TRUE(press(*m_lineTool, m_view, a));
    EXPECT_EQ(marker->state(), MarkerState::MovingPoint);
    EXPECT_EQ(marker->selectedPoint(), 0);
    const QVector3D end = marker->points().at(1);
    move(*m_lineTool, m_view, c, Qt::LeftButton);
    EXPECT_LT(pixelDistance(m_view->projectPoint(marker->points().at(0)), c), 0.5);
    EXPECT_EQ(marker->points().at(1), end);
    // Off the volume the point stays where it was.
    move(*m_lineTool, m_view, QPointF(2, 2), Qt::LeftButton);
    EXPECT_LT(pixelDistance(m_view->projectPoint(marker->points().at(0)), c), 0.5);
    EXPECT_TRUE(release(*m_lineTool, m_view, c));
    EXPECT_EQ(marker->state(), MarkerState::Placed);
    EXPECT_EQ(marker->selectedPoint(), -1);
    EXPECT_FALSE(release(*m_lineTool, m_view, c));
    EXPECT_FALSE(move(*m_lineTool, m_view, c, Qt::MiddleButton));
    EXPECT_EQ(markers()->count(), 1);
}

// Records placed by hand so that their points project where a case wants them.
TEST_F(MarkerToolTest, PickOrderIsLayerThenRecordThenPoint)
{
    const QPointF at(100, 100);
    const QVector3D surface = m_view->pickSurfacePoint(at);
    ASSERT_TRUE(isFinite(surface));
    // A second layer with a model of its own.
    auto series = boxSeries();
    auto upper = boxModel(series.get());
    ASSERT_NE(upper, nullptr);
    m_view->setVolumeCount(2);
    m_view->setVolume(m_model.get(), 0);
    m_view->setVolume(upper.get(), 1);
    ASSERT_EQ(m_view->volumeModel(1), upper.get());
    auto pointMarker = [](const QVector3D &p, const QVector3D &q) {
        auto *marker = new Marker3D(MarkerProperties(3.0f, Qt::green, QString(), 1.0f));
        marker->addPoint(p);
        marker->addPoint(q);
        marker->setState(MarkerState::Placed);
        return marker;
    };
    const QVector3D far = surface + QVector3D(10, 10, 0);
    const QVector3D near = surface + QVector3D(0.1f, 0, 0);
    // Upper layer: a record right at the cursor; lower layer: a record whose
    // second point is near it, then one whose first is.
    upper->markerData()->addMarker(pointMarker(surface, far));
    markers()->addMarker(pointMarker(far, near));
    markers()->addMarker(pointMarker(surface, far));

    MarkerHit hit = m_lineTool->markerAt(at);
    EXPECT_EQ(hit.layer, 0);
    EXPECT_EQ(hit.marker, 0);
    EXPECT_EQ(m_lineTool->markerPointAt(at, 0, markers()->marker(0)), 1);
    EXPECT_EQ(m_lineTool->markerUnderCursor(at), near);
    markers()->removeMarker(0);
    hit = m_lineTool->markerAt(at);
    EXPECT_EQ(hit.layer, 0);
    EXPECT_EQ(hit.marker, 0);
    // Both points of one record under the cursor: the earlier one.
    markers()->marker(0)->setPoint(1, near);
    EXPECT_EQ(m_lineTool->markerPointAt(at, 0, markers()->marker(0)), 0);
    markers()->clear();
    hit = m_lineTool->markerAt(at);
    EXPECT_EQ(hit.layer, 1);
    EXPECT_EQ(hit.marker, 0);
    upper->markerData()->clear();
    EXPECT_FALSE(m_lineTool->markerAt(at).isValid());
    EXPECT_FALSE(isFinite(m_lineTool->markerUnderCursor(at)));

    // The pick radius is strict, in pixels of the widget's resolution.
    m_view->setVolumeCount(1);
    m_view->setVolume(m_model.get(), 0);
    markers()->addMarker(pointMarker(surface, far));
    const QPointF centre = m_view->projectPoint(surface);
    EXPECT_TRUE(m_lineTool->markerAt(centre + QPointF(pickPixels() - 0.05, 0)).isValid());
    EXPECT_FALSE(m_lineTool->markerAt(centre + QPointF(pickPixels() + 0.05, 0)).isValid());
}

TEST_F(MarkerToolTest, SegmentOpensTheMenuForRightPressesOnlyAndItsCommandsAct)
{
    const QPointF a(60, 100), b(140, 100);
    press(*m_lineTool, m_view, a);
    move(*m_lineTool, m_view, b);
    press(*m_lineTool, m_view, b);
    ASSERT_EQ(markers()->count(), 1);
    const QPointF pa = m_view->projectPoint(markers()->marker(0)->points().at(0));
    const QPointF pb = m_view->projectPoint(markers()->marker(0)->points().at(1));
    // The middle of the segment, 3 pixels aside: beyond the pick radius of both ends.
    const QPointF middle = (pa + pb) / 2.0 + QPointF(0, 3);
    ASSERT_GT(pixelDistance(middle, pa), pickPixels());
    EXPECT_TRUE(m_lineTool->markerOrSegmentAt(middle).isValid());
    EXPECT_FALSE(m_lineTool->markerOrSegmentAt(middle + QPointF(0, 2)).isValid());
    EXPECT_FALSE(m_lineTool->markerAt(middle).isValid());

    QStringList offered;
    MarkerHit pickedInMenu;
    QString choose;
    DialogRunner::setMenuRunner([&](QMenu *menu, const QPoint &) -> QAction * {
        offered.clear();
        pickedInMenu = m_lineTool->pickedMarker();
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            offered << action->text();
            if (action->text() == choose)
                chosen = action;
        }
        return chosen;
    });
    ASSERT_TRUE(press(*m_lineTool, m_view, middle, Qt::RightButton));
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Set marker properties..."), QStringLiteral("Remove marker"),
                                    QStringLiteral("Remove all markers")}));
    EXPECT_EQ(pickedInMenu.marker, 0);
    EXPECT_FALSE(m_lineTool->pickedMarker().isValid());
    EXPECT_EQ(markers()->count(), 1);

    // A left press there starts a new marker.
    ASSERT_TRUE(press(*m_lineTool, m_view, middle));
    EXPECT_EQ(markers()->count(), 2);
    EXPECT_EQ(markers()->marker(1)->state(), MarkerState::Placing);
    move(*m_lineTool, m_view, middle + QPointF(0, 15));
    press(*m_lineTool, m_view, middle + QPointF(0, 15));
    ASSERT_EQ(markers()->marker(1)->state(), MarkerState::Placed);

    // Properties of the line marker: text, line width and colour rows.
    int rowsShown = 0;
    DialogRunner::setRunner([&](QDialog *shown) {
        auto *dialog = qobject_cast<PointPropertiesDialog *>(shown);
        if (!dialog)
            return int(QDialog::Rejected);
        const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
        rowsShown = 0;
        for (int i = 0; i < edits.size(); ++i)
            rowsShown |= edits[i]->isVisibleTo(dialog) ? 1 << i : 0;
        EXPECT_EQ(dialog->text(), QString());
        EXPECT_FLOAT_EQ(dialog->lineWidth(), 1.0f);
        dialog->setText(QStringLiteral("Span"));
        dialog->setLineWidth(3.0f);
        dialog->setColor(Qt::yellow);
        return int(QDialog::Accepted);
    });
    choose = QStringLiteral("Set marker properties...");
    QSignalSpy changed(markers(), &MarkerData::dataChanged);
    ASSERT_TRUE(press(*m_lineTool, m_view, middle, Qt::RightButton));
    EXPECT_EQ(rowsShown, 1 | 4);
    Marker3D *first = markers()->marker(0);
    EXPECT_EQ(first->properties().text, QStringLiteral("Span"));
    EXPECT_EQ(first->properties().lineWidth, 3.0f);
    EXPECT_EQ(first->properties().color, QColor(Qt::yellow));
    EXPECT_EQ(first->properties().radius, 3.0f);
    EXPECT_EQ(changed.count(), 4);

    choose = QStringLiteral("Remove marker");
    ASSERT_TRUE(press(*m_lineTool, m_view, middle, Qt::RightButton));
    ASSERT_EQ(markers()->count(), 1);
    EXPECT_EQ(markers()->marker(0)->properties().text, QString());

    choose = QStringLiteral("Remove all markers");
    const QPointF second = m_view->projectPoint(markers()->marker(0)->points().at(0));
    ASSERT_TRUE(press(*m_lineTool, m_view, second, Qt::RightButton));
    EXPECT_EQ(markers()->count(), 0);
}

TEST_F(MarkerToolTest, PointMarkerPropertiesDialogShowsTheDiameter)
{
    activate(m_pointTool);
    press(*m_pointTool, m_view, QPointF(100, 100));
    ASSERT_EQ(markers()->count(), 1);
    struct Case
    {
        const char *diameter;
        float radius;
    } cases[] = {{"5", 2.5f}, {"0.5", 2.5f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.diameter);
        int rowsShown = 0;
        DialogRunner::setRunner([&](QDialog *shown) {
            auto *dialog = qobject_cast<PointPropertiesDialog *>(shown);
            if (!dialog)
                return int(QDialog::Rejected);
            const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
            for (int i = 0; i < edits.size(); ++i)
                rowsShown |= edits[i]->isVisibleTo(dialog) ? 1 << i : 0;
            edits.at(1)->setText(QString::fromLatin1(c.diameter));
            return int(QDialog::Accepted);
        });
        DialogRunner::setMenuRunner([](QMenu *menu, const QPoint &) { return menu->actions().value(0); });
        ASSERT_TRUE(press(*m_pointTool, m_view, QPointF(100, 100), Qt::RightButton));
        EXPECT_EQ(rowsShown, 1 | 2);
        // A diameter the validator refuses leaves the radius alone.
        EXPECT_FLOAT_EQ(markers()->marker(0)->properties().radius, c.radius);
    }
}

TEST_F(MarkerToolTest, MarkerPlacedInOneViewIsRedrawnInAnother)
{
    OverlayView *second = makeView(m_model.get());
    // Both views fresh: nothing pending.
    redraw(second);
    EXPECT_FALSE(second->embeddedParams()->overlayChanged);
    ASSERT_TRUE(drawnBounds(second->overlay, second->overlay.rect()).isEmpty());

    activate(m_pointTool);
    ASSERT_TRUE(press(*m_pointTool, m_view, QPointF(100, 100)));
    EXPECT_TRUE(second->embeddedParams()->overlayChanged);
    second->repaint();
    EXPECT_FALSE(second->embeddedParams()->overlayChanged);
    const QPointF centre = second->projectPoint(markers()->marker(0)->points().at(0));
    const QRect around(centre.toPoint() - QPoint(20, 20), QSize(41, 41));
    EXPECT_FALSE(drawnBounds(second->overlay, around).isEmpty());
}

// Markers in a region of the box volume that draws nothing, so the overlay
// holds only them.
TEST_F(MarkerToolTest, SphereOfTheRadiusInVoxelsAndLineEndsAsSquarePoints)
{
    // Radius 3 mm at 0.5 mm: 6 voxels.
    const QVector3D centre(8, 8, 16);
    auto *sphere = new Marker3D(MarkerProperties(3.0f, Qt::red, QStringLiteral("Tip"), 1.0f));
    sphere->addPoint(centre);
    markers()->addMarker(sphere);
    redraw(m_view);
    ASSERT_FALSE(m_view->overlay.isNull());

    Matrix4d modelView;
    m_view->modelViewMatrix(modelView);
    const QVector3D eyeX = QVector3D(float(modelView.data()[0]), float(modelView.data()[1]),
                                     float(modelView.data()[2])).normalized();
    const QVector3D eyeY = QVector3D(float(modelView.data()[4]), float(modelView.data()[5]),
                                     float(modelView.data()[6])).normalized();
    const QPointF projected = m_view->projectPoint(centre);
    const double rx = pixelDistance(m_view->projectPoint(centre + 6.0f * eyeX), projected);
    const double ry = pixelDistance(m_view->projectPoint(centre + 6.0f * eyeY), projected);
    ASSERT_GT(rx, 5.0);
    const QRect disc = drawnBounds(m_view->overlay, m_view->overlay.rect());
    ASSERT_FALSE(disc.isEmpty());
    EXPECT_NEAR(disc.width() / 2.0, rx, 1.0);
    EXPECT_NEAR(disc.height() / 2.0, ry, 1.0);
    EXPECT_NEAR(disc.center().x() + 0.5, projected.x(), 1.0);
    EXPECT_NEAR(disc.center().y() + 0.5, projected.y(), 1.0);

    // A line marker of width 1: its ends are points of 2 * (1 + 2) pixels in its colour.
    markers()->clear();
    auto *line = new Marker3D(MarkerProperties(3.0f, QColor(255, 0, 255), QString(), 1.0f));
    line->addPoint(QVector3D(4, 8, 2));
    line->addPoint(QVector3D(4, 8, 30));
    markers()->addMarker(line);
    redraw(m_view);
    const QPointF end = m_view->projectPoint(line->points().at(0));
    const QPointF other = m_view->projectPoint(line->points().at(1));
    const QPointF along = (other - end) / pixelDistance(other, end);
    // Across the line at its end: only the point's width.
    const QPoint e = end.toPoint();
    QRect square = drawnBounds(m_view->overlay, QRect(e - QPoint(10, 10), QSize(21, 21)));
    ASSERT_FALSE(square.isEmpty());
    if (std::abs(along.y()) > std::abs(along.x()))
        EXPECT_EQ(square.width(), 6);
    else
        EXPECT_EQ(square.height(), 6);
    EXPECT_EQ(m_view->overlay.pixel(e) & 0xFFFFFF, qRgb(255, 0, 255) & 0xFFFFFF);
    // The line between them, one pixel wide.
    const QPoint mid = ((end + other) / 2.0).toPoint();
    const QRect across = drawnBounds(m_view->overlay, QRect(mid - QPoint(10, 10), QSize(21, 21)));
    ASSERT_FALSE(across.isEmpty());
    EXPECT_EQ(std::min(across.width(), across.height()), 1);
}

// The painter pass: all of a marker in a view whose painter draws without
// OpenGL; only texts and edit discs over the 3-D view's spheres.
TEST_F(MarkerToolTest, PainterPassDrawsDiscsLinesTextsAndEditDiscs)
{
    auto *point = new Marker3D(MarkerProperties(3.0f, Qt::red, QStringLiteral("Point"), 1.0f));
    point->addPoint(QVector3D(8, 8, 16));
    auto *line = new Marker3D(MarkerProperties(3.0f, Qt::blue, QString(), 3.0f));
    line->addPoint(QVector3D(4, 8, 4));
    line->addPoint(QVector3D(4, 8, 28));
    markers()->addMarker(point);
    markers()->addMarker(line);
    const auto isColour = [](QRgb pixel, QColor colour) { return (pixel & 0xFFFFFF) == (colour.rgb() & 0xFFFFFF); };
    const auto whiteIn = [](const QImage &image, const QRect &area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) > 200
                    && qBlue(image.pixel(x, y)) > 200;
        return count;
    };

    OverlayView flat(nullptr, HXParallelProjection);
    flat.setVolumeCount(1);
    flat.setVolume(m_model.get(), 0);
    setThreshold(flat.context(), 0, m_model->volume(), kInside / 2);
    flat.addPaintTool(new MarkerPaintTool(nullptr, false));
    flat.resize(200, 200);
    flat.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&flat));
    flat.requestRender();
    redraw(&flat);
    EXPECT_FALSE(flat.embeddedParams()->glLayerDrawn);
    QImage image = flat.grab().toImage();
    // The point marker: a disc of its radius in voxels (6) as pixels, a black rim of 2.
    const QPointF s = flat.projectPoint(point->points().at(0));
    EXPECT_TRUE(isColour(image.pixel(s.toPoint()), Qt::red));
    EXPECT_TRUE(isColour(image.pixel((s + QPointF(-4.5, 0)).toPoint()), Qt::red));
    EXPECT_LT(qRed(image.pixel((s + QPointF(-7, 0)).toPoint())), 100);
    EXPECT_TRUE(isColour(image.pixel((s + QPointF(-10, 0)).toPoint()), Qt::black));
    // Its text down and right of it by twice the radius.
    EXPECT_GT(whiteIn(image, QRect(int(s.x()) + 4, int(s.y()) - 10, 50, 20)), 10);
    // The line marker: its segment in its colour, discs of 1.2 x 3 / 0.5 pixels at its ends.
    const QPointF a = flat.projectPoint(line->points().at(0)), b = flat.projectPoint(line->points().at(1));
    EXPECT_TRUE(isColour(image.pixel(((a + b) / 2.0).toPoint()), Qt::blue));
    EXPECT_TRUE(isColour(image.pixel((a + QPointF(-6, 0)).toPoint()), Qt::blue));
    EXPECT_FALSE(isColour(image.pixel(((a + b) / 2.0 + QPointF(-6, 0)).toPoint()), Qt::blue));

    // The 3-D view: the text, and the edit disc of the pick radius only while
    // a tool edits, here beyond a sphere of 0.5 mm (1 voxel).
    markers()->setMarkerRadius(0, 0.5f);
    redraw(m_view);
    image = m_view->grab().toImage();
    const QPointF t = m_view->projectPoint(point->points().at(0));
    EXPECT_GT(whiteIn(image, QRect(int(t.x()) + 4, int(t.y()) - 10, 50, 20)), 10);
    const QPoint insidePick = (t + QPointF(pickPixels() - 2.0, 0)).toPoint();
    const QPoint beyondSphere = insidePick;
    ASSERT_GT(insidePick.x() - t.x(), 200.0 / 64.0 + 1.5);
    EXPECT_TRUE(isColour(image.pixel(insidePick), Qt::red));
    m_form.setActiveTool(nullptr);
    m_view->repaint();
    image = m_view->grab().toImage();
    EXPECT_FALSE(isColour(image.pixel(beyondSphere), Qt::red));
    EXPECT_GT(whiteIn(image, QRect(int(t.x()) + 4, int(t.y()) - 10, 50, 20)), 10);
}

TEST_F(MarkerToolTest, MarkersOutsideTheClippingBoxAreNotDrawn)
{
    m_view->resetClippingBox();
    ASSERT_TRUE(m_view->isClippingEnabled());
    // Keep x below 32.
    Matrix4d box(nullptr);
    box.data()[0] = 32.0;
    box.data()[5] = 64.0;
    box.data()[10] = 32.0;
    m_view->setBoxMatrix(box);
    m_view->applyClippingBox();
    ASSERT_TRUE(m_view->isClipped(QVector3D(40, 8, 16)));
    ASSERT_FALSE(m_view->isClipped(QVector3D(8, 8, 16)));

    struct Case
    {
        const char *name;
        QList<QVector3D> points;
        int squares;  // line-end points drawn
        bool line;
    } cases[] = {
        {"point outside", {QVector3D(40, 8, 16)}, 0, false},
        {"line ending outside", {QVector3D(8, 8, 16), QVector3D(40, 8, 16)}, 1, false},
        {"line starting outside", {QVector3D(40, 8, 16), QVector3D(8, 8, 16)}, 1, true},
        {"line inside", {QVector3D(4, 8, 16), QVector3D(28, 8, 16)}, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        markers()->clear();
        auto *marker = new Marker3D(MarkerProperties(1.0f, Qt::cyan, QString(), 1.0f));
        for (const QVector3D &p : c.points)
            marker->addPoint(p);
        markers()->addMarker(marker);
        redraw(m_view);
        const int drawn = m_view->embeddedParams()->glLayerDrawn ? drawnCount(m_view->overlay) : 0;
        if (c.points.size() == 1) {
            EXPECT_EQ(drawn, 0);
            continue;
        }
        const double length = pixelDistance(m_view->projectPoint(c.points[0]), m_view->projectPoint(c.points[1]));
        // Squares of 36 pixels; a line adds about its length.
        EXPECT_GE(drawn, 36 * c.squares - 6) << drawn;
        if (c.line)
            EXPECT_GT(drawn, 36 * c.squares + length / 2) << drawn;
        else
            EXPECT_LE(drawn, 36 * c.squares) << drawn;
    }
}

namespace MarkerToolTesting {

// Draws one segment with the marker routine, as a cylinder or a line.
class SegmentTool : public BasePaintTool, public BaseVolumeGLPaintTool
{
public:
    QVector3D from, to;
    bool cylinder = true;

    QString id() const override { return QStringLiteral("segment"); }
    bool paintGL(const ViewportInfo &, QPainter *) override { return false; }
    bool paint(const ViewportInfo &, QPainter *) override { return false; }
    bool paintGL() override
    {
        GLUquadric *quadric = cylinder ? gluNewQuadric() : nullptr;
        drawGLMarkerSegment(from, to, Qt::red, 1.0f, quadric);
        if (quadric)
            gluDeleteQuadric(quadric);
        return true;
    }
};

} // namespace MarkerToolTesting

// The cylinder runs from end to end whichever way the segment points, also
// across the view's z axis and straight down it.
TEST_F(MarkerToolTest, SegmentRoutineCoversTheSegmentInEveryDirection)
{
    auto *tool = new SegmentTool;
    m_view->addPaintTool(tool);
    struct Case
    {
        const char *name;
        QVector3D from, to;
        bool cylinder;
    } cases[] = {
        {"along x", QVector3D(8, 8, 16), QVector3D(40, 8, 16), true},
        {"against x", QVector3D(40, 8, 16), QVector3D(8, 8, 16), true},
        {"down z", QVector3D(8, 8, 28), QVector3D(8, 8, 4), true},
        {"up z", QVector3D(8, 8, 4), QVector3D(8, 8, 28), true},
        {"oblique", QVector3D(8, 8, 4), QVector3D(40, 4, 28), true},
        {"line", QVector3D(8, 8, 16), QVector3D(40, 8, 16), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tool->from = c.from;
        tool->to = c.to;
        tool->cylinder = c.cylinder;
        redraw(m_view);
        const QPointF a = m_view->projectPoint(c.from), b = m_view->projectPoint(c.to);
        const QRect drawn = drawnBounds(m_view->overlay, m_view->overlay.rect());
        ASSERT_FALSE(drawn.isEmpty());
        // Both ends inside what was drawn, give or take the cylinder's radius.
        const QRect grown = drawn.adjusted(-2, -2, 2, 2);
        EXPECT_TRUE(grown.contains(a.toPoint())) << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x"
                                                 << drawn.height();
        EXPECT_TRUE(grown.contains(b.toPoint()));
        EXPECT_LE(drawn.width(), std::abs(b.x() - a.x()) + 12);
        EXPECT_LE(drawn.height(), std::abs(b.y() - a.y()) + 12);
    }
}

namespace {

// The shipped "CT Bone" preset as the layer's transfer function.
bool applyCtBone(HXContext *context, VolumeModel *model)
{
    RenderConfigStore store;
    if (!store.load(QStringLiteral(ORBILUX_SHIPPED_PRESETS)))
        return false;
    for (const RenderConfig &config : store.configs()) {
        if (config.name() != QLatin1String("CT Bone"))
            continue;
        HXVolume *volume = model->volume();
        const int low = hxGetVolumeDensityMin(volume), high = hxGetVolumeDensityMax(volume);
        float *table = config.createRgbaFloatTable(low, high, model->rescale(), WindowLevel());
        if (!table)
            return false;
        for (int d = low; d <= high; ++d) {
            const float *rgba = table + 4 * (d - low);
            hxSetLayerOpacity(context, 0, d, rgba[3]);
            hxSetLayerColor(context, 0, HXAmbientColor, d, 0.3f * rgba[0], 0.3f * rgba[1], 0.3f * rgba[2]);
            hxSetLayerColor(context, 0, HXDiffuseColor, d, 0.7f * rgba[0], 0.7f * rgba[1], 0.7f * rgba[2]);
            hxSetLayerColor(context, 0, HXSpecularColor, d, 0.2f, 0.2f, 0.2f);
        }
        std::free(table);
        return true;
    }
    return false;
}

} // namespace

// The head CT built once by the loader on the CPU device, under "CT Bone".
class HeadCtMarkerTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!isOpenGLAvailable() || headCtSeriesFolder().isEmpty())
            return;
        s_headCt.load();
        s_model = s_headCt.model();
    }
    static void TearDownTestSuite()
    {
        s_model = nullptr;
        s_headCt.release();
    }

    void SetUp() override
    {
        if (!isOpenGLAvailable())
            GTEST_SKIP() << "no OpenGL on this display";
        ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
        ASSERT_NE(s_model, nullptr);
        s_model->markerData()->clear();
        SettingsStore *settings = SettingsStore::instance();
        for (const char *key : {"Volume/Marker_text", "Volume/Marker_radius", "Volume/Marker_color",
                                "Volume/Marker_line_width"})
            settings->remove(QLatin1String(key));
    }
    void TearDown() override
    {
        if (s_model)
            s_model->markerData()->clear();
    }

    static HeadCtVolume s_headCt;
    static VolumeModel *s_model;
};

HeadCtVolume HeadCtMarkerTest::s_headCt;
VolumeModel *HeadCtMarkerTest::s_model = nullptr;

// A point marker with a text and a line marker across the skull, placed
// with the tools; ORBILUX_MARKER_SHOT names a PNG to save the view to.
TEST_F(HeadCtMarkerTest, MarkersPlacedOnTheSkullUnderCtBone)
{
    ToolForm form;
    OverlayView view(nullptr, HXPerspectiveProjection);
    view.setVolumeCount(1);
    view.setVolume(s_model, 0);
    ASSERT_TRUE(applyCtBone(view.context(), s_model));
    view.addPaintTool(new MarkerPaintTool(nullptr, true));
    view.setForm(&form);
    view.resize(512, 512);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.requestRender();
    view.refresh();
    view.repaint();

    MarkerTool pointTool(&form, 1, true);
    MarkerTool lineTool(&form, 2, true);
    SettingsStore::instance()->setValue(QStringLiteral("Volume/Marker_text"), QStringLiteral("Bregma"));
    SettingsStore::instance()->setValue(QStringLiteral("Volume/Marker_color"), QColor(Qt::yellow));
    form.setActiveTool(&pointTool);
    pointTool.setActiveRenderView(&view);
    const QPointF top(256, 200);
    ASSERT_TRUE(isFinite(view.pickSurfacePoint(top)));
    ASSERT_TRUE(press(pointTool, &view, top));

    SettingsStore::instance()->setValue(QStringLiteral("Volume/Marker_text"), QString());
    SettingsStore::instance()->setValue(QStringLiteral("Volume/Marker_color"), QColor(Qt::cyan));
    SettingsStore::instance()->setValue(QStringLiteral("Volume/Marker_line_width"), 3);
    form.setActiveTool(&lineTool);
    lineTool.setActiveRenderView(&view);
    const QPointF left(200, 250), right(315, 250);
    ASSERT_TRUE(isFinite(view.pickSurfacePoint(left)));
    ASSERT_TRUE(isFinite(view.pickSurfacePoint(right)));
    ASSERT_TRUE(press(lineTool, &view, left));
    move(lineTool, &view, right);
    ASSERT_TRUE(press(lineTool, &view, right));
    move(lineTool, &view, QPointF(256, 420));

    MarkerData *data = s_model->markerData();
    ASSERT_EQ(data->count(), 2);
    EXPECT_EQ(data->marker(0)->state(), MarkerState::Placed);
    EXPECT_EQ(data->marker(1)->state(), MarkerState::Placed);
    EXPECT_EQ(data->marker(0)->properties().text, QStringLiteral("Bregma"));
    EXPECT_EQ(data->marker(1)->properties().lineWidth, 3.0f);
    EXPECT_LT(pixelDistance(view.projectPoint(data->marker(0)->points().at(0)), top), 0.5);
    EXPECT_LT(pixelDistance(view.projectPoint(data->marker(1)->points().at(1)), right), 0.5);

    view.refresh();
    view.repaint();
    const QImage shown = view.grab().toImage();
    // The sphere in yellow shades at the first marker, the line's ends in cyan.
    auto near = [&](const QPointF &at, auto test) {
        int count = 0;
        for (int y = int(at.y()) - 6; y <= int(at.y()) + 6; ++y)
            for (int x = int(at.x()) - 6; x <= int(at.x()) + 6; ++x)
                count += test(shown.pixel(x, y));
        return count;
    };
    EXPECT_GT(near(top, [](QRgb p) { return qRed(p) > 120 && qGreen(p) > 120 && qBlue(p) < qRed(p) / 2; }), 20);
    const QPointF leftEnd = view.projectPoint(data->marker(1)->points().at(0));
    EXPECT_GT(near(leftEnd, [](QRgb p) { return qRed(p) < 40 && qGreen(p) > 200 && qBlue(p) > 200; }), 20);

    // Without an active tool no edit discs cover the spheres.
    form.setActiveTool(nullptr);
    view.repaint();
    const QString shot = qEnvironmentVariable("ORBILUX_MARKER_SHOT");
    if (!shot.isEmpty())
        view.grab().toImage().save(shot);
}
