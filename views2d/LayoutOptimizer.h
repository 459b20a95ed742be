#pragma once

#include <QRect>
#include <QSize>

#include <vector>

// The arrangements an optimized layout tries, by number. 0 is "none chosen".
enum LayoutArrangement {
    NoArrangement = 0,
    Column = 1,
    Row = 2,
    Grid = 3,
    TwoLeftOneRight = 4,
    OneTopTwoBottom = 5,
    ThreeLeftOneRight = 6,
    OneTopThreeBottom = 7,
    TwoLeftTwoRight = 8,
    TwoTopTwoBottom = 9,
    RowsWithRemainder = 10,
    ColumnsWithRemainder = 11
};

// Chooses, for n widgets of given preferred sizes, the arrangement of cells
// that leaves the least screen area uncovered when each widget's content is
// scaled, aspect kept, into its cell. The same cell geometry serves scoring
// and placing, so what is scored is what the user sees.
class LayoutOptimizer
{
public:
    // Empty vectors, no arrangement.
    explicit LayoutOptimizer(const QSize &area = QSize(0, 0));

    // New inputs drop the previous choice. A flag vector that does not match
    // the sizes counts every item as visible.
    void setInputs(const QSize &area, const std::vector<QSize> &sizes,
                   const std::vector<bool> &visibleFlags);
    // Runs the search; the result stays 0 for an empty area or no visible item.
    void optimize();

    QSize area() const { return m_area; }
    int visibleItemCount() const { return int(m_visibleSizes.size()); }
    int arrangement() const { return m_arrangement; }
    int rows() const { return m_rows; }
    int columns() const { return m_columns; }

    // The cell of visible item k, relative to the area's top-left corner, in
    // the chosen arrangement (or in the one given).
    QRect cellRect(int k) const;
    QRect cellRect(int arrangement, int rows, int columns, int k) const;

    // Area left uncovered by all visible items in an arrangement with the
    // given regular part (rows and columns matter only for the grid kinds).
    qint64 score(int arrangement, int rows, int columns) const;
    // Waste of an item of preferred size in a cell: the cell area minus the
    // aspect-kept fitted size, in single-precision ratios and qRound.
    static qint64 waste(const QSize &preferred, const QSize &cell);

private:
    // Minimum search of a grid-like kind over d = 2..n/2; the score stays
    // W*H when no d qualifies. Writes the winning pair.
    qint64 searchPairs(int arrangement, int &rows, int &columns) const;

    QSize m_area;
    std::vector<QSize> m_visibleSizes;
    std::vector<QSize> m_sizes;
    std::vector<bool> m_visibleFlags;
    int m_arrangement = NoArrangement;
    int m_rows = 0;
    int m_columns = 0;
};
