/*
 * Builds the 3-D reconstruction window and keeps its tools, cut history and section panel in step
 * with the loaded volume. createContentWidget makes the phase controls, the actions, the main view
 * and the navigation panel, in that order, so methods that may run earlier test those pointers
 * first. initLayers registers the form as an editor of the models, hands one model to the sections
 * and sets the undo and redo actions; the destructor takes the registration back. Applied
 * configurations pass through onLayerConfigApplied, which keeps the sections and the MIP action
 * matching the main view.
 */
#include "VolumeViewerForm.h"

#include "BaseControllerTool.h"
#include "BasePaintTool.h"
#include "BoneTableRemoval.h"
#include "DialogRunner.h"
#include "FormThread.h"
#include "LayerConfigRequest.h"
#include "MPRNavigationPanel.h"
#include "MPROrthoTool.h"
#include "MPRRenderView.h"
#include "MarkerPaintTool.h"
#include "MeshPaintTool.h"
#include "OrientationPanel.h"
#include "OrientationsPaintTool.h"
#include "RasterImage.h"
#include "RenderConfig.h"
#include "RenderConfigManager.h"
#include "RenderConfigSelectPanel.h"
#include "ResourceIcons.h"
#include "Ruler3DPaintTool.h"
#include "Series.h"
#include "SeriesPanel.h"
#include "Study.h"
#include "TimerWidget.h"
#include "ToolAction.h"
#include "ToolWidgetAction.h"
#include "AnnotationAction.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"
#include "WLTool.h"
#include "octree.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

VolumeViewerForm::VolumeViewerForm(int frameIndex, QWidget *parent, Qt::WindowFlags flags)
    : BaseVolumeViewerForm(frameIndex, parent, flags)
{
    setWindowTitle(tr("Volume reconstruction"));
    setWindowIcon(ResourceIcons::icon(QStringLiteral(":/VolumeViewerModule/images/volume-32")));
    setTabToolTip(tr("Volume reconstruction"));
    // createViewArea fills this in later; until then the methods that draw or change tools return
    // early.
    m_mainRenderView = nullptr;
}

VolumeViewerForm::~VolumeViewerForm()
{
    // Must come first: the blocks are given back through the main view, which has to be alive
    // still.
    releaseCaptureParams();
    // The last editor's cuts are undone here: the models tell their views,
    // of this form too, which are still alive; this form wants no word.
    for (const PixelDataHandle &handle : qAsConst(m_editedModels)) {
        auto *model = static_cast<VolumeModel *>(handle.data());
        disconnect(model, nullptr, this, nullptr);
        model->removeEditor();
    }
    m_editedModels.clear();
}

QString VolumeViewerForm::formType() const
{
    return QStringLiteral("VOLUME_VIEWER_FORM");
}

QVector<VolumeRenderView *> VolumeViewerForm::volumeViews() const
{
    QVector<VolumeRenderView *> views = BaseVolumeViewerForm::volumeViews();
    // The panel is missing until createContentWidget has made it, so an early call gets the base
    // class's views only.
    if (m_navigationPanel) {
        for (MPRRenderView *view : m_navigationPanel->renderViews())
            views.append(view);
    }
    return views;
}

