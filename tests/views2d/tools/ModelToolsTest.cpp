// Zoom, pan and rotation by mouse on pydicom's CT_small in an image series
// view; rotation through a stand-in of the image viewer form.
#include "ToolEvents.h"
#include "ToolFixtures.h"

#include "DicomFolderScan.h"
#include "RecordingViewer.h"
#include "ModelRotationTool.h"
#include "ModelScalingTool.h"
#include "ModelShiftTool.h"
#include "RenderConfigManager.h"
#include "Series.h"
#include "SettingsStore.h"

#include <cmath>
#include <memory>

using namespace ToolEvents;
using namespace ToolFixtures;

namespace {

::testing::Environment *const s_modelToolsTestEnvironment = ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

// Shows one series of two images side by side, so a test can work on the first cell and check that
// the second follows.
class ModelToolsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SettingsStore *settings = SettingsStore::instance();
        // Two columns, set before the view is built, give each image its own cell.
        settings->setValue(QStringLiteral("View/Image_arrangement/Row_count"), 1);
        settings->setValue(QStringLiteral("View/Image_arrangement/Column_count"), 2);
        RenderConfigManager::setSaveEnabled(false);
        ASSERT_TRUE(RenderConfigManager::createInstance());
        ASSERT_TRUE(m_folder.isValid());
        // The shared series UID keeps both copies in one series. Their own instance UIDs, ending
        // in a or b, and positions at z = 0 and z = 5 keep them apart as two images.
        for (const char *name : { "a.dcm", "b.dcm" })
            ASSERT_TRUE(writeCopy(QDir(m_folder.path()), QString::fromLatin1(name),
                                  { QStringLiteral("(0020,000e)=2.25.815.1"),
                                    QStringLiteral("(0008,0018)=2.25.815.1.") + QLatin1String(name).at(0),
                                    QStringLiteral("(0020,0032)=0\\0\\") + (name[0] == 'a' ? QLatin1String("0") : QLatin1String("5")) }));
        ASSERT_TRUE(DicomUtils::createStudyListByFolder(m_folder.path(), &m_collection, nullptr));
        ASSERT_EQ(m_collection.count(), 1);
        const QSharedPointer<Study> study = m_collection.studyAt(0);
        m_view = std::make_unique<ImageSeriesView>();
        m_view->setSeries(study, study->seriesAt(0)->seriesInstanceUid(), 0);
        m_view->resize(800, 400);
        m_view->show();
        ASSERT_TRUE(waitUntilShown(m_view.get()));
        // The tests use the second cell without checking it again.
        ASSERT_TRUE(m_view->imageView(1));
    }

    void TearDown() override
    {
        // The view goes first, then whatever it left to deleteLater(), while the study collection
        // and the folder still exist.
        m_view.reset();
        runDeferredDeletes();
        SettingsStore *settings = SettingsStore::instance();
        settings->remove(QStringLiteral("View/Image_arrangement/Row_count"));
        settings->remove(QStringLiteral("View/Image_arrangement/Column_count"));
    }

    QTemporaryDir m_folder;
    StudyCollection m_collection;
    std::unique_ptr<ImageSeriesView> m_view;
};

} // namespace

// Ten pixels of vertical movement are one factor of 1.05. From y = 100 to 120 that gives 1.05 to
// the power of -2, about 0.907 of the fitted zoom, in both cells.
TEST_F(ModelToolsTest, ScalingTwentyPixelsDownShrinksEveryImageFromTheFittedZoom)
{
    ModelScalingTool tool;
    ImageView *cell = m_view->imageView(0);
    // A negative zoom stands for fit mode, so the factor really in use has to come from
    // effectiveZoom().
    ASSERT_LT(cell->zoom(), 0.0f);
    const double fitted = cell->effectiveZoom();
    // The press is reported as not handled, yet the tool remembers its position: the next move is
    // measured from it.
    EXPECT_FALSE(press(&tool, cell, QPointF(100, 100)));
    // Two steps before any repaint: they add up all the same.
    EXPECT_TRUE(move(&tool, cell, QPointF(130, 110)));
    // x jumps back by 40 pixels here, which must not count; only y does.
    EXPECT_TRUE(move(&tool, cell, QPointF(90, 120)));
    EXPECT_FALSE(release(&tool, cell, QPointF(90, 120)));
    m_view->grab();
    const double expected = fitted * std::pow(1.05, -2.0);
    EXPECT_NEAR(expected / fitted, 0.907, 0.0005);
    EXPECT_NEAR(cell->effectiveZoom(), expected, 1e-6);
    EXPECT_NEAR(m_view->imageView(1)->effectiveZoom(), expected, 1e-6);

    // Upwards by 10 pixels enlarges by 5 %; sideways changes nothing.
    press(&tool, cell, QPointF(90, 120));
    // From y = 120 to 110 is one step up, hence one factor of 1.05 on top of the zoom reached
    // before.
    move(&tool, cell, QPointF(90, 110));
    move(&tool, cell, QPointF(150, 110));
    m_view->grab();
    EXPECT_NEAR(cell->effectiveZoom(), expected * 1.05, 1e-6);
}

