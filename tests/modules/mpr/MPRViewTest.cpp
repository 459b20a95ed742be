// The MPR cell: its slice paging arithmetic, its title bar, selection under
// the module's skins, the drag data it accepts, and on the derived head CT the
// scroll bar of a planar and of a curved section.
#include "MprTestSupport.h"

#include "Form.h"
#include "Halvex.h"
#include "MPRNavigationPanel.h"
#include "MPRRenderView.h"
#include "MPRSlicePaging.h"
#include "MPRView.h"
#include "MPRViewMimeData.h"
#include "MPRViewSwapper.h"
#include "TestData.h"
#include "TitleWidget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace MprTestSupport;

class MprCellTestForm : public Form
{
public:
    MprCellTestForm()
        : Form(0)
    {
    }
    QString formType() const override { return QStringLiteral("PLAIN_FORM"); }
    void setFormObjects(const SharedFormObjectsList &) override {}
};

class MprCellSwappingForm : public MprCellTestForm, public MPRViewSwapper
{
public:
    void swapViews(MPRView *source, MPRView *target) override { swaps.push_back({source, target}); }
    std::vector<std::pair<MPRView *, MPRView *>> swaps;
};

namespace {

// Sends a drag enter and then a drop of the data to the cell (the drop
// whatever the enter said, as another program might); whether the enter was
// accepted and how many swaps the form made.
std::pair<bool, size_t> offer(MPRView *cell, const QMimeData *data, const MprCellSwappingForm &form)
{
    const QPoint centre = cell->rect().center();
    QDragEnterEvent enter(centre, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(true);
    QApplication::sendEvent(cell, &enter);
    QDropEvent drop(centre, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(cell, &drop);
    return {enter.isAccepted(), form.swaps.size()};
}

QColor borderColour(MPRView *cell)
{
    return cell->grab().toImage().pixelColor(0, cell->height() / 2);
}

} // namespace

TEST(MPRSlicePaging, LayoutAndRounding)
{
    using namespace MPRSlicePaging;
    struct Rounding
    {
        double in, out;
    };
    for (const Rounding &r : {Rounding{2.5, 3}, Rounding{-2.5, -2}, Rounding{2.4999, 2}, Rounding{-0.5, 0},
                              Rounding{-0.5001, -1}, Rounding{7.0, 7}})
        EXPECT_EQ(roundHalfUp(r.in), r.out) << r.in;

    // An exact multiple of the step: no margin, n + 1 positions from zmin to zmax.
    Layout exact = layout(-0.3, 0.5, 0.1);
    ASSERT_TRUE(exact.valid);
    EXPECT_EQ(exact.n, 8);
    EXPECT_EQ(exact.margin, 0.0);
    EXPECT_NEAR(shiftToValue(exact, exact.n), 0.3, 1e-12);  // bottom: plane at zmin
    EXPECT_NEAR(shiftToValue(exact, 0), -0.5, 1e-12);       // top: plane at zmax
    EXPECT_EQ(valueOfPlane(exact), 5);                      // the plane 3 steps above zmin

    // A remainder is split on both sides.
    Layout rest = layout(0.0, 1.05, 0.2);
    EXPECT_EQ(rest.n, 5);
    EXPECT_NEAR(rest.margin, 0.025, 1e-12);

    // Outside the box the value clamps to the ends; halfway between two slices it rounds up.
    EXPECT_EQ(valueOfPlane(layout(0.2, 1.0, 0.1)), 8);
    EXPECT_EQ(valueOfPlane(layout(-2.0, -1.0, 0.1)), 0);
    EXPECT_EQ(valueOfPlane(layout(-0.25, 0.55, 0.1)), 8 - 3);

    // No step, an inverted box, NaN or a count beyond int: nothing to page.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto &bad : std::vector<std::array<double, 3>>{
             {0, 1, 0}, {0, 1, -1}, {1, 0, 0.1}, {nan, 1, 0.1}, {0, 1, nan}, {0, 1e12, 1e-3}})
        EXPECT_FALSE(layout(bad[0], bad[1], bad[2]).valid);
}

