// The curve tool in the test window on the head CT: drawing, picking,
// menus, the curved section it hands over and the painter's two reds.
#include "SectionToolTestSupport.h"

#include "CurveData.h"
#include "CurvePaintTool.h"
#include "CurveTool.h"
#include "GeometryHelpers.h"
#include "MPRProjection.h"

#include <QAction>
#include <QMenu>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include <cmath>

using namespace MprTestSupport;
using namespace SectionToolTestSupport;

namespace {

// Guards against NaN and infinity in curve data. An empty list passes, so a test that needs points
// has to check their number separately.
bool allFinite(const QVector<QVector3D> &points)
{
    for (const QVector3D &p : points)
        if (!isFinite(p))
            return false;
    return true;
}

// Keeps the order of the menu, so comparing the result with a list checks which entries are there,
// their order and that there is nothing extra. A separator would show up as an empty text.
QStringList actionTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << action->text();
    return texts;
}

} // namespace

// Fixture for driving the curve tool without an event loop: sendMouse passes an event to the tool
// together with the view it belongs to, and the tests then read the tool's CurveData, the curved
// view's state or a painted image. The loaded CT and the CPU devices are shared by the suite,
// while window and tool are made anew for each test, so no curve carries over.
class CurveToolTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Without the data folder both statics stay null; SetUp then skips each test before it
        // touches them.
        if (headCtSeriesFolder().isEmpty())
            return;
        s_devices = setUpCpuDevices();
        // Ownership passes from the smart pointer to the static raw pointer, which
        // TearDownTestSuite deletes.
        s_loaded = loadVolume(headCtSeriesFolder()).release();
    }
    // Takes things down in the reverse order of the setup, the volume before the devices. The
    // pointers are cleared so that a repeated run of the suite does not meet stale ones.
    static void TearDownTestSuite()
    {
        delete s_loaded;
        s_loaded = nullptr;
        if (s_devices)
            tearDownCpuDevices(s_devices);
        s_devices = nullptr;
    }

    void SetUp() override
    {
        // The skip has to come before the assertions: without the data s_loaded is null, and the
        // test would count as failed instead of skipped.
        ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
        ASSERT_NE(s_loaded, nullptr);
        ASSERT_NE(s_loaded->model, nullptr);
        // The runners are static and outlive a test, and the lambdas below capture locals by
        // reference. Clearing them here keeps a test from calling into the stack of an earlier
        // one.
        DialogRunner::setRunner(nullptr);
        DialogRunner::setMenuRunner(nullptr);
        m_window = makeSectionWindow(s_loaded);
        m_tool = std::make_unique<CurveTool>(nullptr, m_window->curved);
        // Each section of the panel gets a painter and is linked as well. The curved view below
        // gets only a painter: it shows the curve but is no place to draw one.
        for (MPRRenderView *view : m_window->panel->renderViews()) {
            view->addPaintTool(m_tool->createPaintTool());
            m_tool->addLinkedView(view);
        }
        m_window->curved->addPaintTool(m_tool->createPaintTool());
        m_tool->activate();
    }
    void TearDown() override
    {
        // The tool was handed views that belong to the window, so it has to go while they still
        // exist.
        m_tool.reset();
        m_window.reset();
    }

    // First click, move, right click: a straight curve of two points.
    void drawLine(MPRRenderView *view, const QPointF &from, const QPointF &to)
    {
        // The first press already makes two points at the same spot, one fixed and one that
        // follows the cursor. The move carries the second to its place and the right click ends
        // the curve there, which leaves exactly two points.
        EXPECT_TRUE(sendMouse(*m_tool, view, QEvent::MouseButtonPress, from));
        EXPECT_TRUE(sendMouse(*m_tool, view, QEvent::MouseButtonRelease, from));
        EXPECT_TRUE(sendMouse(*m_tool, view, QEvent::MouseMove, to, Qt::NoButton));
        EXPECT_TRUE(sendMouse(*m_tool, view, QEvent::MouseButtonPress, to, Qt::RightButton));
    }

    // Three points A, B, C clicked in turn.
    void drawThreePoints(MPRRenderView *view, const QPointF &a, const QPointF &b, const QPointF &c)
    {
        // The press at a leaves the points a and a, the move turns the second into b, and the
        // press at b fixes it and appends another that follows to c. The right click ends the
        // drawing, so three points remain and not four.
        sendMouse(*m_tool, view, QEvent::MouseButtonPress, a);
        sendMouse(*m_tool, view, QEvent::MouseMove, b, Qt::NoButton);
        sendMouse(*m_tool, view, QEvent::MouseButtonPress, b);
        sendMouse(*m_tool, view, QEvent::MouseMove, c, Qt::NoButton);
        sendMouse(*m_tool, view, QEvent::MouseButtonPress, c, Qt::RightButton);
    }

    // Gives widget pixels in x and y and the depth in z. A point that lies on the displayed
    // section has z = -1, which the tests use to tell whether a point has left the plane. The
    // index must be below the point count.
    QVector3D projected(MPRRenderView *view, int point) const
    {
        return projectToView(view, m_tool->curve()->points().at(point));
    }

    // Declared before the tool, so that the tool is destroyed first even if TearDown has not run.
    std::unique_ptr<SectionWindow> m_window;
    std::unique_ptr<CurveTool> m_tool;
    static FakeRenderDevices *s_devices;
    static LoadedVolume *s_loaded;
};

