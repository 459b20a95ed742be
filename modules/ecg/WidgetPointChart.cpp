/*
 * Turns mouse input on a button into signals about one chart and leaves the model untouched. Each
 * move shifts the button vertically by the distance since the last mouse event and reports its new
 * centre.
 */
#include "WidgetPointChart.h"

#include "EcgModel.h"
#include "EcgSource.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>

#include <memory>

WidgetPointChart::WidgetPointChart(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    connect(this, &QPushButton::pressed, this, &WidgetPointChart::onClicked);
    m_menu = new QMenu(this);
    QAction *adjust = m_menu->addAction(tr("Adjust level"));
    m_menu->addSeparator();
    QAction *hide = m_menu->addAction(tr("Hide chart"));
    connect(adjust, &QAction::triggered, this, &WidgetPointChart::setLevel);
    connect(hide, &QAction::triggered, this, &WidgetPointChart::onRemoveChart);
}

WidgetPointChart::~WidgetPointChart() = default;

void WidgetPointChart::onClicked()
{
    emit selectEcgChart(m_chart);
}

void WidgetPointChart::onRemoveChart()
{
    if (!m_chart)
        return;
    // The copy lives until the emit returns, so directly connected receivers can delete the chart
    // and its source while still using the reference.
    std::unique_ptr<EcgSource> source(m_chart->source()->clone());
    emit removeChart(*source);
}

void WidgetPointChart::mousePressEvent(QMouseEvent *event)
{
    // Kept in parent coordinates, because the button moves during the drag and its local
    // coordinates move with it.
    m_pressPos = mapToParent(event->pos());
    QPushButton::mousePressEvent(event);
}

void WidgetPointChart::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint p = mapToParent(event->pos());
    const int dy = p.y() - m_pressPos.y();
    m_pressPos = p;
    move(x(), y() + dy);
    emit heightChanged(y() + height() / 2);
    QPushButton::mouseMoveEvent(event);
}

void WidgetPointChart::contextMenuEvent(QContextMenuEvent *event)
{
    m_menu->exec(event->globalPos());
}
