// The MPR marker tool and its painter in the test window on the head CT:
// the fade by depth, the two-coloured segment, picking by radius, dragging
// in the view plane and Ctrl+click navigation.
#include "SectionToolTestSupport.h"

#include "GeometryHelpers.h"
#include "HotkeySettings.h"
#include "MPRMarkerPaintTool.h"
#include "MPRMarkerTool.h"
#include "MarkerData.h"
#include "MPRProjection.h"
#include "VolumeModel.h"

#include <cmath>

using namespace MprTestSupport;
using namespace SectionToolTestSupport;

// Loading the CT is slow work that the tests share: devices and volume are set up once for the
// suite, while window and tool are new for each test. The markers live in the shared model and
// have to be cleared between tests.
class MPRMarkerToolTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Without the CT nothing is loaded and the pointers stay null; SetUp then skips each test
        // before it reaches its asserts on them.
        if (headCtSeriesFolder().isEmpty())
            return;
        s_devices = setUpCpuDevices();
        s_loaded = loadVolume(headCtSeriesFolder()).release();
    }
    static void TearDownTestSuite()
    {
        // The volume goes before the devices it was loaded on.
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
        s_loaded->model->markerData()->clear();
        m_window = makeSectionWindow(s_loaded);
        m_tool = std::make_unique<MPRMarkerTool>(nullptr, 1);
        // Each view needs its own painter to draw the markers and a link to the tool to take part
        // in picking and navigation.
        for (MPRRenderView *view : m_window->panel->renderViews()) {
            view->addPaintTool(m_tool->createPaintTool());
            m_tool->addLinkedView(view);
        }
        m_tool->activate();
        m_tool->setActiveRenderView(m_window->axial());
    }
    void TearDown() override
    {
        // The tool is linked to the window's views, so it is destroyed before them.
        m_tool.reset();
        m_window.reset();
        if (s_loaded && s_loaded->model)
            s_loaded->model->markerData()->clear();
    }

    MPRMarkerPaintTool *painterOf(MPRRenderView *view) const
    {
        // The painter is found under the tool's id, which both share. The cast is unchecked and
        // holds because SetUp registered this tool's painter in the view.
        return static_cast<MPRMarkerPaintTool *>(view->paintTool(m_tool->id()));
    }

    // A marker of the given points in layer 0's model; its index.
    int addMarker(const QList<QVector3D> &points, const QColor &colour, float radius = 3.0f, float lineWidth = 2.0f)
    {
        // Not deleted here: once added, the marker is reached through the model's MarkerData, and
        // clear() there ends its use. New markers go to the end of the list, so the last index is
        // the one just added.
        auto *marker = new Marker3D(MarkerProperties(radius, colour, QString(), lineWidth));
        for (const QVector3D &p : points)
            marker->addPoint(p);
        MarkerData *data = s_loaded->model->markerData();
        data->addMarker(marker);
        return data->markers().size() - 1;
    }

    // Turns a widget position into a point of the volume. A depth of -1 is the section itself, so
    // by default the point lies on it; -0.9 and -1.1 lie on either side.
    QVector3D onAxial(double x, double y, double depth = -1.0) const
    {
        return unprojectFromView(m_window->axial(), QVector3D(float(x), float(y), float(depth)));
    }

    std::unique_ptr<SectionWindow> m_window;
    std::unique_ptr<MPRMarkerTool> m_tool;
    static FakeRenderDevices *s_devices;
    static LoadedVolume *s_loaded;
};

FakeRenderDevices *MPRMarkerToolTest::s_devices = nullptr;
LoadedVolume *MPRMarkerToolTest::s_loaded = nullptr;

TEST_F(MPRMarkerToolTest, IdentityAndShortcuts)
{
    EXPECT_EQ(m_tool->id(), QStringLiteral("E16CEE9E-7207-44C2-8B0A-3024DB0C19C2"));
    EXPECT_EQ(painterOf(m_window->axial())->id(), m_tool->id());
    EXPECT_FALSE(painterOf(m_window->axial())->draw3D());
    EXPECT_EQ(m_tool->shortcut(), HotkeySettings::instance()->keySequence(QStringLiteral("marker_tool")));
    // The second constructor argument selects the kind of marker: 1 takes the point marker's
    // shortcut, 2 the line marker's.
    MPRMarkerTool lines(nullptr, 2);
    EXPECT_EQ(lines.shortcut(), HotkeySettings::instance()->keySequence(QStringLiteral("line_marker_tool")));
}

