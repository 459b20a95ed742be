/*
 * Shows two number fields and a check box and carries their values from and to SurfaceParams. A
 * caller fills the fields with setParams, runs the dialog and reads params once it has been
 * accepted. The validators restrict typing, but an unfinished entry can still stand in a field, so
 * accept() checks both before the dialog closes.
 */
#include "ExportSurfaceDialog.h"

#include "ValidatedFields.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

ExportSurfaceDialog::ExportSurfaceDialog(QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(tr("Surface parameters"));

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("Smoothing pass count"), this), 0, 0);
    m_smoothingPassCountEdit = new QLineEdit(this);
    // The lower bound is 1 here, while the triangle count below may also be 0. Each validator is
    // owned by its field.
    m_smoothingPassCountEdit->setValidator(
        new QIntValidator(1, std::numeric_limits<int>::max(), m_smoothingPassCountEdit));
    grid->addWidget(m_smoothingPassCountEdit, 0, 1);
    grid->addWidget(new QLabel(tr("Max triangles count"), this), 1, 0);
    m_maxTrianglesCountEdit = new QLineEdit(this);
    m_maxTrianglesCountEdit->setValidator(
        new QIntValidator(0, std::numeric_limits<int>::max(), m_maxTrianglesCountEdit));
    grid->addWidget(m_maxTrianglesCountEdit, 1, 1);
    m_removeSecondarySurfacesBox = new QCheckBox(tr("Remove secondary surfaces"), this);
    grid->addWidget(m_removeSecondarySurfacesBox, 2, 0, 1, 2);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *okButton = new QPushButton(tr("OK"), this);
    // accept() is virtual, so the click runs this class's override and its checks although
    // QDialog's slot is named.
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(okButton);
    auto *cancelButton = new QPushButton(tr("Cancel"), this);
    // Cancel closes without looking at the fields.
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    // Comes after the layout is filled, because the size hint depends on the widgets and their
    // translated texts.
    setFixedSize(sizeHint());
}

void ExportSurfaceDialog::setParams(const SurfaceParams &params)
{
    // setText does not consult the validator, so a count out of range is shown as it is and is
    // only caught by accept().
    m_smoothingPassCountEdit->setText(QString::number(params.smoothingPassCount));
    m_maxTrianglesCountEdit->setText(QString::number(params.maxTrianglesCount));
    m_removeSecondarySurfacesBox->setChecked(params.removeSecondarySurfaces);
}

SurfaceParams ExportSurfaceDialog::params() const
{
    SurfaceParams params;
    params.smoothingPassCount = ValidatedFields::wholeNumber(m_smoothingPassCountEdit);
    params.maxTrianglesCount = ValidatedFields::wholeNumber(m_maxTrianglesCountEdit);
    params.removeSecondarySurfaces = m_removeSecondarySurfacesBox->isChecked();
    return params;
}

void ExportSurfaceDialog::accept()
{
    // The base version is called by name, since a plain accept() would call this method again.
    if (ValidatedFields::acceptFields({m_smoothingPassCountEdit, m_maxTrianglesCountEdit}))
        QDialog::accept();
}
