// What the 3-D tools draw into the OpenGL layer of a shown volume render
// view, read back: rulers, the model point, the form's surfaces; the
// surface positioning tool's turns and shifts in the view's eye space; and
// rulers and a bone surface on the head CT under "CT Bone".
#include "VolumeToolFixture.h"

#include "../common/TestData.h"
#include "../dicom/DcmtkQuiet.h"

#include "CurveData.h"
#include "LoadVolumeForSeriesThread.h"
#include "MeshPaintTool.h"
#include "OverlayPainter.h"
#include "Point3DPaintTool.h"
#include "Ruler3DPaintTool.h"
#include "Ruler3DTool.h"
#include "SurfacePositioningPaintTool.h"
#include "SurfacePositioningTool.h"
#include "SettingsStore.h"
#include "ViewportInfo.h"
#include "shell.h"

#include <QPainter>

#include <cmath>

using namespace VolumeToolFixture;

namespace {

void redraw(VolumeRenderView *view)
{
    view->refresh();
    view->repaint();
}

// Pixels of the overlay within a square of the given half size that pass the test.
template <typename Test>
int countNear(const QImage &image, const QPointF &at, int half, Test test)
{
    int count = 0;
    for (int y = int(at.y()) - half; y <= int(at.y()) + half; ++y)
        for (int x = int(at.x()) - half; x <= int(at.x()) + half; ++x)
            if (image.rect().contains(x, y))
                count += test(image.pixel(x, y));
    return count;
}

bool isWhite(QRgb p)
{
    return qAlpha(p) > 0 && qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240;
}

bool isDrawn(QRgb p)
{
    return qAlpha(p) > 0;
}

QRect drawnBounds(const QImage &image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// The rotation part of a * b^-1 for rigid a and b.
Matrix4d relative(const Matrix4d &a, const Matrix4d &b)
{
    return a * b.inverted();
}

void expectNear(const Matrix4d &actual, const Matrix4d &expected, double tolerance)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual.data()[i], expected.data()[i], tolerance) << "element " << i;
}

} // namespace

// A shown view of the box volume, parallel projection.
class VolumeToolsGLTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!isOpenGLAvailable())
            GTEST_SKIP() << "no OpenGL on this display";
        m_series = boxSeries();
        m_model = boxModel(m_series.get());
        ASSERT_NE(m_model, nullptr);
    }

    std::unique_ptr<OverlayView> makeView(const QSize &size)
    {
        auto view = std::make_unique<OverlayView>(nullptr, HXParallelProjection);
        view->setVolumeCount(1);
        view->setVolume(m_model.get(), 0);
        setThreshold(view->context(), m_model->volume(), kInside / 2);
        view->setForm(&m_form);
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->requestRender();
        redraw(view.get());
        return view;
    }

    DeviceSetup m_setup;
    StubVolumeForm m_form;
    std::unique_ptr<TableSeries> m_series;
    std::unique_ptr<VolumeModel> m_model;
};

