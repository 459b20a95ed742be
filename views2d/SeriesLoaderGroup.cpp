#include "SeriesLoaderGroup.h"

#include "LoadSeriesImagesThread.h"

#include <algorithm>
#include <map>

std::shared_ptr<SeriesLoaderGroup> SeriesLoaderGroup::of(const void *owner)
{
    static std::mutex registryMutex;
    static std::map<const void *, std::weak_ptr<SeriesLoaderGroup>> registry;
    std::lock_guard<std::mutex> lock(registryMutex);
    // Expired groups of owners that are gone go first, so that a new owner at
    // a freed address starts with a group of its own.
    for (auto it = registry.begin(); it != registry.end();)
        it = it->second.expired() ? registry.erase(it) : std::next(it);
    std::shared_ptr<SeriesLoaderGroup> group = registry[owner].lock();
    if (!group) {
        group = std::make_shared<SeriesLoaderGroup>();
        registry[owner] = group;
    }
    return group;
}

void SeriesLoaderGroup::join(LoadSeriesImagesThread *loader)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_running.begin(), m_running.end(), loader) != m_running.end())
        return;
    m_running.push_back(loader);
    interruptOthers(loader);
}

void SeriesLoaderGroup::leave(LoadSeriesImagesThread *loader)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = std::find(m_running.begin(), m_running.end(), loader);
    if (found == m_running.end())
        return;
    m_running.erase(found);
    interruptOthers(loader);
}

bool SeriesLoaderGroup::isAlone(const LoadSeriesImagesThread *loader) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running.size() == 1 && m_running.front() == loader;
}

int SeriesLoaderGroup::runningCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_running.size());
}

void SeriesLoaderGroup::interruptOthers(const LoadSeriesImagesThread *loader)
{
    // Under m_mutex: a member leaves only through leave(), so none is gone
    // while it is told. The loader's own lock is taken inside: this lock
    // comes first, and no loader takes it while holding its own.
    for (LoadSeriesImagesThread *other : m_running) {
        if (other != loader)
            other->replan();
    }
}
