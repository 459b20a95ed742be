/*
 * Lets the user pick a zoom factor and previews it on the viewer's current series view. Preset
 * buttons go through choose, while "Custom" hands control to the slider; both paths end in
 * setZoom, which stores the factor, updates the label and changes the view. Two flags steer this:
 * one decides whether slider moves count, the other whether the label shows a number. The factor
 * -1.0 stands for fit to window throughout. The initial factor must be set before createUi, which
 * copies it into the current one.
 */
#include "ImageZoomDialog.h"

#include "ImageSeriesView.h"
#include "ImageViewerForm.h"
#include "Logger.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Position p stands for 0.1 x 1.05^p, so each step changes the factor by 5 percent: position 0
// gives 0.1 and position 47 about 0.99.
const double kSliderBase = 0.1;
const double kSliderStep = 1.05;

} // namespace

// The parent doubles as the preview target: setZoom casts it to the viewer form, so another parent
// type gets an error in the log and no preview.
ImageZoomDialog::ImageZoomDialog(QWidget *form)
    : QDialog(form, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setWindowTitle(tr("Zoom settings"));
}

ImageZoomDialog::~ImageZoomDialog() = default;

double ImageZoomDialog::sliderFactor(int position)
{
    // The last position is exactly the top of the range, not 0.1 x 1.05^94.
    if (position >= kSliderMaximum)
        return 10.0;
    return kSliderBase * std::pow(kSliderStep, position);
}

// Needs a positive factor because of the logarithm. Rounding down makes this an approximate
// inverse of sliderFactor: 2.0 gives 61.4, so position 61, which maps back to about 1.96.
int ImageZoomDialog::sliderPosition(double zoom)
{
    if (zoom >= 10.0)
        return kSliderMaximum;
    // Below 0.1 the position is negative; the slider clamps it to 0.
    return int(std::floor(std::log(zoom / kSliderBase) / std::log(kSliderStep)));
}

// The order matters: createUi uses it for the grid rows and pairs it by index with its preset
// factors. The pointers are null until createUi has run.
QList<QRadioButton *> ImageZoomDialog::factorButtons() const
{
    return {m_x05Button, m_x1Button, m_x2Button, m_x3Button, m_x4Button};
}

