/*
 * Turns mouse events on a view into drawing, dragging, editing and removing objects made of
 * points. Handlers take the object in m_currentObject, or else the one under the cursor, and act
 * on its state: a new object passes through BeingDrawn to Complete, and a press on a complete one
 * starts a drag that moves continue and the release ends. While the tool is Working it stays with
 * its view and swallows events from others. m_pointsPerObject sets when drawing ends, with -1
 * leaving that to a right press. onActivated() must run first for new objects to get the
 * configured look.
 */
#include "OverlayControllerTool.h"

#include "BaseToolView.h"
#include "DialogRunner.h"
#include "GeometryHelpers.h"
#include "OverlayPaintTool.h"
#include "Points2DModel.h"
#include "RenderParamsDialog.h"
#include "ResourceIcons.h"
#include "SettingsStore.h"
#include "primitives.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>

#include <cmath>

namespace {

// The result is null for a null view as well as for a view that is no widget, so callers need a
// single test.
QWidget *widgetOf(BaseToolView *view)
{
    return dynamic_cast<QWidget *>(view);
}

// A stored value of the wrong type or out of range would draw an invisible or
// unreadable object: the key's own default serves instead.
QColor colorSetting(const QString &key)
{
    const QVariant stored = SettingsStore::instance()->value(key);
    QColor color;
    if (stored.canConvert<QColor>())
        color = stored.value<QColor>();
    if (!color.isValid() && stored.type() == QVariant::String)
        color = QColor(stored.toString());
    if (color.isValid())
        return color;
    // Red is the last resort, for a key whose default is no valid colour either.
    const QColor fallback = SettingsStore::instance()->defaultValue(key).value<QColor>();
    return fallback.isValid() ? fallback : QColor(Qt::red);
}

float lineWidthSetting(const QString &key)
{
    bool ok = false;
    const float width = SettingsStore::instance()->value(key).toFloat(&ok);
    // 0.4 or a text that is no number falls back to the default. The finite test is there for
    // infinity, which would pass the lower limit.
    if (ok && std::isfinite(width) && width >= 0.5f)
        return width;
    return SettingsStore::instance()->defaultValue(key).toFloat();
}

int textSizeSetting(const QString &key)
{
    bool ok = false;
    const int size = SettingsStore::instance()->value(key).toInt(&ok);
    if (ok && size >= 1)
        return size;
    return SettingsStore::instance()->defaultValue(key).toInt();
}

} // namespace

OverlayControllerTool::OverlayControllerTool(QObject *owner)
    : BaseControllerTool(owner)
{
    auto *remove = new QAction(ResourceIcons::icon(QStringLiteral(":/Common/images/remove-10")), tr("Remove object"), this);
    connect(remove, &QAction::triggered, this, &OverlayControllerTool::removeObject);
    auto *params = new QAction(tr("Set render params"), this);
    connect(params, &QAction::triggered, this, &OverlayControllerTool::setRenderParams);
    // Both menus share the same two actions, so a slot cannot tell whether a point or the whole
    // object was clicked.
    m_pointActions << remove << params;
    m_objectActions << remove << params;
}

OverlayControllerTool::~OverlayControllerTool() = default;

OverlayPaintTool *OverlayControllerTool::overlayPaintTool() const
{
    return qobject_cast<OverlayPaintTool *>(currentPaintTool());
}

QPointF OverlayControllerTool::toWorld(const QPointF &screenPosition) const
{
    BaseToolView *toolView = view();
    if (!toolView)
        return invalidPointF();
    return toolView->mapToWorld(toolView->viewportInfo(), screenPosition);
}

bool OverlayControllerTool::followView(BaseToolView *eventView)
{
    // Work on a view that has been destroyed has ended: otherwise the tool
    // would wait for it for ever and ignore every other view.
    if (state() == Working && !view()) {
        m_currentObject = nullptr;
        setState(Active);
    }
    // The tool changes views only when idle; a drawing or drag in progress keeps it where it is.
    // The result is true only when the view has changed.
    if (state() != Active || !eventView || eventView == view())
        return false;
    // The overlay paint tools of the new view lose their current mark here; the press and move
    // handlers then mark the one in use.
    for (int i = 0; i < eventView->paintToolCount(); ++i) {
        if (auto *paintTool = qobject_cast<OverlayPaintTool *>(eventView->paintTool(i)))
            paintTool->setCurrent(false);
    }
    setView(eventView);
    return true;
}

