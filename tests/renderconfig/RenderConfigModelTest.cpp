/*
 * Checks the render configuration and group value types on their own, without a manager: defaults,
 * chart editing, tag matching, placing densities in a window, and copying. Small builders turn
 * plain numbers into decimals, points, charts and tagged configurations, which the tests then
 * change and read back. A configuration holds a current and a default transfer function, and
 * several checks depend on which of the two a call touches.
 */
#include "LogCapture.h"
#include "RenderConfig.h"
#include "RenderConfigGroup.h"
#include "WindowLevel.h"

#include <gtest/gtest.h>

namespace {

// Inputs and expected values are both built here with the same second argument, so they compare
// like for like.
FixedDecimal dec(double value)
{
    return FixedDecimal(value, 3);
}

// Colour and light values stay at their defaults of zero; the opacity of 1 is also what a fresh
// ChartPoint has.
ChartPoint point(double density, double opacity = 1.0)
{
    ChartPoint p;
    p.density = dec(density);
    p.opacity = dec(opacity);
    return p;
}

RenderConfigChart chart(const QString &name, const QVector<ChartPoint> &points)
{
    RenderConfigChart c;
    c.name = name;
    c.points = points;
    return c;
}

RenderConfig taggedConfig(int type, const QStringList &tags)
{
    RenderConfig config;
    config.setType(type);
    config.setTags(tags);
    return config;
}

} // namespace

TEST(RenderConfigModelTest, DefaultsOfTheValueTypes)
{
    const RenderConfig config;
    EXPECT_TRUE(config.marked());
    EXPECT_EQ(config.origin(), RenderConfig::CustomOrigin);
    EXPECT_EQ(config.mode(), 0);
    EXPECT_EQ(config.type(), RenderConfig::AbsoluteType);
    EXPECT_TRUE(config.name().isEmpty());
    EXPECT_TRUE(config.tags().isEmpty());
    EXPECT_TRUE(config.defaultHotkey().isEmpty());
    EXPECT_TRUE(config.chartNames().isEmpty());
    EXPECT_TRUE(config.defaultChartNames().isEmpty());
    EXPECT_EQ(config.shininess(), dec(0));

    const ChartPoint p;
    EXPECT_EQ(p.density, dec(0));
    EXPECT_EQ(p.opacity, dec(1));
    EXPECT_EQ(p.r, dec(0));
    EXPECT_EQ(p.ambient, dec(0));
    EXPECT_EQ(p.specular, dec(0));

    const RenderLight light;
    EXPECT_FALSE(light.enabled);
    EXPECT_EQ(light.z, dec(0));

    const RenderConfigGroup group;
    // The origins differ on purpose of the check: a fresh group counts as default, a fresh
    // configuration as custom.
    EXPECT_EQ(group.origin(), RenderConfig::DefaultOrigin);
    EXPECT_EQ(group.type(), RenderConfig::AbsoluteType);
}

TEST(RenderConfigModelTest, ChartOperations)
{
    LogCapture log;
    RenderConfig config;
    ASSERT_TRUE(config.addChart(chart("Main", {point(0, 0.5)})));
    // A duplicate name is refused, not merged or replaced. The second chart has two points, so a
    // size of 1 afterwards shows the first one survived.
    EXPECT_FALSE(config.addChart(chart("Main", {point(7), point(8)})));
    EXPECT_EQ(config.chartPointsCopy("Main").size(), 1) << "the old chart stays";
    EXPECT_EQ(log.linesContaining("Chart with the name Main already exists").size(), 1);
    EXPECT_TRUE(log.lines().first().startsWith("WARN "));

    ASSERT_TRUE(config.addChart(chart("B", {})));
    // A rename needs a new name that is neither empty nor taken and an old name that exists;
    // otherwise both charts stay as they were.
    EXPECT_FALSE(config.renameChart("Main", QString()));
    EXPECT_FALSE(config.renameChart("Main", "B"));
    EXPECT_FALSE(config.renameChart("Missing", "C"));
    // Names come back sorted, not in order of insertion: "Main" was added first but is listed
    // after "B".
    EXPECT_EQ(config.chartNames(), QStringList({"B", "Main"}));
    EXPECT_TRUE(config.renameChart("Main", "A"));
    EXPECT_EQ(config.chartNames(), QStringList({"A", "B"}));
    EXPECT_EQ(config.chartPointsCopy("A").first().opacity, dec(0.5));

    EXPECT_FALSE(config.hasChart("X"));
    // The editable accessor creates a missing chart, empty and enabled, as the change of hasChart
    // from false to true shows. Code that only reads should use chartPointsCopy, which leaves the
    // configuration alone.
    EXPECT_TRUE(config.chartPoints("X").isEmpty());
    EXPECT_TRUE(config.hasChart("X"));
    EXPECT_TRUE(config.isChartEnabled("X"));
    config.chartPoints("X").append(point(5));
    EXPECT_EQ(config.chartPointsCopy("X").size(), 1) << "edited in place";

    config.setChartEnabled("X", false);
    EXPECT_FALSE(config.isChartEnabled("X"));
    // Enabling an unknown chart is ignored and does not create it.
    config.setChartEnabled("Nothing", true);
    EXPECT_FALSE(config.hasChart("Nothing"));
    EXPECT_FALSE(config.isChartEnabled("Nothing"));
    EXPECT_TRUE(config.chartPointsCopy("Nothing").isEmpty());
    EXPECT_FALSE(config.hasChart("Nothing"));

    config.removeChart("X");
    config.removeChart("Nothing");
    EXPECT_EQ(config.chartNames(), QStringList({"A", "B"}));
}

