/*
 * Paints column 1 of a hotkey list in its own colour and font and leaves the other columns to the
 * standard delegate. The model drives both through ConflictRole and ChangedRole.
 */
#include "HotkeyDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

HotkeyDelegate::HotkeyDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

QColor HotkeyDelegate::textColor(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // A conflict wins over the selection, so the text stays red on a selected row.
    if (index.data(ConflictRole).toBool())
        return Qt::red;
    return option.state & QStyle::State_Selected ? option.palette.color(QPalette::HighlightedText)
                                                 : option.palette.color(QPalette::WindowText);
}

QFont HotkeyDelegate::textFont(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    QFont font = option.font;
    if (index.data(ChangedRole).toBool()) {
        font.setBold(true);
        font.setItalic(true);
    }
    return font;
}

void HotkeyDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.column() != 1) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString text = item.text;
    // With the text emptied, the style draws just the background and selection; the text follows
    // separately with the pen and font set below.
    item.text.clear();
    QStyle *style = item.widget ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

    painter->setPen(textColor(item, index));
    painter->setFont(textFont(item, index));
    // NoRole makes the style use the painter's pen instead of a palette colour, which would lose
    // the red.
    style->drawItemText(painter, item.rect, Qt::AlignLeft | Qt::AlignVCenter, item.palette, true, text,
                        QPalette::NoRole);
    painter->restore();
}