bool OverlayControllerTool::workingElsewhere(BaseToolView *eventView) const
{
    // Compares with the paint tool's own view. On true the handlers report the event as handled
    // and do nothing, so another view cannot disturb the work.
    return state() == Working && currentPaintTool() && currentPaintTool()->view() != eventView;
}

void OverlayControllerTool::finishObject(OverlayPaintTool *paintTool, Points2DModel *object)
{
    // The paint tool is told before the state becomes Complete, and the object pointer is dropped
    // before the tool turns Active, which lets followView() change views again.
    paintTool->objectChanged(object);
    object->setState(Complete);
    object->setCurrentPoint(-1);
    m_currentObject = nullptr;
    setState(Active);
}

bool OverlayControllerTool::mousePressEvent(BaseToolView *eventView, QMouseEvent *event)
{
    followView(eventView);
    if (workingElsewhere(eventView))
        return true;
    OverlayPaintTool *paintTool = overlayPaintTool();
    if (!widgetOf(view()) || !paintTool)
        return false;
    paintTool->setCurrent(true);

    const QPointF pos(event->pos());
    const QPointF localPos = event->localPos();
    // The object in work goes before the one under the cursor, so a point can be placed on top of
    // another object. On empty ground the result is null, and a left press then creates an object.
    Points2DModel *object = m_currentObject ? m_currentObject.data() : paintTool->objectAt(pos);
    if (event->button() == Qt::LeftButton)
        return leftPress(paintTool, object, pos, localPos);
    if (event->button() == Qt::RightButton)
        return object ? rightPress(object, pos, localPos) : false;
    return false;
}

bool OverlayControllerTool::leftPress(OverlayPaintTool *paintTool, Points2DModel *object, const QPointF &pos,
                                      const QPointF &localPos)
{
    if (!object) {
        object = new Points2DModel(m_defaultRenderParams);
        paintTool->addObject(object);
        // A view that cannot file the object has already let it go.
        bool filed = false;
        // The pointer is compared but not dereferenced, since the object may already be deleted.
        for (const OverlayObject &entry : paintTool->objects())
            filed = filed || entry.object == object;
        if (!filed)
            return true;
    }

    switch (object->state()) {
    case NewObject: {
        // With m_pointsPerObject = 2 the first press adds two points at the same place: the first
        // stays and the second follows the mouse until the next press. With 0 or 1 a single point
        // is added and the object is finished at once.
        const bool first = addPoint(pos, object);
        // The second point is the one that follows the mouse.
        if (m_pointsPerObject == -1 || object->pointCount() < m_pointsPerObject) {
            if (!addPoint(pos, object))
                return true;
        }
        if (!first)
            return true;
        if (m_pointsPerObject == 0 || m_pointsPerObject == 1) {
            finishObject(paintTool, object);
        } else {
            object->setState(BeingDrawn);
            object->setCurrentPoint(object->pointCount() - 1);
            m_currentObject = object;
            setState(Working);
        }
        return true;
    }
    case BeingDrawn:
        // The point that follows the mouse is already counted. With 3 points per object, the first
        // press leaves 2, the second adds the third, and the third press finds 3 >= 3 and
        // finishes. With -1 each press adds another.
        if (m_pointsPerObject != -1 && object->pointCount() >= m_pointsPerObject) {
            finishObject(paintTool, object);
        } else {
            addPoint(pos, object);
            object->setCurrentPoint(object->pointCount() - 1);
            m_currentObject = object;
        }
        return true;
    case Complete: {
        // A point goes before the body and the label. It is later set straight to the cursor
        // position, so this branch needs no m_lastPos.
        const int index = pointAt(localPos, object);
        if (index >= 0) {
            object->setCurrentPoint(index);
            object->setState(PointDragged);
            m_currentObject = object;
        } else {
            if (isObjectAt(localPos, object)) {
                m_currentObject = object;
                beginObjectDrag(localPos, object);
                m_lastPos = localPos;
            }
            // Tested after the body and not instead of it: where both are hit, LabelMoved replaces
            // the state set by beginObjectDrag(), and the label moves alone.
            if (isLabelAt(localPos, object)) {
                m_currentObject = object;
                object->setState(LabelMoved);
                m_lastPos = localPos;
            }
        }
        setState(Working);
        return true;
    }
    default:
        return true;
    }
}

