#pragma once

#include <memory>
#include <mutex>
#include <vector>

class LoadSeriesImagesThread;

// The series loaders running for one owner (a form). A loader that runs
// alone may spread its work over every core; while several run, each keeps
// to its own thread so that no cell starves the others. Every join and leave
// tells the other members, which then plan their remaining work anew.
class SeriesLoaderGroup
{
public:
    // The group of an owner, shared by every loader of it; made on first use
    // and gone once no loader holds it.
    static std::shared_ptr<SeriesLoaderGroup> of(const void *owner);

    void join(LoadSeriesImagesThread *loader);
    void leave(LoadSeriesImagesThread *loader);
    bool isAlone(const LoadSeriesImagesThread *loader) const;
    int runningCount() const;

private:
    void interruptOthers(const LoadSeriesImagesThread *loader);

    mutable std::mutex m_mutex;
    std::vector<LoadSeriesImagesThread *> m_running;
};
