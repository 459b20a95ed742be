// The volume presets file installed next to the viewer.
#include "LogCapture.h"
#include "RenderConfigStore.h"
#include "Rescale.h"
#include "WindowLevel.h"

#include <gtest/gtest.h>

#include <QMap>

#include <algorithm>
#include <cstdlib>

namespace {

// The path is a string literal supplied by the build as a macro, because QStringLiteral accepts
// nothing but a literal. The file is therefore fixed when the tests are compiled, not looked up at
// run time.
const QString kShipped = QStringLiteral(ORBILUX_SHIPPED_PRESETS);
// How many entries of the store's list come before those read from the file. loadShipped() skips
// exactly this many, so a change in the number of built-in presets has to be matched here, or the
// order, count and index checks below go wrong.
constexpr int kBuiltInCount = 6;

// Channels start at zero, so sample() returns transparent black when it gets no table.
struct Rgba
{
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
};

// Colour (0..1) and opacity at one stored value, the file's charts as the
// renderer tables them.
Rgba sample(const RenderConfig &config, int storedValue, const WindowLevel &windowLevel = WindowLevel())
{
    Rgba result;
    // Using the stored value as both ends of the range asks for a table with one entry, four
    // floats in the order r, g, b, a. Slope 1 and intercept 0 make the stored value count directly
    // as the density, so CT callers can pass Hounsfield values. The default window is an invalid
    // one; the MR test passes a real one. The table belongs to the caller and is released with
    // std::free, not delete[].
    float *table = config.createRgbaFloatTable(storedValue, storedValue, Rescale(1.0, 0.0), windowLevel);
    if (table) {
        result = {table[0], table[1], table[2], table[3]};
        std::free(table);
    }
    return result;
}

QList<RenderConfig> loadShipped(RenderConfigStore &store)
{
    // The list is taken whole and cut after the built-in entries, which keeps the file's presets
    // in list order. With six entries or fewer, mid() gives an empty list, and the size checks in
    // the tests then fail.
    QList<RenderConfig> configs = store.configs();
    return configs.mid(kBuiltInCount);
}

} // namespace

