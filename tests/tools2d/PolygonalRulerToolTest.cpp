/*
 * Plays mouse input against a polygonal ruler and compares the path's points, length text, label
 * place and footnote anchor with values worked out by hand. Left presses place points, moves carry
 * the pending one, and a right press ends the path; on a finished path a right press opens the
 * menu whose entry menuChoice selects. Label boxes are read after paintedTexts(), which is
 * therefore also called where its result is ignored.
 */
#include "DistanceToolFixture.h"
#include "PolygonalRulerPaintTool.h"
#include "PolygonalRulerTool.h"

#include <cmath>

using PolygonalRulerTest = DistanceToolTest<PolygonalRulerTool, PolygonalRulerPaintTool>;
TEST_F(PolygonalRulerTest, PathLengthAndLabelPlace)
{
    // Two clicks and a right click: 30 px and 40 px.
    send('p', QPointF(10, 10));
    send('m', QPointF(40, 10));
    send('r', QPointF(40, 10));
    Points2DModel *path = painter->objects().value(0).object;
    ASSERT_NE(path, nullptr);
    // Two points: placed like a ruler's.
    paintedTexts();
    EXPECT_NEAR(painter->labelBox(path).center().x(), 25, 1.0);
    send('p', QPointF(40, 10));
    send('m', QPointF(40, 50));
    EXPECT_TRUE(send('p', QPointF(40, 50), Qt::RightButton));
    EXPECT_EQ(path->state(), 3);
    EXPECT_EQ(path->points(), QVector<QPointF>({ QPointF(10, 10), QPointF(40, 10), QPointF(40, 50) }));
    // The horizontal leg of 30 px and the vertical one of 40 px add up to 70; at 0.5 mm per pixel
    // the same path reads 35.00 mm below.
    EXPECT_EQ(paintedTexts(), QStringList("70 px"));
    // Three points: at the last one.
    EXPECT_EQ(path->labelAnchor(), QPointF(40, 50));
    view->setSpacing(0.5);
    EXPECT_EQ(paintedTexts(), QStringList("35.00 mm"));

    // The footnote goes to the nearest point of the path.
    EXPECT_EQ(painter->footnoteAnchor(view->viewportInfo(), path, QPointF(45, 5)), QPointF(40, 10));
}

TEST_F(PolygonalRulerTest, InsertAndRemovePointsFromTheMenu)
{
    send('p', QPointF(10, 10));
    send('m', QPointF(40, 10));
    send('r', QPointF(40, 10));
    send('p', QPointF(40, 10));
    send('m', QPointF(40, 50));
    send('p', QPointF(40, 50), Qt::RightButton);
    // A guarded pointer, because the test ends by checking that the object has been destroyed; a
    // plain pointer could not show that.
    QPointer<Points2DModel> path = painter->objects().value(0).object;
    ASSERT_TRUE(path);
    paintedTexts();
    const QString base[] = { QStringLiteral("Remove object"), QStringLiteral("Set render params") };

    menuChoice = QStringLiteral("Insert point");
    // The press is 2 px off the first segment, which runs along y = 10. The new point takes the
    // pressed position itself, not its projection, and goes between the ends of that segment.
    send('p', QPointF(25, 12), Qt::RightButton);
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus.last(), QStringList({ base[0], base[1], QStringLiteral("Insert point") }));
    EXPECT_EQ(path->points(),
              QVector<QPointF>({ QPointF(10, 10), QPointF(25, 12), QPointF(40, 10), QPointF(40, 50) }));

    // The label box hits the object but no segment: nothing is inserted.
    const QRect box = painter->labelBox(path);
    ASSERT_GT(box.width(), 20);
    send('p', QPointF(box.right() - 2, box.center().y()), Qt::RightButton);
    EXPECT_EQ(menus.last().last(), QStringLiteral("Insert point"));
    EXPECT_EQ(path->pointCount(), 4);

    // Removing the inner point (40, 10) joins its neighbours.
    menuChoice = QStringLiteral("Remove point");
    send('p', QPointF(40, 10), Qt::RightButton);
    EXPECT_EQ(menus.last(), QStringList({ base[0], base[1], QStringLiteral("Remove point") }));
    EXPECT_EQ(path->points(), QVector<QPointF>({ QPointF(10, 10), QPointF(25, 12), QPointF(40, 50) }));
    EXPECT_EQ(path->currentPoint(), -1);
    // The legs are sqrt(229), about 15.13, and sqrt(1669), about 40.85; their sum of 55.99 is
    // shown as 56 px.
    EXPECT_EQ(paintedTexts(), QStringList(QString::number(std::hypot(15, 2) + std::hypot(15, 38), 'f', 0) + " px"));

    // The path that loses its last point leaves the paint tool.
    for (const QPointF &point : { QPointF(40, 50), QPointF(25, 12), QPointF(10, 10) })
        send('p', point, Qt::RightButton);
    EXPECT_EQ(painter->objectCount(), 0);
    EXPECT_TRUE(paintedTexts().isEmpty());
    // The painter drops the empty path at once, but its deletion is only posted, so the guarded
    // pointer is checked after the flush.
    flushDeletes();
    EXPECT_FALSE(path);
}

TEST_F(PolygonalRulerTest, DraggedLabelOfAPathCutToOnePointStandsAtThatPoint)
{
    send('p', QPointF(10, 10));
    send('m', QPointF(60, 10));
    send('r', QPointF(60, 10));
    send('p', QPointF(60, 10));
    send('m', QPointF(60, 60));
    send('p', QPointF(60, 60), Qt::RightButton);
    Points2DModel *path = painter->objects().value(0).object;
    ASSERT_NE(path, nullptr);
    paintedTexts();
    const QRect box = painter->labelBox(path);
    drag(box.center(), box.center() + QPoint(30, 5));
    // A finite value shows that the drag took hold of the label; otherwise the checks below would
    // only see its default place.
    ASSERT_TRUE(std::isfinite(path->labelAlong()));

    // The label follows the chord from the first to the last point.
    menuChoice = QStringLiteral("Remove point");
    send('p', QPointF(60, 10), Qt::RightButton);
    paintedTexts();
    const QPointF placed = RulerPaintTool::labelPoint(path, path->labelAlong(), path->labelAcross());
    EXPECT_NEAR(path->labelAnchor().x(), placed.x(), 1.0);
    EXPECT_NEAR(path->labelAnchor().y(), placed.y(), 1.0);

    // With one point left the chord has no length and no direction to measure along, so the label
    // has to fall back to the point itself.
    send('p', QPointF(10, 10), Qt::RightButton);
    ASSERT_EQ(path->points(), QVector<QPointF>({ QPointF(60, 60) }));
    EXPECT_EQ(paintedTexts(), QStringList("0 px"));
    EXPECT_EQ(path->labelAnchor(), QPointF(60, 60));
}
