/*
 * Builds the form's actions, toolbar and right-click menu, and turns their triggers into changes
 * on the views. initActions() has to come first, since createToolBar() places the actions it made
 * and adds a few of its own, and createContextMenu() draws on both. Render commands pass through
 * setRenderMode() to the render views, while cursor commands pass through setCursorMode() to the
 * plane painters and the active tool. The navigation slots also record their action in
 * m_currentNavigationAction, which onActiveToolCleared() triggers again to bring the mode back.
 */
#include "MPRViewerForm.h"

#include "ActionGroup.h"
#include "AnnotationAction.h"
#include "CobbAngleTool.h"
#include "CornerTool.h"
#include "CurveTool.h"
#include "FlipImageAction.h"
#include "HotkeySettings.h"
#include "MPRFusionTool.h"
#include "MPRMarkerTool.h"
#include "MPROrthoPaintTool.h"
#include "MPROrthoTool.h"
#include "MPRRenderView.h"
#include "MPRView.h"
#include "Model3DScalingTool.h"
#include "Model3DShiftTool.h"
#include "PointValueTool.h"
#include "PolygonalRulerTool.h"
#include "ROIEllipseTool.h"
#include "ROIPolygonTool.h"
#include "ROIRectangleTool.h"
#include "RenderConfig.h"
#include "RenderConfigSelectPanel.h"
#include "RulerTool.h"
#include "ThicknessAction.h"
#include "ToolAction.h"
#include "ToolWidgetAction.h"
#include "WLTool.h"

#include <QActionGroup>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalMapper>
#include <QSlider>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>

namespace {

// Indexed by render method, so the order has to match the numbers the render slots pass:
// onSetMinIPRenderAction() passes 2 and the button then shows the third icon.
const char *const kRenderIcons[4] = {
    ":/VolumeViewerModule/images/mpr-render-32",
    ":/VolumeViewerModule/images/max-ip-render-32",
    ":/VolumeViewerModule/images/min-ip-render-32",
    ":/VolumeViewerModule/images/avg-ip-render-32",
};

} // namespace

// Looks the key up under its settings name and adds it to the tooltip, so a rebound key shows
// there for actions created afterwards. An action that already exists keeps the key it was given.
QAction *MPRViewerForm::keyAction(const QString &text, const QString &hotkey, const QString &tip)
{
    auto *action = new QAction(text, this);
    const QKeySequence keys = HotkeySettings::instance()->keySequence(hotkey);
    action->setShortcut(keys);
    // With Ctrl+K bound, the tip "Curve mode" reads "Curve mode (Ctrl+K)" on Windows; with no key
    // bound it stays bare, avoiding an empty pair of brackets.
    action->setToolTip(keys.isEmpty() ? tip : tip + QStringLiteral(" (%1)").arg(keys.toString(QKeySequence::NativeText)));
    return action;
}