TEST_F(VolumeToolsGLTest, RulersAreWhiteLinesAndPointsInTheOverlay)
{
    std::unique_ptr<OverlayView> view = makeView(QSize(200, 200));
    Ruler3DTool tool(&m_form, true, 2);
    auto *painter = static_cast<Ruler3DPaintTool *>(tool.createPaintTool());
    view->addPaintTool(painter);
    EXPECT_FALSE(painter->paintGL());
    m_form.setActiveTool(&tool);
    tool.setView(view.get());

    const QPointF from(80, 100), to(120, 100);
    ASSERT_TRUE(isFinite(view->pickSurfacePoint(from)));
    ASSERT_TRUE(pressMouse(tool, view.get(), from));
    moveMouse(tool, view.get(), to);
    ASSERT_TRUE(pressMouse(tool, view.get(), to));
    ASSERT_EQ(painter->rulers().size(), 1);
    const QVector<QVector3D> points = painter->rulers().first()->points();
    ASSERT_EQ(points.size(), 2);
    redraw(view.get());
    const QImage &overlay = view->overlay;
    ASSERT_FALSE(overlay.isNull());
    const QPointF a = view->projectPoint(points[0]), b = view->projectPoint(points[1]);
    // The 6-pixel points and the line between them, all white.
    EXPECT_GE(countNear(overlay, a, 3, isWhite), 25);
    EXPECT_GE(countNear(overlay, b, 3, isWhite), 25);
    EXPECT_GE(countNear(overlay, (a + b) / 2, 1, isWhite), 3);
    EXPECT_EQ(countNear(overlay, (a + b) / 2 + QPointF(0, 12), 3, isDrawn), 0);
    // Only the painter pass draws when the rulers are not 3-D: white crosses
    // on the points and the segment in white, clear of the label at its middle.
    Ruler3DPaintTool flat(nullptr, false, 2);
    const QPointF top(100, 80), bottom(100, 120);
    auto *ruler = new CurveData;
    ruler->appendPoint(view->pickSurfacePoint(top));
    ruler->appendPoint(view->pickSurfacePoint(bottom));
    ASSERT_TRUE(isFinite(ruler->points().at(0)) && isFinite(ruler->points().at(1)));
    flat.addRuler(ruler);
    EXPECT_FALSE(flat.paintGL());
    flat.setView(view.get());
    QImage painted(view->size(), QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::transparent);
    {
        QPainter p(&painted);
        EXPECT_TRUE(flat.paint(ViewportInfo(nullptr, painted.size(), 96, 96, QTransform()), &p));
    }
    // Antialiased white over its black outline: light gray at least.
    auto isLight = [](QRgb p) { return qAlpha(p) > 0 && qRed(p) > 150 && qRed(p) == qGreen(p) && qRed(p) == qBlue(p); };
    EXPECT_GE(countNear(painted, top, 4, isLight), 8);
    EXPECT_GE(countNear(painted, bottom, 4, isLight), 8);
    EXPECT_GE(countNear(painted, QPointF(100, 86), 1, isLight), 2);
    EXPECT_EQ(countNear(painted, QPointF(115, 85), 3, isDrawn), 0);
}

TEST_F(VolumeToolsGLTest, ModelPointIsAWhiteDotUntilAMiss)
{
    std::unique_ptr<OverlayView> view = makeView(QSize(200, 200));
    auto *painter = new Point3DPaintTool;
    view->addPaintTool(painter);
    EXPECT_FALSE(painter->paintGL());
    ASSERT_TRUE(painter->pickModelPoint(QPointF(100, 100)));
    redraw(view.get());
    const QPointF at = view->projectPoint(painter->point());
    EXPECT_LT(std::hypot(at.x() - 100, at.y() - 100), 0.5);
    EXPECT_GE(countNear(view->overlay, at, 3, isWhite), 25);
    EXPECT_EQ(drawnBounds(view->overlay).width(), 6);

    const int readBacks = view->readBacks;
    EXPECT_FALSE(painter->pickModelPoint(QPointF(3, 3)));
    EXPECT_FALSE(painter->paintGL());
    redraw(view.get());
    // Nothing drawn: the overlay is not read back for compositing.
    EXPECT_EQ(view->readBacks, readBacks);
}

