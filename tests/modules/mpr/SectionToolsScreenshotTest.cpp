// The curve and marker tools in the test window on the X display: a curve
// clicked across the axial section of the head CT, the curved section it
// gives, and a point and a line marker fading off the section.
// ORBILUX_MPR_PANEL_SHOTS names a folder for the picture.
#include "SectionToolTestSupport.h"

#include "../../dicom/DcmtkQuiet.h"

#include "CurveTool.h"
#include "MPRMarkerTool.h"
#include "MarkerData.h"
#include "MPRProjection.h"
#include "VolumeModel.h"

#include <QDir>

#include <cmath>

using namespace MprTestSupport;
using namespace SectionToolTestSupport;

// Drives the curve and marker tools over a real volume and judges the result by the pixels the
// views show. The test loads the head CT, links both tools to the panel's three sections, and
// feeds mouse events straight to the curve tool, which switches the curved view to its curved
// mode. Markers are added to the volume model's own marker data, at points unprojected from the
// axial view. After a render and a repaint, countRed() looks for the curve on the axial section
// and greySpread() for image content in the curved view.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

int countRed(const QImage &image)
{
    // Both limits matter: (200, 30, 30) counts, while the yellow line marker, the green point
    // markers and grey tissue do not.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            count += qRed(p) >= 150 && qGreen(p) < 40 && qBlue(p) < 40;
        }
    return count;
}

double greySpread(const QImage &image)
{
    // The standard deviation of the grey values in the middle half of each side: x 128 to 383 and
    // y 75 to 224 for a 512 x 300 picture. An even area gives 0; half 0 and half 100 gives 50.
    double sum = 0.0, squares = 0.0;
    int count = 0;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y)
        for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x) {
            const double g = qGray(image.pixel(x, y));
            sum += g;
            squares += g * g;
            ++count;
        }
    const double mean = count ? sum / count : 0.0;
    // Rounding can take the difference just below zero, which would make the root NaN.
    return count ? std::sqrt(std::max(0.0, squares / count - mean * mean)) : 0.0;
}

} // namespace

TEST(SectionToolsScreenshot, CurveAndMarkersOnHeadCt)
{
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    FakeRenderDevices *devices = setUpCpuDevices();
    {
        // The inner block ends the tools, then the window, then the volume, before the device list
        // is deleted.
        std::unique_ptr<LoadedVolume> loaded = loadVolume(headCtSeriesFolder());
        ASSERT_NE(loaded->model, nullptr);
        auto window = makeSectionWindow(loaded.get());
        MPRRenderView *axial = window->axial();

        CurveTool curveTool(nullptr, window->curved);
        MPRMarkerTool markerTool(nullptr, 1);
        for (MPRRenderView *view : window->panel->renderViews()) {
            view->addPaintTool(markerTool.createPaintTool());
            view->addPaintTool(curveTool.createPaintTool());
            curveTool.addLinkedView(view);
            markerTool.addLinkedView(view);
        }
        window->curved->addPaintTool(curveTool.createPaintTool());
        curveTool.activate();

        // A curve across the head, clicked point by point, finished with a right click.
        const QVector<QPointF> clicks = {{40, 180}, {110, 120}, {190, 150}, {270, 110}};
        sendMouse(curveTool, axial, QEvent::MouseButtonPress, clicks[0]);
        for (int i = 1; i < clicks.size(); ++i) {
            sendMouse(curveTool, axial, QEvent::MouseMove, clicks[i], Qt::NoButton);
            sendMouse(curveTool, axial, QEvent::MouseButtonPress, clicks[i],
                      i + 1 < clicks.size() ? Qt::LeftButton : Qt::RightButton);
        }
        // Four points for four clicks: the closing right click adds its own point and no further
        // one.
        ASSERT_EQ(curveTool.curve()->pointCount(), 4);
        ASSERT_TRUE(window->curved->isCurvedMPRMode());

        // A point marker on the section, one just off it, and a line marker leaving it.
        auto unproject = [&](double x, double y, double depth) {
            return unprojectFromView(axial, QVector3D(float(x), float(y), float(depth)));
        };
        MarkerData *markers = loaded->model->markerData();
        for (const auto &p : {std::make_pair(QPointF(120, 220), -1.0), std::make_pair(QPointF(200, 220), -0.9)}) {
            auto *marker = new Marker3D(MarkerProperties(6.0f, QColor(0, 220, 0), QStringLiteral("M"), 2.0f));
            marker->addPoint(unproject(p.first.x(), p.first.y(), p.second));
            markers->addMarker(marker);
        }
        auto *line = new Marker3D(MarkerProperties(2.0f, QColor(255, 255, 0), QString(), 3.0f));
        // The ends lie 0.3 to either side of -1.0, the depth of the marker on the section, so the
        // line passes through the section.
        line->addPoint(unproject(80, 70, -1.3));
        line->addPoint(unproject(260, 60, -0.7));
        markers->addMarker(line);

        window->panel->renderNow();
        window->curved->renderNowIfIdle();
        for (MPRRenderView *view : window->panel->renderViews())
            view->repaint();
        window->curved->repaint();
        QApplication::processEvents();

        EXPECT_GT(countRed(axial->grab().toImage()), 200);
        EXPECT_GT(greySpread(window->curved->grab().toImage()), 10.0);
        const QString folderOut = qEnvironmentVariable("ORBILUX_MPR_PANEL_SHOTS");
        // The checks above do not stop the test, so the picture is saved even when they fail.
        if (!folderOut.isEmpty())
            window->window->grab().save(QDir(folderOut).filePath(QStringLiteral("mpr-curve-markers-headct.png")));
        markers->clear();
    }
    tearDownCpuDevices(devices);
}