void MPRViewerForm::initActions()
{
    // The plane tool doubles as the sign that the set-up is done. A repeated run would create a
    // second set of actions and append six more entries to m_thicknessActions.
    if (m_planeTool)
        return;
    m_showLabelsAction = keyAction(tr("Show labels"), QStringLiteral("labels"), tr("Show labels"));
    m_showLabelsAction->setIcon(QIcon(QStringLiteral(":/VolumeViewerModule/images/show_labels")));
    m_showLabelsAction->setCheckable(true);
    // setChecked() emits toggled but not triggered, so onShowVolumeLabels() does not run here and
    // no view is touched.
    m_showLabelsAction->setChecked(true);
    connect(m_showLabelsAction, &QAction::triggered, this, &MPRViewerForm::onShowVolumeLabels);

    // A QActionGroup is exclusive by default, so checking one render action unchecks the other
    // three without further code.
    auto *renderGroup = new QActionGroup(this);
    m_mprRenderAction = keyAction(tr("MPR render"), QStringLiteral("mpr_render"), tr("Use MPR method for rendering"));
    m_maxIPRenderAction = keyAction(tr("MIP render"), QStringLiteral("mip_render"),
                                    tr("Use maximum-intensity projection method for rendering"));
    m_minIPRenderAction = keyAction(tr("mIP render"), QStringLiteral("minip_render"),
                                    tr("Use minimum-intensity projection method for rendering"));
    m_avgIPRenderAction = keyAction(tr("AIP render"), QStringLiteral("aip_render"),
                                    tr("Use average-intensity projection method for rendering"));
    for (QAction *action : {m_mprRenderAction, m_maxIPRenderAction, m_minIPRenderAction, m_avgIPRenderAction}) {
        action->setCheckable(true);
        renderGroup->addAction(action);
    }
    m_mprRenderAction->setChecked(true);
    connect(m_mprRenderAction, &QAction::triggered, this, &MPRViewerForm::onSetMPRRenderAction);
    connect(m_maxIPRenderAction, &QAction::triggered, this, &MPRViewerForm::onSetMaxIPRenderAction);
    connect(m_minIPRenderAction, &QAction::triggered, this, &MPRViewerForm::onSetMinIPRenderAction);
    connect(m_avgIPRenderAction, &QAction::triggered, this, &MPRViewerForm::onSetAvgIPRenderAction);

    m_planeTool = new MPROrthoTool(this);

    auto *navigationGroup = new QActionGroup(this);
    m_cursorModeAction = keyAction(tr("3D cursor mode"), QStringLiteral("cursor_3d_mode"), tr("3D cursor mode"));
    m_onClickCursorModeAction = keyAction(tr("On click 3D cursor mode"), QStringLiteral("on_click_cursor_3d_mode"),
                                          tr("On click 3D cursor mode"));
    m_planesModeAction =
        keyAction(tr("Planes cursor mode"), QStringLiteral("planes_cursor_mode"), tr("Planes cursor mode"));
    // The curve tool receives the curved section's render view at construction, so m_curvedView
    // has to be set before this point for the tool to get one; otherwise it is handed null.
    m_curveTool = new CurveTool(this, m_curvedView ? m_curvedView->renderView() : nullptr);
    m_curveModeAction = keyAction(tr("Curve mode"), QStringLiteral("curve_mode"), tr("Curve mode"));
    for (QAction *action : {m_cursorModeAction, m_onClickCursorModeAction, m_planesModeAction, m_curveModeAction}) {
        action->setCheckable(true);
        navigationGroup->addAction(action);
    }
    connect(m_cursorModeAction, &QAction::triggered, this, &MPRViewerForm::onSetCursorMode);
    connect(m_onClickCursorModeAction, &QAction::triggered, this, &MPRViewerForm::onSetOnClickCursorMode);
    connect(m_planesModeAction, &QAction::triggered, this, &MPRViewerForm::onSetPlanesProjectionMode);
    connect(m_curveModeAction, &QAction::triggered, this, &MPRViewerForm::onSetCurveMode);

    m_flipButton = new QToolButton(this);
    // Both flips end in the same slot and the axis argument tells them apart: Y for the horizontal
    // flip, X for the vertical one.
    m_flipHorizontalAction = new FlipImageAction(Qt::YAxis, this);
    m_flipVerticalAction = new FlipImageAction(Qt::XAxis, this);
    auto *flipMenu = new QMenu(this);
    for (FlipImageAction *action : {m_flipHorizontalAction, m_flipVerticalAction}) {
        action->setIconVisibleInMenu(false);
        flipMenu->addAction(action);
        connect(action, &FlipImageAction::flipImage, this, &MPRViewerForm::flipImage);
    }
    m_flipButton->setMenu(flipMenu);
    // In this mode a press on the button itself runs the default action, the horizontal flip, and
    // only the arrow beside it opens the menu with both.
    m_flipButton->setPopupMode(QToolButton::MenuButtonPopup);
    m_flipButton->setDefaultAction(m_flipHorizontalAction);

    m_rotateAction = new QAction(QIcon(QStringLiteral(":/VolumeViewerModule/images/rotate-90-clockwise")),
                                 tr("Rotate image 90° clockwise"), this);
    connect(m_rotateAction, &QAction::triggered, this, &MPRViewerForm::onRotateImage90degreesClockwise);
    m_rotationMinus90Action = new QAction(tr("Set image rotation angle -90°"), this);
    m_rotation0Action = new QAction(tr("Set image rotation angle 0°"), this);
    m_rotation90Action = new QAction(tr("Set image rotation angle 90°"), this);
    m_rotation180Action = new QAction(tr("Set image rotation angle 180°"), this);
    auto *rotateMenu = new QMenu(this);
    // The mapper gives the four parameterless triggers one slot with an angle: choosing
    // m_rotationMinus90Action makes it emit -90, which arrives in onSetImageRotationAngle(). An
    // action without a mapping would emit nothing.
    auto *mapper = new QSignalMapper(this);
    const QList<QPair<QAction *, int>> angles = {
        {m_rotationMinus90Action, -90}, {m_rotation0Action, 0}, {m_rotation90Action, 90}, {m_rotation180Action, 180}};
    for (const auto &angle : angles) {
        rotateMenu->addAction(angle.first);
        // map() is overloaded, so the version without arguments has to be named; the checked flag
        // that triggered carries is dropped.
        connect(angle.first, &QAction::triggered, mapper, QOverload<>::of(&QSignalMapper::map));
        mapper->setMapping(angle.first, angle.second);
    }
    connect(mapper, &QSignalMapper::mappedInt, this, &MPRViewerForm::onSetImageRotationAngle);
    m_rotateAction->setMenu(rotateMenu);

    auto *thicknessGroup = new QActionGroup(this);
    // The list yields positions 0 to 3 with kind 0, position 4 with kind 1 and position 5 with
    // kind 2. createToolBar() addresses the actions by these positions, so a change in length or
    // order has to be carried over there.
    for (int kind : {0, 0, 0, 0, 1, 2}) {
        auto *action = new ThicknessAction(kind, this);
        action->setCheckable(true);
        thicknessGroup->addAction(action);
        connect(action, &QAction::triggered, this, &MPRViewerForm::onThicknessAction);
        m_thicknessActions.append(action);
    }

    m_scalingAction = new ToolWidgetAction(this, new ToolAction(new Model3DScalingTool(this), this, false));
    m_shiftAction = new ToolWidgetAction(this, new ToolAction(new Model3DShiftTool(this), this, false));

    m_rulerAction = new ToolAction(new RulerTool(this), this, true);
    m_polygonalRulerAction = new ToolAction(new PolygonalRulerTool(this), this, true);
    m_cornerAction = new ToolAction(new CornerTool(this), this, true);
    m_pointValueAction = new ToolAction(new PointValueTool(this), this, true);
    m_roiRectangleAction = new ToolAction(new ROIRectangleTool(this, true), this, true);
    m_roiEllipseAction = new ToolAction(new ROIEllipseTool(this, true), this, true);
    m_roiPolygonAction = new ToolAction(new ROIPolygonTool(this, true), this, true);
    m_cobbAngleAction = new ToolAction(new CobbAngleTool(this), this, true);

    m_defaultRoiParamsAction = new QAction(tr("Set default ROI render params..."), this);
    connect(m_defaultRoiParamsAction, &QAction::triggered, this, &MPRViewerForm::setDefaultRoiRenderParams);
    m_measurementAction = new AnnotationAction(
        this, {m_rulerAction, m_polygonalRulerAction, m_cornerAction, m_cobbAngleAction, m_pointValueAction,
               m_roiRectangleAction, m_roiEllipseAction, m_roiPolygonAction, nullptr, m_defaultRoiParamsAction});

    // One class serves both markers and the number tells them apart, 1 for the point tool and 2
    // for the line tool.
    m_pointMarkerTool = new MPRMarkerTool(this, 1);
    m_lineMarkerTool = new MPRMarkerTool(this, 2);
    m_markerToolActions = {new ToolAction(m_pointMarkerTool, this, true), new ToolAction(m_lineMarkerTool, this, true)};

    m_fusionToolAction = new ToolAction(new MPRFusionTool(this), this, false);

    m_removeMarkersAction = new QAction(tr("Remove all"), this);
    connect(m_removeMarkersAction, &QAction::triggered, this, &MPRViewerForm::removeAllMarkers);
    m_defaultMarkerParamsAction = new QAction(tr("Set default marker properties..."), this);
    connect(m_defaultMarkerParamsAction, &QAction::triggered, this, &MPRViewerForm::setDefaultMarkerProperties);
    m_markerAction = new AnnotationAction(this, {m_markerToolActions[0], m_markerToolActions[1], nullptr,
                                                 m_removeMarkersAction, m_defaultMarkerParamsAction});

    m_layersAction = new QAction(QIcon(QStringLiteral(":/VolumeViewerModule/images/choose-layer-32")),
                                 tr("Choose layer"), this);
    m_layersAction->setToolTip(tr("Choose layer"));
    m_layersAction->setCheckable(true);
    // Hidden from the start, yet createToolBar() still gives it a place, so making the action
    // visible later is enough to show it there without rebuilding the bar.
    m_layersAction->setVisible(false);
    connect(m_layersAction, &QAction::triggered, this, &BaseVolumeViewerForm::showLayerPanel);

    // What an export writes is not settled; the commands stay visible but
    // cannot be chosen rather than doing nothing.
    m_quickExportAction =
        keyAction(tr("Quick export image"), QStringLiteral("Sc_quick_export"), tr("Quick export image"));
    m_quickExportAction->setIcon(QIcon(QStringLiteral(":/VolumeViewerModule/images/export-image")));
    m_exportImagesAction = keyAction(tr("Export images..."), QStringLiteral("Sc_dialog"), tr("Export images"));
    m_exportImagesAction->setIcon(QIcon(QStringLiteral(":/VolumeViewerModule/images/export-image")));
    m_quickExportAction->setEnabled(false);
    m_exportImagesAction->setEnabled(false);
}

