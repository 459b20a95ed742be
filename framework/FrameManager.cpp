#include "FrameManager.h"

#include "ApplicationIdentity.h"
#include "BaseFrame.h"
#include "FloatingFrame.h"
#include "Form.h"
#include "FormManager.h"
#include "SettingsStore.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace {

FrameManager *s_instance = nullptr;

const QString kMonitorArray = QStringLiteral("countMonitorUse");
const QString kMonitorKey = QStringLiteral("Monitors");

} // namespace

FrameManager::FrameManager() = default;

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
    delete s_instance;
    s_instance = nullptr;
}

void FrameManager::readScreens()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QList<int> order;
    for (int i = 0; i < screens.size(); ++i)
        order.append(i);
    std::stable_sort(order.begin(), order.end(), [&screens](int a, int b) {
        const QRect ra = screens.at(a)->availableGeometry();
        const QRect rb = screens.at(b)->availableGeometry();
        if (ra.top() != rb.top())
            return ra.top() < rb.top();
        return ra.left() < rb.left();
    });
    m_screens = order;
}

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

void FrameManager::readMonitorSettings(int primaryPosition)
{
    SettingsStore *settings = SettingsStore::instance();
    const int size = settings->beginReadArray(kMonitorArray);
    auto entry = [settings, size](int index) {
        if (index < 0 || index >= size)
            return 0;
        settings->setArrayIndex(index);
        return settings->value(kMonitorKey).toInt();
    };
    if (primaryPosition >= 0 && entry(2 * primaryPosition) != 0)
        m_monitors.append({m_screens.at(primaryPosition), entry(2 * primaryPosition + 1) != 0, {}});
    for (int i = 0; i < m_screens.size(); ++i) {
        if (i != primaryPosition && entry(2 * i) != 0)
            m_monitors.append({m_screens.at(i), entry(2 * i + 1) != 0, {}});
    }
    settings->endArray();
}

BaseFrame *FrameManager::createFrame(QWidget *parent)
{
    const int index = m_frames.size();
    // Frames after the first are owned by frame 0 but stay windows of their own.
    BaseFrame *frame = new BaseFrame(index, parent, parent ? Qt::Window : Qt::WindowFlags());
    m_frames.append(frame);
    return frame;
}

bool FrameManager::initFrames()
{
    m_restartRequested = false;
    m_closeAllowed = true;
    m_monitors.clear();
    m_frames.clear();
    m_screens.clear();

    connect(qApp, &QGuiApplication::screenAdded, this, &FrameManager::onScreenCountChanged, Qt::UniqueConnection);
    connect(qApp, &QGuiApplication::screenRemoved, this, &FrameManager::onScreenCountChanged, Qt::UniqueConnection);

    const QList<QScreen *> screens = QGuiApplication::screens();
    const int screenCount = screens.size();
    readScreens();
    const int primaryScreen = screens.indexOf(QGuiApplication::primaryScreen());
    const int primaryPosition = m_screens.indexOf(primaryScreen);

    if (SettingsStore::instance()->monitorCount() != screenCount)
        resetMonitorSettings(screenCount, primaryPosition);
    readMonitorSettings(primaryPosition);
    // Settings that mark no screen as used still get a window: the primary screen's.
    if (m_monitors.isEmpty() && screenCount > 0)
        m_monitors.append({primaryScreen >= 0 ? primaryScreen : m_screens.value(0), false, {}});
    if (m_monitors.isEmpty())
        return true;

    BaseFrame *first = createFrame(nullptr);
    first->setWindowTitle(ApplicationIdentity::productName() + tr(" - primary screen"));
    m_monitors[0].frameIndices.append(0);
    if (m_monitors[0].split) {
        createFrame(first);
        m_monitors[0].frameIndices.append(1);
    }
    for (int g = 1; g < m_monitors.size(); ++g) {
        BaseFrame *frame = createFrame(first);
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
    const QList<QScreen *> screens = QGuiApplication::screens();
    QStyle *style = m_frames.first()->style();
    const int cx = style->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const int cy = cx;
    const int cs = style->pixelMetric(QStyle::PM_TitleBarHeight);
    for (const MonitorInfo &monitor : qAsConst(m_monitors)) {
        if (monitor.frameIndices.isEmpty() || monitor.screen < 0 || monitor.screen >= screens.size())
            continue;
        const QRect r = screens.at(monitor.screen)->availableGeometry();
        if (monitor.split && monitor.frameIndices.size() > 1) {
            const int w = r.width() / 2 - 2 * cx;
            const int h = r.height() - 2 * cy - cs;
            BaseFrame *left = m_frames.at(monitor.frameIndices.at(0));
            BaseFrame *right = m_frames.at(monitor.frameIndices.at(1));
            left->move(r.x(), r.y());
            left->resize(w, h);
            right->move(r.x() + r.width() / 2, r.y());
            right->resize(w, h);
            left->show();
            right->show();
        } else {
            BaseFrame *frame = m_frames.at(monitor.frameIndices.at(0));
            frame->move(r.x(), r.y());
            frame->resize(r.width(), r.height());
            frame->showMaximized();
        }
    }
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

void FrameManager::addForm(Form *form, int frameIndex)
{
    if (!form)
        return;
    BaseFrame *target = s_instance ? s_instance->frame(frameIndex) : nullptr;
    if (!target && s_instance)
        target = s_instance->frame(0);
    if (!target) {
        delete form;
        return;
    }
    target->formManager()->addForm(form);
}

bool FrameManager::closeAll()
{
    if (!m_closeAllowed)
        return true;
    m_closeAllowed = false;

    // A floating frame that closes takes itself out of the list.
    while (!m_floatingFrames.isEmpty()) {
        FloatingFrame *floating = m_floatingFrames.first();
        floating->close();
        if (m_floatingFrames.removeOne(floating))
            floating->deleteLater();
    }
    for (BaseFrame *frame : qAsConst(m_frames))
        frame->close();
    for (BaseFrame *frame : qAsConst(m_frames))
        frame->deleteLater();
    m_frames.clear();
    return true;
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
    m_restartRequested = true;
    closeAll();
}

int FrameManager::createFloatingFrame(const QPoint &globalPos)
{
    FloatingFrame *floating = new FloatingFrame(m_frames.isEmpty() ? nullptr : m_frames.first());
    m_floatingFrames.append(floating);
    floating->move(globalPos);
    return m_floatingFrames.size() - 1;
}

int FrameManager::floatingFrameCount() const
{
    return m_floatingFrames.size();
}

FloatingFrame *FrameManager::floatingFrame(int index) const
{
    return m_floatingFrames.value(index, nullptr);
}

void FrameManager::removeFloatingFrame(FloatingFrame *frame)
{
    if (m_floatingFrames.removeOne(frame))
        frame->deleteLater();
}

void FrameManager::hideFloatingFrames()
{
    for (FloatingFrame *floating : qAsConst(m_floatingFrames))
        floating->hide();
}

void FrameManager::showFloatingFrames()
{
    for (FloatingFrame *floating : qAsConst(m_floatingFrames))
        floating->show();
}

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
