#include "EllipseROIShape.h"
#include "PointRoiShape.h"
#include "PolygonROIShape.h"
#include "RectangleROIShape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>

namespace {

const double kPi = 3.14159265358979323846;

qint64 pixelCount(const RoiShape &shape)
{
    qint64 count = 0;
    const QPair<int, int> rows = shape.rowRange();
    for (int row = rows.first; row <= rows.second; ++row)
        for (const RoiSpan &span : shape.rowSpans(row))
            count += span.second - span.first + 1;
    return count;
}

std::unique_ptr<RoiShape> rectangle(const QRectF &rect)
{
    auto shape = std::make_unique<RectangleROIShape>();
    shape->setRect(rect);
    return shape;
}

std::unique_ptr<RoiShape> ellipse(const QRectF &rect)
{
    auto shape = std::make_unique<EllipseROIShape>();
    shape->setRect(rect);
    return shape;
}

std::unique_ptr<RoiShape> polygon(const QVector<QPointF> &vertices)
{
    auto shape = std::make_unique<PolygonROIShape>();
    shape->setVertices(vertices);
    return shape;
}

} // namespace

TEST(RoiShapes, PixelsAreaAndPerimeterOfEachFigure)
{
    struct Case
    {
        const char *name;
        std::function<std::unique_ptr<RoiShape>()> make;
        QPair<int, int> rows;
        qint64 pixels;
        double area;
        double perimeter;
        double tolerance;
    };
    const QVector<QPointF> box = { { 2, 3 }, { 12, 3 }, { 12, 7 }, { 2, 7 } };
    QVector<QPointF> reversed = box;
    std::reverse(reversed.begin(), reversed.end());
    const Case cases[] = {
        // Rows 5 to 8 and columns 10 to 20 by their integer coordinates.
        { "rectangle", [] { return rectangle(QRectF(QPointF(10.4, 5.2), QPointF(20.7, 8.9))); }, { 5, 8 }, 44,
          10.3 * 3.7, 2 * 10.3 + 2 * 3.7, 1e-9 },
        { "rectangle of equal points", [] { return rectangle(QRectF(QPointF(3.6, 4.2), QPointF(3.6, 4.2))); },
          { 4, 4 }, 1, 0.0, 0.0, 0.0 },
        { "ellipse 10 x 10", [] { return ellipse(QRectF(0, 0, 10, 10)); }, { 0, 10 }, -1, 25 * kPi, 10 * kPi,
          1e-4 },
        // A flat ellipse: t is NaN or ±1 on every row, one pixel per row.
        { "ellipse of height 0", [] { return ellipse(QRectF(QPointF(2, 5.5), QPointF(12, 5.5))); }, { 5, 5 }, 1,
          0.0, (30 - std::sqrt(300.0)) * kPi / 2, 1e-4 },
                // Rows of the rounded bounding rectangle, whose bottom is QRect's.
        { "polygon 10 x 4", [box] { return polygon(box); }, { 3, 6 }, -1, 40.0, 28.0, 1e-9 },
        { "polygon 10 x 4 reversed", [reversed] { return polygon(reversed); }, { 3, 6 }, -1, 40.0, 28.0, 1e-9 },
        { "collinear polygon", [] { return polygon({ { 1, 1 }, { 5, 5 }, { 9, 9 } }); }, { 1, 8 }, -1, 0.0,
          2 * std::sqrt(128.0), 1e-5 },
    };
    for (const Case &c : cases) {
        const std::unique_ptr<RoiShape> shape = c.make();
        EXPECT_EQ(shape->rowRange(), c.rows) << c.name;
        if (c.pixels >= 0) {
            EXPECT_EQ(pixelCount(*shape), c.pixels) << c.name;
        }
        EXPECT_NEAR(shape->area(), c.area, c.tolerance * std::max(1.0, c.area)) << c.name;
        EXPECT_NEAR(shape->perimeter(), c.perimeter, c.tolerance * std::max(1.0, c.perimeter)) << c.name;
        // Equal spacings scale the perimeter alone.
        EXPECT_NEAR(shape->scaledPerimeter(0.5, 0.5), 0.5 * shape->perimeter(), 1e-5 * (1 + shape->perimeter()))
            << c.name;
    }
}

TEST(RoiShapes, EllipseRowsAndPolygonInsideRule)
{
    const std::unique_ptr<RoiShape> circle = ellipse(QRectF(0, 0, 10, 10));
    // The top row lies above the curve and still gives the centre column.
    EXPECT_EQ(circle->rowSpans(0), QVector<RoiSpan>({ RoiSpan(5, 5) }));
    EXPECT_EQ(circle->rowSpans(5), QVector<RoiSpan>({ RoiSpan(0, 10) }));
    EXPECT_EQ(circle->bounds(), QRect(0, 0, 10, 10));

    // A five-pointed star in one stroke: its centre is outside by the odd-even rule.
    QVector<QPointF> star;
    for (int i = 0; i < 5; ++i) {
        const double angle = -kPi / 2 + i * 4 * kPi / 5;
        star.append(QPointF(50.3 + 40 * std::cos(angle), 50.3 + 40 * std::sin(angle)));
    }
    const std::unique_ptr<RoiShape> stroke = polygon(star);
    auto inside = [&stroke](int column, int row) {
        for (const RoiSpan &span : stroke->rowSpans(row))
            if (span.first <= column && span.second >= column)
                return true;
        return false;
    };
    EXPECT_FALSE(inside(50, 50));
    EXPECT_TRUE(inside(50, 20));

    // Runs cut to the image's columns are the runs of the whole row, cut.
    for (int row : { 15, 50, 70 }) {
        QVector<RoiSpan> cut;
        for (const RoiSpan &span : stroke->rowSpans(row)) {
            const RoiSpan inside(std::max(span.first, 30), std::min(span.second, 60));
            if (inside.first <= inside.second)
                cut.append(inside);
        }
        EXPECT_EQ(stroke->rowSpansWithin(row, 30, 60), cut) << row;
    }

    PointRoiShape point;
    point.setPoint(QPointF(10.7, 5.2));
    EXPECT_EQ(point.rowRange(), qMakePair(5, 5));
    EXPECT_EQ(point.rowSpans(5), QVector<RoiSpan>({ RoiSpan(10, 10) }));
    EXPECT_EQ(point.bounds(), QRect(QPoint(11, 5), QPoint(11, 5)));
    EXPECT_EQ(point.area(), 0.0);
    EXPECT_EQ(point.perimeter(), 0.0);
}

TEST(RoiShapes, PerimeterOnPixelsThatAreNotSquare)
{
    const double sx = 0.8;
    const double sy = 0.5;
    EXPECT_NEAR(rectangle(QRectF(0, 0, 100, 40))->scaledPerimeter(sx, sy), 200.0, 1e-9);
    // Edge by edge: a right triangle with legs 30 and 40 mm.
    EXPECT_NEAR(polygon({ { 0, 0 }, { 37.5, 0 }, { 0, 80 } })->scaledPerimeter(sx, sy), 30 + 40 + 50, 1e-4);
    // An ellipse whose axes become equal in millimetres is a circle.
    EXPECT_NEAR(ellipse(QRectF(0, 0, 25, 40))->scaledPerimeter(sx, sy), 20 * kPi, 1e-3);

    // Far outside any image the conversions saturate instead of overflowing.
    const std::unique_ptr<RoiShape> far = rectangle(QRectF(QPointF(-1e12, 0), QPointF(1e12, 1)));
    EXPECT_EQ(far->rowSpans(0), QVector<RoiSpan>({ RoiSpan(INT_MIN, INT_MAX) }));
}
