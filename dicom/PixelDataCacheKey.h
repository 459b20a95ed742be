#pragma once

#include <QString>

// Names one entry of the pixel-data cache: an id text chosen by the entry's
// user, the entry type from PixelDataCache::registerType, and the pool the
// entry's bytes are counted in. The hash is computed once, here.
class PixelDataCacheKey
{
public:
    PixelDataCacheKey() = default;
    PixelDataCacheKey(const QString &id, int type, int pool);

    const QString &id() const { return m_id; }
    int type() const { return m_type; }
    int pool() const { return m_pool; }
    uint hash() const { return m_hash; }

    bool operator==(const PixelDataCacheKey &other) const
    {
        return m_hash == other.m_hash && m_pool == other.m_pool && m_type == other.m_type
            && m_id == other.m_id;
    }
    bool operator!=(const PixelDataCacheKey &other) const { return !(*this == other); }

private:
    int m_pool = 0;
    int m_type = 0;
    QString m_id;
    uint m_hash = 0;
};

inline uint qHash(const PixelDataCacheKey &key, uint seed = 0) noexcept
{
    return key.hash() ^ seed;
}

struct PixelDataCacheKeyHasher
{
    size_t operator()(const PixelDataCacheKey &key) const noexcept { return key.hash(); }
};