TEST_F(VolumeToolsGLTest, SurfacesAreDrawnLitInTheirColoursOrGray)
{
    std::unique_ptr<OverlayView> view = makeView(QSize(200, 200));
    auto *mesh = new MeshPaintTool(&m_form);
    EXPECT_EQ(mesh->id(), QStringLiteral("C1E49136-7A30-400A-9E58-5C746737B37B"));
    EXPECT_EQ(mesh->colour(), QColor(Qt::gray));
    view->addPaintTool(mesh);

    // No surface: nothing drawn, nothing composited.
    const int readBacks = view->readBacks;
    redraw(view.get());
    EXPECT_EQ(view->readBacks, readBacks);
    EXPECT_FALSE(mesh->paintGL());

    // A box in front of the volume's, in voxel coordinates.
    m_form.surfaces[0].mesh = boxSurface(QVector3D(24, 24, -4), QVector3D(40, 40, 36));
    ASSERT_TRUE(m_form.surfaces[0].mesh);
    redraw(view.get());
    EXPECT_GT(view->readBacks, readBacks);
    const QPointF centre = view->projectPoint(QVector3D(32, 32, 16));
    const QRgb gray = view->overlay.pixel(centre.toPoint());
    EXPECT_EQ(qAlpha(gray), 255);
    EXPECT_GT(qRed(gray), 40);
    EXPECT_LE(std::abs(qRed(gray) - qGreen(gray)), 4);
    EXPECT_LE(std::abs(qRed(gray) - qBlue(gray)), 4);
    // Lit: the face toward the eye is brighter than the ambient light alone would make it.
    EXPECT_GT(qRed(gray), 128 * 0.2 + 10);
    const QRect grayBounds = drawnBounds(view->overlay);
    const QPointF corner = view->projectPoint(QVector3D(24, 24, 16));
    const QPointF opposite = view->projectPoint(QVector3D(40, 40, 16));
    EXPECT_LE(std::abs(grayBounds.width() - std::abs(opposite.x() - corner.x())), 2.0);

    // Per-vertex colours: red, bytes in memory order red, green, blue, alpha.
    m_form.surfaces[0].colours = QVector<quint32>(24, 0xff0000ffu);
    redraw(view.get());
    const QRgb red = view->overlay.pixel(centre.toPoint());
    // The white specular highlight lifts green and blue alike.
    EXPECT_GT(qRed(red), qGreen(red) + 80);
    EXPECT_LE(std::abs(qGreen(red) - qBlue(red)), 4);
    EXPECT_LT(qGreen(red), qGreen(gray));
    // Too few colours for the vertices: gray again, never a read past the array.
    m_form.surfaces[0].colours = QVector<quint32>(3, 0xff0000ffu);
    redraw(view.get());
    EXPECT_EQ(view->overlay.pixel(centre.toPoint()), gray);

    // Slot 1 under its placement, moved 30 voxels along x (row-major translation).
    m_form.surfaces[0] = StubVolumeForm::Slot();
    m_form.surfaces[1].mesh = boxSurface(QVector3D(0, 24, -4), QVector3D(8, 40, 36));
    m_form.surfaces[1].matrix = Matrix4d::translation(30, 0, 0);
    redraw(view.get());
    const QRect moved = drawnBounds(view->overlay);
    const QPointF left = view->projectPoint(QVector3D(30, 32, 16)), right = view->projectPoint(QVector3D(38, 32, 16));
    EXPECT_LE(std::abs(moved.left() - std::min(left.x(), right.x())), 2.0);
    EXPECT_LE(std::abs(moved.right() - std::max(left.x(), right.x())), 2.0);
}

