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

    // Millimetres per world unit (an image pixel of an image view); -1.0 when
    // the view knows no spacing.
    virtual double pixelSpacing() const;
    // The same along world x and y, for pixels that are not square; -1.0 on
    // both when unknown. By default pixelSpacing on both.
    virtual QPointF pixelSpacingXY() const;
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
