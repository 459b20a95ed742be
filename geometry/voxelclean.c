/* Hollowing, regions and the clean-up driver of voxel models. */
#include "voxelclean.h"

#include "bitrange.h"
#include "log.h"
#include "sort.h"
#include "voxelfilter.h"
#include "voxelregion.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Thins a voxel bit map to a shell and sorts the empty space around it. cleanModel drives repeated
   passes: separateVolumes labels the outside (work2) and the largest enclosed region (work1),
   keepLargestVoxelComponent drops smaller set pieces when other enclosed regions exist, and
   removeExtraVolumes clears set voxels that lack contact with either label. Labelling has to come
   before the last step, which reads and extends it, and both label arrays must be clear first
   because regions are merely ORed in. work3 is shared scratch and doubles as the visited set of
   the component search. Fills run through a VoxelWave list or a region buffer. */
static int testBit(const uint32_t *bits, uint64_t index)
{
    return (bits[index >> 5] >> (index & 31)) & 1u;
}

/* Voxel 37 lives in word 1 (37 >> 5) at bit 5 (37 & 31). The constant is unsigned because shifting
   a signed 1 into bit 31 would overflow. The update is a plain read and write, so two threads must
   not change the same word at once. */
static void setBit(uint32_t *bits, uint64_t index)
{
    bits[index >> 5] |= 1u << (index & 31);
}

static void clearBit(uint32_t *bits, uint64_t index)
{
    bits[index >> 5] &= ~(1u << (index & 31));
}

int64_t removeInternalVoxels(VoxelMap *map, int mode)
{
    if (!map->work3 || (mode == 8 && !map->work1))
        return -1;
    /* The row kernel of the region filters: runs of the row ANDed with the
     * eight rows around them. */
    ErodeRows rows = { map, 0, map->sizeX - 1, 0, map->sizeY - 1, map->bits, map->work3 };
    /* The kernel reads the bits and writes its marks to work3, so each voxel is judged against the
       unchanged model. Removing voxels during the sweep would make their neighbours look like
       surface and the result depend on the order. */
    const int64_t count = runParallelSlices(map->pool, erodeRowsJob, &rows, 1, 0, map->sizeZ - 1, 1);
    if (count < 0)
        return -1;

    switch (mode) {
    case 0:
        subtractVoxelMapBits(map, map->bits, map->work3);
        /* The scratch has to be emptied here because keepLargestVoxelComponent takes a set bit in
           work3 for a voxel already visited and would skip it. */
        clearVoxelMapBits(map, map->work3);
        map->setCount -= count;
        break;
    case 2:
        break;
    case 8:
        orVoxelMapBits(map, map->work1, map->work3);
        break;
    default:
        logProgress("ERROR: removeInternalVoxels() - unsupported flag: 0x%x\n", (unsigned)mode);
        return -1;
    }
    return count;
}

/* One allocation holds the struct, the entries, the bitmap and the optional bytes, laid out from
   the widest element to the narrowest so that each array stays aligned. The inner pointers lead
   into that block and must not be freed on their own. */
VoxelWave *createVoxelWave(const VoxelMap *map, int64_t capacity, int withByteMap)
{
    if (capacity < 0)
        return NULL;
    if (capacity == 0)
        capacity = (int64_t)map->voxelCount;
    if (capacity < 1)
        capacity = 1;
    /* The bitmap has one word more than the map needs. That word is zeroed below, while the other
       words hold garbage until the user fills them. */
    const uint64_t words = map->wordCount + 1;
    const uint64_t bytes = withByteMap ? map->voxelCount : 0;
    const uint64_t size = sizeof(VoxelWave) + (uint64_t)capacity * sizeof(int64_t) + words * sizeof(uint32_t) + bytes;
    VoxelWave *wave = malloc(size);
    if (!wave)
        return NULL;
    memset(wave, 0, sizeof *wave);
    wave->capacity = capacity;
    wave->entries = (int64_t *)(wave + 1);
    wave->bitmap = (uint32_t *)(wave->entries + capacity);
    wave->byteMap = withByteMap ? (uint8_t *)(wave->bitmap + words) : NULL;
    if (wave->byteMap)
        memset(wave->byteMap, 0, (size_t)bytes);
    wave->bitmap[words - 1] = 0;
    wave->wordCount = map->wordCount;
    /* With 70 voxels the last word holds 6 valid bits. With 64 the remainder is 0 but the last
       word is full, hence the 32. */
    wave->lastWordBits = (int32_t)(map->voxelCount & 31 ? map->voxelCount & 31 : 32);
    return wave;
}

