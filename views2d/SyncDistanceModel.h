#pragma once

#include <QAbstractItemModel>
#include <QVector>

class ImageSeriesView;
class SeriesView;
class StudyView;

// The table behind the sync-distance dialog: one row per study view and
// under it one row per series cell, with the cell's distance offset shown
// relative to one reference series and a check box choosing that reference.
// Edits go straight to the series views.
class SyncDistanceModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column { SeriesColumn = 0, DistanceColumn = 1, ReferenceColumn = 2 };

    SyncDistanceModel(const QVector<StudyView *> &studyViews, int referenceStudyRow, int referenceSeriesRow,
                      QObject *parent = nullptr);
    ~SyncDistanceModel() override;

    int referenceStudyRow() const { return m_referenceStudyRow; }
    int referenceSeriesRow() const { return m_referenceSeriesRow; }

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    // The reference series changed: every distance reads differently now.
    void modelChanged();

private:
    // The study row of a top-level index, -1 for a child or an invalid index.
    int studyRowOf(const QModelIndex &index) const;
    // The study row above a child index, -1 for anything else.
    int parentRowOf(const QModelIndex &index) const;
    StudyView *studyViewAt(int row) const;
    SeriesView *seriesViewOf(const QModelIndex &child) const;
    ImageSeriesView *referenceSeriesView() const;
    bool isReference(const QModelIndex &child) const;

    QVector<StudyView *> m_studyViews;
    int m_referenceStudyRow = -1;
    int m_referenceSeriesRow = -1;
};