bool OverlayControllerTool::rightPress(Points2DModel *object, const QPointF &pos, const QPointF &localPos)
{
    if (object->state() == BeingDrawn) {
        // A free-length object ends here and keeps the point that was following the mouse. One
        // with a fixed count ends only when it is full; before that the press is swallowed without
        // effect.
        if (m_pointsPerObject == -1 || object->pointCount() == m_pointsPerObject) {
            OverlayPaintTool *paintTool = overlayPaintTool();
            object->setState(Complete);
            setState(Active);
            paintTool->objectChanged(object);
            object->setCurrentPoint(-1);
            m_currentObject = nullptr;
        }
        return true;
    }
    if (object->state() != Complete)
        return false;

    const int index = pointAt(localPos, object);
    // Set before the menu opens because the actions work on it: setRenderParams() takes
    // m_currentObject, and removeObject() looks up the object at m_lastPos.
    m_currentObject = object;
    QMenu menu;
    if (index >= 0) {
        object->setCurrentPoint(index);
        m_lastPos = pos;
        menu.addActions(m_pointActions);
    } else if (isObjectAt(localPos, object)) {
        m_lastPos = pos;
        menu.addActions(m_objectActions);
    }
    QAction *chosen = nullptr;
    if (!menu.actions().isEmpty())
        chosen = DialogRunner::execMenu(&menu, widgetOf(view())->mapToGlobal(pos.toPoint()));
    // With nothing chosen the selection is undone here; after a choice the action's slot clears
    // m_currentObject itself. The pointer is tested again because the object may go while the menu
    // is open.
    if (!chosen) {
        if (m_currentObject)
            m_currentObject->setCurrentPoint(-1);
        m_currentObject = nullptr;
    }
    return true;
}

bool OverlayControllerTool::mouseMoveEvent(BaseToolView *eventView, QMouseEvent *event)
{
    // Moving the cursor over another view is enough to take an idle tool there, without a press.
    followView(eventView);
    if (workingElsewhere(eventView))
        return true;
    QWidget *widget = widgetOf(eventView);
    OverlayPaintTool *paintTool = overlayPaintTool();
    if (!widget || !paintTool)
        return false;
    paintTool->setCurrent(true);
    // Hover highlighting follows the cursor.
    widget->update();

    const QPointF pos(event->pos());
    const QPointF localPos = event->localPos();
    Points2DModel *object = m_currentObject ? m_currentObject.data() : paintTool->objectAt(pos);
    if (!object)
        return false;

    switch (object->state()) {
    case BeingDrawn:
    case Complete:
    case PointDragged:
        // While drawing, the current point is the last one, and in a drag it is the grabbed one.
        // Mere hovering over a complete object finds -1 and moves nothing.
        if (object->currentPoint() >= 0)
            movePoint(object->currentPoint(), localPos, object);
        return true;
    case ObjectMoved:
        if (m_currentObject) {
            m_currentObject->translate(toWorld(m_lastPos), toWorld(localPos));
            widget->update();
            // This has to come before the fall-through. For a move from x = 10 to 14 the object is
            // shifted by that step, and moveLabel() then gets the difference of 14 and 14; with
            // m_lastPos still at 10 the label offset would grow by the same step again.
            m_lastPos = localPos;
        }
        // The label moves with the object: a zero delta here.
        Q_FALLTHROUGH();
    case LabelMoved:
        // Both positions are mapped before they are subtracted, because the label offset is a
        // difference in world coordinates and toWorld() maps positions, not distances.
        moveLabel(toWorld(localPos) - toWorld(m_lastPos), m_currentObject);
        widget->update();
        m_lastPos = localPos;
        return true;
    case SelectionMoved:
        object->translatePoints(object->selectedPoints(), toWorld(m_lastPos), toWorld(localPos));
        widget->update();
        m_lastPos = localPos;
        return true;
    default:
        return false;
    }
}

