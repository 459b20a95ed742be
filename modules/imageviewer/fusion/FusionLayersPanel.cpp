/*
 * Shows the layers of a fused series beside the series that can still be added, and turns
 * selections and two toolbar commands into layer changes and signals. A layer change cuts the
 * study's notices to the layers model, edits the FusionSeries between beginRefreshModel() and
 * endRefreshModel(), reconnects, and then recomputes the candidates. The study and the fused
 * series can be set in either order, because each setter rebuilds the candidates and the rebuild
 * does nothing until both are known.
 */
#include "FusionLayersPanel.h"

#include "FusionLayersListModel.h"
#include "FusionSeries.h"
#include "ResourceIcons.h"
#include "SeriesListView.h"
#include "Study.h"

#include <QAction>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

QToolBar *panelToolBar(QWidget *parent, QAction *action)
{
    auto *bar = new QToolBar(parent);
    bar->setIconSize(QSize(32, 32));
    bar->setFloatable(false);
    bar->setMovable(false);
    bar->addAction(action);
    return bar;
}

int firstRow(const QItemSelection &selection)
{
    // Both tests guard first(), which must not be called on an empty list. The result -1 stands
    // for nothing newly selected.
    if (selection.isEmpty() || selection.indexes().isEmpty())
        return -1;
    const QModelIndex index = selection.indexes().first();
    return index.isValid() ? index.row() : -1;
}

} // namespace