FakeRenderDevices *CurveToolTest::s_devices = nullptr;
LoadedVolume *CurveToolTest::s_loaded = nullptr;

TEST_F(CurveToolTest, IdentityAndActions)
{
    EXPECT_EQ(m_tool->id(), QStringLiteral("ED5268A3-8EFC-41C5-99DA-16C6FFAEE425"));
    EXPECT_EQ(m_tool->name(), QStringLiteral("Curve"));
    EXPECT_FALSE(m_tool->icon().isNull());
    // The painter answers to the id of its tool. The other tests rely on this when they look up
    // the painter with paintTool(id) and cast it to CurvePaintTool.
    EXPECT_EQ(m_window->axial()->paintTool(m_tool->id())->id(), m_tool->id());
}

// The degenerate curve: with no move between the two clicks both points coincide, the length is
// zero and there is no direction to build frames from. Normalizing such a direction by dividing by
// its length would yield NaN.
TEST_F(CurveToolTest, FirstClickThenRightClickLeavesNoNaN)
{
    MPRRenderView *axial = m_window->axial();
    const QPointF p(150, 140);
    QSignalSpy curveChanged(m_window->curved, &MPRRenderView::curveChanged);
    EXPECT_TRUE(sendMouse(*m_tool, axial, QEvent::MouseButtonPress, p));
    CurveData *curve = m_tool->curve();
    ASSERT_EQ(curve->pointCount(), 2);
    EXPECT_EQ(curve->points()[0], curve->points()[1]);
    EXPECT_EQ(curve->editState(), CurveTool::Appending);
    // Index 1 is the point that follows the cursor; index 0 stays where the click put it.
    EXPECT_EQ(m_tool->pickedIndex(), 1);
    EXPECT_EQ(curve->samples().size(), 1);
    // One sample: the curved view gets no curve.
    EXPECT_FALSE(m_tool->applyCurve());
    EXPECT_FALSE(m_window->curved->isCurvedMPRMode());
    EXPECT_EQ(curveChanged.count(), 0);

    // Ending the curve has to work although there is nothing to show. It leaves the state Complete
    // with both points kept, and the tool itself stays active.
    EXPECT_TRUE(sendMouse(*m_tool, axial, QEvent::MouseButtonPress, p, Qt::RightButton));
    EXPECT_EQ(curve->editState(), CurveTool::Complete);
    EXPECT_EQ(m_tool->state(), BaseControllerTool::Active);
    EXPECT_TRUE(allFinite(curve->points()));
    EXPECT_TRUE(allFinite(curve->samples()));
    EXPECT_TRUE(allFinite(curve->normals()));
    EXPECT_TRUE(allFinite(curve->binormals()));
    EXPECT_TRUE(allFinite(curve->resample(0.001)));
    // A line of zero length cannot be hit, so only the control points respond. Both are under the
    // cursor and the lower index, 0, is returned.
    EXPECT_EQ(m_tool->hitCurve(p), -1);
    EXPECT_EQ(m_tool->pickControlPoint(p), 0);
    // The point is drawn, in front.
    const QImage image = paintOver(static_cast<CurvePaintTool *>(axial->paintTool(m_tool->id())), axial);
    EXPECT_EQ(image.pixel(150, 140), qRgb(255, 0, 0));
    EXPECT_EQ(curveChanged.count(), 0);
}

