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

#include <gtest/gtest.h>

#include <QSet>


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

    QSet<QString> ids;
    for (int i = 0; i < view.paintToolCount(); ++i)
        ids.insert(view.paintTool(i)->id());
    EXPECT_EQ(ids.size(), 14);
    EXPECT_NE(view.paintTool(QStringLiteral("27AAC550-DF43-4AE5-851A-8D539A214252")), nullptr);
    EXPECT_NE(view.paintTool(QStringLiteral("4AEDB9AE-47DB-478D-A531-099D1B543EA5")), nullptr);
}

TEST(PaintToolsTest, LoadHookStandIn)
{
    EXPECT_EQ(createSeriesLoadHook(), nullptr);
}
