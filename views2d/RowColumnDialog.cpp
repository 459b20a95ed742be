/*
 * Builds a small form of two spin boxes and two buttons, seeded with the current grid size. The
 * spin boxes are the only store of the values, so rows() and columns() read whatever they show,
 * whether the dialog was accepted or cancelled.
 */
#include "RowColumnDialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

RowColumnDialog::RowColumnDialog(int rows, int columns, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Row/Column setting"));

    m_rowsSpinBox = new QSpinBox(this);
    m_rowsSpinBox->setRange(1, 10);
    // The spin box clamps to its range: 0 is shown as 1, and 12 as 10.
    m_rowsSpinBox->setValue(rows);
    m_columnsSpinBox = new QSpinBox(this);
    m_columnsSpinBox->setRange(1, 10);
    m_columnsSpinBox->setValue(columns);
    m_okButton = new QPushButton(tr("OK"), this);
    m_cancelButton = new QPushButton(tr("Cancel"), this);

    auto *grid = new QGridLayout(this);
    grid->addWidget(new QLabel(tr("Rows"), this), 0, 0);
    grid->addWidget(m_rowsSpinBox, 0, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Cols"), this), 1, 0);
    grid->addWidget(m_columnsSpinBox, 1, 1, 1, 2);
    grid->addWidget(m_okButton, 2, 1);
    grid->addWidget(m_cancelButton, 2, 2);

    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    // Closing a visible QDialog rejects it, so Cancel ends with the Rejected result.
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::close);
}

int RowColumnDialog::rows() const
{
    return m_rowsSpinBox->value();
}

int RowColumnDialog::columns() const
{
    return m_columnsSpinBox->value();
}
