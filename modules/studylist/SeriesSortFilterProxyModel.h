#pragma once

#include <QDateTime>
#include <QSortFilterProxyModel>

class Series;

// Orders the series tiles by series date and time (the default) or by
// description; the choice is kept in "Miscellaneous/Series_sort_key".
class SeriesSortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    enum SortKey { ByDescription = 0, ByTime = 1 };

    explicit SeriesSortFilterProxyModel(QObject *parent = nullptr);
    ~SeriesSortFilterProxyModel() override;

    int sortKey() const { return m_sortKey; }
    void setSortKey(int key, const QString &text);

    // The series' date and time as the time order reads them; invalid when
    // either is missing or unreadable.
    static QDateTime seriesDateTime(const Series &series);

public slots:
    void onSortByTime();
    void onSortByDescription();
    void onStudyChanged();

    void setSourceModel(QAbstractItemModel *sourceModel) override;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    void resort();

    int m_sortKey = ByTime;
};