// A false return means the tool left the event alone. The curved view is derived from the curve,
// so a click in it must neither start a curve nor become the tool's current view.
TEST_F(CurveToolTest, EventsFromTheCurvedViewAreIgnored)
{
    MPRRenderView *curved = m_window->curved;
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseMove})
        EXPECT_FALSE(sendMouse(*m_tool, curved, type, QPointF(100, 100)));
    EXPECT_FALSE(sendMouse(*m_tool, curved, QEvent::MouseButtonPress, QPointF(100, 100), Qt::RightButton));
    EXPECT_EQ(m_tool->curve()->pointCount(), 0);
    EXPECT_EQ(m_tool->curve()->editState(), CurveTool::NoCurve);
    // The cast gives both sides the same pointer type, so the comparison is between addresses of
    // the same base class.
    EXPECT_NE(m_tool->view(), static_cast<BaseToolView *>(curved));
}

TEST_F(CurveToolTest, PickingTolerances)
{
    MPRRenderView *axial = m_window->axial();
    drawLine(axial, QPointF(60, 150), QPointF(220, 150));
    const QVector3D first = projected(axial, 0);
    // Manhattan distance below 4 pixels picks the point.
    const struct
    {
        // The sum |x| + |y| is compared, not the straight distance: (1.5, 1.5) gives 3 and picks,
        // while (2, 2) gives 4 and does not, although it is only about 2.8 pixels away. The limit
        // itself is excluded, as (4, 0) shows.
        QPointF offset;
        int expected;
    } points[] = {{{3, 0}, 0}, {{0, -3}, 0}, {{1.5, 1.5}, 0}, {{4, 0}, -1}, {{2, 2}, -1}, {{-2.5, 1.5}, -1}};
    for (const auto &c : points)
        EXPECT_EQ(m_tool->pickControlPoint(QPointF(first.x(), first.y()) + c.offset), c.expected)
            << c.offset.x() << ", " << c.offset.y();
    // Within 2 pixels of the line it is hit.
    const float y = projectToView(axial, m_tool->curve()->samples().at(0)).y();
    // The distances count from the projected line rather than from the clicked y, so rounding in
    // the projection does not eat into the margin. At x = 140 the ends at 60 and 220 are far off.
    // Here too the limit is excluded: 1.9 hits, 2.0 misses.
    EXPECT_GE(m_tool->hitCurve(QPointF(140, y + 1.9)), 0);
    EXPECT_GE(m_tool->hitCurve(QPointF(140, y - 1.9)), 0);
    EXPECT_EQ(m_tool->hitCurve(QPointF(140, y + 2.0)), -1);
    EXPECT_EQ(m_tool->hitCurve(QPointF(140, y - 2.0)), -1);
}

