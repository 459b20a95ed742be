// The mesh view on Mesa's OpenGL: the camera, the mouse and the pixels of
// its frames, read back from the frame buffer.
#include "MeshView.h"

#include "BaseControllerTool.h"
#include "BasePaintTool.h"
#include "Form.h"
#include "MeshBuilding.h"
#include "MeshGeometry.h"
#include "MeshModel.h"
#include "MeshTestMeshes.h"
#include "MeshTreeItem.h"
#include "MeshViewModel.h"
#include "TestPaths.h"

#include "HeadBoneSurface.h"
#include "HeadCtData.h"
#include "shell.h"
#include "tetramesh.h"
#include "voxelmap.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGLContext>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <GL/gl.h>

#include <cmath>
#include <functional>
#include <memory>

#include <dlfcn.h>

namespace {

// Paints into the back buffer without swapping, so a frame can be read back.
class TestMeshView : public MeshView
{
public:
    // The context must leave the swap to nobody, since the contents of a back buffer are undefined
    // after one. The size defaults to 400 by 300, the figures most pixel positions in the tests
    // are worked out from.
    explicit TestMeshView(int w = 400, int h = 300) : MeshView(nullptr)
    {
        setAutoBufferSwap(false);
        setBackgroundColor(Qt::black);
        resize(w, h);
    }
    // Counts paintGL calls. A test zeroes it after draining pending events to learn whether a
    // later call scheduled a repaint.
    int paints = 0;

    // updateGL paints at once instead of through the event loop, so changes made just before the
    // call are in the image that is read back.
    QImage frame()
    {
        updateGL();
        return grabFrameBuffer();
    }

protected:
    void paintGL() override
    {
        ++paints;
        MeshView::paintGL();
    }
};

// The caller has to keep the returned pointer for as long as an item shows the model, because the
// item does not keep it alive.
QSharedPointer<MeshModel> modelOf(const QSharedPointer<TriangleMesh> &mesh)
{
    QSharedPointer<MeshModel> model(new MeshModel);
    model->setMesh(mesh, {});
    return model;
}

// An item and the model it shows: items hold their models weakly.
struct Shown {
    QSharedPointer<MeshModel> model;
    QSharedPointer<MeshTreeItem> item;
    // Forwards to the item, so a test can write shown->setDrawFlags(...) while the same object
    // keeps the model alive.
    MeshTreeItem *operator->() const { return item.data(); }
    // Lets a Shown be passed where the view expects a tree item. Only the item goes across, so the
    // Shown itself must outlive the frames drawn from it.
    operator QSharedPointer<MeshTreeItem>() const { return item; }
};

Shown itemOf(const QSharedPointer<TriangleMesh> &mesh)
{
    Shown shown{modelOf(mesh), QSharedPointer<MeshTreeItem>(new MeshTreeItem)};
    shown.item->setMeshModel(shown.model);
    return shown;
}

// Twelve triangles wound outwards, two per side. The order matters to the pick test: triangles 0
// and 1 lie in z = 0, 2 and 3 in z = 1.
QSharedPointer<TriangleMesh> unitCube()
{
    return makeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1},
                    {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5,
                     0, 4, 7, 0, 7, 3});
}

// Two triangles side by side in the plane z = 0, facing +z (the eye).
QSharedPointer<TriangleMesh> twoTriangles()
{
    // The triangles meet at (0, -1, 0) but have a vertex each there, so no edge or vertex is
    // shared. Face 0 is the left one with its centroid at (-1, -1/3, 0), face 1 the right one with
    // its centroid at (1, -1/3, 0).
    return makeMesh({-2, -1, 0, 0, -1, 0, -1, 1, 0, 0, -1, 0, 2, -1, 0, 1, 1, 0}, {0, 1, 2, 3, 4, 5});
}

// Needed before anything is drawn or read back: it returns true only once the window is exposed
// and its OpenGL context is valid. The driver handle is static, so the library is opened once per
// process, and a failed load is ignored.
bool showView(MeshView &view)
{
    // Mesa's driver keeps a few blocks to its end; loaded for good, it stays
    // mapped at exit and the leak check can name (and skip) it.
    static void *const driver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    Q_UNUSED(driver);
    view.show();
    return QTest::qWaitForWindowExposed(&view) && view.isValid();
}

// A model point to widget pixels through the view's own contract.
QPointF project(const MeshView &view, const QVector3D &point)
{
    // The matrix is stored by rows, element (r, c) at 4 * r + c, so the translation sits in
    // elements 3, 7 and 11.
    Matrix4d mvp;
    view.modelViewProjectionMatrix(mvp);
    const double in[4] = {point.x(), point.y(), point.z(), 1.0};
    double out[4] = {0, 0, 0, 0};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[r] += mvp.data()[4 * r + c] * in[c];
    // The division by w turns clip coordinates into normalized ones from -1 to 1. It needs a point
    // off the plane of the eye, where w would be 0.
    return view.toWidgetPoint(QPointF(out[0] / out[3], out[1] / out[3]));
}

// One press, one move and one release, delivered synchronously, so the camera has changed by the
// time this returns. A single move means a rotating drag gives exactly one modelRotated signal and
// a tool sees exactly one move.
void drag(MeshView &view, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers)
{
    QMouseEvent press(QEvent::MouseButtonPress, from, Qt::MiddleButton, Qt::MiddleButton, modifiers);
    QApplication::sendEvent(&view, &press);
    // A move event has no button of its own. The held middle button is given in the button state,
    // as Qt does for real drags.
    QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::MiddleButton, modifiers);
    QApplication::sendEvent(&view, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, Qt::MiddleButton, Qt::NoButton, modifiers);
    QApplication::sendEvent(&view, &release);
}