void freeVoxelWave(VoxelWave *wave)
{
    free(wave);
}

/* x, y, z of a voxel relative to the map's minima. */
static void voxelPosition(const VoxelMap *map, uint64_t v, uint64_t *p)
{
    const uint64_t sx = (uint64_t)map->sizeX, sy = (uint64_t)map->sizeY;
    p[0] = v % sx;
    p[1] = (v / sx) % sy;
    p[2] = v / (sx * sy);
}

static int isInside(const VoxelMap *map, uint64_t v)
{
    /* The precomputed bitmap spares the divisions of voxelPosition. Without it a voxel is inside
       when it has a neighbour on both sides of each axis, so a 3x3x3 map has a single inside
       voxel, index 13. */
    if (map->interior)
        return testBit(map->interior, v);
    uint64_t p[3];
    voxelPosition(map, v, p);
    return p[0] > 0 && p[1] > 0 && p[2] > 0 && p[0] + 1 < (uint64_t)map->sizeX && p[1] + 1 < (uint64_t)map->sizeY
           && p[2] + 1 < (uint64_t)map->sizeZ;
}

/* The six face neighbours in the order -x, -y, -z, +x, +y, +z; -1 where the
 * direction leaves the map. */
static void faceNeighbours(const VoxelMap *map, uint64_t v, int64_t *out)
{
    if (isInside(map, v)) {
        for (int k = 0; k < 6; ++k)
            out[k] = (int64_t)v + map->faceOffsets[k];
        return;
    }
    /* On the border each direction is tested by itself. At x = 0 the index v - 1 is still a valid
       number but belongs to the end of another row, so adding the offset blindly would wrap around
       the map. */
    uint64_t p[3];
    voxelPosition(map, v, p);
    const uint64_t size[3] = { (uint64_t)map->sizeX, (uint64_t)map->sizeY, (uint64_t)map->sizeZ };
    for (int axis = 0; axis < 3; ++axis) {
        out[axis] = p[axis] > 0 ? (int64_t)v + map->faceOffsets[axis] : -1;
        out[3 + axis] = p[axis] + 1 < size[axis] ? (int64_t)v + map->faceOffsets[3 + axis] : -1;
    }
}

/* The 26 neighbours that lie in the map; their number. */
static int allNeighbours(const VoxelMap *map, uint64_t v, int64_t *out)
{
    /* Case 13 is the full set of 26 neighbours. Border cases have shorter offset lists holding
       just the directions that stay in the map, so callers need no check for -1 here. */
    const int borderCase = isInside(map, v) ? 13 : getVoxelBorderCase(map, v);
    const int n = map->neighbourCounts[borderCase];
    for (int j = 0; j < n; ++j)
        out[j] = (int64_t)v + map->neighbourOffsets[borderCase][j];
    return n;
}

/* The wave's bitmap decides where the fill may go, so the caller must load it with the obstacles
   beforehand. The seed itself is not tested against it. A neighbourhood other than 1 or 2 collects
   the seed alone. */
int64_t growVoxelWave(VoxelWave *wave, int64_t start, VoxelMap *map, uint64_t seed, int flags, int neighbourhood)
{
    if (start < 0 || start >= wave->capacity || ((flags & 8) && !map->work1) || ((flags & 16) && !map->work2))
        return -1;
    int64_t end = start;
    wave->entries[end++] = (int64_t)seed;
    setBit(wave->bitmap, seed);
    int failed = 0;
    for (int64_t i = start; i < end && (neighbourhood == 1 || neighbourhood == 2) && !failed; ++i) {
        int64_t around[26];
        int n;
        if (neighbourhood == 1) {
            n = allNeighbours(map, (uint64_t)wave->entries[i], around);
        } else {
            faceNeighbours(map, (uint64_t)wave->entries[i], around);
            n = 6;
        }
        for (int j = 0; j < n; ++j) {
            if (around[j] < 0 || testBit(wave->bitmap, (uint64_t)around[j]))
                continue;
            if (end >= wave->capacity) {
                failed = 1;
                break;
            }
            /* The bit is set when a voxel is appended, not when it is expanded, so a voxel reached
               from two sides enters the list once. A capacity of the map's voxel count is
               therefore enough for a fill from position 0. */
            setBit(wave->bitmap, (uint64_t)around[j]);
            wave->entries[end++] = around[j];
        }
    }
    /* This also runs after an overflow: the voxels collected so far are still written to the
       chosen arrays and count is updated, although the result is -1. */
    for (int64_t i = start; i < end; ++i) {
        const uint64_t v = (uint64_t)wave->entries[i];
        if (flags & 1)
            setBit(map->bits, v);
        if (flags & 8)
            setBit(map->work1, v);
        if (flags & 16)
            setBit(map->work2, v);
    }
    wave->count = end;
    return failed ? -1 : end - start;
}