TEST(RenderConfigModelTest, TagsAndGroupMatching)
{
    const RenderConfig config = taggedConfig(0, {"ct", "head", "bone"});
    EXPECT_TRUE(config.hasTag("HEAD"));
    // Case is ignored, but the whole tag has to match; a leading part such as "hea" is not enough.
    EXPECT_FALSE(config.hasTag("hea"));

    const RenderConfigGroup group("CT head", {"CT", "Head"});
    // All required tags must be present and the types must be equal. Extra tags like "bone" do no
    // harm.
    EXPECT_TRUE(group.matches(config));
    EXPECT_FALSE(group.matches(taggedConfig(1, {"ct", "head", "bone"})));
    EXPECT_FALSE(group.matches(taggedConfig(0, {"CT"})));

    // With no required tags, the type alone decides.
    const RenderConfigGroup all("All", {});
    EXPECT_TRUE(all.matches(taggedConfig(0, {})));
    EXPECT_FALSE(all.matches(taggedConfig(1, {})));
}

TEST(RenderConfigModelTest, ForWindowLevelPlacesDensitiesInTheWindow)
{
    RenderConfig config;
    config.addChart(chart("Main", {point(-160), point(40), point(240)}));
    config.defaultTransferFunction().charts.insert("D", chart("D", {point(40)}));

    // A centre of 40 and a width of 400 span -160 to 240, and a density becomes its percentage of
    // that span. For 40 this is (40 + 160) / 400, so 50. The default function is converted too.
    const RenderConfig placed = config.forWindowLevel(WindowLevel(40, 400, 0));
    const QVector<ChartPoint> points = placed.chartPointsCopy("Main");
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points[0].density, dec(0));
    EXPECT_EQ(points[1].density, dec(50));
    EXPECT_EQ(points[2].density, dec(100));
    EXPECT_EQ(placed.defaultChartPoints("D").first().density, dec(50));
    EXPECT_EQ(placed.type(), RenderConfig::AbsoluteType) << "the type stays";

    // A width of zero gives no span to divide by, so the densities are left unchanged.
    EXPECT_EQ(config.forWindowLevel(WindowLevel(40, 0, 0)).chartPointsCopy("Main")[2].density, dec(240));
    config.setType(RenderConfig::WindowType);
    // Only absolute configurations are placed; one of window type keeps its numbers.
    EXPECT_EQ(config.forWindowLevel(WindowLevel(40, 400, 0)).chartPointsCopy("Main")[2].density, dec(240));
}

TEST(RenderConfigModelTest, CopyAndResetToDefault)
{
    RenderConfig bones;
    bones.setName("Bones");
    bones.setOrigin(RenderConfig::DefaultOrigin);
    bones.setDefaultHotkey("Shift+F9");
    bones.setMarked(false);
    bones.addChart(chart("Main", {point(100, 0.25)}));
    bones.setShininess(dec(12.5));

    RenderConfig copy = bones.copy();
    EXPECT_EQ(copy.name(), "Copy of Bones");
    EXPECT_EQ(copy.origin(), RenderConfig::CustomOrigin);
    EXPECT_TRUE(copy.defaultHotkey().isEmpty());
    EXPECT_FALSE(copy.marked());
    // The source's current charts become the default ones of the copy, which is what
    // resetToDefault returns to later.
    EXPECT_EQ(copy.defaultChartNames(), QStringList({"Main"}));

    copy.removeChart("Main");
    copy.addChart(chart("Other", {}));
    copy.setShininess(dec(1));
    // Brings back the whole function, not just missing parts: "Main" returns, "Other" goes, and
    // shininess is 12.5 again instead of 1.
    copy.resetToDefault();
    EXPECT_EQ(copy.chartNames(), QStringList({"Main"}));
    EXPECT_EQ(copy.chartPointsCopy("Main").first().opacity, dec(0.25));
    EXPECT_EQ(copy.shininess(), dec(12.5));
}
