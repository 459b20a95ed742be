#pragma once

#include <QItemSelection>
#include <QList>
#include <QModelIndex>
#include <QSharedPointer>
#include <QString>
#include <QToolBox>

class SeriesListToolBoxData;
class SeriesListView;
class SeriesSortFilterProxyModel;
class Study;
class StudyCollection;

// One collapsible page of series tiles per study of its own collection, in
// collection order. Every add or remove rebuilds all pages; only the current
// page's view is connected, so double clicks and selections come from it alone.
class StudyListToolBox : public QToolBox
{
    Q_OBJECT

public:
    StudyListToolBox(int frameIndex, QWidget *parent = nullptr);
    ~StudyListToolBox() override;

    void addStudy(const QSharedPointer<Study> &study);
    void removeStudy(const QSharedPointer<Study> &study);
    void mergeStudy(const QSharedPointer<Study> &study);
    void setCurrentStudy(const QSharedPointer<Study> &study);
    void selectSeries(const QSharedPointer<Study> &study, const QString &seriesInstanceUid);
    void clearSelection(const QSharedPointer<Study> &study);
    void updateViews();
    int studyCount() const;
    void rebuildPages();

    int frameIndex() const { return m_frameIndex; }
    int currentPageIndex() const { return m_currentPage; }
    // Null when there is no such page or its widgets are gone.
    SeriesListView *pageView(int page) const;
    SeriesSortFilterProxyModel *pageProxy(int page) const;
    QSharedPointer<StudyCollection> studyCollection() const { return m_collection; }

signals:
    void doubleClicked(const QModelIndex &index);

public slots:
    void onSeriesSelected(const QItemSelection &selected, const QItemSelection &deselected);
    void onCurrentStudyChanged(int index);
    void onDoubleClicked(const QModelIndex &index);

private:
    void connectPage(int page);
    void disconnectPage(int page);
    int pageOfStudy(const QString &studyInstanceUid) const;

    QList<SeriesListToolBoxData *> m_pages;
    QSharedPointer<StudyCollection> m_collection;
    int m_frameIndex = 0;
    int m_currentPage = 0;
};