// Which menu opens depends on what lies under the right click: a middle point, an end point, the
// line or nothing. Only the ends offer to resume, since a curve can grow only there.
TEST_F(CurveToolTest, ContextMenusPerPoint)
{
    DialogRunnerReset reset;
    MPRRenderView *axial = m_window->axial();
    drawThreePoints(axial, QPointF(60, 150), QPointF(140, 120), QPointF(220, 150));
    ASSERT_EQ(m_tool->curve()->pointCount(), 3);

    QStringList texts;
    QString pick;
    // Stands in for the user: it notes the entries and returns the one whose text equals pick. As
    // long as pick is not set no entry matches, and the null result acts like a menu closed
    // without a choice.
    DialogRunner::setMenuRunner([&](QMenu *menu, const QPoint &) -> QAction * {
        texts = actionTexts(menu);
        for (QAction *action : menu->actions())
            if (action->text() == pick)
                return action;
        return nullptr;
    });
    // Projects the point afresh on each call, because resuming a curve shifts the indices.
    // Clearing texts first makes a menu that fails to open show as an empty list instead of the
    // entries of the previous one.
    auto rightClick = [&](int point) {
        const QVector3D q = projected(axial, point);
        texts.clear();
        EXPECT_TRUE(sendMouse(*m_tool, axial, QEvent::MouseButtonPress, QPointF(q.x(), q.y()), Qt::RightButton));
    };
    const QStringList withResume = {QStringLiteral("Remove point"), QStringLiteral("Resume curve")};
    rightClick(1);
    EXPECT_EQ(texts, QStringList{QStringLiteral("Remove point")});
    rightClick(0);
    EXPECT_EQ(texts, withResume);
    rightClick(2);
    EXPECT_EQ(texts, withResume);

    // The curve line away from the points.
    const QVector<QVector3D> samples = m_tool->curve()->samples();
    // A quarter of the way along the samples lies about the middle of the first leg, some 40
    // pixels from either control point, so the line is hit and not a point.
    const QVector3D mid = projectToView(axial, samples.at(samples.size() / 4));
    texts.clear();
    EXPECT_TRUE(sendMouse(*m_tool, axial, QEvent::MouseButtonPress, QPointF(mid.x(), mid.y()), Qt::RightButton));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Add point"), QStringLiteral("Remove curve")}));
    // Nothing under the cursor: no menu, still handled.
    texts.clear();
    EXPECT_TRUE(sendMouse(*m_tool, axial, QEvent::MouseButtonPress, QPointF(5, 5), Qt::RightButton));
    EXPECT_TRUE(texts.isEmpty());

    // The last point's entry resumes at the end, the first point's at the start.
    pick = QStringLiteral("Resume curve");
    // Resuming at the end appends a point that follows the cursor: three points become four and
    // the new one, index 3, is picked. The right click below ends this without adding another.
    rightClick(2);
    EXPECT_EQ(m_tool->curve()->editState(), CurveTool::Appending);
    EXPECT_EQ(m_tool->curve()->pointCount(), 4);
    EXPECT_EQ(m_tool->pickedIndex(), 3);
    sendMouse(*m_tool, axial, QEvent::MouseButtonPress, QPointF(240, 200), Qt::RightButton);
    EXPECT_EQ(m_tool->curve()->editState(), CurveTool::Complete);
    // Resuming at the start puts the new point in front: four points become five, it gets index 0
    // and the old ones move up by one.
    rightClick(0);
    EXPECT_EQ(m_tool->curve()->editState(), CurveTool::Prepending);
    EXPECT_EQ(m_tool->curve()->pointCount(), 5);
    EXPECT_EQ(m_tool->pickedIndex(), 0);
    EXPECT_TRUE(allFinite(m_tool->curve()->points()));
}

