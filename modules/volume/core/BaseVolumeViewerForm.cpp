/*
 * Carries a 3-D form from a chosen series to drawn volumes. setFormObjects() records the study and
 * series, initialize() starts the loader, and onAsyncOperationCompleted() takes its volume
 * handles, sets up the layers and passes phase 0 to the views once. Background renders for a
 * container change share the same completion slot; one that arrives while another operation runs
 * waits in m_pendingRenderFrameThread. The views hold plain pointers to models that m_layerHandles
 * keeps in the cache, so the handles must outlast their use by the views.
 */
#include "BaseVolumeViewerForm.h"

#include "DialogRunner.h"
#include "DicomFileEvents.h"
#include "SavedFileWork.h"
#include "FormThread.h"
#include "Halvex.h"
#include "LayerConfigRequest.h"
#include "LoadVolumeForSeriesThread.h"
#include "Matrix4d.h"
#include "PixelDataCache.h"
#include "RenderConfigManager.h"
#include "RenderConfigSelectPanel.h"
#include "RenderFrameThread.h"
#include "Series.h"
#include "SeriesPanel.h"
#include "SeriesWindowAtHand.h"
#include "SliceList.h"
#include "Study.h"
#include "StudyFormObject.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"

#include <QAbstractSlider>
#include <QAction>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

BaseVolumeViewerForm::BaseVolumeViewerForm(int frameIndex, QWidget *parent, Qt::WindowFlags flags)
    : Form(frameIndex, parent, flags)
{
    connect(DicomFileEvents::instance(), &DicomFileEvents::fileSaved, this, &BaseVolumeViewerForm::onDicomFileSaved);
}

BaseVolumeViewerForm::~BaseVolumeViewerForm()
{
    // A render still waiting was never started, so the form owns it and deletes it here.
    delete m_pendingRenderFrameThread;
    qDeleteAll(m_pendingLayerConfigs);
    m_pendingLayerConfigs.clear();
    // Releasing the handles lets the cache evict the volumes once no other
    // form holds them; volumes of files rewritten since go at once.
    QVector<PixelDataCacheKey> stale;
    // The keys are copied while the handles still lead to their entries; after the clear below
    // they could not be found.
    if (m_filesChanged) {
        for (const QVector<PixelDataHandle> &phases : qAsConst(m_layerHandles)) {
            for (const PixelDataHandle &handle : phases) {
                if (handle.entry())
                    stale.append(handle.entry()->key());
            }
        }
    }
    m_layerHandles.clear();
    // Once the views, which point at the models until they are destroyed
    // after this body, are gone.
    if (!stale.isEmpty() && QCoreApplication::instance()) {
        // The timer belongs to the application and the keys are captured by value, because the
        // form no longer exists when the lambda runs.
        QTimer::singleShot(0, QCoreApplication::instance(), [stale] {
            if (PixelDataCache *cache = PixelDataCache::instance()) {
                for (const PixelDataCacheKey &key : stale)
                    cache->discard(key);
            }
        });
    }
}

// The views keep drawing the volumes as they were read: they say so instead
// of showing what the files no longer hold. A form opened again reads the
// files as saved.
void BaseVolumeViewerForm::onDicomFileSaved(const QString &filePath)
{
    // The shared pointer captured below keeps the series alive during the background work, even if
    // the study drops it meanwhile.
    const QSharedPointer<Series> found = series();
    if (!found)
        return;
    // The records read the file again off the GUI thread.
    SavedFileWork::run(
        this, [found, filePath] { return found->forgetFile(filePath); },
        [this](bool held) {
            if (!held)
                return;
            // Makes the destructor discard these volumes from the cache instead of leaving them
            // for the next form.
            m_filesChanged = true;
            const QString text = tr("The files of this series were changed and saved.\n"
                                    "Open the series again to see them as they are now.");
            for (VolumeRenderView *view : volumeViews())
                view->setMessageText(text);
        },
        SavedFileWork::seriesKey(found.data(), filePath));
}

QSharedPointer<Series> BaseVolumeViewerForm::series() const
{
    // Null before setFormObjects() has set a study, so callers test the result.
    return m_study ? m_study->series(m_seriesUID) : QSharedPointer<Series>();
}

