/*
 * Tests how images are divided over an area so that little space is wasted, first as arithmetic
 * and then on real widgets. LayoutOptimizer takes an area, preferred sizes and visibility flags,
 * and optimize() must run before the chosen arrangement and its cells are read. OptimizedLayout
 * feeds it the widgets' size hints and the rectangle inside its margins, and reuses the result
 * while nothing has changed. Waste is counted in square pixels, with each image scaled in
 * proportion to fit its cell.
 */
#include "LayoutOptimizer.h"
#include "OptimizedLayout.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <vector>

namespace {

std::vector<QSize> squares(int n)
{
    return std::vector<QSize>(size_t(n), QSize(512, 512));
}

// The flag vector is left empty; its length does not match the sizes, so the items all count as
// visible.
LayoutOptimizer optimized(const QSize &area, const std::vector<QSize> &sizes)
{
    LayoutOptimizer optimizer;
    optimizer.setInputs(area, sizes, {});
    optimizer.optimize();
    return optimizer;
}

struct ChoiceCase
{
    int items;
    QSize area;
    int arrangement;
    int rows;    // checked for the grid kinds only
    int columns;
    // A negative value leaves the score unchecked.
    qint64 waste;
};

// A widget that reports a fixed preferred size and counts the requests.
class HintWidget : public QWidget
{
public:
    HintWidget(const QSize &hint, QWidget *parent) : QWidget(parent), m_hint(hint) {}
    QSize sizeHint() const override
    {
        ++hintRequests;
        return m_hint;
    }
    mutable int hintRequests = 0;

private:
    QSize m_hint;
};

} // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, so it must sit in the namespace of QRect;
// the macros open that namespace when Qt is built with one.
QT_BEGIN_NAMESPACE
void PrintTo(const QRect &r, std::ostream *os)
{
    *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}
QT_END_NAMESPACE

TEST(LayoutOptimizerTest, ChoosesTheArrangementThatWastesLeast)
{
    // Images are scaled up as well as down. For three in 1200 x 800, two cells of 600 x 400 each
    // show a 400 square and waste 80000, and the 600 x 800 cell shows a 600 square and wastes
    // 120000: 280000 in all.
    const ChoiceCase cases[] = {
        {1, {1000, 1000}, Row, 0, 0, 1000 * 1000 - 1000 * 1000},
        {2, {1000, 500}, Row, 0, 0, 0},
        {2, {500, 1000}, Column, 0, 0, 0},
        {4, {1000, 1000}, Grid, 2, 2, 0},
        {4, {1000, 500}, TwoLeftTwoRight, 0, 0, 152722},
        {3, {1200, 800}, TwoLeftOneRight, 0, 0, 280000},
        {5, {1200, 800}, ColumnsWithRemainder, 2, 3, 160000},
        // Rows and columns with remainder tie here; the earlier stays.
        {7, {1000, 1000}, RowsWithRemainder, 3, 3, -1},
    };
    for (const ChoiceCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.items << " items in " << c.area.width() << "x"
                                        << c.area.height());
        const LayoutOptimizer optimizer = optimized(c.area, squares(c.items));
        EXPECT_EQ(optimizer.arrangement(), c.arrangement);
        // The comparison goes by enum order, so a kind placed after RowsWithRemainder has its rows
        // and columns checked too.
        if (c.arrangement == Grid || c.arrangement >= RowsWithRemainder) {
            EXPECT_EQ(optimizer.rows(), c.rows);
            EXPECT_EQ(optimizer.columns(), c.columns);
        }
        if (c.waste >= 0) {
            EXPECT_EQ(optimizer.score(optimizer.arrangement(), optimizer.rows(), optimizer.columns()),
                      c.waste);
        }
    }
}

TEST(LayoutOptimizerTest, ScoresOfTheCompetingArrangements)
{
    const LayoutOptimizer four = optimized({1000, 500}, squares(4));
    // Four cells of 250 x 500 each show a 250 square: 4 x 62500. The 2 by 2 grid has the same
    // cells turned on their side, hence the same score.
    EXPECT_EQ(four.score(Row, 0, 0), 250000);
    EXPECT_EQ(four.score(Grid, 2, 2), 250000);
    EXPECT_EQ(four.score(ThreeLeftOneRight, 0, 0), 166332);
    // Two cells of 333 x 500 waste 55611 each and two of 333 x 250 waste 20750 each: 152722
    // together, the least of these four.
    EXPECT_EQ(four.score(TwoLeftTwoRight, 0, 0), 152722);

    const LayoutOptimizer three = optimized({1200, 800}, squares(3));
    EXPECT_EQ(three.score(Row, 0, 0), 480000);
    EXPECT_EQ(three.score(OneTopTwoBottom, 0, 0), 480000);

    const LayoutOptimizer seven = optimized({1000, 1000}, squares(7));
    EXPECT_EQ(seven.score(RowsWithRemainder, 3, 3), seven.score(ColumnsWithRemainder, 3, 3));
}

