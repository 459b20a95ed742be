/*
 * Lays a spinning indicator, a percentage and a message over a fading snapshot. The setters do not
 * touch the labels: they emit changeLabelText, whose queued connection has onChangeLabelText() set
 * the text later, so a label still shows its old text when the setter returns. setTotalCount()
 * comes before setCurrentStep(), which needs its range.
 */
#include "ProgressPanel.h"

#include "FadingWidget.h"
#include "ProgressIndicator.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

ProgressPanel::ProgressPanel(QWidget *parent)
    : QWidget(parent)
{
    m_indicator = new ProgressIndicator(this);
    m_indicator->setFixedSize(32, 32);
    m_fadingWidget = new FadingWidget(this);
    m_percentLabel = new QLabel(this);
    m_percentLabel->setObjectName(QStringLiteral("FormProgressLabel"));
    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("FormProgressLabel"));

    auto *grid = new QGridLayout(this);
    auto *row = new QHBoxLayout;
    row->setSpacing(15);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_indicator);
    row->addWidget(m_percentLabel);
    // The snapshot fills rows and columns 0 to 10, so cell 5, 5 is the middle; the message takes
    // row 6 and addBelowMessage() uses row 7.
    grid->addWidget(m_fadingWidget, 0, 0, 11, 11);
    grid->addLayout(row, 5, 5, Qt::AlignCenter);
    grid->addWidget(m_messageLabel, 6, 5, Qt::AlignCenter);
    // The fading widget was created after the indicator and would otherwise cover it; the labels
    // came later still and are already on top.
    m_indicator->raise();
    // The labels may be set from any thread's report; they change on the GUI thread's loop.
    connect(this, &ProgressPanel::changeLabelText, this, &ProgressPanel::onChangeLabelText, Qt::QueuedConnection);
}

ProgressPanel::~ProgressPanel() = default;

void ProgressPanel::setBackground(const QImage &image)
{
    m_fadingWidget->setImage(image);
}

void ProgressPanel::startAnimation()
{
    m_indicator->startAnimation();
    m_fadingWidget->startFading();
}

void ProgressPanel::stopAnimation()
{
    m_fadingWidget->stopFading();
    m_indicator->stopAnimation();
}

void ProgressPanel::setTotalCount(int minimum, int maximum, const QString &message)
{
    m_minimum = minimum;
    m_maximum = maximum;
    // An empty or reversed range has no percentage: the old one is cleared, and setCurrentStep()
    // ignores steps until a proper range arrives.
    if (!(minimum < maximum))
        emit changeLabelText(m_percentLabel, QString());
    emit changeLabelText(m_messageLabel, message);
}

void ProgressPanel::setCurrentStep(int step)
{
    if (!(m_minimum < m_maximum))
        return;
    m_currentStep = step;
    // Step 10 in a range of 0 to 40 gives 1000 / 40 = 25%; fractions are dropped. The 64-bit
    // product keeps steps above 21 million from overflowing, and the check above rules out a zero
    // divisor.
    const qint64 percent = static_cast<qint64>(step) * 100 / (static_cast<qint64>(m_maximum) - m_minimum);
    emit changeLabelText(m_percentLabel, QString::number(percent) + QLatin1Char('%'));
}

void ProgressPanel::setMessage(const QString &message)
{
    emit changeLabelText(m_messageLabel, message);
}

void ProgressPanel::addBelowMessage(QWidget *widget)
{
    if (auto *grid = qobject_cast<QGridLayout *>(layout()))
        grid->addWidget(widget, 7, 5, Qt::AlignCenter);
}

void ProgressPanel::onChangeLabelText(QLabel *label, const QString &text)
{
    if (label)
        label->setText(text);
}
