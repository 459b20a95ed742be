/*
 * Lays one frame, or two for a split screen, on each screen marked as used, and keeps a list of
 * floating frames beside them. initFrames() reads the screens, checks the stored settings, creates
 * the frames and arranges them; a completed closeAll() ends that state, and initFrames() is needed
 * to begin again. The methods for the active floating frame find it by its index in
 * m_floatingFrames, with -1 for none. Its moves and its release go out as signals, and a receiver
 * may dock the form during the release.
 */
#include "FrameManager.h"

#include "ApplicationIdentity.h"
#include "BaseFrame.h"
#include "DesktopScreens.h"
#include "FloatingFrame.h"
#include "Form.h"
#include "FormManager.h"
#include "Logger.h"
#include "ModalDialogLayer.h"
#include "ModuleDirectory.h"
#include "SettingsStore.h"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>

#include <algorithm>

namespace {

FrameManager *s_instance = nullptr;

// Entries come in pairs: for the screen at position k in m_screens, entry 2k says whether it is
// used and entry 2k + 1 whether it is split into two frames.
const QString kMonitorArray = QStringLiteral("countMonitorUse");
const QString kMonitorKey = QStringLiteral("Monitors");

} // namespace

// The floating frames' owner keeps the application's modal dialogs in
// front of them.
FrameManager::FrameManager()
{
    new ModalDialogLayer(this);
}

FrameManager::~FrameManager() = default;

bool FrameManager::createInstance()
{
    if (!s_instance)
        s_instance = new FrameManager();
    return s_instance != nullptr;
}

FrameManager *FrameManager::instance()
{
    return s_instance;
}

void FrameManager::deleteInstance()
{
    // The pointer is cleared after the delete, so instance() still returns the object while its
    // destructor runs.
    delete s_instance;
    s_instance = nullptr;
}

// ---- frames ----------------------------------------------------------------

void FrameManager::readScreens()
{
    const QVector<DesktopScreen> screens = DesktopScreens::screens();
    QList<int> order;
    for (int i = 0; i < screens.size(); ++i)
        order.append(i);
    // Sorts by top edge, then by left edge, and leaves equal screens in the order listed. With
    // screen 0 at x 1920 and screen 1 at x 0, both at top 0, the result is [1, 0]: m_screens turns
    // a position into a screen index.
    std::stable_sort(order.begin(), order.end(), [&screens](int a, int b) {
        const QRect ra = screens.at(a).availableGeometry;
        const QRect rb = screens.at(b).availableGeometry;
        if (ra.top() != rb.top())
            return ra.top() < rb.top();
        return ra.left() < rb.left();
    });
    m_screens = order;
}

// Writes the default, in which the primary screen alone is used and nothing is split: two screens
// with the primary one at position 1 give 0, 0, 1, 0. A primaryPosition of -1 marks no screen.
void FrameManager::resetMonitorSettings(int screenCount, int primaryPosition)
{
    SettingsStore *settings = SettingsStore::instance();
    settings->remove(kMonitorArray);
    settings->beginWriteArray(kMonitorArray, 2 * screenCount);
    for (int k = 0; k < screenCount; ++k) {
        settings->setArrayIndex(2 * k);
        settings->setValue(kMonitorKey, k == primaryPosition ? 1 : 0);
        settings->setArrayIndex(2 * k + 1);
        settings->setValue(kMonitorKey, 0);
    }
    settings->endArray();
}

// A primary screen in use is appended first, which makes it m_monitors[0] and so the home of frame
// 0; the others follow in position order.
void FrameManager::readMonitorSettings(int primaryScreen, int primaryPosition)
{
    SettingsStore *settings = SettingsStore::instance();
    const int size = settings->beginReadArray(kMonitorArray);
    // An index outside the stored array reads as 0, that is, not used and not split.
    auto entry = [settings, size](int index) {
        if (index < 0 || index >= size)
            return 0;
        settings->setArrayIndex(index);
        return settings->value(kMonitorKey).toInt();
    };
    if (primaryPosition >= 0 && entry(2 * primaryPosition) != 0)
        m_monitors.append({primaryScreen, entry(2 * primaryPosition + 1) != 0, {}});
    for (int i = 0; i < m_screens.size(); ++i) {
        if (i != primaryPosition && entry(2 * i) != 0)
            m_monitors.append({m_screens.at(i), entry(2 * i + 1) != 0, {}});
    }
    settings->endArray();
}

