#include "ThumbnailsLoadThread.h"

#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "ReadStopScope.h"
#include "Series.h"
#include "Study.h"
#include "StudyListResources.h"
#include "ThreadHandOff.h"

#include <QColor>
#include <QFont>
#include <QPainter>

namespace {

// Object kinds of the data model.
const int kImageObjectKind = 1;
const int kEcgObjectKind = 5;
// Series that a remote source lists but that are not fetched yet.
const int kRemoteSourceKind = 3;

std::atomic<int> s_liveCount{0};
std::atomic<int> s_seriesBegun{0};

} // namespace

ThumbnailsLoadThread::ThumbnailsLoadThread(const QList<QSharedPointer<Study>> &studies,
                                           const QList<QSharedPointer<Series>> &series)
    : m_studies(studies), m_series(series)
{
    ++s_liveCount;
}

ThumbnailsLoadThread::~ThumbnailsLoadThread()
{
    // Never destroyed running: close() and finished() both come after the run.
    // Whatever road brought the deletion here, the run's reads come before it.
    wait();
    ThreadHandOff::take(this);
    --s_liveCount;
}

QImage ThumbnailsLoadThread::placeholder()
{
    QImage image(PreviewSize, PreviewSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(0xFF000000u);
    return image;
}

QImage ThumbnailsLoadThread::ecgPreview()
{
    ensureStudyListResources();
    const QImage image(QStringLiteral(":/StudyListViewerModule/images/ecg-96"));
    return image.isNull() ? placeholder() : image;
}

QImage ThumbnailsLoadThread::notShownPreview()
{
    QImage image = placeholder();
    QPainter painter(&image);
    painter.setPen(QColor(0xa0, 0xa0, 0xa0));
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);
    painter.drawText(image.rect().adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap,
                     tr("No image to show"));
    return image;
}

int ThumbnailsLoadThread::liveCount()
{
    return s_liveCount.load();
}

int ThumbnailsLoadThread::seriesBegun()
{
    return s_seriesBegun.load();
}

void ThumbnailsLoadThread::close()
{
    requestStop();
    wait();
    deleteLater();
}

void ThumbnailsLoadThread::run()
{
    // A long header in progress is left where it is at a stop.
    const ReadStopScope stop([this] { return isStopRequested(); });
    for (const QSharedPointer<Series> &series : m_series) {
        if (isStopRequested())
            break;
        if (!series)
            continue;
        ++s_seriesBegun;
        loadSeries(series);
    }
    // Queued to the owner's thread through Qt's own locks.
    ThreadHandOff::give(this);
    emit threadFinished(this);
}

void ThumbnailsLoadThread::loadSeries(const QSharedPointer<Series> &series)
{
    const QString uid = series->seriesInstanceUid();
    const bool unreachable = series->sourceKind() == kRemoteSourceKind && !series->isAvailable();

    DicomFrameRef frame = series->firstFrameRef();
    DicomObject *object = series->imageObject(frame);
    DicomObject *representative = series->representativeObject();

    // The header tells the pixel description and may fill the study's empty fields.
    if (representative && !representative->isLoaded() && !unreachable) {
        DicomUtils::loadObjectData(representative, representative == object, false, nullptr, series.data(),
                                   nullptr);
        // A read cut short by the stop is no answer: the series is asked
        // for again when it is shown again.
        if (isStopRequested())
            return;
        emit seriesInfoLoaded(uid);
    }

    if (!series->thumbnail().isNull() && series->isThumbnailValid())
        return;

    // Reading the header may have changed which frame comes first.
    const DicomFrameRef current = series->firstFrameRef();
    if (!(current == frame)) {
        frame = current;
        object = series->imageObject(frame);
    }
    if (!object)
        object = series->objectAt(0);
    if (!object)
        return;

    const QImage blank = placeholder();
    if (unreachable) {
        // Nothing to read yet: no report, the request stays open.
        series->setThumbnail(blank);
        return;
    }

    const int kind = object->kind();
    if (kind == kEcgObjectKind) {
        series->setThumbnail(ecgPreview());
    } else if (kind == kImageObjectKind) {
        if (object != representative)
            DicomUtils::loadObjectData(object, true, false, nullptr, nullptr, nullptr);
        const bool rendered = series->createThumbnail(frame, PreviewSize, PreviewSize);
        if (!rendered && isStopRequested())
            return;
        if (!rendered)
            series->setThumbnail(blank);
        series->setThumbnailValid(rendered);
    } else {
        series->setThumbnail(notShownPreview());
        series->setThumbnailValid(true);
    }
    emit thumbnailLoaded(uid);
}