// Truncates to the pixel that contains the point: (199.9, 80.2) reads pixel (199, 80). The point
// has to lie inside the image.
QColor at(const QImage &image, QPointF p)
{
    return image.pixelColor(int(p.x()), int(p.y()));
}

// Draws a filled rectangle on the 2-D layer, or a triangle on the GL pass.
class RectTool : public BasePaintTool
{
public:
    RectTool(const QString &id, QRect rect, QColor colour) : m_id(id), m_rect(rect), m_colour(colour) {}
    QString id() const override { return m_id; }
    // The tools here return true from the pass they draw in and false from the other.
    bool paintGL(const ViewportInfo &, QPainter *) override { return false; }
    bool paint(const ViewportInfo &, QPainter *painter) override
    {
        painter->fillRect(m_rect, m_colour);
        return true;
    }

private:
    QString m_id;
    QRect m_rect;
    QColor m_colour;
};

// An unlit blue triangle at z = 0.1, just in front of the plane of twoTriangles. At y = -0.5 it
// reaches from x = -1.5 to 1.5, so the sample points at x = -1 and x = 1 both fall inside it.
class GLTriangleTool : public BasePaintTool
{
public:
    QString id() const override { return "gl triangle"; }
    bool paintGL(const ViewportInfo &, QPainter *) override
    {
        // With lighting on, glColor would not reach the pixels as given. It is enabled again below
        // because the state is shared with whatever draws next in this context.
        glDisable(GL_LIGHTING);
        glColor3ub(0, 0, 255);
        glBegin(GL_TRIANGLES);
        glVertex3d(-2, -1, 0.1);
        glVertex3d(2, -1, 0.1);
        glVertex3d(0, 1, 0.1);
        glEnd();
        glEnable(GL_LIGHTING);
        return true;
    }
    bool paint(const ViewportInfo &, QPainter *) override { return false; }
};

// Draws with the view's own shapes on the GL pass.
class ShapeTool : public BasePaintTool
{
public:
    // The closure runs inside the view's paint pass, where the context is current. Whatever it
    // captures by reference must live until the last frame drawn with this tool.
    explicit ShapeTool(std::function<void()> draw) : m_draw(std::move(draw)) {}
    QString id() const override { return "shape"; }
    bool paintGL(const ViewportInfo &, QPainter *) override
    {
        m_draw();
        return true;
    }
    bool paint(const ViewportInfo &, QPainter *) override { return false; }

private:
    std::function<void()> m_draw;
};

// The least a form needs to be created. It serves only to carry the active tool for the view under
// test.
class PlainForm : public Form
{
public:
    PlainForm() : Form(0) {}
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return "plain"; }
};

// Takes the view's mouse moves and keys when told to, noting what it was handed.
class ConsumingTool : public BaseControllerTool
{
public:
    // The answer of both handlers: true claims the event, false leaves it to the view.
    bool consume = false;
    int moves = 0;
    BaseToolView *seen = nullptr;
    bool contextCurrent = false;
    QString id() const override { return "consuming"; }
    QString name() const override { return "consuming"; }
    QIcon icon() const override { return {}; }
    // Records the state during the call, since the current context may be another by the time the
    // test looks. If the view is not a MeshView the cast gives null and contextCurrent becomes
    // false.
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *) override
    {
        ++moves;
        seen = view;
        const MeshView *mesh = dynamic_cast<MeshView *>(view);
        contextCurrent = mesh && QGLContext::currentContext() == mesh->context();
        return consume;
    }
    bool keyPressEvent(BaseToolView *, QKeyEvent *) override { return consume; }
};

// Answers tool tips when told to, counting the questions.
class TipTool : public BasePaintTool
{
public:
    TipTool(const QString &id, bool answers) : m_id(id), m_answers(answers) {}
    int asked = 0;
    QString id() const override { return m_id; }
    bool paintGL(const ViewportInfo &, QPainter *) override { return false; }
    bool paint(const ViewportInfo &, QPainter *) override { return false; }
    // Counts before answering, so a tool that declines still shows that it was asked.
    bool toolTipEvent(QHelpEvent *) override
    {
        ++asked;
        return m_answers;
    }

private:
    QString m_id;
    bool m_answers;
};

} // namespace

TEST(MeshViewTest, FitsTheCameraToTheBoundsForEachWidgetShape)
{
    struct Case {
        int w, h;
        double aspectX, aspectY;
    };
    // The shorter side has aspect 1 and the longer one the ratio of the sides: 400 by 300 gives
    // 400 / 300 = 1.333 across and 1 down. The first projection element is then expected to be 3 /
    // 1.333 = 2.25.
    const Case cases[] = {{400, 300, 4.0 / 3, 1.0}, {300, 400, 1.0, 4.0 / 3}, {300, 300, 1.0, 1.0}};
    for (const Case &c : cases) {
        // Packs both sides into one number for the failure message: 400 by 300 reads as 400300.
        SCOPED_TRACE(c.w * 1000 + c.h);
        TestMeshView view(c.w, c.h);
        ASSERT_TRUE(showView(view));
        const Shown cube = itemOf(unitCube());
    view.setTreeItem(cube);
        // Half the diagonal of the unit cube: sqrt(3) / 2 = sqrt(0.75) = 0.866. The distances
        // below are multiples of this r.
        EXPECT_NEAR(view.boundingRadius(), std::sqrt(0.75), 1e-12);
        EXPECT_DOUBLE_EQ(view.scale(), 1.5);
        EXPECT_NEAR(view.aspectX(), c.aspectX, 1e-12);
        EXPECT_NEAR(view.aspectY(), c.aspectY, 1e-12);
        // The centre 3r in front of the eye.
        Matrix4d modelView;
        view.modelViewMatrix(modelView);
        const QVector3D centre = modelView.map(QVector3D(0.5f, 0.5f, 0.5f));
        EXPECT_NEAR(centre.z(), -2.598, 1e-3);
        EXPECT_NEAR(centre.x(), 0.0, 1e-6);
        // Near and far planes from the projection OpenGL built.
        const double *p = view.projectionMatrix().data();
        // A perspective matrix holds -(f + n) / (f - n) in element 10 and -2fn / (f - n) in
        // element 11, so these quotients give back n and f. With n = 2r = 1.732 and f = 4r = 3.464
        // the elements are -3 and -6.928, and -6.928 / -4 = 1.732 while -6.928 / -2 = 3.464. The
        // sphere from 2r to 4r around the centre at 3r just fits.
        EXPECT_NEAR(p[11] / (p[10] - 1), 1.732, 1e-3);
        EXPECT_NEAR(p[11] / (p[10] + 1), 3.464, 1e-3);
        // 2n / (right - left) with the frustum's half width r * aspectX / 1.5.
        EXPECT_NEAR(p[0], 3.0 / c.aspectX, 1e-9);
        EXPECT_FALSE(view.isClippingEnabled());
    }
}