VolumeModel *BaseVolumeViewerForm::layerModel(int layer, int phase) const
{
    // Before loading completes the handle list is empty, so each request gives null. The pointer
    // returned is borrowed from the handle, and the cast relies on the loader having stored volume
    // models.
    if (layer < 0 || layer >= m_layerHandles.size() || phase < 0 || phase >= m_layerHandles[layer].size())
        return nullptr;
    return static_cast<VolumeModel *>(m_layerHandles[layer][phase].data());
}

void BaseVolumeViewerForm::setFormObjects(const SharedFormObjectsList &objects)
{
    // The size is tested first because first() needs a non-empty list. Anything but a single
    // object of the right type leaves the form's study and series as they were.
    if (objects.size() != 1 || !objects.first()
        || !objects.first()->typeNames().contains(QStringLiteral("DCM_IMAGE_FORM_OBJECT"))) {
        return;
    }
    auto *object = qobject_cast<StudyFormObject *>(objects.first().data());
    if (!object)
        return;
    m_study = object->study();
    m_seriesUID = object->seriesUID();
    m_sourceInfo = object->sourceInfo();
    setTabToolTip(tr("Patient: ") + (m_study ? m_study->formattedPatientName() : QString()));
}

void BaseVolumeViewerForm::initialize()
{
    const QSharedPointer<Series> found = series();
    if (!found)
        return;
    // A window that would need a header read or a frame decoded is the
    // loader's to find, first.
    WindowLevel windowLevel(0, 0, 0);
    const bool atHand = seriesWindowAtHand(found.data(), &windowLevel);
    if (atHand)
        showSeriesWindow(windowLevel);
    prepareForLoading();
    auto *loader = new LoadVolumeForSeriesThread;
    loader->setSeries(found);
    // Connected before the thread starts, so the signal cannot be missed. When the window was at
    // hand the loader is not asked to look for it.
    if (!atHand) {
        loader->setFindsSeriesWindow(true);
        connect(loader, &LoadVolumeForSeriesThread::seriesWindowFound, this,
                &BaseVolumeViewerForm::onSeriesWindowFound);
    }
    // A loader that could not be started is still owned here.
    if (!startAsyncOperation(loader))
        delete loader;
}

void BaseVolumeViewerForm::onSeriesWindowFound()
{
    auto *loader = qobject_cast<LoadVolumeForSeriesThread *>(sender());
    WindowLevel windowLevel;
    // The flag keeps a window already shown from being replaced. onAsyncOperationCompleted() makes
    // the same test, so the window is shown once whichever of the two slots runs first.
    if (!m_seriesWindowShown && loader && loader->seriesWindow(&windowLevel))
        showSeriesWindow(windowLevel);
}

void BaseVolumeViewerForm::showSeriesWindow(const WindowLevel &windowLevel)
{
    m_seriesWindowShown = true;
    // The panel is optional; the views' texts are updated with or without it.
    if (m_renderConfigPanel)
        m_renderConfigPanel->setRecommendedWindowLevel(windowLevel);
    updateInfoTemplates(windowLevel);
}

WindowLevel BaseVolumeViewerForm::layerSeriesWindow(int layer) const
{
    return layer >= 0 && layer < m_layerSeriesWindows.size() ? m_layerSeriesWindows[layer] : WindowLevel();
}

void BaseVolumeViewerForm::prepareForLoading()
{
}

