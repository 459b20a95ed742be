/*
 * Holds a tool's state and turns its changes into hook calls and signals, while following the view
 * and painter the tool works with. The new state is stored before any hook runs or signal goes
 * out, so listeners read the new value. setView() also picks the view's painter with this tool's
 * id. Input handlers decline by default, so a subclass overrides just the events it needs.
 */
#include "BaseControllerTool.h"

#include "BasePaintTool.h"
#include "BaseToolView.h"

#include <QWidget>

BaseControllerTool::BaseControllerTool(QObject *owner)
    : QObject(owner), m_owner(owner)
{
}

BaseControllerTool::~BaseControllerTool() = default;

void BaseControllerTool::setState(int state)
{
    // Setting the same state again is silent. Inactive to Working takes the activation branch and
    // emits activated, not started; Working to Inactive emits deactivated, not finished.
    if (state == m_state)
        return;
    const int previous = m_state;
    m_state = state;
    if (state == Inactive) {
        onDeactivated();
        emit deactivated(this);
    } else if (previous == Inactive) {
        onActivated();
        emit activated(this);
    } else if (previous == Active && state == Working) {
        emit started(this);
    } else if (previous == Working && state == Active) {
        emit finished(this);
    }
}

BaseToolView *BaseControllerTool::view() const
{
    // A view widget that has been destroyed is no view any more.
    if (m_viewIsWidget && m_viewWidget.isNull())
        return nullptr;
    return m_view;
}

void BaseControllerTool::setView(BaseToolView *view)
{
    m_view = view;
    // BaseToolView is no QObject, so its lifetime is followed through the widget it is mixed into.
    // The flag separates a view that was never a widget from one whose widget is gone, as both
    // leave the pointer null.
    m_viewWidget = dynamic_cast<QWidget *>(view);
    m_viewIsWidget = !m_viewWidget.isNull();
    watchPaintTool(view ? view->paintTool(id()) : nullptr);
}

void BaseControllerTool::setCurrentPaintTool(BasePaintTool *painter)
{
    watchPaintTool(painter);
}

void BaseControllerTool::watchPaintTool(BasePaintTool *painter)
{
    // The slot does not look at the sender, so the old painter is cut off first; otherwise its
    // later death would clear the new pointer.
    if (m_currentPaintTool)
        disconnect(m_currentPaintTool, &QObject::destroyed, this, &BaseControllerTool::onCurrentPaintToolDestroyed);
    m_currentPaintTool = painter;
    if (painter)
        connect(painter, &QObject::destroyed, this, &BaseControllerTool::onCurrentPaintToolDestroyed);
}

void BaseControllerTool::onCurrentPaintToolDestroyed()
{
    m_currentPaintTool = nullptr;
}

BasePaintTool *BaseControllerTool::createPaintTool()
{
    return nullptr;
}

bool BaseControllerTool::mousePressEvent(BaseToolView *, QMouseEvent *)
{
    return false;
}

bool BaseControllerTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *)
{
    return false;
}

bool BaseControllerTool::mouseMoveEvent(BaseToolView *, QMouseEvent *)
{
    return false;
}

bool BaseControllerTool::keyPressEvent(BaseToolView *, QKeyEvent *)
{
    return false;
}

bool BaseControllerTool::keyReleaseEvent(BaseToolView *, QKeyEvent *)
{
    return false;
}

bool BaseControllerTool::wheelEvent(BaseToolView *, QWheelEvent *)
{
    return false;
}

QKeySequence BaseControllerTool::shortcut() const
{
    return QKeySequence();
}

void BaseControllerTool::activate()
{
    // View and painter are dropped even when the tool is already active.
    m_view = nullptr;
    m_viewWidget.clear();
    m_viewIsWidget = false;
    watchPaintTool(nullptr);
    if (m_state == Active)
        return;
    const int previous = m_state;
    m_state = Active;
    // A working tool was already active, so it finishes without a second onActivated().
    if (previous == Working) {
        emit finished(this);
    } else {
        onActivated();
        emit activated(this);
    }
}

QString BaseControllerTool::toString() const
{
    const QString owner = m_owner ? QString::fromLatin1(m_owner->metaObject()->className()) : QStringLiteral("0x0");
    const QWidget *widget = m_viewWidget.data();
    const QString view = widget ? QString::fromLatin1(widget->metaObject()->className()) : QStringLiteral("0x0");
    return QStringLiteral("(%1;form=%2;view=%3;state=%4)")
        .arg(QString::fromLatin1(metaObject()->className()), owner, view)
        .arg(m_state);
}

void BaseControllerTool::onActivated()
{
}

void BaseControllerTool::onDeactivated()
{
}
