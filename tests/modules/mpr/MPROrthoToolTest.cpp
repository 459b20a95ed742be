// The orthogonal planes tool and the camera position tool: the planes' common
// point against numpy, the dashed pieces, the arrow, and hover, crosshair,
// plane, slab and rotation drags on the navigation panel's head CT sections.
#include "MprTestSupport.h"

#include "CameraPositionPaintTool.h"
#include "CameraPositionTool.h"
#include "GeometryHelpers.h"
#include "Halvex.h"
#include "MPRNavigationPanel.h"
#include "MPROrthoPaintTool.h"
#include "MPROrthoTool.h"
#include "MPRRenderView.h"
#include "Series.h"
#include "TestData.h"

#include <QImage>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace MprTestSupport;

namespace {

// A view matrix whose section plane has the unit normal n and passes through p.
void planeMatrix(double out[16], const QVector3D &n, const QVector3D &p)
{
    // The rows form a right-handed orthonormal frame with the normal as the third. The last column
    // takes p to the eye's origin, so p lies on the section z = 0. For n = (1, 0, 0) and p = (10,
    // 20, 30) the third row becomes 1, 0, 0, -10.
    const QVector3D r2 = n.normalized();
    // The helper must not be parallel to the normal, or the cross product vanishes and r0 has no
    // direction. A normal close to the x axis therefore takes the y axis instead.
    const QVector3D helper = std::abs(r2.x()) < 0.9f ? QVector3D(1, 0, 0) : QVector3D(0, 1, 0);
    const QVector3D r0 = QVector3D::crossProduct(helper, r2).normalized();
    const QVector3D r1 = QVector3D::crossProduct(r2, r0);
    const QVector3D rows[3] = {r0, r1, r2};
    for (int i = 0; i < 3; ++i) {
        out[4 * i] = rows[i].x();
        out[4 * i + 1] = rows[i].y();
        out[4 * i + 2] = rows[i].z();
        // The products are formed in double, because the tests compare positions to 1e-9, finer
        // than float arithmetic would allow for values such as 30.
        out[4 * i + 3] = -(double(rows[i].x()) * p.x() + double(rows[i].y()) * p.y() + double(rows[i].z()) * p.z());
    }
    out[12] = out[13] = out[14] = 0.0;
    out[15] = 1.0;
}

// Takes 48 numbers, three row-major matrices of 16. For each plane the normal is the start of the
// third row, and a point on it is the translation of the inverse matrix, that is, the eye's origin
// in world space. The dot product of the two gives the right-hand side of a 3 by 3 linear system,
// whose solution is the common point.
const char *const kCommonPointOracle = R"(
import sys, numpy as np
v = np.array(list(map(float, sys.argv[1:])))
m = [v[16 * k:16 * k + 16].reshape(4, 4) for k in range(3)]
a = np.array([mk[2, :3] for mk in m])
b = np.array([mk[2, :3] @ np.linalg.inv(mk)[:3, 3] for mk in m])
print(' '.join(repr(x) for x in np.linalg.solve(a, b)))
)";

// Records the lines and polygons a painter draws, with their pens.
class ShapeEngine : public QPaintEngine
{
public:
    // The points are stored in device coordinates, with the pen that was current at the draw call.
    // The flag tells a closed polygon from a line or an open polyline.
    struct Shape
    {
        QPolygonF points;
        QPen pen;
        bool polygon = false;
    };

    // With all features claimed, QPainter passes primitives on without applying the transform
    // itself. That is why the engine tracks the transform and maps the points.
    ShapeEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void updateState(const QPaintEngineState &state) override
    {
        // QPainter reports what has changed through dirty flags, so the last pen and transform are
        // kept for the draw calls that follow.
        if (state.state() & DirtyPen)
            m_pen = state.pen();
        if (state.state() & DirtyTransform)
            m_transform = state.transform();
    }
    void drawLines(const QLineF *lines, int count) override
    {
        // Each line becomes a shape of its own with two points, so a test can count lines and read
        // p1 and p2 at indices 0 and 1.
        for (int i = 0; i < count; ++i)
            shapes.append({m_transform.map(QPolygonF(QVector<QPointF>{lines[i].p1(), lines[i].p2()})), m_pen, false});
    }
    void drawPolygon(const QPointF *points, int count, PolygonDrawMode mode) override
    {
        QPolygonF polygon;
        for (int i = 0; i < count; ++i)
            polygon << points[i];
        // A polyline is open and is therefore recorded as not being a polygon.
        shapes.append({m_transform.map(polygon), m_pen, mode != PolylineMode});
    }
    // Pixmaps and paths leave no record, so the tests see what is drawn through drawLines() and
    // drawPolygon().
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawPath(const QPainterPath &) override {}

    QVector<Shape> shapes;

private:
    QPen m_pen;
    QTransform m_transform;
};

// A paint device without pixels. QPainter asks it for its engine and its metrics, and the engine
// keeps the shapes for the test to read afterwards.
class ShapeDevice : public QPaintDevice
{
public:
    QPaintEngine *paintEngine() const override { return &m_engine; }
    ShapeEngine &engine() { return m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        // 400 pixels at 96 dpi are 400 / 96 * 25.4 = 105.8 mm, hence the 106 given below.
        case PdmWidth: case PdmHeight: return 400;
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        // Qt expects this metric as the device pixel ratio multiplied by its fixed scale; for a
        // ratio of 1 that is the scale itself.
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        case PdmWidthMM: case PdmHeightMM: return 106;
        default: return 0;
        }
    }

private:
    // Mutable because paintEngine() is const but has to return a pointer through which QPainter
    // can change the engine.
    mutable ShapeEngine m_engine;
};

