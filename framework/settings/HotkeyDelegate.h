#pragma once

#include <QStyledItemDelegate>

// Draws the key column: red for a key another command shares, bold italic
// for a key that differs from the command's default.
class HotkeyDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    enum Role { ConflictRole = Qt::UserRole + 1, ChangedRole = Qt::UserRole + 2 };

    explicit HotkeyDelegate(QObject *parent);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The pen colour and font the key text of the index is drawn with.
    static QColor textColor(const QStyleOptionViewItem &option, const QModelIndex &index);
    static QFont textFont(const QStyleOptionViewItem &option, const QModelIndex &index);
};
