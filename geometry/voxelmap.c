/*
 * Stores boxes of voxels as bit arrays and creates, copies, resizes, measures and combines them.
 * Each new map comes from createMapWide, which checks the extents in 64 bits, allocates the arrays
 * that the flags ask for and fills the neighbour offsets. Resizing builds a second map, copies the
 * shared voxels row by row and only then frees the first. The border case tables are the one state
 * shared by all maps, and pthread_once fills them before their first use. Word-wise operations
 * change bit arrays but leave setCount alone, so a caller who needs it must count again.
 */
#include "voxelmap.h"

#include "bitrange.h"
#include "memory.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

/* The order matters: borderCaseDirections stores positions in this table, and getVoxelNeighbours
   reports in the same order. Entry 25 - d is the reverse of entry d, as with 12 (-1, 0, 0) and 13
   (1, 0, 0). */
const int8_t voxelNeighbourDirections[26][3] = {
    { -1, -1, -1 }, { 0, -1, -1 }, { 1, -1, -1 }, { -1, 0, -1 }, { 0, 0, -1 }, { 1, 0, -1 },
    { -1, 1, -1 },  { 0, 1, -1 },  { 1, 1, -1 },  { -1, -1, 0 }, { 0, -1, 0 }, { 1, -1, 0 },
    { -1, 0, 0 },   { 1, 0, 0 },   { -1, 1, 0 },  { 0, 1, 0 },   { 1, 1, 0 },  { -1, -1, 1 },
    { 0, -1, 1 },   { 1, -1, 1 },  { -1, 0, 1 },  { 0, 0, 1 },   { 1, 0, 1 },  { -1, 1, 1 },
    { 0, 1, 1 },    { 1, 1, 1 },
};

/* Per border case, the directions that stay inside the box. Built once for
 * the process; two threads may create their first maps at the same time. */
static int8_t borderCaseDirections[27][26];
/* Entries used per case: 7 at a corner, 11 on an edge, 17 on a face and 26 inside. */
static int borderCaseCounts[27];
static pthread_once_t borderCasesOnce = PTHREAD_ONCE_INIT;

/* A case number has three base-3 digits, x lowest: 0 at the minimum, 1 between, 2 at the maximum.
   A direction stays inside when each digit plus its step remains in 0..2. Case 5 is (2, 1, 0), so
   it keeps 2 * 3 * 2 - 1 = 11 directions. */
static void fillBorderCaseTables(void)
{
    for (int c = 0; c < 27; ++c) {
        const int code[3] = { c % 3, (c / 3) % 3, c / 9 };
        int count = 0;
        for (int d = 0; d < 26; ++d) {
            int inside = 1;
            for (int axis = 0; axis < 3; ++axis) {
                const int step = code[axis] + voxelNeighbourDirections[d][axis];
                if (step < 0 || step > 2)
                    inside = 0;
            }
            if (inside)
                borderCaseDirections[c][count++] = (int8_t)d;
        }
        borderCaseCounts[c] = count;
    }
}

/* The voxel must lie inside the box, since a negative difference would turn into a huge unsigned
   index. The int32 subtractions can't overflow then, because createMapWide limits each extent to
   INT32_MAX. */
static uint64_t linearIndex(const VoxelMap *map, int32_t x, int32_t y, int32_t z)
{
    return ((uint64_t)(z - map->zMin) * (uint64_t)map->sizeY + (uint64_t)(y - map->yMin)) * (uint64_t)map->sizeX
           + (uint64_t)(x - map->xMin);
}

/* The map's own offsets. An axis one voxel thick has no neighbour along it,
 * although its only voxel reads as "at the minimum" (code 0), whose table
 * allows the step up. */