/* The results 16 and 8 equal the growVoxelWave flags for work2 and work1, so a caller can pass the
   class straight on as the flag. After the inside test no neighbour can be -1, which is why the
   indices are used unchecked. */
int classifyBoundaryVoxel(const VoxelMap *map, uint64_t voxel)
{
    if (!isInside(map, voxel))
        return 16;
    int64_t around[6];
    faceNeighbours(map, voxel, around);
    for (int k = 0; k < 6; ++k) {
        if (map->work2 && testBit(map->work2, (uint64_t)around[k]))
            return 16;
        if (map->work1 && testBit(map->work1, (uint64_t)around[k]))
            return 8;
    }
    return 0;
}

/* Empty voxels reachable through faces from the map's outer layer, into
 * work2; the buffer's visited bits end holding the set voxels and them. */
static int markOutsideRegion(VoxelMap *map, VoxelRegionBuffer *buffer)
{
    const uint64_t sx = (uint64_t)map->sizeX, sy = (uint64_t)map->sizeY, sz = (uint64_t)map->sizeZ;
    for (uint64_t z = 0; z < sz; ++z)
        for (uint64_t y = 0; y < sy; ++y) {
            const uint64_t start = (z * sy + y) * sx;
            /* Rows on a y or z face lie wholly in the outer layer and are scanned for each open
               voxel. Other rows meet that layer at their two ends alone, so just those are tried
               as seeds. */
            const int wholeRow = z == 0 || z + 1 == sz || y == 0 || y + 1 == sy;
            const uint64_t seeds[2] = { start, start + sx - 1 };
            uint64_t x = 0;
            for (;;) {
                uint64_t seed;
                if (wholeRow) {
                    const int64_t open = findFirstClearBit(buffer->visited, start + x, sx - x);
                    if (open < 0)
                        break;
                    seed = (uint64_t)open;
                    x = seed - start + 1;
                } else {
                    if (x >= 2)
                        break;
                    seed = seeds[x++];
                    if (testBit(buffer->visited, seed))
                        continue;
                }
                /* Resetting the run count leaves the buffer with the runs of this region alone.
                   The visited bits are kept, so later seeds skip what is already filled. */
                buffer->runCount = 0;
                if (collectVoxelRegion(buffer, map, seed, NULL) < 0)
                    return 0;
                setRunsInBitArray(buffer, 0, map->work2);
            }
        }
    return 1;
}

int64_t separateVolumes(VoxelMap *map, VoxelWave *wave)
{
    (void)wave;
    if (!map->work1 || !map->work2 || !map->voxelCount)
        return map->voxelCount ? -1 : 0;
    VoxelRegionBuffer *buffer = createVoxelRegionBuffer(map, 0);
    if (!buffer)
        return -1;
    const size_t bytes = (size_t)(map->wordCount + 1) * sizeof(uint32_t);
    memcpy(buffer->visited, map->bits, bytes);
    /* The bits past the last voxel are marked as occupied, so that a search for clear bits or a
       fill cannot take the padding of the last word for empty space. */
    setVoxelMapTailBits(map, buffer->visited);
    if (!markOutsideRegion(map, buffer)) {
        free(buffer);
        return -1;
    }

    /* The enclosed regions in index order: the largest (the first on a tie)
     * is found first and collected again into work1 afterwards. */
    int64_t total = 0, largest = 0;
    uint64_t largestSeed = 0;
    uint64_t from = 0;
    for (;;) {
        const int64_t seed = findFirstClearBit(buffer->visited, from, map->voxelCount - from);
        if (seed < 0)
            break;
        buffer->runCount = 0;
        const int64_t size = collectVoxelRegion(buffer, map, (uint64_t)seed, NULL);
        if (size < 0) {
            free(buffer);
            return -1;
        }
        total += size;
        /* The strict comparison keeps the first of equal regions. For sizes 5, 9 and 9 the first 9
           becomes the cavity and the function returns 23 - 9 = 14. */
        if (size > largest) {
            largest = size;
            largestSeed = (uint64_t)seed;
        }
        from = (uint64_t)seed + 1;
    }
    if (largest > 0) {
        /* The search has marked each enclosed region as visited, so the obstacles are rebuilt from
           the set voxels and the outside before the largest one can be collected again. */
        memcpy(buffer->visited, map->bits, bytes);
        orVoxelMapBits(map, buffer->visited, map->work2);
        buffer->runCount = 0;
        collectVoxelRegion(buffer, map, largestSeed, NULL);
        setRunsInBitArray(buffer, 0, map->work1);
    }
    free(buffer);
    return total - largest;
}