BaseFrame *FrameManager::createFrame(BaseFrame *owner)
{
    // The index must equal the frame's position in m_frames, because the monitors store it and
    // arrangeFrames() looks the frame up by it.
    const int index = m_frames.size();
    // Frames after the first are owned by frame 0 but stay windows of their own.
    BaseFrame *frame = new BaseFrame(index, owner, owner ? Qt::Window : Qt::WindowFlags());
    m_frames.append(frame);
    return frame;
}

bool FrameManager::initFrames()
{
    m_restartRequested = false;
    m_closeAllowed = true;
    m_monitors.clear();
    // Clearing the list drops the pointers and deletes no frame; frames of an earlier run should
    // have gone through closeAll() before.
    m_frames.clear();
    m_screens.clear();

    // Qt announces added and removed screens in place of a count signal.
    connect(qApp, &QGuiApplication::screenAdded, this, &FrameManager::onScreenCountChanged, Qt::UniqueConnection);
    connect(qApp, &QGuiApplication::screenRemoved, this, &FrameManager::onScreenCountChanged, Qt::UniqueConnection);

    const int screenCount = DesktopScreens::screens().size();
    const int primaryScreen = DesktopScreens::primaryScreen();
    readScreens();
    const int primaryPosition = m_screens.indexOf(primaryScreen);

    // The array holds two entries per screen; any other size was written for
    // another desktop (or is damaged) and gives way to the default.
    SettingsStore *settings = SettingsStore::instance();
    // Opened for its size alone and closed at once, because resetMonitorSettings() and
    // readMonitorSettings() open the same array themselves.
    const int storedSize = settings->beginReadArray(kMonitorArray);
    settings->endArray();
    if (storedSize != 2 * screenCount)
        resetMonitorSettings(screenCount, primaryPosition);
    readMonitorSettings(primaryScreen, primaryPosition);

    // Settings that mark no screen as used still get the default window on
    // the primary screen: a viewer without any window could not be used.
    if (m_monitors.isEmpty() && screenCount > 0) {
        Logger::warn() << "FrameManager::initFrames() - no screen is marked as used; using the primary screen";
        m_monitors.append({primaryScreen >= 0 ? primaryScreen : m_screens.value(0), false, {}});
    }
    // No screen at all leaves the manager without frames, and that still counts as success.
    if (m_monitors.isEmpty())
        return true;

    BaseFrame *first = createFrame(nullptr);
    first->setWindowTitle(ApplicationIdentity::productName() + tr(" - primary screen"));
    m_monitors[0].frameIndices.append(0);
    // A split first monitor takes frames 0 and 1, so the next monitor starts at frame 2.
    if (m_monitors[0].split)
        m_monitors[0].frameIndices.append(createFrame(first)->index());
    for (int g = 1; g < m_monitors.size(); ++g) {
        BaseFrame *frame = createFrame(first);
        // g is a position in m_monitors, so the number counts the screens in use: the second one
        // is titled #2 whatever its screen index is.
        frame->setWindowTitle(ApplicationIdentity::productName() + tr(" - screen #%1").arg(g + 1));
        m_monitors[g].frameIndices.append(frame->index());
        if (m_monitors[g].split)
            m_monitors[g].frameIndices.append(createFrame(first)->index());
    }
    arrangeFrames();
    return true;
}

