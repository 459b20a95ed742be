/*
 * Builds a small modal form around one number field and reads it back. The validator supplies both
 * the allowed range and the locale, so the text is written and parsed by the same rules. Closing
 * with OK goes through the field check in accept(); Cancel skips it.
 */
#include "ThicknessDialog.h"

#include "ValidatedFields.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDoubleValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

ThicknessDialog::ThicknessDialog(double thickness, QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QCoreApplication::translate("MPRViewerForm", "Slice thickness"));
    auto *layout = new QVBoxLayout(this);
    auto *valueRow = new QHBoxLayout;
    valueRow->addWidget(new QLabel(QCoreApplication::translate("MPRViewerForm", "Thickness (mm):"), this));
    m_lineEdit = new QLineEdit(this);
    auto *validator = new QDoubleValidator(0.01, 10000.0, 2, this);
    m_lineEdit->setValidator(validator);
    // Rounded to two decimals, so confirming an untouched 1.256 returns 1.26.
    m_lineEdit->setText(validator->locale().toString(thickness, 'f', 2));
    valueRow->addWidget(m_lineEdit);
    layout->addLayout(valueRow);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    auto *ok = new QPushButton(QCoreApplication::translate("MPRViewerForm", "OK"), this);
    // accept() is virtual, so the click reaches the override below and its check.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttonRow->addWidget(ok);
    auto *cancel = new QPushButton(QCoreApplication::translate("MPRViewerForm", "Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttonRow->addWidget(cancel);
    layout->addLayout(buttonRow);
}

ThicknessDialog::~ThicknessDialog() = default;

// The 0 for unreadable text lies below the field's minimum of 0.01, so a caller can tell it from
// an entry.
double ThicknessDialog::thickness() const
{
    bool ok = false;
    const double value = m_lineEdit->validator()->locale().toDouble(m_lineEdit->text(), &ok);
    return ok ? value : 0.0;
}

void ThicknessDialog::accept()
{
    if (ValidatedFields::acceptFields({m_lineEdit}))
        QDialog::accept();
}
