/*
 * Lays out widgets by handing their size hints and visibility to a LayoutOptimizer and giving each
 * visible one the cell it returns. Adding, removing or updating an item only sets m_dirty and asks
 * for a new pass; the computation waits for setGeometry, which reuses the last arrangement while
 * nothing is dirty and the inner rectangle is unchanged. m_items owns the layout items, while
 * m_visibleItems borrows pointers from it, in the order of the optimizer's cell numbers.
 */
#include "OptimizedLayout.h"

#include "LayoutOptimizer.h"

#include <QWidget>

OptimizedLayout::OptimizedLayout(QWidget *parent)
    : QLayout(parent),
      m_optimizer(new LayoutOptimizer(parent ? parent->size() : QSize(0, 0)))
{
}

OptimizedLayout::~OptimizedLayout()
{
    // m_visibleItems holds some of the same pointers as m_items, so its entries must not be
    // deleted as well.
    delete m_optimizer;
    qDeleteAll(m_items);
}

void OptimizedLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *OptimizedLayout::itemAt(int index) const
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.at(index);
}

QLayoutItem *OptimizedLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    // The visible list is not owned and must not keep a pointer the caller
    // may delete before the next computation.
    m_visibleItems.removeAll(item);
    invalidate();
    return item;
}

int OptimizedLayout::count() const
{
    return m_items.size();
}

int OptimizedLayout::visibleCount() const
{
    return m_visibleItems.size();
}

void OptimizedLayout::removeWidget(QWidget *widget)
{
    // QLayout::removeWidget is not virtual, so a call through a QLayout pointer runs the base
    // version instead of this one.
    for (int i = 0; i < m_items.size(); ++i) {
        QLayoutItem *item = m_items.at(i);
        if (item->widget() == widget) {
            m_items.removeAt(i);
            m_visibleItems.removeAll(item);
            delete item;
            invalidate();
            return;
        }
    }
}

QSize OptimizedLayout::sizeHint() const
{
    const QWidget *parent = parentWidget();
    return parent ? parent->size() : QSize(0, 0);
}

void OptimizedLayout::invalidate()
{
    m_dirty = true;
    QLayout::invalidate();
}

void OptimizedLayout::itemUpdated()
{
    invalidate();
}

void OptimizedLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);

    const QMargins m = contentsMargins();
    const QRect effective(rect.left() + m.left(), rect.top() + m.top(),
                          rect.width() - m.right() - m.left(),
                          rect.height() - m.top() - m.bottom());

    const bool reuse = !m_dirty && m_optimizer->arrangement() != NoArrangement
            && effective == m_lastRect;
    if (!reuse) {
        m_visibleItems.clear();
        std::vector<QSize> sizes;
        std::vector<bool> flags;
        sizes.reserve(size_t(m_items.size()));
        flags.reserve(size_t(m_items.size()));
        for (QLayoutItem *item : qAsConst(m_items)) {
            QWidget *widget = item->widget();
            // Shown to the parent rather than on screen: Qt runs this pass
            // while a widget is being shown, before it counts as visible,
            // and the widget would then get no cell until the next change.
            const QWidget *parent = parentWidget();
            const bool visible = widget && (parent ? widget->isVisibleTo(parent) : widget->isVisible());
            flags.push_back(visible);
            if (visible)
                m_visibleItems.append(item);
            // Hidden items still push a size and a false flag, so both vectors keep the indexes of
            // m_items.
            sizes.push_back(widget ? widget->sizeHint() : QSize(0, 0));
        }
        m_optimizer->setInputs(effective.size(), sizes, flags);
        m_optimizer->optimize();
        m_lastRect = effective;
    }

    // With nothing visible the pass ends before m_dirty is cleared, so the next call computes
    // again.
    if (m_visibleItems.isEmpty())
        return;
    if (m_optimizer->arrangement() != NoArrangement) {
        // Cells are numbered over visible items alone: with A, B, C and B hidden, C takes cell 1.
        // Cell rectangles are relative to the inner area, hence the shift by its top left corner.
        for (int k = 0; k < m_visibleItems.size(); ++k)
            m_visibleItems.at(k)->setGeometry(m_optimizer->cellRect(k).translated(effective.topLeft()));
    }
    m_dirty = false;
}