TEST_F(VolumeToolsGLTest, PositioningMovesAndTurnsSurfaceOneInEyeSpace)
{
    std::unique_ptr<OverlayView> view = makeView(QSize(600, 400));
    ASSERT_DOUBLE_EQ(view->zoom(), 1.0);
    SurfacePositioningTool tool(&m_form);
    EXPECT_EQ(tool.id(), QStringLiteral("A523F800-A77B-4DC0-97BA-331E0540326C"));
    EXPECT_EQ(tool.name(), QStringLiteral("Surface positioning"));
    EXPECT_TRUE(tool.shortcut().isEmpty());
    view->addPaintTool(tool.createPaintTool());
    view->addPaintTool(new MeshPaintTool(&m_form));
    m_form.setActiveTool(&tool);
    tool.setView(view.get());
    ASSERT_NE(qobject_cast<SurfacePositioningPaintTool *>(tool.currentPaintTool()), nullptr);
    m_form.surfaces[1].mesh = boxSurface(QVector3D(0, 0, 0), QVector3D(8, 8, 8));
    m_form.surfaces[1].centre = QVector3D(4, 4, 4);
    m_form.surfaces[1].matrix = Matrix4d::translation(20, 30, 10);
    Matrix4d mv;
    view->modelViewMatrix(mv);

    // A hover only records the position.
    EXPECT_FALSE(moveMouse(tool, view.get(), QPointF(100, 100)));
    // 50 pixels to the left over min(600, 400) at zoom 1.
    Matrix4d before = m_form.surfaces[1].matrix;
    EXPECT_TRUE(moveMouse(tool, view.get(), QPointF(50, 100), Qt::LeftButton));
    expectNear(relative(mv * m_form.surfaces[1].matrix, mv * before), Matrix4d::translation(-0.125, 0, 0), 1e-9);
    // Slot 0 is never moved.
    expectNear(m_form.surfaces[0].matrix, Matrix4d(), 0.0);

    // 10 pixels to the right with the right button: 3 degrees about the eye's y
    // axis through the surface's centre, which stays put on the screen.
    before = m_form.surfaces[1].matrix;
    const QVector3D centre(4, 4, 4);
    auto centreOnScreen = [&] {
        return view->projectPoint(mapPoint(m_form.surfaces[1].matrix.data(), centre));
    };
    const QPointF shownBefore = centreOnScreen();
    EXPECT_TRUE(moveMouse(tool, view.get(), QPointF(60, 100), Qt::RightButton));
    Matrix4d turn;
    hxMatrixRotation(turn.data(), HXYAxis, 3.0 * 0.017453292222222222);
    const Matrix4d change = relative(mv * m_form.surfaces[1].matrix, mv * before);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(change.data()[4 * r + c], turn.data()[4 * r + c], 1e-9);
    const QPointF shownAfter = centreOnScreen();
    EXPECT_LT(std::hypot(shownAfter.x() - shownBefore.x(), shownAfter.y() - shownBefore.y()), 0.5);

    // A press starts nothing: the first move after it counts from the last one seen.
    EXPECT_TRUE(pressMouse(tool, view.get(), QPointF(300, 300)));
    EXPECT_FALSE(sendMouse(tool, view.get(), QEvent::MouseButtonRelease, QPointF(300, 300), Qt::LeftButton,
                      Qt::NoButton));
    before = m_form.surfaces[1].matrix;
    EXPECT_TRUE(moveMouse(tool, view.get(), QPointF(310, 300), Qt::LeftButton));
    expectNear(relative(mv * m_form.surfaces[1].matrix, mv * before),
               Matrix4d::translation(250.0 / 400, 200.0 / 400, 0), 1e-9);

    // Without the form's interface the turn is not the tool's.
    PlainForm plain;
    SurfacePositioningTool orphan(&plain);
    view->removePaintTool(tool.id());
    view->addPaintTool(orphan.createPaintTool());
    plain.setActiveTool(&orphan);
    orphan.setView(view.get());
    EXPECT_FALSE(moveMouse(orphan, view.get(), QPointF(320, 300), Qt::RightButton));
    plain.setActiveTool(nullptr);
    m_form.setActiveTool(nullptr);
}

// The head CT built once by the loader on the CPU device.
class HeadCtToolsTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!isOpenGLAvailable() || headCtSeriesFolder().isEmpty())
            return;
        s_setup = new DeviceSetup;
        VolumeModel::registerCacheType({0});
        SettingsStore::instance()->remove(QStringLiteral("Volume/SeriesSlicesMode"));
        SettingsStore::instance()->remove(QStringLiteral("Volume/Render_device"));
        s_loaded = new FolderSeries(loadFolderSeries(headCtSeriesFolder()));
        ASSERT_TRUE(s_loaded->series);
        s_loader = new LoadVolumeForSeriesThread;
        s_loader->setSeries(s_loaded->series);
        s_loader->start();
        s_loader->wait();
        ASSERT_TRUE(s_loader->errorText().isEmpty()) << qPrintable(s_loader->errorText());
        s_model = static_cast<VolumeModel *>(s_loader->layerHandles().value(0).value(0).data());
    }
    static void TearDownTestSuite()
    {
        s_model = nullptr;
        delete s_loader;
        s_loader = nullptr;
        delete s_loaded;
        s_loaded = nullptr;
        delete s_setup;
        s_setup = nullptr;
    }

    void SetUp() override
    {
        if (!isOpenGLAvailable())
            GTEST_SKIP() << "no OpenGL on this display";
        ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
        ASSERT_NE(s_model, nullptr);
    }

    std::unique_ptr<OverlayView> makeView(QWidget *form = nullptr)
    {
        Q_UNUSED(form);
        auto view = std::make_unique<OverlayView>(nullptr, HXPerspectiveProjection);
        view->setVolumeCount(1);
        view->setVolume(s_model, 0);
        EXPECT_TRUE(applyCtBone(view->context(), s_model));
        view->resize(512, 512);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->requestRender();
        redraw(view.get());
        return view;
    }

    static DeviceSetup *s_setup;
    static FolderSeries *s_loaded;
    static LoadVolumeForSeriesThread *s_loader;
    static VolumeModel *s_model;
};

