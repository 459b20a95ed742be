/*
 * Builds a form of four rows whose editors all exist, whatever the row mask shows, and converts
 * between numbers and locale text on the way in and out. Setters write into the widgets and
 * getters read them back, so the widgets are the only store of the values. A change of a number,
 * or of the colour through setColor(), leads to updateOkBtn(), which decides whether OK can be
 * pressed. Pressing OK reaches accept(), where the numbers are checked again before the dialog
 * closes.
 */
#include "PointPropertiesDialog.h"

#include "ClickableLabel.h"
#include "DialogRunner.h"
#include "ValidatedFields.h"

#include <QColorDialog>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// validate() takes its arguments by non-const reference and may alter them, so it gets a copy of
// the text. An edit without a validator counts as not acceptable.
bool isAcceptable(const QLineEdit *edit)
{
    QString text = edit->text();
    int position = 0;
    return edit->validator() && edit->validator()->validate(text, position) == QValidator::Acceptable;
}

// Group separators would make a large number one the validator refuses.
QString formatNumber(const QLineEdit *edit, double value)
{
    QLocale locale = edit->validator()->locale();
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    // Six significant digits hide float noise: a width of 0.1f becomes about 0.1000000015 as a
    // double and is shown as 0.1. A value with more digits comes back rounded, 12.34567 as
    // 12.3457.
    return locale.toString(value, 'g', 6);
}

// Text that does not parse gives 0, so an empty field reads as 0 rather than as an error.
float readNumber(const QLineEdit *edit)
{
    return edit->validator()->locale().toFloat(edit->text());
}

} // namespace

PointPropertiesDialog::PointPropertiesDialog(int rows, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint)
{
    m_textEdit = new QLineEdit(this);
    m_diameterEdit = new QLineEdit(this);
    auto *diameterValidator = new QDoubleValidator(m_diameterEdit);
    diameterValidator->setBottom(1.0);
    m_diameterEdit->setValidator(diameterValidator);
    m_lineWidthEdit = new QLineEdit(this);
    auto *lineWidthValidator = new QDoubleValidator(m_lineWidthEdit);
    lineWidthValidator->setBottom(0.1);
    m_lineWidthEdit->setValidator(lineWidthValidator);
    m_colorLabel = new ClickableLabel(this);
    m_colorLabel->setFixedSize(15, 15);

    auto *grid = new QGridLayout;
    const struct
    {
        int bit;
        QString label;
        QWidget *editor;
    } rowTable[] = {
        {TextRow, tr("Text"), m_textEdit},
        {DiameterRow, tr("Diameter (mm)"), m_diameterEdit},
        {LineWidthRow, tr("Line width (pix)"), m_lineWidthEdit},
        {ColorRow, tr("Color"), m_colorLabel},
    };
    int row = 0;
    for (const auto &entry : rowTable) {
        auto *label = new QLabel(entry.label, this);
        grid->addWidget(label, row, 0);
        grid->addWidget(entry.editor, row, 1);
        // Hidden editors keep their text, so the getters work for them too and updateOkBtn() still
        // judges their numbers; a caller that hides a number row must set it or OK stays disabled.
        const bool shown = rows & entry.bit;
        label->setVisible(shown);
        entry.editor->setVisible(shown);
        ++row;
    }

    m_okButton = new QPushButton(tr("OK"), this);
    auto *cancelButton = new QPushButton(tr("Cancel"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(cancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_diameterEdit, &QLineEdit::textChanged, this, &PointPropertiesDialog::updateOkBtn);
    connect(m_lineWidthEdit, &QLineEdit::textChanged, this, &PointPropertiesDialog::updateOkBtn);
    connect(m_colorLabel, &ClickableLabel::clicked, this, &PointPropertiesDialog::chooseColor);

    setWindowTitle(tr("Marker properties"));
    // The number fields start empty, which is not acceptable, so OK starts disabled.
    updateOkBtn();
}

PointPropertiesDialog::~PointPropertiesDialog() = default;

void PointPropertiesDialog::setText(const QString &text)
{
    m_textEdit->setText(text);
}

QString PointPropertiesDialog::text() const
{
    return m_textEdit->text();
}

void PointPropertiesDialog::setRadius(float radius)
{
    m_diameterEdit->setText(formatNumber(m_diameterEdit, 2.0 * double(radius)));
}

float PointPropertiesDialog::radius(bool *ok) const
{
    if (ok)
        *ok = isAcceptable(m_diameterEdit);
    // A typed diameter of 5 gives 2.5. The number is returned even when ok is false, so the caller
    // has to look at ok.
    return readNumber(m_diameterEdit) * 0.5f;
}

void PointPropertiesDialog::setLineWidth(float width)
{
    m_lineWidthEdit->setText(formatNumber(m_lineWidthEdit, double(width)));
}

float PointPropertiesDialog::lineWidth() const
{
    return readNumber(m_lineWidthEdit);
}

// A colour given after the numbers must be able to enable OK as well.
void PointPropertiesDialog::setColor(const QColor &color)
{
    m_colorLabel->setColor(color);
    updateOkBtn();
}

QColor PointPropertiesDialog::color() const
{
    return m_colorLabel->color();
}

void PointPropertiesDialog::chooseColor()
{
    QColorDialog dialog(Qt::white);
    dialog.setWindowTitle(QString());
    if (DialogRunner::exec(&dialog) != QDialog::Accepted)
        return;
    const QColor chosen = dialog.selectedColor();
    if (chosen.isValid())
        setColor(chosen);
}

void PointPropertiesDialog::accept()
{
    if (ValidatedFields::acceptFields({m_diameterEdit, m_lineWidthEdit}))
        QDialog::accept();
}

void PointPropertiesDialog::updateOkBtn()
{
    m_okButton->setEnabled(isAcceptable(m_diameterEdit) && isAcceptable(m_lineWidthEdit) && color().isValid());
}
