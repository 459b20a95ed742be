/*
 * Splits the set voxels of a bit map into connected regions and keeps those that are large and
 * mostly surface. Each region passes through the first two work arrays, and accepted ones gather
 * in the fourth. Main and fourth arrays trade places only at the end, so a failed run leaves the
 * main bits alone. Slices of the main bits can also be written as images.
 */
#include "ThinVoxelRegions.h"

#include "voxelfilter.h"
#include "voxelmap.h"
#include "voxelregion.h"

#include <QImage>

#include <cstdlib>
#include <vector>

namespace {

constexpr int64_t MinimumRegionVoxels = 1000;

int64_t countBits(const uint32_t *bits, uint64_t words)
{
    int64_t count = 0;
    for (uint64_t w = 0; w < words; ++w)
        count += __builtin_popcount(bits[w]);
    return count;
}

int64_t findClearBit(const uint32_t *bits, uint64_t from, uint64_t end)
{
    uint64_t w = from / 32;
    // Bits below the start are masked off: from 35 gives word 1 and a shift of 3, so voxels 32 to
    // 34 are ignored. This word is read before any test against end, so from must be less than
    // end.
    uint32_t word = ~bits[w] & (0xFFFFFFFFu << (from % 32));
    const uint64_t lastWord = (end + 31) / 32;
    for (;;) {
        if (word) {
            const uint64_t index = w * 32 + uint64_t(__builtin_ctz(word));
            return index < end ? int64_t(index) : -1;
        }
        if (++w >= lastWord)
            return -1;
        word = ~bits[w];
    }
}

void exchangeMainAndWork4(VoxelMap *map)
{
    uint32_t *bits = map->bits;
    map->bits = map->work4;
    map->work4 = bits;
}

} // namespace

bool selectThinVoxelRegions(VoxelMap *map, double maxRatio)
{
    if (!map || !map->work1 || !map->work2 || !map->work3 || !map->work4)
        return false;
    if (map->voxelCount == 0) {
        exchangeMainAndWork4(map);
        return true;
    }
    VoxelRegionBuffer *buffer = createVoxelRegionBuffer(map, 0);
    if (!buffer)
        return false;
    // Background voxels and the padding bits after the last voxel count as visited from the start,
    // so a clear bit is a set voxel that no region has claimed yet.
    invertVoxelMapBits(map, buffer->visited, map->bits);
    setVoxelMapTailBits(map, buffer->visited);
    clearVoxelMapBits(map, map->work1);

    bool ok = true;
    uint64_t from = 0;
    while (from < map->voxelCount) {
        const int64_t seed = findClearBit(buffer->visited, from, map->voxelCount);
        if (seed < 0)
            break;
        from = uint64_t(seed) + 1;
        buffer->runCount = 0;
        const int64_t n = collectVoxelRegion(buffer, map, uint64_t(seed), nullptr);
        // A region of more runs than the buffer holds: the selection would be
        // wrong, so the whole call fails as an allocation would.
        if (n < 0) {
            ok = false;
            break;
        }
        if (n < MinimumRegionVoxels)
            continue;
        transferVoxelRegionRuns(nullptr, map->work1, buffer->runs, 0, buffer->runCount);
        if (!extractVoxelMapBoundary(map, 0, map->sizeX - 1, 0, map->sizeY - 1, 0, map->sizeZ - 1)) {
            ok = false;
            break;
        }
        const int64_t s = countBits(map->work2, map->wordCount);
        // 12000 voxels with 6000 on the surface give 2.0, kept when maxRatio is at least 2.0; s >
        // 0 guards the division.
        if (s > 0 && double(n) / double(s) <= maxRatio)
            orVoxelMapBits(map, map->work4, map->work1);
        // Takes out just this region's runs, so work1 is empty for the next one without clearing
        // the whole map.
        transferVoxelRegionRuns(map->work1, nullptr, buffer->runs, 0, buffer->runCount);
    }
    free(buffer);
    if (!ok) {
        clearVoxelMapBits(map, map->work1);
        clearVoxelMapBits(map, map->work4);
        return false;
    }
    exchangeMainAndWork4(map);
    return true;
}

void saveVoxelMapSliceImage(const VoxelMap *map, const QString &fileName, int z)
{
    if (!map || z < 0 || z >= map->sizeZ || map->sizeX < 1 || map->sizeY < 1)
        return;
    const int width = map->sizeX, height = map->sizeY;
    const int rowBytes = (width + 7) / 8;
    std::vector<uchar> bytes(size_t(rowBytes) * size_t(height) + 4, 0);
    for (int y = 0; y < height; ++y) {
        // Map rows follow one another without padding and may start in mid-word, while image rows
        // start on a byte, so the bits are copied singly.
        const uint64_t start = (uint64_t(z) * uint64_t(height) + uint64_t(y)) * uint64_t(width);
        uchar *row = bytes.data() + size_t(y) * size_t(rowBytes);
        for (int x = 0; x < width; ++x) {
            const uint64_t index = start + uint64_t(x);
            if (map->bits[index / 32] >> (index % 32) & 1u)
                row[x / 8] |= uchar(1u << (x % 8));
        }
    }
    QImage image(bytes.data(), width, height, rowBytes, QImage::Format_MonoLSB);
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    image.save(fileName);
}