// Runs the painter on a recording device and returns the shapes in drawing order. The optional
// result receives what paint() returned, which is not the same as whether anything was drawn.
QVector<ShapeEngine::Shape> paintShapes(MPROrthoPaintTool *painter, bool *result = nullptr)
{
    ShapeDevice device;
    {
        // The inner scope ends the painting before the shapes are read and before the device goes
        // away.
        QPainter p(&device);
        const bool painted = painter->paint(painter->view()->viewportInfo(), &p);
        if (result)
            *result = painted;
    }
    return device.engine().shapes;
}

// Paints on a fully transparent image, where a single pixel with alpha above zero proves that
// something was drawn. Unlike the shape recorder, this also notices paths and pixmaps.
bool drawsAnything(MPROrthoPaintTool *painter)
{
    QImage image(400, 400, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The painter has to be finished before the pixels are read, hence the scope around it.
        QPainter p(&image);
        painter->paint(painter->view()->viewportInfo(), &p);
    }
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
    return false;
}

void sendMouse(MPROrthoTool &tool, MPRRenderView *view, QEvent::Type type, const QPointF &pos,
               Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Follows Qt's conventions: a released button is no longer among the held ones, and a move
    // names no button of its own but lists the one held. A MouseMove sent through here is thus a
    // drag.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, pos, view->mapToGlobal(pos.toPoint()), type == QEvent::MouseMove ? Qt::NoButton : button,
                      buttons, modifiers);
    if (type == QEvent::MouseButtonPress)
        tool.mousePressEvent(view, &event);
    else if (type == QEvent::MouseButtonRelease)
        tool.mouseReleaseEvent(view, &event);
    else
        tool.mouseMoveEvent(view, &event);
}

void hover(MPROrthoTool &tool, MPRRenderView *view, const QPointF &pos)
{
    // No button is held, which sets this move apart from a drag sent by sendMouse(). The handler
    // is called directly, so the state can be checked at once.
    QMouseEvent event(QEvent::MouseMove, pos, view->mapToGlobal(pos.toPoint()), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    tool.mouseMoveEvent(view, &event);
}

// Eye z of a world point in a view.
double eyeDepth(MPRRenderView *view, const double world[4])
{
    // The section is z = 0 in eye space, so the result is the signed distance from it, and zero
    // means that the point lies on the section. EXPECT is used because a fatal assertion cannot
    // stand in a function that returns a value.
    double v[16], q[4];
    EXPECT_TRUE(view->viewMatrix(v));
    hxMatrixTransformVector(q, v, world);
    return q[2];
}

QVector3D normalOf(MPRRenderView *view)
{
    // The third row of the row-major matrix is the viewing axis in world coordinates, which is the
    // normal of the section.
    double v[16];
    view->viewMatrix(v);
    return QVector3D(float(v[8]), float(v[9]), float(v[10]));
}

} // namespace

// ---- without a volume ----

TEST(MPROrthoToolGeometry, CommonPointOfThreePlanesAgainstNumpy)
{
    // No volume is needed here: the common point depends on the three view matrices alone.
    MPRRenderView a, b, c;
    MPRRenderView *views[3] = {&a, &b, &c};
    const QVector3D point(10.0f, 20.0f, 30.0f);
    // These give the planes x = 10, y = 20 and z = 30, so the answer can be read off without the
    // oracle.
    const QVector3D orthogonal[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; ++k) {
        double m[16];
        planeMatrix(m, orthogonal[k], point);
        ASSERT_TRUE(views[k]->setViewMatrix(m));
    }
    double x = 0, y = 0, z = 0;
    ASSERT_TRUE(computeCameraFromMprViews(&a, &b, &c, &x, &y, &z));
    EXPECT_NEAR(x, 10.0, 1e-9);
    EXPECT_NEAR(y, 20.0, 1e-9);
    EXPECT_NEAR(z, 30.0, 1e-9);

    // Oblique planes through different points.
    const QVector3D normals[3] = {QVector3D(0.8f, 0.1f, 0.3f).normalized(), QVector3D(-0.2f, 0.9f, 0.4f).normalized(),
                                  QVector3D(0.3f, -0.5f, 0.7f).normalized()};
    const QVector3D through[3] = {{0.1f, -0.2f, 0.05f}, {0.3f, 0.0f, -0.1f}, {-0.25f, 0.15f, 0.2f}};
    QStringList args;
    for (int k = 0; k < 3; ++k) {
        double m[16];
        planeMatrix(m, normals[k], through[k]);
        ASSERT_TRUE(views[k]->setViewMatrix(m));
        // The oracle is fed the matrix read back from the view, so both sides work from the same
        // numbers even if storing it changed a digit.
        double stored[16];
        views[k]->viewMatrix(stored);
        // Seventeen significant digits carry a double through text without loss, so the conversion
        // adds no error to the comparison at 1e-9.
        for (double value : stored)
            args << QString::number(value, 'g', 17);
    }
    bool ok = false;
    const QStringList expected =
        VolumeTestSupport::runPython(QString::fromLatin1(kCommonPointOracle), args, &ok).split(' ');
    // Stops here if Python failed, before its output is taken for coordinates.
    ASSERT_TRUE(ok);
    ASSERT_EQ(expected.size(), 3);
    ASSERT_TRUE(computeCameraFromMprViews(&a, &b, &c, &x, &y, &z));
    EXPECT_NEAR(x, expected[0].toDouble(), 1e-9);
    EXPECT_NEAR(y, expected[1].toDouble(), 1e-9);
    EXPECT_NEAR(z, expected[2].toDouble(), 1e-9);

    // Two parallel planes: no point, the outputs untouched.
    double m[16];
    // View b takes the normal of view a but passes through another point, so the two planes are
    // parallel and distinct and the system has no solution.
    planeMatrix(m, normals[0], through[1]);
    ASSERT_TRUE(b.setViewMatrix(m));
    // A marker value that is none of the earlier answers, so a write to an output on failure would
    // show.
    x = y = z = 7.0;
    EXPECT_FALSE(computeCameraFromMprViews(&a, &b, &c, &x, &y, &z));
    EXPECT_EQ(x, 7.0);
    EXPECT_EQ(y, 7.0);
    EXPECT_EQ(z, 7.0);
    // A null view is refused as well, before any plane could be read from it.
    EXPECT_FALSE(computeCameraFromMprViews(&a, nullptr, &c, &x, &y, &z));
}

