/*
 * Creates the form's commands and tools and lays them out in the tool bar. initActions makes the
 * plain actions and wires them to the form's slots; createToolBar then builds the tools, wraps
 * them in actions and adds everything in display order. It must run second, because it adds
 * actions that initActions created, and the phase player and slider must exist by then as well.
 * Tools that take over the mouse share one action group, while one-shot commands such as undo or
 * table removal stay outside it. Several entries start disabled or hidden and are switched on
 * later, as models or surfaces allow.
 */
#include "VolumeViewerForm.h"

#include "ActionGroup.h"
#include "AnnotationAction.h"
#include "ClippingBoxTool.h"
#include "ClippingBoxToolAction.h"
#include "HotkeySettings.h"
#include "InvertObjectCutTool.h"
#include "InvertedPolygonCutTool.h"
#include "MarkerTool.h"
#include "Model3DRotationTool.h"
#include "Model3DScalingTool.h"
#include "Model3DShiftTool.h"
#include "ObjectCutTool.h"
#include "Point3DTool.h"
#include "PolygonCutTool.h"
#include "RenderConfigSelectPanel.h"
#include "ResourceIcons.h"
#include "Ruler3DTool.h"
#include "SurfacePositioningTool.h"
#include "TimerWidget.h"
#include "ToolAction.h"
#include "ToolWidgetAction.h"
#include "WLTool.h"

#include <QAbstractSlider>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

namespace {

// The name is appended to the resource prefix as it is, so "undo-32" becomes
// ":/VolumeViewerModule/images/undo-32".
QIcon volumeIcon(const char *name)
{
    return ResourceIcons::icon(QStringLiteral(":/VolumeViewerModule/images/") + QLatin1String(name));
}

} // namespace

// Looks up the key sequence for the id and shows it in the tool tip: "Undo" with Ctrl+Z reads
// "Undo (Ctrl+Z)". An empty id or an unassigned key leaves the action without a shortcut and the
// tip plain. The same action is returned, so a call can wrap its creation.
QAction *VolumeViewerForm::hotkeyAction(QAction *action, const QString &hotkeyId, const QString &toolTip)
{
    const QKeySequence key =
            hotkeyId.isEmpty() ? QKeySequence() : HotkeySettings::instance()->keySequence(hotkeyId);
    action->setShortcut(key);
    action->setToolTip(key.isEmpty() ? toolTip
                                     : toolTip + QStringLiteral(" (%1)").arg(key.toString(QKeySequence::PortableText)));
    return action;
}

