#include "ModalDialogLayer.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

bool staysOnTop(const QWidget *widget)
{
    // Tool tips and menus sit above everything for a moment of their own.
    const Qt::WindowType type = widget->windowType();
    return widget->isWindow() && type != Qt::ToolTip && type != Qt::Popup
        && widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

} // namespace

ModalDialogLayer::ModalDialogLayer(QObject *parent)
    : QObject(parent)
{
    if (qApp)
        qApp->installEventFilter(this);
}

ModalDialogLayer::~ModalDialogLayer()
{
    if (m_nativeDialogsRefused)
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
}

bool ModalDialogLayer::stayOnTopWindowShown(const QWidget *except)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [except](const QWidget *window) {
        return window != except && window->isVisible() && staysOnTop(window);
    });
}

void ModalDialogLayer::lift(QWidget *window)
{
    if (!window || staysOnTop(window) || !stayOnTopWindowShown(window))
        return;
    // The flags are given to the widget and to its window as they are: the
    // widget's own setWindowFlags would hide a window being shown and
    // create it again.
    const Qt::WindowFlags flags = window->windowFlags() | Qt::WindowStaysOnTopHint;
    window->overrideWindowFlags(flags);
    if (QWindow *handle = window->windowHandle())
        handle->setFlags(flags);
}

bool ModalDialogLayer::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        // Sent before the window is mapped: the window manager stacks it
        // with the flags it has by then. A dialog drawn by the platform
        // (Qt's widget kept off the screen) is no window of Qt's to lift.
        if (type == QEvent::Show && widget->isWindow() && widget->isModal()
            && !widget->testAttribute(Qt::WA_DontShowOnScreen))
            lift(widget);
        if (widget->isWindow() && staysOnTop(widget))
            updateNativeDialogs(type == QEvent::Hide ? widget : nullptr);
    }
    return QObject::eventFilter(watched, event);
}

// The platform's dialogs (a GTK file chooser) are shown by their own toolkit,
// transient for the frame that asked, beneath any floating frame: while one
// is on show, the dialogs are Qt's own, which this layer can lift.
void ModalDialogLayer::updateNativeDialogs(const QWidget *leaving)
{
    const bool shown = stayOnTopWindowShown(leaving);
    if (shown && !m_nativeDialogsRefused && !QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs)) {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
        m_nativeDialogsRefused = true;
    } else if (!shown && m_nativeDialogsRefused) {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
        m_nativeDialogsRefused = false;
    }
}
