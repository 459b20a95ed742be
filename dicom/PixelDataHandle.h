#pragma once

class PixelDataCacheEntry;
struct PixelDataValueRange;

// A counted reference on one entry of the pixel-data cache. While any handle
// points at an entry, its block is neither evicted nor moved.
class PixelDataHandle
{
public:
    PixelDataHandle() = default;
    PixelDataHandle(const PixelDataHandle &other);
    PixelDataHandle(PixelDataHandle &&other) noexcept : m_entry(other.m_entry) { other.m_entry = nullptr; }
    PixelDataHandle &operator=(const PixelDataHandle &other);
    PixelDataHandle &operator=(PixelDataHandle &&other) noexcept;
    ~PixelDataHandle() { release(); }

    PixelDataCacheEntry *entry() const { return m_entry; }
    void *data() const;
    const void *constData() const { return data(); }

    // The value range a reader kept with the held block; false (range
    // untouched) when none is kept or the handle is null.
    bool valueRange(PixelDataValueRange *range) const;
    // Kept for as long as the block stays in the cache, in place of any
    // range kept before; nothing for a null handle or one without data.
    void keepValueRange(const PixelDataValueRange &range) const;

    // Drops the reference; the handle becomes null.
    void release();

private:
    friend class PixelDataCache;
    // Takes over a reference the cache has already counted.
    explicit PixelDataHandle(PixelDataCacheEntry *adopted) : m_entry(adopted) {}

    PixelDataCacheEntry *m_entry = nullptr;
};
