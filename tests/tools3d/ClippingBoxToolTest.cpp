/*
 * Checks how the clipping box is picked, dragged, fitted and reset, on a view that counts calls
 * and keeps the resulting planes. Some tests call the paint tool directly with distances and pixel
 * steps, others send mouse events to the tool, which turns them into the same calls. The box is
 * one matrix, held by the view, that maps the unit cube into model space; most checks read it back
 * and compare corners, axis lengths or clipped points. A face has to be hovered before it can be
 * moved, and the tests rely on the reset in the fixture for their starting box.
 */
#include "StubBoxView.h"

#include "ClippingBoxPaintTool.h"
#include "ClippingBoxTool.h"
#include "ClippingBoxToolAction.h"
#include "Form.h"
#include "HotkeySettings.h"
#include "DialogRunner.h"
#include "UnitBox.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>

#include <cmath>
#include <random>

namespace {

// Gives the corner in model space. Corner 0 is the low end of all three axes and corner 7 the high
// end.
void corner(const Matrix4d &box, int k, double *out)
{
    box.mapPoint(UnitBox::Corners[k], out);
}

// The matrix is stored by rows, so an axis is a column: elements axis, 4 + axis and 8 + axis. For
// the box after a reset, axis 0 is (256, 0, 0) and the length 256.
double axisLength(const Matrix4d &box, int axis)
{
    const double *m = box.data();
    return std::sqrt(m[axis] * m[axis] + m[4 + axis] * m[4 + axis] + m[8 + axis] * m[8 + axis]);
}

// The tool bound to one view with its painter, as a form binds it.
struct ToolFixture : testing::Test {
    // Declared before the tool, so the view is still alive when the tool is destroyed.
    StubBoxView view;
    ClippingBoxTool tool;
    ClippingBoxPaintTool *painter = nullptr;
    int menus = 0;
    // Text of the action the menu script picks; when no action matches, the menu closes without a
    // command.
    QString chosen;

    void SetUp() override
    {
        // The runner is shared by the whole process and captures this fixture, which is why
        // TearDown has to take it out again.
        DialogRunner::setMenuRunner([this](QMenu *menu, const QPoint &) -> QAction * {
            ++menus;
            for (QAction *action : menu->actions()) {
                if (action->text() == chosen)
                    return action;
            }
            return nullptr;
        });
        tool.activate();
        view.addPaintTool(tool.createPaintTool());
        tool.setView(&view);
        // Asked for only after the paint tool is on the view and the view is bound, since the tool
        // finds its current painter through them.
        painter = qobject_cast<ClippingBoxPaintTool *>(tool.currentPaintTool());
        // Puts the box at the full volume, 256 by 256 by 100, the size the numbers in the tests
        // start from.
        view.resetClippingBox();
    }
    void TearDown() override { DialogRunner::setMenuRunner(nullptr); }

