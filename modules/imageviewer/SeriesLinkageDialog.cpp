/*
 * Edits the colour and width of three kinds of scout line, each in a group with a colour swatch
 * and a width field. The constructor builds the widgets first and then fills them from the
 * settings store; filling the fields also runs updateOkBtn, which sets the first state of the OK
 * button. The three widths share one validator, which supplies both the lower limit and the locale
 * for writing and reading numbers. Changes stay in the widgets until accept checks the widths and
 * stores all six values.
 */
#include "SeriesLinkageDialog.h"

#include "ClickableLabel.h"
#include "DialogRunner.h"
#include "SettingsStore.h"
#include "ValidatedFields.h"

#include <QColorDialog>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Gives the full settings key: "base_line_width" becomes
// "Form/BaseImageForm/Series_linkage_base_line_width". Loading and storing both use it, so the
// names stay in step.
QString key(const char *name)
{
    return QStringLiteral("Form/BaseImageForm/Series_linkage_") + QLatin1String(name);
}

} // namespace

SeriesLinkageDialog::SeriesLinkageDialog(QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setWindowTitle(tr("Line settings"));
    buildWidgets();
    loadSettings();
}

SeriesLinkageDialog::~SeriesLinkageDialog() = default;

// Builds one group and returns its swatch, with the width field handed back through widthEditor.
// The group is not yet in the dialog's layout; buildWidgets adds it later. The validator must
// exist before the first call.
ClickableLabel *SeriesLinkageDialog::addLineGroup(const QString &title, QLineEdit **widthEditor)
{
    auto *group = new QGroupBox(title, this);
    auto *form = new QFormLayout(group);
    auto *swatch = new ClickableLabel(group);
    swatch->setFixedSize(15, 15);
    auto *width = new QLineEdit(group);
    width->setValidator(m_validator);
    form->addRow(tr("Color"), swatch);
    form->addRow(tr("Width"), width);
    connect(swatch, &ClickableLabel::clicked, this, &SeriesLinkageDialog::onColorLabelClicked);
    connect(width, &QLineEdit::textChanged, this, &SeriesLinkageDialog::updateOkBtn);
    *widthEditor = width;
    return swatch;
}

void SeriesLinkageDialog::buildWidgets()
{
    auto *layout = new QVBoxLayout(this);
    m_validator = new QDoubleValidator(this);
    // Widths below 0.1 are not acceptable: "0.1" enables OK, "0" or an empty field disables it.
    m_validator->setBottom(0.1);

    m_currentColor = addLineGroup(tr("Current scout lines"), &m_currentWidth);
    m_boundColor = addLineGroup(tr("Bound scout lines"), &m_boundWidth);
    m_baseColor = addLineGroup(tr("Intermediate scout lines"), &m_baseWidth);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_okButton = new QPushButton(tr("OK"), this);
    m_okButton->setDefault(true);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(m_okButton);
    buttons->addWidget(cancel);
    connect(m_okButton, &QPushButton::clicked, this, &SeriesLinkageDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Each field's parent is its group box, so this adds the three groups from top to bottom.
    for (QLineEdit *editor : {m_currentWidth, m_boundWidth, m_baseWidth})
        layout->addWidget(editor->parentWidget());
    layout->addLayout(buttons);
}

// Writes up to 6 significant digits in the validator's locale, so that validation and widthOf can
// read the text back; 1.23456789 is shown as 1.23457.
QString SeriesLinkageDialog::widthText(double width) const
{
    return m_validator->locale().toString(width, 'g', 6);
}

// Each setText that changes a field runs updateOkBtn. While later fields are still empty OK is
// disabled; the last one filled decides over all three.
void SeriesLinkageDialog::loadSettings()
{
    SettingsStore *settings = SettingsStore::instance();
    m_currentColor->setColor(settings->value(key("current_line_color")).value<QColor>());
    m_currentWidth->setText(widthText(settings->value(key("current_line_width")).toDouble()));
    m_boundColor->setColor(settings->value(key("bound_line_color")).value<QColor>());
    m_boundWidth->setText(widthText(settings->value(key("bound_line_width")).toDouble()));
    m_baseColor->setColor(settings->value(key("base_line_color")).value<QColor>());
    m_baseWidth->setText(widthText(settings->value(key("base_line_width")).toDouble()));
}

QColor SeriesLinkageDialog::currentLineColor() const
{
    return m_currentColor->color();
}

QColor SeriesLinkageDialog::boundLineColor() const
{
    return m_boundColor->color();
}

QColor SeriesLinkageDialog::baseLineColor() const
{
    return m_baseColor->color();
}

double SeriesLinkageDialog::widthOf(const QLineEdit *editor) const
{
    bool ok = false;
    const double width = m_validator->locale().toDouble(editor->text(), &ok);
    return ok ? width : 0.0;
}

double SeriesLinkageDialog::currentLineWidth() const
{
    return widthOf(m_currentWidth);
}

double SeriesLinkageDialog::boundLineWidth() const
{
    return widthOf(m_boundWidth);
}

double SeriesLinkageDialog::baseLineWidth() const
{
    return widthOf(m_baseWidth);
}

void SeriesLinkageDialog::onColorLabelClicked()
{
    // One slot serves the three swatches, so the sender tells which one to recolour.
    auto *swatch = qobject_cast<ClickableLabel *>(sender());
    if (!swatch)
        return;
    QColorDialog chooser(swatch->color(), this);
    if (DialogRunner::exec(&chooser) == QDialog::Accepted)
        swatch->setColor(chooser.currentColor());
}

void SeriesLinkageDialog::updateOkBtn()
{
    // Guards against a text change before buildWidgets has created the button.
    if (!m_okButton)
        return;
    bool acceptable = true;
    for (QLineEdit *editor : {m_currentWidth, m_boundWidth, m_baseWidth}) {
        // validate() takes the text by non-const reference, hence the local copy.
        QString text = editor->text();
        int position = 0;
        if (m_validator->validate(text, position) != QValidator::Acceptable)
            acceptable = false;
    }
    m_okButton->setEnabled(acceptable);
}

void SeriesLinkageDialog::accept()
{
    // If a width is refused the dialog stays open and nothing is stored, not even the colours.
    if (!ValidatedFields::acceptFields({m_currentWidth, m_boundWidth, m_baseWidth}))
        return;
    SettingsStore *settings = SettingsStore::instance();
    settings->setValue(key("current_line_color"), currentLineColor());
    settings->setValue(key("current_line_width"), currentLineWidth());
    settings->setValue(key("bound_line_color"), boundLineColor());
    settings->setValue(key("bound_line_width"), boundLineWidth());
    settings->setValue(key("base_line_color"), baseLineColor());
    settings->setValue(key("base_line_width"), baseLineWidth());
    // Closes with the Accepted result once the values are stored. The qualified name is needed, as
    // a plain accept() would call this override again.
    QDialog::accept();
}
