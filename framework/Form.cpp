/*
 * Carries a form through its life in a tab, in a floating frame or on full screen, and runs its
 * background work. Content is built once by createContent(). initActions() has to fill the action
 * groups before createToolBar() runs, because the bar is built from what they hold at that moment.
 * showOnFullScreen() saves the old index, size and window flags, which showNotFullScreen() reads
 * to put the form back. startAsyncOperation() starts a worker and a delayed busy overlay; the
 * worker's finished() signal leads to onAsyncOperationCompleted(), which undoes the overlay and
 * allows the next operation.
 */
#include "Form.h"

#include "ActionGroup.h"
#include "BaseControllerTool.h"
#include "CreateFormAction.h"
#include "FormAction.h"
#include "FormManager.h"
#include "FormThread.h"
#include "FrameManager.h"
#include "BaseFrame.h"
#include "DesktopScreens.h"
#include "FullScreenInfoWidget.h"
#include "Logger.h"
#include "ModuleDirectory.h"
#include "ObjectActionGroup.h"
#include "ProgressPanel.h"
#include "ThreadHandOff.h"
#include "ToolWidgetAction.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTimerEvent>
#include <QToolBar>

// The manager comes from a cast of the parent, so it is null when the parent is missing or is some
// other widget, until setFormManager() supplies one.
Form::Form(int frameIndex, QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_frameIdx(frameIndex), m_formManager(qobject_cast<FormManager *>(parent))
{
    m_objectActions = new ObjectActionGroup(this);
    m_formActions = new ActionGroup(this);
    m_ownActions = new ActionGroup(this);
    m_exclusiveActions = new ActionGroup(this);
    m_exclusiveActions->setExclusive(true);
}

Form::~Form()
{
    if (m_busyTimerId != 0) {
        killTimer(m_busyTimerId);
        m_busyTimerId = 0;
    }
    // The worker finishes on its own and deletes itself; nobody waits for it here.
    if (FormThread *worker = m_worker.data()) {
        // State 1 means the completion handler has not run yet, so the worker may still be busy
        // and is asked to stop.
        if (m_asyncState == 1)
            worker->stop();
        // No completion handler will run for it any more. It may already
        // have finished, with its handler's call still queued.
        const QPointer<FormThread> finished(worker);
        // The worker itself is the context here, since connections that have this form as receiver
        // end with the form. The lambda therefore runs on the thread the worker object belongs to,
        // not inside the thread that is ending.
        connect(worker, &QThread::finished, worker, [finished] { deleteWorkerLater(finished); });
        // A worker that finished earlier may never emit finished() again, so it is handed over
        // directly. If both paths run, the second deleteLater() does no harm.
        if (worker->isFinished())
            deleteWorkerLater(finished);
    }
}

QString Form::parentTypeName(int type)
{
    switch (type) {
    case PT_NONE:
        return QStringLiteral("PT_NONE");
    case PT_TABWIDGET:
        return QStringLiteral("PT_TABWIDGET");
    case PT_FLOATING:
        return QStringLiteral("PT_FLOATING");
    default:
        return QStringLiteral("(Unknown)");
    }
}

// The hook runs on each call, even when the index stays the same, and already sees the new value
// in frameIndex().
void Form::setFrameIndex(int index)
{
    m_frameIdx = index;
    onFrameIndexChanged(index);
}

// ---- content -------------------------------------------------------------

void Form::createContent()
{
    // A second run would build another set of widgets and try to give the form a second layout, so
    // later calls do nothing.
    if (m_contentCreated)
        return;
    m_contentLayout = new QGridLayout(this);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    m_progressPanel = new ProgressPanel(this);
    m_contentWidget = createContentWidget();
    // An override may return null; an empty widget takes its place, so contentWidget() is set once
    // this method is done.
    if (!m_contentWidget)
        m_contentWidget = new QWidget(this);
    m_progressPanel->setObjectName(QStringLiteral("FormContent"));
    m_contentWidget->setObjectName(QStringLiteral("FormContent"));
    m_progressPanel->hide();
    // Both widgets lie in the same cell. The panel stays hidden until showBusyOverlay() shows it
    // and raises it above the content.
    m_contentLayout->addWidget(m_progressPanel, 0, 0, 1, 1, Qt::AlignCenter);
    m_contentLayout->addWidget(m_contentWidget, 0, 0);
    // This widget is in no layout; showOnFullScreen() sizes and places it by hand.
    m_fullScreenInfo = new FullScreenInfoWidget(this);
    m_fullScreenInfo->hide();
    m_contentCreated = true;
}

QWidget *Form::createContentWidget()
{
    return new QWidget(this);
}

void Form::initialize()
{
}

void Form::refresh()
{
}

void Form::onFrameIndexChanged(int)
{
}

void Form::addFormObjects(const SharedFormObjectsList &)
{
}

bool Form::canAddFormObjects(const SharedFormObjectsList &)
{
    return false;
}

void Form::aboutToChangeContainer()
{
    emit formContainerChanging();
}

void Form::prepareToClose()
{
    emit formClosed();
}

// Gives the class name and the object's address in hexadecimal: a class Viewer at address 255
// yields "Viewer(0xff)".
QString Form::toString() const
{
    return QStringLiteral("%1(0x%2)")
        .arg(QString::fromLatin1(metaObject()->className()))
        .arg(reinterpret_cast<quintptr>(this), 0, 16);
}

void Form::onToolActivated(BaseControllerTool *)
{
}

void Form::onToolDeactivated(BaseControllerTool *)
{
}

bool Form::canClose()
{
    return true;
}

void Form::createExclusiveActions()
{
}

void Form::createActions()
{
}

void Form::onActiveToolCleared()
{
}

// ---- close protocol ------------------------------------------------------

void Form::closeForm()
{
    // Nothing is closed here. Whoever is connected to the signal does it: the container, or
    // onCloseFormInFSMode() for a form taken out of a tab.
    emit requestFormClose(this);
}

void Form::onCloseForm()
{
    closeForm();
}

void Form::closeEvent(QCloseEvent *event)
{
    // Only the container ends a form, by deleting it after prepareToClose().
    event->ignore();
}

void Form::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F11 || event->key() == Qt::Key_Escape) {
        if (m_onFullScreen) {
            showNotFullScreen();
            event->accept();
            return;
        }
        // Not on full screen: the frame around the form decides.
        event->ignore();
        // An ignored key event travels on to the parent widget, which is how the surrounding frame
        // gets to see F11 and Escape.
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- full screen -----------------------------------------------------------

FormManager *Form::frameFormManager() const
{
    FrameManager *frames = FrameManager::instance();
    BaseFrame *frame = frames ? frames->frame(m_frameIdx) : nullptr;
    // A tab area outside the frames (a form shown on its own) still takes it back.
    return frame ? frame->formManager() : m_formManager;
}

// Moves the form to a monitor of its own. The saving steps must come first: takeTab() makes the
// index unobtainable, and the new window flags and geometry overwrite the old ones.
void Form::showOnFullScreen()
{
    aboutToChangeContainer();
    FormManager *tabs = frameFormManager();
    if (m_oldParentType == PT_TABWIDGET && tabs)
        m_oldIdx = tabs->indexOf(this);
    if (m_oldParentType == PT_FLOATING)
        m_oldSize = size();
    m_lastContentFlags = windowFlags();
    if (m_oldParentType == PT_TABWIDGET && m_frameIdx >= 0 && tabs && m_oldIdx >= 0) {
        tabs->takeTab(m_oldIdx);
        // With its tab gone, the form answers its own close request. The unique connection keeps a
        // repeated entry from running the handler twice.
        connect(this, &Form::requestFormClose, this, &Form::onCloseFormInFSMode, Qt::UniqueConnection);
    }
    // Changing the flags turns the child widget into a window and hides it, so it has to be shown
    // again below.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
    m_onFullScreen = true;

    // The monitor of the old container; the primary screen when no screen holds that point.
    QWidget *parent = parentWidget();
    const QPoint reference = parent ? parent->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
    const QVector<DesktopScreen> screens = DesktopScreens::screens();
    int screen = DesktopScreens::screenAt(reference);
    if (screen < 0)
        screen = DesktopScreens::primaryScreen();
    // The index and the list come from separate calls, so the range is checked before use; if it
    // does not fit, the geometry is left alone.
    if (screen >= 0 && screen < screens.size())
        setGeometry(screens.at(screen).geometry);
    showFullScreen();
    raise();
    activateWindow();
    setFocus();
    if (m_mainLayout)
        m_mainLayout->invalidate();

    // Centred near the top edge: with a form 1920 wide and an info widget 400 wide, x is 960 - 200
    // = 760 and y is 10. adjustSize() comes first because the position depends on the final width.
    if (m_fullScreenInfo) {
        m_fullScreenInfo->adjustSize();
        m_fullScreenInfo->move(width() / 2 - m_fullScreenInfo->width() / 2, 10);
        m_fullScreenInfo->show();
        m_fullScreenInfo->raise();
    }
    Logger::debug() << "Form::showOnFullScreen() : END : m_oldParentType = " << parentTypeName(m_oldParentType)
                    << "; m_frameIdx = " << m_frameIdx << "; m_oldIdx = " << m_oldIdx << "; m_oldSize = ("
                    << m_oldSize.width() << "," << m_oldSize.height()
                    << "); m_lastContentFlags = " << static_cast<int>(m_lastContentFlags);
}

// Reverses showOnFullScreen(), using the saved values. The flags go back before the form is
// inserted into its tab area, so that it is no longer a separate window by then.
void Form::showNotFullScreen()
{
    aboutToChangeContainer();
    Logger::debug() << "Form::showNotFullScreen() : BEGIN : m_oldParentType = " << parentTypeName(m_oldParentType)
                    << "; m_frameIdx = " << m_frameIdx << "; m_oldIdx = " << m_oldIdx << "; m_oldSize = ("
                    << m_oldSize.width() << "," << m_oldSize.height()
                    << "); m_lastContentFlags = " << static_cast<int>(m_lastContentFlags);
    if (m_fullScreenInfo)
        m_fullScreenInfo->hide();
    setWindowFlags(m_lastContentFlags);
    m_onFullScreen = false;
    // Needed even apart from the full-screen state, because the change of flags has hidden the
    // form.
    showNormal();
    if (m_oldParentType == PT_TABWIDGET) {
        // The tab area takes over again; were this connection kept, a later close request would
        // also make the form delete itself.
        disconnect(this, &Form::requestFormClose, this, &Form::onCloseFormInFSMode);
        if (FormManager *tabs = frameFormManager())
            tabs->insertForm(this, m_oldIdx);
    } else if (m_oldParentType == PT_FLOATING) {
        resize(m_oldSize);
    }
    if (m_mainLayout)
        m_mainLayout->invalidate();
}

void Form::onCloseFormInFSMode(Form *form)
{
    if (form != this)
        return;
    disconnect(this, &Form::requestFormClose, this, &Form::onCloseFormInFSMode);
    prepareToClose();
    close();
    // Deletion is deferred because this slot runs while the form is still emitting
    // requestFormClose.
    deleteLater();
}

// ---- actions, menus and tool bars ------------------------------------------

void Form::initFormActions()
{
    ModuleDirectory *registry = ModuleDirectory::instance();
    ActionGroup *offered = registry ? registry->formActions(this) : nullptr;
    // When the registry returns the group already in use, deleting it would leave the form with a
    // dangling pointer.
    if (offered == m_formActions)
        return;
    delete m_formActions;
    // This may be null, without a registry or when it offers no group, so code that reads
    // m_formActions has to check it.
    m_formActions = offered;
    if (m_formActions)
        m_formActions->setParent(this);
}

// Adds one group for each object type the registry lists for this form type. formType() is pure
// virtual in this class, so this cannot be called from the base constructor.
void Form::createObjectActions()
{
    ModuleDirectory *registry = ModuleDirectory::instance();
    if (!registry)
        return;
    const QStringList types = registry->exportedObjects(formType());
    for (const QString &type : types)
        m_objectActions->addGroup(type, registry->objectActions(type, this));
}

void Form::initActions()
{
    // The two virtual hooks come last, so an override finds the registry's form and object actions
    // already in place.
    initFormActions();
    createObjectActions();
    createActions();
    createExclusiveActions();
}

void Form::createToolBar()
{
    // The bar is rebuilt from scratch on each call, and pointers to the old one become invalid.
    // Form actions come first, then object actions, then the form's own; exclusive actions are not
    // added.
    delete m_toolBar;
    m_toolBar = new QToolBar(this);
    m_toolBar->setIconSize(QSize(32, 32));
    m_toolBar->setFloatable(false);
    m_toolBar->setMovable(false);
    addFormActionsToToolBar();
    addObjectActionsToToolBar();
    addOwnActionsToToolBar();
}

// Turns separator marks into null entries. Actions A, B, C with marks after A and after C give A,
// null, B, C, null. A mark without an action stands at the front and counts only with
// leadingSeparators; a mark whose action is not in the list is dropped. The group must not be
// null.
QList<QAction *> Form::actionsWithSeparators(ActionGroup *group, bool leadingSeparators)
{
    QList<QAction *> list = group->actions();
    for (const ActionGroup::SeparatorMark &mark : group->separators()) {
        // The position is looked up in the growing list, so separators inserted earlier cannot
        // shift it.
        const int at = mark.after ? list.indexOf(mark.after) : -1;
        if (at >= 0)
            list.insert(at + 1, nullptr);
        else if (!mark.after && leadingSeparators)
            list.prepend(nullptr);
    }
    return list;
}

void Form::addActionsToToolBar(const QList<QAction *> &actions)
{
    if (!m_toolBar)
        return;
    for (QAction *action : actions) {
        if (!action)
            m_toolBar->addSeparator();
        else
            m_toolBar->addAction(new ToolWidgetAction(this, action));
    }
}

void Form::addActionsToMenu(QMenu *menu, const QList<QAction *> &actions)
{
    if (!menu)
        return;
    for (QAction *action : actions) {
        if (!action) {
            menu->addSeparator();
            continue;
        }
        auto *formAction = qobject_cast<FormAction *>(action);
        // The submenu stands in for the action, so title and enabled state are copied to it each
        // time a menu is built. An action without a menu falls through to the plain case.
        if (formAction && formAction->hasMenu()) {
            QMenu *sub = formAction->subMenu();
            sub->setTitle(formAction->menuTitle());
            sub->setEnabled(formAction->isEnabled());
            menu->addMenu(sub);
            continue;
        }
        auto *create = qobject_cast<CreateFormAction *>(action);
        if (create && create->hasMenu()) {
            QMenu *sub = create->subMenu();
            sub->setTitle(create->formName());
            sub->setEnabled(create->isEnabled());
            menu->addMenu(sub);
            continue;
        }
        menu->addAction(action);
    }
}

void Form::addActionGroupToMenu(QMenu *menu, ActionGroup *group)
{
    if (!group)
        return;
    addActionsToMenu(menu, actionsWithSeparators(group, true));
}

void Form::addFormActionsToMenu(QMenu *menu)
{
    addActionGroupToMenu(menu, m_formActions);
}

void Form::addOwnActionsToMenu(QMenu *menu)
{
    addActionGroupToMenu(menu, m_ownActions);
}

void Form::addFormActionsToToolBar()
{
    // Form actions open the tool bar, so a leading separator would have nothing to its left; the
    // own actions come last and keep theirs.
    if (m_formActions)
        addActionsToToolBar(actionsWithSeparators(m_formActions, false));
}

void Form::addOwnActionsToToolBar()
{
    if (m_ownActions)
        addActionsToToolBar(actionsWithSeparators(m_ownActions, true));
}

void Form::addExclusiveActionsToMenu(QMenu *menu)
{
    if (m_exclusiveActions)
        addActionsToMenu(menu, m_exclusiveActions->actions());
}

void Form::addObjectActionsToMenu(QMenu *menu)
{
    QList<QAction *> list;
    const auto groups = m_objectActions->groups();
    for (QActionGroup *group : groups) {
        const QList<QAction *> actions = group ? group->actions() : QList<QAction *>();
        if (actions.isEmpty())
            continue;
        // Each non-empty group starts with a separator, the first one too: groups of two, zero and
        // one action give null, a, b, null, c.
        list.append(nullptr);
        auto *marked = qobject_cast<ActionGroup *>(group);
        // Leading marks are left out, since the entry above already separates the group.
        list.append(marked ? actionsWithSeparators(marked, false) : actions);
    }
    addActionsToMenu(menu, list);
}

void Form::addObjectActionsToToolBar()
{
    if (!m_toolBar)
        return;
    const auto groups = m_objectActions->groups();
    for (QActionGroup *group : groups) {
        const QList<QAction *> actions = group ? group->actions() : QList<QAction *>();
        if (actions.isEmpty())
            continue;
        m_toolBar->addSeparator();
        // Unlike in the menu, marks inside a group are not applied here; separators stand only
        // before groups.
        addActionsToToolBar(actions);
    }
}

// ---- active tool ---------------------------------------------------------

BaseControllerTool *Form::activeTool() const
{
    return m_activeTool.data();
}

// Replaces the active tool. A switch from one tool to another does not call onActiveToolCleared();
// only a change to null does. If the old tool has been destroyed, the pointer is already null, so
// passing null returns early without the hook.
void Form::setActiveTool(BaseControllerTool *tool)
{
    if (tool == m_activeTool)
        return;
    if (BaseControllerTool *previous = m_activeTool) {
        // Cleared before the state changes, so that a deactivateTool() call made in response finds
        // no active tool and returns.
        m_activeTool = nullptr;
        previous->setState(BaseControllerTool::Inactive);
    }
    if (tool)
        tool->activate();
    // Set only after activate() has returned; during that call activeTool() is still null.
    m_activeTool = tool;
    if (!tool)
        onActiveToolCleared();
}

void Form::deactivateTool(BaseControllerTool *tool)
{
    if (!tool || tool != m_activeTool)
        return;
    m_activeTool = nullptr;
    tool->setState(BaseControllerTool::Inactive);
    onActiveToolCleared();
}

// ---- asynchronous operations ---------------------------------------------

bool Form::startAsyncOperation(FormThread *worker)
{
    // On false the worker has not been touched and remains the caller's to delete.
    if (m_asyncState == 1 || !worker)
        return false;
    m_worker = worker;
    connect(worker, &FormThread::reportTotalCount, this, &Form::onReportTotalCount);
    connect(worker, &FormThread::reportCurrentStep, this, &Form::onReportCurrentStep);
    connect(worker, &FormThread::reportProgressMessage, this, &Form::onReportProgressMessage);
    // The form deletes the worker once its completion handler has returned:
    // a handler may show a modal box, whose event loop must not delete the
    // worker the handler still reads.
    const QPointer<FormThread> finished(worker);
    // The lambda holds its own pointer because onAsyncOperationCompleted() clears m_worker. With
    // the form as context it runs on the form's thread, and not at all once the form is gone.
    connect(worker, &QThread::finished, this, [this, finished] {
        onAsyncOperationCompleted();
        deleteWorkerLater(finished);
    });
    connect(qApp, &QCoreApplication::aboutToQuit, worker, &FormThread::close);
    showBusyOverlay(true);
    if (m_worker) {
        // Set before the thread starts, so a second start is refused from the first moment the
        // worker can run.
        m_asyncState = 1;
        m_worker->start(QThread::InheritPriority);
    }
    return true;
}

// Deleted once the thread has ended whole: finished() reaches its other
// receivers on the worker's thread, and a deletion posted at once could run
// on this thread while they still read the worker.
void Form::deleteWorkerLater(const QPointer<FormThread> &worker)
{
    if (!worker)
        return;
    // The qualified name picks QThread's own wait(), whatever FormThread may declare under that
    // name.
    worker->QThread::wait();
    worker->deleteLater();
}

FormThread *Form::asyncOperation() const
{
    return m_worker.data();
}

// An override must call this version: it alone resets the state, and without it each later
// startAsyncOperation() returns false. It also clears m_worker, so results have to be read from
// asyncOperation() beforehand.
void Form::onAsyncOperationCompleted()
{
    // What the worker did comes first: its finished() reaches here through
    // Qt's event queue, an ordering ThreadSanitizer cannot see.
    if (m_worker)
        ThreadHandOff::take(m_worker.data());
    hideBusyOverlay();
    m_worker.clear();
    m_asyncState = 0;
}

// Reports also reach the panel while it is still hidden, so it shows current figures when the
// overlay appears. Before createContent() there is no panel and they are dropped.
void Form::onReportTotalCount(int total, const QString &message)
{
    if (m_progressPanel)
        m_progressPanel->setTotalCount(0, total, message);
}

void Form::onReportCurrentStep(int step)
{
    if (m_progressPanel)
        m_progressPanel->setCurrentStep(step);
}

void Form::onReportProgressMessage(const QString &message)
{
    if (m_progressPanel)
        m_progressPanel->setMessage(message);
}

void Form::setProgressMessage(const QString &message)
{
    onReportProgressMessage(message);
}

void Form::setProgressTotal(int minimum, int maximum, const QString &message)
{
    if (m_progressPanel)
        m_progressPanel->setTotalCount(minimum, maximum, message);
}

void Form::setProgressStep(int step)
{
    onReportCurrentStep(step);
}

QImage Form::grabBusySnapshot() const
{
    const QPoint topLeft = mapToGlobal(QPoint(0, 0));
    // No screen is found when the form's top-left corner lies outside all monitors; the widget's
    // own screen is used then, and without that the image is null.
    QScreen *screen = QGuiApplication::screenAt(topLeft);
    if (!screen)
        screen = this->screen();
    if (!screen)
        return QImage();
    return screen->grabWindow(0, topLeft.x(), topLeft.y(), width(), height()).toImage();
}

// Works in two stages. The delayed call blocks the content at once but only changes the cursor and
// starts a timer; timerEvent() then calls again with false to show the panel. With the default
// delay of 1000 ms, an operation of 300 ms never shows it.
void Form::showBusyOverlay(bool delayed)
{
    if (m_contentWidget)
        m_contentWidget->setEnabled(false);
    if (delayed) {
        setCursor(Qt::WaitCursor);
        m_busyTimerId = startTimer(m_busyDelay, Qt::CoarseTimer);
        return;
    }
    setCursor(Qt::BusyCursor);
    if (!m_progressPanel)
        return;
    // The snapshot is taken before the panel is shown, otherwise the panel would appear in its own
    // background.
    m_progressPanel->setBackground(grabBusySnapshot());
    m_progressPanel->startAnimation();
    m_progressPanel->show();
    m_progressPanel->raise();
}

void Form::hideBusyOverlay()
{
    // A pending timer means the panel has not been shown yet, so stopping the timer is enough;
    // otherwise the panel may be up and is taken down.
    if (m_busyTimerId != 0) {
        killTimer(m_busyTimerId);
        m_busyTimerId = 0;
    } else if (m_progressPanel) {
        m_progressPanel->hide();
        m_progressPanel->stopAnimation();
    }
    if (m_contentWidget)
        m_contentWidget->setEnabled(true);
    setCursor(Qt::ArrowCursor);
}

void Form::timerEvent(QTimerEvent *event)
{
    if (m_busyTimerId == 0) {
        QWidget::timerEvent(event);
        return;
    }
    // Qt timers repeat until killed, and this one must fire once. The zero id also tells
    // hideBusyOverlay() to look at the panel instead.
    killTimer(m_busyTimerId);
    m_busyTimerId = 0;
    setCursor(Qt::ArrowCursor);
    // A worker can have finished with its completion call still queued; showing the panel then
    // would only make it flash.
    if (m_worker && !m_worker->isFinished())
        showBusyOverlay(false);
}
