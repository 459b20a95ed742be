/*
 * Builds a small modal-style form around one line edit and keeps OK disabled while the line is
 * empty. The caller reads text() after the dialog closes; it returns the edited line even after
 * Cancel, so the dialog's result decides whether to use it.
 */
#include "EditTextDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

EditTextDialog::EditTextDialog(const QString &text, QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setWindowTitle(tr("Edit text"));
    auto *layout = new QVBoxLayout(this);

    auto *textRow = new QHBoxLayout;
    textRow->addWidget(new QLabel(tr("Text"), this));
    m_edit = new QLineEdit(text, this);
    textRow->addWidget(m_edit);
    layout->addLayout(textRow);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_okButton = new QPushButton(tr("OK"), this);
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_okButton);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(m_edit, &QLineEdit::textEdited, this, &EditTextDialog::onTextChanged);
    m_edit->selectAll();
    m_edit->setFocus();
    // textEdited reports the user's edits, not the text given to the constructor, so the button's
    // first state is set by hand.
    onTextChanged(m_edit->text());
}

QString EditTextDialog::text() const
{
    return m_edit->text();
}

void EditTextDialog::onTextChanged(const QString &text)
{
    m_okButton->setEnabled(!text.isEmpty());
}