bool FrameManager::arrangeFrames()
{
    if (m_frames.isEmpty())
        return false;
    const QVector<DesktopScreen> screens = DesktopScreens::screens();
    const QStyle *style = m_frames.first()->style();
    const int cx = windowBorderMetric(WindowBorderMetric::FrameWidth, style);
    const int cy = windowBorderMetric(WindowBorderMetric::FrameHeight, style);
    const int cs = windowBorderMetric(WindowBorderMetric::CaptionHeight, style);
    QList<BaseFrame *> maximized;
    QList<BaseFrame *> normal;
    for (const MonitorInfo &monitor : qAsConst(m_monitors)) {
        // The screen list is read afresh, so a stored index may lie past its end; the frames of
        // such a monitor are neither placed nor shown here.
        if (monitor.frameIndices.isEmpty() || monitor.screen < 0 || monitor.screen >= screens.size())
            continue;
        const QRect r = screens.at(monitor.screen).availableGeometry;
        if (monitor.split && monitor.frameIndices.size() > 1) {
            // move() places the outer corner but resize() sets the inner area, so borders and
            // caption are subtracted. On 1920x1040 with cx and cy 8 and cs 30, each half is 944
            // wide and 994 high, and the right one starts at x 960.
            const int w = r.width() / 2 - 2 * cx;
            const int h = r.height() - 2 * cy - cs;
            BaseFrame *left = m_frames.at(monitor.frameIndices.at(0));
            BaseFrame *right = m_frames.at(monitor.frameIndices.at(1));
            left->move(r.x(), r.y());
            left->resize(w, h);
            right->move(r.x() + r.width() / 2, r.y());
            right->resize(w, h);
            normal << left << right;
        } else {
            // Without a window manager showMaximized() changes nothing: the
            // explicit geometry is what covers the screen there.
            BaseFrame *frame = m_frames.at(monitor.frameIndices.at(0));
            frame->move(r.x(), r.y());
            frame->resize(r.width(), r.height());
            maximized << frame;
        }
    }
    for (BaseFrame *frame : qAsConst(normal))
        frame->show();
    for (BaseFrame *frame : qAsConst(maximized))
        frame->showMaximized();
    // Comes after the show calls, since showing the other windows can take the focus.
    m_frames.first()->activateWindow();
    return true;
}

BaseFrame *FrameManager::frame(int index) const
{
    return index >= 0 && index < m_frames.size() ? m_frames.at(index) : nullptr;
}

int FrameManager::frameCount() const
{
    return m_frames.size();
}

// Null when there is at most one frame. Otherwise frame 0 is the answer whenever none of the
// others is active, even if no window of the application is.
BaseFrame *FrameManager::activeFrame() const
{
    if (m_frames.size() <= 1)
        return nullptr;
    for (int i = 1; i < m_frames.size(); ++i) {
        if (m_frames.at(i)->isActiveWindow())
            return m_frames.at(i);
    }
    return m_frames.first();
}

BaseFrame *FrameManager::frameAt(const QPoint &globalPos) const
{
    // frameGeometry() includes the title bar and borders; where frames overlap, the lower index
    // wins, whichever is in front.
    for (BaseFrame *frame : m_frames) {
        if (frame->frameGeometry().contains(globalPos))
            return frame;
    }
    return nullptr;
}

int FrameManager::primaryScreenPosition() const
{
    return m_screens.indexOf(DesktopScreens::primaryScreen());
}

void FrameManager::addForm(Form *form, int frameIndex)
{
    if (!form)
        return;
    // The form is handed over either way: an index without a frame falls back to frame 0, and with
    // no frame at all the form is deleted, so the caller must not count on its pointer afterwards.
    BaseFrame *target = s_instance ? s_instance->frame(frameIndex) : nullptr;
    if (!target && s_instance)
        target = s_instance->frame(0);
    if (!target) {
        // Nobody would ever show or delete it.
        Logger::warn() << "FrameManager::addForm() - no frame for " << form->toString();
        delete form;
        return;
    }
    target->formManager()->addForm(form);
}

// ---- closing and restart ---------------------------------------------------

