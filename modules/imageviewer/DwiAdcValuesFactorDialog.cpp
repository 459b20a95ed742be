/*
 * Edits a factor in units of m_scale: the constructor divides the incoming value by it for the
 * text, and value() multiplies the text by it again. One validator supplies the locale for
 * writing, checking and reading the number, so the decimal sign agrees throughout.
 */
#include "DwiAdcValuesFactorDialog.h"

#include "ValidatedFields.h"

#include <QDoubleValidator>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

DwiAdcValuesFactorDialog::DwiAdcValuesFactorDialog(double value, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    auto *layout = new QVBoxLayout(this);
    auto *valueRow = new QHBoxLayout;
    valueRow->addWidget(new QLabel(tr("Value factor (x%1):").arg(m_scale, 0, 'g'), this));
    m_valueEdit = new QLineEdit(this);
    auto *validator = new QDoubleValidator(0.0, 1e10, 3, m_valueEdit);
    // "1000", not "1,000": the field holds a plain number.
    QLocale locale = validator->locale();
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    // locale() handed out a copy, so the changed options count only once they are set back, before
    // the text below is written with them.
    validator->setLocale(locale);
    m_valueEdit->setValidator(validator);
    // Six significant digits are kept: 1500 shows as 1.5, while 1234567 shows as 1234.57 and reads
    // back as 1234570.
    m_valueEdit->setText(validator->locale().toString(value / m_scale, 'g', 6));
    valueRow->addWidget(m_valueEdit);
    layout->addLayout(valueRow);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *ok = new QPushButton(tr("OK"), this);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    // accept() is virtual, so the click lands in the override below and passes the field check
    // first.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addLayout(buttons);
}

DwiAdcValuesFactorDialog::~DwiAdcValuesFactorDialog() = default;

double DwiAdcValuesFactorDialog::value() const
{
    const QValidator *validator = m_valueEdit->validator();
    // A failed conversion reads as 0, and so does the factor.
    return validator->locale().toDouble(m_valueEdit->text()) * m_scale;
}

void DwiAdcValuesFactorDialog::accept()
{
    if (ValidatedFields::acceptFields({m_valueEdit}))
        QDialog::accept();
}