TEST(ShippedPresetsTest, LoadsCleanlyInOrderWithTypesModesAndTags)
{
    // The capture has to exist before load() runs, otherwise messages logged while parsing would
    // be missed and the empty-log check would prove nothing.
    LogCapture log;
    RenderConfigStore store;
    ASSERT_TRUE(store.load(kShipped));
    EXPECT_EQ(log.lines(), QStringList());

    struct Expected
    {
        const char *name;
        int type;
        int mode;
        const char *modality;
    };
    // Rows are compared by position, so their order is part of the expectation. The modality is
    // the first of two tags; "VR" is the second for each preset.
    const Expected expected[] = {
        {"CT Skin", RenderConfig::AbsoluteType, RenderConfig::DefaultMode, "CT"},
        {"CT Soft tissue", RenderConfig::AbsoluteType, RenderConfig::DefaultMode, "CT"},
        {"CT Bone", RenderConfig::AbsoluteType, RenderConfig::DefaultMode, "CT"},
        {"CT Lung", RenderConfig::AbsoluteType, RenderConfig::DefaultMode, "CT"},
        {"CT Vessels", RenderConfig::AbsoluteType, RenderConfig::DefaultMode, "CT"},
        {"MR Default", RenderConfig::WindowType, RenderConfig::DefaultMode, "MR"},
        {"MR MIP", RenderConfig::WindowType, RenderConfig::MipMode, "MR"},
    };
    const QList<RenderConfig> configs = loadShipped(store);
    // This has to be an ASSERT: the loop runs to configs.size() and indexes expected[] with the
    // same counter, so a longer list would read past the array.
    ASSERT_EQ(configs.size(), int(sizeof(expected) / sizeof(expected[0])));
    for (int i = 0; i < configs.size(); ++i) {
        const RenderConfig &config = configs.at(i);
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(config.name(), QLatin1String(expected[i].name));
        EXPECT_EQ(config.type(), expected[i].type);
        EXPECT_EQ(config.mode(), expected[i].mode);
        EXPECT_EQ(config.origin(), int(RenderConfig::DefaultOrigin));
        EXPECT_EQ(config.tags(), QStringList({expected[i].modality, "VR"}));
        EXPECT_EQ(config.chartNames(), QStringList({"Main"}));
        // Resetting a shipped preset must give back what was shipped.
        EXPECT_EQ(config.defaultChartNames(), config.chartNames());
        // Compares the number of points, not their values.
        EXPECT_EQ(config.defaultChartPoints("Main").size(), config.chartPointsCopy("Main").size());
        // Shininess is compared as decimal text, so the two must agree digit for digit and no
        // floating-point tolerance comes in.
        EXPECT_EQ(config.defaultTransferFunction().shininess.toString(), config.shininess().toString());
        EXPECT_GT(config.shininess().toDouble(), 0.0);

        const bool ct = config.type() == RenderConfig::AbsoluteType;
        const QVector<ChartPoint> points = config.chartPointsCopy("Main");
        ASSERT_GE(points.size(), 2);
        // Starts far below the lowest permitted density, -1024, so the first point passes the
        // ascending check.
        double previous = -1e9;
        for (const ChartPoint &point : points) {
            const double density = point.density.toDouble();
            // The comparison is strict: two points at the same density fail as well as two in the
            // wrong order.
            EXPECT_GT(density, previous) << "densities ascend";
            previous = density;
            // Absolute presets hold Hounsfield values from -1024 to 3071, which is 4096 steps.
            // Window presets hold percentages of the window, so their limits are 0 and 100.
            EXPECT_GE(density, ct ? -1024.0 : 0.0);
            EXPECT_LE(density, ct ? 3071.0 : 100.0);
            EXPECT_GE(point.opacity.toDouble(), 0.0);
            EXPECT_LE(point.opacity.toDouble(), 1.0);
            for (const FixedDecimal &channel : {point.r, point.g, point.b}) {
                EXPECT_GE(channel.toDouble(), 0.0);
                EXPECT_LE(channel.toDouble(), 255.0);
            }
            if (ct) {
                // One of the two terms may be zero, but not both, at each point of a CT preset.
                EXPECT_GT(point.diffuse.toDouble() + point.specular.toDouble(), 0.0) << "CT presets are lit";
            }
        }
    }
}