TEST(LayoutOptimizerTest, CellsOfTheChosenArrangements)
{
    const LayoutOptimizer four = optimized({1000, 500}, squares(4));
    // 1000 / 3 is cut to 333, so the columns start at 0, 333 and 666 and the last pixel column
    // stays unused.
    EXPECT_EQ(four.cellRect(0), QRect(0, 0, 333, 500));
    EXPECT_EQ(four.cellRect(1), QRect(333, 0, 333, 500));
    EXPECT_EQ(four.cellRect(2), QRect(666, 0, 333, 250));
    EXPECT_EQ(four.cellRect(3), QRect(666, 250, 333, 250));

    const LayoutOptimizer five = optimized({1200, 800}, squares(5));
    // The first four items fill the two full columns row by row; the fifth has the last column to
    // itself, at full height.
    EXPECT_EQ(five.cellRect(0), QRect(0, 0, 400, 400));
    EXPECT_EQ(five.cellRect(1), QRect(400, 0, 400, 400));
    EXPECT_EQ(five.cellRect(2), QRect(0, 400, 400, 400));
    EXPECT_EQ(five.cellRect(3), QRect(400, 400, 400, 400));
    EXPECT_EQ(five.cellRect(4), QRect(800, 0, 400, 800));

    const LayoutOptimizer seven = optimized({1000, 1000}, squares(7));
    EXPECT_EQ(seven.cellRect(2), QRect(666, 0, 333, 333));
    EXPECT_EQ(seven.cellRect(5), QRect(666, 333, 333, 333));
    EXPECT_EQ(seven.cellRect(6), QRect(0, 666, 1000, 333));
}

TEST(LayoutOptimizerTest, TwoThreeAndPrimeCountsNeverGetAGrid)
{
    const QSize areas[] = {{1000, 1000}, {1000, 500}, {500, 1000}, {1920, 1080}, {3000, 1000}};
    // A prime count fills a rectangle only as one row or one column, which have arrangements of
    // their own.
    for (int n : {2, 3, 5, 7, 11, 13}) {
        for (const QSize &area : areas) {
            for (const QSize &item : {QSize(512, 512), QSize(512, 256), QSize(100, 400)}) {
                const LayoutOptimizer optimizer =
                        optimized(area, std::vector<QSize>(size_t(n), item));
                EXPECT_NE(optimizer.arrangement(), Grid) << n << " items";
                EXPECT_NE(optimizer.arrangement(), NoArrangement);
            }
        }
    }
}

TEST(LayoutOptimizerTest, EmptyInputsAndItemsWithoutAPreferredSize)
{
    EXPECT_EQ(optimized({0, 500}, squares(3)).arrangement(), NoArrangement);
    EXPECT_EQ(optimized({500, 500}, {}).arrangement(), NoArrangement);

    // With no content the whole cell is waste: 300 x 200 = 60000.
    EXPECT_EQ(LayoutOptimizer::waste(QSize(0, 512), QSize(300, 200)), 60000);
    EXPECT_EQ(LayoutOptimizer::waste(QSize(512, 0), QSize(300, 200)), 60000);
    // Qt's "no preferred size" counts as no content, not as a negative area.
    EXPECT_EQ(LayoutOptimizer::waste(QSize(-1, -1), QSize(300, 200)), 60000);
    // Rounding up past the cell gives a slightly negative waste.
    EXPECT_LE(LayoutOptimizer::waste(QSize(3, 1), QSize(2, 1)), 2);

    // Hidden items give up their cells; a mismatched flag vector shows all.
    LayoutOptimizer optimizer;
    optimizer.setInputs({1000, 500}, squares(3), {true, false, true});
    EXPECT_EQ(optimizer.visibleItemCount(), 2);
    optimizer.setInputs({1000, 500}, squares(3), {true});
    EXPECT_EQ(optimizer.visibleItemCount(), 3);
}