void MPRViewerForm::createToolBar()
{
    BaseVolumeViewerForm::createToolBar();
    QToolBar *bar = toolBar();
    // The panel may be null, which is why it is tested here and again at the end of the method
    // before it joins the bar.
    RenderConfigSelectPanel *panel = createRenderConfigPanel();
    if (panel)
        panel->setPresetsVisible(true);

    m_renderModeButton = new QToolButton(this);
    m_renderModeButton->setToolTip(tr("Switch render mode"));
    m_renderModeButton->setPopupMode(QToolButton::InstantPopup);
    m_renderModeButton->setIcon(QIcon(QString::fromLatin1(kRenderIcons[0])));
    // With no menu set, the button pops up the actions added to it. Adding them to a widget is
    // also what lets their shortcuts work, as Qt ignores the shortcut of an action that no widget
    // holds.
    m_renderModeButton->addActions({m_mprRenderAction, m_maxIPRenderAction, m_minIPRenderAction, m_avgIPRenderAction});
    bar->addWidget(m_renderModeButton);

    m_thicknessButton = new QToolButton(this);
    m_thicknessButton->setIcon(QIcon(QStringLiteral(":/VolumeViewerModule/images/thickness-render-32")));
    m_thicknessButton->setToolTip(tr("Thickness"));
    m_thicknessButton->setEnabled(false);
    auto *thicknessMenu = new QMenu(this);
    // Reads the actions by position and relies on the six that initActions() appended. Inserting
    // another one there would move a different action below the separator.
    for (int i = 0; i < 5; ++i)
        thicknessMenu->addAction(m_thicknessActions[i]);
    thicknessMenu->addSeparator();
    thicknessMenu->addAction(m_thicknessActions[5]);
    m_commonThicknessAction = new QAction(tr("Common thickness for all projections"), this);
    m_commonThicknessAction->setCheckable(true);
    // The mark is taken from the member before the slot is connected, so the menu shows the
    // current setting and setCommonThickness() is not called during set-up.
    m_commonThicknessAction->setChecked(m_commonThickness);
    connect(m_commonThicknessAction, &QAction::triggered, this, &MPRViewerForm::setCommonThickness);
    thicknessMenu->addAction(m_commonThicknessAction);
    m_thicknessButton->setMenu(thicknessMenu);
    m_thicknessButton->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(m_thicknessButton);
    bar->addSeparator();

    m_navigationButton = new QToolButton(this);
    m_navigationButton->setToolTip(tr("Switch navigation mode"));
    m_navigationButton->setPopupMode(QToolButton::InstantPopup);
    m_navigationButton->setIcon(QIcon(QStringLiteral(":/VolumeViewerModule/images/3d-cursor")));
    m_navigationButton->addActions({m_cursorModeAction, m_onClickCursorModeAction, m_planesModeAction, m_curveModeAction});
    bar->addWidget(m_navigationButton);
    bar->addSeparator();

    m_resetOrientationAction =
        keyAction(tr("Reset views orientation"), QStringLiteral("reset_views"), tr("Reset views orientation"));
    m_resetOrientationAction->setIcon(QIcon(QStringLiteral(":/VolumeViewerModule/images/reset-orientation")));
    connect(m_resetOrientationAction, &QAction::triggered, this, &MPRViewerForm::resetViewsOrientation);
    bar->addAction(m_resetOrientationAction);
    bar->addWidget(m_flipButton);
    bar->addAction(m_rotateAction);

    ActionGroup *group = exclusiveActions();
    // The group is optional: without it the actions still reach the bar further down, but nothing
    // here makes them exclude one another.
    if (group) {
        group->setExclusiveMode(1);
        group->addAction(m_scalingAction);
        group->addAction(m_shiftAction);
    }
    // The window tool is built here and not in initActions() because it takes the panel created
    // above. Until this has run m_wlAction is null, and createContextMenu() expects it to be set.
    auto *wlToolAction = new ToolAction(new WLTool(this, panel), this, false);
    m_wlAction = new ToolWidgetAction(this, wlToolAction);
    if (group) {
        group->addAction(m_wlAction);
        group->addAction(m_measurementAction);
        group->addAction(m_markerAction);
    }
    bar->addAction(m_scalingAction);
    bar->addAction(m_shiftAction);
    bar->addAction(m_wlAction);
    bar->addSeparator();

    m_deleteMeasurementsAction =
        new QAction(QIcon(QStringLiteral(":/Common/images/eraser-32")), tr("Delete measurements"), this);
    m_deleteMeasurementsAction->setToolTip(tr("Delete measurements"));
    m_deleteMeasurementsAction->setShortcut(HotkeySettings::instance()->keySequence(QStringLiteral("remove_overlay")));
    connect(m_deleteMeasurementsAction, &QAction::triggered, this, &MPRViewerForm::eraseMeasuringTools);
    bar->addAction(m_markerAction);
    bar->addAction(m_measurementAction);
    bar->addAction(m_deleteMeasurementsAction);
    bar->addSeparator();
    bar->addAction(m_showLabelsAction);
    bar->addSeparator();

    auto *exportMenu = new QMenu(this);
    exportMenu->addAction(m_exportImagesAction);
    m_quickExportAction->setMenu(exportMenu);
    bar->addAction(m_quickExportAction);

    bar->addAction(m_fusionToolAction);
    // The action keeps its place in the bar while hidden, so showing it later brings it up between
    // the export button and the spacer.
    m_fusionToolAction->setVisible(false);

    // The expanding empty widget takes up the free width and so pushes the phase slider, the layer
    // button and the panel to the far end of the bar.
    auto *spacer = new QWidget();
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bar->addWidget(spacer);
    // A widget inside a QToolBar is shown or hidden through the action addWidget() returns, not
    // through the widget's own visibility, so that action is kept. The bar also becomes the owner
    // of the slider.
    m_phaseSliderAction = bar->addWidget(m_phaseSlider);
    m_phaseSliderAction->setVisible(false);
    auto *gap = new QWidget();
    gap->setFixedWidth(10);
    bar->addWidget(gap);
    bar->addAction(m_layersAction);
    if (panel) {
        panel->setToolBar(bar);
        bar->addAction(panel);
    }
}