    // Returns a copy, so a box taken before an edit can be compared with the one after it.
    Matrix4d box() const
    {
        Matrix4d b;
        view.boxMatrix(b);
        return b;
    }
    bool press(Qt::MouseButton button, const QPoint &at)
    {
        QMouseEvent event(QEvent::MouseButtonPress, at, button, button, Qt::NoModifier);
        return tool.mousePressEvent(&view, &event);
    }
    bool release(Qt::MouseButton button, const QPoint &at)
    {
        // Qt reports the buttons still held after the event, so a release carries none, while a
        // press includes its own button.
        QMouseEvent event(QEvent::MouseButtonRelease, at, button, Qt::NoButton, Qt::NoModifier);
        return tool.mouseReleaseEvent(&view, &event);
    }
    bool move(const QPoint &at, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(QEvent::MouseMove, at, Qt::NoButton, buttons, modifiers);
        return tool.mouseMoveEvent(&view, &event);
    }
    // With the default tolerance of zero the boxes must agree exactly, element by element.
    void expectSameBox(const Matrix4d &a, const Matrix4d &b, double tolerance = 0.0)
    {
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(a.data()[i], b.data()[i], tolerance) << "element " << i;
    }
};

using ClippingBoxPick = ToolFixture;

TEST_F(ClippingBoxPick, NearestFaceUnderTheCursorWinsOnBothCameras)
{
    for (StubBoxView::Camera camera : { StubBoxView::Parallel, StubBoxView::Perspective }) {
        SCOPED_TRACE(int(camera));
        view.setCamera(camera);
        view.rotation = lookingAlong(0.4, 0.7, 1.0);
        Matrix4d mv;
        view.modelViewMatrix(mv);
        // Takes eye space back to model space, where the picked points are given.
        const Matrix4d eyeToModel = mv.inverted();
        int hits = 0;
        for (int px = 0; px < view.width(); px += 23) {
            for (int py = 0; py < view.height(); py += 19) {
                // pickFace() takes the cursor position in these variables and overwrites them with
                // the hit point in model space, so the loop counters are not passed themselves.
                double x = px, y = py, depth = 0.0;
                const int face = painter->pickFace(x, y, depth, -1);
                if (face < 0)
                    continue;
                ++hits;
                const double hit[3] = { x, y, depth };
                // Projected back, the hit must land on the cursor it was picked with.
                const QPointF seen = view.project(hit);
                EXPECT_NEAR(seen.x(), px, 1e-6);
                EXPECT_NEAR(seen.y(), py, 1e-6);
                // Half a unit towards the eye along the ray leaves the box: no nearer face was passed by.
                const double eyePoint[3] = { 0.0, 0.0, 0.0 };
                double eye[3];
                eyeToModel.mapPoint(eyePoint, eye);
                double towards[3];
                if (camera == StubBoxView::Parallel) {
                    // Parallel rays have no common eye point. The view looks along +z in eye
                    // space, so -z leads back towards the eye from each hit.
                    const double back[3] = { 0.0, 0.0, -1.0 };
                    eyeToModel.mapVector(back, towards);
                } else {
                    for (int k = 0; k < 3; ++k)
                        towards[k] = eye[k] - hit[k];
                }
                const double lt = std::sqrt(towards[0] * towards[0] + towards[1] * towards[1] + towards[2] * towards[2]);
                const QVector3D nearer(float(hit[0] + 0.5 * towards[0] / lt), float(hit[1] + 0.5 * towards[1] / lt),
                                       float(hit[2] + 0.5 * towards[2] / lt));
                // Had the far face been picked, half a unit towards the eye would lie inside the
                // box and not be clipped.
                EXPECT_TRUE(view.isClipped(nearer)) << "face " << face << " at " << px << ", " << py;
            }
        }
        // Guards against a pass in which hardly any ray met the box and the checks above were
        // skipped.
        EXPECT_GT(hits, 50);
    }
}

TEST_F(ClippingBoxPick, EdgeOnFacesAreNeverPickedAndHintsBelowMinusOneActAsMinusOne)
{
    // Looking straight down z the four side faces are edge-on.
    for (int px = 0; px < view.width(); px += 7) {
        for (int py = 0; py < view.height(); py += 7) {
            double x = px, y = py, depth = 0.0;
            const int face = painter->pickFace(x, y, depth, -1);
            // Face 0 is the one at z = 0, turned to the eye; elsewhere the ray misses.
            ASSERT_TRUE(face == -1 || face == 0) << face << " at " << px << ", " << py;
        }
    }
    double x = 200, y = 150, depth = 0.0;
    // The middle of the widget meets the middle of the face, (128, 128, 0).
    EXPECT_EQ(painter->pickFace(x, y, depth, -1), 0);
    EXPECT_NEAR(x, 128.0, 1e-9);
    EXPECT_NEAR(y, 128.0, 1e-9);
    EXPECT_NEAR(depth, 0.0, 1e-9);
    for (int hint : { -2, -7 }) {
        double hx = 200, hy = 150, hd = 0.0;
        EXPECT_EQ(painter->pickFace(hx, hy, hd, hint), 0);
        double ox = 1, oy = 1, od = 0.0; // outside the box
        EXPECT_EQ(painter->pickFace(ox, oy, od, hint), -1);
    }
}

TEST_F(ClippingBoxPick, EdgeFlagsFromOutsideAndInside)
{
    struct Case {
        const char *what;
        StubBoxView::Camera camera;
        Matrix4d rotation;
        double distance;
        // For the first two cases the mask is 32 + 512 + 1024. 0xFF0 sets bits 4 to 11: the four
        // edges of the w = 1 face and the four that lead to it, leaving only edges 0 to 3 of the w
        // = 0 face visible.
        int hidden; // bit e set for hidden edge e
    };
    // The far corner 7 ends edges 5, 9 and 10; from the box centre looking
    // down +z the corners of w = 1 lie in front of the eye.
    const Case cases[] = {
        { "parallel, corner 0 nearest", StubBoxView::Parallel, lookingAlong(1, 1, 1), 600, (1 << 5) | (1 << 9) | (1 << 10) },
        { "perspective, corner 0 nearest", StubBoxView::Perspective, lookingAlong(1, 0.8, 1.2), 600,
          (1 << 5) | (1 << 9) | (1 << 10) },
        { "perspective, eye inside", StubBoxView::Perspective, Matrix4d(), 0, 0xFF0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        view.setCamera(c.camera);
        view.rotation = c.rotation;
        // A distance of 0 puts the eye at the box centre.
        view.distance = c.distance;
        painter->setHoveredFace(-1);
        std::array<int, 12> flags = painter->edgeFlags();
        int hidden = 0;
        for (int e = 0; e < 12; ++e) {
            EXPECT_EQ(flags[e] & ClippingBoxPaintTool::OnHoveredFace, 0);
            if (flags[e] & ClippingBoxPaintTool::Hidden)
                hidden |= 1 << e;
        }
        EXPECT_EQ(hidden, c.hidden);

        // The hidden flags are checked again with a face hovered, because the two flags are
        // independent: edges 5 and 10 carry both in the first two cases.
        painter->setHoveredFace(3);
        flags = painter->edgeFlags();
        for (int e = 0; e < 12; ++e) {
            const bool onFace = e == 2 || e == 6 || e == 10 || e == 5;
            EXPECT_EQ((flags[e] & ClippingBoxPaintTool::OnHoveredFace) != 0, onFace) << "edge " << e;
            EXPECT_EQ((flags[e] & ClippingBoxPaintTool::Hidden) != 0, (c.hidden >> e) & 1) << "edge " << e;
        }
    }
}

using ClippingBoxEdit = ToolFixture;

TEST_F(ClippingBoxEdit, MovedFaceLeavesTheOppositeFaceInPlace)
{
    // A turned, shifted box, so no axis is a model axis.
    painter->transformBox(ClippingBoxPaintTool::Rotate, QPoint(37, -23));
    painter->transformBox(ClippingBoxPaintTool::Shift, QPoint(11, 4));
    // Faces pair up as 0 and 5, 1 and 3, 2 and 4; the table below gives the box axis each pair
    // lies across.
    const int opposite[6] = { 5, 3, 4, 1, 2, 0 };
    const int axisOfFace[6] = { 2, 1, 0, 1, 0, 2 };
    for (int face = 0; face < 6; ++face) {
        // The box is not reset between rounds, so each face ends 12.5 further in and each axis 25
        // shorter. Even the thinnest goes only from 100 to 75, well clear of the limit on thin
        // boxes.
        for (double distance : { 17.5, -30.0 }) {
            SCOPED_TRACE(testing::Message() << "face " << face << " by " << distance);
            const Matrix4d before = box();
            painter->setHoveredFace(face);
            const int axis = axisOfFace[face];
            const double thickness = axisLength(before, axis);
            painter->moveFace(distance);
            const Matrix4d after = box();
            for (int k = 0; k < 8; ++k) {
                // Only the four corners of the opposite face have to stay; the other four move
                // with the dragged face.
                if (!UnitBox::faceHasCorner(opposite[face], k))
                    continue;
                double a[3], b[3];
                corner(before, k, a);
                corner(after, k, b);
                for (int r = 0; r < 3; ++r)
                    EXPECT_NEAR(a[r], b[r], 1e-12) << "corner " << k;
            }
            EXPECT_NEAR(axisLength(after, axis), thickness + distance, 1e-9);
            double centre[3];
            const double middle[3] = { 0.5, 0.5, 0.5 };
            after.mapPoint(middle, centre);
            // The centre comes back in single precision, hence the wider tolerance than for the
            // corners.
            EXPECT_NEAR(view.boxCenter().x(), centre[0], 1e-3);
            EXPECT_NEAR(view.boxCenter().y(), centre[1], 1e-3);
            EXPECT_NEAR(view.boxCenter().z(), centre[2], 1e-3);
        }
    }
}

TEST_F(ClippingBoxEdit, FaceDraggedFarPastTheOppositeFaceStopsOneUnitShort)
{
    painter->setHoveredFace(2);
    const int begins = view.beginCalls;
    // Far more than the 256 units of thickness; unchecked, the axis would turn over and the planes
    // would face the wrong way.
    painter->moveFace(-1e6);
    EXPECT_NEAR(axisLength(box(), 0), 1.0, 1e-9);
    // A move cut short by the limit is still one edit, begun once.
    EXPECT_EQ(view.beginCalls, begins + 1);
    for (const StubPlane &p : view.planes)
        EXPECT_TRUE(std::isfinite(p.a) && std::isfinite(p.b) && std::isfinite(p.c) && std::isfinite(p.d));
    // u = 0 stays at x = 0, so the box now keeps 0 <= x <= 1.
    EXPECT_NEAR(view.planes[2].d, -1.0, 1e-9);
    EXPECT_FALSE(view.isClipped(QVector3D(0.5f, 10.0f, 10.0f)));
    EXPECT_TRUE(view.isClipped(QVector3D(1.01f, 10.0f, 10.0f)));
    // Pushed further it does not move; pulled out it grows again.
    painter->moveFace(-5.0);
    EXPECT_NEAR(axisLength(box(), 0), 1.0, 1e-9);
    // Growth starts from the stopped face: 1 + 4 = 5. The part of the earlier drag that was cut
    // off is not owed.
    painter->moveFace(4.0);
    EXPECT_NEAR(axisLength(box(), 0), 5.0, 1e-9);
}

TEST_F(ClippingBoxEdit, ModifiersPickTheTransformAndControlScalesAboutTheCentre)
{
    // Alt wins over Shift, Shift over Control.
    struct Case {
        Qt::KeyboardModifiers modifiers;
        int mode;
    };
    const Case cases[] = {
        { Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier, ClippingBoxPaintTool::Rotate },
        { Qt::ShiftModifier | Qt::ControlModifier, ClippingBoxPaintTool::Shift },
        { Qt::ControlModifier, ClippingBoxPaintTool::Scale },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        view.resetClippingBox();
        // The reference box comes from the painter directly; the same step sent as mouse events
        // must then give exactly this box.
        painter->transformBox(c.mode, QPoint(0, -20));
        const Matrix4d expected = box();

        view.resetClippingBox();
        // The press records the starting position, so the move to (100, 80) counts as a step of
        // (0, -20).
        press(Qt::LeftButton, QPoint(100, 100));
        move(QPoint(100, 80), Qt::LeftButton, c.modifiers);
        expectSameBox(box(), expected);
        EXPECT_EQ(painter->lastMousePos(), QPoint(100, 80));
    }

    // Twenty pixels up with Control: 1.05^2 about the centre.
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_NEAR(axisLength(box(), axis), 1.1025 * view.size[axis], 1e-9);
    // The loop ends with the Control case, so this is the scaled box.
    EXPECT_EQ(view.boxCenter(), QVector3D(128.0f, 128.0f, 50.0f));
    // The width is now 256 * 1.1025 = 282.24, so x runs from 128 - 141.12 = -13.12 to 269.12: -5
    // lies inside and -14 outside. In z the box starts at 50 - 55.125 = -5.125, which leaves -2
    // inside.
    EXPECT_FALSE(view.isClipped(QVector3D(-5.0f, -5.0f, -2.0f)));
    EXPECT_TRUE(view.isClipped(QVector3D(-14.0f, 128.0f, 50.0f)));
}

TEST_F(ClippingBoxEdit, RotationUsesTheLibraryDegreeAndShiftFollowsTheEye)
{
    view.rotation = lookingAlong(0.3, -0.2, 1.0);
    Matrix4d mv;
    view.modelViewMatrix(mv);
    // Measures in eye space, where rotation and shift are defined; in model space the same drag
    // would look different for each view direction.
    auto eyeAxisAndCentre = [&](double *axis, double *centre) {
        const Matrix4d eyeBox = mv * box();
        const double unitX[3] = { 1, 0, 0 };
        const double middle[3] = { 0.5, 0.5, 0.5 };
        // mapVector() leaves out the translation, as an axis needs; the centre is a point and
        // takes it along.
        eyeBox.mapVector(unitX, axis);
        eyeBox.mapPoint(middle, centre);
    };
    double axis0[3], centre0[3];
    eyeAxisAndCentre(axis0, centre0);
    // Ten pixels right: 3 degrees about the eye y axis.
    painter->transformBox(ClippingBoxPaintTool::Rotate, QPoint(10, 0));
    double axis1[3], centre1[3];
    eyeAxisAndCentre(axis1, centre1);
    // Turned in the eye's x-z plane about the box centre.
    const double before = std::atan2(axis0[2], axis0[0]);
    const double after = std::atan2(axis1[2], axis1[0]);
    // The constant is the library's own degree, about 3e-10 below pi / 180. Over three degrees
    // that makes about 9e-10, so the tolerance of 1e-13 tells the two apart.
    EXPECT_NEAR(after - before, 3 * 0.017453292222222222, 1e-13);
    EXPECT_NEAR(axis1[1], axis0[1], 1e-9);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(centre1[k], centre0[k], 1e-9);

    painter->transformBox(ClippingBoxPaintTool::Shift, QPoint(5, 7));
    double axis2[3], centre2[3];
    eyeAxisAndCentre(axis2, centre2);
    // One pixel is one unit here, across and down the screen; the depth stays the same.
    EXPECT_NEAR(centre2[0] - centre1[0], 5.0, 1e-9);
    EXPECT_NEAR(centre2[1] - centre1[1], 7.0, 1e-9);
    EXPECT_NEAR(centre2[2] - centre1[2], 0.0, 1e-9);
}

TEST_F(ClippingBoxEdit, FitToModelMapsTheUnitBoxOntoTheViewsBounds)
{
    // The view reports no bounds to fit to, so the box must stay exactly as it was and no edit may
    // be finished.
    view.fitAnswer = false;
    const Matrix4d before = box();
    const int ends = view.endCalls;
    tool.fitToModel();
    expectSameBox(box(), before);
    EXPECT_EQ(view.endCalls, ends);

    view.fitAnswer = true;
    tool.fitToModel();
    double low[3], high[3];
    corner(box(), 0, low);
    corner(box(), 7, high);
    for (int k = 0; k < 3; ++k) {
        // The bounds hold the three low ends first and then the three high ends.
        EXPECT_DOUBLE_EQ(low[k], view.fitBounds[k]);
        EXPECT_DOUBLE_EQ(high[k], view.fitBounds[3 + k]);
    }
    EXPECT_EQ(view.boxCenter(), QVector3D(105.0f, 85.0f, 50.0f));
    EXPECT_EQ(view.endCalls, ends + 1);
    // The two points lie on either side of the low x face, which shows that the planes were moved
    // along with the matrix.
    EXPECT_TRUE(view.isClipped(QVector3D(8.4f, 100.0f, 50.0f)));
    EXPECT_FALSE(view.isClipped(QVector3D(8.6f, 100.0f, 50.0f)));
}

TEST_F(ClippingBoxEdit, AnySequenceOfDragsKeepsThreeAxesAndFinitePlanes)
{
    // A fixed seed gives the same run of drags each time, so the step named in a failure can be
    // reached again.
    std::mt19937 random(90210);
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<int> face(0, 5);
    std::uniform_int_distribution<int> small(-40, 40);
    std::uniform_int_distribution<int> huge(-2000000, 2000000);
    for (int step = 0; step < 400; ++step) {
        // One step in five, 80 of the 400, is up to two million pixels long, to push scales and
        // faces against their limits.
        const bool extreme = step % 5 == 0;
        const QPoint delta = extreme ? QPoint(huge(random), huge(random)) : QPoint(small(random), small(random));
        // 0 to 2 are passed on as the transform mode; 3 moves a random face instead.
        const int k = kind(random);
        if (k == 3) {
            painter->setHoveredFace(face(random));
            painter->moveFace(extreme ? double(huge(random)) : double(small(random)));
        } else {
            painter->transformBox(k, delta);
        }
        const Matrix4d b = box();
        for (int axis = 0; axis < 3; ++axis) {
            const double length = axisLength(b, axis);
            // An axis of length zero would leave the box matrix without an inverse. Stopping at
            // the first bad step keeps later ones from hiding where it began.
            ASSERT_TRUE(std::isfinite(length) && length > 0.0) << "step " << step << " axis " << axis;
        }
        for (const StubPlane &p : view.planes)
            ASSERT_TRUE(std::isfinite(p.a) && std::isfinite(p.b) && std::isfinite(p.c) && std::isfinite(p.d))
                << "step " << step;
    }
}

using ClippingBoxToolEvents = ToolFixture;

TEST_F(ClippingBoxToolEvents, LeftPressIsConsumedAndADragWithoutAFaceChangesNothing)
{
    const Matrix4d before = box();
    const int begins = view.beginCalls;
    // The point (3, 3) misses the box: the press is still consumed, but there is no face for the
    // drag to move.
    EXPECT_TRUE(press(Qt::LeftButton, QPoint(3, 3)));
    EXPECT_EQ(painter->hoveredFace(), -1);
    EXPECT_FALSE(move(QPoint(40, 60), Qt::LeftButton));
    expectSameBox(box(), before);
    EXPECT_EQ(view.beginCalls, begins);
    EXPECT_EQ(menus, 0);

    const int ends = view.endCalls;
    EXPECT_FALSE(release(Qt::LeftButton, QPoint(40, 60)));
    // A release ends the edit even when the drag changed nothing, and it is not consumed.
    EXPECT_EQ(view.endCalls, ends + 1);
}

TEST_F(ClippingBoxToolEvents, HoverRepaintsOnlyWhenTheFaceChanges)
{
    EXPECT_FALSE(move(QPoint(200, 150), Qt::NoButton));
    EXPECT_EQ(painter->hoveredFace(), 0);
    EXPECT_NEAR(painter->hoverPointX(), 128.0, 1e-9);
    EXPECT_NEAR(painter->hoverPointY(), 128.0, 1e-9);
    EXPECT_NEAR(painter->hoverPointZ(), 0.0, 1e-9);
    // Counted from zero, so neither the fixture's reset nor the setup may ask for a repaint.
    EXPECT_EQ(view.repaintCalls, 1);
    move(QPoint(210, 140), Qt::NoButton);
    // Still over face 0: the point moved but the face did not change, so nothing is repainted.
    EXPECT_EQ(view.repaintCalls, 1);
    move(QPoint(2, 2), Qt::NoButton);
    EXPECT_EQ(painter->hoveredFace(), -1);
    EXPECT_EQ(view.repaintCalls, 2);
}

TEST_F(ClippingBoxToolEvents, FaceFollowsTheCursorAlongItsScreenDirection)
{
    view.rotation = lookingAlong(-1.0, 0.5, 0.8);
    // Hover the middle of face 2 (u = 1), then drag.
    const double onFace[3] = { 256.0, 128.0, 50.0 };
    // Rounded to whole pixels, so the hovered point is only near the middle of the face; the start
    // is therefore read from the painter below.
    const QPoint at = view.project(onFace).toPoint();
    move(at, Qt::NoButton);
    ASSERT_EQ(painter->hoveredFace(), 2);
    QPointF direction;
    ASSERT_TRUE(painter->faceDirectionOnScreen(direction));
    // Copied before the drag, which moves the hover point along with the face.
    const double start[3] = { painter->hoverPointX(), painter->hoverPointY(), painter->hoverPointZ() };
    const QPointF startOnScreen = view.project(start);

    EXPECT_TRUE(press(Qt::LeftButton, at));
    const QPoint delta(30, -12);
    move(at + delta, Qt::LeftButton);
    const double moved[3] = { painter->hoverPointX(), painter->hoverPointY(), painter->hoverPointZ() };
    // The hovered point moved by the part of the mouse step along the face's screen direction.
    const QPointF unit = direction / std::sqrt(QPointF::dotProduct(direction, direction));
    // Only the part of the step along the face's direction counts. For a direction straight to the
    // right, the step (30, -12) would move the point by 30 pixels and ignore the 12.
    const QPointF expected = startOnScreen + unit * QPointF::dotProduct(QPointF(delta), unit);
    const QPointF seen = view.project(moved);
    EXPECT_NEAR(seen.x(), expected.x(), 1e-6);
    EXPECT_NEAR(seen.y(), expected.y(), 1e-6);
    // The direction is not a unit vector: its length is the model units per pixel along it. If one
    // unit of thickness showed as half a pixel, the length would be 2 and ten pixels along it
    // would move the face by 20 units.
    EXPECT_NEAR(axisLength(box(), 0), 256.0 + QPointF::dotProduct(QPointF(delta), direction), 1e-9);
}

TEST_F(ClippingBoxToolEvents, MenuOpensOnlyOnARightPressAndRunsTheChosenCommand)
{
    EXPECT_TRUE(press(Qt::LeftButton, QPoint(200, 150)));
    EXPECT_EQ(menus, 0);

    chosen = QStringLiteral("Fit to model");
    EXPECT_TRUE(press(Qt::RightButton, QPoint(200, 150)));
    EXPECT_EQ(menus, 1);
    double low[3];
    corner(box(), 0, low);
    EXPECT_DOUBLE_EQ(low[0], view.fitBounds[0]);
    const Matrix4d fitted = box();
    // The release after the menu must not disturb the box the command has just set.
    EXPECT_FALSE(release(Qt::RightButton, QPoint(200, 150)));
    expectSameBox(box(), fitted);

    chosen = QStringLiteral("Reset clipping box");
    press(Qt::RightButton, QPoint(10, 10));
    EXPECT_EQ(menus, 2);
    // The array is reused for the high corner, whose x is back at 256 after the reset.
    corner(box(), 7, low);
    EXPECT_DOUBLE_EQ(low[0], 256.0);

    ASSERT_EQ(tool.actions().size(), 2);
    EXPECT_EQ(tool.actions()[0]->text(), QStringLiteral("Reset clipping box"));
    EXPECT_EQ(tool.actions()[1]->text(), QStringLiteral("Fit to model"));
}

TEST(ClippingBoxToolOnOtherViews, EveryHandlerDeclinesWithoutAClippingBoxView)
{
    ClippingBoxTool tool;
    tool.activate();
    BaseToolView plain;
    plain.addPaintTool(tool.createPaintTool());
    tool.setView(&plain);
    // Left button and Alt held: on a clipping box view this drag would rotate the box.
    QMouseEvent move(QEvent::MouseMove, QPoint(5, 5), Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    EXPECT_FALSE(tool.mouseMoveEvent(&plain, &move));
    QMouseEvent release(QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_FALSE(tool.mouseReleaseEvent(&plain, &release));
    // Neither command has a box to act on here, and both have to return quietly.
    tool.resetClippingBox();
    tool.fitToModel();
    auto *painter = qobject_cast<ClippingBoxPaintTool *>(tool.currentPaintTool());
    ASSERT_NE(painter, nullptr);
    double x = 5, y = 5, depth = 0;
    EXPECT_EQ(painter->pickFace(x, y, depth, 3), -1);
    QPointF direction;
    // With a face hovered, the refusal below can only come from the kind of view.
    painter->setHoveredFace(1);
    EXPECT_FALSE(painter->faceDirectionOnScreen(direction));
    EXPECT_EQ(tool.id(), painter->id());
}

// The least a form needs for the action: it ignores the objects handed to it and names its type.
class StubForm : public Form
{
public:
    StubForm() : Form(0) {}
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return QStringLiteral("VOLUME_VIEWER_FORM"); }
};

TEST(ClippingBoxToolAction, ToolBarButtonDropsDownTheBoxCommands)
{
    StubForm form;
    auto *tool = new ClippingBoxTool(&form);
    // Declared after the form, so the action is destroyed before the form that is the parent of
    // its menu.
    ClippingBoxToolAction action(tool, &form);
    ASSERT_NE(action.menu(), nullptr);
    EXPECT_EQ(action.menu()->parent(), &form);
    // The same action objects in the same order as in the tool's own list, not copies, so both
    // places run the same commands.
    EXPECT_EQ(action.menu()->actions(), tool->actions());
    QToolButton button;
    action.setupToolButton(&button);
    // With this mode the arrow opens the menu, while the button itself still triggers the action.
    EXPECT_EQ(button.popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(tool->name(), QStringLiteral("Clipping box"));
    // Loaded first, because the shortcut is read from these settings.
    HotkeySettings::instance()->loadHotkeys();
    EXPECT_EQ(tool->shortcut(), QKeySequence(QStringLiteral("B")));
}

} // namespace