TEST(MPRView, TitleBarButtonsAndSignals)
{
    MprCellTestForm form;
    MPRView cell(nullptr, &form);
    EXPECT_EQ(cell.objectName(), QStringLiteral("MPRView"));
    EXPECT_EQ(cell.frameStyle(), 22);
    EXPECT_TRUE(cell.acceptDrops());
    EXPECT_EQ(cell.renderView()->form(), &form);
    cell.setTitle(QStringLiteral("Axial plane"));
    EXPECT_EQ(cell.title(), QStringLiteral("Axial plane"));
    cell.resize(300, 300);
    cell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));

    EXPECT_TRUE(cell.maximizeButton()->isVisible());
    EXPECT_FALSE(cell.restoreButton()->isVisible());
    EXPECT_EQ(cell.maximizeButton()->size(), QSize(18, 18));
    EXPECT_FALSE(cell.maximizeButton()->icon().isNull());
    EXPECT_FALSE(cell.restoreButton()->icon().isNull());

    // The colour mark shows once a colour is set, filled with it.
    auto *mark = cell.titleBar()->findChildren<QLabel *>().value(0);
    ASSERT_NE(mark, nullptr);
    EXPECT_FALSE(mark->isVisible());
    cell.setColor(Qt::red);
    EXPECT_TRUE(mark->isVisible());
    EXPECT_EQ(mark->size(), QSize(16, 8));
    EXPECT_EQ(mark->pixmap(Qt::ReturnByValue).toImage().pixelColor(3, 3), QColor(Qt::red));

    QSignalSpy maximized(&cell, &MPRView::viewMaximized);
    QSignalSpy unmaximized(&cell, &MPRView::viewUnmaximized);
    QSignalSpy selected(&cell, &MPRView::viewSelected);
    QTest::mouseClick(cell.maximizeButton(), Qt::LeftButton);
    ASSERT_EQ(maximized.count(), 1);
    EXPECT_EQ(maximized.at(0).at(0).value<MPRView *>(), &cell);
    EXPECT_FALSE(cell.maximizeButton()->isVisible());
    EXPECT_TRUE(cell.restoreButton()->isVisible());
    QTest::mouseClick(cell.restoreButton(), Qt::LeftButton);
    EXPECT_EQ(unmaximized.count(), 1);
    EXPECT_TRUE(cell.maximizeButton()->isVisible());
    EXPECT_FALSE(cell.restoreButton()->isVisible());

    // A press on the title selects the cell; so does the section view's own notice.
    QTest::mousePress(cell.titleBar(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 5));
    QTest::mouseRelease(cell.titleBar(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 5));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).value<MPRView *>(), &cell);
    emit cell.renderView()->viewSelected();
    EXPECT_EQ(selected.count(), 2);

    // The right button's press goes on to the parent; the others stop at the cell.
    for (Qt::MouseButton button : {Qt::RightButton, Qt::LeftButton, Qt::MiddleButton}) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(0, 150), button, button, Qt::NoModifier);
        QApplication::sendEvent(&cell, &press);
        EXPECT_EQ(press.isAccepted(), button != Qt::RightButton) << button;
    }

    // Hiding the maximise button hides the restore button with it.
    QTest::mouseClick(cell.maximizeButton(), Qt::LeftButton);
    cell.setMaximizeButtonVisible(false);
    EXPECT_FALSE(cell.maximizeButton()->isVisible());
    EXPECT_FALSE(cell.restoreButton()->isVisible());
    cell.setScrollBarVisible(false);
    EXPECT_FALSE(cell.scrollBar()->isVisible());

    MprCellTestForm other;
    cell.setForm(&other);
    EXPECT_EQ(cell.form(), &other);
    EXPECT_EQ(cell.renderView()->form(), &form);
}

