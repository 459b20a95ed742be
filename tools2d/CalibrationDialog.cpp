/*
 * Keeps the OK button in step with the validity of one number field. Each text change runs
 * updateOkBtn, and confirming goes through the accept override, which checks the field again. The
 * caller reads segmentLength after the dialog was accepted.
 */
#include "CalibrationDialog.h"

#include "ValidatedFields.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CalibrationDialog::CalibrationDialog(QWidget *parent)
    : QDialog(parent, Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(tr("Calibration"));
    m_okButton = new QPushButton(tr("OK"));
    m_lengthEdit = new QLineEdit;
    auto *validator = new QIntValidator(m_lengthEdit);
    validator->setBottom(1);
    m_lengthEdit->setValidator(validator);
    auto *cancelButton = new QPushButton(tr("Cancel"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Segment length (mm)")));
    layout->addWidget(m_lengthEdit);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(cancelButton);
    layout->addLayout(buttons);

    // accept is virtual, so naming the base class's slot here still runs the override with its
    // check.
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::close);
    connect(m_lengthEdit, &QLineEdit::textChanged, this, &CalibrationDialog::updateOkBtn);
    // The empty initial text sends no textChanged, so without this call OK would start enabled.
    updateOkBtn();
}

int CalibrationDialog::segmentLength() const
{
    return ValidatedFields::wholeNumber(m_lengthEdit);
}

void CalibrationDialog::accept()
{
    if (ValidatedFields::acceptFields({m_lengthEdit}))
        QDialog::accept();
}

void CalibrationDialog::updateOkBtn()
{
    // validate takes its arguments by non-const reference, hence the local copies.
    QString text = m_lengthEdit->text();
    int position = 0;
    m_okButton->setEnabled(m_lengthEdit->validator()->validate(text, position) == QValidator::Acceptable);
}