void MPRViewerForm::onToolActivated(BaseControllerTool *tool)
{
    if (!tool)
        return;
    // Each view gets a painter of its own from a separate createPaintTool() call, so no painter is
    // shared between sections.
    for (VolumeRenderView *view : m_renderViews)
        view->addPaintTool(tool->createPaintTool());
}

void MPRViewerForm::onToolDeactivated(BaseControllerTool *tool)
{
    if (!tool)
        return;
    // onToolActivated() keeps no pointer to the painters it adds, so they are found again through
    // the tool's id.
    for (VolumeRenderView *view : m_renderViews)
        view->removePaintTool(tool->id());
}

void MPRViewerForm::onShowVolumeLabels(bool visible)
{
    // The choice is stored as well as applied, since the loop reaches only the views that exist at
    // this moment.
    m_labelsVisible = visible;
    for (VolumeRenderView *view : m_renderViews) {
        view->setLabelsVisible(visible);
        view->refresh();
    }
}

// Builds a fresh menu on each call and leaves its disposal to the caller. One that is not deleted
// stays alive as a child of the form until the form goes.
QMenu *MPRViewerForm::createContextMenu()
{
    auto *menu = new QMenu(this);
    addFormActionsToMenu(menu);
    menu->addAction(m_scalingAction);
    menu->addAction(m_shiftAction);
    menu->addSeparator();
    menu->addAction(m_wlAction);
    menu->addSeparator();
    menu->addAction(m_pointValueAction);
    menu->addAction(m_rulerAction);
    menu->addSeparator();
    menu->addAction(m_markerAction);
    // Covers the top-level entries, including those addFormActionsToMenu() put in, but not the
    // contents of submenus. The menu is the receiver, so the connections end with it; the actions
    // outlive it and would otherwise collect one more connection at each right press.
    for (QAction *action : menu->actions())
        connect(action, &QAction::triggered, menu, &QMenu::hide);
    return menu;
}