bool OverlayControllerTool::mouseReleaseEvent(BaseToolView *eventView, QMouseEvent *event)
{
    if (workingElsewhere(eventView))
        return true;
    OverlayPaintTool *paintTool = overlayPaintTool();
    if (!paintTool)
        return false;
    const QPointF pos(event->pos());
    Points2DModel *object = m_currentObject ? m_currentObject.data() : paintTool->objectAt(pos);
    if (!object)
        return false;
    switch (object->state()) {
    case BeingDrawn:
        // Releases place no points: the next press does.
        return true;
    case PointDragged:
    case ObjectMoved:
    case LabelMoved:
    case SelectionMoved:
        // The object still has its drag state when the paint tool is told; after that the state,
        // current point and selection are reset, so the next press starts afresh.
        paintTool->objectChanged(object);
        object->setState(Complete);
        object->setCurrentPoint(-1);
        object->setSelectedPoints({});
        m_currentObject = nullptr;
        setState(Active);
        return true;
    default:
        return false;
    }
}

bool OverlayControllerTool::addPoint(const QPointF &screenPosition, Points2DModel *object)
{
    if (!view() || !object)
        return false;
    object->appendPoint(toWorld(screenPosition));
    return true;
}

void OverlayControllerTool::movePoint(int index, const QPointF &screenPosition, Points2DModel *object)
{
    if (!view() || !object)
        return;
    object->setPoint(index, toWorld(screenPosition));
}

void OverlayControllerTool::insertPointOnSegment(const QPointF &screenPosition, Points2DModel *object)
{
    BaseToolView *toolView = view();
    if (!toolView || !object)
        return;
    // The points are mapped to the screen with one viewport snapshot, and the same one maps the
    // click back, so hit test and insertion agree. Measuring on the screen keeps the pick distance
    // the same at every zoom.
    const ViewportInfo info = toolView->viewportInfo();
    QVector<QPointF> screenPoints;
    for (const QPointF &point : object->points())
        screenPoints.append(toolView->mapToScreen(info, point));
    int index = -1;
    if (!segmentAt(screenPosition, screenPoints, &index))
        return;
    const QPointF world = toolView->mapToWorld(info, screenPosition);
    if (isFinite(world))
        object->insertPoint(index, world);
}

bool OverlayControllerTool::segmentAt(const QPointF &screenPosition, const QVector<QPointF> &screenPoints,
                                      int *index) const
{
    if (index)
        *index = -1;
    OverlayPaintTool *paintTool = overlayPaintTool();
    if (!paintTool || screenPoints.isEmpty())
        return false;
    const double radius = double(paintTool->pickRadius());
    const double p[2] = { screenPosition.x(), screenPosition.y() };
    // Index i names the far end of a segment, so inserting there puts the new point between i - 1
    // and i. For (0,0), (10,0), (10,10), a click at (10,5) and a radius of 4, the first segment is
    // 5 away and the second matches with index 2. The first match wins, not the nearest, and the
    // line from last point to first is not tested.
    for (int i = 1; i < screenPoints.size(); ++i) {
        const QPointF &from = screenPoints.at(i - 1);
        const QPointF &to = screenPoints.at(i);
        // A segment without length has no direction to measure against.
        if (from == to)
            continue;
        const double a[2] = { from.x(), from.y() };
        const double b[2] = { to.x(), to.y() };
        double t = 0.0;
        if (squaredDistanceToSegment2D(a, b, p, &t) < radius * radius) {
            if (index)
                *index = i;
            return true;
        }
    }
    return false;
}

void OverlayControllerTool::removePoint(int index, Points2DModel *object)
{
    if (object)
        object->removePoint(index);
}