TEST(MPROrthoToolGeometry, DashedPiecesAtBothEnds)
{
    const QRectF rect(0, 0, 100, 100);
    struct Case
    {
        // For the line from 50 to 90 the length is 40 pixels, so g = 20 / 40 = 0.5. The edges of
        // the square at x = 0 and x = 100 fall at t0 = -50 / 40 = -1.25 and t1 = 50 / 40 = 1.25.
        double from, to;
        // Pieces are given in the line's parameter, 0 at from and 1 at to. Values outside that
        // range are normal, because the line is extended to the edges of the widget.
        QVector<QPair<double, double>> pieces;
    };
    // A horizontal line across the 100-pixel square from x = from to x = to;
    // g is 20 pixels in the line's parameter.
    const Case cases[] = {
        // g = 0.5: t0 = -1.25 (beyond 2g), t1 = 1.25 (within 2g).
        {50, 90, {{-1.25, -0.75}, {-0.5, 0.0}, {0.75, 1.25}}},
        // g = 0.5: t0 = -1 (within 2g), t1 = 1.5 (within 2g).
        {40, 80, {{-1.0, 0.0}, {1.0, 1.5}}},
        // g = 1/7: both ends inside the widget.
        {-20, 120, {{1.0 / 7, 2.0 / 7}, {5.0 / 7, 6.0 / 7}}},
        // g = 1: t0 = 0, t1 = 5 (beyond 2g).
        {0, 20, {{0.0, 1.0}, {1.0, 2.0}, {4.0, 5.0}}},
        // g = 1: t0 = -4 (beyond 2g), t1 = 1 inside.
        {80, 100, {{-4.0, -3.0}, {-1.0, 0.0}, {0.0, 1.0}}},
    };
    for (const Case &c : cases) {
        // Where an edge lies more than 2g outside the two points, two pieces are expected on that
        // side, one at the edge and one next to the point. Otherwise there is one. For the line
        // from 0 to 20, t1 = 5 lies beyond 1 + 2g = 3, which gives 1 to 2 and 4 to 5.
        const QVector<QPair<double, double>> pieces =
            MPROrthoPaintTool::lineSegments(rect, QPointF(c.from, 50), QPointF(c.to, 50), true);
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.from << " " << c.to;
        for (int i = 0; i < pieces.size(); ++i) {
            EXPECT_NEAR(pieces[i].first, c.pieces[i].first, 1e-5) << c.from << " " << c.to << " piece " << i;
            EXPECT_NEAR(pieces[i].second, c.pieces[i].second, 1e-5) << c.from << " " << c.to << " piece " << i;
        }
        // Without dashes a single piece spans the whole square. Putting its ends back into from +
        // t * (to - from) must give the edges x = 0 and x = 100.
        const auto whole = MPROrthoPaintTool::lineSegments(rect, QPointF(c.from, 50), QPointF(c.to, 50), false);
        ASSERT_EQ(whole.size(), 1);
        EXPECT_NEAR(c.from + whole[0].first * (c.to - c.from), 0.0, 1e-4);
        EXPECT_NEAR(c.from + whole[0].second * (c.to - c.from), 100.0, 1e-4);
    }
    // A line beside the widget, and one of no length.
    EXPECT_TRUE(MPROrthoPaintTool::lineSegments(rect, QPointF(0, 150), QPointF(10, 150), true).isEmpty());
    // Two equal points give no direction and so no parameter, which has to yield an empty list
    // instead of a division by zero.
    EXPECT_TRUE(MPROrthoPaintTool::lineSegments(rect, QPointF(5, 5), QPointF(5, 5), false).isEmpty());
}

TEST(MPROrthoToolGeometry, NothingMovesWithoutAVolume)
{
    // The painter belongs to one view and holds the plane of the other. The second view's matrix
    // is thus the one that a drag would change, and it is compared before and after.
    MPRRenderView view, other;
    view.resize(200, 200);
    MPROrthoTool tool;
    // The tool returns its painter through a base class, and the cast checks that the concrete
    // type is right.
    auto *painter = qobject_cast<MPROrthoPaintTool *>(tool.createPaintTool());
    ASSERT_NE(painter, nullptr);
    MPRPlane plane;
    plane.view = &other;
    plane.kind = 1;
    painter->addPlane(plane);
    view.addPaintTool(painter);
    double before[16], after[16];
    ASSERT_TRUE(other.viewMatrix(before));
    QLineF line;
    // Both the query and each of the moving calls have to report failure when there is no volume
    // to map pixels through.
    EXPECT_FALSE(painter->planeLine(0, true, &line));
    EXPECT_FALSE(painter->movePlaneThrough(0, QPointF(50, 50)));
    EXPECT_FALSE(painter->dragSlab(0, QPointF(50, 50)));
    EXPECT_FALSE(painter->rotatePlanes(0, MPRPlane::FirstHandleHover, QPointF(50, 50), 0.0));
    EXPECT_FALSE(painter->applyCurveLine());
    EXPECT_FALSE(drawsAnything(painter));
    // The tool on that view takes no press and starts nothing.
    tool.setView(&view);
    // Setting the view makes the painter installed on it the current one, so the press below
    // really reaches this painter.
    ASSERT_EQ(tool.currentPaintTool(), painter);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 50), QPointF(50, 50), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The false return tells that the press was not taken.
    EXPECT_FALSE(tool.mousePressEvent(&view, &press));
    EXPECT_EQ(painter->state(), MPROrthoPaintTool::Idle);
    // The comparison that follows is exact: the matrix must not have been written again, not even
    // with rounded values.
    ASSERT_TRUE(other.viewMatrix(after));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(before[i], after[i]);
}

