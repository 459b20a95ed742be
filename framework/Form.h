#pragma once

#include "BaseFormObject.h"

#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

class ActionGroup;
class BaseControllerTool;
class FormManager;
class FormThread;
class FullScreenInfoWidget;
class ObjectActionGroup;
class ProgressPanel;
class QAction;
class QGridLayout;
class QLayout;
class QMenu;
class QToolBar;

// The widget base of every viewer and panel. Modules create forms; the module
// registry hands each new form its objects before anyone places it. Content,
// actions and tool bar are built later, when a container first shows the form.
// A form is never closed by QWidget::close alone: its container calls
// prepareToClose() and deletes it.
class Form : public QWidget
{
    Q_OBJECT

public:
    // The kind of container that holds the form.
    enum ParentType { PT_NONE = 0, PT_TABWIDGET = 1, PT_FLOATING = 2 };

    explicit Form(int frameIndex, QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Form() override;

    static QString parentTypeName(int type);

    int frameIndex() const { return m_frameIdx; }
    void setFrameIndex(int index);
    FormManager *formManager() const { return m_formManager; }
    void setFormManager(FormManager *manager) { m_formManager = manager; }
    ParentType parentType() const { return m_oldParentType; }
    void setParentType(ParentType type) { m_oldParentType = type; }
    QString tabToolTip() const { return m_tabToolTip; }
    void setTabToolTip(const QString &text) { m_tabToolTip = text; }

    bool isContentCreated() const { return m_contentCreated; }
    bool isOnFullScreen() const { return m_onFullScreen; }
    bool isClosable() const { return m_closable; }
    void setClosable(bool closable) { m_closable = closable; }
    bool isDetachable() const { return m_detachable; }
    void setDetachable(bool detachable) { m_detachable = detachable; }
    bool checksCanClose() const { return m_checkCanClose; }
    void setChecksCanClose(bool check) { m_checkCanClose = check; }

    // Null until createContent() has run.
    QWidget *contentWidget() const { return m_contentWidget; }
    ProgressPanel *progressPanel() const { return m_progressPanel; }
    QToolBar *toolBar() const { return m_toolBar; }
    QLayout *mainLayout() const { return m_mainLayout; }
    void setMainLayout(QLayout *layout) { m_mainLayout = layout; }

    ObjectActionGroup *objectActionGroup() const { return m_objectActions; }
    ActionGroup *formActions() const { return m_formActions; }
    ActionGroup *ownActions() const { return m_ownActions; }
    ActionGroup *exclusiveActions() const { return m_exclusiveActions; }

    BaseControllerTool *activeTool() const;
    void setActiveTool(BaseControllerTool *tool);
    void deactivateTool(BaseControllerTool *tool);

    // Builds the content once: the progress panel and the content widget share cell (0, 0).
    void createContent();

    void addActionGroupToMenu(QMenu *menu, ActionGroup *group);
    void addActionsToMenu(QMenu *menu, const QList<QAction *> &actions);
    void addActionsToToolBar(const QList<QAction *> &actions);
    void addObjectActionsToMenu(QMenu *menu);
    void addObjectActionsToToolBar();
    void addFormActionsToMenu(QMenu *menu);
    void addFormActionsToToolBar();
    void addExclusiveActionsToMenu(QMenu *menu);
    void addOwnActionsToMenu(QMenu *menu);
    void addOwnActionsToToolBar();
    void initFormActions();
    void createObjectActions();

    // Full screen: the form leaves its tab or floating frame for a whole
    // monitor and comes back to exactly where it was.
    void showOnFullScreen();
    void showNotFullScreen();
    FullScreenInfoWidget *fullScreenInfoWidget() const { return m_fullScreenInfo; }

    // Runs the worker with the busy overlay; false, with nothing started, while one runs.
    bool startAsyncOperation(FormThread *worker);
    bool isAsyncOperationRunning() const { return m_asyncState == 1; }
    FormThread *asyncOperation() const;
    int busyDelay() const { return m_busyDelay; }
    void setProgressMessage(const QString &message);
    void setProgressTotal(int minimum, int maximum, const QString &message);
    void setProgressStep(int step);

    virtual void closeForm();
    virtual QWidget *createContentWidget();
    virtual void initialize();
    virtual void refresh();
    virtual void onFrameIndexChanged(int index);
    virtual void setFormObjects(const SharedFormObjectsList &objects) = 0;
    virtual QString formType() const = 0;
    virtual void addFormObjects(const SharedFormObjectsList &objects);
    virtual bool canAddFormObjects(const SharedFormObjectsList &objects);
    virtual void aboutToChangeContainer();
    virtual void prepareToClose();
    virtual QString toString() const;
    // Forms with tools install and remove the tool's painters in their views here.
    virtual void onToolActivated(BaseControllerTool *tool);
    virtual void onToolDeactivated(BaseControllerTool *tool);
    virtual bool canClose();
    virtual void createToolBar();
    virtual void initActions();
    virtual void createExclusiveActions();
    virtual void createActions();
    virtual void onActiveToolCleared();

signals:
    void requestFormClose(Form *form);
    void formContainerChanging();
    void formClosed();

public slots:
    void onCloseForm();
    void onReportTotalCount(int total, const QString &message);
    void onReportCurrentStep(int step);
    void onReportProgressMessage(const QString &message);
    virtual void onAsyncOperationCompleted();
    // Ends a form that came to full screen from a tab: no tab area holds it any more.
    void onCloseFormInFSMode(Form *form);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

    // The busy snapshot: the screen area that the form covers.
    virtual QImage grabBusySnapshot() const;

private:
    // The group's actions with null entries where its separator marks stand.
    static QList<QAction *> actionsWithSeparators(ActionGroup *group, bool leadingSeparators);
    // The tab area of the form's frame, else the one that last held it.
    FormManager *frameFormManager() const;
    static void deleteWorkerLater(const QPointer<FormThread> &worker);
    void showBusyOverlay(bool delayed);
    void hideBusyOverlay();

    QGridLayout *m_contentLayout = nullptr;
    QLayout *m_mainLayout = nullptr;
    QWidget *m_contentWidget = nullptr;
    ProgressPanel *m_progressPanel = nullptr;
    FullScreenInfoWidget *m_fullScreenInfo = nullptr;
    int m_busyTimerId = 0;
    int m_busyDelay = 1000;
    int m_frameIdx = 0;
    FormManager *m_formManager = nullptr;
    QString m_tabToolTip;
    QPointer<FormThread> m_worker;
    int m_asyncState = 0;
    ObjectActionGroup *m_objectActions = nullptr;
    ActionGroup *m_formActions = nullptr;
    ActionGroup *m_ownActions = nullptr;
    ActionGroup *m_exclusiveActions = nullptr;
    QToolBar *m_toolBar = nullptr;
    bool m_onFullScreen = false;
    bool m_contentCreated = false;
    Qt::WindowFlags m_lastContentFlags;
    int m_oldIdx = -1;
    ParentType m_oldParentType = PT_NONE;
    QSize m_oldSize;
    // A tool may go before the form that uses it.
    QPointer<BaseControllerTool> m_activeTool;
    bool m_closable = true;
    bool m_detachable = true;
    bool m_checkCanClose = true;
};