TEST(MeshViewTest, MiddleDragsRotateZoomAndPan)
{
    TestMeshView view;
    ASSERT_TRUE(showView(view));
    const Shown cube = itemOf(unitCube());
    view.setTreeItem(cube);
    QSignalSpy rotated(&view, &MeshView::modelRotated);
    QSignalSpy scaled(&view, &MeshView::scaleChanged);

    // Zoom: up by half the height multiplies by 4, down divides.
    drag(view, QPoint(200, 200), QPoint(200, 50), Qt::ControlModifier);
    ASSERT_EQ(scaled.count(), 1);
    // The drag covers 150 of 300 pixels, half the height, so the fitted scale of 1.5 becomes 1.5 *
    // 4 = 6. The same way down divides by 4 and is back at 1.5.
    EXPECT_NEAR(scaled.last().at(0).toDouble(), 6.0, 1e-9);
    EXPECT_NEAR(view.scale(), 6.0, 1e-9);
    drag(view, QPoint(200, 50), QPoint(200, 200), Qt::ControlModifier);
    EXPECT_NEAR(view.scale(), 1.5, 1e-9);
    EXPECT_EQ(rotated.count(), 0);

    // Across the whole width: half a turn about the eye's vertical axis through the pivot.
    view.setRotationPoint(QVector3D(1, 1, 0));
    // The pivot is a corner of the cube, away from its centre, so a turn about the wrong point
    // would shift this pixel.
    const QPointF pivotBefore = project(view, QVector3D(1, 1, 0));
    Matrix4d before;
    view.modelMatrix(before);
    drag(view, QPoint(0, 100), QPoint(400, 100), Qt::NoModifier);
    EXPECT_EQ(rotated.count(), 1);
    const QPointF pivotAfter = project(view, QVector3D(1, 1, 0));
    EXPECT_NEAR(pivotAfter.x(), pivotBefore.x(), 1e-3);
    EXPECT_NEAR(pivotAfter.y(), pivotBefore.y(), 1e-3);
    Matrix4d after;
    view.modelMatrix(after);
    // A half turn about the vertical axis negates x and z and keeps y. It can be compared directly
    // because nothing has turned the model before this drag.
    const double expected[3][3] = {{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    // Only the rotation block is compared; the translation column also changes, as the pivot is
    // not the origin.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(after.data()[4 * r + c], expected[r][c], 1e-6);

    // With clipping on the box centre is the pivot, whatever the rotation point.
    view.resetClippingBoxGeometry();
    view.setBoxCenter(0, 0, 1);
    view.createClippingPlanes();
    // The box centre (0, 0, 1) differs from the rotation point (1, 1, 0) set earlier, so the two
    // candidate pivots can be told apart.
    const QPointF boxBefore = project(view, QVector3D(0, 0, 1));
    drag(view, QPoint(100, 100), QPoint(160, 140), Qt::NoModifier);
    const QPointF boxAfter = project(view, QVector3D(0, 0, 1));
    EXPECT_NEAR(boxAfter.x(), boxBefore.x(), 1e-3);
    EXPECT_NEAR(boxAfter.y(), boxBefore.y(), 1e-3);
    // The old rotation point has to move by more than a pixel. Without this check a drag that
    // turned nothing would pass the two comparisons above.
    EXPECT_GT(std::hypot(project(view, QVector3D(1, 1, 0)).x() - pivotAfter.x(),
                         project(view, QVector3D(1, 1, 0)).y() - pivotAfter.y()),
              1.0);
    EXPECT_EQ(rotated.count(), 2);

    // Pan turns nothing; drags without the middle button do nothing.
    view.modelMatrix(before);
    drag(view, QPoint(100, 100), QPoint(140, 100), Qt::ShiftModifier);
    view.modelMatrix(after);
    EXPECT_EQ(rotated.count(), 2);
    // Element 3 is the x translation, which has to grow when the drag goes 40 pixels to the right.
    EXPECT_GT(after.data()[3], before.data()[3]);
    QMouseEvent move(QEvent::MouseMove, QPoint(300, 10), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    view.modelMatrix(before);
    // An exact comparison on purpose: an ignored move must leave the matrix untouched, not merely
    // close.
    EXPECT_EQ(std::vector<double>(before.data(), before.data() + 16), std::vector<double>(after.data(), after.data() + 16));
}

TEST(MeshViewTest, ContractOperations)
{
    TestMeshView view;
    ASSERT_TRUE(showView(view));
    double box[6];
    // No tree has been set yet, so there is nothing to fit to and the call reports it by returning
    // false.
    EXPECT_FALSE(view.fitToModel(box));
    const Shown cube = itemOf(unitCube());
    view.setTreeItem(cube);
    ASSERT_TRUE(view.fitToModel(box));
    // The box comes as the smallest corner followed by the largest.
    EXPECT_EQ(std::vector<double>(box, box + 6), std::vector<double>({0, 0, 0, 1, 1, 1}));

    view.setClippingPlane(2, 0, 0, 1, 5);
    double plane[4];
    view.clipPlane(2, plane);
    // A plane is not read back as it was set: the offset returns negated with 0.001 added, so 5
    // comes back as -4.999. The small margin keeps points lying exactly on the plane.
    EXPECT_EQ(std::vector<double>(plane, plane + 4), std::vector<double>({0, 0, 1, 0.001 - 5}));

    EXPECT_EQ(view.rotationFromMouseDelta(QPointF(10, 20)), QPointF(-6, -3));
    const QPointF pixel(123, 45);
    const QPointF back = view.toWidgetPoint(view.toNormalizedPoint(pixel));
    EXPECT_NEAR(back.x(), pixel.x(), 1e-9);
    EXPECT_NEAR(back.y(), pixel.y(), 1e-9);
    // The top left corner is (-1, 1): widget y grows downwards, normalized y upwards.
    EXPECT_EQ(view.toNormalizedPoint(QPointF(0, 0)), QPointF(-1, 1));

    // Turned first, so the ray is no plain axis.
    view.rotateByAngles(0.4, -0.7);
    QVector3D nearPoint, farPoint;
    // Both ends of the ray must project onto the pixel it was cast from. Half a pixel is allowed,
    // as the points are held in single precision.
    view.unprojectRay(QPointF(250, 80), nearPoint, farPoint);
    const QPointF nearPixel = project(view, nearPoint);
    const QPointF farPixel = project(view, farPoint);
    EXPECT_NEAR(nearPixel.x(), 250, 0.5);
    EXPECT_NEAR(nearPixel.y(), 80, 0.5);
    EXPECT_NEAR(farPixel.x(), 250, 0.5);
    EXPECT_NEAR(farPixel.y(), 80, 0.5);

    // setScale with the current value schedules no repaint.
    QCoreApplication::processEvents();
    // Zeroed only after the paints still pending from the earlier calls have run; otherwise they
    // would be counted against setScale.
    view.paints = 0;
    view.setScale(view.scale());
    QCoreApplication::processEvents();
    EXPECT_EQ(view.paints, 0);
    view.setScale(3.0);
    QCoreApplication::processEvents();
    // At least one: on a loaded X server a late expose of the window can
    // add a paint of its own.
    EXPECT_GE(view.paints, 1);

    // A refit switches clipping off; a tree without bounds leaves the camera alone.
    view.createClippingPlanes();
    const Shown refit = itemOf(unitCube());
    view.setTreeItem(refit);
    EXPECT_FALSE(view.isClippingEnabled());
    // The scale was 3.0 before the new tree, so 1.5 shows that the fit was made afresh.
    EXPECT_DOUBLE_EQ(view.scale(), 1.5);
    view.setScale(2.0);
    // An item without a model has no bounds. The scale of 2.0 set just before has to survive,
    // where a refit would have made it 1.5.
    view.setTreeItem(QSharedPointer<MeshTreeItem>(new MeshTreeItem));
    EXPECT_FALSE(view.hasBounds());
    EXPECT_DOUBLE_EQ(view.scale(), 2.0);
    const QImage image = view.frame();
    EXPECT_EQ(image.pixelColor(200, 150), QColor(Qt::black));

    // All vertices at one point: zero radius, the projection stays.
    const Matrix4d projection = view.projectionMatrix();
    // With a radius of 0 the near and far planes would coincide at 0 and the frustum would be
    // undefined, so the view has to keep the projection it had.
    const Shown point = itemOf(makeMesh({1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 2}));
    view.setTreeItem(point);
    EXPECT_EQ(std::vector<double>(projection.data(), projection.data() + 16),
              std::vector<double>(view.projectionMatrix().data(), view.projectionMatrix().data() + 16));
}

// Each side is rounded up on its own to the next power of two: 300 becomes 512 and 200 becomes
// 256. A side that is one already stays, 257 goes on to 512, and an empty side gives 1.
TEST(MeshViewTest, OverlayImageSidesArePowersOfTwo)
{
    EXPECT_EQ(MeshView::overlaySizeFor(300, 200), QSize(512, 256));
    EXPECT_EQ(MeshView::overlaySizeFor(1, 256), QSize(1, 256));
    EXPECT_EQ(MeshView::overlaySizeFor(0, 257), QSize(1, 512));
    TestMeshView view(300, 200);
    ASSERT_TRUE(showView(view));
    view.frame();
    EXPECT_EQ(view.overlayImage().size(), QSize(512, 256));
}

TEST(MeshViewTest, LayersByDrawingFlags)
{
    struct Case {
        int flags;
        bool fill, lines;
    };
    // Bit 2 of the flags draws the lines and bit 4 the fill, so 6 draws both and 0 neither.
    const Case cases[] = {{0, false, false}, {2, false, true}, {4, true, false}, {6, true, true}};
    TestMeshView view;
    ASSERT_TRUE(showView(view));
    Shown item = itemOf(twoTriangles());
    item->viewModel()->setColor(Qt::red);
    item->viewModel()->setLineColor(Qt::green);
    view.setTreeItem(item);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        item->setDrawFlags(c.flags, false);
        const QImage image = view.frame();
        bool fill = false, lines = false;
        // The whole frame is searched, so the test does not depend on where an edge falls to the
        // pixel.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                fill |= p.red() > 60;
                // A line pixel is green without any red. Lit fill may turn whitish and gain green,
                // but it has red as well and so is not taken for a line.
                lines |= p.green() > 200 && p.red() == 0;
            }
        EXPECT_EQ(fill, c.fill);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::black));
    }
}