void BaseVolumeViewerForm::onAsyncOperationCompleted()
{
    // Both loaders and frame renders end in this slot, and the casts tell them apart. What is
    // needed from the thread is copied out before the base class handles the completion; it is not
    // used after that.
    auto *finished = qobject_cast<FormThread *>(sender());
    auto *loader = qobject_cast<LoadVolumeForSeriesThread *>(finished);
    bool loaded = false;
    QString keptOriginals;
    if (loader) {
        m_layerHandles = loader->layerHandles();
        m_layerSeriesWindows = loader->layerDefaultWindows();
        WindowLevel windowLevel;
        if (!m_seriesWindowShown && loader->seriesWindow(&windowLevel))
            showSeriesWindow(windowLevel);
        const QString error = loader->errorText();
        // With an error loaded stays false, so the views show the text and the hand-over below is
        // skipped.
        if (!error.isEmpty()) {
            for (VolumeRenderView *view : qAsConst(m_renderViews))
                view->setMessageText(error);
        } else {
            loaded = true;
            keptOriginals = loader->keptOriginalsText();
        }
    }
    // Lets canClose() pass again; the end of a loader leaves the mark alone.
    if (finished && finished == m_runningRenderFrameThread)
        m_runningRenderFrameThread.clear();

    Form::onAsyncOperationCompleted();

    const QSharedPointer<Series> found = series();
    // The flag lets the hand-over run once; later completions, such as frame renders, skip it.
    if (loaded && !m_volumesReady && found) {
        m_volumesReady = true;
        initLayers();
        if (m_renderConfigPanel)
            m_renderConfigPanel->setCurrentConfigId(defaultRenderConfigId());
        const int layers = found->layerCount();
        for (VolumeRenderView *view : qAsConst(m_renderViews)) {
            // State 1 spans the hand-over of all layers, and the view goes back to 0 before
            // refresh().
            view->setRenderState(1);
            view->setVolumeCount(layers);
            for (int layer = 0; layer < layers; ++layer) {
                view->setVolume(layerModel(layer, 0), layer);
                // Layer 0 takes its configuration and window from the panel and needs no matrix,
                // since the other layers are mapped into its space.
                if (layer == 0) {
                    if (m_renderConfigPanel) {
                        queueLayerConfig(view, m_renderConfigPanel->currentRenderConfig(),
                                         m_renderConfigPanel->effectiveWindowLevel(), 0);
                    }
                    continue;
                }
                double matrix[16];
                // When no matrix can be worked out, for example because a model is missing, the
                // view's layer matrix is left as it is.
                if (layerMatrix(layer, matrix))
                    view->setLayerMatrix(layer, matrix);
                RenderConfig config;
                if (RenderConfigManager *manager = RenderConfigManager::instance())
                    config = manager->renderConfig(found->layerConfigIndex(layer));
                WindowLevel windowLevel;
                // The layer's own window comes first; if it is missing or invalid, the default the
                // loader found is used. initLayers() follows the same rule, so the stored windows
                // agree with those queued here.
                if (!found->layerWindowLevel(layer, windowLevel) || !windowLevel.isValid())
                    windowLevel = layerSeriesWindow(layer);
                queueLayerConfig(view, config, windowLevel, layer);
            }
            view->requestRender();
            view->setRenderState(0);
            view->refresh();
        }
    }

    // Started only after the views have their volumes. The member is cleared first, so the
    // destructor cannot delete a thread that is running.
    if (m_pendingRenderFrameThread) {
        FormThread *thread = m_pendingRenderFrameThread;
        m_pendingRenderFrameThread = nullptr;
        if (startAsyncOperation(thread))
            m_runningRenderFrameThread = thread;
        else
            delete thread;
    }

    // Shown, with a word that some of its slices may be half new, half old.
    if (!keptOriginals.isEmpty()) {
        // Delayed until this slot has returned, because the message box runs its own event loop.
        // With the form as context, the call is dropped if the form is destroyed first.
        QTimer::singleShot(0, this, [this, keptOriginals] {
            QMessageBox box(QMessageBox::Warning, tr("Warning"), keptOriginals, QMessageBox::Ok, this);
            DialogRunner::exec(&box);
        });
    }
}

void BaseVolumeViewerForm::initLayers()
{
    checkSliceSpacing();
    const QSharedPointer<Series> found = series();
    if (!found)
        return;
    const int layers = found->layerCount();
    // The three lists are indexed by layer and must keep the same length.
    m_layerConfigIds.resize(layers);
    m_layerWindowLevels.resize(layers);
    m_defaultLayerWindowLevels.resize(layers);
    for (int i = 0; i < layers; ++i) {
        Series *layerSeries = found->layer(i);
        if (m_seriesPanel && layerSeries)
            m_seriesPanel->addLayer(layerSeries->seriesDescription(), layerSeries->thumbnail());
        int id = found->layerConfigIndex(i);
        // A negative index means the layer brings no configuration of its own: the panel's current
        // one is taken, or 0 without a panel.
        if (id < 0)
            id = m_renderConfigPanel ? m_renderConfigPanel->currentConfigId() : 0;
        m_layerConfigIds[i] = id;
        WindowLevel windowLevel;
        if (!found->layerWindowLevel(i, windowLevel) || !windowLevel.isValid())
            windowLevel = layerSeriesWindow(i);
        m_layerWindowLevels[i] = windowLevel;
        m_defaultLayerWindowLevels[i] = windowLevel;
    }
    if (m_seriesPanel)
        m_seriesPanel->setCurrentRow(0);
    const int phases = found->groupCount(SliceList::SpatialSequence);
    if (phases > 1) {
        if (m_phaseSliderAction)
            m_phaseSliderAction->setVisible(true);
        if (m_phasePlayerAction)
            m_phasePlayerAction->setVisible(true);
        if (m_phaseSlider) {
            m_phaseSlider->setMinimum(0);
            // Phases count from 0, so five phases give a slider from 0 to 4. With a single phase
            // the slider and its actions are left as the subclass built them.
            m_phaseSlider->setMaximum(phases - 1);
            m_phaseSlider->setSingleStep(1);
            m_phaseSlider->setPageStep(1);
        }
    }
    if (m_layersAction)
        m_layersAction->setVisible(layers > 1);
}

