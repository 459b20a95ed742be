#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class IntegerValueSelector;
class QAction;
class QTimer;
class QToolButton;

// The cine player: a play/pause button whose menu chooses the speed and the
// loop mode. While it plays it emits timeout() as often as the event loop
// allows; the receivers pace the film from the elapsed time themselves.
class TimerWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TimerWidget(QWidget *parent = nullptr);
    ~TimerWidget() override;

    void setSpeedTexts(const QString &customEntryText, const QString &dialogTitle, const QString &dialogLabel);
    // Offers a speed taken from the film itself; call before setupControls().
    void setRealSpeedText(const QString &text);
    void setupControls(const QString &entryFormat, const QList<int> &speeds);
    void setIconSize(int width, int height);

    int framesPerSecond() const { return m_framesPerSecond; }
    bool isLooped() const;
    bool isRealSpeed() const;
    bool isRunning() const;
    void stop();

    QToolButton *playButton() const { return m_playButton; }
    QAction *playAction() const { return m_playAction; }
    QAction *loopAction() const { return m_loopAction; }
    QAction *realSpeedAction() const { return m_realSpeedAction; }
    IntegerValueSelector *speedSelector() const { return m_speedSelector; }

    QSize sizeHint() const override;

signals:
    void timeout();
    void beforeTimerStart();
    void beforeTimerStop();
    void timerStarted();
    void timerStoped();

private slots:
    void onActivateTimer(bool active);
    void onSpeedChanged(int speed);

private:
    QTimer *m_timer = nullptr;
    QToolButton *m_playButton = nullptr;
    QAction *m_playAction = nullptr;
    QAction *m_loopAction = nullptr;
    QAction *m_realSpeedAction = nullptr;
    bool m_hasRealSpeed = false;
    QString m_realSpeedText;
    QString m_customEntryText;
    QString m_customDialogTitle;
    QString m_customDialogLabel;
    IntegerValueSelector *m_speedSelector = nullptr;
    int m_framesPerSecond = 0;
};
