// Warnings about layers and phases whose slices are not evenly spaced.
#include "BaseVolumeViewerForm.h"

#include "DialogRunner.h"
#include "Series.h"
#include "SliceList.h"
#include "VolumeModel.h"

#include <QMessageBox>
#include <QPair>
#include <QPushButton>

// Works in two passes: the first collects the uneven layers and phases, the second shows a warning
// for each. The result depends on the first pass alone, so dismissing the warnings does not turn
// it into true.
bool BaseVolumeViewerForm::checkSliceSpacing()
{
    // Each pair is a layer and a phase, both counted from 0.
    QList<QPair<int, int>> problems;
    for (int layer = 0; layer < m_layerHandles.size(); ++layer) {
        for (int phase = 0; phase < m_layerHandles[layer].size(); ++phase) {
            const QSharedPointer<Series> found = series();
            Series *layerSeries = found ? found->layer(layer) : nullptr;
            VolumeModel *model = layerModel(layer, phase);
            // A phase with no series or no model cannot be judged and does not count as a problem.
            if (!layerSeries || !model)
                continue;
            const int mode = model->slicesMode();
            const SliceList slices(layerSeries, phase, mode);
            const QPair<int, int> used = slices.usedRange();
            // In mode 2 the test is whether slices were left out: a used range of 3 to 40 holds 38
            // slices, which is a problem if the phase has 45 frames. Other modes ask whether the
            // distances are uniform.
            const bool problem = mode != 2 ? !slices.isUniform()
                                           : used.second - used.first + 1
                                                 != layerSeries->frameCount(SliceList::SpatialSequence, phase);
            if (problem)
                problems.append(qMakePair(layer, phase));
        }
    }

    const bool severalLayers = m_layerHandles.size() > 1;
    const bool severalPhases = !m_layerHandles.isEmpty() && m_layerHandles[0].size() > 1;
    for (int k = 0; k < problems.size(); ++k) {
        const int layer = problems[k].first;
        const int phase = problems[k].second;
        const QSharedPointer<Series> found = series();
        Series *layerSeries = found ? found->layer(layer) : nullptr;
        // Series and model are looked up again because each box runs an event loop, during which
        // they may have gone.
        VolumeModel *model = layerModel(layer, phase);
        if (!layerSeries || !model)
            continue;
        QString name;
        if (severalLayers)
            name = tr("layer %1").arg(layer + 1);
        // For layer 1 and phase 2, with several of both, the name becomes "layer 2,phase 3". With
        // a single layer and phase it stays empty and the suffix disappears.
        if (severalPhases)
            name += tr("%1phase %2").arg(name.isEmpty() ? QString() : QStringLiteral(",")).arg(phase + 1);
        const QString suffix = name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name);
        const int mode = model->slicesMode();
        const SliceList slices(layerSeries, phase, mode);
        QString text;
        if (mode == 2) {
            const QPair<int, int> used = slices.usedRange();
            text = tr("Series%1 slice distance varies too much.\nOnly slices %2-%3 of %4 are used.")
                       .arg(suffix)
                       .arg(used.first + 1)
                       .arg(used.second + 1)
                       .arg(layerSeries->frameCount(SliceList::SpatialSequence, phase));
        } else {
            text = tr("Series%1 slice distance varies too much:\n  most unique distance: %2 mm\n"
                      "  min distance: %3 mm\n  max distance: %4 mm\nmodel may be innacurate.")
                       .arg(suffix)
                       .arg(slices.commonDistance(), 0, 'g', 3)
                       .arg(slices.minDistance(), 0, 'g', 3)
                       .arg(slices.maxDistance(), 0, 'g', 3);
        }
        QMessageBox box(QMessageBox::Warning, tr("Warning"), text, QMessageBox::Ok, contentWidget());
        // Offered only while more warnings follow: with three problems the first two boxes have
        // the button and the last does not.
        if (problems.size() - k > 1)
            box.addButton(tr("Ignore All"), QMessageBox::RejectRole);
        // Any answer but OK ends the loop, including the added button, whose result is never the
        // OK value.
        if (DialogRunner::exec(&box) != QMessageBox::Ok)
            break;
    }
    return problems.isEmpty();
}