void VolumeViewerForm::initActions()
{
    Form::initActions();

    m_undoAction = hotkeyAction(new QAction(volumeIcon("undo-32"), tr("Undo"), this), QStringLiteral("undo"),
                                tr("Undo"));
    // There is no cut to take back yet. onVolumeModelChanged and onPhaseChanged set the state of
    // both actions from the models' history.
    m_undoAction->setEnabled(false);
    m_redoAction = hotkeyAction(new QAction(volumeIcon("redo-32"), tr("Redo"), this), QStringLiteral("redo"),
                                tr("Redo"));
    m_redoAction->setEnabled(false);

    m_showLabelsAction = hotkeyAction(new QAction(volumeIcon("show_labels"), tr("Show labels"), this),
                                      QStringLiteral("labels"), tr("Show labels"));
    m_showLabelsAction->setCheckable(true);
    // Checked before the signal is connected, so this initial state does not call
    // onShowVolumeLabels.
    m_showLabelsAction->setChecked(true);
    connect(m_showLabelsAction, &QAction::toggled, this, &VolumeViewerForm::onShowVolumeLabels);

    m_mipAction = hotkeyAction(new QAction(volumeIcon("max-ip-render-32"), tr("MIP render"), this),
                               QStringLiteral("activation_mip"),
                               tr("Use maximum-intensity projection method for rendering"));
    m_mipAction->setCheckable(true);

    m_layersAction = new QAction(volumeIcon("choose-layer-32"), tr("Choose layer"), this);
    m_layersAction->setToolTip(tr("Choose layer"));
    m_layersAction->setCheckable(true);
    // Hidden from the start, although createToolBar gives it its place in the bar.
    m_layersAction->setVisible(false);

    m_createSurfaceAction = hotkeyAction(new QAction(volumeIcon("export-surface"), tr("Create surface"), this),
                                         QStringLiteral("surface_creation"), tr("Create surface"));
    m_createSurfaceAction->setCheckable(true);
    m_surfaceParamsAction = new QAction(tr("Set surface parameters..."), this);
    m_surfaceParamsAction->setToolTip(tr("Set surface parameters"));
    m_exportSurfaceAction = hotkeyAction(new QAction(tr("Export surface..."), this), QStringLiteral("surface_export"),
                                         tr("Export surface"));
    // Importing has no command of its own in the tool bar; it sits in the surface menu.
    m_importSurfaceAction = new QAction(volumeIcon("import-surface-32"), tr("Import surface..."), this);
    m_importSurfaceAction->setToolTip(tr("Import surface"));

    // What an image export writes is not defined for this form yet: shown, but disabled.
    m_quickExportAction = hotkeyAction(new QAction(volumeIcon("export-image"), tr("Quick export image"), this),
                                       QStringLiteral("Sc_quick_export"), tr("Quick export image"));
    m_quickExportAction->setEnabled(false);
    m_exportImagesAction = hotkeyAction(new QAction(volumeIcon("export-image"), tr("Export images..."), this),
                                        QStringLiteral("Sc_dialog"), tr("Export images"));
    m_exportImagesAction->setEnabled(false);

    connect(m_undoAction, &QAction::triggered, this, &VolumeViewerForm::onUndoCut);
    connect(m_redoAction, &QAction::triggered, this, &VolumeViewerForm::onRedoCut);
    connect(m_mipAction, &QAction::toggled, this, &VolumeViewerForm::onSetMaxIPRenderAction);
    connect(m_layersAction, &QAction::toggled, this, &BaseVolumeViewerForm::showLayerPanel);
    // Connected to toggled, not triggered: when a first build is refused or fails, the form
    // unchecks the action itself, and createSurface(false) has to run for that too.
    connect(m_createSurfaceAction, &QAction::toggled, this, &VolumeViewerForm::createSurface);
    connect(m_surfaceParamsAction, &QAction::triggered, this, &VolumeViewerForm::setSurfaceParams);
    connect(m_exportSurfaceAction, &QAction::triggered, this, &VolumeViewerForm::exportSurface);
    connect(m_importSurfaceAction, &QAction::triggered, this, &VolumeViewerForm::importSurface);

    auto *exportMenu = new QMenu(this);
    exportMenu->addAction(m_exportImagesAction);
    m_quickExportAction->setMenu(exportMenu);
}