TEST(MPRView, SelectionRestylesAtOnceInBothSkins)
{
    struct Skin
    {
        const char *path;
        QColor selectedBorder;
    };
    for (const Skin &skin : {Skin{":/VolumeViewerModule/skins/ui-gray", Qt::white},
                             Skin{":/VolumeViewerModule/skins/ui-classic", Qt::red}}) {
        MprCellTestForm form;
        MPRView registersTheResources(nullptr, &form);
        QFile file(QString::fromLatin1(skin.path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << skin.path;
        QWidget window;
        window.setStyleSheet(QString::fromUtf8(file.readAll()));
        auto *framed = new MPRView(&window, &form);
        framed->setTitle(QStringLiteral("Sagittal plane"));
        window.resize(200, 200);
        framed->resize(200, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(borderColour(framed), QColor(60, 60, 60)) << skin.path;
        EXPECT_TRUE(framed->titleBar()->findChildren<QLabel *>().value(1)->font().bold()) << skin.path;

        framed->setSelected(true);
        EXPECT_EQ(framed->objectName(), QStringLiteral("MPRView_selected"));
        EXPECT_TRUE(framed->isSelected());
        EXPECT_EQ(window.focusWidget(), framed->renderView());
        EXPECT_EQ(borderColour(framed), skin.selectedBorder) << skin.path;

        framed->setSelected(false);
        EXPECT_EQ(framed->objectName(), QStringLiteral("MPRView"));
        EXPECT_EQ(borderColour(framed), QColor(60, 60, 60)) << skin.path;
    }
}

TEST(MPRView, DropsOnlyAnotherCellOfTheSameSwappingForm)
{
    MprCellSwappingForm form;
    MPRView first(nullptr, &form), second(nullptr, &form);
    first.resize(100, 100);
    second.resize(100, 100);

    MPRViewMimeData data;
    EXPECT_EQ(data.formats(), QStringList{QStringLiteral("application/tarvelon.mprview.obj")});
    EXPECT_TRUE(data.hasFormat(QStringLiteral("application/tarvelon.mprview.obj")));
    EXPECT_TRUE(data.data(QStringLiteral("application/tarvelon.mprview.obj")).isEmpty());
    EXPECT_EQ(data.view(), nullptr);

    // No cell named, or this very cell.
    EXPECT_EQ(offer(&second, &data, form), std::make_pair(false, size_t(0)));
    data.setView(&second);
    EXPECT_EQ(offer(&second, &data, form), std::make_pair(false, size_t(0)));

    // Another program's data with the format, even one holding this process's pointer.
    QMimeData foreign;
    MPRView *address = &first;
    foreign.setData(QStringLiteral("application/tarvelon.mprview.obj"),
                    QByteArray(reinterpret_cast<const char *>(&address), sizeof(address)));
    EXPECT_EQ(offer(&second, &foreign, form), std::make_pair(false, size_t(0)));

    // A cell of another form, and cells of a form that cannot swap (the navigation panel's).
    MprCellSwappingForm otherForm;
    MPRView stranger(nullptr, &otherForm);
    data.setView(&stranger);
    EXPECT_EQ(offer(&second, &data, form), std::make_pair(false, size_t(0)));
    MPRNavigationPanel panel(QSharedPointer<Study>(), QString(), 0);
    data.setView(panel.views()[0]);
    EXPECT_EQ(offer(panel.views()[1], &data, form), std::make_pair(false, size_t(0)));
    EXPECT_TRUE(form.swaps.empty());

    // The sibling is swapped, dragged cell first.
    data.setView(&first);
    EXPECT_EQ(offer(&second, &data, form), std::make_pair(true, size_t(1)));
    ASSERT_EQ(form.swaps.size(), 1u);
    EXPECT_EQ(form.swaps[0].first, &first);
    EXPECT_EQ(form.swaps[0].second, &second);

    // A cell that went away during the drag is no longer named.
    {
        MPRView gone(nullptr, &form);
        data.setView(&gone);
    }
    EXPECT_EQ(data.view(), nullptr);
    EXPECT_EQ(offer(&second, &data, form), std::make_pair(false, size_t(1)));
}

TEST(MPRView, WithoutAVolumeTheScrollBarStays)
{
    MprCellTestForm form;
    MPRView cell(nullptr, &form);
    cell.resize(200, 200);
    cell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cell));
    QScrollBar *bar = cell.scrollBar();
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->singleStep(), 1);
    EXPECT_EQ(bar->pageStep(), 1);
    const int maximum = bar->maximum(), value = bar->value();

    double m[16];
    hxMatrixRotation(m, HXXAxis, 0.3);
    cell.renderView()->setViewMatrix(m);
    EXPECT_EQ(bar->maximum(), maximum);
    EXPECT_EQ(bar->value(), value);

    QSignalSpy moved(cell.renderView(), &VolumeRenderView::modelMatrixChanged);
    bar->setMaximum(10);
    bar->setValue(7);
    EXPECT_EQ(moved.count(), 0);
    double after[16];
    ASSERT_TRUE(cell.renderView()->viewMatrix(after));
    EXPECT_TRUE(std::equal(m, m + 16, after));
}

// ---- on the head CT ----

class MPRViewOnHeadCt : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (headCtSeriesFolder().isEmpty())
            return;
        s_devices = setUpCpuDevices();
        s_loaded = loadVolume(headCtSeriesFolder()).release();
    }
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
        ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
        ASSERT_NE(s_loaded, nullptr);
        ASSERT_NE(s_loaded->model, nullptr);
        m_model = s_loaded->model;
    }

    std::unique_ptr<MPRView> makeCell(bool curved)
    {
        auto cell = std::make_unique<MPRView>(nullptr, &m_form, curved);
        cell->resize(300, 300);
        cell->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(cell.get()));
        MPRRenderView *view = cell->renderView();
        view->setVolumeCount(1);
        view->setVolume(m_model, 0);
        double m[16];
        m_model->orientationMatrix(m);
        view->setViewMatrix(m);
        return cell;
    }

    // The eye depth of a voxel point in slices.
    double depthInSlices(MPRView *cell, const QVector3D &voxel)
    {
        double modelView[16];
        hxGetLayerModelViewMatrix(cell->renderView()->context(), 0, modelView);
        return double(mapPoint(modelView, voxel).z()) * m_model->extent() / m_model->sliceSpacing();
    }

    MprCellTestForm m_form;
    VolumeModel *m_model = nullptr;
    static FakeRenderDevices *s_devices;
    static LoadedVolume *s_loaded;
};