// A point added through the menu must go between its neighbours on the line and not to the end of
// the list, or the curve would double back on itself. A, B, C becomes A, B, new, C.
TEST_F(CurveToolTest, AddPointOnTheLineKeepsTheOrder)
{
    DialogRunnerReset reset;
    MPRRenderView *axial = m_window->axial();
    drawThreePoints(axial, QPointF(60, 150), QPointF(140, 120), QPointF(220, 150));
    const QVector<QVector3D> before = m_tool->curve()->points();
    DialogRunner::setMenuRunner([&](QMenu *menu, const QPoint &) -> QAction * {
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("Add point"))
                return action;
        return nullptr;
    });
    // A sample between the second and the third point.
    const QVector<QVector3D> samples = m_tool->curve()->samples();
    // Three quarters along the samples lies on the leg from B to C, so the new point belongs at
    // index 2.
    const QVector3D q = projectToView(axial, samples.at(samples.size() * 3 / 4));
    sendMouse(*m_tool, axial, QEvent::MouseButtonPress, QPointF(q.x(), q.y()), Qt::RightButton);
    const QVector<QVector3D> after = m_tool->curve()->points();
    ASSERT_EQ(after.size(), 4);
    // The old points are compared exactly, since inserting must not recalculate them.
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[3], before[2]);
    const QVector3D inserted = projectToView(axial, after[2]);
    EXPECT_NEAR(inserted.x(), q.x(), 0.5);
    EXPECT_NEAR(inserted.y(), q.y(), 0.5);
    EXPECT_NEAR(inserted.z(), -1.0, 1e-4);
}

TEST_F(CurveToolTest, RemovingPointsAndTheCurve)
{
    DialogRunnerReset reset;
    MPRRenderView *axial = m_window->axial();
    const QPointF p(150, 140);
    // First click and right click: two coincident points.
    sendMouse(*m_tool, axial, QEvent::MouseButtonPress, p);
    sendMouse(*m_tool, axial, QEvent::MouseButtonPress, p, Qt::RightButton);
    QStringList texts;
    DialogRunner::setMenuRunner([&](QMenu *menu, const QPoint &) -> QAction * {
        texts = actionTexts(menu);
        // Takes the first entry, which is "Remove point" when a control point is under the cursor.
        // For an empty menu value(0) returns null instead of failing.
        return menu->actions().value(0);
    });
    // Removing one of the two coincident points leaves a curve of a single point that still counts
    // as Complete. Removing that one as well takes the state back to NoCurve.
    sendMouse(*m_tool, axial, QEvent::MouseButtonPress, p, Qt::RightButton);
    ASSERT_EQ(m_tool->curve()->pointCount(), 1);
    EXPECT_EQ(m_tool->curve()->editState(), CurveTool::Complete);
    // A curve of one point offers to resume it at the end.
    sendMouse(*m_tool, axial, QEvent::MouseButtonPress, p, Qt::RightButton);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Remove point"), QStringLiteral("Resume curve")}));
    EXPECT_EQ(m_tool->curve()->pointCount(), 0);
    EXPECT_EQ(m_tool->curve()->editState(), CurveTool::NoCurve);

    // "Remove curve": No keeps the curve, Yes clears it.
    drawLine(axial, QPointF(60, 150), QPointF(220, 150));
    // The runner captures this by reference, so changing it between the two calls changes the
    // reply without installing a new runner.
    int answer = QMessageBox::No;
    QString asked;
    DialogRunner::setRunner([&](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        // An ASSERT returns without a value and cannot be used in a lambda that returns an int,
        // hence the expectation followed by the check for null.
        EXPECT_NE(box, nullptr);
        if (box) {
            asked = box->text();
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Confirmation"));
            // No is the default, so that pressing Enter does not throw the curve away.
            EXPECT_EQ(static_cast<QAbstractButton *>(box->defaultButton()), box->button(QMessageBox::No));
        }
        return answer;
    });
    m_tool->removeCurve();
    EXPECT_EQ(asked, QStringLiteral("Are you sure you want to remove current curve?"));
    EXPECT_EQ(m_tool->curve()->pointCount(), 2);
    EXPECT_EQ(m_tool->curve()->editState(), CurveTool::Complete);
    answer = QMessageBox::Yes;
    m_tool->removeCurve();
    EXPECT_EQ(m_tool->curve()->pointCount(), 0);
    EXPECT_EQ(m_tool->curve()->editState(), CurveTool::NoCurve);
}