TEST(MeshViewTest, OpaqueAndTranslucentFill)
{
    TestMeshView view;
    ASSERT_TRUE(showView(view));
    Shown item = itemOf(twoTriangles());
    ASSERT_NE(item->meshModel()->ensurePolygonMesh(true), nullptr);
    item->setDrawFlags(MeshViewModel::DrawFill, false);
    view.setTreeItem(item);
    const QPointF left = project(view, QVector3D(-1, -1.0f / 3, 0));
    const QPointF right = project(view, QVector3D(1, -1.0f / 3, 0));

    // White on black: lit at the centroid, black around.
    QImage image = view.frame();
    EXPECT_GT(at(image, left).red(), 150);
    EXPECT_EQ(at(image, left).red(), at(image, left).blue());
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::black));

    struct Case {
        int alpha;
        bool blended;
    };
    // The brightness of the opaque layer, taken before the background changes, is what the blended
    // frames are measured against.
    const int litGreen = at(image, left).green();
    // Red adds nothing to green or blue, so any surplus of red over green is background showing
    // through the white layer.
    view.setBackgroundColor(Qt::red);
    for (const Case &c : {Case{255, false}, Case{254, true}, Case{128, true}}) {
        SCOPED_TRACE(c.alpha);
        item->viewModel()->setColor(QColor(255, 255, 255, c.alpha));
        EXPECT_EQ(item->viewModel()->needsDepthOrder(), c.blended);
        image = view.frame();
        const QColor p = at(image, left);
        // At alpha 254 the background adds only 255 * 1 / 255, about one level, so the comparison
        // is strict and without a tolerance. At 128 green is about half of litGreen, while red
        // gets about 127 on top of that.
        EXPECT_EQ(p.red() > p.green(), c.blended) << p.red() << " " << p.green();
        EXPECT_EQ(p.green(), p.blue());
        // Lit as brightly as the opaque layer, weighted by the alpha.
        EXPECT_NEAR(p.green(), litGreen * c.alpha / 255.0, 3.0);
    }

    // Face colours in the ordered path: alpha 0 skips the face, 0 takes the fill colour.
    item->viewModel()->setColor(QColor(255, 255, 255, 128));
    view.setBackgroundColor(Qt::black);
    // One entry per face, with the alpha in the highest byte. An entry of 0 stands for no colour
    // of its own, whereas 0x00ff0000 is a colour with alpha 0 and hides the face.
    const uint32_t skipped[2] = {0u, 0x00ff0000u};
    item->setFaceColors(skipped);
    image = view.frame();
    EXPECT_GT(at(image, left).red(), 40);
    EXPECT_EQ(at(image, right), QColor(Qt::black));

    // The opaque per-face path: a default face after a coloured one keeps the fill colour.
    item->viewModel()->setColor(Qt::white);
    // Below the alpha byte comes blue, with red in the lowest byte, so 0xffff0000 is opaque blue
    // and not red.
    const uint32_t blueThenDefault[2] = {0xffff0000u, 0u};
    item->setFaceColors(blueThenDefault);
    image = view.frame();
    // The light's specular part whitens both alike.
    EXPECT_GT(at(image, left).blue() - at(image, left).red(), 100) << at(image, left).name().toStdString();
    // If the blue set for the first face were still in force for the second, red would stay low
    // here.
    EXPECT_GT(at(image, right).red(), 100);
    EXPECT_NEAR(at(image, right).red(), at(image, right).blue(), 2);
}

