#include "SeriesViewRules.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace SeriesViewRules;

TEST(SeriesViewRulesTest, PagingOfATwoByTwoGrid)
{
    const int n = 10;
    // Page scrolling: +4, wraps after the last page; back from the first page
    // to the last full page.
    EXPECT_EQ(scrollTarget(0, 4, n, 4), 4);
    EXPECT_EQ(scrollTarget(4, -4, n, 4), 0);
    EXPECT_EQ(scrollTarget(8, 4, n, 4), 0);
    EXPECT_EQ(scrollTarget(0, -4, n, 4), 6);

    // One image at a time: -1, -2, -3 leave empty cells, -4 is the last full page.
    int start = 0;
    for (int expected : {-1, -2, -3, 6}) {
        start = scrollTarget(start, -1, n, 4);
        EXPECT_EQ(start, expected);
    }
    // Fewer images than a page: the last full page is 0.
    EXPECT_EQ(scrollTarget(0, -4, 3, 4), 0);

    EXPECT_EQ(scrollStep(false, 2, 2), 4);
    EXPECT_EQ(scrollStep(true, 2, 2), 1);
    EXPECT_EQ(lastPageIndex(10, 2, 2, false), 2);
    EXPECT_EQ(lastPageIndex(10, 2, 2, true), 9);
    EXPECT_EQ(lastPageIndex(0, 2, 2, false), 0);
    EXPECT_EQ(lastPageIndex(10, 0, 2, false), 0); // no division by an empty grid
    EXPECT_EQ(scrollBarValue(5, 10, 2, 2, false), 1);
    EXPECT_EQ(scrollBarValue(5, 4, 2, 2, false), 0);
}

TEST(SeriesViewRulesTest, WheelOperations)
{
    struct Case
    {
        int plain, alt;
        int framePositions, imagePositions;
        Qt::KeyboardModifiers modifiers;
        int expected;
    };
    const Case cases[] = {
        // Defaults: the wheel pages, Alt+wheel steps the frames.
        {1, 2, 96, 5, Qt::NoModifier, WheelImages},
        {1, 2, 96, 5, Qt::AltModifier, WheelFrames},
        {1, 2, 96, 5, Qt::ShiftModifier, NoWheelOperation},
        // Both settings 1: only the Alt entry stays.
        {1, 1, 96, 5, Qt::NoModifier, NoWheelOperation},
        {1, 1, 96, 5, Qt::AltModifier, WheelImages},
        // Single-frame images always page; one page of cine always steps frames.
        {0, 0, 1, 5, Qt::AltModifier, WheelImages},
        {2, 2, 1, 5, Qt::NoModifier, WheelImages},
        {1, 1, 96, 1, Qt::NoModifier, WheelFrames},
        {0, 0, 96, 1, Qt::ControlModifier, WheelFrames},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(wheelOperation(c.framePositions, c.imagePositions,
                                 wheelOperations(c.plain, c.alt), c.modifiers),
                  c.expected)
                << c.plain << "/" << c.alt << " frames " << c.framePositions << " pages "
                << c.imagePositions << " modifiers " << int(c.modifiers);
    }
    EXPECT_EQ(sliderPositions(0, 95, 1), 96);
    EXPECT_EQ(sliderPositions(0, 0, 1), 1);

    EXPECT_DOUBLE_EQ(wheelZoom(2.0, 120), 2.1);
    EXPECT_DOUBLE_EQ(wheelZoom(2.0, -120), 2.0 / 1.05);
    // Touch-pads send small deltas: they still zoom, by a fraction of a notch.
    EXPECT_DOUBLE_EQ(wheelZoom(1.0, 30), std::pow(1.05, 0.25));
}

TEST(SeriesViewRulesTest, InitialWindowsOfTheModes)
{
    WindowLevel levels[3];
    initialWindowLevels(WindowLevel(40, 400), QVariant(), QVariant(), levels);
    EXPECT_EQ(levels[NormalMode].center(), 40);
    EXPECT_EQ(levels[NormalMode].width(), 400);
    EXPECT_EQ(levels[AdcMode].center(), 40);
    EXPECT_EQ(levels[DsaMode].center(), -133);
    EXPECT_EQ(levels[DsaMode].width(), 400);

    // Stored settings win, truncated; "abc" reads 0.
    initialWindowLevels(WindowLevel(40, 400), QVariant(12.7), QVariant(QStringLiteral("abc")),
                        levels);
    EXPECT_EQ(levels[DsaMode].center(), 12);
    EXPECT_EQ(levels[DsaMode].width(), 0);

    // A series without a window: every mode (0, 0), invalid.
    initialWindowLevels(WindowLevel(), QVariant(), QVariant(), levels);
    EXPECT_FALSE(levels[NormalMode].isValid());
    EXPECT_FALSE(levels[DsaMode].isValid());

    const WindowLevel initial(40, 400);
    EXPECT_EQ(effectiveWindowLevel(WindowLevel(), initial).width(), 400);
    EXPECT_EQ(effectiveWindowLevel(WindowLevel(10, 20), initial).width(), 20);
}

TEST(SeriesViewRulesTest, DsaMaskAndAdcPartner)
{
    // A cine object subtracts its own frame.
    FrameLocation m = dsaMaskLocation(3, 0, 2, 96, 1);
    EXPECT_EQ(m.image, 3);
    EXPECT_EQ(m.frame, 2);
    // Several groups: the same image in the mask's group.
    m = dsaMaskLocation(3, 1, 0, 1, 2);
    EXPECT_EQ(m.image, 3);
    EXPECT_EQ(m.group, 0);
    EXPECT_EQ(m.frame, 0);
    // A plain series: image maskIndex of the shown phase.
    m = dsaMaskLocation(5, 0, 0, 1, 1);
    EXPECT_EQ(m.image, 0);
    EXPECT_EQ(m.group, 0);

    EXPECT_EQ(adcPartnerGroup(0, 2), 1);
    EXPECT_EQ(adcPartnerGroup(1, 2), 0);
    EXPECT_EQ(adcPartnerGroup(0, 3), -1);
    EXPECT_EQ(adcPartnerGroup(0, 1), -1);
}

TEST(SeriesViewRulesTest, GridCountsFromTheSettings)
{
    struct Case
    {
        QVariant value;
        int image;
    };
    const Case cases[] = {{0, 1}, {-3, 1}, {1000, 10}, {3, 3}, {QStringLiteral("abc"), 1},
                          {QVariant(), 1}};
    for (const Case &c : cases)
        EXPECT_EQ(imageGridCount(c.value), c.image) << c.value.toString().toStdString();

    int rows = -1;
    int columns = -1;
    seriesGridCounts(-1, 11, rows, columns);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(columns, 0);
    seriesGridCounts(2, 11, rows, columns);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(columns, 10);
    seriesGridCounts(0, 3, rows, columns); // a grid of no rows is the automatic one
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(columns, 0);
}

TEST(SeriesViewRulesTest, TitleJoinsNonEmptyParts)
{
    EXPECT_EQ(joinTitle({"", "ID1", "M", "", "CT", "", "2020-01-02", "Head"}),
              QStringLiteral("ID1, M, CT, 2020-01-02, Head"));
    EXPECT_EQ(joinTitle({"", ""}), QString());
}
