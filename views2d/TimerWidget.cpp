/*
 * Runs a repeating timer behind a checkable play button and keeps the chosen speed and loop mode
 * for its receivers. The constructor builds the button and timer, and setupControls() adds the
 * speed menu. Texts must be set before setupControls(), which hands them to the selector. A click
 * and stop() both go through onActivateTimer(), which switches the timer, the icon and the tooltip
 * together and emits a signal before and after.
 */
#include "TimerWidget.h"

#include "IntegerValueSelector.h"
#include "ResourceIcons.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

// Resource trees register from outside any namespace.
static void initCommonResources()
{
    // Registers the resources explicitly, which Qt needs when they are linked in from a static
    // library.
    Q_INIT_RESOURCE(Common);
}

namespace {

// Values of the speed menu that are not speeds.
const int RealSpeedValue = -3;
const int CustomValue = 0;
const int SeparatorValue = 1;
const int LoopValue = -2;

} // namespace

TimerWidget::TimerWidget(QWidget *parent)
    : QWidget(parent)
{
    // Has to come before the first icon is loaded from :/Common below.
    initCommonResources();
    m_timer = new QTimer(this);
    // The receivers pace the film from the elapsed time: the timer only has to
    // call them often. 1 ms keeps them prompt without spinning the event loop.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(1);
    connect(m_timer, &QTimer::timeout, this, &TimerWidget::timeout);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_playButton = new QToolButton(this);
    m_playButton->setPopupMode(QToolButton::MenuButtonPopup);
    m_playAction = new QAction(ResourceIcons::icon(QStringLiteral(":/Common/images/play")), tr("play"), this);
    m_playAction->setCheckable(true);
    m_playAction->setToolTip(tr("Start"));
    // The button takes its icon and tooltip from the action, so onActivateTimer() only has to
    // change the action.
    m_playButton->setDefaultAction(m_playAction);
    layout->addWidget(m_playButton);
    // triggered() fires on a user's click but not on setChecked(), so stop() can reset the button
    // without running the slot a second time.
    connect(m_playAction, &QAction::triggered, this, &TimerWidget::onActivateTimer);
}

TimerWidget::~TimerWidget() = default;

void TimerWidget::setSpeedTexts(const QString &customEntryText, const QString &dialogTitle,
                                const QString &dialogLabel)
{
    m_customEntryText = customEntryText;
    m_customDialogTitle = dialogTitle;
    m_customDialogLabel = dialogLabel;
}

void TimerWidget::setRealSpeedText(const QString &text)
{
    m_realSpeedText = text;
    m_hasRealSpeed = true;
}

void TimerWidget::setupControls(const QString &entryFormat, const QList<int> &speeds)
{
    QList<int> values = speeds;
    // The special entries travel in the same list as the speeds and are told apart by their
    // values, so the speeds passed in must not use those values.
    if (m_hasRealSpeed)
        values << RealSpeedValue;
    values << CustomValue << SeparatorValue << LoopValue;

    m_speedSelector = new IntegerValueSelector(values, entryFormat, 1, 100, this);
    m_speedSelector->setCustomEntry(CustomValue, m_customEntryText, m_customDialogTitle, m_customDialogLabel);
    m_speedSelector->setSeparatorValue(SeparatorValue);
    m_speedSelector->setExternalEntry(LoopValue, tr("Loop"));
    if (m_hasRealSpeed)
        m_speedSelector->setExternalEntry(RealSpeedValue, m_realSpeedText);
    m_playButton->setMenu(m_speedSelector->createMenu());

    // Looping is a switch of its own; the real speed excludes the numeric speeds.
    m_loopAction = m_speedSelector->action(LoopValue);
    m_loopAction->setCheckable(true);
    if (m_hasRealSpeed) {
        m_realSpeedAction = m_speedSelector->action(RealSpeedValue);
        m_realSpeedAction->setCheckable(true);
        m_speedSelector->addActionToGroup(RealSpeedValue);
    }
    // Connected before the starting value is set, so that a change signalled by setValue() reaches
    // m_framesPerSecond, which is 0 until then.
    connect(m_speedSelector, &IntegerValueSelector::valueChanged, this, &TimerWidget::onSpeedChanged);
    m_speedSelector->setValue(25);
}

void TimerWidget::setIconSize(int width, int height)
{
    m_playButton->setIconSize(QSize(width, height));
}

bool TimerWidget::isLooped() const
{
    // Before setupControls() there is no loop action, and the answer is false; isRealSpeed() works
    // the same way.
    return m_loopAction && m_loopAction->isChecked();
}

bool TimerWidget::isRealSpeed() const
{
    return m_realSpeedAction && m_realSpeedAction->isChecked();
}

bool TimerWidget::isRunning() const
{
    return m_timer->isActive();
}

void TimerWidget::stop()
{
    // Called directly because setChecked() does not emit triggered(). The stop signals go out even
    // if the timer was not running.
    onActivateTimer(false);
    m_playAction->setChecked(false);
}

QSize TimerWidget::sizeHint() const
{
    return QSize(16, 16);
}

void TimerWidget::onActivateTimer(bool active)
{
    if (active) {
        // Receivers can prepare here before the timer is started. timerStarted() follows once the
        // timer runs and the button shows "Pause".
        emit beforeTimerStart();
        m_timer->start();
        m_playAction->setToolTip(tr("Pause"));
        m_playAction->setIcon(ResourceIcons::icon(QStringLiteral(":/Common/images/pause")));
        emit timerStarted();
    } else {
        emit beforeTimerStop();
        m_timer->stop();
        m_playAction->setToolTip(tr("Start"));
        m_playAction->setIcon(ResourceIcons::icon(QStringLiteral(":/Common/images/play")));
        emit timerStoped();
    }
}

void TimerWidget::onSpeedChanged(int speed)
{
    m_framesPerSecond = speed;
}
