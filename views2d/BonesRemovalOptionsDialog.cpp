#include "BonesRemovalOptionsDialog.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// Each viewer translates the dialog's texts as its own form's.
constexpr char FusionContext[] = "FusionViewerForm";
constexpr char VolumeContext[] = "VolumeViewerForm";

QString text(const char *context, const char *source)
{
    return QCoreApplication::translate(context, source);
}

// The validator takes the number in its locale's form ("1,000", "1.000",
// Arabic-Indic digits): read in the C form alone, such a text is 0.
int fieldValue(const QLineEdit *edit)
{
    if (!edit)
        return 0;
    const QLocale locale = edit->validator() ? edit->validator()->locale() : edit->locale();
    return locale.toInt(edit->text());
}

// A validator lets a number past its range stand while it is typed ("9999"
// on the way to "999"): such a text is no value to take. Nothing at all,
// or a lone sign, reads 0.
bool takesValue(const QLineEdit *edit)
{
    if (!edit || edit->hasAcceptableInput())
        return true;
    const QString text = edit->text().trimmed();
    return text.isEmpty() || text == QLatin1String("-") || text == QLatin1String("+");
}

} // namespace

BonesRemovalOptionsDialog::BonesRemovalOptionsDialog(int minDensity, QWidget *parent)
    : QDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *fieldRow = new QHBoxLayout;
    fieldRow->addWidget(new QLabel(text(FusionContext, "Min bones density(HU):"), this));
    m_minDensityEdit = new QLineEdit(QString::number(minDensity), this);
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
    m_context = context;
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *ok = new QPushButton(text(context, "OK"), this);
    auto *cancel = new QPushButton(text(context, "Cancel"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

void BonesRemovalOptionsDialog::accept()
{
    for (QLineEdit *edit : {m_minDensityEdit, m_growBonesEdit, m_growTissuesEdit}) {
        if (takesValue(edit))
            continue;
        const auto *range = qobject_cast<const QIntValidator *>(edit->validator());
        const QString hint = range ? text(m_context, "Enter a whole number from %1 to %2")
                                         .arg(range->bottom())
                                         .arg(range->top())
                                   : QString();
        edit->setFocus();
        edit->selectAll();
        QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), hint, edit);
        return;
    }
    QDialog::accept();
}

int BonesRemovalOptionsDialog::minDensity() const
{
    return fieldValue(m_minDensityEdit);
}

int BonesRemovalOptionsDialog::growBones() const
{
    return fieldValue(m_growBonesEdit);
}

int BonesRemovalOptionsDialog::growTissues() const
{
    return fieldValue(m_growTissuesEdit);
}
