/*
 * Flood-fills free voxels run by run along x instead of voxel by voxel. A buffer holds the run
 * list and the visited bits; collectVoxelRegion seeds the first run, looks for clear bits beside
 * the runs already found, and has growVoxelRun widen a hit and mark it. Runs and visited bits
 * outlast a call, so later calls append further regions. A caller that notes runCount beforehand
 * can pass it as first to setRunsInBitArray or transferVoxelRegionRuns to handle just the newest
 * region.
 */
#include "voxelregion.h"

#include "bitrange.h"

#include <stdlib.h>

VoxelRegionBuffer *createVoxelRegionBuffer(const VoxelMap *map, int64_t capacity)
{
    if (capacity < 0)
        return NULL;
    if (capacity == 0)
        capacity = (int64_t)(map->voxelCount / 4);
    /* A map of 3 voxels gives 3 / 4 = 0 above, so room for at least one run is reserved. */
    if (capacity < 1)
        capacity = 1;
    const uint64_t words = map->wordCount + 1;
    const uint64_t runBytes = (uint64_t)capacity * sizeof(VoxelRun);
    /* Dividing back reveals a wrapped product; the second test keeps the run bytes plus the word
       bytes within 64 bits. */
    if (runBytes / sizeof(VoxelRun) != (uint64_t)capacity || words > (UINT64_MAX - runBytes) / sizeof(uint32_t))
        return NULL;
    VoxelRegionBuffer *buffer = calloc(1, sizeof *buffer + runBytes + words * sizeof(uint32_t));
    if (!buffer)
        return NULL;
    /* The runs follow the struct and the words follow the runs, so one free() releases all. calloc
       leaves the visited bits clear: voxels that must stay out have to be marked before
       collecting. */
    buffer->runs = (VoxelRun *)(buffer + 1);
    buffer->visited = (uint32_t *)(buffer->runs + capacity);
    buffer->wordCount = map->wordCount;
    buffer->runCapacity = capacity;
    return buffer;
}

int64_t growVoxelRun(const VoxelMap *map, uint32_t *visited, uint64_t seed, VoxelRun *run)
{
    const uint64_t sizeX = (uint64_t)map->sizeX;
    const uint64_t rowStart = seed - seed % sizeX;
    const uint64_t rowEnd = rowStart + sizeX;
    /* With sizeX 10, seed 23 and bits 21 and 27 set, the row is 20 to 29, start becomes 22 and end
       27: a run of 5. The clear seed bit keeps end above seed, so the run is not empty. */
    const int64_t blockedLeft = findLastSetBit(visited, rowStart, seed - rowStart);
    const uint64_t start = blockedLeft < 0 ? rowStart : (uint64_t)blockedLeft + 1;
    const int64_t blockedRight = findFirstSetBit(visited, seed, rowEnd - seed);
    const uint64_t end = blockedRight < 0 ? rowEnd : (uint64_t)blockedRight;
    setBitRange(visited, start, end - 1);
    run->start = (int64_t)start;
    run->length = (int64_t)(end - start);
    return run->length;
}

