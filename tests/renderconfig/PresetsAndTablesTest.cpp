/*
 * Pins down the built-in window/level presets, the merging of charts into one curve, and the
 * lookup tables sampled from that curve. Chart densities are percentages of the window: the window
 * turns them into real-world values, and the rescale turns those into stored values, which index
 * the tables. A table covers an inclusive range, so the entry for a value sits at value minus the
 * start of the range. Expected numbers rely on decimals being cut, not rounded, to three places
 * and on bytes being cut to whole numbers.
 */
#include "LogCapture.h"
#include "RenderConfigPresets.h"
#include "Rescale.h"
#include "WindowLevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

// Expected values get the same three-decimal form as the stored ones, so they can be compared
// exactly instead of with a tolerance.
FixedDecimal tableDec(double value)
{
    return FixedDecimal(value, 3);
}

// Density is in percent, opacity runs from 0 to 1 and colours from 0 to 255, but nothing is
// range-checked here, which the clamping test uses. The lighting fields keep their defaults; tests
// that need them set them afterwards.
ChartPoint tablePoint(double density, double opacity, double r = 0, double g = 0, double b = 0)
{
    ChartPoint p;
    p.density = tableDec(density);
    p.opacity = tableDec(opacity);
    p.r = tableDec(r);
    p.g = tableDec(g);
    p.b = tableDec(b);
    return p;
}

// The points are stored in the order given, unsorted. The chart is called "Main" like that of the
// presets, so tests can address either by the same name.
RenderConfig oneChart(const QVector<ChartPoint> &points, int type = RenderConfig::WindowType)
{
    RenderConfig config;
    config.setType(type);
    RenderConfigChart chart;
    chart.name = "Main";
    chart.points = points;
    config.addChart(chart);
    return config;
}

// The table functions hand over raw memory that the caller must release with std::free, not
// delete. A null result is fine, as unique_ptr then skips the deleter.
template <typename T>
using Table = std::unique_ptr<T, decltype(&std::free)>;

// Four bytes per entry, in the order blue, green, red, alpha.
Table<unsigned char> argb(const RenderConfig &config, int from, int to, const Rescale &rescale,
                          const WindowLevel &window)
{
    return Table<unsigned char>(config.createArgb32Table(from, to, rescale, window), &std::free);
}

// Four floats per entry, in the order red, green, blue, opacity, unlike the byte table.
Table<float> rgbaFloat(const RenderConfig &config, int from, int to, const Rescale &rescale,
                       const WindowLevel &window)
{
    return Table<float>(config.createRgbaFloatTable(from, to, rescale, window), &std::free);
}

// Alpha is the last of an entry's four bytes. With a table starting at -1000, value -160 is entry
// 840, so byte 3363 is read. The value must lie inside the table's range, as nothing checks it.
int alphaAt(const Table<unsigned char> &table, int from, int value)
{
    return table.get()[(value - from) * 4 + 3];
}

} // namespace

TEST(BuiltInPresetsTest, CommonProperties)
{
    const RenderConfig presets[] = {createGreyLevelConfig(false), createGreyLevelConfig(true),
                                    createGreySigmoidConfig(),    createSpectrumConfig(),
                                    createSpectrumCubicConfig(),  createSpectrum2DConfig()};
    // Same order as the presets above, since the loop pairs them by index.
    const QStringList names = {"[WL]Grey level",  "[WL]Grey level (inverse)", "[WL]Grey sigmoid",
                               "[WL]Spectrum",    "[WL]Spectrum(cubic)",      "[WL]Spectrum 2D"};
    for (int i = 0; i < 6; ++i) {
        const RenderConfig &config = presets[i];
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_EQ(config.name(), names[i]);
        EXPECT_FALSE(config.marked());
        EXPECT_EQ(config.origin(), RenderConfig::BuiltInOrigin);
        EXPECT_EQ(config.type(), RenderConfig::WindowType);
        EXPECT_EQ(config.mode(), 0);
        EXPECT_TRUE(config.tags().isEmpty());
        EXPECT_TRUE(config.defaultHotkey().isEmpty());
        EXPECT_TRUE(config.defaultChartNames().isEmpty());
        EXPECT_EQ(config.shininess(), tableDec(0));
        EXPECT_EQ(config.chartNames(), QStringList({"Main"}));
        EXPECT_TRUE(config.isChartEnabled("Main"));
        // All presets use full ambient and no diffuse or specular light, and the lighting table
        // test below counts on it.
        for (const ChartPoint &p : config.chartPointsCopy("Main")) {
            EXPECT_EQ(p.ambient, tableDec(1));
            EXPECT_EQ(p.diffuse, tableDec(0));
            EXPECT_EQ(p.specular, tableDec(0));
        }
    }

    // The presets carry no tags, so the group must not require any if it is to match all six.
    const RenderConfigGroup group = createWindowLevelGroup();
    EXPECT_EQ(group.name(), "WL");
    EXPECT_TRUE(group.requiredTags().isEmpty());
    EXPECT_EQ(group.origin(), RenderConfig::BuiltInOrigin);
    EXPECT_EQ(group.type(), RenderConfig::WindowType);
    for (const RenderConfig &config : presets)
        EXPECT_TRUE(group.matches(config));
}

