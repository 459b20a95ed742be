/*
 * Tries a fixed set of cell arrangements for the visible items and keeps the one with the least
 * uncovered area. setInputs() filters out the hidden items, optimize() scores the candidates, and
 * cellRect() then gives the place of each item. Scores are sums of waste() over the cells that
 * cellRect() returns, so a change to the geometry also changes which arrangement wins. The order
 * of the candidates matters too, because a tie keeps the earlier one.
 */
#include "LayoutOptimizer.h"

#include <QtGlobal>

LayoutOptimizer::LayoutOptimizer(const QSize &area) : m_area(area) {}

void LayoutOptimizer::setInputs(const QSize &area, const std::vector<QSize> &sizes,
                                const std::vector<bool> &visibleFlags)
{
    m_area = area;
    m_sizes = sizes;
    m_visibleFlags = visibleFlags;
    if (m_visibleFlags.size() != m_sizes.size())
        m_visibleFlags.assign(m_sizes.size(), true);
    // Everywhere else the index k counts visible items only: with flags true, false, true, the
    // third widget is item 1. Callers have to map it back.
    m_visibleSizes.clear();
    for (size_t i = 0; i < m_sizes.size(); ++i) {
        if (m_visibleFlags[i])
            m_visibleSizes.push_back(m_sizes[i]);
    }
    m_arrangement = NoArrangement;
}

qint64 LayoutOptimizer::waste(const QSize &preferred, const QSize &cell)
{
    const qint64 cellArea = qint64(cell.width()) * cell.height();
    // A widget without a preferred size (Qt answers (-1, -1)) covers nothing,
    // like one of zero area; its negative ratios would otherwise score as a
    // huge covered area.
    if (preferred.width() <= 0 || preferred.height() <= 0)
        return cellArea;
    // Single precision on purpose: ties between arrangements are decided on
    // these rounded figures.
    const float rx = float(preferred.width()) / float(cell.width());
    const float ry = float(preferred.height()) / float(cell.height());
    // The larger ratio belongs to the side that limits the fit, and dividing by it also enlarges
    // items smaller than the cell. A 200x100 item in a 100x100 cell has ratios 2 and 1, is scaled
    // to 100x50 and wastes 10000 - 5000 = 5000.
    const float f = rx > ry ? rx : ry;
    const QSize scaled = preferred / qreal(f);
    return cellArea - qint64(scaled.width()) * scaled.height();
}

QRect LayoutOptimizer::cellRect(int k) const
{
    return cellRect(m_arrangement, m_rows, m_columns, k);
}

QRect LayoutOptimizer::cellRect(int arrangement, int rows, int columns, int k) const
{
    const int W = m_area.width();
    const int H = m_area.height();
    const int n = visibleItemCount();
    switch (arrangement) {
    case Column:
        // The division drops the remainder, so a strip can stay free at the bottom: height 100 for
        // 3 items gives cells of 33 at 0, 33 and 66.
        return QRect(0, k * (H / n), W, H / n);
    case Row:
        return QRect(k * (W / n), 0, W / n, H);
    case Grid: {
        const int r = k / columns;
        const int c = k % columns;
        // Multiplying before dividing spreads the rounding over the cells: width 101 in 3 columns
        // starts them at 0, 33 and 67, each 33 wide.
        return QRect((W * c) / columns, (H * r) / rows, W / columns, H / rows);
    }
    case TwoLeftOneRight:
        if (k < 2)
            return QRect(0, k * (H / 2), W / 2, H / 2);
        return QRect(W / 2, 0, W / 2, H);
    case OneTopTwoBottom:
        if (k == 0)
            return QRect(0, 0, W, H / 2);
        return QRect((k - 1) * (W / 2), H / 2, W / 2, H / 2);
    case ThreeLeftOneRight:
        if (k < 3)
            return QRect(0, k * (H / 3), W / 2, H / 3);
        return QRect(W / 2, 0, W / 2, H);
    case OneTopThreeBottom:
        if (k == 0)
            return QRect(0, 0, W, H / 2);
        return QRect((k - 1) * (W / 3), H / 2, W / 3, H / 2);
    // Three columns of a third each: items 0 and 1 take the full height, items 2 and 3 are stacked
    // in the last column.
    case TwoLeftTwoRight:
        if (k < 2)
            return QRect((W * k) / 3, 0, W / 3, H);
        return QRect((2 * W) / 3, (H * (k - 2)) / 2, W / 3, H / 2);
    case TwoTopTwoBottom:
        if (k < 2)
            return QRect(0, (H * k) / 3, W, H / 3);
        return QRect((W * (k - 2)) / 2, (2 * H) / 3, W / 2, H / 3);
    case RowsWithRemainder: {
        // All rows but the last are regular, and the last one divides the whole width among the
        // items left. With n = 8 and 3 columns there are 3 rows: full = 6, m = 2, so items 6 and 7
        // each get half the width.
        const int full = (rows - 1) * columns;
        if (k < full) {
            const int r = k / columns;
            const int c = k % columns;
            return QRect((W * c) / columns, (H * r) / rows, W / columns, H / rows);
        }
        const int m = n % full;
        const int c = k - full;
        return QRect((W * c) / m, (H * (rows - 1)) / rows, W / m, H / rows);
    }
    case ColumnsWithRemainder: {
        // Here the last column holds the items left, while the regular ones still run row by row
        // over the other columns. With n = 7 and 3 rows there are 3 columns: full = 6, and item 6
        // takes the whole height of the last one.
        const int full = (columns - 1) * rows;
        if (k < full) {
            const int r = k / (columns - 1);
            const int c = k % (columns - 1);
            return QRect((W * c) / columns, (H * r) / rows, W / columns, H / rows);
        }
        const int m = n % full;
        const int i = k - full;
        return QRect((W * (columns - 1)) / columns, (H * i) / m, W / columns, H / m);
    }
    default:
        return QRect();
    }
}

