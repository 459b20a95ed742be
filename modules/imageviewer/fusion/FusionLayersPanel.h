#pragma once

#include <QItemSelection>
#include <QSharedPointer>
#include <QWidget>

class FusionLayersListModel;
class QAction;
class Series;
class SeriesListView;
class Study;

// The layers of a fused series and the series of its study that can still
// join it, with commands to add and remove layers. At most one of the two
// lists holds a selection.
class FusionLayersPanel : public QWidget
{
    Q_OBJECT

public:
    FusionLayersPanel(QWidget *parent, int sequenceKind, int frameIndex);

    void setStudy(const QSharedPointer<Study> &study);
    void setFusionSeries(const QSharedPointer<Series> &fusionSeries);
    // False for a null series, and for one not yet sorted, which is handed
    // on through needSortAndAddSeries instead.
    bool addLayer(const QSharedPointer<Series> &series);
    void removeLayerAt(int row);

    SeriesListView *layersView() const { return m_layersView; }
    SeriesListView *seriesView() const { return m_seriesView; }
    FusionLayersListModel *layersModel() const { return m_layersModel; }
    FusionLayersListModel *seriesModel() const { return m_seriesModel; }
    QAction *addLayerAction() const { return m_addLayerAction; }
    QAction *removeLayerAction() const { return m_removeLayerAction; }

signals:
    void layerSelected(int layer);
    void seriesSelected(const QSharedPointer<Series> &series);
    void newLayerAdded(const QSharedPointer<Series> &series);
    void layerRemoved(int layer);
    void needSortAndAddSeries(const QSharedPointer<Series> &series);

public slots:
    void onLayerSelected(const QItemSelection &selected, const QItemSelection &deselected);
    void onSeriesSelected(const QItemSelection &selected, const QItemSelection &deselected);
    void onAddNewLayer();
    void onRemoveLayer();

private:
    // The layers model refreshes on study changes only; the series'
    // modification notices stay cut while the layer list changes.
    void reconnectStudy();
    void refreshCandidates();

    QSharedPointer<Study> m_study;
    QSharedPointer<Series> m_fusionSeries;
    int m_sequenceKind = 1;
    int m_frameIndex = 0;
    SeriesListView *m_layersView = nullptr;
    SeriesListView *m_seriesView = nullptr;
    FusionLayersListModel *m_layersModel = nullptr;
    FusionLayersListModel *m_seriesModel = nullptr;
    QAction *m_addLayerAction = nullptr;
    QAction *m_removeLayerAction = nullptr;
};