void MPRViewerForm::mousePressEvent(QMouseEvent *event)
{
    // Only the right button is handled here; other presses have to reach the base class or its own
    // mouse handling would stop.
    if (event->button() != Qt::RightButton) {
        BaseVolumeViewerForm::mousePressEvent(event);
        return;
    }
    QMenu *menu = createContextMenu();
    if (!menu->isEmpty())
        menu->exec(event->globalPos());
    // exec() returns once the menu has closed. Deferring the deletion lets events still pending
    // for the menu finish first, and the actions survive because QMenu::addAction() does not take
    // ownership of an existing action.
    menu->deleteLater();
}

// Changes all render views first and the controls afterwards, so updateThicknessMenu() runs when
// each view already has the new method. The number is not checked before it indexes the icons, so
// callers must keep to 0 to 3, as the four slots below do.
void MPRViewerForm::setRenderMode(int method)
{
    for (VolumeRenderView *view : m_renderViews) {
        view->setRenderMethod(method);
        view->refresh();
    }
    if (m_renderModeButton)
        m_renderModeButton->setIcon(QIcon(QString::fromLatin1(kRenderIcons[method])));
    updateThicknessMenu();
}

void MPRViewerForm::onSetMPRRenderAction()
{
    setRenderMode(0);
}

void MPRViewerForm::onSetMaxIPRenderAction()
{
    setRenderMode(1);
}

