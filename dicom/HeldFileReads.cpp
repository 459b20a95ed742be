#include "HeldFileReads.h"

#include "DescriptorInputStream.h"
#include "PixelDataCache.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcstack.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <thread>
#include <vector>

struct HeldFileReads::Held
{
    QString path;
    FileIdentity identity;
    // The records that used the read; guarded by the table's lock.
    std::vector<quint64> users;
    // The file the read's values are read through.
    std::shared_ptr<HeldDescriptor> descriptor;
    std::unique_ptr<DcmFileFormat> file;
    EncapsulatedFrameMap frameMap;
    std::mutex use;
    // Given up and its file closed: a lease taken of it after that would
    // read nothing. Guarded by `use`.
    bool retired = false;
    // What its parsed header takes, counted in the frame cache's budget
    // until the read is given up.
    quint32 reserved = 0;
    quint64 generation = 0;
};

namespace {

// What DCMTK's objects of a parsed file take, about: each element and item
// with its list node and the heap's own share of them (264 bytes an object
// measured on an enhanced header of 440 000), and the values loaded.
quint64 parsedBytes(DcmFileFormat &file)
{
    constexpr quint64 PerObject = 256;
    quint64 bytes = 0;
    DcmStack stack;
    while (file.nextObject(stack, OFTrue).good()) {
        DcmObject *object = stack.top();
        bytes += PerObject;
        if (object->isLeaf() && static_cast<DcmElement *>(object)->valueLoaded())
            bytes += object->getLengthField();
    }
    return bytes;
}

std::mutex s_mutex;
// Most recently used first.
std::list<std::shared_ptr<HeldFileReads::Held>> s_held;

using HeldList = std::list<std::shared_ptr<HeldFileReads::Held>>;

// Set once the disposal thread has ended, at the process's exit: reads given
// up after it are freed where they are.
std::atomic<bool> s_disposalEnded{false};

// Frees the reads given up, on a thread of its own and in the order given:
// the parsed header of an enhanced object takes a tenth of a second and more
// to delete, and the thread that lets go of the records is mostly the GUI
// thread (a list cleared, another medium opened).
class Disposal
{
public:
    static Disposal &instance()
    {
        static Disposal disposal;
        return disposal;
    }

    ~Disposal()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ending = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        s_disposalEnded.store(true);
    }

    void add(HeldList *reads)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.splice(m_waiting.end(), *reads);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { serve(); });
        m_changed.notify_all();
    }

private:
    void serve()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_ending || !m_waiting.empty(); });
            if (m_waiting.empty())
                return;
            HeldList reads;
            reads.swap(m_waiting);
            lock.unlock();
            reads.clear();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    HeldList m_waiting;
    bool m_ending = false;
    std::thread m_thread;
};

// Gives up the reads taken out of the table: their share of the frame
// cache's budget at once and, with `closeFiles`, the file of each that no
// thread reads, so that its medium is free when the caller returns; their
// parsed headers on the disposal thread (or as the lease of a thread still
// reading one ends). Called outside s_mutex.
void giveUp(HeldList *dropped, bool closeFiles)
{
    if (dropped->empty())
        return;
    PixelDataCache *cache = PixelDataCache::instance();
    for (const std::shared_ptr<HeldFileReads::Held> &held : *dropped) {
        if (held->reserved > 0 && cache && PixelDataCache::generation() == held->generation)
            cache->releasePoolBytes(0, held->reserved);
        held->reserved = 0;
        if (!closeFiles)
            continue;
        std::unique_lock<std::mutex> use(held->use, std::try_to_lock);
        if (!use.owns_lock())
            continue;
        held->retired = true;
        if (held->descriptor)
            held->descriptor->closeNow();
    }
    if (s_disposalEnded.load())
        dropped->clear();
    else
        Disposal::instance().add(dropped);
}

// Moves the reads kept of `path` to `dropped`; called under s_mutex.
void moveHeldOf(const QString &path, std::list<std::shared_ptr<HeldFileReads::Held>> *dropped)
{
    for (auto it = s_held.begin(); it != s_held.end();) {
        const auto next = std::next(it);
        if ((*it)->path == path)
            dropped->splice(dropped->end(), s_held, it);
        it = next;
    }
}

// Called under s_mutex.
void addUser(HeldFileReads::Held *held, quint64 user)
{
    if (std::find(held->users.begin(), held->users.end(), user) == held->users.end())
        held->users.push_back(user);
}

} // namespace

HeldFileReads::Lease::Lease(Lease &&other) noexcept = default;