TEST_F(CurveToolTest, DraggingAPointAndMovingTheCurve)
{
    MPRRenderView *axial = m_window->axial();
    drawLine(axial, QPointF(60, 150), QPointF(220, 150));
    const QVector3D end = projected(axial, 1);
    // A press on the point drags it within the section.
    EXPECT_TRUE(sendMouse(*m_tool, axial, QEvent::MouseButtonPress, QPointF(end.x() + 1, end.y())));
    // The press was one pixel beside the point, within the picking distance. Further down the
    // point lands at the cursor, x = 230 and not 229: the offset of the press is not carried
    // along.
    EXPECT_EQ(m_tool->curve()->editState(), CurveTool::DraggingPoint);
    EXPECT_TRUE(sendMouse(*m_tool, axial, QEvent::MouseMove, QPointF(230, 190), Qt::NoButton));
    EXPECT_TRUE(sendMouse(*m_tool, axial, QEvent::MouseButtonRelease, QPointF(230, 190)));
    EXPECT_EQ(m_tool->curve()->editState(), CurveTool::Complete);
    QVector3D moved = projected(axial, 1);
    EXPECT_NEAR(moved.x(), 230.0, 1e-2);
    EXPECT_NEAR(moved.y(), 190.0, 1e-2);
    EXPECT_NEAR(moved.z(), -1.0, 1e-4);

    // Shift on the line moves the whole curve by the cursor's movement.
    const QVector3D first = projected(axial, 0);
    const QVector<QVector3D> samples = m_tool->curve()->samples();
    const QVector3D on = projectToView(axial, samples.at(samples.size() / 2));
    // The samples were read after the drag, as the line now runs to (230, 190). The middle one is
    // far from both control points, so the press meets the line, where Shift starts a move of the
    // whole curve.
    EXPECT_TRUE(sendMouse(*m_tool, axial, QEvent::MouseButtonPress, QPointF(on.x(), on.y()), Qt::LeftButton,
                          Qt::ShiftModifier));
    EXPECT_EQ(m_tool->curve()->editState(), CurveTool::MovingCurve);
    EXPECT_TRUE(sendMouse(*m_tool, axial, QEvent::MouseMove, QPointF(on.x() + 10, on.y() - 20), Qt::NoButton));
    sendMouse(*m_tool, axial, QEvent::MouseButtonRelease, QPointF(on.x() + 10, on.y() - 20));
    EXPECT_EQ(m_tool->curve()->editState(), CurveTool::Complete);
    moved = projected(axial, 0);
    EXPECT_NEAR(moved.x(), first.x() + 10, 1e-2);
    EXPECT_NEAR(moved.y(), first.y() - 20, 1e-2);
}

// The tool reports the event as not handled and yet the sections move. The click is on the curve,
// so this also shows that with Ctrl no point is picked, added or dragged.
TEST_F(CurveToolTest, CtrlClickMovesTheLinkedSections)
{
    MPRRenderView *axial = m_window->axial();
    drawLine(axial, QPointF(60, 150), QPointF(220, 150));
    const QPointF at(100, projectToView(axial, m_tool->curve()->samples().at(0)).y());
    EXPECT_FALSE(sendMouse(*m_tool, axial, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::ControlModifier));
    const QVector3D point =
        unprojectFromView(axial, QVector3D(float(at.x()), float(at.y()), -1.0f));
    // Depth -1 in the two other views means that their sections now pass through the clicked voxel
    // position.
    for (MPRRenderView *view : {m_window->coronal(), m_window->sagittal()})
        EXPECT_NEAR(projectToView(view, point).z(), -1.0, 1e-3);
    EXPECT_EQ(m_tool->curve()->pointCount(), 2);
}

