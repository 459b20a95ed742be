/*
 * Checks the figures that a rectangle tool attaches to a drawn region against values worked out
 * separately from a synthetic ramp image. The tests place finished objects on a tool that belongs
 * to a view with image layers, then read the statistics attached for a layer or ask the tool for
 * its values or a histogram. Layers and location are set on the view before an object is placed,
 * because the expected figures depend on both.
 */
#include "Points2DModel.h"
#include "RecordingPaintDevice.h"
#include "ROIRectanglePaintTool.h"
#include "RoiStatistics.h"
#include "RoiTestView.h"
#include "PostedDeletes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>

#include <cmath>
#include <memory>
#include <numeric>

namespace {

// Reference figures for a list of values. With no values they all stay 0, which the tests also
// expect of a region that yields no grey values.
struct Moments
{
    qint64 count = 0;
    double minimum = 0, maximum = 0, mean = 0, deviation = 0;
};

Moments moments(const QVector<double> &values)
{
    Moments m;
    m.count = values.size();
    if (values.isEmpty())
        return m;
    m.minimum = *std::min_element(values.begin(), values.end());
    m.maximum = *std::max_element(values.begin(), values.end());
    m.mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
    double squares = 0;
    for (double v : values)
        squares += (v - m.mean) * (v - m.mean);
    // Divides by n, not n - 1, so a single value gives a deviation of 0 and not 0 / 0.
    m.deviation = std::sqrt(squares / values.size());
    return m;
}

class RoiToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        view = std::make_unique<RoiTestView>();
        view->setLayers({ { rampImage(QSize(20, 10)), QStringLiteral("HU"), QPointF() } });
        rectangles = new ROIRectanglePaintTool(nullptr, true);
        view->addPaintTool(rectangles);
    }
    void TearDown() override
    {
        view.reset();
        flushDeletes();
    }

    // A complete object placed on the view at its current location.
    Points2DModel *place(BaseROITool *tool, const QVector<QPointF> &points)
    {
        auto *object = new Points2DModel(OverlayRenderParams());
        for (const QPointF &point : points)
            object->appendPoint(point);
        // State 3 marks the object complete. Points and state are set before the tool gets the
        // object, and the tests read the statistics straight after objectChanged.
        object->setState(3);
        tool->addObject(object);
        tool->objectChanged(object);
        return object;
    }

    static const RoiStatistics *statistics(const Points2DModel *object, int layer)
    {
        return dynamic_cast<const RoiStatistics *>(object->attachment(layer));
    }

    std::unique_ptr<RoiTestView> view;
    ROIRectanglePaintTool *rectangles = nullptr;
};

// The ramp's values x + 100 y over the given columns and rows, clipped to it.
QVector<double> rampValues(int x0, int x1, int y0, int y1, double slope = 1, double intercept = 0)
{
    // Both ends are inclusive and values go row by row: rampValues(0, 1, 0, 1) gives 0, 1, 100,
    // 101.
    QVector<double> values;
    for (int y = std::max(y0, 0); y <= std::min(y1, 9); ++y)
        for (int x = std::max(x0, 0); x <= std::min(x1, 19); ++x)
            values.append(slope * (x + 100 * y) + intercept);
    return values;
}

} // namespace

