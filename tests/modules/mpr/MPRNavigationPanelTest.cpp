// The navigation panel: its three sections, their orientations, the plane
// painters it installs and the notice it gives its owner.
#include "MprTestSupport.h"

#include "Halvex.h"
#include "MPRNavigationPanel.h"
#include "MPROrthoPaintTool.h"
#include "MPROrthoTool.h"
#include "MPRRenderView.h"
#include "MPRView.h"
#include "TestData.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace MprTestSupport;

namespace {

// Compares all sixteen elements, translation included, within 1e-12. The fatal assertion leaves
// this helper alone, so a calling test still goes on to its next line.
void expectMatrix(const MPRRenderView *view, const double *expected)
{
    // Left unset on purpose: viewMatrix() fills it, and the assertion returns before the loop
    // could read it if that fails.
    double m[16];
    ASSERT_TRUE(view->viewMatrix(m));
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m[i], expected[i], 1e-12) << "element " << i;
}

} // namespace

TEST(MPRNavigationPanel, SectionsTitlesColoursAndOrientations)
{
    // No series: the identity orientation.
    MPRNavigationPanel panel(QSharedPointer<Study>(), QString(), 0);
    EXPECT_EQ(panel.formType(), QStringLiteral("MPR_NAVIGATION_PANEL"));
    EXPECT_EQ(panel.minimumWidth(), 300);
    ASSERT_EQ(panel.views().size(), 3);
    const QString titles[3] = {QStringLiteral("Axial plane"), QStringLiteral("Coronal plane"),
                               QStringLiteral("Sagittal plane")};
    const QColor colours[3] = {Qt::green, Qt::red, Qt::blue};
    // One index serves for the title, the colour and the render view. The pointer comparison shows
    // that renderViews() hands out the sections' own views in the same order, which the other
    // checks here build on.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(panel.views()[i]->title(), titles[i]);
        EXPECT_EQ(panel.views()[i]->color(), colours[i]);
        EXPECT_FALSE(panel.views()[i]->renderView()->labelsVisible());
        EXPECT_EQ(panel.renderViews()[i], panel.views()[i]->renderView());
    }
    // Stacked from top to bottom in that order.
    panel.resize(300, 600);
    // The layout places the sections when the panel is shown, so the y positions are read after
    // this call.
    panel.show();
    EXPECT_LT(panel.views()[0]->y(), panel.views()[1]->y());
    EXPECT_LT(panel.views()[1]->y(), panel.views()[2]->y());

    // The coronal view is turned by -90 degrees about x. The sagittal one is the product of the
    // turns about y and x; these do not commute, so the argument order of the multiplication is
    // part of the expectation.
    double identity[16], rotX[16], rotY[16], sagittal[16];
    hxMatrixIdentity(identity);
    hxMatrixRotation(rotX, HXXAxis, -M_PI / 2.0);
    hxMatrixRotation(rotY, HXYAxis, -M_PI / 2.0);
    hxMatrixMultiply(sagittal, rotY, rotX);
    expectMatrix(panel.renderViews()[0], identity);
    expectMatrix(panel.renderViews()[1], rotX);
    expectMatrix(panel.renderViews()[2], sagittal);
    // The painters come with connectViews(), which has not been called here.
    EXPECT_TRUE(panel.planePaintTools().isEmpty());
}

TEST(MPRNavigationPanel, ConnectViewsInstallsThePlanes)
{
    MPRNavigationPanel panel(QSharedPointer<Study>(), QString(), 0);
    MPROrthoTool tool;
    panel.connectViews(&tool);
    const QVector<MPROrthoPaintTool *> painters = panel.planePaintTools();
    ASSERT_EQ(painters.size(), 3);
    const QColor colours[3] = {Qt::green, Qt::red, Qt::blue};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(painters[i], nullptr);
        // The view files a painter under its tool's id, so looking it up by that id has to give
        // the same object.
        EXPECT_EQ(panel.renderViews()[i]->paintTool(tool.id()), painters[i]);
        ASSERT_EQ(painters[i]->planeCount(), 2);
        // A painter holds the planes of the other two views, not its own. The plane's kind doubles
        // as the index of its view and colour: painter 0 may hold kinds 1 and 2, but not 0.
        for (int k = 0; k < 2; ++k) {
            const MPRPlane plane = painters[i]->plane(k);
            const int j = plane.kind;
            EXPECT_NE(j, i);
            EXPECT_EQ(plane.view, panel.renderViews()[j]);
            EXPECT_EQ(plane.color, colours[j]);
            EXPECT_EQ(plane.state, 0);
        }
    }

    // A crosshair moved in one view shows in the others, and clears there.
    QObject::connect(painters[0], &MPROrthoPaintTool::stateChanged, painters[1],
                     &MPROrthoPaintTool::onControllerToolStateChanged);
    // The connection runs from painter 0 to painter 1. MovingCrosshair in the sender becomes
    // OtherMovesCrosshair in the receiver, while Idle arrives as Idle.
    painters[0]->setState(MPROrthoPaintTool::MovingCrosshair);
    EXPECT_EQ(painters[1]->state(), MPROrthoPaintTool::OtherMovesCrosshair);
    painters[0]->setState(MPROrthoPaintTool::Idle);
    EXPECT_EQ(painters[1]->state(), MPROrthoPaintTool::Idle);
    // Both settings are made on the tool and read back from a painter. Note the sense of the
    // second: visible planes mean hidden handles.
    tool.setCursorMode(2);
    tool.setPlanesVisible(true);
    EXPECT_EQ(painters[2]->cursorMode(), 2);
    EXPECT_TRUE(painters[2]->handlesHidden());
}

