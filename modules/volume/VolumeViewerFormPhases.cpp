// Phases of the volume form: the slider swaps each layer's cached model,
// the player steps by wall-clock time through the shared cine rules.
#include "VolumeViewerForm.h"

#include "CinePlayerSteps.h"
#include "Series.h"
#include "TimerWidget.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"

#include <QAbstractSlider>
#include <QAction>

// Compares frame indices layer by layer: a layer whose index is the same in both phases keeps its
// model and its connection. For the others the modelChanged connection moves from the old model to
// the new one, so edits to a phase no longer shown stop refreshing the view. Undo and redo are
// enabled when at least one swapped-in model has a step to offer.
void VolumeViewerForm::onPhaseChanged(int phase)
{
    const int current = currentPhase();
    if (phase == current)
        return;
    bool canUndo = false;
    bool canRedo = false;
    if (const QSharedPointer<Series> series = this->series()) {
        for (int i = 0; i < series->layerCount(); ++i) {
            const int newIndex = series->layerFrameIndex(i, 1, phase);
            const int oldIndex = series->layerFrameIndex(i, 1, current);
            if (newIndex == oldIndex)
                continue;
            VolumeModel *model = layerModel(i, newIndex);
            // A phase without a model keeps the one shown rather than an empty layer.
            if (!model)
                continue;
            if (VolumeModel *old = layerModel(i, oldIndex))
                disconnect(old, &VolumeModel::modelChanged, this, &VolumeViewerForm::onVolumeModelChanged);
            // One model can serve two layers; the unique connection keeps a single change from
            // calling the slot twice.
            connect(model, &VolumeModel::modelChanged, this, &VolumeViewerForm::onVolumeModelChanged,
                    Qt::UniqueConnection);
            if (m_mainRenderView)
                m_mainRenderView->setVolume(model, i);
            canUndo = canUndo || model->canUndoCut();
            canRedo = canRedo || model->canRedoCut();
        }
    }
    setCurrentPhase(phase);
    if (m_undoAction)
        m_undoAction->setEnabled(canUndo);
    if (m_redoAction)
        m_redoAction->setEnabled(canRedo);
    if (m_mainRenderView)
        m_mainRenderView->refresh();
}

void VolumeViewerForm::onBeforePhasePlayerStart()
{
    if (!m_phaseSlider)
        return;
    const int minimum = m_phaseSlider->minimum();
    const int groups = m_phaseSlider->maximum() - minimum + 1;
    // phaseBeforeStart is given a zero-based phase, so the minimum is taken off and put back: with
    // a range of 1 to 10 and a value of 4 it gets phase 3 of 10 groups.
    m_phaseSlider->setValue(minimum + CinePlayerSteps::phaseBeforeStart(m_phaseSlider->value() - minimum, groups));
}

void VolumeViewerForm::onPhasePlayerStart()
{
    // Playback is timed from this moment; onPhasePlayerTimeout hands the tick to phaseStep.
    m_lastPhaseTick = CinePlayerSteps::now();
}

void VolumeViewerForm::onPhasePlayerTimeout()
{
    if (!m_phasePlayer || !m_phaseSlider)
        return;
    const QSharedPointer<Series> series = this->series();
    if (!series)
        return;
    const CineStep step = CinePlayerSteps::phaseStep(m_lastPhaseTick, m_phasePlayer->framesPerSecond(),
                                                     currentPhase(), series->groupCount(1),
                                                     m_phasePlayer->isLooped());
    // A timeout that comes before the next phase is due leaves the slider alone.
    if (!step.due)
        return;
    // Stopping does not skip the move: the last target still reaches the slider.
    if (step.stop)
        m_phasePlayer->stop();
    m_phaseSlider->setValue(step.target);
}