// ---- on the head CT ----

class MPROrthoToolOnHeadCt : public testing::Test
{
protected:
    // The volume is loaded once and shared, since loading it for each test would be slow. Without
    // the data the pointers stay null and SetUp() skips.
    static void SetUpTestSuite()
    {
        if (headCtSeriesFolder().isEmpty())
            return;
        s_devices = setUpCpuDevices();
        s_loaded = loadVolume(headCtSeriesFolder()).release();
    }
    static void TearDownTestSuite()
    {
        // The volume goes first, while the devices are still there. The pointers are reset so that
        // nothing refers to deleted objects.
        delete s_loaded;
        s_loaded = nullptr;
        if (s_devices)
            tearDownCpuDevices(s_devices);
        s_devices = nullptr;
    }
    void SetUp() override
    {
        ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
        ASSERT_NE(s_loaded, nullptr);
        ASSERT_NE(s_loaded->model, nullptr);
    }

    // The panel's three views of 300 x 300 pixels, each section through the
    // volume's middle, with the tool connected.
    std::unique_ptr<MPRNavigationPanel> makePanel(MPROrthoTool *tool)
    {
        const QSharedPointer<Series> series = s_loaded->folder.series;
        auto panel = std::make_unique<MPRNavigationPanel>(series->study(), series->seriesInstanceUid(), 0);
        panel->setVolumeModel(s_loaded->model);
        panel->setWindowLevel(WindowLevel(40.0f, 400.0f));
        // The tests use fixed pixel positions such as (120, 170), which have a meaning only while
        // the view size is known.
        for (MPRRenderView *view : panel->renderViews())
            view->setFixedSize(300, 300);
        panel->show();
        panel->connectViews(tool);
        panel->renderNow();
        return panel;
    }

    static FakeRenderDevices *s_devices;
    static LoadedVolume *s_loaded;
};

FakeRenderDevices *MPROrthoToolOnHeadCt::s_devices = nullptr;
LoadedVolume *MPROrthoToolOnHeadCt::s_loaded = nullptr;

TEST_F(MPROrthoToolOnHeadCt, HoverStatesAndTheHandleWins)
{
    MPROrthoTool tool;
    auto panel = makePanel(&tool);
    MPRRenderView *axial = panel->renderViews()[0];
    MPRRenderView *coronal = panel->renderViews()[1];
    MPROrthoPaintTool *painter = panel->planePaintTools()[0];
    // Method 1 is the MIP, whose slab boundaries are among the items tested. It is set on the
    // coronal view because the first plane of the axial painter is the coronal one.
    coronal->setRenderMethod(1);
    QLineF line;
    ASSERT_TRUE(painter->planeLine(0, true, &line));
    ASSERT_EQ(painter->plane(0).view, coronal);
    MPROrthoPaintTool::Handles handles;
    ASSERT_TRUE(painter->handlePoints(line.p1(), line.p2(), &handles));
    const QPointF d = painter->slabOffset(0);
    // The boundary has to lie well clear of the trace, or a position on one of them could also
    // count as being on the other.
    ASSERT_GT(std::hypot(d.x(), d.y()), 12.0);
    // A slab boundary is the trace shifted sideways by the slab offset.
    const QPointF slabFrom = line.p1() + d, slabTo = line.p2() + d;
    const auto slabPieces = painter->lineSegments(slabFrom, slabTo, true);
    ASSERT_FALSE(slabPieces.isEmpty());
    // The boundary is dashed, so the test aims at the middle of its first piece instead of at a
    // gap.
    const double tSlab = (slabPieces[0].first + slabPieces[0].second) / 2.0;
    const QPointF onSlab = slabFrom + tSlab * (slabTo - slabFrom);
    // The middle of the coronal trace, away from the handles and from the
    // sagittal trace's crossing.
    const QPointF onLine = line.p1() + 0.3 * (line.p2() - line.p1());

    struct Case
    {
        const char *what;
        // As used in these tests, 0 is the 3-D cursor, 1 the cursor on click and 2 the planes
        // mode.
        int cursorMode;
        bool handlesHidden;
        QPointF pos;
        int planeState;
    };
    const Case cases[] = {
        {"handle at the first end wins over the line", 2, false, handles.a, MPRPlane::FirstHandleHover},
        {"handle at the second end", 2, false, handles.b, MPRPlane::SecondHandleHover},
        {"hidden handles leave the line", 2, true, handles.a, MPRPlane::LineHover},
        {"the line in planes mode", 2, false, onLine, MPRPlane::LineHover},
        {"no line test in 3-D cursor mode", 0, false, onLine, MPRPlane::NoHover},
        {"the slab boundary", 2, false, onSlab, MPRPlane::SlabHover},
        {"the slab boundary in 3-D cursor mode", 0, false, onSlab, MPRPlane::SlabHover},
        {"nothing far away", 2, false, onLine + 2.5 * d, MPRPlane::NoHover},
    };
    // The rows share one painter, so every hover also has to replace the state left by the row
    // before. The last row lies 1.5 offsets beyond the boundary and has to clear the hover again.
    for (const Case &c : cases) {
        painter->setCursorMode(c.cursorMode);
        painter->setHandlesHidden(c.handlesHidden);
        hover(tool, axial, c.pos);
        EXPECT_EQ(painter->planeState(0), c.planeState) << c.what;
        EXPECT_EQ(painter->state(),
                  c.planeState == MPRPlane::NoHover ? MPROrthoPaintTool::Idle : MPROrthoPaintTool::ItemHovered)
            << c.what;
        // The tool reports the index of the hovered plane within the painter, or -1 when there is
        // none.
        EXPECT_EQ(tool.selectedPlane(), c.planeState == MPRPlane::NoHover ? -1 : 0) << c.what;
    }
    // Cursor mode 1 tests nothing.
    painter->setCursorMode(1);
    // The same position gave a handle hover in mode 2, and the last row left the handles shown, so
    // the cursor mode alone accounts for the missing hit.
    hover(tool, axial, handles.a);
    EXPECT_EQ(painter->state(), MPROrthoPaintTool::Idle);
}