static void fillNeighbourOffsets(VoxelMap *map)
{
    /* Threads that arrive during the first call wait until it has finished, so the tables are
       complete once this returns. */
    pthread_once(&borderCasesOnce, fillBorderCaseTables);
    const int64_t row = map->sizeX;
    const int64_t slice = (int64_t)map->sizeX * map->sizeY;
    const int32_t sizes[3] = { map->sizeX, map->sizeY, map->sizeZ };
    for (int c = 0; c < 27; ++c) {
        int count = 0;
        for (int j = 0; j < borderCaseCounts[c]; ++j) {
            const int8_t *d = voxelNeighbourDirections[borderCaseDirections[c][j]];
            /* Without this, a map with sizeX 1 would take the step +1 in x for a neighbour,
               although index + 1 is already the next row. */
            if ((d[0] && sizes[0] < 2) || (d[1] && sizes[1] < 2) || (d[2] && sizes[2] < 2))
                continue;
            map->neighbourOffsets[c][count++] = (int32_t)(d[2] * slice + d[1] * row + d[0]);
        }
        map->neighbourCounts[c] = count;
    }
    map->faceOffsets[0] = -1;
    map->faceOffsets[1] = (int32_t)-row;
    map->faceOffsets[2] = (int32_t)-slice;
    map->faceOffsets[3] = 1;
    map->faceOffsets[4] = (int32_t)row;
    map->faceOffsets[5] = (int32_t)slice;
}

static void buildInterior(VoxelMap *map)
{
    /* In a narrower row the range would end before it starts. Thin y or z axes need no such test,
       because their loops run zero times. */
    if (map->sizeX < 3)
        return;
    for (int32_t z = map->zMin + 1; z < map->zMax; ++z)
        for (int32_t y = map->yMin + 1; y < map->yMax; ++y) {
            const uint64_t row = linearIndex(map, map->xMin, y, z);
            /* Both ends are inclusive: a row of 5 voxels gets bits 1 to 3. */
            setBitRange(map->interior, row + 1, row + (uint64_t)map->sizeX - 2);
        }
}

/* Extent of an inclusive range in 64 bits: 0 for max = min - 1, failure for
 * anything shorter or wider than int32. */
static int extentOf(int64_t low, int64_t high, int32_t *size)
{
    const int64_t extent = high - low + 1;
    /* The limits are tested as well as the extent, since a short range can still lie outside
       int32. */
    if (low < INT32_MIN || high > INT32_MAX || extent < 0 || extent > INT32_MAX)
        return 0;
    *size = (int32_t)extent;
    return 1;
}

/* Takes 64-bit bounds so that callers can add margins first: growing a map whose xMax is
   2147483647 by 1 is refused here instead of wrapping round. */
static VoxelMap *createMapWide(int64_t xMin, int64_t xMax, int64_t yMin, int64_t yMax, int64_t zMin, int64_t zMax,
                               int flags)
{
    int32_t sx, sy, sz;
    if (!extentOf(xMin, xMax, &sx) || !extentOf(yMin, yMax, &sy) || !extentOf(zMin, zMax, &sz))
        return NULL;
    const uint64_t slice = (uint64_t)sx * (uint64_t)sy; /* below 2^62 */
    /* Neighbour offsets are int32: one slice plus one row plus one must fit. */
    if (slice + (uint64_t)sx + 1 > INT32_MAX)
        return NULL;
    const uint64_t voxels = slice * (uint64_t)sz; /* below 2^62 as well */
    if (voxels == 0 && !(flags & VoxelMapNoInterior))
        return NULL;

    /* Zeroed memory makes every array pointer null, so freeVoxelMap can clean up after a failure
       at any later step. */
    VoxelMap *map = calloc(1, sizeof *map);
    if (!map)
        return NULL;
    map->sizeX = sx;
    map->sizeY = sy;
    map->sizeZ = sz;
    map->xMin = (int32_t)xMin;
    map->yMin = (int32_t)yMin;
    map->zMin = (int32_t)zMin;
    map->xMax = (int32_t)xMax;
    map->yMax = (int32_t)yMax;
    map->zMax = (int32_t)zMax;
    map->voxelCount = voxels;
    /* Rounds up to whole words: 32 voxels take 1 word, 33 take 2. Zero is treated apart because
       voxels - 1 would wrap. */
    map->wordCount = voxels ? (voxels - 1) / 32 + 1 : 0;

    /* The extra word gives even an empty map a real array. */
    const uint64_t words = map->wordCount + 1;
    uint32_t **work[4] = { &map->work1, &map->work2, &map->work3, &map->work4 };
    int ok = (map->bits = checkedCalloc(words, sizeof(uint32_t))) != NULL;
    for (int k = 0; ok && k < 4; ++k)
        if (!(flags & (2 << k)))
            ok = (*work[k] = checkedCalloc(words, sizeof(uint32_t))) != NULL;
    if (ok && (flags & VoxelMapLabels))
        ok = (map->labels = checkedCalloc(voxels ? voxels : 1, sizeof(int32_t))) != NULL;
    if (ok && !(flags & VoxelMapNoInterior))
        ok = (map->interior = checkedCalloc(words, sizeof(uint32_t))) != NULL;
    if (!ok) {
        freeVoxelMap(map);
        return NULL;
    }
    if (map->interior)
        buildInterior(map);
    fillNeighbourOffsets(map);
    return map;
}

