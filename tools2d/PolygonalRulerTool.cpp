/*
 * Extends the ruler to paths and adds two context menu actions that edit single points. Both
 * actions work at m_lastPos, find the path there through the paint tool, and end by emitting
 * finished so that listeners can follow the change.
 */
#include "PolygonalRulerTool.h"

#include "HotkeySettings.h"
#include "Points2DModel.h"
#include "PolygonalRulerPaintTool.h"
#include "ResourceIcons.h"

#include <QAction>

PolygonalRulerTool::PolygonalRulerTool(QObject *parent)
    : RulerTool(parent)
{
    // Negative stands for no fixed number of points.
    m_pointsPerObject = -1;
    auto *insert = new QAction(ResourceIcons::icon(QStringLiteral(":/Common/images/add-10")), tr("Insert point"), this);
    auto *remove = new QAction(ResourceIcons::icon(QStringLiteral(":/Common/images/remove-10")), tr("Remove point"), this);
    connect(insert, &QAction::triggered, this, &PolygonalRulerTool::insertPoint);
    connect(remove, &QAction::triggered, this, &PolygonalRulerTool::removePoint);
    // The actions go to different lists: inserting belongs to the object as a whole, removing to
    // one of its points.
    m_objectActions << insert;
    m_pointActions << remove;
}

QString PolygonalRulerTool::id() const
{
    // Matches PolygonalRulerPaintTool::id; the two must stay equal.
    return QStringLiteral("4E073E74-B0E9-4CBE-AD62-17C2700FD62F");
}

BasePaintTool *PolygonalRulerTool::createPaintTool()
{
    auto *painter = new PolygonalRulerPaintTool(nullptr);
    setCurrentPaintTool(painter);
    return painter;
}

QString PolygonalRulerTool::name() const
{
    return tr("Polygonal ruler");
}

QIcon PolygonalRulerTool::icon() const
{
    return ResourceIcons::icon(QStringLiteral(":/Common/images/polygonal-ruler-tool"));
}

QKeySequence PolygonalRulerTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("polygon_tool"));
}

void PolygonalRulerTool::insertPoint()
{
    OverlayPaintTool *painter = overlayPaintTool();
    if (!painter)
        return;
    insertPointOnSegment(m_lastPos, painter->objectAt(m_lastPos));
    emit finished(this);
}

void PolygonalRulerTool::removePoint()
{
    OverlayPaintTool *painter = overlayPaintTool();
    if (!painter)
        return;
    Points2DModel *object = painter->objectAt(m_lastPos);
    if (!object)
        return;
    // The qualified name is needed because the slot without parameters hides the base class method
    // of the same name.
    OverlayControllerTool::removePoint(object->currentPoint(), object);
    // The index named the point just removed and would now mean its successor or nothing. The
    // current object is dropped as well, before the path may be scheduled for deletion below.
    object->setCurrentPoint(-1);
    m_currentObject = nullptr;
    // A path without points cannot be seen or hit: it leaves the list, so
    // the count of objects is the count of what the view shows.
    if (object->pointCount() == 0) {
        if (auto *path = qobject_cast<PolygonalRulerPaintTool *>(painter))
            path->removeObject(object);
    }
    // Sent last, when an emptied path has already left the list.
    emit finished(this);
}