TEST(MeshViewTest, ClipPlanesCutTheMeshAndTheToolsGLDrawing)
{
    // The first round draws the mesh alone. The second hides it and draws only the tool's
    // triangle, but still sets the item, since its bounds place the camera.
    for (bool tool : {false, true}) {
        SCOPED_TRACE(tool);
        TestMeshView view;
        ASSERT_TRUE(showView(view));
        Shown item = itemOf(twoTriangles());
        item->setDrawFlags(tool ? 0 : MeshViewModel::DrawFill, false);
        view.setTreeItem(item);
        if (tool)
            view.addPaintTool(new GLTriangleTool);
        const QPointF left = project(view, QVector3D(-1, -0.5f, 0));
        const QPointF right = project(view, QVector3D(1, -0.5f, 0));
        // The right side must be visible before the cut, so that its black afterwards is due to
        // the planes.
        EXPECT_NE(at(view.frame(), right), QColor(Qt::black));
        // The box keeps x <= 0.
        view.createClippingPlanes();
        // A plane (a, b, c, d) keeps the points with ax + by + cz >= d, apart from the 0.001
        // margin. So (-1, 0, 0, 0) means -x >= 0, which is x <= 0, and the five with -10 lie too
        // far out to cut anything.
        const double planes[6][4] = {{1, 0, 0, -10}, {-1, 0, 0, 0}, {0, 1, 0, -10},
                                     {0, -1, 0, -10}, {0, 0, 1, -10}, {0, 0, -1, -10}};
        for (int i = 0; i < 6; ++i)
            view.setClippingPlane(i, planes[i][0], planes[i][1], planes[i][2], planes[i][3]);
        const QImage image = view.frame();
        EXPECT_NE(at(image, left), QColor(Qt::black));
        EXPECT_EQ(at(image, right), QColor(Qt::black));
    }
}

