#pragma once

#include "StudySearchCriteria.h"

#include <QSortFilterProxyModel>

// Sorts the study table (the Date column by stored date and time, every other
// column as text) and hides the studies that fail the current search.
class StudySortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit StudySortFilterProxyModel(QObject *parent = nullptr);
    ~StudySortFilterProxyModel() override;

    // Takes effect at the caller's next invalidate().
    void setCriteria(const StudySearchCriteria &criteria);
    StudySearchCriteria criteria() const { return m_criteria; }
    // Off: every row is accepted, whatever the criteria.
    void setFilterEnabled(bool enabled);
    bool isFilterEnabled() const { return m_filterEnabled; }

    // A "yyyy-MM-dd" value against one mask (empty upper mask) or an interval
    // of two masks of the same precision: full dates, years and months, or
    // years only.
    static bool matchDate(const QString &value, const QString &lowerMask, const QString &upperMask);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    StudySearchCriteria m_criteria;
    bool m_filterEnabled = false;
};