VoxelMap *createVoxelMap(int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax, int32_t zMin, int32_t zMax,
                         int flags)
{
    return createMapWide(xMin, xMax, yMin, yMax, zMin, zMax, flags);
}

VoxelMap *createVoxelMapFromBox(const int32_t *box)
{
    return createVoxelMap(box[0], box[3], box[1], box[4], box[2], box[5], 0);
}

/* The first pass finds the bounds, the second sets the bits. The first triple is read even when
   count is 0, so the list must hold at least one. */
VoxelMap *createVoxelMapFromList(const int32_t *voxels, int64_t count, int flags)
{
    if (!voxels || count < 0)
        return NULL;
    int32_t low[3] = { voxels[0], voxels[1], voxels[2] };
    int32_t high[3] = { voxels[0], voxels[1], voxels[2] };
    for (int64_t i = 1; i < count; ++i)
        for (int axis = 0; axis < 3; ++axis) {
            const int32_t v = voxels[3 * i + axis];
            if (v < low[axis])
                low[axis] = v;
            if (v > high[axis])
                high[axis] = v;
        }
    VoxelMap *map = createVoxelMap(low[0], high[0], low[1], high[1], low[2], high[2], flags);
    if (!map)
        return NULL;
    for (int64_t i = 0; i < count; ++i) {
        const uint64_t index = linearIndex(map, voxels[3 * i], voxels[3 * i + 1], voxels[3 * i + 2]);
        /* index >> 5 is the word and index & 31 the bit: voxel 70 is bit 6 of word 2. */
        map->bits[index >> 5] |= 1u << (index & 31);
    }
    map->setCount = count;
    return map;
}

/* The flags, not the source, decide which arrays the copy has. Its work arrays start at zero and
   its interior is rebuilt, so copying an empty map needs VoxelMapNoInterior. */
VoxelMap *copyVoxelMap(const VoxelMap *map, int flags)
{
    VoxelMap *copy = createVoxelMap(map->xMin, map->xMax, map->yMin, map->yMax, map->zMin, map->zMax, flags);
    if (!copy)
        return NULL;
    /* Equal bounds mean equal word counts, so the arrays match word for word, extra word included. */
    memcpy(copy->bits, map->bits, (size_t)(map->wordCount + 1) * sizeof(uint32_t));
    if (copy->labels && map->labels)
        memcpy(copy->labels, map->labels, (size_t)map->voxelCount * sizeof(int32_t));
    copy->setCount = map->setCount;
    copy->pool = map->pool;
    return copy;
}

/* Accepts null and partly built maps. The pool is left alone, because maps only share that
   pointer. */
void freeVoxelMap(VoxelMap *map)
{
    if (!map)
        return;
    free(map->bits);
    free(map->labels);
    free(map->work1);
    free(map->work2);
    free(map->work3);
    free(map->work4);
    free(map->interior);
    free(map);
}

void freeVoxelMapLabels(VoxelMap *map, int flags)
{
    if (!(flags & VoxelMapLabels))
        return;
    free(map->labels);
    /* Cleared so that a later freeVoxelMap doesn't free the labels twice. */
    map->labels = NULL;
}

