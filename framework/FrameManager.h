#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QVector>

class BaseFrame;
class FloatingFrame;
class Form;

// The process-wide owner of the top-level windows: one main window per used
// screen, the floating frames of undocked forms, and the restart flag that
// the start-up loop reads when the event loop has ended.
class FrameManager : public QObject
{
    Q_OBJECT

public:
    static bool createInstance();
    static FrameManager *instance();
    static void deleteInstance();

    // Builds and shows the frames of the used screens; clears the restart flag.
    bool initFrames();
    BaseFrame *frame(int index) const;
    // With several frames, the one the user works in (else frame 0); null with one frame or none.
    BaseFrame *activeFrame() const;
    int frameCount() const;

    // Adds the form as a tab of the frame; an index that names no frame means
    // frame 0. With no frame at all the form is deleted.
    static void addForm(Form *form, int frameIndex);

    // Closes every floating frame and every frame; true unless a close-all
    // has already run, in which case it does nothing.
    bool closeAll();
    void setRestart(bool restart);
    bool isRestartRequested() const;

    // A new floating frame owned by frame 0 at the position, not yet shown;
    // returns its index.
    int createFloatingFrame(const QPoint &globalPos);
    int floatingFrameCount() const;
    FloatingFrame *floatingFrame(int index) const;
    void removeFloatingFrame(FloatingFrame *frame);
    // Floating frames stay on top of every window: the application hides
    // them while another application is active.
    void hideFloatingFrames();
    void showFloatingFrames();

public slots:
    bool arrangeFrames();
    void onMonitorCountChanged(int monitorsCount);

private slots:
    void onScreenCountChanged();

private:
    struct MonitorInfo
    {
        int screen = 0;
        bool split = false;
        QList<int> frameIndices;
    };

    FrameManager();
    ~FrameManager() override;

    void readScreens();
    void resetMonitorSettings(int screenCount, int primaryPosition);
    void readMonitorSettings(int primaryPosition);
    BaseFrame *createFrame(QWidget *parent);

    QVector<BaseFrame *> m_frames;
    bool m_restartRequested = false;
    bool m_closeAllowed = true;
    QList<int> m_screens;
    QList<FloatingFrame *> m_floatingFrames;
    QList<MonitorInfo> m_monitors;
};