/* The 26-connected component of set voxels through the seed, marked in
 * work3 and listed in the wave from 0; its size, or -1. */
static int64_t collectVoxelComponent(VoxelMap *map, VoxelWave *wave, uint64_t seed)
{
    int64_t end = 0;
    wave->entries[end++] = (int64_t)seed;
    setBit(map->work3, seed);
    for (int64_t i = 0; i < end; ++i) {
        int64_t around[26];
        const int n = allNeighbours(map, (uint64_t)wave->entries[i], around);
        for (int j = 0; j < n; ++j) {
            const uint64_t u = (uint64_t)around[j];
            /* work3 serves as the visited set, so components found earlier stay closed and the
               wave's own bitmap is neither read nor changed. */
            if (!testBit(map->bits, u) || testBit(map->work3, u))
                continue;
            if (end >= wave->capacity)
                return -1;
            setBit(map->work3, u);
            wave->entries[end++] = (int64_t)u;
        }
    }
    wave->count = end;
    return end;
}

/* Each component is measured first, then the largest is collected a second time as a mask.
   Remembering one seed is enough for that and no per-voxel label is needed. The second collection
   fits the wave because the same component fitted before. */
int64_t keepLargestVoxelComponent(VoxelMap *map, VoxelWave *wave)
{
    if (!map->work3)
        return -1;
    int64_t largest = 0;
    uint64_t largestSeed = 0, from = 0;
    for (;;) {
        /* The next set voxel not yet in a component. */
        int64_t seed = -1;
        while (from < map->voxelCount) {
            const int64_t candidate = findFirstSetBit(map->bits, from, map->voxelCount - from);
            if (candidate < 0)
                break;
            if (!testBit(map->work3, (uint64_t)candidate)) {
                seed = candidate;
                break;
            }
            /* A set voxel of a known component is stepped over one at a time. The search position
               moves forward only, so the component with the lowest first index is met first and
               wins a tie. */
            from = (uint64_t)candidate + 1;
        }
        if (seed < 0)
            break;
        const int64_t size = collectVoxelComponent(map, wave, (uint64_t)seed);
        if (size < 0) {
            clearVoxelMapBits(map, map->work3);
            return -1;
        }
        if (size > largest) {
            largest = size;
            largestSeed = (uint64_t)seed;
        }
        from = (uint64_t)seed + 1;
    }
    clearVoxelMapBits(map, map->work3);
    if (largest == 0)
        return 0;
    const int64_t before = countVoxelMapBits(map);
    collectVoxelComponent(map, wave, largestSeed);
    for (uint64_t w = 0; w < map->wordCount; ++w)
        map->bits[w] &= map->work3[w];
    clearVoxelMapBits(map, map->work3);
    /* The count drops by what the mask took away: with 100 set voxels and a largest component of
       80 it falls by 20. */
    map->setCount -= before - largest;
    return largest;
}

/* One sweep of removeExtraVolumes: set voxels with no face neighbour in
 * `region` go; the space they free joins the region next to it. */
static int64_t sweepExtraVoxels(VoxelMap *map, VoxelWave *wave, const uint32_t *region)
{
    int64_t removed = 0;
    uint64_t from = 0;
    while (from < map->voxelCount) {
        const int64_t found = findFirstSetBit(map->bits, from, map->voxelCount - from);
        if (found < 0)
            break;
        const uint64_t v = (uint64_t)found;
        from = v + 1;
        int64_t around[6];
        faceNeighbours(map, v, around);
        int touches = 0;
        /* A direction that leaves the map counts as contact, so a voxel of the outer layer
           survives both sweeps. */
        for (int k = 0; k < 6 && !touches; ++k)
            touches = around[k] < 0 || testBit(region, (uint64_t)around[k]);
        if (touches)
            continue;
        clearBit(map->bits, v);
        /* The wave bit goes with the voxel, because the bitmap stands for occupied or labelled
           space and the freed voxel is now neither. */
        clearBit(wave->bitmap, v);
        ++removed;
        /* The voxel was just found to have no neighbour in the swept region, so the class is that
           of the other region or 0. In the outside sweep freed space can join the cavity, and in
           the cavity sweep the outside. With 0 it stays unlabelled until a later fill reaches it. */
        const int kind = classifyBoundaryVoxel(map, v);
        if ((kind == 16 || kind == 8) && growVoxelWave(wave, 0, map, v, kind, 2) < 0)
            return -1;
    }
    return removed;
}