TEST_F(MPRMarkerToolTest, PointMarkerFadesByDepth)
{
    MPRRenderView *axial = m_window->axial();
    MPRMarkerPaintTool *painter = painterOf(axial);
    // The factor is a percentage for QColor::darker: 100 leaves the colour as it is, 140 divides
    // its brightness by 1.4, which takes a green of 200 to about 143.
    EXPECT_EQ(painter->fadeFactor(-0.9), 140);
    EXPECT_EQ(painter->fadeFactor(-1.0), 100);

    const QColor colour(0, 200, 0);
    const float radius = 8.0f;
    // Pixels per voxel over millimetres per voxel gives pixels per millimetre, so r is the 8 mm
    // radius on the screen. It must exceed 6 for the probe 4 pixels inside the rim to stay clear
    // of the centre.
    const double s = axial->pixelsPerUnit(0) / s_loaded->model->voxelSpacingX();
    const double r = radius * s;
    ASSERT_GT(r, 6.0);
    // Depths up to 0.009 from the section keep the full colour and the two-pixel outline. At 0.02
    // the marker is slightly darker with a thin outline, and at 0.1 it is darkened by 140 on
    // either side.
    const struct
    {
        double depth;
        QColor expected;
        int outline;
    } cases[] = {{-1.0, colour, 2},          {-1.009, colour, 2},          {-0.991, colour, 2},
                 {-0.9, colour.darker(140), 1}, {-1.1, colour.darker(140), 1}, {-0.98, colour.darker(109), 1}};
    for (const auto &c : cases) {
        s_loaded->model->markerData()->clear();
        addMarker({onAxial(150, 140, c.depth)}, colour, radius);
        const QImage image = paintOver(painter, axial, Qt::white);
        EXPECT_EQ(image.pixel(150, 140), c.expected.rgb()) << c.depth;
        // Full colour inside the radius, a black rim, nothing beyond.
        EXPECT_EQ(image.pixel(int(150 + r) - 4, 140), c.expected.rgb()) << c.depth;
        EXPECT_EQ(image.pixel(int(150 + r) + 4, 140), qRgb(255, 255, 255)) << c.depth;
        // The rim's width: over a background of the fill's own colour only
        // the black outline darkens the row.
        const QImage rim = paintOver(painter, axial, c.expected);
        // Each pixel adds the share of green it has lost, so smoothed edges count in part: 100
        // left of 200 adds 0.5. The sum along the row from the centre outwards is the outline's
        // width in pixels.
        double width = 0.0;
        for (int x = 150; x < int(150 + r) + 6; ++x)
            width += double(c.expected.green() - qGreen(rim.pixel(x, 140))) / c.expected.green();
        EXPECT_NEAR(width, c.outline, 0.3) << c.depth;
    }
}