TEST(BuiltInPresetsTest, StoredValues)
{
    const QVector<ChartPoint> grey = createGreyLevelConfig(false).chartPointsCopy("Main");
    ASSERT_EQ(grey.size(), 2);
    EXPECT_EQ(grey[0].density, tableDec(0));
    EXPECT_EQ(grey[0].opacity, tableDec(0));
    EXPECT_EQ(grey[1].density, tableDec(100));
    EXPECT_EQ(grey[1].opacity, tableDec(1));
    EXPECT_EQ(grey[1].r, tableDec(255));
    const QVector<ChartPoint> inverse = createGreyLevelConfig(true).chartPointsCopy("Main");
    EXPECT_EQ(inverse[0].opacity, tableDec(1));
    EXPECT_EQ(inverse[1].opacity, tableDec(0));

    const QVector<ChartPoint> sigmoid = createGreySigmoidConfig().chartPointsCopy("Main");
    // One point per percent from 0 to 100, which lets the checks below use the density as the
    // index.
    ASSERT_EQ(sigmoid.size(), 101);
    // The values fit 1 / (1 + exp(-0.12 * (density - 50))), cut to three decimals. Density 60
    // gives 0.7685, stored as 0.768 where rounding would give 0.769.
    const QVector<QPair<int, QString>> sigmoidValues = {{0, "0.002"},  {20, "0.026"}, {40, "0.231"}, {50, "0.5"},
                                                        {60, "0.768"}, {80, "0.973"}, {100, "0.997"}};
    for (const auto &expected : sigmoidValues) {
        EXPECT_EQ(sigmoid[expected.first].density, tableDec(expected.first));
        EXPECT_EQ(sigmoid[expected.first].opacity.toString(), expected.second) << "density " << expected.first;
    }

    struct Step
    {
        const char *density;
        const char *opacity;
        const char *cubic;
        int r, g, b;
    };
    // Step i lies at i / 6 of the window, cut to three decimals: 100 / 6 becomes 16.666. The cubic
    // column is (i / 6) cubed, so step 5 is 125 / 216 = 0.5787, stored as 0.578.
    const Step steps[] = {
        {"0", "0", "0", 255, 0, 255},                {"16.666", "0.166", "0.004", 0, 0, 255},
        {"33.333", "0.333", "0.037", 0, 127, 255},   {"50", "0.5", "0.125", 0, 255, 0},
        {"66.666", "0.666", "0.296", 255, 255, 0},   {"83.333", "0.833", "0.578", 255, 127, 0},
        {"100", "1", "1", 255, 0, 0},
    };
    const QVector<ChartPoint> spectrum = createSpectrumConfig().chartPointsCopy("Main");
    const QVector<ChartPoint> cubic = createSpectrumCubicConfig().chartPointsCopy("Main");
    const QVector<ChartPoint> flat = createSpectrum2DConfig().chartPointsCopy("Main");
    ASSERT_EQ(spectrum.size(), 7);
    ASSERT_EQ(cubic.size(), 7);
    ASSERT_EQ(flat.size(), 7);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        // The three spectra share densities and colours and differ only in opacity, which is
        // checked separately below.
        for (const QVector<ChartPoint> *points : {&spectrum, &cubic, &flat}) {
            const ChartPoint &p = points->at(i);
            EXPECT_EQ(p.density.toString(), steps[i].density);
            EXPECT_EQ(p.r, tableDec(steps[i].r));
            EXPECT_EQ(p.g, tableDec(steps[i].g));
            EXPECT_EQ(p.b, tableDec(steps[i].b));
        }
        EXPECT_EQ(spectrum[i].opacity.toString(), steps[i].opacity);
        EXPECT_EQ(cubic[i].opacity.toString(), steps[i].cubic);
        // The 2D variant is opaque everywhere except at its first point.
        EXPECT_EQ(flat[i].opacity, tableDec(i == 0 ? 0 : 1));
    }
}