HeldFileReads::Lease &HeldFileReads::Lease::operator=(Lease &&other) noexcept
{
    if (this != &other) {
        // The lock goes before the read it guards.
        m_use = std::move(other.m_use);
        m_held = std::move(other.m_held);
    }
    return *this;
}

// The lock is declared after the read, so it ends first.
HeldFileReads::Lease::~Lease() = default;

DcmFileFormat *HeldFileReads::Lease::file() const
{
    return m_held ? m_held->file.get() : nullptr;
}

EncapsulatedFrameMap *HeldFileReads::Lease::frameMap() const
{
    return m_held ? &m_held->frameMap : nullptr;
}

FileIdentity HeldFileReads::Lease::identity() const
{
    return m_held ? m_held->identity : FileIdentity();
}

std::shared_ptr<HeldDescriptor> HeldFileReads::Lease::descriptor() const
{
    return m_held ? m_held->descriptor : nullptr;
}

HeldFileReads::Lease HeldFileReads::take(const QString &path, quint64 user)
{
    std::shared_ptr<Held> held;
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        const auto found = std::find_if(s_held.begin(), s_held.end(),
                                        [&](const std::shared_ptr<Held> &h) { return h->path == path; });
        if (found == s_held.end())
            return Lease();
        held = *found;
        addUser(held.get(), user);
        s_held.splice(s_held.begin(), s_held, found);
    }
    // Looked at outside the table's lock: a stat may wait on a slow disk.
    if (held->identity != FileIdentity::of(path))
        return Lease();
    Lease lease;
    lease.m_use = std::unique_lock<std::mutex>(held->use, std::try_to_lock);
    // Given up while this looked at the file.
    if (!lease.m_use.owns_lock() || held->retired)
        return Lease();
    lease.m_held = std::move(held);
    return lease;
}

HeldFileReads::Lease HeldFileReads::keep(const QString &path, quint64 user, const FileIdentity &identity,
                                         std::unique_ptr<DcmFileFormat> *file,
                                         std::shared_ptr<HeldDescriptor> descriptor)
{
    if (identity.isNull() || !file || !*file)
        return Lease();
    // A read kept is memory the frames' cache does not hold: it counts in
    // the cache's budget, and one that does not fit is not kept (four reads
    // of an enhanced header of 26 000 frames took 623 MB beside it).
    HeldList dropped;
    {
        // The earlier read is given up first: the one replacing it (the
        // file changed) would otherwise need room for both, and not finding
        // it, leave the stale one holding its share.
        std::lock_guard<std::mutex> guard(s_mutex);
        moveHeldOf(path, &dropped);
    }
    giveUp(&dropped, true);
    PixelDataCache *cache = PixelDataCache::instance();
    const quint64 bytes = parsedBytes(**file);
    if (!cache || bytes > 0xFFFFFFFFu || !cache->reserve(0, bytes))
        return Lease();
    auto held = std::make_shared<Held>();
    held->reserved = quint32(bytes);
    held->generation = PixelDataCache::generation();
    held->path = path;
    held->users.push_back(user);
    held->identity = identity;
    held->descriptor = std::move(descriptor);
    held->file = std::move(*file);
    Lease lease;
    lease.m_use = std::unique_lock<std::mutex>(held->use);
    lease.m_held = held;
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        moveHeldOf(path, &dropped);
        s_held.push_front(held);
        while (int(s_held.size()) > Capacity)
            dropped.splice(dropped.end(), s_held, std::prev(s_held.end()));
    }
    giveUp(&dropped, true);
    return lease;
}

void HeldFileReads::forget(const QString &path)
{
    HeldList dropped;
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        moveHeldOf(path, &dropped);
    }
    // The caller may be reading the very read it forgets (its record found
    // the file replaced): the file is closed as the read is freed.
    giveUp(&dropped, false);
}

void HeldFileReads::release(quint64 user)
{
    HeldList dropped;
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        for (auto it = s_held.begin(); it != s_held.end();) {
            const auto next = std::next(it);
            std::vector<quint64> &users = (*it)->users;
            const auto found = std::find(users.begin(), users.end(), user);
            if (found != users.end()) {
                users.erase(found);
                if (users.empty())
                    dropped.splice(dropped.end(), s_held, it);
            }
            it = next;
        }
    }
    giveUp(&dropped, true);
}

void HeldFileReads::forgetAll()
{
    HeldList dropped;
    {
        std::lock_guard<std::mutex> guard(s_mutex);
        dropped.swap(s_held);
    }
    giveUp(&dropped, true);
}

int HeldFileReads::count()
{
    std::lock_guard<std::mutex> guard(s_mutex);
    return int(s_held.size());
}