TEST_F(RoiToolTest, StatisticsOfRegionsInsideAcrossAndOutsideTheImage)
{
    struct Case
    {
        const char *name;
        QPointF from, to;
        QVector<double> values;
        double area, perimeter;
    };
    // Pixels are counted by integer coordinates, geometry is not rounded: 2.5 to 4.2 by 3.9 to 5.1
    // covers columns 2 to 4 and rows 3 to 5, nine values, but has an area of 1.7 * 1.2 = 2.04.
    // Geometry is not clipped to the image either, so the region outside it still measures 10 * 20
    // = 200.
    const Case cases[] = {
        { "inside", { 2.5, 3.9 }, { 4.2, 5.1 }, rampValues(2, 4, 3, 5), 1.7 * 1.2, 2 * 1.7 + 2 * 1.2 },
        { "dragged backwards", { 4.2, 5.1 }, { 2.5, 3.9 }, rampValues(2, 4, 3, 5), 1.7 * 1.2, 2 * 1.7 + 2 * 1.2 },
        { "across the corner", { -5, -5 }, { 1, 1 }, rampValues(0, 1, 0, 1), 36, 24 },
        { "wholly outside", { 50, 50 }, { 60, 70 }, {}, 200, 60 },
        { "one pixel", { 7.5, 2.5 }, { 7.5, 2.5 }, rampValues(7, 7, 2, 2), 0, 0 },
        // Dragged to 110 000 x 120 000: the whole image, without a buffer of that size.
        { "far beyond", { -100000, -100000 }, { 110000, 120000 }, rampValues(0, 19, 0, 9), 210000.0 * 220000.0,
          2 * 210000.0 + 2 * 220000.0 },
    };
    for (const Case &c : cases) {
        const RoiStatistics *s = statistics(place(rectangles, { c.from, c.to }), 0);
        ASSERT_NE(s, nullptr) << c.name;
        const Moments m = moments(c.values);
        // Objects of earlier cases stay on the tool, so this count matches only if collectValues
        // reads the region placed last, not all of them.
        EXPECT_EQ(rectangles->collectValues(0).size(), m.count) << c.name;
        EXPECT_EQ(s->values[RoiStatistics::Minimum], m.minimum) << c.name;
        EXPECT_EQ(s->values[RoiStatistics::Maximum], m.maximum) << c.name;
        EXPECT_NEAR(s->values[RoiStatistics::Mean], m.mean, 1e-9) << c.name;
        EXPECT_NEAR(s->values[RoiStatistics::Deviation], m.deviation, 1e-6 * (1 + m.deviation)) << c.name;
        EXPECT_NEAR(s->values[RoiStatistics::Area], c.area, 1e-9 * (1 + c.area)) << c.name;
        EXPECT_NEAR(s->values[RoiStatistics::Perimeter], c.perimeter, 1e-9 * (1 + c.perimeter)) << c.name;
    }
}

TEST_F(RoiToolTest, FormatsRescaleAndColourLayers)
{
    struct Case
    {
        const char *name;
        RasterImage image;
        QVector<double> values;
    };
    RasterImage bytes(QSize(4, 4), RasterImage::Signed8, 2.0f, -10.0f);
    // -100 * 2 - 10 = -210 and 100 * 2 - 10 = 190; the region's two unset pixels hold 0 and give
    // -10.
    bytes.setValue(1, 1, 0, -100);
    bytes.setValue(2, 1, 0, 100);
    // A slope of 0 counts as 1.
    RasterImage flat(QSize(4, 4), RasterImage::Unsigned16, 0.0f, 5.0f);
    flat.setValue(1, 1, 0, 60000);
    // The region from (1, 1) to (2, 2) covers four pixels. In the 8-bit ramp they reach 202 at
    // most; row 3 starts at 300, beyond a byte, and stays outside.
    const Case cases[] = {
        { "signed 8-bit, slope 2, intercept -10", bytes, { -210, 190, -10, -10 } },
        { "unsigned 8-bit", rampImage(QSize(4, 4), RasterImage::Unsigned8), { 101, 102, 201, 202 } },
        { "unsigned 16-bit, slope 0", flat, { 60005, 5, 5, 5 } },
        { "RGB", RasterImage(QSize(4, 4), RasterImage::Rgb24), {} },
    };
    for (const Case &c : cases) {
        view->setLayers({ { c.image, QString(), QPointF() } });
        const RoiStatistics *s = statistics(place(rectangles, { { 1, 1 }, { 2, 2 } }), 0);
        const Moments m = moments(c.values);
        EXPECT_EQ(rectangles->collectValues(0).size(), m.count) << c.name;
        EXPECT_EQ(s->values[RoiStatistics::Minimum], m.minimum) << c.name;
        EXPECT_EQ(s->values[RoiStatistics::Maximum], m.maximum) << c.name;
        EXPECT_NEAR(s->values[RoiStatistics::Mean], m.mean, 1e-9) << c.name;
        EXPECT_NEAR(s->values[RoiStatistics::Deviation], m.deviation, 1e-6 * (1 + m.deviation)) << c.name;
        // From 1 to 2 on both axes is 1 * 1, even with four pixels counted, and the colour image
        // has this area too.
        EXPECT_EQ(s->values[RoiStatistics::Area], 1.0) << c.name;
    }

    // A flat region of values whose squares round in single precision
    // keeps a deviation of exactly 0.
    RasterImage fine(QSize(4, 4), RasterImage::Unsigned16, 0.1f, 0.3f);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            fine.setValue(x, y, 0, 12345);
    view->setLayers({ { fine, QString(), QPointF() } });
    for (const QPointF &to : { QPointF(0, 0), QPointF(3, 3) })
        EXPECT_EQ(statistics(place(rectangles, { { 0, 0 }, to }), 0)->values[RoiStatistics::Deviation], 0.0);
}