TEST(CombinedPointsTest, MergingCharts)
{
    // Given in descending order on purpose, to show that the curve is sorted.
    RenderConfig config = oneChart({tablePoint(100, 0.2), tablePoint(0, 0.2)});
    const QVector<ChartPoint> single = config.combinedPoints();
    ASSERT_EQ(single.size(), 2);
    EXPECT_EQ(single[0].density, tableDec(0)) << "one chart: its points sorted by density";

    RenderConfigChart second;
    second.name = "Second";
    second.points = {tablePoint(0, 0.2), tablePoint(100, 0.2)};
    config.addChart(second);
    const QVector<ChartPoint> merged = config.combinedPoints();
    // Points at equal densities fall together, so two charts of two points give two points, with
    // opacities added: 0.2 + 0.2 = 0.4.
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged[0].opacity, tableDec(0.4));
    EXPECT_EQ(merged[1].opacity, tableDec(0.4));

    // A disabled chart no longer contributes, and with none enabled the curve is empty.
    config.setChartEnabled("Main", false);
    EXPECT_EQ(config.combinedPoints()[0].opacity, tableDec(0.2));
    config.setChartEnabled("Second", false);
    EXPECT_TRUE(config.combinedPoints().isEmpty());
}

TEST(CombinedPointsTest, PointAgainstCurve)
{
    ChartPoint low = tablePoint(0, 0, 0);
    ChartPoint high = tablePoint(100, 1, 200);
    high.ambient = tableDec(0.5);
    ChartPoint p = tablePoint(25, 0.5, 40);
    p.ambient = tableDec(0.1);
    const ChartPoint inside = p.interpolateAgainst({low, high});
    EXPECT_EQ(inside.density, tableDec(25));
    // At density 25 the curve itself has opacity 0.25 and red 50. Opacities add up to 0.5 + 0.25 =
    // 0.75. Red is the point's 40 plus the curve's 50 times its opacity 0.25, which makes 52.5.
    EXPECT_EQ(inside.opacity, tableDec(0.75));
    // The curve (opacity 0.25) is less opaque: its colour counts weighted.
    EXPECT_EQ(inside.r, tableDec(52.5));
    // Lighting is added without the opacity weight: 0.1 plus the curve's 0.125.
    EXPECT_EQ(inside.ambient, tableDec(0.225));

    // Outside the curve's range both bracketing points are its end point,
    // whose own values count in full (weights 1 and 0).
    ChartPoint only = tablePoint(50, 0.4, 100);
    only.ambient = tableDec(0.3);
    ChartPoint beyond = tablePoint(80, 0.5, 50);
    beyond.ambient = tableDec(0.2);
    const ChartPoint outside = beyond.interpolateAgainst({only});
    EXPECT_EQ(outside.opacity, tableDec(0.9));
    // The less opaque side is again the curve: 50 + 100 * 0.4 = 90.
    EXPECT_EQ(outside.r, tableDec(90));
    EXPECT_EQ(outside.ambient, tableDec(0.5));

    // Sums are capped at opacity 1, colour 255 and lighting 1.
    ChartPoint bright = tablePoint(50, 0.9, 250);
    bright.ambient = tableDec(0.9);
    // Uncapped, the sums would be opacity 1.8, red 250 + 250 * 0.9 = 475 and ambient 1.8.
    const ChartPoint capped = bright.interpolateAgainst({bright});
    EXPECT_EQ(capped.opacity, tableDec(1));
    EXPECT_EQ(capped.r, tableDec(255));
    EXPECT_EQ(capped.ambient, tableDec(1));

    // An empty curve has nothing to add, so the point keeps its own colour.
    EXPECT_EQ(p.interpolateAgainst({}).r, p.r);
}

