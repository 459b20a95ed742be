/*
 * Builds a small modal form for an object's drawing parameters and reads the result back from its
 * widgets. The constructor copies the starting values into members, buildUi() puts them into the
 * widgets, and from then on the widgets alone hold the edited state. Typing switches the OK button
 * through enableOkFor(), and accept() checks the number fields once more before closing.
 */
#include "RenderParamsDialog.h"

#include "ClickableLabel.h"
#include "DialogRunner.h"
#include "ValidatedFields.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

RenderParamsDialog::RenderParamsDialog(const OverlayRenderParams &params, int fields, QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_color(params.color)
    , m_lineWidth(params.lineWidth)
    , m_textSize(params.textSize)
    , m_footnoteLine(params.footnoteLine)
{
    setWindowTitle(tr("Render params"));
    buildUi(fields);
}

RenderParamsDialog::~RenderParamsDialog() = default;

void RenderParamsDialog::buildUi(int fields)
{
    auto *layout = new QVBoxLayout(this);

    m_colorLabel = new ClickableLabel(this);
    m_colorLabel->setFixedSize(15, 15);
    m_colorLabel->setColor(m_color);
    connect(m_colorLabel, &ClickableLabel::clicked, this, &RenderParamsDialog::onColorLabelClicked);

    auto *widthValidator = new QDoubleValidator(this);
    widthValidator->setBottom(0.5);
    m_lineWidthEdit = new QLineEdit(this);
    m_lineWidthEdit->setValidator(widthValidator);
    // Written in the validator's locale, so a decimal comma passes validation where the locale
    // uses one; renderParams() reads it back in the same locale. Six digits hide the float's tail:
    // 0.1f shows as 0.1.
    m_lineWidthEdit->setText(widthValidator->locale().toString(double(m_lineWidth), 'g', 6));

    m_textSizeEdit = new QLineEdit(this);
    m_textSizeEdit->setText(QString::number(m_textSize));
    auto *sizeValidator = new QIntValidator(this);
    sizeValidator->setBottom(1);
    m_textSizeEdit->setValidator(sizeValidator);

    m_footnoteCheck = new QCheckBox(tr("Footnote line"), this);
    m_footnoteCheck->setChecked(m_footnoteLine);

    auto *colorText = new QLabel(tr("Color"), this);
    colorText->setFixedSize(colorText->sizeHint());
    auto *lineWidthText = new QLabel(tr("Line width"), this);
    auto *textSizeText = new QLabel(tr("Text size"), this);

    auto *grid = new QGridLayout;
    grid->addWidget(colorText, 0, 0);
    grid->addWidget(m_colorLabel, 0, 1);
    grid->addWidget(lineWidthText, 1, 0);
    grid->addWidget(m_lineWidthEdit, 1, 1);
    grid->addWidget(textSizeText, 2, 0);
    grid->addWidget(m_textSizeEdit, 2, 1);
    grid->addWidget(m_footnoteCheck, 3, 0, 1, 2, Qt::AlignLeft);

    m_okButton = new QPushButton(tr("OK"), this);
    auto *cancelButton = new QPushButton(tr("Cancel"), this);
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(cancelButton);

    layout->addLayout(grid);
    layout->addLayout(buttons);

    // Every row is built and the unwanted ones are only hidden, so renderParams() can read all
    // widgets, and a hidden row returns the value it started with. A mask of 3 leaves colour and
    // line width visible.
    colorText->setVisible(fields & ColorField);
    m_colorLabel->setVisible(fields & ColorField);
    lineWidthText->setVisible(fields & LineWidthField);
    m_lineWidthEdit->setVisible(fields & LineWidthField);
    textSizeText->setVisible(fields & TextSizeField);
    m_textSizeEdit->setVisible(fields & TextSizeField);
    m_footnoteCheck->setVisible(fields & FootnoteField);

    // Connected last: the handlers use m_okButton, which does not exist yet when the starting
    // texts are set.
    connect(m_lineWidthEdit, &QLineEdit::textChanged, this, &RenderParamsDialog::onLineWidthChanged);
    connect(m_textSizeEdit, &QLineEdit::textChanged, this, &RenderParamsDialog::onTextSizeChanged);
}

OverlayRenderParams RenderParamsDialog::renderParams() const
{
    OverlayRenderParams params;
    params.color = m_colorLabel->color();
    // Must be the locale the text was written and validated in, or a decimal comma would not
    // parse.
    params.lineWidth = m_lineWidthEdit->validator()->locale().toFloat(m_lineWidthEdit->text());
    params.textSize = ValidatedFields::wholeNumber(m_textSizeEdit);
    params.footnoteLine = m_footnoteCheck->isChecked();
    return params;
}

void RenderParamsDialog::accept()
{
    // The OK button reflects only the field edited last, so a valid text size can enable it while
    // the line width is still wrong. Both fields are therefore checked here.
    if (ValidatedFields::acceptFields({m_lineWidthEdit, m_textSizeEdit}))
        QDialog::accept();
}

void RenderParamsDialog::onColorLabelClicked()
{
    QColorDialog dialog(m_colorLabel->color(), this);
    // On cancel the label keeps its colour. The label is also the store that renderParams() reads.
    if (DialogRunner::exec(&dialog) == QDialog::Accepted)
        m_colorLabel->setColor(dialog.currentColor());
}

void RenderParamsDialog::onLineWidthChanged(const QString &text)
{
    enableOkFor(m_lineWidthEdit, text);
}

void RenderParamsDialog::onTextSizeChanged(const QString &text)
{
    enableOkFor(m_textSizeEdit, text);
}

void RenderParamsDialog::enableOkFor(QLineEdit *edit, const QString &text)
{
    // validate() takes its arguments by non-const reference, so it works on a copy. An
    // intermediate state, such as an empty field, disables OK too.
    QString copy = text;
    int position = 0;
    m_okButton->setEnabled(edit->validator()->validate(copy, position) == QValidator::Acceptable);
}
