// The manual layer fusion on the head CT fused with a copy of itself moved
// 10 mm: drags shift and turn the chosen layer in every view of the form,
// undo each other, and bring the copy back onto the CT.
#include "MprFormTestSupport.h"

#include "BaseToolView.h"
#include "FlipImageAction.h"
#include "GeometryHelpers.h"
#include "Halvex.h"
#include "MPRFusionPaintTool.h"
#include "MPRFusionTool.h"
#include "MPRRenderView.h"
#include "MPRView.h"
#include "MPRGeometry.h"
#include "Matrix4d.h"
#include "RasterImage.h"
#include "ToolAction.h"
#include "VolumeModel.h"

#include <QMouseEvent>
#include <QWidget>

#include <cmath>

namespace {

// Reads the matrix that the view's render context holds for the layer. Matrix4d() is the identity
// in these tests, so comparing with it asks whether the layer has been moved at all.
Matrix4d layerMatrixOf(MPRRenderView *view, int layer)
{
    Matrix4d m;
    hxGetLayerMatrix(view->context(), layer, m.data());
    return m;
}

// The series keeps its own transform beside the matrices in the render contexts, and a drag has to
// change both. The two are expressed in different coordinates, so their values can't be compared
// directly; the left-drag test shows the conversion.
Matrix4d layerTransformOf(const QSharedPointer<Series> &series, int layer)
{
    Matrix4d m;
    series->layerTransform(layer, m.data());
    return m;
}

// Where a voxel of the layer shows in the view.
QPointF shownLayerPoint(MPRRenderView *view, int layer, const QVector3D &voxel)
{
    double mvp[16];
    // A failed query gives an invalid point rather than a plausible one at the origin; the turning
    // test asserts isFinite on its centre before it builds a path on it.
    if (hxGetLayerModelViewProjectionMatrix(view->context(), layer, mvp) != HXNoError)
        return invalidPointF();
    return view->toWidgetPoint(MPRGeometry::projectNdc(mvp, voxel));
}

// The bound is absolute and covers the sixteen entries together, so one tolerance applies to the
// turning part and to the shift alike.
double largestDifference(const Matrix4d &a, const Matrix4d &b)
{
    double d = 0.0;
    for (int i = 0; i < 16; ++i)
        d = std::max(d, std::fabs(a.data()[i] - b.data()[i]));
    return d;
}

// Hover at from, then drag with the button to each point in turn.
void drag(QWidget *view, Qt::MouseButton button, const QPointF &from, const QVector<QPointF> &to)
{
    // The hover carries no button and puts the mouse at the start point before the press, so the
    // first move of the drag is a step from there and not from where an earlier drag ended.
    QMouseEvent hover(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &hover);
    QMouseEvent press(QEvent::MouseButtonPress, from, button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &press);
    for (const QPointF &point : to) {
        // Qt reports a move with no causing button, and the held one only in the set of pressed
        // buttons. The press above names it in both places, the release below only as the cause.
        QMouseEvent move(QEvent::MouseMove, point, Qt::NoButton, button, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
    }
    // An empty path makes this a click: the release then falls on the start point, since last()
    // must not be called on an empty vector.
    QMouseEvent release(QEvent::MouseButtonRelease, to.isEmpty() ? from : to.last(), button, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(view, &release);
}

// A tool view that is no section view.
class PlainToolView : public QWidget, public BaseToolView
{
};

// Opens the fused study with the tool ready for dragging. The tests send mouse events to the views
// and then read the result back from the render contexts, from the series and from positions on
// the screen.
class MPRFusionToolTest : public MprFormTest
{
protected:
    // The fused series in a form, layer 1 chosen and the fusion tool active.
    MPRViewerForm *openFused(int layer = 1)
    {
        m_fused = fusedHeadCtWithMovedCopy(10.0);
        if (!m_fused)
            return nullptr;
        MPRViewerForm *form = open(fusedStudy(), m_fused->seriesInstanceUid());
        // The second layer must have a model in the first view, otherwise there is nothing to
        // fuse. Failures here come back as null, which the ASSERT_TRUE(form) in each test turns
        // into a stop.
        if (!form || !form->renderViews()[0]->volumeModel(1))
            return nullptr;
        form->onLayerSelected(layer);
        m_tool = qobject_cast<MPRFusionTool *>(form->fusionToolAction()->tool());
        if (!m_tool)
            return nullptr;
        // Activation can be refused, so the form is handed out only once the tool reports itself
        // active. The layer is chosen before this, so the tool starts on the right one.
        form->setActiveTool(m_tool);
        return m_tool->isActive() ? form : nullptr;
    }

    // Layer 1's section sampled where layer 0's lies in the axial view, and layer 0's.
    std::pair<RasterImage, RasterImage> sectionsUnderLayer0(MPRRenderView *view)
    {
        // Rectangle and size come from layer 0 for both images. Pixel (x, y) therefore means the
        // same place on the screen in each, and the images can be compared pixel by pixel.
        const QRectF rect = view->sliceRect(0, false);
        const QSize size = view->imageSize(0, 1.0);
        RasterImage images[2];
        for (int layer : {0, 1}) {
            QVector3D x, y;
            // Axes and origin are asked for per layer, because each layer has its own voxel
            // coordinates. A layer without a section ends in a pair of default images, which the
            // caller's isValid check catches.
            if (!view->sectionAxes(layer, false, &x, &y))
                return {};
            const QVector3D origin = view->widgetToVoxel(layer, rect.topLeft());
            images[layer] = view->planarSliceImage(layer, size, 1.0, origin, x, y, 0, 0.0);
        }
        return {images[0], images[1]};
    }

    // Held by the fixture, so the series and its layer transforms can still be read after a test
    // has removed it from the study.
    QSharedPointer<Series> m_fused;
    // Borrowed from the form's fusion action; the fixture does not delete it.
    MPRFusionTool *m_tool = nullptr;
};

// Rounds to a whole number, so small interpolation noise mostly disappears: 40.4 and 41.4 become
// 40 and 41, one apart, which the alignment test still accepts as equal.
int valueAt(const RasterImage &image, int x, int y)
{
    float value = 0.0f;
    image.pixelValue(&value, QPointF(x, y), 0);
    return int(std::lround(value));
}

TEST_F(MPRFusionToolTest, ALeftDragShiftsTheLayerInEveryViewByItsEyeStep)
{
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    MPRViewerForm *form = openFused();
    ASSERT_TRUE(form);
    MPRRenderView *axial = form->axialView()->renderView();
    // The expected step is worked out from a view height of 300 at zoom 1. Maximizing the view,
    // fixing its size and letting the pending layout events run come first, and the asserts stop
    // the test if the size or zoom did not hold.
    form->onMPRViewMaximized(form->axialView());
    axial->setFixedSize(400, 300);
    QCoreApplication::processEvents();
    ASSERT_EQ(axial->size(), QSize(400, 300));
    ASSERT_DOUBLE_EQ(axial->zoom(), 1.0);

    const Matrix4d before = layerMatrixOf(axial, 1);
    const Matrix4d transform = layerTransformOf(m_fused, 1);
    VolumeModel *first = axial->volumeModel(0);
    const QVector3D voxel(100, 120, 50);
    const QPointF shownBefore = shownLayerPoint(axial, 1, voxel);
    const QPointF from(200, 150);
    drag(axial, Qt::LeftButton, from, {from + QPointF(10, 0)});

    double viewValues[16];
    ASSERT_TRUE(axial->viewMatrix(viewValues));
    const Matrix4d v(viewValues);
    // Ten pixels over a height of 300 make an eye step of 0.0333. The drag shifts along the axes
    // of the axial view, so the step is carried into world space as inverse view, shift, view, and
    // goes in front of the old layer matrix.
    const Matrix4d step = v.inverted() * Matrix4d::translation(10.0 / 300.0, 0, 0) * v;
    for (MPRView *each : form->views()) {
        SCOPED_TRACE(each->title().toStdString());
        EXPECT_LT(largestDifference(layerMatrixOf(each->renderView(), 1), step * before), 1e-9);
    }
    double voxelMatrix[16], toVoxel[16];
    hxGetVolumeVoxelMatrix(first->volume(), voxelMatrix);
    first->worldToVoxelMatrix(toVoxel);
    // x leads from the series' coordinates through layer 0's voxels into the space of the layer
    // matrices. Wrapping the step in x and its inverse gives the same motion in the series'
    // coordinates, where it is again put in front of the earlier transform.
    const Matrix4d x = Matrix4d(voxelMatrix) * Matrix4d(toVoxel);
    EXPECT_LT(largestDifference(layerTransformOf(m_fused, 1), x.inverted() * step * x * transform), 1e-9);
    // On the screen: the layer's point follows the mouse, ten pixels across.
    const QPointF shownAfter = shownLayerPoint(axial, 1, voxel);
    EXPECT_NEAR(shownAfter.x() - shownBefore.x(), 10.0, 1e-3);
    EXPECT_NEAR(shownAfter.y() - shownBefore.y(), 0.0, 1e-3);
    EXPECT_LT(largestDifference(layerMatrixOf(axial, 0), Matrix4d()), 1e-12);

    // Turned and mirrored, the layer still follows the mouse on the screen.
    form->rotateAction()->trigger();
    form->flipHorizontalAction()->trigger();
    const QPointF turnedBefore = shownLayerPoint(axial, 1, voxel);
    // The drag has unequal parts, 10 across and 4 up, so an axis that was swapped or reversed by
    // the rotation and the flip would show in the result.
    drag(axial, Qt::LeftButton, from, {from + QPointF(10, -4)});
    const QPointF turnedAfter = shownLayerPoint(axial, 1, voxel);
    EXPECT_NEAR(turnedAfter.x() - turnedBefore.x(), 10.0, 1e-3);
    EXPECT_NEAR(turnedAfter.y() - turnedBefore.y(), -4.0, 1e-3);
}

TEST_F(MPRFusionToolTest, ARightDragTurnsAboutTheCentreAcrossTheNegativeXAxis)
{
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    MPRViewerForm *form = openFused();
    ASSERT_TRUE(form);
    MPRRenderView *axial = form->axialView()->renderView();
    VolumeModel *copyModel = axial->volumeModel(1);
    double toVoxel[16];
    copyModel->worldToVoxelMatrix(toVoxel);
    // The volume's centre is taken as a voxel of the copy, so it can be projected again after the
    // drag to see whether it stayed where it was.
    const QVector3D centre = Matrix4d(toVoxel).map(m_fused->layer(1)->volumeCenter(1));
    const QPointF c = shownLayerPoint(axial, 1, centre);
    ASSERT_TRUE(isFinite(c));

    // From just above the negative x axis to just below it, in small steps.
    const double radius = 80.0;
    QVector<QPointF> path;
    // Widget y grows downwards, hence the minus before the sine. The angles are 3.04, 3.09, 3.14,
    // 3.19 and 3.24, and pi lies between the third and fourth, where an angle from atan2 jumps
    // from nearly pi to nearly -pi. The extra 0.0001 in the limit keeps the last angle despite
    // rounding.
    for (double a = 3.04; a <= 3.2401; a += 0.05)
        path << c + QPointF(radius * std::cos(a), -radius * std::sin(a));
    const QPointF start = path.takeFirst();
    // The layer's point under the mouse at the start.
    const QVector3D grabbed = axial->widgetToVoxel(1, start);
    drag(axial, Qt::RightButton, start, path);

    // The centre stays; the grabbed point follows the mouse around it.
    const QPointF centreAfter = shownLayerPoint(axial, 1, centre);
    EXPECT_NEAR(centreAfter.x(), c.x(), 1e-2);
    EXPECT_NEAR(centreAfter.y(), c.y(), 1e-2);
    // Start and end lie on the same circle, 0.2 radians or about 16 pixels apart, so a pure turn
    // must bring the grabbed voxel exactly under the last mouse position.
    const QPointF grabbedAfter = shownLayerPoint(axial, 1, grabbed);
    EXPECT_NEAR(grabbedAfter.x(), path.last().x(), 1e-2);
    EXPECT_NEAR(grabbedAfter.y(), path.last().y(), 1e-2);
    const Matrix4d after = layerMatrixOf(axial, 1);
    for (MPRView *each : form->views())
        EXPECT_LT(largestDifference(layerMatrixOf(each->renderView(), 1), after), 1e-12);

    // Mirrored, the layer turns the way the mouse does.
    form->flipVerticalAction()->trigger();
    const QPointF mirroredCentre = shownLayerPoint(axial, 1, centre);
    const QPointF from = mirroredCentre + QPointF(radius, 0);
    const QPointF to = mirroredCentre + QPointF(radius * std::cos(0.3), -radius * std::sin(0.3));
    // widgetToVoxel is given the position as it was before the flip, so the view's centre
    // transform is undone first. The earlier drag ran in an unflipped view and needed no such
    // step.
    const QVector3D held = axial->widgetToVoxel(1, axial->centreTransform().inverted().map(from));
    drag(axial, Qt::RightButton, from, {to});
    const QPointF heldAfter = shownLayerPoint(axial, 1, held);
    EXPECT_NEAR(heldAfter.x(), to.x(), 1e-2);
    EXPECT_NEAR(heldAfter.y(), to.y(), 1e-2);
}

TEST_F(MPRFusionToolTest, DragsUndoneInReverseLeaveTheIdentity)
{
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    MPRViewerForm *form = openFused();
    ASSERT_TRUE(form);
    ASSERT_LT(largestDifference(layerTransformOf(m_fused, 1), Matrix4d()), 1e-12);
    MPRRenderView *coronal = form->coronalView()->renderView();
    MPRRenderView *axial = form->axialView()->renderView();
    const Matrix4d start = layerMatrixOf(axial, 1);
    const QPointF a(120, 140), b(170, 95), c(60, 200);
    // Turns and shifts do not commute, so the last three drags take back the first three in
    // reverse order, each in the same view, with the same button and along the reversed path. The
    // turn with two steps also goes back through c.
    drag(axial, Qt::LeftButton, a, {b});
    drag(coronal, Qt::RightButton, b, {c});
    drag(axial, Qt::RightButton, a, {c, b});
    drag(axial, Qt::RightButton, b, {c, a});
    drag(coronal, Qt::RightButton, c, {b});
    drag(axial, Qt::LeftButton, b, {a});
    EXPECT_LT(largestDifference(layerTransformOf(m_fused, 1), Matrix4d()), 1e-9);
    for (MPRView *each : form->views())
        EXPECT_LT(largestDifference(layerMatrixOf(each->renderView(), 1), start), 1e-9);
}

TEST_F(MPRFusionToolTest, LayerZeroMovesWhenChosenAndNothingMovesWithoutASectionOrSeries)
{
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    MPRViewerForm *form = openFused(0);
    ASSERT_TRUE(form);
    MPRRenderView *axial = form->axialView()->renderView();
    // Layer 1 is recorded before the drag to show that choosing layer 0 moves that layer alone.
    const Matrix4d upper = layerMatrixOf(axial, 1);
    drag(axial, Qt::LeftButton, QPointF(100, 100), {QPointF(130, 90)});
    EXPECT_GT(largestDifference(layerMatrixOf(axial, 0), Matrix4d()), 1e-3);
    EXPECT_GT(largestDifference(layerTransformOf(m_fused, 0), Matrix4d()), 1e-3);
    EXPECT_LT(largestDifference(layerMatrixOf(axial, 1), upper), 1e-12);

    // A view that is no section view, with the tool's painter in it.
    const Matrix4d matrix = layerMatrixOf(axial, 0);
    const Matrix4d transform = layerTransformOf(m_fused, 0);
    PlainToolView plain;
    plain.addPaintTool(m_tool->createPaintTool());
    QMouseEvent move(QEvent::MouseMove, QPointF(20, 20), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    EXPECT_FALSE(m_tool->mouseMoveEvent(&plain, &move));
    // No view is passed here, so the delta depends on the view the tool is working in, and the
    // plain one offers no section to apply it to.
    EXPECT_FALSE(m_tool->applyLayerDelta(Matrix4d::translation(0.1, 0, 0)));

    // The series gone from its study: no drag moves anything.
    m_tool->setView(axial);
    fusedStudy()->removeSeries(m_fused->seriesInstanceUid());
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        QMouseEvent hover(QEvent::MouseMove, QPointF(50, 50), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        m_tool->mouseMoveEvent(axial, &hover);
        QMouseEvent dragged(QEvent::MouseMove, QPointF(90, 70), Qt::NoButton, button, Qt::NoModifier);
        // The events go straight to the tool, so its return value can be checked for the shifting
        // and the turning button.
        EXPECT_FALSE(m_tool->mouseMoveEvent(axial, &dragged));
    }
    EXPECT_LT(largestDifference(layerMatrixOf(axial, 0), matrix), 1e-15);
    EXPECT_LT(largestDifference(layerTransformOf(m_fused, 0), transform), 1e-15);
}

TEST_F(MPRFusionToolTest, TheDragThatUndoesTheShiftAlignsTheCopy)
{
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    MPRViewerForm *form = openFused();
    ASSERT_TRUE(form);
    MPRRenderView *axial = form->axialView()->renderView();
    axial->moveSectionToLayerPoint(QVector3D(128, 128, 60), 0);
    // Counts the pixels whose rounded values lie more than one apart, leaving out a border where
    // one of the layers may end.
    auto differing = [&](int border) {
        const auto sections = sectionsUnderLayer0(axial);
        EXPECT_TRUE(sections.first.isValid() && sections.second.isValid());
        int count = 0;
        const QSize size = sections.first.size();
        for (int y = border; y < size.height() - border; ++y)
            for (int x = border; x < size.width() - border; ++x)
                count += std::abs(valueAt(sections.first, x, y) - valueAt(sections.second, x, y)) > 1 ? 1 : 0;
        return count;
    };
    // The copy must differ clearly at first, or the count of zero after the drag would prove
    // nothing. The narrower border of 2 then makes the final check the stricter one.
    EXPECT_GT(differing(16), 1000);
    // The copy's slices lie 10 mm along x from the CT's, as the form captures them.
    form->setCaptureMode(0);
    const QVector3D shift = form->slicePosition(1, 0.0, 0) - form->slicePosition(0, 0.0, 0);
    EXPECT_LT((shift - QVector3D(10, 0, 0)).length(), 0.05f) << shift.x() << " " << shift.y() << " " << shift.z();
    // Equal row axes show that the copy is only shifted and not turned, so a single left drag is
    // enough to align it.
    EXPECT_LT((form->viewPlaneAxes(1).first - form->viewPlaneAxes(0).first).length(), 1e-4f);
    // 10 mm to the left on the screen, in widget pixels.
    const double pixels = 10.0 / axial->volumeModel(0)->voxelSpacingX() * axial->pixelsPerUnit(0);
    const QPointF from(300, 200);
    drag(axial, Qt::LeftButton, from, {from - QPointF(pixels, 0)});
    EXPECT_EQ(differing(2), 0);
    EXPECT_LT((form->slicePosition(1, 0.0, 0) - form->slicePosition(0, 0.0, 0)).length(), 0.05f);
}

} // namespace
