/*
 * Routes drawing and coordinate mapping through the attached view, asking it for a fresh
 * ViewportInfo on each call so that painters follow its present size and transform.
 */
#include "BasePaintTool.h"

#include "BaseToolView.h"

#include <QWidget>

BasePaintTool::BasePaintTool(QObject *parent)
    : QObject(parent)
{
}

BasePaintTool::~BasePaintTool() = default;

void BasePaintTool::reset()
{
}

bool BasePaintTool::toolTipEvent(QHelpEvent *)
{
    return false;
}

bool BasePaintTool::draw(void *, QPainter *painter)
{
    if (!m_view)
        return false;
    return paint(m_view->viewportInfo(), painter);
}

bool BasePaintTool::drawGL(void *, QPainter *painter)
{
    if (!m_view)
        return false;
    return paintGL(m_view->viewportInfo(), painter);
}

QPointF BasePaintTool::mapToWorld(const QPointF &point) const
{
    if (!m_view)
        return QPointF();
    return m_view->mapToWorld(m_view->viewportInfo(), point);
}

QPointF BasePaintTool::mapToScreen(const QPointF &point) const
{
    if (!m_view)
        return QPointF();
    return m_view->mapToScreen(m_view->viewportInfo(), point);
}

void BasePaintTool::updateView()
{
    // A cross-cast to the widget side of the view; a null view or one that is no widget makes this
    // a no-op. update() only schedules a repaint.
    if (auto *widget = dynamic_cast<QWidget *>(m_view))
        widget->update();
}