void MPRViewerForm::onSetMinIPRenderAction()
{
    setRenderMode(2);
}

void MPRViewerForm::onSetAvgIPRenderAction()
{
    setRenderMode(3);
}

void MPRViewerForm::onLayerConfigApplied(VolumeRenderView *view, const RenderConfig &config,
                                         const WindowLevel &windowLevel, int layer)
{
    BaseVolumeViewerForm::onLayerConfigApplied(view, config, windowLevel, layer);
    // Configurations arrive view by view, but there is one button for them all, so only the axial
    // section drives it. The test for the button covers configurations applied before the toolbar
    // exists.
    if (!m_axialView || view != m_axialView->renderView() || !m_renderModeButton)
        return;
    // When the configuration itself reports method 1, the button shows the maximum projection icon
    // and is disabled, so another method cannot be picked from it. A later configuration with a
    // different value enables it again in the branch below.
    if (view->configRenderMethod() == 1) {
        m_renderModeButton->setIcon(QIcon(QString::fromLatin1(kRenderIcons[1])));
        m_renderModeButton->setEnabled(false);
    } else {
        m_renderModeButton->setEnabled(true);
        const int method = view->renderMethod();
        // The number comes from the view and not from one of the slots, so it is checked against
        // the table's four entries. A value such as 4 leaves the previous icon in place.
        if (method >= 0 && method < 4)
            m_renderModeButton->setIcon(QIcon(QString::fromLatin1(kRenderIcons[method])));
    }
    updateThicknessMenu();
}

