#pragma once

#include <QStyledItemDelegate>

// Edits the distances of the sync-distance table as numbers written the way
// the user's locale writes them; study rows get no editor.
class SyncDistacneDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit SyncDistacneDelegate(QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
};
