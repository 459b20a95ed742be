/*
 * Each entry carries the address of its cache, so a handle needs just one pointer to add or give
 * back references. A copy counts one more reference, a move hands over the one already counted,
 * and a null handle never reaches a cache.
 */
#include "PixelDataHandle.h"

#include "PixelDataCache.h"

PixelDataHandle::PixelDataHandle(const PixelDataHandle &other) : m_entry(other.m_entry)
{
    if (m_entry)
        m_entry->m_cache->addReference(m_entry);
}

PixelDataHandle &PixelDataHandle::operator=(const PixelDataHandle &other)
{
    if (other.m_entry == m_entry)
        return *this;
    // Reference first, release second: other may live inside the block that
    // our own reference keeps alive.
    PixelDataCacheEntry *entry = other.m_entry;
    if (entry)
        entry->m_cache->addReference(entry);
    release();
    m_entry = entry;
    return *this;
}

PixelDataHandle &PixelDataHandle::operator=(PixelDataHandle &&other) noexcept
{
    // Without this check a self-move would release the entry and then take back a null pointer.
    if (&other == this)
        return *this;
    release();
    m_entry = other.m_entry;
    other.m_entry = nullptr;
    return *this;
}

void *PixelDataHandle::data() const
{
    return m_entry ? m_entry->data() : nullptr;
}

bool PixelDataHandle::valueRange(PixelDataValueRange *range) const
{
    return m_entry && m_entry->m_cache->valueRange(m_entry, range);
}

void PixelDataHandle::keepValueRange(const PixelDataValueRange &range) const
{
    if (m_entry)
        m_entry->m_cache->keepValueRange(m_entry, range);
}

void PixelDataHandle::release()
{
    if (!m_entry)
        return;
    PixelDataCacheEntry *entry = m_entry;
    // Cleared before the cache is called, so a repeated release finds null and cannot give the
    // reference back twice.
    m_entry = nullptr;
    entry->m_cache->release(entry);
}