// Loads the head CT once for the whole suite. Each test builds its own panel on the shared model,
// so view matrices changed by one test do not reach the next.
class MPRNavigationPanelOnHeadCt : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Without the data both pointers stay null, and SetUp() skips each test.
        if (headCtSeriesFolder().isEmpty())
            return;
        s_devices = setUpCpuDevices();
        s_loaded = loadVolume(headCtSeriesFolder()).release();
    }
    static void TearDownTestSuite()
    {
        // The volume is deleted while the devices still exist. After a skipped suite the pointer
        // is null, which delete accepts.
        delete s_loaded;
        s_loaded = nullptr;
        if (s_devices)
            tearDownCpuDevices(s_devices);
        s_devices = nullptr;
    }
    void SetUp() override
    {
        // The skip stands before the assertions, so that absent data does not count as a failed
        // load.
        ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
        ASSERT_NE(s_loaded, nullptr);
        ASSERT_NE(s_loaded->model, nullptr);
    }

    std::unique_ptr<MPRNavigationPanel> makePanel()
    {
        const QSharedPointer<Series> series = s_loaded->folder.series;
        auto panel = std::make_unique<MPRNavigationPanel>(series->study(), series->seriesInstanceUid(), 0);
        panel->setVolumeModel(s_loaded->model);
        panel->setWindowLevel(WindowLevel(40.0f, 400.0f));
        return panel;
    }

    static FakeRenderDevices *s_devices;
    static LoadedVolume *s_loaded;
};

FakeRenderDevices *MPRNavigationPanelOnHeadCt::s_devices = nullptr;
LoadedVolume *MPRNavigationPanelOnHeadCt::s_loaded = nullptr;

TEST_F(MPRNavigationPanelOnHeadCt, CenterOnPointPutsEverySectionThroughIt)
{
    auto panel = makePanel();
    const QVector3D voxel(90.0f, 140.0f, 75.0f);

    // Not connected yet: the panel says nothing.
    QSignalSpy changed(panel.get(), &MPRNavigationPanel::mprViewMatrixChanged);
    panel->centerOnPoint(QVector3D(100.0f, 100.0f, 60.0f), 0);
    EXPECT_EQ(changed.count(), 0);

    MPROrthoTool tool;
    panel->connectViews(&tool);
    // A signal spy cannot be copied, so the vector holds pointers.
    std::vector<std::unique_ptr<QSignalSpy>> perView;
    for (MPRRenderView *view : panel->renderViews())
        perView.push_back(std::make_unique<QSignalSpy>(view, &VolumeRenderView::modelMatrixChanged));
    panel->centerOnPoint(voxel, 0);
    // One notice per view makes three in all; the single count per view below rules out one view
    // reporting twice in place of another.
    EXPECT_EQ(changed.count(), 3);
    for (const auto &spy : perView)
        EXPECT_EQ(spy->count(), 1);
    for (MPRRenderView *view : panel->renderViews()) {
        // The model-view matrix takes the voxel to eye space, where the section is the plane z =
        // 0. The z component is therefore the voxel's distance from the section.
        double modelView[16];
        ASSERT_EQ(hxGetLayerModelViewMatrix(view->context(), 0, modelView), HXNoError);
        double p[4];
        const double v[4] = {voxel.x(), voxel.y(), voxel.z(), 1.0};
        hxMatrixTransformVector(p, modelView, v);
        EXPECT_NEAR(p[2], 0.0, 1e-6);
    }
    // The three normals are orthogonal.
    const QList<MPRRenderView *> views = panel->renderViews();
    EXPECT_NEAR(QVector3D::dotProduct(views[0]->planeNormal(), views[1]->planeNormal()), 0.0, 1e-6);
    EXPECT_NEAR(QVector3D::dotProduct(views[0]->planeNormal(), views[2]->planeNormal()), 0.0, 1e-6);
    EXPECT_NEAR(QVector3D::dotProduct(views[1]->planeNormal(), views[2]->planeNormal()), 0.0, 1e-6);
}
