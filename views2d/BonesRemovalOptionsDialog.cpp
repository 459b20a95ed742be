/*
 * Builds the option dialog in two forms, one with a density field only and one with two further
 * fields for growth in voxels. Both constructors fill the editors with the given values, attach
 * range validators and share addButtons. OK leads to accept(), which checks the fields before
 * closing, and the getters then read the numbers from the editors.
 */
#include "BonesRemovalOptionsDialog.h"

#include "ValidatedFields.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Each viewer translates the dialog's texts as its own form's.
constexpr char FusionContext[] = "FusionViewerForm";
constexpr char VolumeContext[] = "VolumeViewerForm";

QString text(const char *context, const char *source)
{
    return QCoreApplication::translate(context, source);
}

} // namespace

BonesRemovalOptionsDialog::BonesRemovalOptionsDialog(int minDensity, QWidget *parent)
    : QDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *fieldRow = new QHBoxLayout;
    fieldRow->addWidget(new QLabel(text(FusionContext, "Min bones density(HU):"), this));
    m_minDensityEdit = new QLineEdit(QString::number(minDensity), this);
    // The validator still lets unfinished input such as a lone minus sign stand while typing, so
    // accept() has to check again. This form ends at 4000, the volume form at 100000.
    m_minDensityEdit->setValidator(new QIntValidator(-1000, 4000, m_minDensityEdit));
    fieldRow->addWidget(m_minDensityEdit);
    layout->addLayout(fieldRow);
    addButtons(layout, FusionContext);
}

BonesRemovalOptionsDialog::BonesRemovalOptionsDialog(int minDensity, int growBones, int growTissues,
                                                     QWidget *parent)
    : QDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    // Adds a label and an editor in one grid row and returns the editor for its member. The
    // validator is a child of the editor and goes away with it.
    auto addRow = [&](int row, const char *label, int value, int minimum, int maximum) {
        grid->addWidget(new QLabel(text(VolumeContext, label), this), row, 0);
        auto *edit = new QLineEdit(QString::number(value), this);
        edit->setValidator(new QIntValidator(minimum, maximum, edit));
        grid->addWidget(edit, row, 1);
        return edit;
    };
    m_minDensityEdit = addRow(0, "Min bones density(HU):", minDensity, -1000, 100000);
    m_growBonesEdit = addRow(1, "Grow bones(voxels):", growBones, 0, 100);
    m_growTissuesEdit = addRow(2, "Grow tissues(voxels):", growTissues, 0, 100);
    layout->addLayout(grid);
    addButtons(layout, VolumeContext);
}

void BonesRemovalOptionsDialog::addButtons(QBoxLayout *layout, const char *context)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *ok = new QPushButton(text(context, "OK"), this);
    auto *cancel = new QPushButton(text(context, "Cancel"), this);
    // QDialog::accept is virtual, so the click reaches this class's override and its field check.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

void BonesRemovalOptionsDialog::accept()
{
    // In the density-only form the two growth editors are null in this list. A failed check skips
    // the base call, which keeps the dialog open.
    if (ValidatedFields::acceptFields({m_minDensityEdit, m_growBonesEdit, m_growTissuesEdit}))
        QDialog::accept();
}

int BonesRemovalOptionsDialog::minDensity() const
{
    return ValidatedFields::wholeNumber(m_minDensityEdit);
}

int BonesRemovalOptionsDialog::growBones() const
{
    return ValidatedFields::wholeNumber(m_growBonesEdit);
}

int BonesRemovalOptionsDialog::growTissues() const
{
    return ValidatedFields::wholeNumber(m_growTissuesEdit);
}
