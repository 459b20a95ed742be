/*
 * Builds a small dialog around one line edit whose QIntValidator carries the allowed range. That
 * validator enables or disables OK as the user types, and accept() checks the field once more
 * before the dialog closes. The caller reads the number with value() afterwards.
 */
#include "IntegerValueDialog.h"

#include "ValidatedFields.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

IntegerValueDialog::IntegerValueDialog(const QString &title, const QString &labelText, int minimum, int maximum,
                                       int value, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);

    auto *valueRow = new QHBoxLayout;
    valueRow->addWidget(new QLabel(labelText, this));
    m_editor = new QLineEdit(this);
    m_editor->setMaximumWidth(50);
    m_editor->setText(QString::number(value));
    m_editor->setValidator(new QIntValidator(minimum, maximum, m_editor));
    valueRow->addWidget(m_editor);

    auto *buttonRow = new QHBoxLayout;
    m_okButton = new QPushButton(QCoreApplication::translate("IntegerValueSelector", "OK"), this);
    auto *cancelButton = new QPushButton(QCoreApplication::translate("IntegerValueSelector", "Cancel"), this);
    buttonRow->addStretch();
    buttonRow->addWidget(m_okButton);
    buttonRow->addWidget(cancelButton);
    buttonRow->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(valueRow);
    layout->addLayout(buttonRow);
    setFixedSize(sizeHint());

    // textEdited follows typing only, not setText(), so OK starts enabled whatever initial value
    // was given; accept() still checks that one.
    connect(m_editor, &QLineEdit::textEdited, this, &IntegerValueDialog::onValueEdited);
    // accept() is virtual, so the click reaches this class's override and its check.
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

IntegerValueDialog::~IntegerValueDialog() = default;

void IntegerValueDialog::onValueEdited(const QString &text)
{
    // validate() takes its arguments by non-const reference and may change them, so it works on a
    // copy.
    QString candidate = text;
    int position = 0;
    const QValidator *validator = m_editor->validator();
    // Intermediate text, such as an empty field, is not enough to enable OK.
    m_okButton->setEnabled(validator && validator->validate(candidate, position) == QValidator::Acceptable);
}

void IntegerValueDialog::accept()
{
    if (ValidatedFields::acceptFields({m_editor}))
        QDialog::accept();
}

int IntegerValueDialog::value() const
{
    return ValidatedFields::wholeNumber(m_editor);
}
