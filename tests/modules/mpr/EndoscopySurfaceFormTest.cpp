// The endoscopy surface form and its camera orientation tool on Mesa's
// OpenGL: the form's parts, the surface of a cached volume, the error box,
// the transparency slider and the camera tool's presses.
#include "EndoscopyTestSupport.h"

#include "../mesh/MeshTestMeshes.h"

#include "CameraOrientationPaintTool.h"
#include "CameraOrientationTool.h"
#include "DialogRunner.h"
#include "EndoscopySurfaceViewerForm.h"
#include "MeshModel.h"
#include "MeshTreeItem.h"
#include "MeshView.h"
#include "OrientationPanel.h"
#include "TestData.h"
#include "ToolAction.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolBar>

#include <cmath>
#include <functional>

#include <dlfcn.h>

using namespace EndoscopyTestSupport;

// PoCL, which the library's device list loads for the head CT's loader,
// hands threads stacks taken from malloc; AddressSanitizer would unmap them
// as its own.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

bool showForm(EndoscopySurfaceViewerForm &form)
{
    // Mesa's driver keeps a few blocks to its end; loaded for good, it stays
    // mapped at exit and the leak check can name (and skip) it.
    static void *const driver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    Q_UNUSED(driver);
    form.createContent();
    form.resize(800, 600);
    form.show();
    return QTest::qWaitForWindowExposed(&form) && form.meshView() && form.meshView()->isValid();
}

