#pragma once

#include "SeriesListModel.h"

#include <QSharedPointer>
#include <QVector>

class Series;

// Either the layers of a fused series or the series of its study that could
// still become layers, as a series list.
class FusionLayersListModel : public SeriesListModel
{
    Q_OBJECT

public:
    explicit FusionLayersListModel(int sequenceKind, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    QSharedPointer<Series> seriesAt(int row);
    void setFusionSeries(const QSharedPointer<Series> &fusionSeries);
    void setAvailableSeriesMode(bool on);
    bool isAvailableSeriesMode() const { return m_availableSeriesMode; }
    void rebuildCandidates();
    void invalidateCandidates();

private:
    bool isCandidate(const QSharedPointer<Series> &series) const;
    // The candidates found walking the study, up to the one of the row.
    int countCandidates(int stopAtRow, int *studyRow) const;

    QSharedPointer<Series> m_fusionSeries;
    bool m_availableSeriesMode = false;
    bool m_candidatesValid = false;
    QVector<QSharedPointer<Series>> m_candidates;
    int m_sequenceKind = 1;
};