DeviceSetup *HeadCtToolsTest::s_setup = nullptr;
FolderSeries *HeadCtToolsTest::s_loaded = nullptr;
LoadVolumeForSeriesThread *HeadCtToolsTest::s_loader = nullptr;
VolumeModel *HeadCtToolsTest::s_model = nullptr;

// A straight ruler across the skull, labelled with the length numpy
// computes from the same voxel points and spacing, and a polygonal ruler
// over the vertex; ORBILUX_RULER_SHOT names a PNG to save the view to.
TEST_F(HeadCtToolsTest, RulersOnTheSkullUnderCtBone)
{
    PlainForm form;
    std::unique_ptr<OverlayView> view = makeView();
    view->setForm(&form);
    Ruler3DTool straight(&form, true, 2);
    Ruler3DTool polygonal(&form, true, -1);
    auto *straightPainter = static_cast<Ruler3DPaintTool *>(straight.createPaintTool());
    auto *polygonalPainter = static_cast<Ruler3DPaintTool *>(polygonal.createPaintTool());
    view->addPaintTool(straightPainter);
    view->addPaintTool(polygonalPainter);

    form.setActiveTool(&straight);
    straight.setView(view.get());
    const QPointF left(190, 260), right(322, 260);
    ASSERT_TRUE(isFinite(view->pickSurfacePoint(left)));
    ASSERT_TRUE(isFinite(view->pickSurfacePoint(right)));
    ASSERT_TRUE(pressMouse(straight, view.get(), left));
    moveMouse(straight, view.get(), right);
    ASSERT_TRUE(pressMouse(straight, view.get(), right));
    ASSERT_EQ(straightPainter->rulers().size(), 1);
    const QVector<QVector3D> points = straightPainter->rulers().first()->points();
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(straightPainter->rulers().first()->editState(), 3);

    form.setActiveTool(&polygonal);
    polygonal.setView(view.get());
    const QPointF path[] = {QPointF(200, 190), QPointF(236, 160), QPointF(276, 160), QPointF(312, 190)};
    for (const QPointF &p : path) {
        ASSERT_TRUE(isFinite(view->pickSurfacePoint(p)));
        moveMouse(polygonal, view.get(), p);
        ASSERT_TRUE(pressMouse(polygonal, view.get(), p));
    }
    ASSERT_TRUE(pressMouse(polygonal, view.get(), path[3], Qt::RightButton));
    ASSERT_EQ(polygonalPainter->rulers().size(), 1);
    EXPECT_EQ(polygonalPainter->rulers().first()->pointCount(), 5);

    // numpy's length of the same points with the model's spacing, to the label's two decimals.
    const QVector3D spacing = s_model->voxelSpacing();
    QStringList arguments;
    for (const QVector3D &v : {points[0], points[1], spacing})
        for (int k = 0; k < 3; ++k)
            arguments << QString::number(double(v[k]), 'g', 17);
    bool ok = false;
    const QString reference = runPython(QStringLiteral(
        "import sys, numpy as np\n"
        "v = np.array([float(a) for a in sys.argv[1:]], dtype=np.float64).reshape(3, 3)\n"
        "print('%.2f' % np.linalg.norm((v[1] - v[0]) * v[2]))\n"), arguments, &ok).trimmed();
    ASSERT_TRUE(ok);
    ASSERT_FALSE(reference.isEmpty());
    EXPECT_EQ(QString::number(double(rulerLength(points, spacing)), 'f', 2), reference);

    // The straight ruler's label: numpy's text in the rectangle centred on the midpoint.
    const QPointF a = view->projectPoint(points[0]), b = view->projectPoint(points[1]);
    const QPointF corner = (a + b) / 2 - QPointF(35, 10);
    QImage drawn(view->size(), QImage::Format_ARGB32_Premultiplied), expected(drawn.size(), drawn.format());
    drawn.fill(Qt::transparent);
    expected.fill(Qt::transparent);
    {
        QPainter p(&drawn);
        straightPainter->paint(ViewportInfo(nullptr, drawn.size(), 96, 96, QTransform()), &p);
        QPainter q(&expected);
        q.setRenderHint(QPainter::Antialiasing);
        drawOutlinedTextInRect(&q, QRect(int(corner.x()), int(corner.y()), 70, 20), Qt::AlignHCenter,
                               reference + QStringLiteral(" mm"), Qt::white, Qt::black);
    }
    EXPECT_EQ(drawn, expected);

    // White points and segments over the bone in the composited frame.
    form.setActiveTool(nullptr);
    redraw(view.get());
    const QImage shown = view->grab().toImage();
    EXPECT_GE(countNear(shown, a, 2, isWhite), 9);
    EXPECT_GE(countNear(shown, view->projectPoint(polygonalPainter->rulers().first()->points().at(2)), 2, isWhite),
              9);
    const QString shot = qEnvironmentVariable("ORBILUX_RULER_SHOT");
    if (!shot.isEmpty())
        shown.save(shot);
}