// A unit cube of five tetrahedra: a tetrahedral model culls its back faces
// and lights one side, and with clipping on its displayed mesh becomes the
// section by the box's planes.
TEST(MeshViewTest, TetrahedralModelsAreCulledAndCut)
{
    // The number of a node spells its corner in binary, x the lowest bit: node 5 = 101 is (1, 0,
    // 1). This order differs from that of unitCube.
    const std::vector<double> nodes = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
    // Four elements cut off the corners 0, 3, 5 and 6, with a volume of 1/6 each; the last one is
    // the 1/3 left in the middle.
    std::vector<int32_t> elements = {0, 1, 2, 4, 1, 2, 3, 7, 1, 4, 5, 7, 2, 4, 6, 7, 1, 2, 4, 7};
    for (size_t e = 0; e < elements.size(); e += 4) {
        const double *p[4];
        for (int k = 0; k < 4; ++k)
            p[k] = &nodes[3 * size_t(elements[e + k])];
        // The elements as listed do not agree in orientation: 0, 1, 2, 4 and 1, 2, 3, 7 have
        // triple products of opposite sign. Exchanging two nodes reverses the sign, so afterwards
        // none is negative.
        if (scalarTripleProduct(p[0], p[1], p[2], p[3]) < 0)
            std::swap(elements[e + 1], elements[e + 2]);
    }
    QSharedPointer<MeshModel> tetraModel(new MeshModel);
    tetraModel->setTetraMesh(sharedTetraMesh(createTetraMesh(nodes.data(), 0, 8, elements.data(), 5)));
    QSharedPointer<MeshTreeItem> tetra(new MeshTreeItem);
    tetra->setMeshModel(tetraModel);
    ASSERT_NE(tetra->viewModel()->drawnMesh(), nullptr);
    const Shown triangles = itemOf(unitCube());

    TestMeshView view;
    ASSERT_TRUE(showView(view));
    // The drawing and the state queries below run outside a paint event, so the context has to be
    // made current by hand.
    view.makeCurrent();
    struct Case {
        MeshViewModel *vm;
        bool culled;
    };
    // Both models are drawn in the same context one after the other, so each draw has to set
    // culling and lighting itself instead of relying on what the last one left.
    for (const Case &c : {Case{triangles->viewModel(), false}, Case{tetra->viewModel(), true}}) {
        SCOPED_TRACE(c.culled);
        MeshView::drawViewModel(c.vm, 0);
        // Starts at a value OpenGL does not report here, so a query that wrote nothing fails
        // either expectation.
        GLint twoSided = -1;
        glGetIntegerv(GL_LIGHT_MODEL_TWO_SIDE, &twoSided);
        EXPECT_EQ(bool(glIsEnabled(GL_CULL_FACE)), c.culled);
        EXPECT_EQ(twoSided, c.culled ? 0 : 1);
    }

    view.setTreeItem(tetra);
    EXPECT_NE(view.frame().pixelColor(200, 150), QColor(Qt::black));
    // Before the box is in force its planes cut nothing.
    const QSharedPointer<TriangleMesh> boundary = tetra->viewModel()->drawnMesh();
    view.beginInteraction();
    EXPECT_EQ(tetra->viewModel()->drawnMesh(), boundary);
    // The box keeps x <= 0.5.
    view.createClippingPlanes();
    // The same convention as in the test above: the second plane says -x >= -0.5, so x <= 0.5, and
    // the others leave the cube whole.
    const double planes[6][4] = {{1, 0, 0, -1}, {-1, 0, 0, -0.5}, {0, 1, 0, -1},
                                 {0, -1, 0, -2}, {0, 0, 1, -1}, {0, 0, -1, -2}};
    for (int i = 0; i < 6; ++i)
        view.setClippingPlane(i, planes[i][0], planes[i][1], planes[i][2], planes[i][3]);
    // The section is made from the planes in force at this call, so they have to be set first.
    view.beginInteraction();
    const QSharedPointer<TriangleMesh> section = tetra->viewModel()->drawnMesh();
    ASSERT_NE(section, nullptr);
    ASSERT_GT(section->faceCount, 0);
    double maxX = -1;
    // Deleted faces stay in the array and may still refer to vertices beyond the cut, so they are
    // left out of the maximum.
    for (int32_t f = 0; f < section->faceCount; ++f)
        if (!(section->faces[f].flags & MeshFaceDeleted))
            for (int32_t v : section->faces[f].v)
                maxX = std::max(maxX, section->vertices[v].position[0]);
    // The tolerance has to take in the 0.001 by which the planes are moved outwards.
    EXPECT_NEAR(maxX, 0.5, 0.01);
    EXPECT_EQ(triangles->viewModel()->drawnMesh(), triangles.model->mesh());
}

TEST(MeshViewTest, PaintToolsLayerShowsUntinted)
{
    TestMeshView view;
    ASSERT_TRUE(showView(view));
    Shown item = itemOf(twoTriangles());
    item->viewModel()->setColor(QColor(0, 255, 0, 100));
    ASSERT_NE(item->meshModel()->ensurePolygonMesh(true), nullptr);
    view.setTreeItem(item);
    const QPointF left = project(view, QVector3D(-1, -0.5f, 0));
    const QPointF right = project(view, QVector3D(1, -0.5f, 0));
    // Seven pixels a side, starting three up and to the left, put the sample point in the middle
    // pixel of the square.
    view.addPaintTool(new RectTool("a", QRect(left.toPoint() - QPoint(3, 3), QSize(7, 7)), Qt::red));
    view.addPaintTool(new RectTool("b", QRect(right.toPoint() - QPoint(3, 3), QSize(7, 7)), Qt::blue));
    const QImage image = view.frame();
    // Exact colours: if the mesh's translucent green were still the current colour when the layer
    // is drawn, it would tint the squares.
    EXPECT_EQ(at(image, left), QColor(Qt::red));
    EXPECT_EQ(at(image, right), QColor(Qt::blue));
    // Ten pixels down is past the square, which ends three below its centre, but still on the
    // triangle. It shows that the layer covers only what the tools painted.
    EXPECT_GT(image.pixelColor(int(left.x()), int(left.y()) + 10).green(), 20);
}

