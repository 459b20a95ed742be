#include "VolumeViewerForm.h"

#include "InvertedPolygonCutTool.h"
#include "MPRNavigationPanel.h"
#include "MarkerData.h"
#include "MarkerDefaults.h"
#include "MarkerTool.h"
#include "PolygonCutTool.h"
#include "SettingsStore.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"

#include <QAction>
#include <QColor>

// Cuts, undo and redo change voxels under each model's write lock, so a
// surface thread reading the same (possibly shared, cached) model never sees
// half a cut.

namespace {

// Layers that show the same cached model (a series fused with itself) hold
// one history: each step moves it once.
QVector<VolumeModel *> distinctModels(VolumeRenderView *view)
{
    QVector<VolumeModel *> models;
    for (int i = 0; i < view->volumeCount(); ++i) {
        VolumeModel *model = view->volumeModel(i);
        if (model && !models.contains(model))
            models.append(model);
    }
    return models;
}

} // namespace

void VolumeViewerForm::onPolygonCutToolFinished(BaseControllerTool *)
{
    if (m_mainRenderView && m_polygonCutTool)
        m_mainRenderView->cutVolumesByContour(m_polygonCutTool->polygon(), false);
}

void VolumeViewerForm::onInvertedPolygonCutToolFinished(BaseControllerTool *)
{
    if (m_mainRenderView && m_invertedPolygonCutTool)
        m_mainRenderView->cutVolumesByContour(m_invertedPolygonCutTool->polygon(), true);
}

void VolumeViewerForm::onUndoCut(bool)
{
    // The busy overlay does not stop a shortcut: no cut history moves while
    // an operation of the form runs on its models.
    if (!m_mainRenderView || isAsyncOperationRunning())
        return;
    for (VolumeModel *model : distinctModels(m_mainRenderView))
        model->undoCut();
}

void VolumeViewerForm::onRedoCut(bool)
{
    if (!m_mainRenderView || isAsyncOperationRunning())
        return;
    for (VolumeModel *model : distinctModels(m_mainRenderView))
        model->redoCut();
}

void VolumeViewerForm::onVolumeModelChanged()
{
    if (!m_mainRenderView)
        return;
    VolumeModel *model = m_mainRenderView->volumeModel(0);
    if (m_undoAction)
        m_undoAction->setEnabled(model && model->canUndoCut());
    if (m_redoAction)
        m_redoAction->setEnabled(model && model->canRedoCut());
    m_mainRenderView->refresh();
    if (m_navigationPanel)
        m_navigationPanel->renderNow();
}

void VolumeViewerForm::onMarkerToolActivated(BaseControllerTool *tool)
{
    if (auto *marker = qobject_cast<MarkerTool *>(tool))
        marker->setActiveRenderView(m_mainRenderView);
}

void VolumeViewerForm::removeAllMarkers()
{
    if (!m_mainRenderView)
        return;
    for (int i = 0; i < m_mainRenderView->volumeCount(); ++i) {
        VolumeModel *model = m_mainRenderView->volumeModel(i);
        if (!model)
            return;
        model->markerData()->clear();
    }
    m_mainRenderView->refreshOverlay();
}

void VolumeViewerForm::setDefaultMarkerProperties()
{
    editDefaultMarkerProperties(this);
}