TEST_F(CurveToolTest, WheelNotchInTheCurvedViewTurnsTheFrames)
{
    MPRRenderView *axial = m_window->axial();
    drawThreePoints(axial, QPointF(60, 150), QPointF(140, 120), QPointF(220, 150));
    ASSERT_TRUE(m_window->curved->isCurvedMPRMode());
    const QVector<QVector3D> before = m_tool->curve()->normals();
    ASSERT_FALSE(before.isEmpty());
    QSignalSpy curveChanged(m_window->curved, &MPRRenderView::curveChanged);
    // A delta of 120 is the usual step of one wheel notch in Qt. It turns the frames about the
    // curve by one degree and reports the change once.
    sendWheelNotches(m_window->curved, 120);
    EXPECT_EQ(m_window->curved->curveRotationAngle(), 1.0);
    EXPECT_EQ(curveChanged.count(), 1);
    const QVector<QVector3D> after = m_tool->curve()->normals();
    ASSERT_EQ(after.size(), before.size());
    // First, middle and last sample: the turn has to be the same all along the curve, not only
    // where it starts.
    for (int i : {0, int(before.size()) / 2, int(before.size()) - 1}) {
        // Rounding can lift the dot product of two unit vectors just above 1, for which acos
        // returns NaN; the clamp prevents that.
        const double degrees =
            std::acos(std::clamp(double(QVector3D::dotProduct(before[i], after[i])), -1.0, 1.0)) * 180.0 / M_PI;
        EXPECT_NEAR(degrees, 1.0, 1e-3) << "sample " << i;
    }
}

// The points are appended directly, because clicks place them on the section at depth -1. Depths
// of -1.2 and -0.8 are equally far in front of and behind it, so the line crosses at half its
// length: 60 + (220 - 60) / 2 = 140.
TEST_F(CurveToolTest, FrontAndBackRedsSplitAtTheCrossing)
{
    MPRRenderView *axial = m_window->axial();
    // From in front of the section to behind it, crossing it halfway.
    CurveData *curve = m_tool->curve();
    curve->appendPoint(unprojectFromView(axial, QVector3D(60, 150, -1.2f)));
    curve->appendPoint(unprojectFromView(axial, QVector3D(220, 150, -0.8f)));
    curve->setEditState(CurveTool::Complete);
    const QImage image = paintOver(static_cast<CurvePaintTool *>(axial->paintTool(m_tool->id())), axial);
    const QRgb front = qRgb(255, 0, 0), back = qRgb(150, 0, 0);
    // Both loops stay ten pixels or more away from 60 and 220, where the control points are drawn
    // over the line.
    for (int x = 70; x < 140; x += 5)
        EXPECT_EQ(image.pixel(x, 150), front) << x;
    for (int x = 141; x < 210; x += 5)
        EXPECT_EQ(image.pixel(x, 150), back) << x;
    // The switch lies at the crossing, x = 140.
    EXPECT_EQ(image.pixel(138, 150), front);
    EXPECT_EQ(image.pixel(141, 150), back);
    // Control points: the one in front bright, the one behind dark.
    EXPECT_EQ(image.pixel(60, 150), front);
    EXPECT_EQ(image.pixel(220, 150), back);
}

// A straight curve is the one case in which the curved section has a flat equivalent, so both ways
// of sampling must give the same picture. The curve lies in the axial plane, so the frames' y axis
// has to run along the axial normal.
TEST_F(CurveToolTest, StraightCurveAlongARowGivesThePerpendicularSection)
{
    MPRRenderView *axial = m_window->axial();
    drawLine(axial, QPointF(50, 140), QPointF(250, 140));
    ASSERT_TRUE(m_window->curved->isCurvedMPRMode());
    CurveData *curve = m_tool->curve();
    // The axial normal in voxel space.
    const QVector3D normal = (unprojectFromView(axial, QVector3D(150, 140, -0.5f))
                              - unprojectFromView(axial, QVector3D(150, 140, -1.0f)))
                                 .normalized();
    for (const QVector3D &y : curve->normals())
        EXPECT_NEAR(std::fabs(QVector3D::dotProduct(y, normal)), 1.0, 1e-4);

    const QVector<QVector3D> samples = curve->resample(0.001);
    QVector<QVector3D> yAxes, zAxes;
    // Computes the frames here from the samples with no extra rotation, so that both images below
    // are built from the same axes.
    ASSERT_TRUE(computeCurveFrames(samples, curve->upVector(), 0.0, &yAxes, &zAxes));
    EXPECT_EQ(m_window->curved->curvePoints(), samples);
    const double length = m_window->curved->curveLength();
    const int width = 160, height = 80;
    // 160 columns span the whole length, and ymin puts the curve in the middle of the 80 rows:
    // they reach from -40 to +40 pixels around it.
    const double pixel = length / width;
    const double ymin = -height / 2.0 * pixel;
    const RasterImage curvedImage = m_window->curved->curvedSliceImage(
        0, QSize(width, height), ymin, ymin + height * pixel, samples, yAxes, zAxes, 0, 0.0);
    const QVector3D xAxis = (samples.last() - samples.first()).normalized();
    // The flat image starts at the first sample, shifted down by ymin along the y axis, so its
    // pixels fall on the same places as those of the curved image.
    const RasterImage planar = m_window->curved->planarSliceImage(
        0, QSize(width, height), pixel, samples.first() + float(ymin) * yAxes.first(), xAxis, yAxes.first(), 0, 0.0);
    ASSERT_TRUE(curvedImage.isValid());
    ASSERT_TRUE(planar.isValid());
    // Counts the pixels that differ by more than one grey value, so that a failure gives one
    // number and not up to 78 * 158 messages. The outermost rows and columns are left out.
    int off = 0;
    for (int y = 1; y + 1 < height; ++y)
        for (int x = 1; x + 1 < width; ++x)
            off += std::fabs(curvedImage.value(x, y, 0) - planar.value(x, y, 0)) > 1.0f;
    EXPECT_EQ(off, 0);
}

