#include "SeriesSortFilterProxyModel.h"

#include "Series.h"
#include "SeriesListModel.h"
#include "SettingsStore.h"
#include "Study.h"

namespace {

const QString kSortKeySetting = QStringLiteral("Miscellaneous/Series_sort_key");

} // namespace

SeriesSortFilterProxyModel::SeriesSortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Anything but the description's name, an absent value included, means time order.
    const QString stored = SettingsStore::instance()->value(kSortKeySetting).toString();
    m_sortKey = stored == QLatin1String("SeriesName") ? ByDescription : ByTime;
}

SeriesSortFilterProxyModel::~SeriesSortFilterProxyModel() = default;

void SeriesSortFilterProxyModel::setSortKey(int key, const QString &text)
{
    SettingsStore::instance()->setValue(kSortKeySetting, text);
    m_sortKey = key;
    resort();
}

void SeriesSortFilterProxyModel::onSortByTime()
{
    setSortKey(ByTime, QStringLiteral("SeriesTime"));
}

void SeriesSortFilterProxyModel::onSortByDescription()
{
    setSortKey(ByDescription, QStringLiteral("SeriesName"));
}

void SeriesSortFilterProxyModel::onStudyChanged()
{
    resort();
}

void SeriesSortFilterProxyModel::setSourceModel(QAbstractItemModel *model)
{
    if (sourceModel())
        disconnect(sourceModel(), &QAbstractItemModel::dataChanged, this, &SeriesSortFilterProxyModel::resort);
    QSortFilterProxyModel::setSourceModel(model);
    // Series dates and times reach the series from the thumbnail thread while
    // the tiles show, several before their rows report a change. The dynamic
    // sort moves only the reported row, among rows whose keys it still takes
    // as they were, and can leave the tiles out of order: every change sorts
    // the whole list again (a study holds a few series).
    if (model)
        connect(model, &QAbstractItemModel::dataChanged, this, &SeriesSortFilterProxyModel::resort);
}

void SeriesSortFilterProxyModel::resort()
{
    // With dynamic sorting on, sort() on the same column and order would do nothing.
    setDynamicSortFilter(false);
    sort(0, Qt::AscendingOrder);
    setDynamicSortFilter(true);
}

QDateTime SeriesSortFilterProxyModel::seriesDateTime(const Series &series)
{
    const QString text = series.formattedSeriesDate() + QLatin1Char(':') + series.formattedSeriesTime();
    const QStringList parts = text.split(QLatin1Char('.'));
    QDateTime dateTime = QDateTime::fromString(parts.first(), QStringLiteral("yyyy-MM-dd:hh:mm:ss"));
    if (parts.size() > 1) {
        const double fraction = (QStringLiteral("0.") + parts.at(1)).toDouble();
        dateTime = dateTime.addMSecs(qint64(fraction * 1000.0));
    }
    return dateTime;
}

bool SeriesSortFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const auto *model = qobject_cast<const SeriesListModel *>(sourceModel());
    const QSharedPointer<Study> study = model ? model->study() : QSharedPointer<Study>();
    const QSharedPointer<Series> leftSeries = study ? study->seriesAt(left.row()) : QSharedPointer<Series>();
    if (!leftSeries)
        return true;
    const QSharedPointer<Series> rightSeries = study->seriesAt(right.row());
    if (!rightSeries)
        return false;
    if (m_sortKey == ByDescription)
        return leftSeries->seriesDescription().compare(rightSeries->seriesDescription(), Qt::CaseInsensitive) < 0;
    return seriesDateTime(*leftSeries) < seriesDateTime(*rightSeries);
}