TEST_F(MPRMarkerToolTest, SegmentsUseTheTightLimitAndSplitAtTheCrossing)
{
    MPRRenderView *axial = m_window->axial();
    const QColor colour(0, 0, 255);
    Marker3D marker(MarkerProperties(1.0f, colour, QString(), 2.0f));
    // Draws one segment along row 100 from x = 40 to x = 240 on black, without a view, and returns
    // the colour at x. The painter is ended before the pixel is read, so the drawing is complete.
    auto segmentColour = [&](float depthA, float depthB, int x) -> QRgb {
        QImage image(axial->size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        MPRMarkerPaintTool::drawMarkerSegment(QVector3D(40, 100, depthA), QVector3D(240, 100, depthB), &marker,
                                              &painter);
        painter.end();
        return image.pixel(x, 100);
    };
    // Within 0.01 but not within 1e-6 of the section: dark.
    EXPECT_EQ(segmentColour(-0.995f, -0.995f, 140), colour.darker(200).rgb());
    EXPECT_EQ(segmentColour(-1.0f, -1.0f, 140), colour.rgb());
    // Crossing at x = 140: bright on the section's side, dark beyond.
    EXPECT_EQ(segmentColour(-1.2f, -0.8f, 100), colour.rgb());
    EXPECT_EQ(segmentColour(-1.2f, -0.8f, 138), colour.rgb());
    EXPECT_EQ(segmentColour(-1.2f, -0.8f, 142), colour.darker(200).rgb());
    EXPECT_EQ(segmentColour(-1.2f, -0.8f, 200), colour.darker(200).rgb());

    // A line marker painted through the painter: the two colours on screen.
    addMarker({onAxial(40, 100, -1.2), onAxial(240, 100, -0.8)}, colour, 1.0f, 2.0f);
    const QImage image = paintOver(painterOf(axial), axial);
    EXPECT_EQ(image.pixel(100, 100), colour.rgb());
    EXPECT_EQ(image.pixel(200, 100), colour.darker(200).rgb());
}

TEST_F(MPRMarkerToolTest, PickByRadiusAndDragInTheViewPlane)
{
    MPRRenderView *axial = m_window->axial();
    // Without a marker there is no radius to pick by, and the tolerance is 0.
    const double r = m_tool->pickTolerance(0, nullptr, 0);
    EXPECT_EQ(r, 0.0);
    const int j = addMarker({onAxial(100, 100), onAxial(200, 180, -0.9)}, Qt::yellow, 3.0f);
    Marker3D *marker = s_loaded->model->markerData()->marker(j);
    const double tolerance = m_tool->pickTolerance(0, marker, 0);
    EXPECT_NEAR(tolerance, axial->pixelsPerUnit(0) * 3.0 / s_loaded->model->voxelSpacingX(), 1e-9);
    // Half a pixel inside the radius hits, half a pixel outside misses. The second point can be
    // picked too, although it lies off the section at -0.9.
    EXPECT_EQ(m_tool->markerAt(QPointF(100 + tolerance - 0.5, 100)).marker, j);
    EXPECT_EQ(m_tool->markerAt(QPointF(100 + tolerance + 0.5, 100)).marker, -1);
    EXPECT_EQ(m_tool->markerPointAt(QPointF(200, 180 + tolerance - 0.5), 0, marker), 1);
    EXPECT_EQ(m_tool->markerPointAt(QPointF(5, 5), 0, marker), -1);

    // The off-section point dragged: it keeps its depth, the other point stays.
    const QVector3D other = marker->points().at(0);
    // The move is given the marker and a mouse position but no point index; the selected point is
    // the one that moves. The mouse supplies only x and y, so the depth has to come from the point
    // itself.
    marker->setSelectedPoint(1);
    m_tool->moveMarkerPoint(j, 0, QPointF(230, 150));
    const QVector3D moved = projectToView(axial, marker->points().at(1));
    EXPECT_NEAR(moved.x(), 230.0, 1e-2);
    EXPECT_NEAR(moved.y(), 150.0, 1e-2);
    EXPECT_NEAR(moved.z(), -0.9, 1e-4);
    EXPECT_EQ(marker->points().at(0), other);
}

TEST_F(MPRMarkerToolTest, CtrlClickNavigatesOnlyOnAMarker)
{
    MPRRenderView *axial = m_window->axial();
    const QVector3D point = onAxial(120, 160);
    addMarker({point}, Qt::yellow, 3.0f);
    // A point's depth in a view changes when that view's section moves, so these values reveal
    // whether a click has navigated.
    const QVector<QVector3D> depthsBefore = {projectToView(m_window->coronal(), point),
                                             projectToView(m_window->sagittal(), point)};
    EXPECT_FALSE(sendMouse(*m_tool, axial, QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton,
                           Qt::ControlModifier));
    EXPECT_EQ(projectToView(m_window->coronal(), point), depthsBefore[0]);
    EXPECT_EQ(s_loaded->model->markerData()->markers().size(), 1);
    // One pixel beside the marker is still within its radius. Afterwards the point has depth -1 in
    // each view, so the sections all pass through it, and the marker count shows that Ctrl+click
    // places no new one.
    EXPECT_TRUE(sendMouse(*m_tool, axial, QEvent::MouseButtonPress, QPointF(121, 160), Qt::LeftButton,
                          Qt::ControlModifier));
    for (MPRRenderView *view : m_window->panel->renderViews())
        EXPECT_NEAR(projectToView(view, point).z(), -1.0, 1e-3);
    EXPECT_EQ(s_loaded->model->markerData()->markers().size(), 1);
}

TEST_F(MPRMarkerToolTest, MarkersBelongToTheModel)
{
    // Placed by a click in the axial view.
    MPRRenderView *axial = m_window->axial();
    // A newly placed marker takes its radius and colour from these settings, so they are set
    // before the click; the colour is looked for on the screen at the end.
    SettingsStore::instance()->setValue(QStringLiteral("Volume/Marker_radius"), 3.0f);
    SettingsStore::instance()->setValue(QStringLiteral("Volume/Marker_color"), QColor(255, 128, 0));
    EXPECT_TRUE(sendMouse(*m_tool, axial, QEvent::MouseButtonPress, QPointF(150, 140)));
    sendMouse(*m_tool, axial, QEvent::MouseButtonRelease, QPointF(150, 140));
    ASSERT_EQ(s_loaded->model->markerData()->markers().size(), 1);
    const QVector3D point = s_loaded->model->markerData()->marker(0)->points().at(0);
    EXPECT_NEAR(projectToView(axial, point).z(), -1.0, 1e-4);

    // Seen on the other sections once they pass through it, and in a second window on the same model.
    for (MPRRenderView *view : m_window->panel->renderViews())
        moveSectionToPoint(point, view);
    auto second = makeSectionWindow(s_loaded);
    // This tool is given no marker of its own, so what its painters show can only come from the
    // shared model. Declared after the window, it is also destroyed before it, as in TearDown.
    MPRMarkerTool secondTool(nullptr, 1);
    for (MPRRenderView *view : second->panel->renderViews()) {
        view->addPaintTool(secondTool.createPaintTool());
        moveSectionToPoint(point, view);
    }
    for (MPRRenderView *view : {m_window->coronal(), m_window->sagittal(), second->axial(), second->coronal()}) {
        // Looking up the second window's painters by the first tool's id works because both tools
        // have the same id.
        auto *painter = static_cast<MPRMarkerPaintTool *>(view->paintTool(m_tool->id()));
        const QVector3D q = projectToView(view, point);
        const QImage image = paintOver(painter, view);
        EXPECT_EQ(image.pixel(int(std::lround(q.x())), int(std::lround(q.y()))), qRgb(255, 128, 0));
    }
}
