#pragma once

#include "BaseFormObject.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QSharedPointer>
#include <QVector>

class BaseFrame;
class FloatingFrame;
class Form;
class QWidget;

// The process-wide owner of the top-level windows: one main window per used
// screen (two on a split screen), the floating frames of undocked forms, and
// the restart flag that the start-up loop reads when the event loop has ended.
// A "monitor" everywhere else means a frame index of this manager.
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
    int frameCount() const;
    // With several frames, the one the user works in (else frame 0); null with one frame or none.
    BaseFrame *activeFrame() const;
    // The first frame whose frame geometry holds the point; null when none does.
    BaseFrame *frameAt(const QPoint &globalPos) const;
    // Position of the primary screen in the sorted screen list, -1 when absent.
    int primaryScreenPosition() const;

    // Adds the form as a tab of the frame; an index that names no frame means
    // frame 0. With no frame at all the form is deleted.
    static void addForm(Form *form, int frameIndex);

    // Asks every form, then closes every floating frame and every frame; false
    // (all left open) when a form refuses. Once it has succeeded, further
    // calls do nothing and return true.
    bool closeAll();
    void setRestart(bool restart);
    bool isRestartRequested() const;

    // A new floating frame owned by frame 0 at the position, made active, not
    // yet shown; returns its index.
    int createFloatingFrame(const QPoint &globalPos);
    void attachFormToActiveFloatingFrame(Form *form);
    // Takes the form out of the active floating frame, which stays in the list.
    Form *detachFormFromActiveFloatingFrame();
    void setActiveFloatingFrame(FloatingFrame *frame);
    int floatingFrameIndex(FloatingFrame *frame) const;
    int activeFloatingFrameIndex() const { return m_activeFloatingFrameIdx; }
    FloatingFrame *activeFloatingFrame() const;
    int floatingFrameCount() const;
    FloatingFrame *floatingFrame(int index) const;
    void setActiveFloatingFrameVisible(bool visible);
    void moveActiveFloatingFrame(const QPoint &globalPos);
    void releaseActiveFloatingFrame(const QPoint &globalPos);
    void centerActiveFloatingFrame();
    // Centred on the screen that holds the top-left corner of the widget's parent.
    static QPoint centeredPosition(QWidget *widget);
    void removeFloatingFrame(int index);
    void removeFloatingFrame(FloatingFrame *frame);
    void removeActiveFloatingFrame();
    // Floating frames stay on top of every window: the application hides
    // them while another application is active.
    void hideFloatingFrames();
    void showFloatingFrames();
    // Whether a floating frame is on show, above every frame.
    bool isFloatingFrameShown() const;

public slots:
    bool arrangeFrames();
    void onMonitorCountChanged(int monitorsCount);
    void createFormForObjectsList(SharedFormObjectsList formObjectsList);
    void createFormForObject(QSharedPointer<BaseFormObject> formObject);
    void raiseAllFloatingFrames();

signals:
    void activeFloatingFrameMoved(const QPoint &pos);
    void activeFloatingFrameReleased(const QPoint &pos);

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
    void readMonitorSettings(int primaryScreen, int primaryPosition);
    BaseFrame *createFrame(BaseFrame *owner);
    // Forms that left a tab of a frame for full screen.
    QList<Form *> fullScreenTabForms() const;
    // A floating frame has no window manager to bring it back: it is kept
    // wholly inside the available area of the screen that holds the point.
    void keepActiveFloatingFrameOnScreen(const QPoint &globalPos);

    QVector<BaseFrame *> m_frames;
    bool m_restartRequested = false;
    bool m_closeAllowed = true;
    QList<int> m_screens;
    QList<FloatingFrame *> m_floatingFrames;
    QList<MonitorInfo> m_monitors;
    int m_activeFloatingFrameIdx = -1;
};