FakeRenderDevices *MPRViewOnHeadCt::s_devices = nullptr;
LoadedVolume *MPRViewOnHeadCt::s_loaded = nullptr;

TEST_F(MPRViewOnHeadCt, AxialBarPagesSliceBySlice)
{
    auto cell = makeCell(false);
    QScrollBar *bar = cell->scrollBar();
    // The stack in slices, from the end nearer the eye's -z: n + 1 positions centred in it.
    const float top = float(hxGetVolumeSize(m_model->volume(), HXZAxis) - 1);
    const QVector3D low(10, 20, 0), high(10, 20, top);
    const bool lowFirst = depthInSlices(cell.get(), low) < depthInSlices(cell.get(), high);
    const double stack = std::fabs(depthInSlices(cell.get(), high) - depthInSlices(cell.get(), low));
    const int n = int(std::floor(stack));
    const double margin = (stack - n) / 2.0;
    EXPECT_EQ(bar->maximum(), n);
    // The voxel at a position in slices from that end, and the plane's position.
    const auto voxelAt = [&](double position) {
        const double t = position / stack;
        return QVector3D(10, 20, float((lowFirst ? t : 1.0 - t) * top));
    };
    const auto planePosition = [&] {
        return -std::min(depthInSlices(cell.get(), low), depthInSlices(cell.get(), high));
    };

    // Showing the plane's position never moves it: one matrix change per move.
    QSignalSpy moved(cell->renderView(), &VolumeRenderView::modelMatrixChanged);
    struct Place
    {
        double position;
        int value;
    };
    for (const Place &p : {Place{margin, n}, Place{margin + 7.3, n - 7}, Place{margin + 7.7, n - 8},
                           Place{margin + n, 0}, Place{-40.0, n}, Place{stack + 40.0, 0}}) {
        cell->renderView()->moveSectionToLayerPoint(voxelAt(p.position), 0);
        EXPECT_EQ(moved.count(), 1) << p.position;
        moved.clear();
        EXPECT_EQ(bar->value(), p.value) << p.position;
    }

    // Each value of the bar puts the plane on its slice, inside the box again.
    for (int value : {3, 4, n - 1, 0, n}) {
        bar->setValue(value);
        EXPECT_EQ(moved.count(), 1) << value;
        moved.clear();
        EXPECT_EQ(bar->value(), value);
        EXPECT_NEAR(planePosition(), margin + (n - value), 1e-3) << value;
    }
}

TEST_F(MPRViewOnHeadCt, CurvedBarTurnsTheCurveAndIgnoresMatrices)
{
    auto cell = makeCell(true);
    MPRRenderView *view = cell->renderView();
    view->setCurvedMPRMode(true);
    QScrollBar *bar = cell->scrollBar();
    EXPECT_EQ(bar->minimum(), -180);
    EXPECT_EQ(bar->maximum(), 180);
    EXPECT_EQ(bar->value(), 0);

    double m[16];
    hxMatrixRotation(m, HXYAxis, 0.4);
    view->setViewMatrix(m);
    EXPECT_EQ(bar->minimum(), -180);
    EXPECT_EQ(bar->maximum(), 180);
    EXPECT_EQ(bar->value(), 0);

    // The top of the bar is +180 degrees.
    bar->setValue(-30);
    EXPECT_EQ(view->curveRotationAngle(), 30.0);
    bar->setValue(180);
    EXPECT_EQ(view->curveRotationAngle(), -180.0);

    // The view's angle comes back as a whole degree, halves upwards.
    struct Turn
    {
        double angle;
        int value;
        double settled;
    };
    for (const Turn &t : {Turn{2.5, -2, 2.0}, Turn{-2.5, 3, -3.0}, Turn{10.2, -10, 10.0}, Turn{-179.6, 180, -180.0}}) {
        view->setCurveRotationAngle(t.angle);
        EXPECT_EQ(bar->value(), t.value) << t.angle;
        EXPECT_EQ(view->curveRotationAngle(), t.settled) << t.angle;
    }
    // A NaN angle leaves the bar where it was.
    const int value = bar->value();
    view->setCurveRotationAngle(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(bar->value(), value);
}
