/*
 * Sets up four-point objects for the shared overlay controller and narrows a drag to two
 * neighbouring points.
 */
#include "CobbAngleTool.h"

#include "BaseToolView.h"
#include "CobbAnglePaintTool.h"
#include "HotkeySettings.h"
#include "Points2DModel.h"
#include "ResourceIcons.h"

CobbAngleTool::CobbAngleTool(QObject *owner)
    : OverlayControllerTool(owner)
{
    // Two ends for each of two lines, in drawing order; the paint tool measures an angle at
    // exactly this count.
    m_pointsPerObject = 4;
}

QString CobbAngleTool::id() const
{
    return CobbAnglePaintTool::toolId();
}

BasePaintTool *CobbAngleTool::createPaintTool()
{
    auto *painter = new CobbAnglePaintTool(nullptr);
    setCurrentPaintTool(painter);
    return painter;
}

QString CobbAngleTool::name() const
{
    return tr("Cobb angle");
}

QIcon CobbAngleTool::icon() const
{
    return ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/tools/cobb-angle-tool"));
}

QKeySequence CobbAngleTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("cobb_angle_tool"));
}

void CobbAngleTool::beginObjectDrag(const QPointF &screenPosition, Points2DModel *object)
{
    BaseToolView *toolView = view();
    if (!object || !toolView)
        return;
    const ViewportInfo info = toolView->viewportInfo();
    // The press position is in widget pixels, so the stored points are mapped there before the hit
    // test.
    QVector<QPointF> screen;
    for (const QPointF &point : object->points())
        screen.append(toolView->mapToScreen(info, point));
    // The pairs run on across the joint of the two lines: a press there takes
    // the end of the first line and the start of the second.
    int index = -1;
    // On a miss the object keeps its selection and state.
    if (!segmentAt(screenPosition, screen, &index))
        return;
    // The index names the later point of the pair that was hit: 1 selects points 0 and 1, the
    // first line, and 3 selects points 2 and 3, the second.
    object->setSelectedPoints({ index - 1, index });
    object->setState(SelectionMoved);
}