// The bone surface of the head CT, translucent white on black, turned with
// the middle button, then cut by a clipping box. With ORBILUX_SCREENSHOT_DIR
// set the frames are written there to be looked at.
TEST(MeshViewTest, HeadBoneSurfaceTurnedAndCut)
{
    HeadCt ct;
    GEOMETRY_SKIP_WITHOUT_HEAD_CT(ct);
    QSharedPointer<TriangleMesh> mesh = headBoneSurface(ct);
    ASSERT_NE(mesh, nullptr);
    // Done before the mesh goes into the model, so the normals are there for the first lit frame.
    computeMeshVertexNormals(mesh.data());
    Shown item = itemOf(mesh);
    ASSERT_NE(item->meshModel()->ensurePolygonMesh(true), nullptr);
    item->viewModel()->setColor(QColor(255, 255, 255, 160));
    item->setDrawFlags(MeshViewModel::DrawFill, false);

    TestMeshView view(640, 480);
    ASSERT_TRUE(showView(view));
    view.setTreeItem(item);
    const QString folder = qEnvironmentVariable("ORBILUX_SCREENSHOT_DIR");
    // Counts the pixels brighter than 30 of 255, a measure of how much of the frame the surface
    // covers.
    auto lit = [](const QImage &image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += qGray(image.pixel(x, y)) > 30;
        return count;
    };

    item->viewModel()->setColor(Qt::white);
    const QImage opaque = view.frame();
    item->viewModel()->setColor(QColor(255, 255, 255, 160));
    drag(view, QPoint(320, 240), QPoint(420, 140), Qt::NoModifier);
    const QImage turned = view.frame();
    EXPECT_GT(qGray(opaque.pixel(320, 240)), 150);
    const int turnedLit = lit(turned);
    // At least a tenth of the frame, 30720 pixels, so an almost empty picture cannot pass.
    EXPECT_GT(turnedLit, 640 * 480 / 10);

    view.resetClippingBox();
    Matrix4d box;
    view.boxMatrix(box);
    // Element 0 is the box's extent in x and element 3 its lower end. Halving the first and
    // leaving the second keeps the low half.
    box.data()[0] *= 0.5; // the half at small x
    view.setBoxMatrix(box);
    view.createClippingPlanes();
    view.applyClippingBox();
    ASSERT_TRUE(view.isClippingEnabled());
    const QImage cut = view.frame();
    EXPECT_LT(lit(cut), turnedLit);
    // The lower limit catches a cut that removes nearly everything, which the comparison above
    // would accept.
    EXPECT_GT(lit(cut), turnedLit / 4);
    if (!folder.isEmpty()) {
        opaque.save(folder + "/head-bone-opaque.png");
        turned.save(folder + "/head-bone-turned.png");
        cut.save(folder + "/head-bone-cut.png");
    }
}

TEST(MeshViewTest, TheActiveToolTakesInputFirst)
{
    PlainForm form;
    ConsumingTool tool;
    form.setActiveTool(&tool);
    MeshView *meshView = new MeshView(&form);
    meshView->resize(400, 300);
    ASSERT_TRUE(showView(*meshView));
    const Shown cube = itemOf(unitCube());
    meshView->setTreeItem(cube);
    for (bool consume : {true, false}) {
        SCOPED_TRACE(consume);
        tool.consume = consume;
        tool.moves = 0;
        Matrix4d before, after;
        meshView->modelMatrix(before);
        // The tool gets the move before the view does. If it claims it, the camera must stay as it
        // was; if not, the same drag turns the model.
        drag(*meshView, QPoint(100, 100), QPoint(200, 100), Qt::NoModifier);
        meshView->modelMatrix(after);
        EXPECT_EQ(tool.moves, 1);
        // The cast gives the address of the view's BaseToolView part, which need not equal that of
        // the MeshView itself.
        EXPECT_EQ(tool.seen, static_cast<BaseToolView *>(meshView));
        EXPECT_TRUE(tool.contextCurrent);
        EXPECT_EQ(std::equal(before.data(), before.data() + 16, after.data()), consume);
    }
    // The tool is declared after the form and so is destroyed before it; the form must not be left
    // pointing at it.
    form.setActiveTool(nullptr);
    // Deleted while the form it was created with still exists.
    delete meshView;
}

TEST(MeshViewTest, ToolTipsAskThePaintToolsInOrder)
{
    struct Case {
        bool first, second;
        int firstAsked, secondAsked;
    };
    // The first tool to answer ends the search: when the first one does, the second is not asked
    // at all. When neither answers, both have been asked once.
    const Case cases[] = {{true, true, 1, 0}, {false, true, 1, 1}, {false, false, 1, 1}};
    for (const Case &c : cases) {
        TestMeshView view;
        TipTool *first = new TipTool("first", c.first);
        TipTool *second = new TipTool("second", c.second);
        view.addPaintTool(first);
        view.addPaintTool(second);
        QHelpEvent tip(QEvent::ToolTip, QPoint(10, 10), QPoint(10, 10));
        // Handled either way.
        EXPECT_TRUE(QApplication::sendEvent(&view, &tip));
        EXPECT_EQ(first->asked, c.firstAsked);
        EXPECT_EQ(second->asked, c.secondAsked);
        // The event counts as handled in each case, but it stays accepted only if a tool had a tip
        // to show.
        EXPECT_EQ(tip.isAccepted(), c.first || c.second);
    }
}

