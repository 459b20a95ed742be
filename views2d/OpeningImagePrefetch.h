#pragma once

#include "DicomFrameRef.h"

#include <QRunnable>
#include <QSharedPointer>

#include <future>
#include <memory>
#include <vector>

class Series;

// Decodes the frame a view about to be built will show first, on the global
// pool, while the form builds and paints its widgets: the view finds the
// frame, its header read, in the pixel-data cache, with the range of its
// values where the view will window it by them. With one usable CPU
// nothing is started. The destructor takes back what has not started and
// waits for what has.
class OpeningImagePrefetch
{
public:
    OpeningImagePrefetch() = default;
    ~OpeningImagePrefetch();
    OpeningImagePrefetch(const OpeningImagePrefetch &) = delete;
    OpeningImagePrefetch &operator=(const OpeningImagePrefetch &) = delete;

    void start(const QSharedPointer<Series> &series, const DicomFrameRef &frame);

private:
    struct Running
    {
        std::unique_ptr<QRunnable> task;
        std::future<void> done;
    };
    std::vector<Running> m_running;
};