// The bone shell of the head CT at the preset's visible voxels, drawn by the
// mesh painter over the volume; ORBILUX_SURFACE_SHOT names a PNG to save to.
TEST_F(HeadCtToolsTest, BoneSurfaceDrawnOverTheVolume)
{
    RenderConfigStore store;
    ASSERT_TRUE(store.load(QStringLiteral(ORBILUX_SHIPPED_PRESETS)));
    RenderConfig bone;
    bool found = false;
    for (const RenderConfig &config : store.configs())
        if (config.name() == QLatin1String("CT Bone")) {
            bone = config;
            found = true;
        }
    ASSERT_TRUE(found);
    IndexedSurface *built = s_model->buildSurface(bone, WindowLevel(), false, ShellFanCheck, QVector3D(), 1.0);
    ASSERT_NE(built, nullptr);
    QSharedPointer<IndexedSurface> surface(built, freeIndexedSurface);
    std::vector<uint32_t> visited(size_t(surface->vertexCount) / 32 + 1, 0u);
    ASSERT_EQ(computeSurfaceNormals(surface.data(), visited.data()), 1);

    StubVolumeForm form;
    form.surfaces[0].mesh = surface;
    std::unique_ptr<OverlayView> view = makeView();
    view->setForm(&form);
    view->addPaintTool(new MeshPaintTool(&form));
    redraw(view.get());
    // The skull's outline in gray, lit: most of the frame's centre is covered.
    const QImage &overlay = view->overlay;
    ASSERT_FALSE(overlay.isNull());
    const int covered = countNear(overlay, QPointF(overlay.width() / 2, overlay.height() / 2), 60, isDrawn);
    EXPECT_GT(covered, 121 * 121 / 2);
    const QRgb centre = overlay.pixel(overlay.width() / 2, overlay.height() / 3);
    EXPECT_LE(std::abs(qRed(centre) - qBlue(centre)), 4);
    const QString shot = qEnvironmentVariable("ORBILUX_SURFACE_SHOT");
    if (!shot.isEmpty())
        view->grab().toImage().save(shot);
}