TEST(CombinedPointsTest, NonFiniteDensityStaysOutOfTheCurve)
{
    ChartPoint bad = tablePoint(0, 1, 9, 9, 9);
    bad.density.setValue(QStringLiteral("NaN"));
    ChartPoint infinite = tablePoint(0, 1);
    infinite.density.setValue(QStringLiteral("+inf"));
    RenderConfig config = oneChart({tablePoint(0, 0.1), bad, tablePoint(50, 0.5), infinite, tablePoint(100, 1)});
    const QVector<ChartPoint> curve = config.combinedPoints();
    // Of five points, the NaN and the infinite one are left out. Only the combined curve drops
    // them; the chart's own list stays complete.
    ASSERT_EQ(curve.size(), 3);
    EXPECT_EQ(curve[0].opacity, tableDec(0.1)) << "a NaN key would have replaced a good point";
    EXPECT_EQ(curve[1].opacity, tableDec(0.5));
    EXPECT_EQ(curve[2].opacity, tableDec(1));
    EXPECT_EQ(config.chartPointsCopy("Main").size(), 5) << "the chart keeps it";
}

TEST(ColourTableTest, GreyLevelRamp)
{
    const RenderConfig grey = createGreyLevelConfig(false);
    const WindowLevel window(40, 400, 0);
    // The range is exactly the window: 40 - 200 = -160 to 40 + 200 = 240, which makes 401 entries.
    const auto table = argb(grey, -160, 240, Rescale(1, 0), window);
    ASSERT_TRUE(table);
    const unsigned char *t = table.get();
    EXPECT_EQ(t[0 * 4 + 3], 0);
    // Entry 200 is value 40, the window's centre. Half of 255 is 127.5, cut to 127.
    EXPECT_EQ(t[200 * 4 + 3], 127);
    EXPECT_EQ(t[400 * 4 + 3], 255);
    // The colour is white all along the ramp; only alpha carries the grey level.
    for (int i = 0; i <= 400; ++i)
        ASSERT_TRUE(t[i * 4] == 255 && t[i * 4 + 1] == 255 && t[i * 4 + 2] == 255) << i;

    const auto wide = argb(grey, -1000, 1000, Rescale(1, 0), window);
    // Beyond the window the end values are held. Inside, one unit of tolerance covers the cut to
    // whole bytes.
    for (int v = -1000; v <= 1000; ++v) {
        if (v <= -160)
            ASSERT_EQ(alphaAt(wide, -1000, v), 0) << v;
        else if (v >= 240)
            ASSERT_EQ(alphaAt(wide, -1000, v), 255) << v;
        else
            ASSERT_NEAR(alphaAt(wide, -1000, v), (v + 160) / 400.0 * 255.0, 1.0) << v;
    }

    // The CT rescale moves the ramp to stored values 864..1264.
    const auto ct = argb(grey, 0, 2000, Rescale(1, -1024), window);
    // Stored value 864 means 864 - 1024 = -160, the lower edge of the window. Likewise 1064 is the
    // centre and 1264 the upper edge.
    EXPECT_EQ(alphaAt(ct, 0, 864), 0);
    EXPECT_EQ(alphaAt(ct, 0, 1064), 127);
    EXPECT_EQ(alphaAt(ct, 0, 1264), 255);
    // One float per entry. The neighbours of both edges are checked too, so a ramp shifted by a
    // single stored value fails.
    Table<float> opacity(grey.createOpacityTable(0, 2000, Rescale(1, -1024), window), &std::free);
    EXPECT_EQ(opacity.get()[863], 0.0f);
    EXPECT_EQ(opacity.get()[864], 0.0f);
    EXPECT_GT(opacity.get()[865], 0.0f);
    EXPECT_LT(opacity.get()[1263], 1.0f);
    EXPECT_EQ(opacity.get()[1264], 1.0f);

    // Without a valid window the percentages count as real-world values:
    // the ramp runs from (0 - c) / s to (100 - c) / s.
    const auto invalid = argb(grey, -100, 300, Rescale(2, -100), WindowLevel(40, 0, 0));
    // A width of 0 makes the window invalid. With slope 2 and intercept -100, the ramp starts at
    // (0 + 100) / 2 = 50 and ends at (100 + 100) / 2 = 100, with its middle at 75.
    EXPECT_EQ(alphaAt(invalid, -100, 50), 0);
    EXPECT_EQ(alphaAt(invalid, -100, 75), 127);
    EXPECT_EQ(alphaAt(invalid, -100, 100), 255);
}

