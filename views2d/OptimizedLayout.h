#pragma once

#include <QLayout>
#include <QList>
#include <QRect>

class LayoutOptimizer;

// Places its widgets in the arrangement of cells that shows most of their
// content at their own aspect ratios (see LayoutOptimizer). Cells touch: the
// layout's spacing is not used. Every item must hold a widget.
class OptimizedLayout : public QLayout
{
    Q_OBJECT

public:
    explicit OptimizedLayout(QWidget *parent = nullptr);
    ~OptimizedLayout() override;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override;
    // Items whose widgets were visible at the last computation.
    virtual int visibleCount() const;

    // Hides QLayout::removeWidget: forgets the widget's item without deleting
    // or hiding the widget.
    void removeWidget(QWidget *widget);

    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;
    void invalidate() override;

    const LayoutOptimizer *optimizer() const { return m_optimizer; }

public slots:
    void itemUpdated();

private:
    QList<QLayoutItem *> m_items;
    QList<QLayoutItem *> m_visibleItems;
    LayoutOptimizer *m_optimizer = nullptr;
    QRect m_lastRect;
    bool m_dirty = true;
};
