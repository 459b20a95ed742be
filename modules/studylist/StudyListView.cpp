#include "StudyListView.h"

#include <QSize>

StudyListView::StudyListView(int frameIndex, QWidget *parent)
    : QTreeView(parent), m_frameIndex(frameIndex)
{
    setAcceptDrops(true);
}

StudyListView::~StudyListView() = default;

void StudyListView::applyColumnWidths()
{
    QAbstractItemModel *model = this->model();
    if (!model)
        return;
    const int columns = model->columnCount(QModelIndex());
    for (int column = 0; column < columns; ++column) {
        const QSize size = model->headerData(column, Qt::Horizontal, Qt::SizeHintRole).toSize();
        if (size.isValid())
            setColumnWidth(column, size.width());
    }
}