TEST(MeshViewTest, PicksTheNearestFaceUnderAPoint)
{
    TestMeshView view;
    ASSERT_TRUE(showView(view));
    const Shown cube = itemOf(unitCube());
    view.setTreeItem(cube);
    // Chosen to stay inside the cube at both depths. From the eye at z = 0.5 + 2.598 the ray
    // through (0.7, 0.4, 1) reaches z = 0 near (0.80, 0.35), so it meets the back face and not a
    // side.
    const QPointF point = project(view, QVector3D(0.7f, 0.4f, 1.0f));
    struct Case {
        const char *name;
        bool clipped;
        FaceFlagFilter filter;
        float z;
        // Either triangle of the expected square will do; -1 stands for no hit.
        std::vector<int> triangles;
    };
    const Case cases[] = {
        {"the front face", false, FaceFlagFilter(), 1.0f, {2, 3}},
        // The box keeps z <= 0.5: the back face is the nearest one left.
        {"behind the box face", true, FaceFlagFilter(), 0.0f, {0, 1}},
        {"no face passes the filter", false, FaceFlagFilter(0x40000000u), 0.0f, {-1}},
    };
    // The cases share one view, so the order counts: the front face has to be picked before the
    // second case sets up its box. That box is still there for the third case, where the filter
    // turns every face away regardless.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.clipped) {
            view.createClippingPlanes();
            const double planes[6][4] = {{1, 0, 0, -1}, {-1, 0, 0, -2}, {0, 1, 0, -1},
                                         {0, -1, 0, -2}, {0, 0, 1, -1}, {0, 0, -1, -0.5}};
            for (int i = 0; i < 6; ++i)
                view.setClippingPlane(i, planes[i][0], planes[i][1], planes[i][2], planes[i][3]);
            // The same box for the pick's clip test: x, y in -1...2, z in -1...0.5.
            const double box[16] = {3, 0, 0, -1, 0, 3, 0, -1, 0, 0, 1.5, -1, 0, 0, 0, 1};
            // Each row takes 0...1 to the box's range along one axis: x = 3u - 1 runs from -1 to
            // 2, and z = 1.5w - 1 from -1 to 0.5. It has to agree with the planes above.
            view.setBoxMatrix(Matrix4d(box));
        }
        const MeshView::Pick tree = view.pickTree(point, c.filter, c.clipped);
        EXPECT_NE(std::find(c.triangles.begin(), c.triangles.end(), tree.triangle), c.triangles.end()) << tree.triangle;
        // Without a hit the point and the item have no meaning to check.
        if (tree.triangle >= 0) {
            EXPECT_NEAR(tree.point.z(), c.z, 1e-4);
            const QPointF back = project(view, tree.point);
            EXPECT_NEAR(back.x(), point.x(), 0.5);
            EXPECT_NEAR(back.y(), point.y(), 0.5);
            EXPECT_EQ(tree.item, cube.item.data());
        }
    }
    EXPECT_EQ(view.findItem(cube.model.data()), cube.item.data());
    EXPECT_EQ(view.findItem(nullptr), nullptr);
}

TEST(MeshViewTest, ShapesDrawWhereTheyAreAsked)
{
    TestMeshView view;
    ASSERT_TRUE(showView(view));
    const Shown cube = itemOf(unitCube());
    // The mesh is hidden but still gives the bounds that place the camera, so the shapes appear at
    // a known spot on an empty frame.
    cube->setDrawFlags(0, false);
    view.setTreeItem(cube);
    const double centre[3] = {0.5, 0.5, 0.5};
    const double towardsEye[3] = {0, 0, 1};
    const double across[3] = {1, 0, 0};
    // Straight towards the eye from the centre, so the arrow is seen end on and covers the centre
    // pixel.
    const double tip[3] = {0.5, 0.5, 1.0};
    const QPoint centrePixel = project(view, QVector3D(0.5f, 0.5f, 0.5f)).toPoint();
    // The closures hold the view and the points by reference and run later, during painting, so
    // they must not outlive this test's locals.
    struct Case {
        const char *name;
        std::function<void()> draw;
    };
    const Case cases[] = {
        {"arrow", [&] { view.drawArrow(centre, tip, 0.1, Qt::white); }},
        {"cylinder across", [&] { view.drawCylinder(centre, across, 0.3, 0.1); }},
        {"disk", [&] { view.drawDisk(centre, towardsEye, 0.2); }},
        {"sphere", [&] { view.drawSphere(centre, 0.2); }},
        {"overlay disk", [&] { view.drawOverlayDisk(centrePixel, 5, Qt::white); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes out the tool of the previous case, as each has the same id; in the first round
        // there is none to remove.
        view.removePaintTool("shape");
        const QImage none = view.frame();
        // The pixel has to be black without the shape, so that its colour afterwards can come only
        // from the new tool.
        EXPECT_EQ(none.pixelColor(centrePixel + QPoint(2, 0)), QColor(Qt::black));
        view.addPaintTool(new ShapeTool(c.draw));
        const QImage image = view.frame();
        // Half the height, 150 pixels, spans r = 0.866 at the cube's centre, about 173 pixels to
        // the unit. Two pixels off the centre is therefore still well within shapes a few tenths
        // in size, and within the overlay disk of 5 pixels.
        EXPECT_NE(image.pixelColor(centrePixel + QPoint(2, 0)), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::black));
    }
}
