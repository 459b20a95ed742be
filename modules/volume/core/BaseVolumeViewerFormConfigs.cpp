// Per-layer render configurations and windows, the views' information texts,
// the configuration editor's preview object and the render settings dialog.
#include "BaseVolumeViewerForm.h"

#include "DicomInfoTemplate.h"
#include "FormManager.h"
#include "Halvex.h"
#include "ImageFrameInfo.h"
#include "LayerConfigRequest.h"
#include "RenderConfigFormObject.h"
#include "RenderConfigManager.h"
#include "RenderConfigPresets.h"
#include "RenderConfigSelectPanel.h"
#include "RenderSettingsDialog.h"
#include "Series.h"
#include "SliceList.h"
#include "Study.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"

#include <memory>

// Builds the panel with this form as Qt parent, so it is deleted with the form. The slots wired
// here also test m_renderConfigPanel for null, since they can run before the panel is made.
RenderConfigSelectPanel *BaseVolumeViewerForm::createRenderConfigPanel()
{
    m_renderConfigPanel = new RenderConfigSelectPanel(this);
    m_renderConfigPanel->setWindowLevelByType(false);
    // The first preview object goes in before the connections below exist, so nothing the panel
    // emits up to here reaches the form's slots.
    m_renderConfigPanel->setPreviewObject(createConfigPreviewObject());
    connect(m_renderConfigPanel, &RenderConfigSelectPanel::configIndexChanged, this,
            &BaseVolumeViewerForm::onConfigIndexChanged);
    connect(m_renderConfigPanel, &RenderConfigSelectPanel::currentConfigChanged, this,
            &BaseVolumeViewerForm::onRenderConfigUpdated);
    connect(m_renderConfigPanel, &RenderConfigSelectPanel::windowLevelChanged, this,
            &BaseVolumeViewerForm::onWindowLevelChanged);
    connect(m_renderConfigPanel, &RenderConfigSelectPanel::previewObjectRequest, this,
            &BaseVolumeViewerForm::onConfigPreviewObjectRequest);
    return m_renderConfigPanel;
}

// Puts off a configuration until paintEvent instead of applying it at once. Repeated changes to
// one view and layer between two paints overwrite each other, so only the last is applied. The
// view is held as a plain pointer and must live until that paint.
void BaseVolumeViewerForm::queueLayerConfig(VolumeRenderView *view, const RenderConfig &config,
                                            const WindowLevel &windowLevel, int layer)
{
    RenderConfig used = config;
    // A WindowType configuration, a layer outside the list or a layer with no valid default window
    // passes through unchanged.
    if (config.type() != RenderConfig::WindowType && layer >= 0 && layer < m_defaultLayerWindowLevels.size()
        && m_defaultLayerWindowLevels[layer].isValid()) {
        // The copy holds positions in the layer's default window: read as an
        // absolute configuration they would be taken for densities.
        used = config.forWindowLevel(m_defaultLayerWindowLevels[layer]);
        // The type is set on the copy alone, so it agrees with the converted positions while the
        // caller's configuration stays as it was.
        used.setType(RenderConfig::WindowType);
    }
    // A waiting request is overwritten where it stands and keeps its place in the order. No new
    // update() is needed, as the one made when it was appended is still due.
    for (LayerConfigRequest *request : qAsConst(m_pendingLayerConfigs)) {
        if (request->view == view && request->layer == layer) {
            request->config = used;
            request->windowLevel = windowLevel;
            return;
        }
    }
    auto *request = new LayerConfigRequest;
    request->view = view;
    request->layer = layer;
    request->config = used;
    request->windowLevel = windowLevel;
    m_pendingLayerConfigs.append(request);
    // Qt merges several update() calls into one paint event, so queuing for many views costs one
    // pass.
    update();
}

void BaseVolumeViewerForm::paintEvent(QPaintEvent *event)
{
    // The list is taken over and emptied before anything is applied. A request queued while a
    // configuration is being applied then lands in the fresh list for the next paint, not among
    // the objects deleted below.
    const QList<LayerConfigRequest *> requests = m_pendingLayerConfigs;
    m_pendingLayerConfigs.clear();
    for (LayerConfigRequest *request : requests) {
        request->view->applyRenderConfigs(&request->config, &request->windowLevel, request->layer);
        onLayerConfigApplied(request->view, request->config, request->windowLevel, request->layer);
    }
    qDeleteAll(requests);
    // The base class paints last, after the views have received their configurations.
    Form::paintEvent(event);
}

