/*
 * Two sliders are turned into target frame rates, which leave the dialog as signals; no rate is
 * stored here. The constructor restores the saved window position and then builds the controls.
 * The sliders get their start values before they are connected, so opening the dialog emits no
 * rate change. A later move goes through the matching slot, which converts the position with
 * sliderRate and emits the result. Closing saves the position and, through WA_DeleteOnClose,
 * deletes the dialog, whose destructor clears the open flag.
 */
#include "RenderSettingsDialog.h"

#include "DesktopScreens.h"
#include "Halvex.h"
#include "SettingsStore.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const char *const PositionKey = "Volume/Quality_dialog_pos";
// The left end stands for 10^(200/100) = 100 frames per second.
const int SliderMinimum = -200;
// A flag and not a count, so it tells the truth as long as callers ask isOpen() before they create
// another dialog.
bool s_open = false;

} // namespace

RenderSettingsDialog::RenderSettingsDialog(int renderDeviceType, float staticRate, float dynamicRate, QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    s_open = true;
    setWindowTitle(tr("Render settings"));
    setAttribute(Qt::WA_DeleteOnClose);
    const QVariant stored = SettingsStore::instance()->value(QLatin1String(PositionKey));
    // (-1, -1) stands for "nothing stored", so a dialog left at exactly that point is not restored
    // either.
    const QPoint position = stored.canConvert<QPoint>() ? stored.toPoint() : QPoint(-1, -1);
    // A position on no screen (a monitor since removed) would be out of
    // reach: the window system places the dialog then, as the first time.
    if (position != QPoint(-1, -1) && DesktopScreens::screenAt(position) >= 0)
        move(position);
    createControls(renderDeviceType, staticRate, dynamicRate);
}

RenderSettingsDialog::~RenderSettingsDialog()
{
    s_open = false;
}

bool RenderSettingsDialog::isOpen()
{
    return s_open;
}

int RenderSettingsDialog::sliderValue(float rate, int minimum, int maximum)
{
    // For a rate of 0 the logarithm is minus infinity and the value plus infinity, which the clamp
    // below turns into maximum.
    double value = -100.0 * std::log10(double(rate));
    // No rate at all (0, negative) asks for the slowest; an unreadable one for 1 fps.
    if (std::isnan(value))
        value = 0.0;
    // The clamp comes before the conversion, because turning an infinite or too large double into
    // an int is undefined. The cut is towards zero: 30 fps gives -147.7 and so -147, which
    // sliderRate reads back as about 29.5 fps.
    value = std::max(double(minimum), std::min(double(maximum), value));
    return int(value);
}

float RenderSettingsDialog::sliderRate(int value)
{
    return float(std::pow(10.0, double(value) / -100.0));
}

void RenderSettingsDialog::createControls(int renderDeviceType, float staticRate, float dynamicRate)
{
    // The software device may go down to 0.1 frame per second, a GPU to 1.
    const int maximum = renderDeviceType == HXDeviceCPU ? 100 : 0;
    m_staticSlider = new QSlider(Qt::Horizontal, this);
    m_staticSlider->setRange(SliderMinimum, maximum);
    m_staticSlider->setValue(sliderValue(staticRate, SliderMinimum, maximum));
    m_dynamicSlider = new QSlider(Qt::Horizontal, this);
    m_dynamicSlider->setRange(SliderMinimum, maximum);
    m_dynamicSlider->setValue(sliderValue(dynamicRate, SliderMinimum, maximum));
    // Three hundred positions: a short groove would skip most of them.
    m_staticSlider->setMinimumWidth(200);
    m_dynamicSlider->setMinimumWidth(200);

    auto *box = new QGroupBox(tr("Render quality"), this);
    auto *form = new QFormLayout(box);
    form->addRow(tr("Static quality"), m_staticSlider);
    form->addRow(tr("Dynamic quality"), m_dynamicSlider);
    connect(m_staticSlider, &QSlider::valueChanged, this, &RenderSettingsDialog::onStaticQualityChanged);
    connect(m_dynamicSlider, &QSlider::valueChanged, this, &RenderSettingsDialog::onDynamicQualityChanged);

    m_closeButton = new QPushButton(tr("Close"), this);
    m_closeButton->setDefault(true);
    // close() sends a close event, so the button saves the position just as the title bar's close
    // box does.
    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addLayout(buttons);
}

void RenderSettingsDialog::onStaticQualityChanged(int value)
{
    emit staticQualityChanged(sliderRate(value));
}

void RenderSettingsDialog::onDynamicQualityChanged(int value)
{
    emit dynamicQualityChanged(sliderRate(value));
}

void RenderSettingsDialog::closeEvent(QCloseEvent *event)
{
    // pos() counts the window frame, as move() does in the constructor, so the dialog does not
    // creep with each reopening.
    SettingsStore::instance()->setValue(QLatin1String(PositionKey), pos());
    QDialog::closeEvent(event);
}