bool FrameManager::closeAll()
{
    // Closing windows can lead back here, and the nested call then returns at once. After a
    // completed close the flag stays false until initFrames() sets it, while a refusal restores
    // it.
    if (!m_closeAllowed)
        return true;
    m_closeAllowed = false;

    // The forms are asked before anything is closed, so a refusal leaves the windows open and the
    // forms' checks switched on.
    for (FloatingFrame *floating : qAsConst(m_floatingFrames)) {
        Form *form = floating->form();
        if (form && !form->canClose()) {
            m_closeAllowed = true;
            return false;
        }
    }
    for (BaseFrame *frame : qAsConst(m_frames)) {
        FormManager *tabs = frame->formManager();
        for (int i = 0; tabs && i < tabs->count(); ++i) {
            if (!tabs->canCloseTab(i)) {
                m_closeAllowed = true;
                return false;
            }
        }
    }
    // A form on full screen from a tab is in no tab now, yet it goes with its
    // frame: it is asked like the others, so that nothing it holds is lost unasked.
    const QList<Form *> fullScreen = fullScreenTabForms();
    for (Form *form : fullScreen) {
        if (!form->canClose()) {
            m_closeAllowed = true;
            return false;
        }
    }

    // Every form has agreed: closing must not ask them again.
    for (FloatingFrame *floating : qAsConst(m_floatingFrames)) {
        if (Form *form = floating->form())
            form->setChecksCanClose(false);
    }
    for (BaseFrame *frame : qAsConst(m_frames)) {
        FormManager *tabs = frame->formManager();
        for (int i = 0; tabs && i < tabs->count(); ++i) {
            if (Form *form = tabs->formAt(i))
                form->setChecksCanClose(false);
        }
    }
    for (Form *form : fullScreen)
        form->setChecksCanClose(false);

    // A floating frame that closes takes itself out of the list.
    while (!m_floatingFrames.isEmpty()) {
        FloatingFrame *floating = m_floatingFrames.first();
        floating->close();
        // Succeeds when close() has left the frame in the list. Without the removal the loop would
        // meet the same frame again and never end.
        if (m_floatingFrames.removeOne(floating))
            floating->deleteLater();
    }
    m_activeFloatingFrameIdx = -1;

    // Iterating over a copy keeps the loops valid if code run by close() changes m_frames.
    // Deletion is deferred and requested after the last frame has been told to close.
    const QVector<BaseFrame *> frames = m_frames;
    for (BaseFrame *frame : frames)
        frame->close();
    for (BaseFrame *frame : frames)
        frame->deleteLater();
    m_frames.clear();
    return true;
}

QList<Form *> FrameManager::fullScreenTabForms() const
{
    QList<Form *> result;
    for (BaseFrame *frame : m_frames) {
        // findChildren() searches the whole tree below the frame, so it reaches forms that are in
        // no tab. The parent type then limits the result to those that came from a tab.
        const QList<Form *> forms = frame->findChildren<Form *>();
        for (Form *form : forms) {
            if (form->isOnFullScreen() && form->parentType() == Form::PT_TABWIDGET)
                result.append(form);
        }
    }
    return result;
}

void FrameManager::setRestart(bool restart)
{
    m_restartRequested = restart;
}

bool FrameManager::isRestartRequested() const
{
    return m_restartRequested;
}

void FrameManager::onScreenCountChanged()
{
    onMonitorCountChanged(QGuiApplication::screens().size());
}

void FrameManager::onMonitorCountChanged(int)
{
    // Set before closing, so that code running while the frames close can already read that a
    // restart is wanted.
    m_restartRequested = true;
    closeAll();
}

// ---- forms for form objects --------------------------------------------------

void FrameManager::createFormForObjectsList(SharedFormObjectsList formObjectsList)
{
    ModuleDirectory *registry = ModuleDirectory::instance();
    Form *form = registry ? registry->createFormForObjects(formObjectsList) : nullptr;
    if (!form) {
        Logger::error() << "Failed to create a form for the study";
        return;
    }
    addForm(form, 0);
}

void FrameManager::createFormForObject(QSharedPointer<BaseFormObject> formObject)
{
    createFormForObjectsList(SharedFormObjectsList{formObject});
}

