/*
 * Builds a one-field form around a starting density and reads the field back as an integer. The
 * two buttons only end the dialog with accept or reject, and no setting is stored here, so a
 * caller has to read minDensity() itself.
 */
#include "BonesRemovalOptionsDialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString text(const char *source)
{
    // The strings are looked up under FusionViewerForm; tr() would search under this dialog's own
    // class name instead.
    return QCoreApplication::translate("FusionViewerForm", source);
}

} // namespace

BonesRemovalOptionsDialog::BonesRemovalOptionsDialog(int minDensity, QWidget *parent)
    : QDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *fieldRow = new QHBoxLayout;
    fieldRow->addWidget(new QLabel(text("Min bones density(HU):"), this));
    m_minDensityEdit = new QLineEdit(QString::number(minDensity), this);
    // Limits typing to whole numbers from -1000 to 4000. The starting value is already in the
    // field and is not checked.
    m_minDensityEdit->setValidator(new QIntValidator(-1000, 4000, m_minDensityEdit));
    fieldRow->addWidget(m_minDensityEdit);
    layout->addLayout(fieldRow);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *ok = new QPushButton(text("OK"), this);
    auto *cancel = new QPushButton(text("Cancel"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

int BonesRemovalOptionsDialog::minDensity() const
{
    return m_minDensityEdit->text().toInt(nullptr, 10);
}