QWidget *VolumeViewerForm::createContentWidget()
{
    auto *content = new QWidget(this);

    m_phasePlayer = new TimerWidget(this);
    m_phasePlayer->setIconSize(32, 32);
    m_phasePlayer->setSpeedTexts(tr("User defined"), tr("Set frames per second"), tr("Frames per second:"));
    m_phasePlayer->setupControls(tr("%1 frame per second"), {5, 10, 20, 25});
    connect(m_phasePlayer, &TimerWidget::timeout, this, &VolumeViewerForm::onPhasePlayerTimeout);
    connect(m_phasePlayer, &TimerWidget::timerStarted, this, &VolumeViewerForm::onPhasePlayerStart);
    connect(m_phasePlayer, &TimerWidget::beforeTimerStart, this, &VolumeViewerForm::onBeforePhasePlayerStart);

    auto *slider = new QSlider(Qt::Horizontal, content);
    slider->setFixedWidth(200);
    connect(slider, &QSlider::valueChanged, this, &VolumeViewerForm::onPhaseChanged);
    m_phaseSlider = slider;

    initActions();
    createToolBar();

    auto *vertical = new QVBoxLayout(content);
    vertical->setContentsMargins(0, 0, 0, 0);
    vertical->setSpacing(1);
    if (toolBar())
        vertical->addWidget(toolBar());
    setMainLayout(vertical);

    auto *horizontal = new QHBoxLayout;
    horizontal->setContentsMargins(0, 0, 0, 0);
    auto *splitter = new QSplitter(Qt::Horizontal, content);
    horizontal->addWidget(splitter);
    splitter->addWidget(createViewArea(splitter));
    // Spare width goes to the 3-D area; the navigation panel, with a factor of 0, keeps its width
    // when the window grows.
    splitter->setStretchFactor(0, 10);

    m_navigationPanel = new MPRNavigationPanel(BaseVolumeViewerForm::study(), seriesUID(), -1, nullptr);
    m_navigationPanel->setParent(content);
    auto *ortho = new MPROrthoTool(m_navigationPanel);
    m_navigationPanel->setActiveTool(ortho);
    m_navigationPanel->connectViews(ortho);
    splitter->addWidget(m_navigationPanel);
    splitter->setStretchFactor(1, 0);
    vertical->addLayout(horizontal, 10);

    auto *companion = new QWidget(content);
    auto *companionLayout = new QVBoxLayout(companion);
    companionLayout->setContentsMargins(2, 2, 2, 2);
    // Starts hidden and takes no room until it is shown; the configuration panel receives it just
    // below.
    companion->hide();
    vertical->addWidget(companion, 2);
    if (renderConfigPanel())
        renderConfigPanel()->setCompanionWidget(companion);

    // Made this late because createViewArea has to create the view first; tried earlier, the null
    // test would silently skip the connection.
    if (m_wlTool && m_mainRenderView)
        connect(m_wlTool, &WLTool::wlChanging, m_mainRenderView, &VolumeRenderView::onToolDynamicQuality);
    return content;
}

// Lays out the orientation panel, the main view and, when there is one, the series panel from left
// to right. It sets m_mainRenderView, so whatever connects to the view has to follow this call.
QWidget *VolumeViewerForm::createViewArea(QWidget *parent)
{
    auto *area = new QWidget(parent);
    auto *layout = new QHBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);

    m_mainRenderView = new VolumeRenderView(area, HXPerspectiveProjection);
    // Only the 3-D view is listed here; the panel's sections are added by volumeViews().
    m_renderViews = {m_mainRenderView};
    m_mainRenderView->setForm(this);

    m_mainRenderView->addPaintTool(new OrientationsPaintTool(m_mainRenderView));
    m_meshPaintTool = new MeshPaintTool(this);
    m_mainRenderView->addPaintTool(m_meshPaintTool);
    m_mainRenderView->addPaintTool(new MarkerPaintTool(m_mainRenderView, true));
    m_mainRenderView->addPaintTool(new Ruler3DPaintTool(m_mainRenderView, true, 2));
    m_mainRenderView->addPaintTool(new Ruler3DPaintTool(m_mainRenderView, true, -1));

    auto *orientation = new OrientationPanel(area);
    orientation->setView(m_mainRenderView);
    // Keeps the orientation panel turned the same way as the model in the main view.
    connect(m_mainRenderView, &VolumeRenderView::modelMatrixChanged, orientation, &OrientationPanel::onModelRotated);

    SeriesPanel *series = createSeriesPanel();
    layout->addWidget(orientation, 1);
    layout->addWidget(m_mainRenderView, 10);
    if (series)
        layout->addWidget(series, 1);
    return area;
}

void VolumeViewerForm::initialize()
{
    BaseVolumeViewerForm::initialize();
    // Performed after the base class has set itself up, so the form opens with the rotation tool
    // chosen.
    if (m_rotationToolAction)
        m_rotationToolAction->perform(true);
}

void VolumeViewerForm::onToolActivated(BaseControllerTool *tool)
{
    if (!tool || !m_mainRenderView)
        return;
    // A tool that draws nothing over the picture returns null here, and the view is then left as
    // it is.
    if (BasePaintTool *painter = tool->createPaintTool()) {
        m_mainRenderView->addPaintTool(painter);
        m_mainRenderView->refresh();
    }
}

void VolumeViewerForm::onToolDeactivated(BaseControllerTool *tool)
{
    if (!tool || !m_mainRenderView)
        return;
    // The painter added on activation is not remembered by the form, so it is found again by the
    // tool's id. The view is redrawn only when something was really removed.
    if (m_mainRenderView->removePaintTool(tool->id()))
        m_mainRenderView->refresh();
}

