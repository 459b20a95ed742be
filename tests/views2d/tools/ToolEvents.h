#pragma once

#include "BaseControllerTool.h"

#include <QMouseEvent>

// Mouse events handed to a controller the way a view's event filter hands them.
namespace ToolEvents {

inline bool press(BaseControllerTool *tool, BaseToolView *view, const QPointF &at,
                  Qt::MouseButton button = Qt::LeftButton, Qt::MouseButtons held = Qt::LeftButton)
{
    QMouseEvent event(QEvent::MouseButtonPress, at, button, held, Qt::NoModifier);
    return tool->mousePressEvent(view, &event);
}

inline bool move(BaseControllerTool *tool, BaseToolView *view, const QPointF &at,
                 Qt::MouseButtons held = Qt::LeftButton)
{
    QMouseEvent event(QEvent::MouseMove, at, Qt::NoButton, held, Qt::NoModifier);
    return tool->mouseMoveEvent(view, &event);
}

inline bool release(BaseControllerTool *tool, BaseToolView *view, const QPointF &at,
                    Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent event(QEvent::MouseButtonRelease, at, button, Qt::NoButton, Qt::NoModifier);
    return tool->mouseReleaseEvent(view, &event);
}

// Move onto the point, press and release there.
inline void click(BaseControllerTool *tool, BaseToolView *view, const QPointF &at)
{
    move(tool, view, at, Qt::NoButton);
    press(tool, view, at);
    release(tool, view, at);
}

} // namespace ToolEvents