TEST(ColourTableTest, SpectrumIsExactAtItsSteps)
{
    const RenderConfig spectrum = createSpectrumConfig();
    // This window spans 0 to 100, so a stored value equals its density in percent.
    const WindowLevel window(50, 100, 0);
    const auto bytes = argb(spectrum, 0, 100, Rescale(1, 0), window);
    const auto floats = rgbaFloat(spectrum, 0, 100, Rescale(1, 0), window);
    struct Expected
    {
        int value, r, g, b, alpha;
        float opacity;
    };
    // These three steps have whole densities. The others, such as 16.666, fall between table
    // entries and could not be matched exactly.
    const Expected cases[] = {{0, 255, 0, 255, 0, 0.0f}, {50, 0, 255, 0, 127, 0.5f}, {100, 255, 0, 0, 255, 1.0f}};
    for (const Expected &e : cases) {
        const unsigned char *entry = bytes.get() + e.value * 4;
        EXPECT_EQ(entry[0], e.b) << e.value;
        EXPECT_EQ(entry[1], e.g) << e.value;
        EXPECT_EQ(entry[2], e.r) << e.value;
        EXPECT_EQ(entry[3], e.alpha) << e.value;
        const float *f = floats.get() + e.value * 4;
        EXPECT_EQ(f[0], e.r / 255.0f) << e.value;
        EXPECT_EQ(f[1], e.g / 255.0f) << e.value;
        EXPECT_EQ(f[2], e.b / 255.0f) << e.value;
        EXPECT_EQ(f[3], e.opacity) << e.value;
    }
}

TEST(ColourTableTest, RangesAndEmptyCurves)
{
    const RenderConfig grey = createGreyLevelConfig(false);
    const WindowLevel window(40, 400, 0);
    // An end below the start gives no table at all, whereas equal bounds give one entry.
    EXPECT_EQ(grey.createOpacityTable(10, 9, Rescale(), window), nullptr);
    EXPECT_EQ(grey.createArgb32Table(10, 9, Rescale(), window), nullptr);
    Table<float> one(grey.createOpacityTable(10, 10, Rescale(), window), &std::free);
    ASSERT_TRUE(one);
    // Value 10 lies (10 + 160) / 400 = 0.425 of the way through the window.
    EXPECT_FLOAT_EQ(one.get()[0], 0.425f);

    Table<float> lighting(grey.createLightingTable(0, 2, Rescale(), window), &std::free);
    ASSERT_TRUE(lighting);
    // Lighting has three floats per entry: ambient, diffuse, specular. Index 6 therefore starts
    // the third entry.
    EXPECT_EQ(lighting.get()[6], 1.0f);
    EXPECT_EQ(lighting.get()[7], 0.0f);
    EXPECT_EQ(lighting.get()[8], 0.0f);

    RenderConfig disabled = grey;
    disabled.setChartEnabled("Main", false);
    const auto zeros = argb(disabled, -5, 5, Rescale(), window);
    // An empty curve still yields a table, filled with zeros, so null remains the sign of a
    // refused range. The 11 entries of 4 bytes make the 44 checked below.
    ASSERT_TRUE(zeros);
    for (int i = 0; i < 44; ++i)
        ASSERT_EQ(zeros.get()[i], 0) << i;

    // The entry count is taken in 64 bits and bounded.
    LogCapture log;
    // The full int range holds 2^32 entries, a count that would overflow int.
    EXPECT_EQ(grey.createArgb32Table(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
                                     Rescale(), window),
              nullptr);
    // Both ends are included, so this asks for 2^24 + 1 entries, one over the limit. The request
    // for exactly 2^24 further down still succeeds.
    EXPECT_EQ(grey.createRgbaFloatTable(0, 1 << 24, Rescale(), window), nullptr);
    // Each of the two refusals logs one error. The search text spans level and message, which
    // works because LogCapture replaces the " : " between them with a space.
    EXPECT_EQ(log.linesContaining("ERROR RenderConfig::create").size(), 2);
    Table<float> largest(grey.createOpacityTable(0, (1 << 24) - 1, Rescale(), window), &std::free);
    EXPECT_TRUE(largest);
}