// Hook that paintEvent calls after each request has been applied, with the values that were used.
// It does nothing here.
void BaseVolumeViewerForm::onLayerConfigApplied(VolumeRenderView *, const RenderConfig &, const WindowLevel &,
                                                int)
{
}

void BaseVolumeViewerForm::onLayerSelected(int layer)
{
    // The layer is stored before the panel is touched: the slots that answer the panel's signals
    // index their lists with m_currentLayer and must find the new layer there.
    m_currentLayer = layer;
    if (series() && layer >= 0 && layer < m_layerConfigIds.size() && layer < m_layerWindowLevels.size()
        && m_renderConfigPanel) {
        m_renderConfigPanel->setCurrentConfigId(m_layerConfigIds[layer]);
        m_renderConfigPanel->setWindowLevel(m_layerWindowLevels[layer]);
    }
    // Runs even when the layer is outside the lists; the slot makes its own checks for the series
    // and the panel.
    onConfigPreviewObjectRequest();
}

void BaseVolumeViewerForm::onConfigIndexChanged(int id)
{
    if (!m_renderConfigPanel)
        return;
    const QSharedPointer<Series> found = series();
    const bool hasId = m_currentLayer >= 0 && m_currentLayer < m_layerConfigIds.size();
    // Choosing the id the layer already has queues nothing. This also ends the round trip when
    // onLayerSelected shows the stored id in the panel.
    if (found && found->layerCount() > 0 && hasId && m_layerConfigIds[m_currentLayer] == id)
        return;
    const WindowLevel windowLevel = m_renderConfigPanel->effectiveWindowLevel();
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!manager || !manager->containsRenderConfig(id)) {
        // The stored id is kept: the configuration may come back.
        const RenderConfig grey = createGreyLevelConfig(false);
        for (VolumeRenderView *view : qAsConst(m_renderViews))
            queueLayerConfig(view, grey, windowLevel, m_currentLayer);
        return;
    }
    const RenderConfig config = manager->renderConfig(id);
    for (VolumeRenderView *view : qAsConst(m_renderViews))
        queueLayerConfig(view, config, windowLevel, m_currentLayer);
    // The id is stored only for a configuration the manager knows. With id 4 stored and 7 chosen,
    // the views are queued with 7 and then 7 replaces 4.
    if (hasId)
        m_layerConfigIds[m_currentLayer] = id;
}

// Takes the configuration from the panel and not from the manager, so edits made there reach the
// views. The layer's stored id is not changed.
void BaseVolumeViewerForm::onRenderConfigUpdated()
{
    if (!m_renderConfigPanel)
        return;
    const RenderConfig config = m_renderConfigPanel->currentRenderConfig();
    const WindowLevel windowLevel = m_renderConfigPanel->effectiveWindowLevel();
    for (VolumeRenderView *view : qAsConst(m_renderViews))
        queueLayerConfig(view, config, windowLevel, m_currentLayer);
}

void BaseVolumeViewerForm::onWindowLevelChanged()
{
    if (!series() || !m_renderConfigPanel)
        return;
    WindowLevel windowLevel = m_renderConfigPanel->windowLevel();
    if (m_currentLayer >= 0 && m_currentLayer < m_layerWindowLevels.size()) {
        // An invalid window from the panel stands for the layer's default, which is then both
        // stored and shown in the texts.
        if (!windowLevel.isValid() && m_currentLayer < m_defaultLayerWindowLevels.size())
            windowLevel = m_defaultLayerWindowLevels[m_currentLayer];
        m_layerWindowLevels[m_currentLayer] = windowLevel;
    }
    updateInfoTemplates(windowLevel);
    // The window travels to the views together with the panel's current configuration, since a
    // queued request holds both.
    onRenderConfigUpdated();
}

// Rebuilds the four corner texts from the series and gives the same ones to each render view.
// Without a series or a template the old texts stay.
void BaseVolumeViewerForm::updateInfoTemplates(const WindowLevel &windowLevel)
{
    const QSharedPointer<Series> found = series();
    if (!found)
        return;
    std::unique_ptr<DicomInfoTemplate> info(createDicomInfoTemplate(QStringLiteral("VOLUME")));
    if (!info)
        return;
    // The casts drop the fraction toward zero: width 350.7 is passed as 350 and center -40.5 as
    // -40.
    info->setWindowLevel(int(windowLevel.width()), int(windowLevel.center()));
    const ImageFrameInfo frame;
    const QStringList topLeft = info->topLeftLines(found.data(), frame);
    QStringList topRight = info->topRightLines(found.data(), frame);
    const QStringList bottomLeft = info->bottomLeftLines(found.data(), frame);
    const QStringList bottomRight = info->bottomRightLines(found.data(), frame);
    // The line is added only for a positive parameter, printed with up to six significant digits.
    if (windowLevel.parameter() > 0.0)
        topRight.append(tr("Density gradient threshold: %1").arg(windowLevel.parameter(), 0, 'g', 6));
    for (VolumeRenderView *view : qAsConst(m_renderViews)) {
        view->setTopLeftText(topLeft);
        view->setTopRightText(topRight);
        view->setBottomLeftText(bottomLeft);
        view->setBottomRightText(bottomRight);
    }
}

