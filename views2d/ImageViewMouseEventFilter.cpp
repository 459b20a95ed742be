#include "ImageViewMouseEventFilter.h"

#include "BaseControllerTool.h"
#include "Form.h"
#include "ImageView.h"
#include "ImageViewerFormInterface.h"
#include "WindowLevel.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMouseEvent>

#include <algorithm>

ImageViewMouseEventFilter::ImageViewMouseEventFilter(ImageView *view)
    : QObject(view)
    , m_view(view)
{
}

ImageViewMouseEventFilter::~ImageViewMouseEventFilter() = default;

bool ImageViewMouseEventFilter::eventFilter(QObject *, QEvent *event)
{
    // Only mouse events may touch the view: the others include those its
    // QWidget part sends while being destroyed, when the view is gone.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::ContextMenu:
        break;
    default:
        return false;
    }
    // A view without a form (a dialog's preview) has no tools and no window to drag.
    if (!m_view || !m_view->form())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        m_lastPosition = mouse->localPos();
        if (m_view->mouseOperation(int(mouse->button())) == EditWindowLevel)
            m_heldEditButtons |= int(mouse->button());
        return toTool(QEvent::MouseButtonPress, mouse);
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        m_lastPosition = mouse->localPos();
        m_heldEditButtons &= ~int(mouse->button());
        if (m_menuDeferred && m_heldEditButtons == 0) {
            // A click without a drag still opens the menu, on release.
            m_menuDeferred = false;
            if (!m_windowLevelDrag)
                QCoreApplication::postEvent(m_view, new QContextMenuEvent(QContextMenuEvent::Mouse,
                                                                          mouse->pos(), mouse->globalPos()));
        }
        // The tool never sees the end of a window/level drag.
        if (m_windowLevelDrag && m_view->mouseOperation(int(mouse->button())) == EditWindowLevel)
            return true;
        return toTool(QEvent::MouseButtonRelease, mouse);
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (m_view->mouseOperation(int(mouse->buttons())) == EditWindowLevel && adjustWindowLevel(mouse)) {
            m_windowLevelDrag = true;
            return true;
        }
        BaseControllerTool *tool = m_view->form()->activeTool();
        if (!tool || !tool->mouseMoveEvent(m_view, mouse))
            return false;
        m_view->update();
        return true;
    }
    case QEvent::ContextMenu:
        // Some desktops send the menu on the press, before any drag could
        // begin: it waits for the release, as on the others.
        if (static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Mouse && m_heldEditButtons != 0) {
            m_menuDeferred = true;
            return true;
        }
        // Releasing the button that dragged the window opens no menu.
        return m_windowLevelDrag;
    default:
        return false;
    }
}

bool ImageViewMouseEventFilter::toTool(QEvent::Type type, QMouseEvent *event)
{
    BaseControllerTool *tool = m_view->form()->activeTool();
    const bool handled = tool
            && (type == QEvent::MouseButtonPress ? tool->mousePressEvent(m_view, event)
                                                 : tool->mouseReleaseEvent(m_view, event));
    if (!handled) {
        m_windowLevelDrag = false;
        return false;
    }
    m_view->update();
    return true;
}

bool ImageViewMouseEventFilter::adjustWindowLevel(QMouseEvent *event)
{
    ImageViewerFormInterface *viewer = ImageViewerFormInterface::of(m_view->form());
    if (!viewer)
        return false;
    // Screen pixels, whatever the zoom: right widens the window, down raises the level.
    const QPointF delta = event->localPos() - m_lastPosition;
    const WindowLevel current = viewer->windowLevelOf(m_view);
    const double width = std::max(current.width() + delta.x(), 2.0);
    const double center = current.center() + delta.y();
    viewer->setWindowLevel(m_view, WindowLevel(float(center), float(width), 0.0f));
    m_lastPosition = event->localPos();
    return true;
}
