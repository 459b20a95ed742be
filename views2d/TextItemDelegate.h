#pragma once

#include <QStyledItemDelegate>

// Edits an item's text in a line edit with an optional length limit and an
// optional read-only mode.
class TextItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit TextItemDelegate(QObject *parent = nullptr);
    ~TextItemDelegate() override;

    // 0 keeps the line edit's own limit.
    void setMaxLength(int length) { m_maxLength = length; }
    int maxLength() const { return m_maxLength; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool isReadOnly() const { return m_readOnly; }
    QObject *owner() const { return m_owner; }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

private:
    int m_maxLength = 0;
    bool m_readOnly = false;
    QObject *m_owner = nullptr;
};
