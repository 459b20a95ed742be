#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QSharedPointer>

class Series;
class Study;
class ThumbnailsLoadThreadContext;

// The series of one study as a list, one row per series in the study's
// order, for the tile grids. Thumbnails are fetched on demand: a series
// without one shows the black placeholder until its loader reports.
class SeriesListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit SeriesListModel(QObject *parent = nullptr);
    ~SeriesListModel() override;

    void setStudy(const QSharedPointer<Study> &study);
    QSharedPointer<Study> study() const { return m_study; }
    ThumbnailsLoadThreadContext *thumbnailContext() const { return m_context; }
    QImage placeholder() const { return m_placeholder; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    virtual QVariant rowData(const QModelIndex &index, int row, int role) const;
    virtual QVariant seriesData(const QModelIndex &index, const QSharedPointer<Series> &series, int role) const;

signals:
    void studyChanged();
    void needDownloadThumbnail(QString studyUID, QString seriesUID, QString objectUID);
    void seriesInfoLoaded(const QModelIndex &index);

public slots:
    void refresh();
    void beginRefreshModel();
    void endRefreshModel();
    void onSeriesModified(const QString &seriesInstanceUid);

private:
    QString toolTip(const QSharedPointer<Series> &series) const;

    QSharedPointer<Study> m_study;
    ThumbnailsLoadThreadContext *m_context = nullptr;
    QImage m_placeholder;
};
