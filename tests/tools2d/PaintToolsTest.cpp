/*
 * Checks three separate contracts of the 2D tool widgets: painters added to one view can be told
 * apart by id, the series load hook linked into this test program is null, and a press on a title
 * widget is both signalled and seen by the widget under it. The tests share no state, and each
 * builds what it needs and drives it directly.
 */
#include "ArrowPaintTool.h"
#include "BaseToolView.h"
#include "CobbAnglePaintTool.h"
#include "CornerPaintTool.h"
#include "OrientationsPaintTool.h"
#include "PointValuePaintTool.h"
#include "ROIEllipsePaintTool.h"
#include "ROIPolygonPaintTool.h"
#include "ROIRectanglePaintTool.h"
#include "RulerPaintTool.h"
#include "ScalePaintTool.h"
#include "SeriesLinkagePaintTool.h"
#include "SeriesLoadHook.h"
#include "TextPaintTool.h"
#include "TitleWidget.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QSet>
#include <QSignalSpy>
#include <QTest>


// The painters every image cell carries, in the cell's order: a view keeps at
// most one painter per id, so each must have its own, the ROI and plain
// variants of one shape included.
TEST(PaintToolsTest, TheFourteenCellPaintersHaveDistinctIds)
{
    BaseToolView view;
    view.addPaintTool(new OrientationsPaintTool(nullptr));
    view.addPaintTool(new SeriesLinkagePaintTool(nullptr));
    view.addPaintTool(new ScalePaintTool(nullptr));
    view.addPaintTool(new ArrowPaintTool(nullptr));
    view.addPaintTool(new ROIPolygonPaintTool(nullptr, false));
    view.addPaintTool(new ROIEllipsePaintTool(nullptr, false));
    view.addPaintTool(new CornerPaintTool(nullptr));
    view.addPaintTool(new RulerPaintTool(nullptr));
    view.addPaintTool(new PointValuePaintTool(nullptr));
    view.addPaintTool(new ROIRectanglePaintTool(nullptr, true));
    view.addPaintTool(new ROIEllipsePaintTool(nullptr, true));
    view.addPaintTool(new ROIPolygonPaintTool(nullptr, true));
    view.addPaintTool(new TextPaintTool(nullptr));
    view.addPaintTool(new CobbAnglePaintTool(nullptr));
    EXPECT_EQ(view.paintToolCount(), 14);

    // A second check that does not depend on how the view treats a repeated id: equal strings
    // collapse in the set, so 14 entries mean 14 different ids.
    QSet<QString> ids;
    for (int i = 0; i < view.paintToolCount(); ++i)
        ids.insert(view.paintTool(i)->id());
    EXPECT_EQ(ids.size(), 14);
    // The two ids belong to the ROI and the plain polygon painter, built above with true and
    // false, so lookup by id has to find both variants side by side.
    EXPECT_NE(view.paintTool(QStringLiteral("27AAC550-DF43-4AE5-851A-8D539A214252")), nullptr);
    EXPECT_NE(view.paintTool(QStringLiteral("4AEDB9AE-47DB-478D-A531-099D1B543EA5")), nullptr);
}

TEST(PaintToolsTest, LoadHookStandIn)
{
    EXPECT_EQ(createSeriesLoadHook(), nullptr);
}

namespace {

// The cell below a title bar: it selects itself on a press.
class PressCountingWidget : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

} // namespace

TEST(PaintToolsTest, TitlePressAnnouncesItselfAndReachesTheCellBelow)
{
    PressCountingWidget cell;
    auto *title = new TitleWidget(&cell);
    title->resize(100, 20);
    QSignalSpy clicked(title, &TitleWidget::clicked);
    // The press goes to the title, not to the cell, and (10, 10) lies inside its 100 x 20 area.
    // The cell's counter can therefore rise only if the title lets the press through to its
    // parent.
    QTest::mousePress(title, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(cell.presses, 1);
}