void BaseVolumeViewerForm::onConfigPreviewObjectRequest()
{
    const QSharedPointer<Series> found = series();
    if (!found || !m_renderConfigPanel)
        return;
    auto *object = new RenderConfigFormObject;
    object->setMonitorIndex(frameIndex());
    object->setStudy(m_study);
    object->setObjectType(0);
    const int layer = m_currentLayer;
    Series *layerSeries = found->layer(layer);
    // If the layer has no series or lies outside the lists, the object still goes to the panel,
    // with only monitor, study and type set.
    if (layerSeries && layer >= 0 && layer < m_layerConfigIds.size() && layer < m_layerWindowLevels.size()) {
        VolumeModel *model = layerModel(layer, 0);
        const SliceList slices(layerSeries, 0, model ? model->slicesMode() : 3);
        const QSharedPointer<Study> layerStudy = layerSeries->study();
        // A layer's series can belong to another study than the form's. The object must then name
        // that study, because the series UID set next belongs to it.
        if (layerStudy && layerStudy != m_study)
            object->setStudy(layerStudy);
        object->setSeriesUID(layerSeries->seriesInstanceUid());
        object->setImageIdx(slices.frameRef(0));
        object->setConfigIdx(m_layerConfigIds[layer]);
        const WindowLevel recommended = layerSeriesWindow(layer);
        // An invalid window is not passed on, so it does not replace the panel's earlier
        // recommendation.
        if (recommended.isValid())
            m_renderConfigPanel->setRecommendedWindowLevel(recommended);
    }
    m_renderConfigPanel->setPreviewObject(object);
}

// Builds the panel's starting preview from layer 0 and configuration 0. The series UID comes from
// the form's own field, so it is set even when the series is not found; only the image reference
// is then left out.
RenderConfigFormObject *BaseVolumeViewerForm::createConfigPreviewObject() const
{
    auto *object = new RenderConfigFormObject;
    object->setStudy(m_study);
    object->setSeriesUID(m_seriesUID);
    const QSharedPointer<Series> found = series();
    if (found) {
        VolumeModel *model = layerModel(0, 0);
        const SliceList slices(found.data(), 0, model ? model->slicesMode() : 1);
        object->setImageIdx(slices.frameRef(0));
    }
    object->setMonitorIndex(frameIndex());
    object->setConfigIdx(0);
    object->setObjectType(0);
    return object;
}

void BaseVolumeViewerForm::onRenderSettings()
{
    // One dialog at a time, and none without the main view, which supplies the starting rates and
    // receives the changes.
    if (RenderSettingsDialog::isOpen() || !m_mainRenderView)
        return;
    // Stays 0 when the view has no context to ask.
    int deviceType = 0;
    if (HXContext *context = m_mainRenderView->context())
        deviceType = hxGetDeviceType(hxGetLayerDevice(context, 0));
    auto *dialog = new RenderSettingsDialog(deviceType, m_mainRenderView->staticFps(),
                                            m_mainRenderView->dynamicFps(), this);
    m_renderSettingsDialog = dialog;
    // Switching to another tab closes the dialog. Qt drops the connection when either object is
    // destroyed.
    if (FormManager *manager = formManager())
        connect(manager, &QTabWidget::currentChanged, dialog, &QWidget::close);
    // Connected before show(), so the first change the user makes already reaches the view.
    connectRenderSettingsDialog(dialog);
    dialog->show();
}

// Needs a main view that is not null, which onRenderSettings has checked.
void BaseVolumeViewerForm::connectRenderSettingsDialog(RenderSettingsDialog *dialog)
{
    // The main view's target rates follow the dialog's sliders.
    connect(dialog, &RenderSettingsDialog::staticQualityChanged, m_mainRenderView,
            &VolumeRenderView::setStaticFps);
    connect(dialog, &RenderSettingsDialog::dynamicQualityChanged, m_mainRenderView,
            &VolumeRenderView::setDynamicFps);
}
