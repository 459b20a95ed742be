/*
 * Each added layer becomes a list row, and every change of the current row, by the user or by
 * setCurrentRow, goes out as layerSelected, so rows must be added in layer order.
 */
#include "SeriesPanel.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

SeriesPanel::SeriesPanel(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Layers list:"), this));
    m_list = new QListWidget(this);
    layout->addWidget(m_list);
    connect(m_list, &QListWidget::currentRowChanged, this, &SeriesPanel::layerSelected);
}

void SeriesPanel::addLayer(const QString &text, const QImage &image)
{
    auto *item = new QListWidgetItem(m_list);
    item->setData(Qt::DisplayRole, text);
    item->setData(Qt::DecorationRole, image);
}

void SeriesPanel::setCurrentRow(int row)
{
    m_list->setCurrentRow(row);
}