FusionLayersPanel::FusionLayersPanel(QWidget *parent, int sequenceKind, int frameIndex)
    : QWidget(parent), m_sequenceKind(sequenceKind), m_frameIndex(frameIndex)
{
    setObjectName(QStringLiteral("FusionLayersPanel"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto *layout = new QVBoxLayout(this);

    m_removeLayerAction = new QAction(ResourceIcons::icon(QStringLiteral(":/FusionViewerModule/images/remove-layer-32")),
                                      tr("Remove layer"), this);
    m_removeLayerAction->setToolTip(tr("Remove fusion layer"));
    // Stays disabled until onLayerSelected() sees a removable row.
    m_removeLayerAction->setEnabled(false);
    connect(m_removeLayerAction, &QAction::triggered, this, &FusionLayersPanel::onRemoveLayer);
    layout->addWidget(panelToolBar(this, m_removeLayerAction));
    layout->addWidget(new QLabel(tr("Layers list:"), this));

    m_layersModel = new FusionLayersListModel(sequenceKind, this);
    m_layersView = new SeriesListView(frameIndex, this);
    m_layersView->setModel(m_layersModel);
    m_layersView->setSelectionMode(QAbstractItemView::SingleSelection);
    // setModel() gives the view a selection model of its own, so this one must be set afterwards.
    // In the reverse order it would be replaced and the slot would listen to an unused object.
    auto *layersSelection = new QItemSelectionModel(m_layersModel, this);
    m_layersView->setSelectionModel(layersSelection);
    connect(layersSelection, &QItemSelectionModel::selectionChanged, this,
            &FusionLayersPanel::onLayerSelected);
    layout->addWidget(m_layersView);

    m_addLayerAction = new QAction(ResourceIcons::icon(QStringLiteral(":/FusionViewerModule/images/add-layer-32")),
                                   tr("Add new layer"), this);
    m_addLayerAction->setToolTip(tr("Add series as new fusion layer"));
    m_addLayerAction->setEnabled(false);
    connect(m_addLayerAction, &QAction::triggered, this, &FusionLayersPanel::onAddNewLayer);
    layout->addWidget(panelToolBar(this, m_addLayerAction));
    layout->addWidget(new QLabel(tr("Availiable series:"), this));

    m_seriesModel = new FusionLayersListModel(sequenceKind, this);
    m_seriesModel->setAvailableSeriesMode(true);
    m_seriesView = new SeriesListView(frameIndex, this);
    m_seriesView->setModel(m_seriesModel);
    m_seriesView->setSelectionMode(QAbstractItemView::SingleSelection);
    auto *seriesSelection = new QItemSelectionModel(m_seriesModel, this);
    m_seriesView->setSelectionModel(seriesSelection);
    connect(seriesSelection, &QItemSelectionModel::selectionChanged, this,
            &FusionLayersPanel::onSeriesSelected);
    layout->addWidget(m_seriesView);
}

void FusionLayersPanel::setStudy(const QSharedPointer<Study> &study)
{
    m_study = study;
    m_layersModel->setStudy(study);
    if (m_seriesModel) {
        m_seriesModel->setStudy(study);
        m_seriesModel->rebuildCandidates();
    }
}

void FusionLayersPanel::setFusionSeries(const QSharedPointer<Series> &fusionSeries)
{
    m_fusionSeries = fusionSeries;
    m_layersModel->setFusionSeries(fusionSeries);
    m_seriesModel->setFusionSeries(fusionSeries);
    m_seriesModel->rebuildCandidates();
}

void FusionLayersPanel::reconnectStudy()
{
    // Callers disconnect the study from the model first; a second connection would run refresh()
    // twice for one signal.
    if (m_study)
        connect(m_study.data(), &Study::studyModifyed, m_layersModel, &SeriesListModel::refresh);
}

void FusionLayersPanel::refreshCandidates()
{
    if (!m_seriesModel)
        return;
    // The list is rebuilt before the refresh so that views read the new candidates.
    m_seriesModel->rebuildCandidates();
    m_seriesModel->refresh();
}

void FusionLayersPanel::onLayerSelected(const QItemSelection &selected, const QItemSelection &)
{
    // The argument holds only newly selected items, so clearing the list gives -1: removal is
    // disabled and layerSelected(-1) goes out.
    const int row = firstRow(selected);
    // Clearing the other list runs its slot with row -1, which does not clear back. Without this
    // test the new selection would be wiped again.
    if (row >= 0)
        m_seriesView->selectionModel()->clearSelection();
    // Row 0 is the base layer, which FusionSeries::removeLayer() refuses to remove.
    m_removeLayerAction->setEnabled(row >= 1);
    // Cut while layerSelected() is handled, so a study change made by a receiver does not refresh
    // the list in the middle of the selection change.
    if (m_study)
        disconnect(m_study.data(), nullptr, m_layersModel, nullptr);
    emit layerSelected(row);
    reconnectStudy();
}

void FusionLayersPanel::onSeriesSelected(const QItemSelection &selected, const QItemSelection &)
{
    const int row = firstRow(selected);
    if (row >= 0)
        m_layersView->selectionModel()->clearSelection();
    // A null series, from an empty selection or a row out of range, disables adding and sends no
    // signal.
    const QSharedPointer<Series> series = row >= 0 ? m_seriesModel->seriesAt(row) : QSharedPointer<Series>();
    m_addLayerAction->setEnabled(!series.isNull());
    if (series)
        emit seriesSelected(series);
}

void FusionLayersPanel::onAddNewLayer()
{
    QItemSelectionModel *selection = m_seriesView->selectionModel();
    const QModelIndex current = selection->currentIndex();
    if (!current.isValid())
        return;
    // Taken before the selection is cleared and the candidates are rebuilt; afterwards the same
    // row may stand for another series.
    const QSharedPointer<Series> series = m_seriesModel->seriesAt(current.row());
    selection->clear();
    // False also covers an unsorted series, for which newLayerAdded must not go out because no
    // layer was added.
    if (addLayer(series))
        emit newLayerAdded(series);
}

bool FusionLayersPanel::addLayer(const QSharedPointer<Series> &series)
{
    auto *fused = qobject_cast<FusionSeries *>(m_fusionSeries.data());
    if (!series || !fused)
        return false;
    // Nothing is added on this path; whoever handles the signal has to call addLayer() again once
    // the series has its frame sequence.
    if (!series->hasFrameSequence(m_sequenceKind)) {
        emit needSortAndAddSeries(series);
        return false;
    }
    if (m_study)
        disconnect(m_study.data(), nullptr, m_layersModel, nullptr);
    // The row count changes inside this bracket, and FusionSeries::addLayer() emits seriesModifyed
    // before it returns.
    m_layersModel->beginRefreshModel();
    const int row = fused->addLayer(series);
    m_layersModel->endRefreshModel();
    reconnectStudy();
    refreshCandidates();
    // Selecting the new row runs onLayerSelected(), so layerSelected(row) goes out before
    // onAddNewLayer() emits newLayerAdded().
    m_layersView->selectionModel()->select(m_layersModel->index(row, 0),
                                           QItemSelectionModel::ClearAndSelect);
    return true;
}

void FusionLayersPanel::onRemoveLayer()
{
    QItemSelectionModel *selection = m_layersView->selectionModel();
    const QModelIndex current = selection->currentIndex();
    if (!current.isValid())
        return;
    // Copied first, because clear() also resets the current index. Clearing runs onLayerSelected()
    // with -1 before the layer is gone.
    const int row = current.row();
    selection->clear();
    removeLayerAt(row);
    // The number is the row before removal: after removing 1 from rows 0, 1 and 2, the former row
    // 2 is row 1.
    emit layerRemoved(row);
}

void FusionLayersPanel::removeLayerAt(int row)
{
    auto *fused = qobject_cast<FusionSeries *>(m_fusionSeries.data());
    if (!fused)
        return;
    if (m_study)
        disconnect(m_study.data(), nullptr, m_layersModel, nullptr);
    m_layersModel->beginRefreshModel();
    fused->removeLayer(row);
    m_layersModel->endRefreshModel();
    reconnectStudy();
    // isCandidate() rejects series that are already layers, so the removed one can show up among
    // the candidates only after this rebuild.
    refreshCandidates();
}