// Shared path of the three cursor modes. The painters learn the mode before the plane tool is made
// active, and updateViews() comes last so that it works with the new mode and with the curved
// section already hidden.
void MPRViewerForm::setCursorMode(int mode, QAction *action, const QString &icon)
{
    for (MPROrthoPaintTool *painter : m_planePainters)
        if (painter)
            painter->setCursorMode(mode);
    setActiveTool(m_planeTool);
    if (m_navigationButton)
        m_navigationButton->setIcon(QIcon(icon));
    m_currentNavigationAction = action;
    if (m_curvedView)
        m_curvedView->hide();
    updateViews();
}

void MPRViewerForm::onSetCursorMode()
{
    setCursorMode(0, m_cursorModeAction, QStringLiteral(":/VolumeViewerModule/images/3d-cursor"));
}

void MPRViewerForm::onSetOnClickCursorMode()
{
    setCursorMode(1, m_onClickCursorModeAction, QStringLiteral(":/VolumeViewerModule/images/3d-cursor-on-click"));
}

void MPRViewerForm::onSetPlanesProjectionMode()
{
    setCursorMode(2, m_planesModeAction, QStringLiteral(":/VolumeViewerModule/images/planes"));
}

void MPRViewerForm::onSetCurveMode()
{
    setActiveTool(m_curveTool);
    if (m_navigationButton)
        m_navigationButton->setIcon(QIcon(QStringLiteral(":/VolumeViewerModule/images/curve-points-32")));
    m_currentNavigationAction = m_curveModeAction;
    // The section is shown before the column is measured, because QSplitter reports a hidden
    // child's size as 0.
    if (m_curvedView)
        m_curvedView->show();
    QSplitter *column = nullptr;
    // The curved section can stand in either column, so both are searched; indexOf() gives -1
    // where it is absent. If neither holds it, the sizes are left alone.
    if (m_firstSplitter && m_firstSplitter->indexOf(m_curvedView) >= 0)
        column = m_firstSplitter;
    else if (m_secondSplitter && m_secondSplitter->indexOf(m_curvedView) >= 0)
        column = m_secondSplitter;
    if (column) {
        QList<int> sizes = column->sizes();
        // An empty list would make the division below divide by zero.
        if (!sizes.isEmpty()) {
            int sum = 0;
            for (int size : sizes)
                sum += size;
            // Shares the column's present height out equally: sizes of 600 and 0 add up to 600 and
            // become 300 each. An odd total such as 601 also gives 300 each, and QSplitter spreads
            // the missing pixel itself.
            const int even = sum / sizes.size();
            for (int &size : sizes)
                size = even;
            column->setSizes(sizes);
        }
    }
    updateViews();
}

void MPRViewerForm::onActiveToolCleared()
{
    // Triggering the action, not just checking it, runs the mode's slot again and so makes its
    // tool active. Qt emits triggered even when the action is already the checked one of its
    // group. Before a first mode has been chosen the pointer is null and nothing happens.
    if (m_currentNavigationAction)
        m_currentNavigationAction->trigger();
}