TEST(ColourTableTest, ByteChannelsAreClamped)
{
    // Values beyond a byte saturate instead of wrapping to their low 8 bits.
    const RenderConfig config = oneChart({tablePoint(0, -0.5, 300, -5, 256), tablePoint(100, 2, 255.9, 0, 0)});
    const auto table = argb(config, 0, 100, Rescale(), WindowLevel(50, 100, 0));
    const unsigned char *first = table.get();
    // Wrapping would turn blue 256 into 0, green -5 into 251 and red 300 into 44. The negative
    // opacity becomes alpha 0.
    EXPECT_EQ(first[0], 255);
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(first[2], 255);
    EXPECT_EQ(first[3], 0);
    const unsigned char *last = table.get() + 100 * 4;
    EXPECT_EQ(last[2], 255);
    // Opacity 2 scales to 510, whose low 8 bits would be 254.
    EXPECT_EQ(last[3], 255);
}

TEST(ColourTableTest, NonFiniteChannelsBecomeZero)
{
    ChartPoint odd = tablePoint(0, 1, 0, 200, 0);
    odd.r.setValue(QStringLiteral("NaN"));
    odd.opacity.setValue(QStringLiteral("+inf"));
    odd.ambient.setValue(QStringLiteral("undef"));
    const RenderConfig config = oneChart({odd, tablePoint(100, 1, 100, 200, 0)});
    const WindowLevel window(50, 100, 0);
    const auto bytes = argb(config, -1, 50, Rescale(), window);
    const auto floats = rgbaFloat(config, -1, 50, Rescale(), window);
    Table<float> lighting(config.createLightingTable(-1, 50, Rescale(), window), &std::free);
    // Entry 0 is value -1, before the curve, where the first point is held. Entry 1 is that point
    // itself, and entry 51 is value 50, interpolated between the odd point and a finite one.
    for (int i : {0, 1, 51}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bytes.get()[i * 4 + 2], 0);
        // Green is finite in both points and must not suffer from its neighbours.
        EXPECT_EQ(bytes.get()[i * 4 + 1], 200);
        // Infinite opacity gives 0, not the 255 that plain clamping would produce.
        EXPECT_EQ(bytes.get()[i * 4 + 3], 0);
        EXPECT_EQ(floats.get()[i * 4 + 0], 0.0f);
        EXPECT_EQ(floats.get()[i * 4 + 3], 0.0f);
        EXPECT_EQ(lighting.get()[i * 3], 0.0f);
    }
}

TEST(ColourTableTest, NegativeSlopeWalksInStoredValueOrder)
{
    // Density 100 maps to stored value -240, density 0 to 160.
    const RenderConfig grey = createGreyLevelConfig(false);
    // A negative slope reverses the curve: the densest point has the smallest stored value, so the
    // points have to be walked from the other end.
    const auto table = argb(grey, -300, 200, Rescale(-1, 0), WindowLevel(40, 400, 0));
    EXPECT_EQ(alphaAt(table, -300, -300), 255);
    EXPECT_EQ(alphaAt(table, -300, -240), 255);
    // Stored -40 is real-world 40, the window's centre.
    EXPECT_EQ(alphaAt(table, -300, -40), 127);
    EXPECT_EQ(alphaAt(table, -300, 160), 0);
    EXPECT_EQ(alphaAt(table, -300, 200), 0);
    // Starts one past the first entry, because each value is compared with the one before it.
    // Alpha may stay level but never rise.
    for (int v = -299; v <= 200; ++v)
        ASSERT_LE(alphaAt(table, -300, v), alphaAt(table, -300, v - 1)) << v;
}
