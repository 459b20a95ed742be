#pragma once

#include "DicomFrameRef.h"

#include <QSharedPointer>

#include <memory>
#include <vector>

class Series;

// Decodes the frame a view about to be built will show first, on the global
// pool, while the form builds and paints its widgets: the view finds the
// frame, its header read, in the pixel-data cache, with the range of its
// values where the view will window it by them. With one usable CPU
// nothing is started. The destructor asks every decode to stop and waits
// for none: one not begun yet does nothing, one under way leaves a long
// header where it is and ends on the pool, holding the series alone.
class OpeningImagePrefetch
{
public:
    OpeningImagePrefetch() = default;
    ~OpeningImagePrefetch();
    OpeningImagePrefetch(const OpeningImagePrefetch &) = delete;
    OpeningImagePrefetch &operator=(const OpeningImagePrefetch &) = delete;

    void start(const QSharedPointer<Series> &series, const DicomFrameRef &frame);

    // Waits for every decode of every prefetch to end: the application's
    // end, before the pixel cache goes.
    static void waitForAll();

    struct State;

private:
    std::vector<std::shared_ptr<State>> m_running;
};