int64_t collectVoxelRegion(VoxelRegionBuffer *buffer, const VoxelMap *map, uint64_t seed, int32_t *box)
{
    if (seed >= map->voxelCount || ((buffer->visited[seed >> 5] >> (seed & 31)) & 1u))
        return 0;
    /* This -1 leaves the buffer untouched, whereas an overrun further down keeps the runs and
       visited bits made so far. Neither writes box. */
    if (buffer->runCount >= buffer->runCapacity)
        return -1;
    const uint64_t sizeX = (uint64_t)map->sizeX;
    const uint64_t sizeY = (uint64_t)map->sizeY;
    const uint64_t slice = sizeX * sizeY;
    const uint64_t rows = sizeY * (uint64_t)map->sizeZ;
    const int64_t firstRun = buffer->runCount;
    int64_t count = growVoxelRun(map, buffer->visited, seed, &buffer->runs[buffer->runCount++]);

    int64_t generationStart = firstRun;
    int64_t overrun = 0;
    while (generationStart < buffer->runCount && !overrun) {
        /* Runs appended during this pass lie past generationEnd and wait for the next one. */
        const int64_t generationEnd = buffer->runCount;
        for (int64_t r = generationStart; r < generationEnd && !overrun; ++r) {
            const VoxelRun parent = buffer->runs[r];
            const uint64_t row = (uint64_t)parent.start / sizeX;
            const uint64_t y = row % sizeY;
            /* y - 1, y + 1, z - 1, z + 1, when inside the map. */
            const int hasRow[4] = { y > 0, y + 1 < sizeY, row >= sizeY, row + sizeY < rows };
            /* No x directions are needed: growVoxelRun already stretched the run to a taken voxel
               or the end of its row. */
            const int64_t offsets[4] = { -(int64_t)sizeX, (int64_t)sizeX, -(int64_t)slice, (int64_t)slice };
            for (int n = 0; n < 4 && !overrun; ++n) {
                if (!hasRow[n])
                    continue;
                uint64_t position = (uint64_t)(parent.start + offsets[n]);
                const uint64_t end = position + (uint64_t)parent.length;
                while (position < end) {
                    const int64_t open = findFirstClearBit(buffer->visited, position, end - position);
                    if (open < 0)
                        break;
                    if (buffer->runCount >= buffer->runCapacity) {
                        overrun = 1;
                        break;
                    }
                    VoxelRun *run = &buffer->runs[buffer->runCount++];
                    count += growVoxelRun(map, buffer->visited, (uint64_t)open, run);
                    /* The new run can reach beyond end. With sizeX 10, parent 22 to 26 scans 32 to
                       36; a hit at 33 may grow to 33 to 39, and position 40 ends the scan. */
                    position = (uint64_t)(run->start + run->length);
                }
            }
        }
        generationStart = generationEnd;
    }
    if (overrun)
        return -1;

    if (box) {
        int64_t low[3] = { INT64_MAX, INT64_MAX, INT64_MAX }, high[3] = { -1, -1, -1 };
        for (int64_t r = firstRun; r < buffer->runCount; ++r) {
            const uint64_t start = (uint64_t)buffer->runs[r].start;
            const int64_t position[3] = { (int64_t)(start % sizeX), (int64_t)((start / sizeX) % sizeY),
                                          (int64_t)(start / slice) };
            /* A run stays in one row, so only x differs: in a 10 by 10 slice, start 123 with
               length 4 spans x 3 to 6 at y 2, z 1. */
            const int64_t last[3] = { position[0] + buffer->runs[r].length - 1, position[1], position[2] };
            for (int k = 0; k < 3; ++k) {
                if (position[k] < low[k])
                    low[k] = position[k];
                if (last[k] > high[k])
                    high[k] = last[k];
            }
        }
        for (int k = 0; k < 3; ++k) {
            box[k] = (int32_t)low[k];
            box[3 + k] = (int32_t)high[k];
        }
    }
    return count;
}

int64_t transferVoxelRegionRuns(uint32_t *clearBits, uint32_t *setBits, const VoxelRun *runs, int64_t first,
                                int64_t end)
{
    int64_t count = 0;
    if (!clearBits && !setBits)
        return 0;
    for (int64_t r = first; r < end; ++r) {
        const uint64_t start = (uint64_t)runs[r].start;
        /* The bit ranges include their last index, so a run needs a length of at least 1. */
        const uint64_t last = start + (uint64_t)runs[r].length - 1;
        if (clearBits)
            clearBitRange(clearBits, start, last);
        if (setBits)
            setBitRange(setBits, start, last);
        count += runs[r].length;
    }
    return count;
}

void setRunsInBitArray(const VoxelRegionBuffer *buffer, int64_t first, uint32_t *bits)
{
    transferVoxelRegionRuns(NULL, bits, buffer->runs, first, buffer->runCount);
}