TEST_F(ModelToolsTest, ShiftPansEveryImageByTheMoveWithAClosedHandUntilRelease)
{
    ModelShiftTool tool;
    ImageView *cell = m_view->imageView(0);
    // Out of fit mode: leaving it centres the image again, on whole pixels.
    m_view->setZoom(2.0);
    // Rendering lets the new zoom and its centring take effect before the starting pans are read.
    m_view->grab();
    const QPointF start0 = cell->pan();
    const QPointF start1 = m_view->imageView(1)->pan();
    press(&tool, cell, QPointF(50, 60));
    EXPECT_TRUE(move(&tool, cell, QPointF(57, 49)));
    EXPECT_EQ(cell->cursor().shape(), Qt::ClosedHandCursor);
    // Each move is measured from the one before: (7, -11) and then (3, 1) add up to (10, -10).
    // Measuring from the press every time would count the first step twice.
    EXPECT_TRUE(move(&tool, cell, QPointF(60, 50)));
    EXPECT_EQ(cell->pan() - start0, QPointF(10, -10));
    EXPECT_EQ(m_view->imageView(1)->pan() - start1, QPointF(10, -10));
    EXPECT_EQ(cell->cursor().shape(), Qt::ClosedHandCursor);
    release(&tool, cell, QPointF(60, 50));
    // Qt clears this attribute when a widget's cursor is unset, so the cell has no cursor of its
    // own left, not merely a different shape.
    EXPECT_FALSE(cell->testAttribute(Qt::WA_SetCursor));
}

TEST_F(ModelToolsTest, MovesWithoutTheLeftButtonOrOffImageViewsAreLeftAlone)
{
    RecordingViewer viewer;
    ModelRotationTool rotation(&viewer);
    ModelScalingTool scaling;
    ModelShiftTool shift;
    ImageView *cell = m_view->imageView(0);
    PlainToolView plain;
    ImageView alone;
    m_view->setZoom(2.0);
    m_view->grab();
    const double zoom = cell->effectiveZoom();
    const QPointF pan = cell->pan();
    for (BaseControllerTool *tool : std::initializer_list<BaseControllerTool *>{ &rotation, &scaling, &shift }) {
        // Gives each tool a starting position, which the last check of this test relies on.
        press(tool, cell, QPointF(10, 10));
        EXPECT_FALSE(move(tool, cell, QPointF(300, 300), Qt::RightButton)) << tool->name().toStdString();
        EXPECT_FALSE(move(tool, cell, QPointF(300, 300), Qt::MiddleButton)) << tool->name().toStdString();
        EXPECT_FALSE(move(tool, &plain, QPointF(300, 300))) << tool->name().toStdString();
    }
    // Zoom and pan need the image view inside a series view.
    EXPECT_FALSE(move(&scaling, &alone, QPointF(300, 300)));
    EXPECT_FALSE(move(&shift, &alone, QPointF(300, 300)));
    // Rotation needs the image viewer as its owner.
    ModelRotationTool orphan;
    EXPECT_FALSE(move(&orphan, cell, QPointF(300, 300)));
    EXPECT_EQ(cell->effectiveZoom(), zoom);
    EXPECT_EQ(cell->pan(), pan);
    EXPECT_TRUE(viewer.angles.isEmpty());
    EXPECT_NE(cell->cursor().shape(), Qt::ClosedHandCursor);

    // The refused moves kept the press position: the next step starts there.
    EXPECT_TRUE(move(&shift, cell, QPointF(13, 14)));
    // (13, 14) less the press at (10, 10). Had a refused move to (300, 300) been remembered, the
    // pan would have changed by (-287, -286).
    EXPECT_EQ(cell->pan() - pan, QPointF(3, 4));
}

