/*
 * Supplies a series list in one of two modes: the stored layers of the fused series, or the
 * study's series that pass isCandidate(). In the second mode rows come from the candidate cache
 * once it is valid; before that, rowCount() and data() walk the study and count matches. The cache
 * does not follow changes by itself, so rebuildCandidates() must run after the study, the fused
 * series or its layers change.
 */
#include "FusionLayersListModel.h"

#include "FusionSeries.h"
#include "Study.h"

FusionLayersListModel::FusionLayersListModel(int sequenceKind, QObject *parent)
    : SeriesListModel(parent), m_sequenceKind(sequenceKind)
{
}

void FusionLayersListModel::setFusionSeries(const QSharedPointer<Series> &fusionSeries)
{
    beginResetModel();
    m_fusionSeries = fusionSeries;
    endResetModel();
}

void FusionLayersListModel::setAvailableSeriesMode(bool on)
{
    beginResetModel();
    m_availableSeriesMode = on;
    endResetModel();
}

bool FusionLayersListModel::isCandidate(const QSharedPointer<Series> &series) const
{
    // The cast also rejects fused series as candidates, so one fusion cannot become a layer of
    // another.
    auto *fused = qobject_cast<FusionSeries *>(m_fusionSeries.data());
    if (!series || !fused || qobject_cast<FusionSeries *>(series.data()))
        return false;
    const SeriesImageInfo info = series->imageInfo();
    if (!info.isValid() || info.samplesPerPixel != 1)
        return false;
    const int groups = series->groupCount(m_sequenceKind);
    const int fusedGroups = fused->groupCount(m_sequenceKind);
    // Differing group counts are refused only when both are at least 2: 1 against 5 is accepted, 3
    // against 5 is not.
    if (groups != fusedGroups && groups >= 2 && fusedGroups >= 2)
        return false;
    return !fused->containsSeries(series->seriesInstanceUid());
}

void FusionLayersListModel::rebuildCandidates()
{
    // Returns with the cache and its flag untouched when there is nothing to compare.
    if (!study() || !m_fusionSeries)
        return;
    m_candidates.clear();
    const int count = study()->seriesCount();
    for (int i = 0; i < count; ++i) {
        const QSharedPointer<Series> series = study()->seriesAt(i);
        if (isCandidate(series))
            m_candidates.append(series);
    }
    m_candidatesValid = true;
}

void FusionLayersListModel::invalidateCandidates()
{
    // The flag is dropped first so that, if the rebuild returns early, the model falls back to
    // walking the study instead of showing old candidates.
    m_candidatesValid = false;
    rebuildCandidates();
}

int FusionLayersListModel::countCandidates(int stopAtRow, int *studyRow) const
{
    int found = 0;
    const int count = study()->seriesCount();
    for (int i = 0; i < count; ++i) {
        if (!isCandidate(study()->seriesAt(i)))
            continue;
        // With candidates at study rows 0, 3 and 4, stopAtRow 2 writes 4 to studyRow. A stopAtRow
        // of -1 is never reached, so the full count is returned; studyRow stays untouched if the
        // row is not found.
        if (found == stopAtRow) {
            if (studyRow)
                *studyRow = i;
            return found;
        }
        ++found;
    }
    return found;
}

int FusionLayersListModel::rowCount(const QModelIndex &parent) const
{
    auto *fused = qobject_cast<FusionSeries *>(m_fusionSeries.data());
    if (parent.isValid() || !study() || !fused)
        return 0;
    if (!m_availableSeriesMode)
        return fused->storedLayerCount();
    if (m_candidatesValid)
        return m_candidates.size();
    return countCandidates(-1, nullptr);
}

QVariant FusionLayersListModel::data(const QModelIndex &index, int role) const
{
    auto *fused = qobject_cast<FusionSeries *>(m_fusionSeries.data());
    if (!index.isValid() || !study() || !fused)
        return QVariant();
    const int row = index.row();
    if (!m_availableSeriesMode)
        return seriesData(index, fused->layerSeries(row), role);
    if (m_candidatesValid) {
        if (row < 0 || row >= m_candidates.size())
            return QVariant();
        return seriesData(index, m_candidates.at(row), role);
    }
    int studyRow = -1;
    countCandidates(row, &studyRow);
    return studyRow >= 0 ? rowData(index, studyRow, role) : QVariant();
}

QSharedPointer<Series> FusionLayersListModel::seriesAt(int row)
{
    auto *fused = qobject_cast<FusionSeries *>(m_fusionSeries.data());
    if (!fused)
        return QSharedPointer<Series>();
    if (!m_availableSeriesMode)
        return fused->layerSeries(row);
    // Not const, unlike data(), so it can fill the cache. Row numbers agree either way, since both
    // walk the study in the same order with the same test.
    if (!m_candidatesValid)
        rebuildCandidates();
    return row >= 0 && row < m_candidates.size() ? m_candidates.at(row) : QSharedPointer<Series>();
}