int OverlayControllerTool::pointAt(const QPointF &screenPosition, const Points2DModel *object) const
{
    BaseToolView *toolView = view();
    OverlayPaintTool *paintTool = overlayPaintTool();
    if (!toolView || !object || !paintTool)
        return -1;
    const ViewportInfo info = toolView->viewportInfo();
    const double radius = double(paintTool->pickRadius());
    const QVector<QPointF> points = object->points();
    // The lowest index within the radius wins, even if a later point is nearer. A distance equal
    // to the radius is a miss.
    for (int i = 0; i < points.size(); ++i) {
        const QPointF d = toolView->mapToScreen(info, points.at(i)) - screenPosition;
        if (d.x() * d.x() + d.y() * d.y() < radius * radius)
            return i;
    }
    return -1;
}

bool OverlayControllerTool::isObjectAt(const QPointF &screenPosition, Points2DModel *object) const
{
    OverlayPaintTool *paintTool = overlayPaintTool();
    // The object counts as hit only if the paint tool's own search returns it; where that search
    // finds another object first, the answer is false.
    return object && paintTool && paintTool->objectAt(screenPosition) == object;
}

bool OverlayControllerTool::isLabelAt(const QPointF &screenPosition, const Points2DModel *object) const
{
    OverlayPaintTool *paintTool = overlayPaintTool();
    return object && paintTool && paintTool->labelBox(object).contains(screenPosition.toPoint());
}

void OverlayControllerTool::moveLabel(const QPointF &worldDelta, Points2DModel *object)
{
    if (object)
        object->setLabelOffset(object->labelOffset() + worldDelta);
}

void OverlayControllerTool::beginObjectDrag(const QPointF &, Points2DModel *object)
{
    if (object)
        object->setState(ObjectMoved);
}

void OverlayControllerTool::removeObject()
{
    OverlayPaintTool *paintTool = overlayPaintTool();
    if (!paintTool)
        return;
    // The object is found again by the position of the right press, not through m_currentObject.
    // That pointer is cleared before finished() is emitted, so receivers find the tool without a
    // current object.
    paintTool->removeObjectAt(m_lastPos);
    m_currentObject = nullptr;
    emit finished(this);
}

void OverlayControllerTool::setRenderParams()
{
    if (!m_currentObject)
        return;
    // The dialog starts from the object's own parameters, not the tool's defaults, and changes
    // this object alone.
    RenderParamsDialog dialog(m_currentObject->renderParams(), m_renderParamsFields,
                              qobject_cast<QWidget *>(parent()));
    // The object may go while the dialog is open.
    if (DialogRunner::exec(&dialog) == QDialog::Accepted && m_currentObject)
        m_currentObject->setRenderParams(dialog.renderParams());
    if (m_currentObject)
        m_currentObject->setCurrentPoint(-1);
    // rightPress() leaves the pointer set when an action was chosen; if it stayed, the next press
    // would go to this object wherever the cursor is.
    m_currentObject = nullptr;
}

void OverlayControllerTool::onActivated()
{
    // The settings are read at activation and used for objects created afterwards; existing
    // objects keep their parameters. Measurements and annotations have separate keys, and only
    // measurements can have the footnote line.
    OverlayRenderParams params;
    if (m_isMeasurement) {
        params.color = colorSetting(QStringLiteral("Tools/Roi_tool/Color"));
        params.lineWidth = lineWidthSetting(QStringLiteral("Tools/Roi_tool/Line_width"));
        params.textSize = textSizeSetting(QStringLiteral("Tools/Roi_tool/Text_size"));
        params.footnoteLine =
            SettingsStore::instance()->value(QStringLiteral("Tools/Measuring_tool/Is_footnote_line_visible")).toBool();
    } else {
        params.color = colorSetting(QStringLiteral("Tools/Annotation_tool/Color"));
        params.lineWidth = lineWidthSetting(QStringLiteral("Tools/Annotation_tool/Line_width"));
        params.textSize = textSizeSetting(QStringLiteral("Tools/Annotation_tool/Text_size"));
        params.footnoteLine = false;
    }
    m_defaultRenderParams = params;
}

void OverlayControllerTool::onDeactivated()
{
    if (OverlayPaintTool *paintTool = overlayPaintTool())
        paintTool->setCurrent(false);
}