TEST_F(CurveToolTest, SlabOutlineOutsidePlainSections)
{
    MPRRenderView *axial = m_window->axial();
    drawLine(axial, QPointF(60, 140), QPointF(240, 140));
    auto *painter = static_cast<CurvePaintTool *>(axial->paintTool(m_tool->id()));
    // Thickness over voxel spacing gives voxels, half of that the distance to each side, and the
    // view's scale turns it into pixels. A thickness of 10 with a spacing of 0.5 and 3 pixels per
    // voxel would give 10 / 0.5 / 2 * 3 = 30.
    const double half = m_window->curved->slabThickness() / s_loaded->model->voxelSpacingX() / 2.0
                        * axial->pixelsPerUnit(0);
    // The limits keep the measured rows usable: more than 5 pixels keeps the outline apart from
    // the curve's own red at y = 140, and less than 130 keeps the upper line inside the image.
    ASSERT_GT(half, 5.0);
    ASSERT_LT(half, 130.0);
    // Returns the strongest red in three neighbouring rows, since the outline need not fall on a
    // whole pixel row.
    auto redNear = [](const QImage &image, int x, double y) {
        int red = 0;
        for (int dy = -1; dy <= 1; ++dy)
            red = std::max(red, qRed(image.pixel(x, int(std::lround(y)) + dy)));
        return red;
    };
    // A plain curved section: no outline.
    QImage image = paintOver(painter, axial);
    EXPECT_EQ(redNear(image, 150, 140 - half), 0);
    EXPECT_EQ(redNear(image, 150, 140 + half), 0);
    // A MIP slab: two thin red lines, half the slab to either side of the curve.
    m_window->curved->setRenderMethod(1);
    image = paintOver(painter, axial);
    EXPECT_GT(redNear(image, 150, 140 - half), 40);
    EXPECT_GT(redNear(image, 150, 140 + half), 40);
    // Halfway between curve and outline there is no red: the slab is shown by two lines and not by
    // a filled band.
    EXPECT_EQ(redNear(image, 150, 140 - half / 2), 0);
    // The curved view itself draws no outline.
    auto *curvedPainter = static_cast<CurvePaintTool *>(m_window->curved->paintTool(m_tool->id()));
    const QImage curvedImage = paintOver(curvedPainter, m_window->curved);
    const QPointF centre = m_window->curved->curvedToWidget(QPointF(0.0, 0.0));
    for (int dy = 5; dy < 60; dy += 5)
        EXPECT_EQ(qRed(curvedImage.pixel(int(centre.x()), int(centre.y()) + dy)), 0) << dy;
}