/* Destination bits outside the intersection stay as they are, and setCount isn't updated. Boxes
   with x 0..9 and 5..14 share x 5..9, so each row copies 5 bits. */
void copyVoxelMapOverlap(VoxelMap *destination, const VoxelMap *source)
{
    const int32_t x0 = destination->xMin > source->xMin ? destination->xMin : source->xMin;
    const int32_t x1 = destination->xMax < source->xMax ? destination->xMax : source->xMax;
    const int32_t y0 = destination->yMin > source->yMin ? destination->yMin : source->yMin;
    const int32_t y1 = destination->yMax < source->yMax ? destination->yMax : source->yMax;
    const int32_t z0 = destination->zMin > source->zMin ? destination->zMin : source->zMin;
    const int32_t z1 = destination->zMax < source->zMax ? destination->zMax : source->zMax;
    if (x0 > x1 || y0 > y1 || z0 > z1 || !destination->voxelCount || !source->voxelCount)
        return;
    const uint64_t length = (uint64_t)((int64_t)x1 - x0 + 1);
    /* Goes row by row because only a row is contiguous in both maps; the same voxel generally has
       a different index in each. */
    for (int32_t z = z0; z <= z1; ++z)
        for (int32_t y = y0; y <= y1; ++y)
            copyBitRange(destination->bits, linearIndex(destination, x0, y, z), source->bits,
                         linearIndex(source, x0, y, z), length);
}

/* A new map over the given bounds holding the old bits where the boxes
 * share voxels; the old map is freed only once the new one is complete. */
static VoxelMap *resizeVoxelMap(VoxelMap *map, int64_t xMin, int64_t xMax, int64_t yMin, int64_t yMax,
                                int64_t zMin, int64_t zMax, int flags, int fill)
{
    VoxelMap *resized = createMapWide(xMin, xMax, yMin, yMax, zMin, zMax, flags);
    if (!resized)
        return NULL;
    /* Must come before the overlap copy, which then puts the old voxels, clear ones included, back
       over the ones set here. */
    if (fill && resized->voxelCount)
        setBitRange(resized->bits, 0, resized->voxelCount - 1);
    copyVoxelMapOverlap(resized, map);
    const int contains = xMin <= map->xMin && xMax >= map->xMax && yMin <= map->yMin && yMax >= map->yMax
                         && zMin <= map->zMin && zMax >= map->zMax;
    /* When the new box contains the old one and adds only clear voxels, no set voxel is lost or
       gained, so the old count is kept. Otherwise the bits are counted. */
    resized->setCount = contains && !fill ? map->setCount : countVoxelMapBits(resized);
    resized->pool = map->pool;
    freeVoxelMap(map);
    return resized;
}

/* The result is made with flags 0: fresh work arrays and an interior mask, but no labels, as the
   old ones go with the old map. */
VoxelMap *expandVoxelMap(VoxelMap *map, int32_t xLow, int32_t xHigh, int32_t yLow, int32_t yHigh, int32_t zLow,
                         int32_t zHigh, int fill)
{
    return resizeVoxelMap(map, (int64_t)map->xMin - xLow, (int64_t)map->xMax + xHigh, (int64_t)map->yMin - yLow,
                          (int64_t)map->yMax + yHigh, (int64_t)map->zMin - zLow, (int64_t)map->zMax + zHigh, 0,
                          fill);
}

VoxelMap *growVoxelMap(VoxelMap *map, int32_t margin, int fill)
{
    return expandVoxelMap(map, margin, margin, margin, margin, margin, margin, fill);
}

VoxelMap *padVoxelMapByOne(VoxelMap *map)
{
    return expandVoxelMap(map, 1, 1, 1, 1, 1, 1, 0);
}

/* At least one voxel must remain on each axis, since flags 0 rejects an empty box. Cutting 2 and 3
   from an axis of 5 returns null and leaves the old map with the caller. */