// Brings the form in line with the layers and the current phase. It can run more than once, so
// registering as editor and connecting to the models are both written to take effect a single
// time.
void VolumeViewerForm::initLayers()
{
    BaseVolumeViewerForm::initLayers();
    // Filled on the first call that finds models and kept until the destructor, so later calls do
    // not register again and each addEditor() is matched by one removeEditor().
    if (m_editedModels.isEmpty()) {
        for (const QVector<PixelDataHandle> &phases : layerHandles()) {
            for (const PixelDataHandle &handle : phases) {
                auto *model = static_cast<VolumeModel *>(handle.data());
                // The same model may stand under several phases or layers; counting it twice would
                // add two editors for one model. The list is short, so a plain search is enough.
                const bool held = std::any_of(m_editedModels.cbegin(), m_editedModels.cend(),
                                              [model](const PixelDataHandle &h) { return h.data() == model; });
                if (!model || held)
                    continue;
                model->addEditor();
                m_editedModels.append(handle);
            }
        }
    }
    for (VolumeRenderView *view : renderViews())
        view->setEditNoteShown(false);
    if (m_navigationPanel)
        for (MPRRenderView *view : m_navigationPanel->renderViews())
            view->setEditNoteShown(false);
    QVector<VolumeModel *> models;
    const QSharedPointer<Series> series = this->series();
    if (series) {
        const QVector<QVector<PixelDataHandle>> handles = layerHandles();
        for (int i = 0; i < handles.size(); ++i) {
            // Picks the layer's frame for the phase now shown, so the history and the sections
            // below concern that phase only.
            const int index = series->layerFrameIndex(i, 1, currentPhase());
            VolumeModel *model = layerModel(i, index);
            if (!model)
                continue;
            models.append(model);
            // The unique connection keeps a repeated call from connecting again, which would run
            // the slot several times for one change.
            connect(model, &VolumeModel::modelChanged, this, &VolumeViewerForm::onVolumeModelChanged,
                    Qt::UniqueConnection);
        }
    }
    // One model with something to undo or redo is enough to enable the action: with two layers
    // where only the second was cut, undo is enabled.
    bool canUndo = false;
    bool canRedo = false;
    for (VolumeModel *model : qAsConst(models)) {
        canUndo = canUndo || model->canUndoCut();
        canRedo = canRedo || model->canRedoCut();
    }
    // The sections show a single volume, that of the first layer which has a model. The window
    // level is set before the drawing, so the first picture already uses it.
    if (m_navigationPanel && !models.isEmpty()) {
        m_navigationPanel->setVolumeModel(models.first());
        if (renderConfigPanel())
            m_navigationPanel->setWindowLevel(renderConfigPanel()->effectiveWindowLevel());
        m_navigationPanel->renderNow();
    }
    if (m_undoAction)
        m_undoAction->setEnabled(canUndo);
    if (m_redoAction)
        m_redoAction->setEnabled(canRedo);
}

// Adds up points for each configuration and returns the id of the best. The result is 0 when there
// is no manager or when nothing scores above the starting -1.
int VolumeViewerForm::chooseRenderConfigId(const QString &modality, const QString &bodyPart)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!manager)
        return 0;
    int bestScore = -1;
    int bestId = 0;
    const QList<int> ids = manager->renderConfigIds();
    for (int id : ids) {
        const RenderConfig &config = manager->renderConfig(id);
        // The weights are powers of two, so between configurations of equal mode a match of the
        // modality (8) outweighs the VR tag, the body part and the type together (4 + 2 + 1 = 7).
        // For a CT series, one tagged CT and VR with type 1 gets 13, while one tagged VR and the
        // right body part with type 1 gets 7.
        int score = config.mode() == 4 ? -1 : 0;
        if (config.type() == 1)
            score += 1;
        if (config.hasTag(modality))
            score += 8;
        if (config.hasTag(QStringLiteral("VR")))
            score += 4;
        // A series without a body part gives no points here, instead of looking for an empty tag.
        if (!bodyPart.isEmpty() && config.hasTag(bodyPart))
            score += 2;
        // Strictly greater, so of equal scores the one met first stays; the order of
        // renderConfigIds() decides ties.
        if (score > bestScore) {
            bestScore = score;
            bestId = id;
        }
    }
    return bestId;
}

int VolumeViewerForm::defaultRenderConfigId()
{
    const QSharedPointer<Series> series = this->series();
    // Without a series both texts are empty, and the choice rests mostly on the VR tag and the
    // type.
    return chooseRenderConfigId(series ? series->modality() : QString(),
                                series ? series->bodyPartExamined() : QString());
}

