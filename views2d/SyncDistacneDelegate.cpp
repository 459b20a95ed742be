/*
 * Edits the distance column of a tree as a number in a line edit and leaves other columns to the
 * standard delegate. Top-level rows get no editor. The value is shown and read back in the locale
 * of the editor's validator, and text that is no number leaves the model unchanged.
 */
#include "SyncDistacneDelegate.h"

#include <QDoubleValidator>
#include <QLineEdit>

namespace {

const int DistanceColumn = 1;

// Writing and reading must share one locale: with a decimal comma, 2.5 is shown as 2,5 and has to
// be parsed the same way.
QLocale localeOf(const QLineEdit *edit)
{
    return edit->validator() ? edit->validator()->locale() : QLocale();
}

} // namespace

SyncDistacneDelegate::SyncDistacneDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

QWidget *SyncDistacneDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const
{
    if (!index.isValid() || !index.parent().isValid())
        return nullptr;
    if (index.column() == DistanceColumn) {
        auto *edit = new QLineEdit(parent);
        edit->setValidator(new QDoubleValidator(edit));
        return edit;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void SyncDistacneDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (!index.parent().isValid())
        return;
    if (index.column() == DistanceColumn) {
        // Six significant digits are shown: 12.34567 appears as 12.3457 where the decimal sign is
        // a point.
        if (auto *edit = qobject_cast<QLineEdit *>(editor))
            edit->setText(localeOf(edit).toString(index.data(Qt::EditRole).toDouble(), 'g', 6));
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void SyncDistacneDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    auto *edit = qobject_cast<QLineEdit *>(editor);
    if (!edit) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    // A half-typed or empty text is no distance: the offset stays as it was
    // instead of becoming the reference's own.
    bool ok = false;
    const double distance = localeOf(edit).toDouble(edit->text(), &ok);
    if (ok)
        model->setData(index, distance, Qt::EditRole);
}
