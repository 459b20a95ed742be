#pragma once

#include "ViewportInfo.h"

#include <QPointF>
#include <QString>

#include <vector>

class BasePaintTool;

// A second base of view widgets that host tool painters. It owns its painters
// and keeps at most one per tool identifier.
class BaseToolView
{
public:
    BaseToolView();
    virtual ~BaseToolView();

    BaseToolView(const BaseToolView &) = delete;
    BaseToolView &operator=(const BaseToolView &) = delete;

    // Millimetres per screen pixel; -1.0 when the view knows no spacing.
    virtual double pixelSpacing() const;
    virtual ViewportInfo viewportInfo() const;
    virtual QPointF mapToWorld(const ViewportInfo &info, const QPointF &screenPoint) const;
    virtual QPointF mapToScreen(const ViewportInfo &info, const QPointF &worldPoint) const;

    // Takes ownership; a painter whose id the view already holds is deleted.
    void addPaintTool(BasePaintTool *painter);
    bool removePaintTool(const QString &id);
    BasePaintTool *paintTool(const QString &id) const;
    BasePaintTool *paintTool(int index) const;
    int paintToolCount() const;

private:
    std::vector<BasePaintTool *> m_paintTools;
};