bool BaseVolumeViewerForm::layerMatrix(int layer, double out[16]) const
{
    if (!out || !series())
        return false;
    VolumeModel *first = layerModel(0, 0);
    VolumeModel *other = layerModel(layer, 0);
    // On failure out is not written, so callers must test the result before using it.
    if (!first || !other || !first->volume() || !other->volume())
        return false;
    double v0[16], vl[16], w0[16], wl[16], t[16];
    hxGetVolumeVoxelMatrix(first->volume(), v0);
    hxGetVolumeVoxelMatrix(other->volume(), vl);
    first->worldToVoxelMatrix(w0);
    other->worldToVoxelMatrix(wl);
    series()->layerTransform(layer, t);
    // Layer 0's chain runs world to voxel, then voxel to model; toFirst undoes the same chain for
    // the other layer before applying it.
    const Matrix4d worldToModel = Matrix4d(v0) * Matrix4d(w0);
    const Matrix4d toFirst = worldToModel * Matrix4d(wl).inverted() * Matrix4d(vl).inverted();
    // The registration is given in world coordinates, so it is wrapped to act in layer 0's model
    // space. With identity voxel matrices, layer 0 at the origin, the other layer at x = 10 and a
    // registration shift of 2, model point x = 0 goes to 10 and then to 12.
    const Matrix4d registration = worldToModel * Matrix4d(t) * worldToModel.inverted();
    hxMatrixMultiply(out, registration.data(), toFirst.data());
    return true;
}

FormThread *BaseVolumeViewerForm::createRenderFrameThread()
{
    // Made without a parent: the caller must start it, keep it or delete it.
    auto *thread = new RenderFrameThread;
    thread->setRenderViews(m_renderViews);
    return thread;
}

void BaseVolumeViewerForm::aboutToChangeContainer()
{
    Form::aboutToChangeContainer();
    FormThread *thread = createRenderFrameThread();
    if (!thread)
        return;
    if (isAsyncOperationRunning()) {
        // Only the latest request is kept, so two container changes during loading lead to one
        // render afterwards.
        delete m_pendingRenderFrameThread;
        m_pendingRenderFrameThread = thread;
        return;
    }
    if (startAsyncOperation(thread))
        m_runningRenderFrameThread = thread;
    else
        delete thread;
}

bool BaseVolumeViewerForm::canClose()
{
    // The guarded pointer turns null by itself when the thread object is destroyed, so a deleted
    // thread does not block closing.
    if (m_runningRenderFrameThread)
        return false;
    return Form::canClose();
}

void BaseVolumeViewerForm::showLayerPanel(bool shown)
{
    if (m_seriesPanel)
        m_seriesPanel->setVisible(shown);
}

SeriesPanel *BaseVolumeViewerForm::createSeriesPanel()
{
    m_seriesPanel = new SeriesPanel(this);
    m_seriesPanel->setFixedWidth(250);
    // Stays hidden until showLayerPanel(true); initLayers() fills it whether or not it is visible.
    m_seriesPanel->hide();
    // onLayerSelected() is virtual, so a subclass override receives the signal through this
    // connection.
    connect(m_seriesPanel, &SeriesPanel::layerSelected, this, &BaseVolumeViewerForm::onLayerSelected);
    return m_seriesPanel;
}