TEST_F(ModelToolsTest, RotationHandsTheSignedAngleAtTheViewCentre)
{
    RecordingViewer viewer;
    ModelRotationTool tool(&viewer);
    ImageView *cell = m_view->imageView(0);
    // Halves are taken as floating point, so an odd size keeps its true centre.
    const QPointF c(cell->width() / 2.0, cell->height() / 2.0);
    // A quarter turn clockwise on screen (y down), then back.
    press(&tool, cell, c + QPointF(100, 0));
    // From the right of the centre to below it is clockwise on screen, which counts as positive.
    EXPECT_TRUE(move(&tool, cell, c + QPointF(0, 100)));
    EXPECT_TRUE(move(&tool, cell, c + QPointF(100, 0)));
    ASSERT_EQ(viewer.angles.size(), 2);
    EXPECT_NEAR(viewer.angles.at(0), 90.0, 1e-9);
    EXPECT_NEAR(viewer.angles.at(1), -90.0, 1e-9);
    EXPECT_TRUE(cell->isDirty());

    // Along a line through the centre, the centre outside the segment: 0.
    viewer.angles.clear();
    press(&tool, cell, c + QPointF(30, 40));
    // (30, 40) and (90, 120) point the same way from the centre, so only the distance changes.
    EXPECT_TRUE(move(&tool, cell, c + QPointF(90, 120)));
    ASSERT_EQ(viewer.angles.size(), 1);
    EXPECT_EQ(std::fabs(viewer.angles.at(0)), 0.0);

    // Onto the centre and off it again: no direction, so no turn, and never NaN.
    viewer.angles.clear();
    // These moves are handled and remembered although they hand over no angle. That is why the
    // step from (5, 5) to (-5, 5) below gives 90 degrees, from 45 to 135.
    EXPECT_TRUE(move(&tool, cell, c));
    EXPECT_TRUE(move(&tool, cell, c + QPointF(5, 5)));
    EXPECT_TRUE(viewer.angles.isEmpty());
    EXPECT_TRUE(move(&tool, cell, c + QPointF(-5, 5)));
    ASSERT_EQ(viewer.angles.size(), 1);
    EXPECT_NEAR(viewer.angles.at(0), 90.0, 1e-9);
}

// Calls the angle calculation directly, with no view or events, on positions where rounding or a
// missing direction could spoil the result.
TEST(ModelRotationAngle, CollinearAndDegeneratePositionsStayFinite)
{
    const QPointF c(200.5, 150.5);
    const struct
    {
        QPointF last, current;
        double angle; // NaN: no angle
    } cases[] = {
        { c + QPointF(1e-7, 3e-7), c + QPointF(1e3, 3e3), 0.0 },
        { c + QPointF(0.1, 0.1), c + QPointF(123456.7, 123456.7), 0.0 },
        { c + QPointF(10, 0), c + QPointF(-10, 0), 180.0 },
        { c + QPointF(0, 10), c + QPointF(10, 0), -90.0 },
        { c, c + QPointF(10, 0), NAN },
        { c + QPointF(10, 0), c, NAN },
    };
    for (const auto &k : cases) {
        const double angle = ModelRotationTool::rotationAngle(c, k.last, k.current);
        // NaN compares unequal even to itself, so such a case needs its own check.
        if (std::isnan(k.angle)) {
            EXPECT_TRUE(std::isnan(angle));
        } else {
            ASSERT_TRUE(std::isfinite(angle));
            // Compares sizes only, because 180 and -180 degrees are the same half turn. The
            // tolerance leaves room for rounding: an offset of 1e-7 added to 200.5 loses some of
            // its digits.
            EXPECT_NEAR(std::fabs(angle), std::fabs(k.angle), 1e-3);
            // The sign is checked where it carries meaning: from below the centre to its right is
            // a quarter turn anticlockwise, -90.
            if (k.angle < 0) {
                EXPECT_LT(angle, 0.0);
            }
        }
    }
}