VoxelMap *shrinkVoxelMap(VoxelMap *map, int32_t xLow, int32_t xHigh, int32_t yLow, int32_t yHigh, int32_t zLow,
                         int32_t zHigh)
{
    return resizeVoxelMap(map, (int64_t)map->xMin + xLow, (int64_t)map->xMax - xHigh, (int64_t)map->yMin + yLow,
                          (int64_t)map->yMax - yHigh, (int64_t)map->zMin + zLow, (int64_t)map->zMax - zHigh, 0,
                          0);
}

VoxelMap *padVoxelMap(VoxelMap *map)
{
    /* Always more than sizeX + 2: 29 gives 32, while 30 gives 64. As rows are whole words, each
       one starts at bit 0 of a word. */
    const int64_t paddedX = ((int64_t)map->sizeX + 2) / 32 * 32 + 32;
    const int64_t xMin = (int64_t)map->xMin - 1;
    return resizeVoxelMap(map, xMin, xMin + paddedX - 1, (int64_t)map->yMin - 1, (int64_t)map->yMax + 1,
                          (int64_t)map->zMin - 1, (int64_t)map->zMax + 1, VoxelMapPadded, 0);
}

/* Works in positions relative to the box and adds the minimum at the end. Only the first and last
   set bit of each row are needed for x. */
int getVoxelMapBounds(const VoxelMap *map, int32_t *bounds)
{
    int32_t low[3] = { INT32_MAX, INT32_MAX, INT32_MAX };
    int32_t high[3] = { -1, -1, -1 };
    const uint64_t length = (uint64_t)map->sizeX;
    if (!map->voxelCount)
        return 0;
    for (int32_t z = 0; z < map->sizeZ; ++z) {
        const uint64_t slice = (uint64_t)z * (uint64_t)map->sizeY;
        for (int32_t y = 0; y < map->sizeY; ++y) {
            const uint64_t row = (slice + (uint64_t)y) * length;
            const int64_t first = findFirstSetBit(map->bits, row, length);
            /* A negative result means an empty row; past this point the search for the last bit is
               sure to find one. */
            if (first < 0)
                continue;
            const int32_t xFirst = (int32_t)((uint64_t)first - row);
            const int32_t xLast = (int32_t)((uint64_t)findLastSetBit(map->bits, row, length) - row);
            if (xFirst < low[0])
                low[0] = xFirst;
            if (xLast > high[0])
                high[0] = xLast;
            if (y < low[1])
                low[1] = y;
            if (y > high[1])
                high[1] = y;
            if (z < low[2])
                low[2] = z;
            /* Needs no comparison, because slices are visited in rising order. */
            high[2] = z;
        }
    }
    /* Still -1 only if no row had a set bit. */
    if (high[2] < 0)
        return 0;
    bounds[0] = map->xMin + low[0];
    bounds[1] = map->yMin + low[1];
    bounds[2] = map->zMin + low[2];
    bounds[3] = map->xMin + high[0];
    bounds[4] = map->yMin + high[1];
    bounds[5] = map->zMin + high[2];
    return 1;
}

/* Adds up a table value for each byte, with shortcuts for empty and full words: 0x0F0000FF gives 8
   + 0 + 0 + 4 = 12. */
int64_t countVoxelMapBits(const VoxelMap *map)
{
    const uint8_t *population = getBytePopulationTable();
    const uint32_t *bits = map->bits;
    int64_t count = 0;
    for (uint64_t w = 0; w < map->wordCount; ++w) {
        const uint32_t word = bits[w];
        if (word == 0)
            continue;
        if (word == 0xFFFFFFFFu) {
            count += 32;
            continue;
        }
        count += population[word & 0xFF] + population[(word >> 8) & 0xFF] + population[(word >> 16) & 0xFF]
                 + population[word >> 24];
    }
    return count;
}

static int testBit(const uint32_t *bits, uint64_t index)
{
    return (bits[index >> 5] >> (index & 31)) & 1u;
}

/* Produces the case numbers that fillBorderCaseTables decodes. In a 4 x 3 x 3 map, index 7 is x =
   3, y = 1, z = 0, so the codes 2, 1, 0 give 2 + 3 + 0 = 5. The index must be below voxelCount. */