// ---- floating frames ---------------------------------------------------------

int FrameManager::createFloatingFrame(const QPoint &globalPos)
{
    // The new frame becomes the active one, which is what lets undockTab() attach a form right
    // after. There is no show() call here; undockTab() makes the frame visible once the form is
    // in.
    auto *floating = new FloatingFrame(m_frames.isEmpty() ? nullptr : m_frames.first());
    m_floatingFrames.append(floating);
    m_activeFloatingFrameIdx = m_floatingFrames.size() - 1;
    floating->move(globalPos);
    emit activeFloatingFrameMoved(globalPos);
    return m_activeFloatingFrameIdx;
}

FloatingFrame *FrameManager::activeFloatingFrame() const
{
    // value() yields null for -1 and for an index past the end, so callers need to test only the
    // pointer.
    return m_floatingFrames.value(m_activeFloatingFrameIdx, nullptr);
}

void FrameManager::attachFormToActiveFloatingFrame(Form *form)
{
    FloatingFrame *floating = activeFloatingFrame();
    if (!floating || !form)
        return;
    floating->setForm(form);
    // The frame gets nine tenths of the form's size, cut to whole pixels: 1005x800 gives 904x720.
    // The check against the screen follows, as it depends on this size.
    floating->resize(static_cast<int>(form->width() * 0.9), static_cast<int>(form->height() * 0.9));
    floating->setTitle(form->windowTitle());
    floating->setIcon(form->windowIcon().pixmap(16, 16).toImage());
    keepActiveFloatingFrameOnScreen(floating->pos());
    floating->raise();
    form->setVisible(true);
    Logger::debug() << "FrameManager::attachFormToActiveFloatingFrame() : m_activeFloatingFrameIdx = "
                    << m_activeFloatingFrameIdx << "; form = " << form->toString();
}

Form *FrameManager::detachFormFromActiveFloatingFrame()
{
    FloatingFrame *floating = activeFloatingFrame();
    if (!floating)
        return nullptr;
    Form *form = floating->takeForm();
    Logger::debug() << "FrameManager::detachFormFromActiveFloatingFrame() : m_activeFloatingFrameIdx = "
                    << m_activeFloatingFrameIdx << "; form = "
                    << (form ? form->toString() : QStringLiteral("0x0"));
    return form;
}

void FrameManager::setActiveFloatingFrame(FloatingFrame *frame)
{
    m_activeFloatingFrameIdx = m_floatingFrames.indexOf(frame);
}

int FrameManager::floatingFrameIndex(FloatingFrame *frame) const
{
    return m_floatingFrames.indexOf(frame);
}

int FrameManager::floatingFrameCount() const
{
    return m_floatingFrames.size();
}

FloatingFrame *FrameManager::floatingFrame(int index) const
{
    return m_floatingFrames.value(index, nullptr);
}

void FrameManager::setActiveFloatingFrameVisible(bool visible)
{
    if (FloatingFrame *floating = activeFloatingFrame())
        floating->setVisible(visible);
}

void FrameManager::moveActiveFloatingFrame(const QPoint &globalPos)
{
    FloatingFrame *floating = activeFloatingFrame();
    if (!floating)
        return;
    floating->move(globalPos);
    emit activeFloatingFrameMoved(globalPos);
}

void FrameManager::releaseActiveFloatingFrame(const QPoint &globalPos)
{
    if (!activeFloatingFrame())
        return;
    // A receiver that docks the form also calls removeActiveFloatingFrame(); the call below then
    // finds no active frame and returns.
    emit activeFloatingFrameReleased(globalPos);
    // Not taken back by a tab strip: it stays where it was dropped.
    keepActiveFloatingFrameOnScreen(globalPos);
}

