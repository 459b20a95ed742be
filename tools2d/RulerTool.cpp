/*
 * Supplies the ruler's identity, menu data and painter, and moves its label when dragged. The
 * label position is stored as an along/across pair relative to the segment, so moveLabel turns the
 * pair into a point, shifts it and converts it back through RulerPaintTool. createPaintTool
 * registers the painter it returns as the current one.
 */
#include "RulerTool.h"

#include "HotkeySettings.h"
#include "Points2DModel.h"
#include "ResourceIcons.h"
#include "RulerPaintTool.h"

#include <QVector2D>

#include <cmath>

RulerTool::RulerTool(QObject *parent)
    : OverlayControllerTool(parent)
{
    m_pointsPerObject = 2;
}

QString RulerTool::id() const
{
    return QStringLiteral("A65055C9-44D6-4DA0-A0D9-6113F1ECEF63");
}

BasePaintTool *RulerTool::createPaintTool()
{
    auto *painter = new RulerPaintTool(nullptr);
    setCurrentPaintTool(painter);
    return painter;
}

QString RulerTool::name() const
{
    return tr("Ruler");
}

QIcon RulerTool::icon() const
{
    return ResourceIcons::icon(QStringLiteral(":/Common/images/ruler-tool"));
}

QKeySequence RulerTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("ruler_tool"));
}

void RulerTool::moveLabel(const QPointF &worldDelta, Points2DModel *object)
{
    // With fewer than two points there is no segment to measure the label against.
    if (!object || object->pointCount() < 2)
        return;
    float along = object->labelAlong();
    float across = object->labelAcross();
    // A label never dragged starts from where it was last drawn.
    if (!std::isfinite(along) || !std::isfinite(across)) {
        if (!RulerPaintTool::computeLabelOffsets(object->labelAnchor(), object, &along, &across))
            return;
    }
    // The delta is in world units, so it can only be added to a point, not to the stored pair. If
    // the shifted point yields no offsets, the stored pair stays as it was.
    const QPointF label = RulerPaintTool::labelPoint(object, along, across);
    if (RulerPaintTool::computeLabelOffsets(label + worldDelta, object, &along, &across)) {
        object->setLabelAlong(along);
        object->setLabelAcross(across);
    }
}
