#include "ModalDialogLayer.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// Set on a window while this layer holds it on top.
const char *const kLiftedProperty = "orbilux_liftedByDialogLayer";
// Set on a window while this layer has it transient for a floating window.
const char *const kStackedProperty = "orbilux_stackedByDialogLayer";

bool hasStayOnTopFlag(const QWidget *widget)
{
    // Tool tips and menus sit above everything for a moment of their own.
    const Qt::WindowType type = widget->windowType();
    return widget->isWindow() && type != Qt::ToolTip && type != Qt::Popup
        && widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

// A window of the floating frames' own layer, by its own flags: a window
// lifted here only follows them and would keep itself up once they went.
bool isFloatingWindow(const QWidget *widget)
{
    return hasStayOnTopFlag(widget) && !ModalDialogLayer::isLifted(widget);
}

// A minimised window is shown but covers nothing.
bool isOnScreen(const QWidget *window)
{
    return window->isVisible() && !window->isMinimized();
}

bool isFloatingWindowOnScreen(const QWidget *except)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [except](const QWidget *window) {
        return window != except && isOnScreen(window) && isFloatingWindow(window);
    });
}

// A dialog or message box, modal or left open beside a form (a form's
// settings while it renders), whichever frame it was opened from.
bool isDialog(const QWidget *window)
{
    const Qt::WindowType type = window->windowType();
    return qobject_cast<const QDialog *>(window)
        || ((type == Qt::Dialog || type == Qt::Tool) && window->parentWidget());
}

bool belongsOnTop(const QWidget *window, const QWidget *leaving, bool modal)
{
    // A dialog drawn by the platform (Qt's widget kept off the screen) is
    // no window of Qt's to lift.
    if (window->testAttribute(Qt::WA_DontShowOnScreen))
        return false;
    if (modal || window->isModal() || isDialog(window))
        return isFloatingWindowOnScreen(leaving);
    return false;
}

void setStaysOnTop(QWidget *window, bool onTop)
{
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    // The flags are given to the widget and to its window as they are: the
    // widget's own setWindowFlags would hide a window being shown and
    // create it again. A mapped window is moved between layers by the
    // window manager at once.
    window->overrideWindowFlags(flags);
    if (QWindow *handle = window->windowHandle())
        handle->setFlags(flags);
    window->setProperty(kLiftedProperty, onTop ? QVariant(true) : QVariant());
}

// A window placed as it is shown or as a floating window comes or goes; a
// modal one also before it runs.
void placeWindow(QWidget *window, const QWidget *leaving, bool modal = false)
{
    if (!window || !window->isWindow() || isFloatingWindow(window))
        return;
    const bool lifted = ModalDialogLayer::isLifted(window);
    const bool onTop = belongsOnTop(window, leaving, modal);
    if (onTop && !lifted)
        setStaysOnTop(window, true);
    else if (!onTop && lifted)
        setStaysOnTop(window, false);
}

// The floating window a dialog is stacked with: the one the user works in,
// else any on screen.
QWindow *floatingWindowToStackWith()
{
    QWidget *active = QApplication::activeWindow();
    if (active && isOnScreen(active) && isFloatingWindow(active))
        return active->windowHandle();
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (isOnScreen(window) && isFloatingWindow(window) && window->windowHandle())
            return window->windowHandle();
    }
    return nullptr;
}

// Window managers (Openbox, JWM) stack a dialog with the window it is
// transient for, whatever its own flags say: beside its frame, beneath the
// floating windows. Shown transient for a floating window instead, it
// comes over it. A window-modal dialog keeps its frame, as that is what it
// blocks.
void stackWithFloatingWindow(QWidget *dialog)
{
    QWindow *handle = dialog->windowHandle();
    if (!handle || !ModalDialogLayer::isLifted(dialog) || dialog->windowModality() == Qt::WindowModal)
        return;
    if (QWindow *floating = floatingWindowToStackWith()) {
        handle->setTransientParent(floating);
        dialog->setProperty(kStackedProperty, true);
    }
}

// Once hidden, transient again for the window Qt made it transient for: its
// parent's.
void restoreTransientParent(QWidget *dialog)
{
    QWindow *handle = dialog->windowHandle();
    if (!handle || !dialog->property(kStackedProperty).toBool())
        return;
    const QWidget *parent = dialog->parentWidget();
    handle->setTransientParent(parent ? parent->window()->windowHandle() : nullptr);
    dialog->setProperty(kStackedProperty, QVariant());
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
    return isFloatingWindowOnScreen(except);
}

void ModalDialogLayer::placeModal(QWidget *dialog)
{
    placeWindow(dialog, nullptr, true);
}

bool ModalDialogLayer::isLifted(const QWidget *window)
{
    return window && window->property(kLiftedProperty).toBool();
}

bool ModalDialogLayer::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide || type == QEvent::WindowStateChange)
        && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->isWindow() && isFloatingWindow(widget)) {
            const QWidget *leaving = type == QEvent::Hide || widget->isMinimized() ? widget : nullptr;
            placeAll(leaving);
            updateNativeDialogs(leaving);
            // Once the window manager has stacked the window shown.
            if (!leaving) {
                QPointer<QWidget> shown(widget);
                QTimer::singleShot(0, this, [shown] { bringModalAbove(shown); });
            }
        } else if (type == QEvent::Show && widget->isWindow()) {
            // Sent before the window is mapped: the window manager stacks it
            // with the flags it has by then.
            placeWindow(widget, nullptr);
            stackWithFloatingWindow(widget);
        } else if (type == QEvent::Hide && widget->isWindow()) {
            restoreTransientParent(widget);
        }
    }
    return QObject::eventFilter(watched, event);
}

void ModalDialogLayer::bringModalAbove(QWidget *floating)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !isLifted(modal) || !modal->isVisible())
        return;
    // Some window managers (Openbox) raise a modal dialog's parent frame
    // when asked to raise the dialog, which leaves it where it joined the
    // layer, beneath the floating window: that window goes to the bottom of
    // the layer instead, still above every ordinary window.
    if (floating && isOnScreen(floating))
        floating->lower();
    modal->raise();
    modal->activateWindow();
}

void ModalDialogLayer::placeAll(const QWidget *leaving)
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if (type == Qt::ToolTip || type == Qt::Popup)
            continue;
        if (isLifted(window) || window->isVisible())
            placeWindow(window, leaving);
    }
}

// The platform's dialogs (a GTK file chooser) are shown by their own toolkit,
// transient for the frame that asked, beneath any floating frame: while one
// is on screen, the dialogs are Qt's own, which this layer can lift.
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