TEST_F(RoiToolTest, EveryLayerThroughItsMappingAndThePlainVariantKeepsNothing)
{
    view->addLayer({ rampImage(QSize(20, 10)), QString(), QPointF(1, 2) });
    // Columns 3 to 5 and rows 4 to 6 on layer 0. Less the offset (1, 2), that is columns 2 to 4
    // and rows 2 to 4 on layer 1, hence 202 to 404.
    Points2DModel *object = place(rectangles, { { 3, 4 }, { 5, 6 } });
    EXPECT_EQ(statistics(object, 0)->values[RoiStatistics::Minimum], 403);
    // Layer 1 sees the region moved by its offset.
    EXPECT_EQ(statistics(object, 1)->values[RoiStatistics::Minimum], 202);
    EXPECT_EQ(statistics(object, 1)->values[RoiStatistics::Maximum], 404);

    auto *plain = new ROIRectanglePaintTool(nullptr, false);
    view->addPaintTool(plain);
    Points2DModel *annotation = place(plain, { { 3, 4 }, { 5, 6 } });
    EXPECT_EQ(annotation->attachment(0), nullptr);
}

TEST_F(RoiToolTest, HistogramOfTheRegionsOfTheCurrentLocation)
{
    // 302..304 inside both overlapping regions, 402..404 inside one.
    place(rectangles, { { 2, 3 }, { 4, 4 } });
    place(rectangles, { { 2, 3 }, { 4, 3 } });
    // Drawn on the DSA display: not counted on the normal one.
    const OverlayLocation normal = view->currentLocation();
    OverlayLocation dsa = normal;
    dsa.mode = 1;
    // The location has to change before the object is placed. This region covers the whole image
    // and, if counted, would add one to every bin from 300 to 305.
    view->setLocation(dsa);
    place(rectangles, { { 0, 0 }, { 19, 9 } });
    view->setLocation(normal);

    int bins[8];
    // No count can be -7, so a bin that still holds it was not written, be it after a refused call
    // or past the end of the range.
    std::fill(std::begin(bins), std::end(bins), -7);
    EXPECT_FALSE(rectangles->computeHistogram(305, 300, bins));
    EXPECT_EQ(bins[0], -7);
    EXPECT_FALSE(rectangles->computeHistogram(300, 305, nullptr));

    // Both ends belong to the range: 300 to 305 fills six bins, bin i counting the value 300 + i.
    // A pixel inside two regions counts twice.
    ASSERT_TRUE(rectangles->computeHistogram(300, 305, bins));
    EXPECT_EQ(QVector<int>(bins, bins + 6), QVector<int>({ 0, 0, 2, 2, 2, 0 }));
    EXPECT_EQ(bins[6], -7);

    std::fill(std::begin(bins), std::end(bins), -7);
    ASSERT_TRUE(rectangles->computeHistogram(403, 403, bins));
    EXPECT_EQ(bins[0], 1);
    EXPECT_EQ(bins[1], -7);

    // Rescaled values halfway between two bins go to the one away from zero.
    view->setLayers({ { rampImage(QSize(20, 10), RasterImage::Signed16, 0.5f, 0.0f), QString(), QPointF() } });
    rectangles->removeAllObjects();
    place(rectangles, { { 1, 0 }, { 3, 0 } });
    ASSERT_TRUE(rectangles->computeHistogram(0, 3, bins));
    // Columns 1 to 3 of row 0 rescale to 0.5, 1 and 1.5 and land in bins 1, 1 and 2; rounding
    // halves to even would put 0.5 in bin 0.
    EXPECT_EQ(QVector<int>(bins, bins + 4), QVector<int>({ 0, 2, 1, 0 }));

    // A view that files no overlay objects has no histogram.
    ROIRectanglePaintTool loose(nullptr, true);
    EXPECT_FALSE(loose.computeHistogram(0, 3, bins));
    EXPECT_TRUE(loose.collectValues(0).isEmpty());
}