TEST(OptimizedLayoutTest, PlacesVisibleWidgetsInsideTheMarginsAndCachesTheResult)
{
    QWidget parent;
    // The 1-pixel margins leave 1000 x 500, the area of the optimizer tests, so the cells are the
    // same moved by (1, 1): the last one starts at 667, 251.
    parent.resize(1002, 502);
    auto *layout = new OptimizedLayout(&parent);
    layout->setContentsMargins(1, 1, 1, 1);
    std::vector<HintWidget *> widgets;
    for (int i = 0; i < 4; ++i) {
        widgets.push_back(new HintWidget(QSize(512, 512), &parent));
        layout->addWidget(widgets.back());
    }
    EXPECT_EQ(layout->count(), 4);
    parent.show();
    layout->setGeometry(QRect(0, 0, 1002, 502));

    EXPECT_EQ(layout->visibleCount(), 4);
    EXPECT_EQ(layout->optimizer()->arrangement(), TwoLeftTwoRight);
    EXPECT_EQ(widgets[0]->geometry(), QRect(1, 1, 333, 500));
    EXPECT_EQ(widgets[3]->geometry(), QRect(667, 251, 333, 250));

    // The same rectangle again: no widget is asked for its preferred size.
    for (HintWidget *w : widgets)
        w->hintRequests = 0;
    layout->setGeometry(QRect(0, 0, 1002, 502));
    for (HintWidget *w : widgets)
        EXPECT_EQ(w->hintRequests, 0);
    // A new rectangle asks again.
    layout->setGeometry(QRect(0, 0, 1002, 1002));
    EXPECT_GT(widgets[0]->hintRequests, 0);
    EXPECT_EQ(layout->optimizer()->arrangement(), Grid);
    // The hint is the parent's current size, not one worked out from the widgets' hints.
    EXPECT_EQ(layout->sizeHint(), parent.size());
}

TEST(OptimizedLayoutTest, HiddenWidgetKeepsItsGeometryAndComesBackWhenShown)
{
    QWidget parent;
    parent.resize(1000, 500);
    auto *layout = new OptimizedLayout(&parent);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *a = new HintWidget(QSize(512, 512), &parent);
    auto *b = new HintWidget(QSize(512, 512), &parent);
    layout->addWidget(a);
    layout->addWidget(b);
    parent.show();
    layout->setGeometry(parent.rect());
    EXPECT_EQ(b->geometry(), QRect(500, 0, 500, 500));

    b->hide();
    QApplication::processEvents();
    // The rectangle has not changed, so a result cached by rectangle alone would still hold two
    // cells; the change in visibility has to discard it.
    layout->setGeometry(parent.rect());
    EXPECT_EQ(layout->visibleCount(), 1);
    EXPECT_EQ(a->geometry(), QRect(0, 0, 1000, 500));
    EXPECT_EQ(b->geometry(), QRect(500, 0, 500, 500));

    // Qt lays out while the widget is being shown: it gets its cell then.
    b->show();
    QApplication::processEvents();
    // No setGeometry call came before this: the new cells must come from the layout pass in the
    // event loop.
    EXPECT_EQ(layout->visibleCount(), 2);
    EXPECT_EQ(b->geometry(), QRect(500, 0, 500, 500));
    EXPECT_EQ(a->geometry(), QRect(0, 0, 500, 500));
}

TEST(OptimizedLayoutTest, ItemListOperations)
{
    QWidget parent;
    auto *layout = new OptimizedLayout(&parent);
    auto *a = new QWidget(&parent);
    auto *b = new QWidget(&parent);
    layout->addWidget(a);
    layout->addWidget(b);
    EXPECT_EQ(layout->itemAt(-1), nullptr);
    EXPECT_EQ(layout->itemAt(2), nullptr);
    EXPECT_EQ(layout->takeAt(5), nullptr);
    EXPECT_EQ(layout->itemAt(1)->widget(), b);

    layout->removeWidget(a);
    EXPECT_EQ(layout->count(), 1);
    EXPECT_EQ(a->parent(), &parent); // neither deleted nor reparented
    layout->removeWidget(a);         // no longer held: nothing happens
    EXPECT_EQ(layout->count(), 1);

    // takeAt hands the item to the caller, who deletes it. That leaves the widget alone: b still
    // belongs to its parent.
    QLayoutItem *item = layout->takeAt(0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->widget(), b);
    delete item;
    EXPECT_EQ(layout->count(), 0);

    OptimizedLayout orphan;
    EXPECT_EQ(orphan.sizeHint(), QSize(0, 0));
}