// What each CT preset is for, at Hounsfield values from public tissue ranges.
TEST(ShippedPresetsTest, CtPresetsShowTheirTissues)
{
    RenderConfigStore store;
    ASSERT_TRUE(store.load(kShipped));
    QMap<QString, RenderConfig> byName;
    for (const RenderConfig &config : loadShipped(store))
        byName.insert(config.name(), config);

    struct Case
    {
        const char *preset;
        int hu;
        float minOpacity;
        float maxOpacity;
    };
    // Equal limits of 0.0 demand exactly zero opacity, not merely a small one. Pairs of rows pin
    // down where a curve rises: "CT Bone" must still be invisible at 149 and at least 0.9 opaque
    // at 700, so its ramp lies between the two.
    const Case cases[] = {
        {"CT Skin", -1000, 0.0f, 0.0f},       {"CT Skin", -600, 0.0f, 0.0f},
        {"CT Skin", -150, 0.8f, 1.0f},        {"CT Skin", 40, 0.8f, 1.0f},
        {"CT Soft tissue", -1000, 0.0f, 0.0f}, {"CT Soft tissue", -100, 0.0f, 0.0f},
        {"CT Soft tissue", 50, 0.05f, 0.5f},  {"CT Soft tissue", 1000, 0.6f, 1.0f},
        {"CT Bone", -1000, 0.0f, 0.0f},       {"CT Bone", 40, 0.0f, 0.0f},
        {"CT Bone", 149, 0.0f, 0.0f},         {"CT Bone", 700, 0.9f, 1.0f},
        {"CT Bone", 2000, 0.9f, 1.0f},        {"CT Lung", -1000, 0.0f, 0.0f},
        {"CT Lung", -800, 0.05f, 0.5f},       {"CT Lung", -600, 0.05f, 0.5f},
        {"CT Lung", 40, 0.0f, 0.05f},         {"CT Vessels", -100, 0.0f, 0.0f},
        {"CT Vessels", 40, 0.0f, 0.0f},       {"CT Vessels", 250, 0.5f, 1.0f},
        {"CT Vessels", 1000, 0.8f, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 at %2 HU").arg(QLatin1String(c.preset)).arg(c.hu).toStdString());
        // Without this stop, value() would return a default-constructed config for a missing name,
        // and the opacity checks would then judge that instead of a preset.
        ASSERT_TRUE(byName.contains(c.preset));
        const Rgba value = sample(byName.value(c.preset), c.hu);
        EXPECT_GE(value.a, c.minOpacity);
        EXPECT_LE(value.a, c.maxOpacity);
    }

    // Colours: muscle and contrast red, bone near white, the skin warm.
    const Rgba muscle = sample(byName.value("CT Soft tissue"), 50);
    // Red must be more than twice green: with red at 0.8, green has to stay below 0.4. Blue is not
    // checked.
    EXPECT_GT(muscle.r, 2 * muscle.g);
    const Rgba vessel = sample(byName.value("CT Vessels"), 250);
    EXPECT_GT(vessel.r, 2 * vessel.g);
    for (const char *preset : {"CT Soft tissue", "CT Bone", "CT Vessels"}) {
        const Rgba bone = sample(byName.value(preset), 1500);
        // Testing the smallest channel checks brightness and neutrality together. With all three
        // between 0.85 and 1, no two can differ by more than 0.15.
        EXPECT_GT(std::min({bone.r, bone.g, bone.b}), 0.85f) << preset;
    }
    const Rgba skin = sample(byName.value("CT Skin"), 0);
    EXPECT_GT(skin.r, skin.g);
    EXPECT_GT(skin.g, skin.b);
}

// The MR presets are positions in the window, so two series with different
// windows see the same curve; the default ramp grows brighter and more opaque.
TEST(ShippedPresetsTest, MrPresetsFollowTheWindow)
{
    RenderConfigStore store;
    ASSERT_TRUE(store.load(kShipped));
    const QList<RenderConfig> configs = loadShipped(store);
    // Guards the fixed index 5 below, which is the first entry after the five CT presets.
    ASSERT_EQ(configs.size(), 7);
    const RenderConfig &mrDefault = configs.at(5);
    ASSERT_EQ(mrDefault.name(), QStringLiteral("MR Default"));

    // The arguments are centre and width, so narrow spans 200 to 400 and wide spans 200 to 1800.
    const WindowLevel narrow(300.0f, 200.0f);
    const WindowLevel wide(1000.0f, 1600.0f);
    // Each window is sampled at its own centre, 300 and 1000. Both are the 50 percent position, so
    // the curve must give the same opacity and colour although the stored values differ.
    const Rgba narrowMiddle = sample(mrDefault, 300, narrow);
    const Rgba wideMiddle = sample(mrDefault, 1000, wide);
    EXPECT_NEAR(narrowMiddle.a, wideMiddle.a, 1e-4);
    EXPECT_NEAR(narrowMiddle.r, wideMiddle.r, 1e-4);

    // Both start below zero so that a first sample of exactly 0 passes.
    float previousOpacity = -1.0f;
    float previousGrey = -1.0f;
    // Nine samples from the lower edge of the narrow window to its upper edge. Flat stretches are
    // allowed; a drop is not.
    for (int value = 200; value <= 400; value += 25) {
        const Rgba rgba = sample(mrDefault, value, narrow);
        EXPECT_FLOAT_EQ(rgba.r, rgba.g) << value;
        EXPECT_FLOAT_EQ(rgba.g, rgba.b) << value;
        EXPECT_GE(rgba.a, previousOpacity) << value;
        EXPECT_GE(rgba.r, previousGrey) << value;
        previousOpacity = rgba.a;
        previousGrey = rgba.r;
    }
    EXPECT_EQ(sample(mrDefault, 200, narrow).a, 0.0f);
    EXPECT_GT(sample(mrDefault, 400, narrow).a, 0.5f);
}