void VolumeViewerForm::createToolBar()
{
    Form::createToolBar();
    // Created ahead of the tools because the window-level tool takes the panel. The pointer may be
    // null, which is why the end of this method tests it before adding the panel.
    RenderConfigSelectPanel *panel = createRenderConfigPanel();
    QToolBar *bar = toolBar();

    bar->addAction(m_undoAction);
    bar->addAction(m_redoAction);
    bar->addSeparator();

    // The cut and marker tools are kept as members because slots need them later: the finished
    // handlers read the drawn polygon from the tool, not from the signal.
    m_polygonCutTool = new PolygonCutTool(this);
    m_invertedPolygonCutTool = new InvertedPolygonCutTool(this);
    m_markerTool = new MarkerTool(this, 1, true);
    m_lineMarkerTool = new MarkerTool(this, 2, true);
    connect(m_polygonCutTool, &BaseControllerTool::finished, this, &VolumeViewerForm::onPolygonCutToolFinished);
    connect(m_invertedPolygonCutTool, &BaseControllerTool::finished, this,
            &VolumeViewerForm::onInvertedPolygonCutToolFinished);
    // Both marker tools share one handler, which casts the activated tool back to MarkerTool and
    // gives it the main render view.
    connect(m_markerTool, &BaseControllerTool::activated, this, &VolumeViewerForm::onMarkerToolActivated);
    connect(m_lineMarkerTool, &BaseControllerTool::activated, this, &VolumeViewerForm::onMarkerToolActivated);

    // The rotation action is kept twice, bare and wrapped in its widget action; the group and the
    // bar get the wrapped one.
    m_rotationToolAction = new ToolAction(new Model3DRotationTool(this), this, false);
    m_rotationWidgetAction = new ToolWidgetAction(this, m_rotationToolAction);
    m_scalingWidgetAction = new ToolWidgetAction(this, new ToolAction(new Model3DScalingTool(this), this, false));
    m_shiftWidgetAction = new ToolWidgetAction(this, new ToolAction(new Model3DShiftTool(this), this, false));
    auto *polygonCutAction = new ToolAction(m_polygonCutTool, this, false);
    auto *invertedPolygonCutAction = new ToolAction(m_invertedPolygonCutTool, this, false);
    auto *clippingBoxAction = new ClippingBoxToolAction(new ClippingBoxTool(this), this);
    m_rulerWidgetAction = new ToolWidgetAction(this, new ToolAction(new Ruler3DTool(this, true, 2), this, true));
    auto *polygonalRulerAction = new ToolAction(new Ruler3DTool(this, true, -1), this, true);
    auto *modelPointAction = new ToolAction(new Point3DTool(this), this, false);

    m_removeAllMarkersAction = new QAction(tr("Remove all"), this);
    connect(m_removeAllMarkersAction, &QAction::triggered, this, &VolumeViewerForm::removeAllMarkers);
    m_markerDefaultsAction = new QAction(tr("Set default marker properties..."), this);
    connect(m_markerDefaultsAction, &QAction::triggered, this, &VolumeViewerForm::setDefaultMarkerProperties);
    // The marker tools reach the bar through this one action; unlike the other tools, they are not
    // added to the exclusive group here.
    m_markersAction = new AnnotationAction(this, {new ToolAction(m_markerTool, this, true),
                                                  new ToolAction(m_lineMarkerTool, this, true), nullptr,
                                                  m_removeAllMarkersAction, m_markerDefaultsAction});

    ActionGroup *group = exclusiveActions();
    group->setExclusiveMode(1);
    // The list type is spelled out because the actions have different classes: a bare braced list
    // of mixed pointer types would not compile in a range for.
    for (QAction *action : std::initializer_list<QAction *>{m_rotationWidgetAction, m_scalingWidgetAction,
                                                            m_shiftWidgetAction, polygonCutAction,
                                                            invertedPolygonCutAction, clippingBoxAction})
        group->addAction(action);
    m_wlTool = new WLTool(this, panel);
    m_wlTool->setAdjustmentMode(1, 0.001);
    m_wlWidgetAction = new ToolWidgetAction(this, new ToolAction(m_wlTool, this, false));
    for (QAction *action :
         std::initializer_list<QAction *>{m_wlWidgetAction, m_rulerWidgetAction, polygonalRulerAction, modelPointAction})
        group->addAction(action);
    m_objectCutTool = new ObjectCutTool(this);
    m_cutObjectAction = new ToolAction(m_objectCutTool, this, false);
    group->addAction(m_cutObjectAction);

    // Table and bone removal act at once when triggered and have no mode to stay in, so they are
    // plain actions outside the exclusive group. Their text doubles as the tool tip.
    auto *removeTable = new QAction(volumeIcon("table-removal"), tr("Remove table"), this);
    hotkeyAction(removeTable, QStringLiteral("remove_table_tool"), removeTable->text());
    connect(removeTable, &QAction::triggered, this, &VolumeViewerForm::onRemoveTable);
    auto *removeBones = new QAction(volumeIcon("bones-removal-32"), tr("Remove bones"), this);
    hotkeyAction(removeBones, QStringLiteral("remove_bones_tool"), removeBones->text());
    connect(removeBones, &QAction::triggered, this, &VolumeViewerForm::onRemoveBones);

    m_invertObjectCutTool = new InvertObjectCutTool(this);
    m_cutAllExceptObjectAction = new ToolAction(m_invertObjectCutTool, this, false);
    group->addAction(m_cutAllExceptObjectAction);

    auto *surfaceMenu = new QMenu(this);
    surfaceMenu->addAction(m_surfaceParamsAction);
    surfaceMenu->addAction(m_exportSurfaceAction);
    surfaceMenu->addAction(m_importSurfaceAction);
    // The surface commands have no button of their own; they open from the menu of "Create
    // surface".
    m_createSurfaceAction->setMenu(surfaceMenu);

    m_surfacePositioningAction = new ToolAction(new SurfacePositioningTool(this), this, false);
    // There is nothing to position before an import. onAsyncOperationCompleted shows the action
    // once slot 1 holds a surface.
    m_surfacePositioningAction->setVisible(false);
    group->addAction(m_surfacePositioningAction);

    auto *renderSettings = new QAction(volumeIcon("settings-32"), tr("Render settings..."), this);
    connect(renderSettings, &QAction::triggered, this, &BaseVolumeViewerForm::onRenderSettings);

    // The order of these calls is the order on screen; it is independent of the order in which the
    // actions were created or grouped above.
    bar->addAction(m_rotationWidgetAction);
    bar->addAction(m_scalingWidgetAction);
    bar->addAction(m_shiftWidgetAction);
    bar->addSeparator();
    bar->addAction(polygonCutAction);
    bar->addAction(invertedPolygonCutAction);
    bar->addAction(m_cutObjectAction);
    bar->addAction(m_cutAllExceptObjectAction);
    bar->addAction(removeTable);
    bar->addAction(removeBones);
    bar->addSeparator();
    bar->addAction(m_wlWidgetAction);
    bar->addAction(clippingBoxAction);
    bar->addAction(m_rulerWidgetAction);
    bar->addAction(polygonalRulerAction);
    bar->addAction(m_markersAction);
    bar->addAction(modelPointAction);
    bar->addSeparator();
    bar->addAction(m_mipAction);
    bar->addSeparator();
    bar->addAction(m_showLabelsAction);
    bar->addAction(m_createSurfaceAction);
    // The bar makes the button when the action is added, so this has to follow addAction. In this
    // popup mode a click on the button toggles the surface, while its arrow opens the menu.
    if (auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(m_createSurfaceAction)))
        button->setPopupMode(QToolButton::MenuButtonPopup);
    bar->addAction(m_surfacePositioningAction);
    bar->addAction(m_quickExportAction);
    bar->addAction(renderSettings);

    auto *spacer = new QWidget(bar);
    // The empty widget takes up all spare width and so pushes the phase controls, the layer button
    // and the panel to the far end of the bar.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bar->addWidget(spacer);
    // A widget placed in a tool bar is shown and hidden through the action that addWidget returns,
    // not through the widget itself, so both phase actions are kept. They start hidden.
    m_phasePlayerAction = bar->addWidget(m_phasePlayer);
    m_phasePlayerAction->setVisible(false);
    m_phaseSliderAction = bar->addWidget(m_phaseSlider);
    m_phaseSliderAction->setVisible(false);
    auto *gap = new QWidget(bar);
    gap->setFixedWidth(10);
    bar->addWidget(gap);
    bar->addAction(m_layersAction);
    if (panel) {
        // The panel learns its tool bar before it is added to it, and comes last, after the layer
        // button.
        panel->setToolBar(bar);
        bar->addAction(panel);
    }
}
