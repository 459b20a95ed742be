#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

// Sends a mouse event the way the window system would, so that an event the
// widget ignores reaches the widgets around it.
inline void sendMouse(QWidget *widget, QEvent::Type type, const QPointF &position, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, position, widget->mapToGlobal(position.toPoint()), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}
