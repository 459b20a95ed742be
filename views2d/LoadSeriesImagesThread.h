#pragma once

#include "DicomFrameRef.h"
#include "LoadSeriesThread.h"
#include "WindowLevel.h"

#include <QSet>
#include <QSharedPointer>

#include <atomic>
#include <memory>
#include <mutex>

class Series;
class SeriesLoaderGroup;

// The image viewer's loader: decodes a series' pixels and reports each
// loaded image with imageLoaded(images loaded before it, last image index),
// on the thread that owns the loader and never going back.
//
// It decodes from the image on show outwards and only as many frames as the
// frame cache's budget holds; the rest is read without pixels, so that the
// series can still be sorted. Alone in its group it spreads the decoding
// over workers; with others running it keeps to its own thread.
class LoadSeriesImagesThread : public LoadSeriesThread
{
    Q_OBJECT

public:
    LoadSeriesImagesThread(const QSharedPointer<Series> &series, int sequenceKind);
    ~LoadSeriesImagesThread() override;

    // Only the frames around the image on show, for a series loaded before
    // whose frames did not all fit: no other image is read, the series is not
    // sorted again and nothing is reported.
    void setWindowOnly(bool windowOnly);
    // Without a group the loader keeps to one thread.
    void setGroup(const std::shared_ptr<SeriesLoaderGroup> &group);
    // The image on show; while loading, a change plans the rest around it.
    void setShownImage(const DicomFrameRef &reference);
    DicomFrameRef shownImage() const;
    // The image on show as the last plan found it.
    DicomFrameRef plannedImage() const;
    // True when the last run left frames undecoded to stay within the budget.
    bool isWindowLimited() const { return m_windowLimited.load(std::memory_order_acquire); }

    // Ends the running round at its next object and plans the rest anew.
    void replan();

    // Has the series' default window found first, before any frame: a view
    // that opens takes it from here instead of reading for it on its own
    // thread. seriesWindowFound() tells when it is there.
    void setFindsSeriesWindow(bool finds);
    // False until found.
    bool seriesWindow(WindowLevel *window) const;

signals:
    void seriesWindowFound();

protected:
    void run() override;
    void notifyImageLoaded(int imageIndex, int order) override;
    void loadPass(Series *series, const QList<LoadItem> &items, int workerCount,
                  bool decodePixels, bool useWorkers) override;

private:
    struct Round
    {
        enum Kind {
            Window,       // decode the window, then read the rest's headers
            Size,         // decode the image on show alone, to learn the frame size
            HeadersFirst, // read the unread headers, to find the neighbours in space
        };
        Kind kind = Window;
        QList<LoadItem> decode;  // from the image on show outwards
        QList<LoadItem> headers; // in natural order
        int first = -1;          // the item of a Size round
    };
    Round planRound(Series *series, const QList<LoadItem> &items, const QSet<int> &done,
                    bool headersRead) const;
    int focusPosition(const QList<LoadItem> &items) const;
    void loadRounds(Series *series, const QList<LoadItem> &items, bool useWorkers, bool readRest);
    void report();
    void keepShownImage() const;
    void findSeriesWindow();

    QSharedPointer<Series> m_series;
    int m_sequenceKind;
    bool m_windowOnly = false;
    std::shared_ptr<SeriesLoaderGroup> m_group;
    mutable std::mutex m_shownMutex;
    DicomFrameRef m_shownImage;
    mutable DicomFrameRef m_plannedImage;
    std::atomic<int> m_reports{0};
    std::atomic<bool> m_windowLimited{false};
    bool m_findsSeriesWindow = false;
    mutable std::mutex m_seriesWindowMutex;
    bool m_seriesWindowFound = false;
    WindowLevel m_seriesWindow;
};