void FrameManager::keepActiveFloatingFrameOnScreen(const QPoint &globalPos)
{
    FloatingFrame *floating = activeFloatingFrame();
    const QVector<DesktopScreen> screens = DesktopScreens::screens();
    if (!floating || screens.isEmpty())
        return;
    int index = DesktopScreens::screenAt(globalPos);
    if (index < 0)
        index = DesktopScreens::primaryScreen();
    const QRect area = screens.value(index, screens.first()).availableGeometry;
    if (area.isEmpty())
        return;
    // With the size held to the area, the upper limits below cannot fall under the lower ones. In
    // an area from 0 with width 1920, a frame 400 wide is kept within x 0 to 1520, so 1800 becomes
    // 1520.
    const QSize size = floating->size().boundedTo(area.size());
    if (size != floating->size())
        floating->resize(size);
    const int x = qBound(area.left(), floating->x(), area.left() + area.width() - size.width());
    const int y = qBound(area.top(), floating->y(), area.top() + area.height() - size.height());
    if (QPoint(x, y) != floating->pos())
        floating->move(x, y);
}

void FrameManager::centerActiveFloatingFrame()
{
    FloatingFrame *floating = activeFloatingFrame();
    if (!floating)
        return;
    const QPoint pos = centeredPosition(floating);
    floating->move(pos);
    emit activeFloatingFrameMoved(pos);
}

// Centres on the screen that holds the parent's top left corner, or the global origin for a widget
// without a parent; if no screen is there, the last one is taken. On a 1920x1080 screen at (0, 0)
// a 400x300 widget lands at (760, 390).
QPoint FrameManager::centeredPosition(QWidget *widget)
{
    if (!widget)
        return QPoint();
    QWidget *parent = widget->parentWidget();
    const QPoint reference = parent ? parent->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
    const QVector<DesktopScreen> screens = DesktopScreens::screens();
    if (screens.isEmpty())
        return QPoint();
    int index = DesktopScreens::screenAt(reference);
    if (index < 0)
        index = screens.size() - 1;
    const QRect r = screens.at(index).geometry;
    return QPoint(r.left() + (r.width() - widget->width()) / 2, r.top() + (r.height() - widget->height()) / 2);
}

void FrameManager::removeFloatingFrame(int index)
{
    if (index < 0 || index >= m_floatingFrames.size())
        return;
    // Frames behind the removed one move down by one: with index 2 active, removing 0 shifts that
    // frame to 1, and the active index has to follow.
    FloatingFrame *floating = m_floatingFrames.takeAt(index);
    // The active index keeps naming the same frame, or none when that one leaves.
    if (index == m_activeFloatingFrameIdx)
        m_activeFloatingFrameIdx = -1;
    else if (index < m_activeFloatingFrameIdx)
        --m_activeFloatingFrameIdx;
    // Deferred, so that a frame can ask for its own removal from one of its handlers.
    floating->deleteLater();
}

void FrameManager::removeFloatingFrame(FloatingFrame *frame)
{
    // indexOf() gives -1 for a frame that is not in the list, and the overload by index ignores
    // it.
    removeFloatingFrame(m_floatingFrames.indexOf(frame));
}

void FrameManager::removeActiveFloatingFrame()
{
    removeFloatingFrame(m_activeFloatingFrameIdx);
    m_activeFloatingFrameIdx = -1;
}

bool FrameManager::isFloatingFrameShown() const
{
    return std::any_of(m_floatingFrames.cbegin(), m_floatingFrames.cend(),
                       [](const FloatingFrame *floating) { return floating->isVisible(); });
}

void FrameManager::hideFloatingFrames()
{
    // Hidden frames stay in the list and the active index does not change, so showFloatingFrames()
    // can bring them back.
    for (FloatingFrame *floating : qAsConst(m_floatingFrames))
        floating->hide();
}

void FrameManager::showFloatingFrames()
{
    // Shows the whole list, including a frame that was hidden on its own through
    // setActiveFloatingFrameVisible(false).
    for (FloatingFrame *floating : qAsConst(m_floatingFrames))
        floating->show();
}

void FrameManager::raiseAllFloatingFrames()
{
    for (FloatingFrame *floating : qAsConst(m_floatingFrames))
        floating->raise();
}