void VolumeViewerForm::onLayerConfigApplied(VolumeRenderView *view, const RenderConfig &config,
                                            const WindowLevel &windowLevel, int layer)
{
    // The base class goes first and for any view; what follows concerns the main view alone.
    BaseVolumeViewerForm::onLayerConfigApplied(view, config, windowLevel, layer);
    if (!view || view != m_mainRenderView)
        return;
    // The sections follow the window of layer 0's configuration.
    if (layer == 0 && m_navigationPanel)
        m_navigationPanel->setWindowLevel(windowLevel);
    if (!m_mipAction)
        return;
    // The check mark only shows the view's state here: it must not run the
    // command, which would make a forced MIP the view's own method.
    const QSignalBlocker blocker(m_mipAction);
    // A configuration that itself asks for method 1 leaves the user nothing to switch, so the
    // action is shown checked and disabled. Otherwise it is enabled and follows the view's current
    // method.
    if (view->configRenderMethod() == 1) {
        m_mipAction->setChecked(true);
        m_mipAction->setEnabled(false);
    } else {
        m_mipAction->setEnabled(true);
        m_mipAction->setChecked(view->renderMethod() != 0);
    }
}

void VolumeViewerForm::onWindowLevelChanged()
{
    BaseVolumeViewerForm::onWindowLevelChanged();
}

void VolumeViewerForm::onSetMaxIPRenderAction(bool on)
{
    if (!m_mainRenderView)
        return;
    // The method is set before the configurations are applied again, so that applying them already
    // finds the new method in the view.
    m_mainRenderView->setRenderMethod(on ? 1 : 0);
    RenderConfigManager *manager = RenderConfigManager::instance();
    const QVector<int> ids = layerConfigIds();
    const QVector<WindowLevel> windows = layerWindowLevels();
    for (int i = 0; i < m_mainRenderView->volumeCount(); ++i) {
        // The lists may be shorter than the view's volume count; a layer without an entry in both
        // is passed over.
        if (!manager || i >= ids.size() || i >= windows.size())
            continue;
        // Local copies, because the view takes plain pointers: the manager's configuration and the
        // form's list of windows stay unchanged whatever is done through them.
        RenderConfig config = manager->renderConfig(ids[i]);
        WindowLevel windowLevel = windows[i];
        m_mainRenderView->applyRenderConfigs(&config, &windowLevel, i);
    }
    m_mainRenderView->refresh();
}

void VolumeViewerForm::onShowVolumeLabels(bool on)
{
    if (!m_mainRenderView)
        return;
    m_mainRenderView->setLabelsVisible(on);
    m_mainRenderView->refresh();
}

QMenu *VolumeViewerForm::contextMenu()
{
    auto *menu = new QMenu(this);
    addFormActionsToMenu(menu);
    // A null entry stands for a separator, so an action that has not been created also shows as
    // one.
    const QList<QAction *> entries = {m_rotationWidgetAction, m_scalingWidgetAction, m_shiftWidgetAction, nullptr,
                                      m_wlWidgetAction,       nullptr,               m_rulerWidgetAction,
                                      m_markersAction};
    for (QAction *entry : entries) {
        if (!entry)
            menu->addSeparator();
        else
            menu->addAction(entry);
    }
    // Closes the menu whichever of its actions is triggered, including those added by
    // addFormActionsToMenu().
    for (QAction *action : menu->actions())
        connect(action, &QAction::triggered, menu, &QMenu::hide);
    return menu;
}

void VolumeViewerForm::mousePressEvent(QMouseEvent *event)
{
    // Only the right button opens the menu; the other buttons go on to the base class.
    if (event->button() != Qt::RightButton) {
        BaseVolumeViewerForm::mousePressEvent(event);
        return;
    }
    QMenu *menu = contextMenu();
    if (!menu->isEmpty())
        DialogRunner::execMenu(menu, event->globalPos());
    // The menu is built anew for each click and has the form as parent, so without this they would
    // pile up until the form closes. Deleting it later lets pending events of its actions finish.
    menu->deleteLater();
}

void VolumeViewerForm::centerNavigationOnPoint(const QVector3D &point)
{
    if (m_navigationPanel)
        m_navigationPanel->centerOnPoint(point, 0);
}

void VolumeViewerForm::onRemoveBones()
{
    if (!m_mainRenderView)
        return;
    // The dialog works on a copy, so cancelling leaves the stored values as they were. The braces
    // fill the fields in order: threshold, bones, tissues.
    BoneRemovalOptions options{m_boneThreshold, m_growBones, m_growTissues};
    if (!askBoneRemovalOptions(this, &options))
        return;
    // The form keeps the last values for the next time the dialog opens.
    m_boneThreshold = options.threshold;
    m_growBones = options.growBones;
    m_growTissues = options.growTissues;
    removeBones(m_mainRenderView, options);
}

void VolumeViewerForm::onRemoveTable()
{
    // value(0) gives a default window when the form has no layers, where an index would be out of
    // range.
    if (m_mainRenderView)
        removeTable(m_mainRenderView, tableRemovalPlan(series().data(), layerWindowLevels().value(0)));
}