qint64 LayoutOptimizer::score(int arrangement, int rows, int columns) const
{
    qint64 total = 0;
    const int n = visibleItemCount();
    for (int k = 0; k < n; ++k)
        total += waste(m_visibleSizes[size_t(k)], cellRect(arrangement, rows, columns, k).size());
    return total;
}

qint64 LayoutOptimizer::searchPairs(int arrangement, int &rows, int &columns) const
{
    const int n = visibleItemCount();
    // Starting from the whole area means that without a better pair, rows and columns stay as the
    // caller set them, and the returned score cannot win in optimize().
    qint64 best = qint64(m_area.width()) * m_area.height();
    // d = 1 would repeat the single row or column. For n = 6 the grid tries 3x2 and 2x3; for n = 7
    // it finds no divisor, and the remainder kinds try d = 2 and 3.
    for (int d = 2; d <= n / 2; ++d) {
        const bool divides = n % d == 0;
        int r = 0;
        int c = 0;
        if (arrangement == Grid) {
            if (!divides)
                continue;
            c = d;
            r = n / d;
        } else {
            if (divides)
                continue;
            if (arrangement == RowsWithRemainder) {
                c = d;
                r = n / d + 1;
            } else {
                r = d;
                c = n / d + 1;
            }
        }
        const qint64 s = score(arrangement, r, c);
        if (s < best) {
            best = s;
            rows = r;
            columns = c;
        }
    }
    return best;
}

void LayoutOptimizer::optimize()
{
    m_arrangement = NoArrangement;
    const int n = visibleItemCount();
    const qint64 areaSize = qint64(m_area.width()) * m_area.height();
    if (areaSize == 0 || n == 0)
        return;

    qint64 best = areaSize;
    // Row is the fallback: it stays chosen even if no candidate scores below the whole area.
    m_arrangement = Row;
    const qint64 rowScore = score(Row, 0, 0);
    if (rowScore < best)
        best = rowScore;

    auto consider = [&](int arrangement, qint64 s, int rows, int columns) {
        // Strictly less, so a later candidate with an equal score does not replace an earlier one.
        if (s < best) {
            best = s;
            m_arrangement = arrangement;
            m_rows = rows;
            m_columns = columns;
        }
    };
    consider(Column, score(Column, 0, 0), 0, 0);
    {
        int rows = 0;
        int columns = 0;
        const qint64 s = searchPairs(Grid, rows, columns);
        consider(Grid, s, rows, columns);
    }
    if (n == 3) {
        consider(OneTopTwoBottom, score(OneTopTwoBottom, 0, 0), 0, 0);
        consider(TwoLeftOneRight, score(TwoLeftOneRight, 0, 0), 0, 0);
    } else if (n == 4) {
        consider(OneTopThreeBottom, score(OneTopThreeBottom, 0, 0), 0, 0);
        consider(ThreeLeftOneRight, score(ThreeLeftOneRight, 0, 0), 0, 0);
        consider(TwoTopTwoBottom, score(TwoTopTwoBottom, 0, 0), 0, 0);
        consider(TwoLeftTwoRight, score(TwoLeftTwoRight, 0, 0), 0, 0);
    } else if (n > 4) {
        for (int arrangement : {int(RowsWithRemainder), int(ColumnsWithRemainder)}) {
            int rows = 0;
            int columns = 0;
            const qint64 s = searchPairs(arrangement, rows, columns);
            consider(arrangement, s, rows, columns);
        }
    }
}