TEST_F(MPROrthoToolOnHeadCt, CursorOnClickAndTheCurveLine)
{
    MPROrthoTool tool;
    auto panel = makePanel(&tool);
    const QList<MPRRenderView *> views = panel->renderViews();
    const QVector<MPROrthoPaintTool *> painters = panel->planePaintTools();
    for (MPROrthoPaintTool *painter : painters)
        painter->setCursorMode(1);
    // In this mode nothing is drawn until a button goes down.
    for (MPROrthoPaintTool *painter : painters)
        EXPECT_FALSE(drawsAnything(painter));

    QSignalSpy moved(&tool, &MPROrthoTool::planeMoved);
    QSignalSpy released(&tool, &MPROrthoTool::planeReleased);
    const QPointF click(120, 170);
    sendMouse(tool, views[0], QEvent::MouseButtonPress, click);
    // One press changes all three painters: the clicked one moves the crosshair, and the others
    // learn that another view is moving it.
    EXPECT_EQ(painters[0]->state(), MPROrthoPaintTool::MovingCrosshair);
    EXPECT_EQ(painters[1]->state(), MPROrthoPaintTool::OtherMovesCrosshair);
    EXPECT_EQ(painters[2]->state(), MPROrthoPaintTool::OtherMovesCrosshair);
    // The press itself already moves the planes; no mouse move has been sent yet.
    EXPECT_EQ(moved.count(), 1);
    for (MPROrthoPaintTool *painter : painters)
        EXPECT_TRUE(drawsAnything(painter));
    // The other two sections pass through the point under the cursor.
    double world[4];
    // The pixel is turned into a world point on the axial section. A depth of zero in the other
    // two views then means that their sections run through it.
    ASSERT_TRUE(painters[0]->unprojectToWorld(click, world));
    EXPECT_NEAR(eyeDepth(views[1], world), 0.0, 1e-9);
    EXPECT_NEAR(eyeDepth(views[2], world), 0.0, 1e-9);

    sendMouse(tool, views[0], QEvent::MouseButtonRelease, click);
    EXPECT_EQ(released.count(), 1);
    for (MPROrthoPaintTool *painter : painters) {
        // The release reaches the other painters too, and the crosshair vanishes from all the
        // views.
        EXPECT_EQ(painter->state(), MPROrthoPaintTool::Idle);
        EXPECT_FALSE(drawsAnything(painter));
    }

    // Control in planes mode: the curve line starts only with a curved plane.
    painters[0]->setCursorMode(2);
    sendMouse(tool, views[0], QEvent::MouseButtonPress, click, Qt::LeftButton, Qt::ControlModifier);
    // The painter holds just the two ordinary planes so far, so there is no curved view for the
    // line to steer.
    EXPECT_EQ(painters[0]->state(), MPROrthoPaintTool::Idle);
    sendMouse(tool, views[0], QEvent::MouseButtonRelease, click);

    // This view stands outside the panel and is reached solely through the plane added to painter
    // 0.
    MPRRenderView curved;
    curved.setVolumeCount(1);
    curved.setVolume(s_loaded->model, 0);
    MPRPlane plane;
    plane.view = &curved;
    plane.kind = MPRPlane::CurvedKind;
    painters[0]->addPlane(plane);
    // The planes of the two other sections take indices 0 and 1, so the added plane gets index 2.
    EXPECT_EQ(painters[0]->curvePlaneIndex(), 2);
    sendMouse(tool, views[0], QEvent::MouseButtonPress, click, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(painters[0]->state(), MPROrthoPaintTool::DrawingCurveLine);
    EXPECT_EQ(painters[1]->state(), MPROrthoPaintTool::OtherDrawsCurveLine);
    EXPECT_EQ(painters[0]->curveLineStart(), click);
    // The curved view's plane follows the line: it holds both ends and the viewing direction.
    const QPointF end(200, 90);
    // No button is held while the line is drawn: it starts with a Control click, its end follows
    // the mouse, and a second press finishes it.
    hover(tool, views[0], end);
    double a[4], b[4];
    ASSERT_TRUE(painters[0]->unprojectToWorld(click, a));
    ASSERT_TRUE(painters[0]->unprojectToWorld(end, b));
    // Two points and one contained direction fix the plane. The depths test the points, and the
    // zero dot product with the axial normal tests the direction.
    EXPECT_NEAR(eyeDepth(&curved, a), 0.0, 1e-6);
    EXPECT_NEAR(eyeDepth(&curved, b), 0.0, 1e-6);
    EXPECT_NEAR(QVector3D::dotProduct(normalOf(&curved), views[0]->planeNormal()), 0.0, 1e-6);
    // This press needs no modifier. It ends the line, and the other painters return to Idle with
    // it.
    sendMouse(tool, views[0], QEvent::MouseButtonPress, end);
    EXPECT_EQ(painters[0]->state(), MPROrthoPaintTool::Idle);
    EXPECT_EQ(painters[1]->state(), MPROrthoPaintTool::Idle);
}

TEST_F(MPROrthoToolOnHeadCt, PlaneAndSlabDrags)
{
    MPROrthoTool tool;
    auto panel = makePanel(&tool);
    MPRRenderView *axial = panel->renderViews()[0];
    MPRRenderView *coronal = panel->renderViews()[1];
    // Painter 1 belongs to the coronal view, where the first of the other planes is the axial one.
    MPROrthoPaintTool *painter = panel->planePaintTools()[1];
    painter->setCursorMode(2);
    ASSERT_EQ(painter->plane(0).view, axial);

    // Drag the axial trace in the coronal view.
    QLineF line;
    ASSERT_TRUE(painter->planeLine(0, true, &line));
    const QPointF grab = line.p1() + 0.3 * (line.p2() - line.p1());
    QSignalSpy picked(&tool, &MPROrthoTool::planePicked);
    QSignalSpy moved(&tool, &MPROrthoTool::planeMoved);
    // The hover marks the trace before the button goes down. The assertion after it stops the test
    // if the position missed, as the press would then not be a plane drag.
    hover(tool, coronal, grab);
    ASSERT_EQ(painter->planeState(0), MPRPlane::LineHover);
    sendMouse(tool, coronal, QEvent::MouseButtonPress, grab);
    EXPECT_EQ(painter->state(), MPROrthoPaintTool::ItemDragged);
    EXPECT_EQ(picked.count(), 1);
    // The cursor leaves the trace by moving in both directions, and the plane has to follow so
    // that it runs through the new position.
    const QPointF to = grab + QPointF(7, 33);
    sendMouse(tool, coronal, QEvent::MouseMove, to);
    EXPECT_EQ(moved.count(), 1);
    double world[4];
    ASSERT_TRUE(painter->unprojectToWorld(to, world));
    EXPECT_NEAR(eyeDepth(axial, world), 0.0, 1e-9);
    sendMouse(tool, coronal, QEvent::MouseButtonRelease, to);
    // The plane has come along with the cursor, so after the release the cursor is still over the
    // trace and the state is ItemHovered, not Idle.
    EXPECT_EQ(painter->state(), MPROrthoPaintTool::ItemHovered);

    // Drag a slab boundary of the axial MIP.
    axial->setRenderMethod(1);
    // The drag has moved the plane, so the trace is computed again; the earlier line would be out
    // of date.
    ASSERT_TRUE(painter->planeLine(0, true, &line));
    const QPointF d = painter->slabOffset(0);
    const auto pieces = painter->lineSegments(line.p1() + d, line.p2() + d, true);
    ASSERT_FALSE(pieces.isEmpty());
    const QPointF on = line.p1() + d + (pieces[0].first + pieces[0].second) / 2.0 * (line.p2() - line.p1());
    hover(tool, coronal, on);
    ASSERT_EQ(painter->planeState(0), MPRPlane::SlabHover);
    sendMouse(tool, coronal, QEvent::MouseButtonPress, on);
    // The point sits one offset from the trace. Going back by 0.6 of the offset leaves 0.4 of it.
    const QPointF slabTo = on - 0.6 * d;
    // Created after the press, so the count covers the move alone.
    QSignalSpy thickness(axial, &MPRRenderView::slabThicknessChanged);
    sendMouse(tool, coronal, QEvent::MouseMove, slabTo);
    ASSERT_TRUE(painter->unprojectToWorld(slabTo, world));
    // Eye depth is measured in units of the model's extent, so multiplying by the extent gives
    // millimetres.
    const double distanceMm = std::abs(eyeDepth(axial, world)) * s_loaded->model->extent();
    // The slab reaches equally far to both sides of its plane, so a boundary 10 mm away means a
    // thickness of 20 mm.
    EXPECT_NEAR(axial->slabThickness(), 2.0 * distanceMm, 1e-6);
    EXPECT_EQ(thickness.count(), 1);
    // The boundary moved to 0.4 of its old distance: 50 mm became 20 mm.
    EXPECT_NEAR(axial->slabThickness(), 20.0, 0.5);
    sendMouse(tool, coronal, QEvent::MouseButtonRelease, slabTo);
}

TEST_F(MPROrthoToolOnHeadCt, RotationTurnsTwoPlanesAboutTheirCrossing)
{
    MPROrthoTool tool;
    auto panel = makePanel(&tool);
    const QList<MPRRenderView *> views = panel->renderViews();
    MPROrthoPaintTool *painter = panel->planePaintTools()[0];
    painter->setCursorMode(2);
    double before[3];
    // The common point of the three planes is recorded first, because a turn about the crossing
    // has to leave it where it is.
    ASSERT_TRUE(computeCameraFromMprViews(views[0], views[1], views[2], &before[0], &before[1], &before[2]));
    const QVector3D coronalBefore = normalOf(views[1]);

    QLineF line;
    ASSERT_TRUE(painter->planeLine(0, true, &line));
    MPROrthoPaintTool::Handles handles;
    ASSERT_TRUE(painter->handlePoints(line.p1(), line.p2(), &handles));
    QPointF pivot;
    int other = -1;
    // The pivot is where the trace of plane 0 crosses the trace of the painter's other plane,
    // whose index comes back as 1.
    ASSERT_TRUE(painter->pivot(0, &pivot, &other));
    EXPECT_EQ(other, 1);
    hover(tool, views[0], handles.a);
    ASSERT_EQ(painter->planeState(0), MPRPlane::FirstHandleHover);
    // At the handle's own position the angle is 0, so the turn expected below is the cursor's full
    // 20 degrees.
    EXPECT_NEAR(tool.handleAngle(), 0.0, 1e-9);
    sendMouse(tool, views[0], QEvent::MouseButtonPress, handles.a);
    // Turn the handle by 20 degrees about the crossing.
    const double angle = 20.0 * M_PI / 180.0;
    const QPointF h = handles.a - pivot;
    // A plain rotation of the offset from the pivot, which keeps the cursor at the handle's
    // distance. As y points down in a widget, a positive angle looks clockwise on the screen.
    const QPointF turned(h.x() * std::cos(angle) - h.y() * std::sin(angle),
                         h.x() * std::sin(angle) + h.y() * std::cos(angle));
    sendMouse(tool, views[0], QEvent::MouseMove, pivot + turned);
    sendMouse(tool, views[0], QEvent::MouseButtonRelease, pivot + turned);

    double after[3];
    ASSERT_TRUE(computeCameraFromMprViews(views[0], views[1], views[2], &after[0], &after[1], &after[2]));
    // The turning axis runs through the common point, so the point may differ by rounding at most.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(after[k], before[k], 1e-6);
    const QVector3D n0 = normalOf(views[0]), n1 = normalOf(views[1]), n2 = normalOf(views[2]);
    // If the coronal plane alone had turned, its dot product with the sagittal normal would be
    // about sin(20 degrees) = 0.34. Zero shows that the two planes turn together.
    EXPECT_NEAR(QVector3D::dotProduct(n1, n2), 0.0, 1e-6);
    EXPECT_NEAR(QVector3D::dotProduct(n0, n1), 0.0, 1e-6);
    EXPECT_NEAR(QVector3D::dotProduct(n0, n2), 0.0, 1e-6);
    // The absolute value ignores which way a normal points. The limit of 1 keeps a float rounded
    // slightly above it from making acos return NaN.
    EXPECT_NEAR(std::acos(std::min(1.0f, std::abs(QVector3D::dotProduct(n1, coronalBefore)))), angle, 1e-4);
    // The coronal trace now runs through the cursor.
    ASSERT_TRUE(painter->planeLine(0, true, &line));
    // The foot is the nearest point of the trace, so its distance from the cursor measures how far
    // the trace misses it, here less than half a pixel.
    const QPointF foot = projectPointOnLine(line, pivot + turned, false);
    EXPECT_LT(std::hypot(foot.x() - (pivot + turned).x(), foot.y() - (pivot + turned).y()), 0.5);

    // Parallel traces give no pivot and turn nothing.
    double v0[16];
    ASSERT_TRUE(views[0]->viewMatrix(v0));
    double parallel[16];
    ASSERT_TRUE(views[1]->viewMatrix(parallel));
    // With the coronal matrix the sagittal view shows the same plane, so both traces in the axial
    // view have one direction and no single crossing.
    ASSERT_TRUE(views[2]->setViewMatrix(parallel));
    double kept[16];
    ASSERT_TRUE(views[1]->viewMatrix(kept));
    EXPECT_FALSE(painter->rotatePlanes(0, MPRPlane::FirstHandleHover, pivot, 0.0));
    double now[16];
    ASSERT_TRUE(views[1]->viewMatrix(now));
    // An exact comparison, since a refused rotation must not write the matrix at all.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(now[i], kept[i]);
}

TEST_F(MPROrthoToolOnHeadCt, CameraArrowAndClick)
{
    CameraPositionTool tool;
    EXPECT_EQ(tool.id(), QStringLiteral("E5DC86F1-AD36-4863-B6BB-B00BE172D65B"));
    EXPECT_EQ(tool.name(), QStringLiteral("Set camera position"));
    EXPECT_FALSE(tool.icon().isNull());
    EXPECT_FALSE(MPROrthoTool().icon().isNull());
    auto panel = makePanel(&tool);
    const QList<MPRRenderView *> views = panel->renderViews();
    QVector<CameraPositionPaintTool *> painters;
    for (MPROrthoPaintTool *painter : panel->planePaintTools()) {
        // The panel knows the painters by their base type. The cast shows that this tool created
        // its own kind, which the arrow checks need.
        painters << qobject_cast<CameraPositionPaintTool *>(painter);
        ASSERT_NE(painters.last(), nullptr);
        ASSERT_TRUE(painters.last()->isControllerActive());
    }
    // Deactivation leaves the crosshair drawn.
    panel->setActiveTool(nullptr);
    EXPECT_TRUE(painters[0]->isControllerActive());
    panel->setActiveTool(&tool);

    // Separates the arrow from the plane lines by colour: the arrow is yellow, the planes are
    // green, red and blue. The flag then picks the head, a polygon, or the shaft, a line.
    auto yellowShapes = [](const QVector<ShapeEngine::Shape> &shapes, bool polygon) {
        QVector<QPolygonF> out;
        for (const ShapeEngine::Shape &shape : shapes)
            if (shape.polygon == polygon && shape.pen.color() == QColor(Qt::yellow))
                out << shape.points;
        return out;
    };

    // Along the axial normal: no arrow.
    const QVector3D n = views[0]->planeNormal();
    // A vector along the normal has no part within the section, so the arrow would have no length
    // or direction.
    painters[0]->setCameraPosition(n.x(), n.y(), n.z());
    // Starts as true, so the false checked below must come from paint().
    bool result = true;
    EXPECT_TRUE(yellowShapes(paintShapes(painters[0], &result), false).isEmpty());
    EXPECT_FALSE(result);

    // In the plane: a 50-pixel shaft and a head 20 long and 5 wide.
    const QVector3D inPlane = QVector3D::crossProduct(n, QVector3D(0.3f, 0.4f, 0.5f)).normalized();
    painters[0]->setCameraPosition(inPlane.x(), inPlane.y(), inPlane.z());
    const QVector<ShapeEngine::Shape> shapes = paintShapes(painters[0], &result);
    EXPECT_TRUE(result);
    const QVector<QPolygonF> shafts = yellowShapes(shapes, false);
    const QVector<QPolygonF> heads = yellowShapes(shapes, true);
    ASSERT_EQ(shafts.size(), 1);
    ASSERT_EQ(heads.size(), 1);
    // The shaft is recorded from its start to its tip. The head begins at that same tip, followed
    // by the two corners of its base.
    const QPointF p0 = shafts[0][0], tip = shafts[0][1];
    EXPECT_NEAR(QLineF(p0, tip).length(), 50.0, 1e-6);
    ASSERT_EQ(heads[0].size() >= 3, true);
    EXPECT_NEAR(QLineF(heads[0][0], tip).length(), 0.0, 1e-6);
    EXPECT_NEAR(QLineF(heads[0][1], heads[0][2]).length(), 5.0, 1e-6);
    // The head's length is measured from the middle of the base to the tip; its sides are slightly
    // longer than 20.
    const QPointF baseMiddle = (heads[0][1] + heads[0][2]) / 2.0;
    EXPECT_NEAR(QLineF(baseMiddle, tip).length(), 20.0, 1e-6);

    // In each view the shaft points along the vector's part in that plane.
    const QVector3D vector = QVector3D(0.5f, -0.3f, 0.8f).normalized();
    for (int k = 0; k < 3; ++k) {
        painters[k]->setCameraPosition(vector.x(), vector.y(), vector.z());
        const QVector<QPolygonF> shaft = yellowShapes(paintShapes(painters[k]), false);
        ASSERT_EQ(shaft.size(), 1) << k;
        double w0[4], w1[4];
        ASSERT_TRUE(painters[k]->unprojectToWorld(shaft[0][0], w0));
        ASSERT_TRUE(painters[k]->unprojectToWorld(shaft[0][1], w1));
        // The two ends are taken back to world space, so the arrow can be compared with the vector
        // independently of the view's rotation and of the 50-pixel length.
        const QVector3D drawn = QVector3D(w1[0] - w0[0], w1[1] - w0[1], w1[2] - w0[2]).normalized();
        const QVector3D nk = views[k]->planeNormal();
        // Removes the part along the normal. For a normal of (0, 0, 1) the vector (0.5, -0.3, 0.8)
        // leaves (0.5, -0.3, 0) before normalising.
        const QVector3D expected = (vector - QVector3D::dotProduct(vector, nk) * nk).normalized();
        // A dot product above 1 - 1e-5 allows an angle of about a quarter of a degree. The sign
        // counts here, so an arrow pointing backwards fails.
        EXPECT_GT(QVector3D::dotProduct(drawn, expected), 1.0 - 1e-5) << k;
    }

    // A painter with one plane draws only the plane lines.
    CameraPositionPaintTool lone;
    MPRPlane plane = painters[0]->plane(0);
    lone.addPlane(plane);
    lone.setView(views[0]);
    const QVector<ShapeEngine::Shape> loneShapes = paintShapes(&lone, &result);
    // The return value stands for the arrow, not for drawing as such: it is false although the
    // plane lines were recorded. Its own view and a single other plane do not fix a common point.
    EXPECT_FALSE(result);
    EXPECT_TRUE(yellowShapes(loneShapes, false).isEmpty());
    EXPECT_FALSE(loneShapes.isEmpty());

    // Parallel planes have no common point: no arrow.
    double coronal[16], sagittal[16];
    // Both matrices are saved: the coronal one makes the planes parallel, and the sagittal one is
    // needed to undo that.
    ASSERT_TRUE(views[1]->viewMatrix(coronal));
    ASSERT_TRUE(views[2]->viewMatrix(sagittal));
    ASSERT_TRUE(views[2]->setViewMatrix(coronal));
    EXPECT_TRUE(yellowShapes(paintShapes(painters[0], &result), false).isEmpty());
    EXPECT_FALSE(result);
    // The click test below needs three planes that cross in a point again.
    ASSERT_TRUE(views[2]->setViewMatrix(sagittal));

    // Planes mode, a click away from every item: both other planes go through it.
    painters[0]->setCursorMode(2);
    const QPointF click(60, 240);
    hover(tool, views[0], click);
    // Idle after the hover proves that the position is off all handles, traces and boundaries, so
    // the press moves the crosshair and does not start an item drag.
    ASSERT_EQ(painters[0]->state(), MPROrthoPaintTool::Idle);
    sendMouse(tool, views[0], QEvent::MouseButtonPress, click);
    double world[4];
    ASSERT_TRUE(painters[0]->unprojectToWorld(click, world));
    EXPECT_NEAR(eyeDepth(views[1], world), 0.0, 1e-9);
    EXPECT_NEAR(eyeDepth(views[2], world), 0.0, 1e-9);
    sendMouse(tool, views[0], QEvent::MouseButtonRelease, click);
}