int64_t removeExtraVolumes(VoxelMap *map, VoxelWave *wave)
{
    if (!map->work1 || !map->work2)
        return -1;
    /* Set voxels and both labelled regions block the fills. What stays open is unlabelled empty
       space, such as smaller enclosed regions, which a fill can then absorb. */
    for (uint64_t w = 0; w <= map->wordCount; ++w)
        wave->bitmap[w] = map->bits[w] | map->work2[w] | map->work1[w];
    const int64_t outside = sweepExtraVoxels(map, wave, map->work2);
    if (outside < 0)
        return -1;
    const int64_t cavity = sweepExtraVoxels(map, wave, map->work1);
    if (cavity < 0)
        return -1;
    map->setCount -= outside + cavity;
    return outside + cavity;
}

void capVoxelMap(VoxelMap *map)
{
    const uint64_t slice = (uint64_t)map->sizeX * (uint64_t)map->sizeY;
    if (!slice || !map->sizeZ)
        return;
    /* For a 4x5x6 map a slice has 20 voxels, so the ranges are 0 to 19 and 100 to 119. With one
       slice both ranges coincide. setCount is not touched, so the caller has to recount. */
    setBitRange(map->bits, 0, slice - 1);
    setBitRange(map->bits, map->voxelCount - slice, map->voxelCount - 1);
}

/* Pieces of new cell i along an axis of `size` old voxels. */
static int scalePieces(UnitIntervalPiece *pieces, int64_t i, double factor, int32_t size)
{
    /* With factor 3 and 10 old voxels, cell 3 spans 9 to 12, is cut at 10 and covers old voxel 9
       alone. With 9 old voxels the same cell starts at the end and gets no pieces. */
    const double a = (double)i * factor;
    double b = (double)(i + 1) * factor;
    if (b > size)
        b = size;
    if (a >= b)
        return 0;
    int n = splitUnitIntervals(pieces, a, b);
    int kept = 0;
    for (int p = 0; p < n; ++p)
        if (pieces[p].length > 0.0 && pieces[p].cell >= 0 && pieces[p].cell < size)
            pieces[kept++] = pieces[p];
    return kept;
}

VoxelMap *scaleVoxelMap(const VoxelMap *map, double factor)
{
    /* The negated comparison also turns away NaN, for which every ordered comparison is false. */
    if (!(factor > 0.0) || !isfinite(factor))
        return NULL;
    if (factor > 100.0)
        factor = 100.0;
    const int64_t size[3] = { (int64_t)(map->sizeX / factor + 1), (int64_t)(map->sizeY / factor + 1),
                              (int64_t)(map->sizeZ / factor + 1) };
    for (int k = 0; k < 3; ++k)
        if (size[k] > INT32_MAX)
            return NULL;
    VoxelMap *scaled = createVoxelMap(map->xMin, (int32_t)(map->xMin + size[0] - 1), map->yMin,
                                      (int32_t)(map->yMin + size[1] - 1), map->zMin, (int32_t)(map->zMin + size[2] - 1),
                                      VoxelMapLabels);
    if (!scaled)
        return NULL;
    scaled->pool = map->pool;
    /* Half the volume of a full new cell, also for cells cut off at the end. With factor 2 the
       limit is 4, so 4 set voxels of 8 leave the cell clear and 5 set it. With factor 3 a cell
       reaching one old voxel deep covers at most 9, below 13.5, and stays clear. */
    const double half = factor * factor * factor / 2.0;
    const uint64_t sx = (uint64_t)map->sizeX, sy = (uint64_t)map->sizeY;
    /* At most factor + 2 pieces per axis, factor being at most 100. */
    UnitIntervalPiece px[104], py[104], pz[104];
    uint64_t index = 0;
    for (int64_t k = 0; k < size[2]; ++k) {
        const int nz = scalePieces(pz, k, factor, map->sizeZ);
        for (int64_t j = 0; j < size[1]; ++j) {
            const int ny = scalePieces(py, j, factor, map->sizeY);
            for (int64_t i = 0; i < size[0]; ++i, ++index) {
                const int nx = scalePieces(px, i, factor, map->sizeX);
                double volume = 0.0;
                for (int c = 0; c < nz; ++c)
                    for (int b = 0; b < ny; ++b) {
                        const uint64_t row = ((uint64_t)pz[c].cell * sy + (uint64_t)py[b].cell) * sx;
                        const double area = pz[c].length * py[b].length;
                        for (int a = 0; a < nx; ++a)
                            if (testBit(map->bits, row + (uint64_t)px[a].cell))
                                volume += area * px[a].length;
                    }
                if (volume > half) {
                    setBit(scaled->bits, index);
                    ++scaled->setCount;
                }
            }
        }
    }
    return scaled;
}