// Runs the events until the surface thread's completion has been handled;
// the bound only guards a hang.
bool waitForSurface(EndoscopySurfaceViewerForm &form)
{
    QElapsedTimer timer;
    timer.start();
    while (form.isAsyncOperationRunning() && timer.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    // The finished worker's deletion, which no event loop here would run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !form.isAsyncOperationRunning();
}

// Shows the form with the volume under the configuration and builds its
// surface; false when any step fails. *centre receives the middle of the
// surface's bounds.
bool showBuiltSurface(EndoscopySurfaceViewerForm &form, const PixelDataHandle &volume, const RenderConfig &config,
                      QVector3D *centre)
{
    form.setVolume(volume);
    form.setRenderConfig(config);
    if (!showForm(form) || !form.createSurface() || !waitForSurface(form) || !form.meshModel()
        || !form.meshModel()->mesh())
        return false;
    double bounds[6];
    form.meshModel()->bounds(bounds);
    *centre = QVector3D((bounds[0] + bounds[3]) / 2, (bounds[1] + bounds[4]) / 2, (bounds[2] + bounds[5]) / 2);
    return true;
}

// The form with the view's frame drawn where the view is.
QImage formImage(EndoscopySurfaceViewerForm &form)
{
    QImage image = form.grab().toImage();
    MeshView *view = form.meshView();
    view->updateGL();
    const QImage frame = view->grabFrameBuffer();
    QPainter painter(&image);
    painter.drawImage(view->mapTo(&form, QPoint(0, 0)), frame);
    return image;
}

void saveScreenshot(const QImage &image, const char *name)
{
    const QString folder = qEnvironmentVariable("ORBILUX_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        image.save(folder + QLatin1Char('/') + QLatin1String(name));
}

QPointF project(const MeshView &view, const QVector3D &point)
{
    Matrix4d mvp;
    view.modelViewProjectionMatrix(mvp);
    const double in[4] = {point.x(), point.y(), point.z(), 1.0};
    double out[4] = {0, 0, 0, 0};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[r] += mvp.data()[4 * r + c] * in[c];
    return view.toWidgetPoint(QPointF(out[0] / out[3], out[1] / out[3]));
}

void press(QWidget *view, QPointF at, Qt::MouseButton button)
{
    QMouseEvent event(QEvent::MouseButtonPress, at, button, button, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
    QMouseEvent release(QEvent::MouseButtonRelease, at, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &release);
}

bool finite(const QVector3D &v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

// The first wall point under a widget point, as the tool finds it.
QVector3D firstWall(MeshView &view, QPointF at, bool *hit)
{
    QVector3D a, b;
    view.unprojectRay(at, a, b);
    const double p1[3] = {a.x(), a.y(), a.z()}, p2[3] = {b.x(), b.y(), b.z()};
    const QVector<MeshHit> hits = view.treeItem()->meshModel()->pick(p1, p2);
    *hit = !hits.isEmpty();
    double t = *hit ? hits.first().t : 0.0;
    for (const MeshHit &h : hits)
        t = std::min(t, h.t);
    return a + float(t) * (b - a);
}

} // namespace

TEST(EndoscopySurfaceForm, PartsBeforeAndAfterTheContent)
{
    EndoscopySurfaceViewerForm form(0);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Virtual endoscopy surface"));
    EXPECT_EQ(form.tabToolTip(), QStringLiteral("Virtual endoscopy surface viewer"));
    EXPECT_EQ(form.formType(), QStringLiteral("ENDOSCOPY_SURFACE_VIEWER_FORM"));
    EXPECT_FALSE(form.windowIcon().isNull());
    EXPECT_DOUBLE_EQ(form.transparency(), 0.5);

    // Before the actions exist the camera goes nowhere.
    form.setCamera(QVector3D(1, 2, 3), QVector3D(1, 0, 0), QVector3D(0, 0, 1));
    EXPECT_EQ(form.cameraTool(), nullptr);

    ASSERT_TRUE(showForm(form));
    ASSERT_NE(form.cameraTool(), nullptr);
    EXPECT_EQ(form.cameraTool()->position(), QVector3D(0, 0, 0));
    EXPECT_EQ(form.cameraTool()->direction(), QVector3D(0, 0, 1));
    EXPECT_EQ(form.cameraTool()->yAxis(), QVector3D(0, 1, 0));
    EXPECT_EQ(form.cameraTool()->id(), QStringLiteral("242B2ED2-0DF6-4A60-A308-9B14CC01C3FC"));
    ASSERT_NE(form.cameraToolAction(), nullptr);
    EXPECT_EQ(form.cameraToolAction()->text(), QStringLiteral("Show camera orientation"));
    EXPECT_FALSE(form.cameraToolAction()->icon().isNull());
    EXPECT_TRUE(form.toolBar()->actions().contains(form.cameraToolAction()));
    EXPECT_EQ(form.meshView()->backgroundColor(), QColor(Qt::black));
    EXPECT_NE(form.orientationPanel(), nullptr);
    QSlider *slider = form.transparencySlider();
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 255);
    EXPECT_EQ(slider->value(), 128);

    // The tool's cameraMoved comes out of the form unchanged.
    QSignalSpy moved(&form, &EndoscopySurfaceViewerForm::cameraMoved);
    emit form.cameraTool()->cameraMoved(QVector3D(1, 2, 3), QVector3D(0, 1, 0), QVector3D(1, 0, 0));
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.first().at(0).value<QVector3D>(), QVector3D(1, 2, 3));

    // The camera reaches the painter while the tool is on, and the tool keeps it.
    form.cameraToolAction()->trigger();
    auto *painter = qobject_cast<CameraOrientationPaintTool *>(
        form.meshView()->paintTool(form.cameraTool()->id()));
    ASSERT_NE(painter, nullptr);
    form.setCamera(QVector3D(4, 5, 6), QVector3D(0, 0, 5), QVector3D(0, 2, 0));
    EXPECT_EQ(painter->position(), QVector3D(4, 5, 6));
    EXPECT_EQ(painter->direction(), QVector3D(0, 0, 1));
    form.cameraToolAction()->trigger();
    EXPECT_EQ(form.meshView()->paintTool(form.cameraTool()->id()), nullptr);
    EXPECT_EQ(form.cameraTool()->position(), QVector3D(4, 5, 6));
}

// The synthetic cavity shown turned by the quarter turn about its centre;
// the slider sets the item's alpha.
TEST(EndoscopySurfaceForm, ShowsTheCavityOfACachedVolume)
{
    CacheScope cache;
    const PixelDataHandle volume = cachedVolume(QStringLiteral("cavity"), 96, cavityValue);
    ASSERT_NE(volume.entry(), nullptr);
    EndoscopySurfaceViewerForm form(0);
    form.setVolume(volume);
    form.setRenderConfig(invertedConfig(stepConfig(500.0)));
    ASSERT_TRUE(showForm(form));
    ASSERT_TRUE(form.createSurface());
    EXPECT_FALSE(form.createSurface());
    ASSERT_TRUE(waitForSurface(form));
    ASSERT_TRUE(form.treeItem());
    EXPECT_EQ(form.meshView()->treeItem(), form.treeItem());
    ASSERT_TRUE(form.meshModel() && form.meshModel()->mesh());

    double bounds[6];
    form.meshModel()->bounds(bounds);
    const QVector3D centre((bounds[0] + bounds[3]) / 2, (bounds[1] + bounds[4]) / 2, (bounds[2] + bounds[5]) / 2);
    const Matrix4d &rotation = form.meshView()->rotationMatrix();
    // The centre stays; x stays; y goes to -z and z to y (a quarter turn about x).
    const QVector3D kept = rotation.map(centre);
    EXPECT_NEAR((kept - centre).length(), 0.0, 1e-4);
    const QVector3D y = rotation.map(centre + QVector3D(0, 1, 0)) - centre;
    const QVector3D z = rotation.map(centre + QVector3D(0, 0, 1)) - centre;
    EXPECT_NEAR((rotation.map(centre + QVector3D(1, 0, 0)) - centre - QVector3D(1, 0, 0)).length(), 0.0, 1e-6);
    EXPECT_NEAR((y - QVector3D(0, 0, -1)).length(), 0.0, 1e-6);
    EXPECT_NEAR((z - QVector3D(0, 1, 0)).length(), 0.0, 1e-6);

    // The thread's 0.5 transparency; the slider's 128 is a step further.
    EXPECT_EQ(form.treeItem()->color().alpha(), 128);
    form.cameraToolAction()->trigger();
    form.setCamera(centre, QVector3D(1, 0, 0), QVector3D(0, 0, 1));
    const QImage image = formImage(form);
    saveScreenshot(image, "endoscopy-surface-cavity.png");
    // The wall lit, the camera's blue sphere seen through it.
    const QRect area(form.meshView()->mapTo(&form, QPoint(0, 0)), form.meshView()->size());
    int lit = 0, blue = 0;
    for (int yy = area.top(); yy <= area.bottom(); ++yy)
        for (int xx = area.left(); xx <= area.right(); ++xx) {
            const QColor c = image.pixelColor(xx, yy);
            lit += qGray(c.rgb()) > 40;
            blue += c.blue() > c.red() + 20 && c.blue() > c.green() + 20;
        }
    EXPECT_GT(lit, area.width() * area.height() / 20);
    EXPECT_GT(blue, 100);

    // The save slot writes the surface into the current folder.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    form.onSaveMesh();
    QDir::setCurrent(previous);
    QFile saved(folder.filePath(QStringLiteral("endoscopy_surface.obj")));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    EXPECT_EQ(text.count("\nf ") + text.startsWith("f "), form.meshModel()->mesh()->faceCount);

    const struct {
        int value;
        int alpha;
    } steps[] = {{0, 255}, {255, 0}, {128, 127}, {64, 191}};
    for (const auto &step : steps) {
        form.transparencySlider()->setValue(step.value);
        EXPECT_EQ(form.treeItem()->color().alpha(), step.alpha) << step.value;
        EXPECT_EQ(form.treeItem()->color().rgb(), QColor(Qt::white).rgb());
    }
}

// The same cavity cut in sagittal slices is shown as the axial one: the
// patient's back (the slices' rows) away from the viewer, the head (against
// their columns) up, the patient's left (against their normal) to the right.
TEST(EndoscopySurfaceForm, SagittalSlicesShowThePatientAsAxialOnesDo)
{
    CacheScope cache;
    const PixelDataHandle volume = cachedVolume(QStringLiteral("sagittal cavity"), 96, cavityValue, true);
    ASSERT_NE(volume.entry(), nullptr);
    EndoscopySurfaceViewerForm form(0);
    QVector3D centre;
    ASSERT_TRUE(showBuiltSurface(form, volume, invertedConfig(stepConfig(500.0)), &centre));
    const Matrix4d &rotation = form.meshView()->rotationMatrix();
    const auto turned = [&](const QVector3D &axis) { return rotation.map(centre + axis) - centre; };
    // The axial volume's rows (left), columns (back) and normal (head) go to
    // x, -z and y.
    EXPECT_NEAR((turned(QVector3D(1, 0, 0)) - QVector3D(0, 0, -1)).length(), 0.0, 1e-6);
    EXPECT_NEAR((turned(QVector3D(0, 1, 0)) - QVector3D(0, -1, 0)).length(), 0.0, 1e-6);
    EXPECT_NEAR((turned(QVector3D(0, 0, 1)) - QVector3D(-1, 0, 0)).length(), 0.0, 1e-6);
}

TEST(EndoscopySurfaceForm, NoSurfaceShowsTheBoxAndCloses)
{
    CacheScope cache;
    const PixelDataHandle volume = cachedVolume(QStringLiteral("cavity"), 96, cavityValue);
    ASSERT_NE(volume.entry(), nullptr);
    RenderConfig nothing = stepConfig(500.0);
    nothing.chartPoints(QStringLiteral("Step")).last().opacity = FixedDecimal(0.0, 3);

    QString title, text;
    int boxes = 0;
    DialogRunner::setRunner([&](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        ++boxes;
        if (box) {
            title = box->windowTitle();
            text = box->text();
        }
        return int(QDialog::Accepted);
    });
    EndoscopySurfaceViewerForm form(0);
    QSignalSpy closing(&form, &Form::requestFormClose);
    form.setVolume(volume);
    form.setRenderConfig(nothing);
    ASSERT_TRUE(showForm(form));
    ASSERT_TRUE(form.createSurface());
    ASSERT_TRUE(waitForSurface(form));
    DialogRunner::setRunner(nullptr);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(title, QStringLiteral("Error"));
    EXPECT_EQ(text, QStringLiteral("No surface created: No surface found\n"));
    EXPECT_EQ(closing.count(), 1);
    EXPECT_EQ(form.meshView()->treeItem(), nullptr);
}

// The camera tool inside a sphere cavity (and on a single wall), as one
// table of presses.
TEST(CameraOrientationTool, PressesInASphereCavity)
{
    EndoscopySurfaceViewerForm form(0);
    ASSERT_TRUE(showForm(form));
    MeshView *view = form.meshView();
    const double centreValues[3] = {10.0, -5.0, 20.0};
    const QVector3D centre(10, -5, 20);
    const QSharedPointer<MeshModel> sphere(new MeshModel);
    sphere->setMesh(makeSphere(30.0, 48, 24, centreValues), {});
    const QSharedPointer<MeshModel> wall(new MeshModel);
    wall->setMesh(makeMesh({-20, -5, 20, 40, -5, 20, 40, 5, 20, -20, 5, 20}, {0, 1, 2, 0, 2, 3}), {});
    const QSharedPointer<MeshTreeItem> item(new MeshTreeItem);
    item->setMeshModel(sphere);
    view->setTreeItem(item);
    form.cameraToolAction()->trigger();
    CameraOrientationTool *tool = form.cameraTool();
    QSignalSpy moved(tool, &CameraOrientationTool::cameraMoved);
    // Off the poles and the seams of the sphere's rings.
    const QPointF middle = project(*view, centre + QVector3D(3.1f, 2.3f, 0));

    struct Case
    {
        const char *what;
        QSharedPointer<MeshModel> model;
        // The camera before the press; computed from the view when given.
        std::function<void(QVector3D &position, QVector3D &direction, QVector3D &yAxis, QPointF &at)> setUp;
        Qt::MouseButton button;
        bool moves;
        std::function<void(const QVector3D &position, const QVector3D &direction, const QVector3D &yAxis)> check;
    };
    bool hit = false;
    const Case cases[] = {
        {"a right press that misses", sphere,
         [&](QVector3D &, QVector3D &, QVector3D &, QPointF &at) { at = QPointF(3, 3); }, Qt::RightButton, false,
         nullptr},
        {"a left press with one wall under the cursor", wall,
         [&](QVector3D &, QVector3D &, QVector3D &, QPointF &at) { at = project(*view, QVector3D(10, 0, 20)); },
         Qt::LeftButton, false, nullptr},
        {"a middle press", sphere, [&](QVector3D &, QVector3D &, QVector3D &, QPointF &at) { at = middle; },
         Qt::MiddleButton, false, nullptr},
        {"a left press goes midway between the walls", sphere,
         [&](QVector3D &position, QVector3D &, QVector3D &, QPointF &at) {
             position = centre + QVector3D(0, 0, -25);
             at = middle;
         },
         Qt::LeftButton, true,
         [&](const QVector3D &position, const QVector3D &direction, const QVector3D &yAxis) {
             // The ray's chord through the sphere is centred near the centre's depth.
             EXPECT_NEAR(position.z(), centre.z(), 1.0);
             EXPECT_NEAR(position.x(), centre.x() + 3.1f, 1.0);
             EXPECT_EQ(direction, QVector3D(0, 0, 1));
             EXPECT_EQ(yAxis, QVector3D(0, 1, 0));
         }},
        {"a wall straight ahead leaves direction and up", sphere,
         [&](QVector3D &position, QVector3D &, QVector3D &, QPointF &at) {
             at = middle;
             const QVector3D p = firstWall(*view, at, &hit);
             position = p - QVector3D(0, 0, 12);
         },
         Qt::RightButton, true,
         [&](const QVector3D &, const QVector3D &direction, const QVector3D &yAxis) {
             EXPECT_NEAR((direction - QVector3D(0, 0, 1)).length(), 0.0, 1e-5);
             EXPECT_NEAR((yAxis - QVector3D(0, 1, 0)).length(), 0.0, 1e-5);
         }},
        {"a wall straight along the up axis", sphere,
         [&](QVector3D &position, QVector3D &, QVector3D &, QPointF &at) {
             at = middle;
             const QVector3D p = firstWall(*view, at, &hit);
             position = p - QVector3D(0, 12, 0);
         },
         Qt::RightButton, true,
         [&](const QVector3D &, const QVector3D &direction, const QVector3D &yAxis) {
             EXPECT_NEAR((direction - QVector3D(0, 1, 0)).length(), 0.0, 1e-4);
             EXPECT_NEAR(QVector3D::dotProduct(direction, yAxis), 0.0, 1e-4);
             EXPECT_NEAR(yAxis.length(), 1.0, 1e-5);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        item->setMeshModel(c.model);
        QVector3D position = centre, direction(0, 0, 1), yAxis(0, 1, 0);
        QPointF at;
        c.setUp(position, direction, yAxis, at);
        tool->setCamera(position, direction, yAxis);
        moved.clear();
        press(view, at, c.button);
        if (!c.moves) {
            EXPECT_EQ(moved.count(), 0);
            EXPECT_EQ(tool->position(), position);
            EXPECT_EQ(tool->direction(), direction);
            EXPECT_EQ(tool->yAxis(), yAxis);
            continue;
        }
        ASSERT_EQ(moved.count(), 1);
        EXPECT_EQ(moved.first().at(0).value<QVector3D>(), tool->position());
        EXPECT_EQ(moved.first().at(1).value<QVector3D>(), tool->direction());
        EXPECT_EQ(moved.first().at(2).value<QVector3D>(), tool->yAxis());
        c.check(tool->position(), tool->direction(), tool->yAxis());
        auto *painter = qobject_cast<CameraOrientationPaintTool *>(view->paintTool(tool->id()));
        ASSERT_NE(painter, nullptr);
        EXPECT_EQ(painter->direction(), tool->direction());
    }

    // A move with a button held is no drag.
    tool->setCamera(centre, QVector3D(0, 0, 1), QVector3D(0, 1, 0));
    moved.clear();
    QMouseEvent drag(QEvent::MouseMove, middle + QPointF(40, 30), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drag);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(tool->position(), centre);

    // A direction of any length is stored unit.
    tool->setCamera(centre, QVector3D(0, 0, 5), QVector3D(0, 3, 0));
    EXPECT_EQ(tool->direction(), QVector3D(0, 0, 1));
    EXPECT_EQ(tool->yAxis(), QVector3D(0, 1, 0));

    // Looking already (almost exactly) at the wall under the cursor: the
    // cosines round to either side of 1, and no press may give a NaN camera.
    item->setMeshModel(sphere);
    for (int dx = -6; dx <= 6; dx += 2)
        for (int dy = -6; dy <= 6; dy += 3) {
            const QPointF at = middle + QPointF(dx * 7.3, dy * 5.1);
            const QVector3D p = firstWall(*view, at, &hit);
            if (!hit)
                continue;
            const QVector3D position = centre + QVector3D(0.37f * dx, -0.21f * dy, 0.11f);
            const QVector3D toWall = p - position;
            const QVector3D side = QVector3D::crossProduct(toWall, QVector3D(1, 0, 0)).normalized();
            tool->setCamera(position, toWall, side);
            press(view, at, Qt::RightButton);
            ASSERT_TRUE(finite(tool->direction()) && finite(tool->yAxis())) << dx << "," << dy;
            EXPECT_NEAR((tool->direction() - toWall.normalized()).length(), 0.0, 1e-3);
        }
}

// The head CT seen as the endoscopy form hands it over: the inverted skin
// preset's small closed air cell, with the camera in it.
TEST(EndoscopySurfaceForm, HeadCtScreenshot)
{
    const QString folder = headCtSeriesFolder();
    ORBILUX_SKIP_WITHOUT_HEAD_CT(folder);
    CacheScope cache;
    const PixelDataHandle volume = cachedHeadCt(folder);
    ASSERT_NE(volume.entry(), nullptr);
    EndoscopySurfaceViewerForm form(0);
    QVector3D centre;
    ASSERT_TRUE(showBuiltSurface(form, volume, invertedConfig(shippedPreset(QStringLiteral("CT Skin"))), &centre));
    form.cameraToolAction()->trigger();
    form.setCamera(centre, QVector3D(1, 0, 0), QVector3D(0, 0, 1));
    const QImage image = formImage(form);
    saveScreenshot(image, "endoscopy-surface-head.png");
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            lit += qGray(image.pixel(x, y)) > 40;
    EXPECT_GT(lit, 1000);
}
