/*
 * Keeps the painters of a view and supplies the geometry they draw with. Painters stay in the
 * order they were added and are found by a linear search on their id. Both mapping functions use
 * just the transform of the ViewportInfo passed in, so a view that returns its own transform from
 * viewportInfo() changes both directions at once.
 */
#include "BaseToolView.h"

#include "BasePaintTool.h"

#include <QWidget>

#include <algorithm>

BaseToolView::BaseToolView() = default;

BaseToolView::~BaseToolView()
{
    // Painters learn nothing of the view from here on; their controllers hear destroyed().
    std::vector<BasePaintTool *> painters;
    // Emptying the list before the deletes keeps code run by destroyed() from finding a dying
    // painter in it.
    painters.swap(m_paintTools);
    for (BasePaintTool *painter : painters)
        delete painter;
}

double BaseToolView::pixelSpacing() const
{
    return -1.0;
}

QPointF BaseToolView::pixelSpacingXY() const
{
    const double spacing = pixelSpacing();
    return QPointF(spacing, spacing);
}

ViewportInfo BaseToolView::viewportInfo() const
{
    // The default transform is the identity, so world and widget coordinates coincide; a view that
    // is no widget reports an invalid size and 0 dpi.
    const auto *widget = dynamic_cast<const QWidget *>(this);
    if (!widget)
        return ViewportInfo(const_cast<BaseToolView *>(this), QSize(), 0, 0, QTransform());
    return ViewportInfo(const_cast<BaseToolView *>(this), widget->size(), widget->physicalDpiX(),
                        widget->physicalDpiY(), QTransform());
}

QPointF BaseToolView::mapToWorld(const ViewportInfo &info, const QPointF &screenPoint) const
{
    // QTransform::inverted() gives the identity for a singular matrix, so the point then comes
    // back unchanged.
    return info.transform().inverted().map(screenPoint);
}

QPointF BaseToolView::mapToScreen(const ViewportInfo &info, const QPointF &worldPoint) const
{
    return info.transform().map(worldPoint);
}

void BaseToolView::addPaintTool(BasePaintTool *painter)
{
    if (!painter)
        return;
    if (paintTool(painter->id())) {
        delete painter;
        return;
    }
    m_paintTools.push_back(painter);
    painter->setView(this);
}

bool BaseToolView::removePaintTool(const QString &id)
{
    auto found = std::find_if(m_paintTools.begin(), m_paintTools.end(),
                              [&id](BasePaintTool *painter) { return painter->id() == id; });
    if (found == m_paintTools.end())
        return false;
    BasePaintTool *painter = *found;
    // Erased before the delete, so no lookup returns the painter while it is being destroyed.
    m_paintTools.erase(found);
    delete painter;
    return true;
}

BasePaintTool *BaseToolView::paintTool(const QString &id) const
{
    for (BasePaintTool *painter : m_paintTools) {
        if (painter->id() == id)
            return painter;
    }
    return nullptr;
}

BasePaintTool *BaseToolView::paintTool(int index) const
{
    if (index < 0 || index >= paintToolCount())
        return nullptr;
    return m_paintTools[static_cast<size_t>(index)];
}

int BaseToolView::paintToolCount() const
{
    return static_cast<int>(m_paintTools.size());
}
