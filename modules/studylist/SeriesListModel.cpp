/*
 * Presents the series of one study as list rows and fills in thumbnails as views ask for them. A
 * request for a missing thumbnail goes to the loader context, which the model owns, and the
 * placeholder is returned meanwhile. The context's signal then becomes dataChanged, which makes
 * views ask again. Signals from the study likewise turn into a full reset or a change of one row,
 * so the study must be connected and disconnected together with each switch in setStudy().
 */
#include "SeriesListModel.h"

#include "Series.h"
#include "Study.h"
#include "ThumbnailsLoadThread.h"
#include "ThumbnailsLoadThreadContext.h"

SeriesListModel::SeriesListModel(QObject *parent)
    : QAbstractListModel(parent),
      m_context(new ThumbnailsLoadThreadContext()),
      m_placeholder(ThumbnailsLoadThread::placeholder())
{
    // dataChanged has a third parameter, the roles, that a direct signal connection could not
    // fill. The lambda lets it default to empty, which means all roles.
    connect(m_context, &ThumbnailsLoadThreadContext::thumbnailLoaded, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                emit dataChanged(topLeft, bottomRight);
            });
    connect(m_context, &ThumbnailsLoadThreadContext::seriesInfoLoaded, this, &SeriesListModel::seriesInfoLoaded);
    connect(m_context, &ThumbnailsLoadThreadContext::needDownloadThumbnail, this,
            &SeriesListModel::needDownloadThumbnail);
}

SeriesListModel::~SeriesListModel()
{
    // The context was created without a parent, so nothing else in this class would free it.
    delete m_context;
}

void SeriesListModel::setStudy(const QSharedPointer<Study> &study)
{
    beginResetModel();
    // Thumbnail requests carry indexes and series of the old study, so the context is cleared
    // before the study is replaced, inside the reset that invalidates those indexes.
    m_context->clear();
    if (m_study)
        disconnect(m_study.data(), nullptr, this, nullptr);
    m_study = study;
    endResetModel();
    if (m_study) {
        connect(m_study.data(), &Study::studyModifyed, this, &SeriesListModel::refresh);
        connect(m_study.data(), &Study::seriesModified, this, &SeriesListModel::onSeriesModified);
    }
    // Sent after the reset has ended, so listeners already see the new study's rows.
    emit studyChanged();
}

int SeriesListModel::rowCount(const QModelIndex &parent) const
{
    // A list: no item has children.
    if (parent.isValid() || !m_study)
        return 0;
    return m_study->seriesCount();
}

QVariant SeriesListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    if (!m_study)
        return QStringLiteral("study was not set");
    return rowData(index, index.row(), role);
}

QVariant SeriesListModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

QVariant SeriesListModel::rowData(const QModelIndex &index, int row, int role) const
{
    return seriesData(index, m_study ? m_study->seriesAt(row) : QSharedPointer<Series>(), role);
}

QVariant SeriesListModel::seriesData(const QModelIndex &index, const QSharedPointer<Series> &series, int role) const
{
    if (!series)
        return QStringLiteral("invalid series");
    switch (role) {
    case Qt::DisplayRole:
        return series->seriesDescription();
    case Qt::DecorationRole: {
        const QImage thumbnail = series->thumbnail();
        if (!thumbnail.isNull())
            return thumbnail;
        // Reading the decoration therefore has a side effect: it asks for a load. The method
        // returns at once, and the row shows the real image when it is read again after
        // thumbnailLoaded.
        m_context->requestThumbnail(index, m_study, series);
        return m_placeholder;
    }
    case Qt::ToolTipRole:
        return toolTip(series);
    default:
        return QVariant();
    }
}

QString SeriesListModel::toolTip(const QSharedPointer<Series> &series) const
{
    // Rich text: values from the files are escaped, so that "<" or "&" in a
    // description shows as written instead of being read as markup.
    const QString institution = m_study ? m_study->institutionName() : QString();
    return QStringLiteral("<b>Mod: </b>") + series->modality().toHtmlEscaped() + QStringLiteral("<br>")
           + QStringLiteral("<b>") + tr("Region: ") + QStringLiteral("</b>")
           + series->bodyPartExamined().toHtmlEscaped() + QStringLiteral("<br>") + QStringLiteral("<b>")
           + tr("Date: ") + QStringLiteral("</b>") + series->formattedSeriesDate().toHtmlEscaped()
           + QStringLiteral("<br>") + QStringLiteral("<b>") + tr("Time: ") + QStringLiteral("</b>")
           + series->formattedSeriesTime().toHtmlEscaped() + QStringLiteral("<br>")
           + QStringLiteral("<b>Institution: </b>") + institution.toHtmlEscaped() + QStringLiteral("<br>")
           + QStringLiteral("<b>") + tr("Description: ") + QStringLiteral("</b>")
           + series->seriesDescription().toHtmlEscaped();
}

void SeriesListModel::refresh()
{
    // An empty reset makes views read everything again, row count included. Selections and
    // persistent indexes do not survive it.
    beginResetModel();
    endResetModel();
}

void SeriesListModel::beginRefreshModel()
{
    // Must be paired with endRefreshModel(); changes to the rows belong between the two calls.
    beginResetModel();
}

void SeriesListModel::endRefreshModel()
{
    endResetModel();
}

void SeriesListModel::onSeriesModified(const QString &seriesInstanceUid)
{
    // Without a study, or with a negative index from it, there is no row to report.
    const int row = m_study ? m_study->seriesIndex(seriesInstanceUid) : -1;
    if (row < 0)
        return;
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed, {});
}