/* With a scale of 1 the caller's map is changed in place and returned, so the result may be the
   same pointer as the input and must not be freed twice. A failure part way can leave that map
   altered. */
VoxelMap *cleanModel(VoxelMap *map, double scale, int clean, int cap, int desharp, int smooth, int singlePass)
{
    VoxelMap *work = map;
    if (scale != 1.0) {
        logProgress("scaling voxel map...\n");
        work = scaleVoxelMap(map, scale);
        if (!work) {
            logProgress("ERROR: cleanModel(): unable scale voxel map - no memory\n");
            return NULL;
        }
        logVerbose("voxel map scaled, xsize: %d, ysize: %d, zsize: %d\n", work->sizeX, work->sizeY, work->sizeZ);
    }
    if (cap) {
        capVoxelMap(work);
        work->setCount = countVoxelMapBits(work);
    }
    if (!clean)
        return work;
    if (!work->work1 || !work->work2 || !work->work3 || !work->work4)
        goto failed;

    logProgress("removing internal voxels...\n");
    const int64_t internal = removeInternalVoxels(work, 0);
    if (internal < 0)
        goto failed;
    logVerbose("%d internal voxels removed\n", (int)internal);
    logProgress("voxels left: %d\n", (int)work->setCount);

    for (int pass = 1; pass <= 20; ++pass) {
        logProgress("PASS #%d\n", pass);
        /* separateVolumes adds to the label arrays without clearing them, so labels of the
           previous pass would otherwise survive in space that has changed since. */
        clearVoxelMapBits(work, work->work1);
        clearVoxelMapBits(work, work->work2);
        int64_t changed = 0;
        if (desharp) {
            logProgress("starting desharp...\n");
            const int64_t removed = desharpVoxelMap(work, 0);
            if (removed < 0)
                goto failed;
            logVerbose("removed: %d voxels\n", (int)removed);
        }
        VoxelWave *wave = createVoxelWave(work, 0, 1);
        if (!wave) {
            logProgress("ERROR: cleanModel(): unable allocate memory for wave\n");
            goto failed;
        }
        logVerbose("separating volumes...\n");
        const int64_t secondary = separateVolumes(work, wave);
        int ok = secondary >= 0;
        /* Enclosed space beyond the largest cavity is the sign of further surfaces. Without it the
           component search is skipped, even if the set voxels form several pieces. */
        if (ok && secondary > 0) {
            logProgress("removing secondary surfaces...\n");
            ok = keepLargestVoxelComponent(work, wave) >= 0;
        }
        if (ok) {
            logVerbose("removing extra volumes...\n");
            changed = removeExtraVolumes(work, wave);
            ok = changed >= 0;
            if (ok)
                logVerbose("%d voxels removed\n", (int)changed);
        }
        freeVoxelWave(wave);
        if (!ok)
            goto failed;
        if (smooth) {
            logProgress("smoothing surface...\n");
            const int64_t smoothed = smoothSurface(work);
            if (smoothed < 0)
                goto failed;
            logVerbose("smoothed: %d voxels\n", (int)smoothed);
            /* Voxels taken by desharp are not part of this sum, so a pass in which nothing else
               changed is the last one. After 20 passes the model is returned as it stands. */
            changed += smoothed;
        }
        if (changed == 0 || singlePass)
            break;
    }
    clearVoxelMapBits(work, work->work4);
    return work;

failed:
    if (work != map)
        freeVoxelMap(work);
    return NULL;
}