void ImageZoomDialog::createUi()
{
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setEnabled(false);
    m_slider->setRange(0, kSliderMaximum);
    m_slider->setMinimumWidth(100);
    m_valueLabel = new QLabel(this);
    m_valueLabel->setFixedWidth(30);

    m_x05Button = new QRadioButton(tr("x0.5"), this);
    m_x05Button->setMinimumWidth(80);
    m_x1Button = new QRadioButton(tr("x1"), this);
    m_x2Button = new QRadioButton(tr("x2"), this);
    m_x3Button = new QRadioButton(tr("x3"), this);
    m_x4Button = new QRadioButton(tr("x4"), this);
    m_fitButton = new QRadioButton(tr("Fit to window"), this);
    m_trueSizeButton = new QRadioButton(tr("True size"), this);
    m_customButton = new QRadioButton(tr("Custom"), this);
    auto *group = new QButtonGroup(this);
    // In an exclusive group a click cannot uncheck the checked button, so the click handlers
    // receive true.
    group->setExclusive(true);
    const QList<QRadioButton *> all = factorButtons() + QList<QRadioButton *>{m_fitButton, m_trueSizeButton, m_customButton};
    for (QRadioButton *button : all)
        group->addButton(button);

    auto *box = new QGroupBox(tr("Zoom"), this);
    auto *grid = new QGridLayout(box);
    const QList<QRadioButton *> factors = factorButtons();
    for (int row = 0; row < factors.size(); ++row)
        grid->addWidget(factors.at(row), row, 0);
    grid->addWidget(m_fitButton, 0, 1);
    grid->addWidget(m_trueSizeButton, 1, 1);
    grid->addWidget(m_customButton, 2, 1);
    auto *sliderRow = new QHBoxLayout;
    sliderRow->addWidget(m_slider);
    sliderRow->addWidget(m_valueLabel);
    grid->addLayout(sliderRow, 3, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *ok = new QPushButton(tr("OK"), this);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(box, 2);
    layout->addLayout(buttons);

    // The form reports 0.0 when it has no true size, and previewing that factor would hide the
    // image.
    if (auto *viewer = qobject_cast<ImageViewerForm *>(parentWidget()))
        m_trueSizeButton->setEnabled(viewer->realSizeZoom() != 0.0);

    // The handlers hang on clicked, which setChecked does not emit. Checking the initial button
    // below therefore neither changes the view nor starts the slider.
    connect(m_x05Button, &QRadioButton::clicked, this, &ImageZoomDialog::onSetx05);
    connect(m_x1Button, &QRadioButton::clicked, this, &ImageZoomDialog::onSetx1);
    connect(m_x2Button, &QRadioButton::clicked, this, &ImageZoomDialog::onSetx2);
    connect(m_x3Button, &QRadioButton::clicked, this, &ImageZoomDialog::onSetx3);
    connect(m_x4Button, &QRadioButton::clicked, this, &ImageZoomDialog::onSetx4);
    connect(m_fitButton, &QRadioButton::clicked, this, &ImageZoomDialog::onSetFitWindow);
    connect(m_trueSizeButton, &QRadioButton::clicked, this, &ImageZoomDialog::onSetRealSize);
    connect(m_customButton, &QRadioButton::clicked, this, &ImageZoomDialog::onSetCustom);
    connect(m_slider, &QSlider::valueChanged, this, &ImageZoomDialog::onZoomSliderMove);

    // Checked without a click: the slider stays off until the user picks "Custom".
    m_zoom = m_initialZoom;
    // Exact comparison works here since these values have exact binary forms and the presets store
    // the same literals. A slider factor such as 1.96 matches none and selects "Custom".
    const double presets[] = {0.5, 1.0, 2.0, 3.0, 4.0};
    QRadioButton *checked = nullptr;
    for (int i = 0; i < 5; ++i) {
        if (m_zoom == presets[i])
            checked = factors.at(i);
    }
    if (!checked)
        checked = m_zoom != -1.0 ? m_customButton : m_fitButton;
    checked->setChecked(true);
}

// Common path of the preset, fit and true size buttons. Both flags are cleared before setZoom,
// which reads m_showValue and so empties the label; slider moves are ignored until "Custom" is
// clicked again.
void ImageZoomDialog::choose(bool checked, double zoom)
{
    if (!checked)
        return;
    m_showValue = false;
    m_sliderActive = false;
    setZoom(zoom);
}

void ImageZoomDialog::onSetx05(bool checked) { choose(checked, 0.5); }
void ImageZoomDialog::onSetx1(bool checked) { choose(checked, 1.0); }
void ImageZoomDialog::onSetx2(bool checked) { choose(checked, 2.0); }
void ImageZoomDialog::onSetx3(bool checked) { choose(checked, 3.0); }
void ImageZoomDialog::onSetx4(bool checked) { choose(checked, 4.0); }
void ImageZoomDialog::onSetFitWindow(bool checked) { choose(checked, -1.0); }
void ImageZoomDialog::onSetRealSize(bool checked) { choose(checked, m_realSizeZoom); }

void ImageZoomDialog::onSetCustom(bool checked)
{
    if (!checked) {
        m_slider->setEnabled(false);
        return;
    }
    // From fit to window the slider stays where it is.
    const double chosen = m_zoom;
    // Set before setZoom so that the label shows the number at once. Coming from fit to window,
    // which has no number, the factor becomes 1.0.
    m_showValue = true;
    setZoom(chosen > 0.0 ? chosen : 1.0);
    // Must precede setValue, or the resulting move would be ignored. If the position changes, the
    // factor follows the slider's grid: from x2 the slider goes to 61 and the factor to about
    // 1.96. If it is already at 61, no signal comes and 2.0 stays.
    m_sliderActive = true;
    m_slider->setEnabled(true);
    if (chosen == -1.0)
        return;
    m_slider->setValue(sliderPosition(chosen));
}

void ImageZoomDialog::onZoomSliderMove(int position)
{
    if (!m_sliderActive)
        return;
    setZoom(sliderFactor(position));
}

// The factor is stored first, so zoom() is right even when there is no viewer form or series view
// to preview on. The label check covers calls made before createUi.
void ImageZoomDialog::setZoom(double zoom)
{
    m_zoom = zoom;
    if (m_valueLabel)
        m_valueLabel->setText(m_showValue ? QString::number(zoom, 'g', 3) : QString());
    auto *viewer = qobject_cast<ImageViewerForm *>(parentWidget());
    if (!viewer) {
        Logger::error() << "ImageZoomDialog::setZoom() : no image viewer form is set";
        return;
    }
    if (auto *view = qobject_cast<ImageSeriesView *>(viewer->currentSeriesView()))
        view->setZoom(zoom);
}