int getVoxelBorderCase(const VoxelMap *map, uint64_t index)
{
    const uint64_t sx = (uint64_t)map->sizeX;
    const uint64_t sy = (uint64_t)map->sizeY;
    const uint64_t position[3] = { index % sx, (index / sx) % sy, index / (sx * sy) };
    const uint64_t last[3] = { sx - 1, sy - 1, (uint64_t)map->sizeZ - 1 };
    int borderCase = 0;
    const int weight[3] = { 1, 3, 9 };
    for (int axis = 0; axis < 3; ++axis) {
        /* The minimum is tested first, so an axis one voxel thick gets code 0, as
           fillNeighbourOffsets expects. */
        const int code = position[axis] == 0 ? 0 : (position[axis] == last[axis] ? 2 : 1);
        borderCase += code * weight[axis];
    }
    return borderCase;
}

/* The array needs room for 26 entries. Bits of the interior mask mean case 13 and save the
   divisions; a map without the mask works out the case each time. */
int getVoxelNeighbours(const VoxelMap *map, uint64_t index, int64_t *neighbours)
{
    const int borderCase
        = map->interior && testBit(map->interior, index) ? 13 : getVoxelBorderCase(map, index);
    int found = 0;
    for (int j = 0; j < map->neighbourCounts[borderCase]; ++j) {
        /* A negative offset is sign-extended to 64 bits, so the unsigned addition wraps round to
           the smaller index. */
        const uint64_t neighbour = index + (uint64_t)(int64_t)map->neighbourOffsets[borderCase][j];
        if (testBit(map->bits, neighbour))
            neighbours[found++] = (int64_t)neighbour;
    }
    return found;
}

int clearVoxelMapBits(const VoxelMap *map, uint32_t *bits)
{
    memset(bits, 0, (size_t)map->wordCount * sizeof(uint32_t));
    return 1;
}

/* Mask of the tail bits of the last word, 0 when voxelCount fills it. */
static uint32_t tailMask(const VoxelMap *map)
{
    const unsigned used = (unsigned)(map->voxelCount & 31);
    /* With 40 voxels, 8 bits of the last word are used and the mask is 0xFFFFFF00. A full last
       word needs its own case, as the formula would give all ones and mark real voxels as tail. */
    return used ? ~((1u << used) - 1u) : 0u;
}

void setVoxelMapTailBits(const VoxelMap *map, uint32_t *bits)
{
    /* An empty map has no last word, and wordCount - 1 would wrap. */
    if (map->wordCount)
        bits[map->wordCount - 1] |= tailMask(map);
}

void clearVoxelMapTailBits(const VoxelMap *map, uint32_t *bits)
{
    if (map->wordCount)
        bits[map->wordCount - 1] &= ~tailMask(map);
}

void orVoxelMapBits(const VoxelMap *map, uint32_t *destination, const uint32_t *source)
{
    for (uint64_t w = 0; w < map->wordCount; ++w)
        destination[w] |= source[w];
    /* The source may carry tail bits, for example after setVoxelMapTailBits, so they are removed
       from the result. */
    clearVoxelMapTailBits(map, destination);
}

void invertVoxelMapBits(const VoxelMap *map, uint32_t *destination, const uint32_t *source)
{
    for (uint64_t w = 0; w < map->wordCount; ++w)
        destination[w] = ~source[w];
    /* Inverting a clear tail sets it, so this step is needed even for clean input. The destination
       may be the source itself. */
    clearVoxelMapTailBits(map, destination);
}

/* Can only clear bits, so a clear tail stays clear without a mask. */
void subtractVoxelMapBits(const VoxelMap *map, uint32_t *destination, const uint32_t *source)
{
    for (uint64_t w = 0; w < map->wordCount; ++w)
        destination[w] &= ~source[w];
}

/* Tail bits set in work1 are carried into bits, and setCount keeps its earlier value. */
int mergeVoxelMapWork(VoxelMap *map)
{
    if (!map->work1)
        return 0;
    for (uint64_t w = 0; w < map->wordCount; ++w)
        map->bits[w] |= map->work1[w];
    return 1;
}
