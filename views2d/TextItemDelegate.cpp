/*
 * Creates the line edit for an item and applies the delegate's length limit and read-only flag to
 * it. Both are read at creation, so later changes reach only editors opened afterwards.
 */
#include "TextItemDelegate.h"

#include <QLineEdit>
#include <QStyle>

TextItemDelegate::TextItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent), m_owner(parent)
{
}

TextItemDelegate::~TextItemDelegate() = default;

QWidget *TextItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *editor = new QLineEdit(parent);
    editor->setFrame(editor->style()->styleHint(QStyle::SH_ItemView_DrawDelegateFrame, nullptr, editor) != 0);
    if (m_maxLength > 0)
        editor->setMaxLength(m_maxLength);
    if (m_readOnly)
        editor->setReadOnly(true);
    return editor;
}
