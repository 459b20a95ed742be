/* Run-length records of cut voxels: built from a bit mask, walked over the
 * storage to cut or restore, and over the masks. */
#include "bitops.h"
#include "hxcut.h"

#include <stdlib.h>
#include <string.h>

#define HX_BLOCK_HEADER_BYTES 32

/* Blocks are stepped over by the constant but copied with sizeof, so the two must agree or each
   later block would be read from the wrong place. */
_Static_assert(sizeof(HXSliceBlock) == HX_BLOCK_HEADER_BYTES, "slice block headers are 32 bytes");

/* Every mask row starts on a word of its own, so callers can address a bit by x alone. Slices
   follow each other ny rows apart; the index is widened to 64 bits before multiplying. */
static const uint32_t *hxMaskRow(const HXVolume *volume, const uint32_t *mask, int y, int z)
{
    return mask + ((int64_t)z * volume->ny + y) * volume->maskRowWords;
}

/* What one row holds between x0 and x1: its runs, cut voxels and the first
 * and last cut x. */
typedef struct RowScan {
    /* Counts runs of both states, since uncut stretches are encoded too; cutRuns counts only the
       cut ones. */
    int32_t runs;
    int32_t cutRuns;
    int32_t voxels;
    /* Both are inclusive. In a row without cut voxels firstCut stays -1 and lastCut 0, so test
       voxels before using them. */
    int32_t firstCut, lastCut;
} RowScan;

/* The first x >= from (up to end) whose bit differs from state; whole words
 * of that state are passed over at once. */
static int hxNextChange(const uint32_t *row, int from, int end, int state)
{
    /* state must be exactly 0 or 1, because it is also compared with the tested bit below. */
    const uint32_t same = state ? 0xffffffffu : 0u;
    int x = from;
    while (x < end) {
        /* A word is skipped only when it lies wholly before end. With bits 30 to 69 set, from 30
           and end 100, bits 30 and 31 are tested singly, word 1 is skipped, and bits 64 onwards
           are tested singly until 70 is returned. */
        if ((x & 31) == 0 && x + 32 <= end && row[x >> 5] == same) {
            x += 32;
            continue;
        }
        if (HX_TEST_BIT(row, x) != state)
            return x;
        ++x;
    }
    return end;
}

/* Walks the row from change to change, both ends inclusive, without writing anything. For x0 = 0,
   x1 = 9 and bits 3 to 5 set it finds runs of 3, 3 and 4: runs is 3, cutRuns 1, voxels 3, firstCut
   3 and lastCut 5. */
static void hxScanRow(const uint32_t *row, int x0, int x1, RowScan *scan)
{
    memset(scan, 0, sizeof *scan);
    scan->firstCut = -1;
    int state = HX_TEST_BIT(row, x0);
    for (int x = x0; x <= x1;) {
        const int next = hxNextChange(row, x, x1 + 1, state);
        ++scan->runs;
        if (state) {
            ++scan->cutRuns;
            scan->voxels += next - x;
            if (scan->firstCut < 0)
                scan->firstCut = x;
            scan->lastCut = next - 1;
        }
        x = next;
        /* hxNextChange stops where the bit differs, so consecutive runs must alternate. */
        state ^= 1;
    }
}

/* Writes one row as 16-bit items: y, the state of the first run, then the run lengths, whose
   states alternate. Bits 3 to 5 set in 0 to 9 give y, 0, 3, 3, 4. It must split the row exactly as
   hxScanRow does, because the space was sized from that count. Returns the position for the next
   row. */
static uint16_t *hxEncodeBitRuns(const uint32_t *row, int y, int x0, int x1, uint16_t *out)
{
    int state = HX_TEST_BIT(row, x0);
    *out++ = (uint16_t)y;
    *out++ = (uint16_t)state;
    for (int x = x0; x <= x1; state ^= 1) {
        const int next = hxNextChange(row, x, x1 + 1, state);
        *out++ = (uint16_t)(next - x);
        x = next;
    }
    return out;
}

/* Works in two passes over the mask: the first measures every slice, the second fills a single
   allocation of exactly that size, so the mask must not change in between. A null result with
   HXNoError means that nothing in the region is cut; only HXErrorOutOfMemory marks a failure. The
   caller gets one block of memory holding the record, its slice blocks and the optional saved
   values. */
HXRLEData *hxBuildRLEData(const HXVolume *volume, const uint32_t *mask, const HXRegion *given, int saveValues,
                          HXError *error)
{
    *error = HXNoError;
    HXRegion region = { { 0, 0, 0 }, { volume->nx - 1, volume->ny - 1, volume->nz - 1 } };
    if (given)
        region = *given;
    const int x0 = region.first[0], x1 = region.last[0];
    const int slices = region.last[2] - region.first[2] + 1;
    int64_t *sliceBytes = calloc((size_t)slices, sizeof *sliceBytes);
    if (!sliceBytes) {
        *error = HXErrorOutOfMemory;
        return NULL;
    }
    HXRLEData totals;
    memset(&totals, 0, sizeof totals);
    for (int z = region.first[2]; z <= region.last[2]; ++z) {
        int64_t bytes = 0;
        for (int y = region.first[1]; y <= region.last[1]; ++y) {
            RowScan scan;
            hxScanRow(hxMaskRow(volume, mask, y, z), x0, x1, &scan);
            if (!scan.voxels)
                continue;
            /* Two leading items plus one per run, 2 bytes each: the row with runs 3, 3 and 4 takes
               2 * (2 + 3) = 10 bytes. */
            bytes += 2 * (2 + (int64_t)scan.runs);
            totals.voxelCount += scan.voxels;
            totals.runCount += scan.cutRuns;
            ++totals.rowCount;
        }
        /* Slices without cut voxels get no block; their zero in sliceBytes makes the second pass
           skip them. */
        if (bytes) {
            sliceBytes[z - region.first[2]] = bytes;
            totals.dataSize += HX_BLOCK_HEADER_BYTES + bytes;
            ++totals.blockCount;
        }
    }
    if (!totals.voxelCount) {
        free(sliceBytes);
        return NULL;
    }
    const int64_t valueSize = saveValues ? 2 : 0;
    HXRLEData *record = malloc(sizeof *record + (size_t)totals.dataSize + (size_t)(totals.voxelCount * valueSize));
    if (!record) {
        free(sliceBytes);
        *error = HXErrorOutOfMemory;
        return NULL;
    }
    *record = totals;
    /* These fields are set after the totals are copied in, because that assignment overwrites the
       whole record. */
    record->nx = volume->nx;
    record->ny = volume->ny;
    record->nz = volume->nz;
    record->blocks = (uint8_t *)(record + 1);
    /* The values start right behind the blocks. Headers take 32 bytes and rows an even number, so
       dataSize is even and 2-byte values stay aligned. The space is only reserved here;
       hxApplyRuns fills it when it cuts. */
    record->savedValues = saveValues ? (VoxelType *)(record->blocks + totals.dataSize) : NULL;
    record->valueSize = (int32_t)valueSize;
    /* The region has to travel with the record: the rows store lengths only, and decoding starts
       each row at region.first[0]. */
    record->region = region;
    record->flags = given ? HX_RLE_REGION_GIVEN : 0;
    uint8_t *out = record->blocks;
    for (int z = region.first[2]; z <= region.last[2]; ++z) {
        if (!sliceBytes[z - region.first[2]])
            continue;
        /* The minima start at 0xffff and the maxima at 0, so that the first cut row replaces them. */
        HXSliceBlock block = { (uint32_t)z, 0, 0xffff, 0xffff, 0, 0, sliceBytes[z - region.first[2]], 0 };
        uint16_t *rows = (uint16_t *)(out + HX_BLOCK_HEADER_BYTES);
        for (int y = region.first[1]; y <= region.last[1]; ++y) {
            const uint32_t *row = hxMaskRow(volume, mask, y, z);
            RowScan scan;
            hxScanRow(row, x0, x1, &scan);
            if (!scan.voxels)
                continue;
            rows = hxEncodeBitRuns(row, y, x0, x1, rows);
            ++block.rows;
            block.voxelCount += scan.voxels;
            if (scan.firstCut < block.minX)
                block.minX = (uint16_t)scan.firstCut;
            if (scan.lastCut > block.maxX)
                block.maxX = (uint16_t)scan.lastCut;
            if (y < block.minY)
                block.minY = (uint16_t)y;
            /* Rows are visited in ascending y, so the latest cut row is the largest without a
               comparison. */
            block.maxY = (uint16_t)y;
        }
        /* The header is copied in rather than written through a pointer: after a block of 32 + 10
           bytes the next one starts on an address that is only 2-byte aligned. It goes in last
           because its counts and bounds are known only after the rows. */
        memcpy(out, &block, sizeof block);
        out += HX_BLOCK_HEADER_BYTES + block.rowBytes;
    }
    free(sliceBytes);
    return record;
}

/* Calls visit(x, y, z, length, index of the run's first voxel among the cut
 * voxels) for every run of cut voxels. */
typedef void (*HXRunVisitor)(void *user, int x, int y, int z, int length, int64_t index);

/* Decodes the blocks in the order hxBuildRLEData wrote them, by slice, row and x. The index
   advances over cut runs only, so it is also the position of a run's first voxel in savedValues. */
static void hxWalkRuns(const HXRLEData *record, HXRunVisitor visit, void *user)
{
    const uint8_t *block = record->blocks;
    int64_t index = 0;
    const int x0 = record->region.first[0];
    const int width = record->region.last[0] - x0 + 1;
    for (int b = 0; b < record->blockCount; ++b) {
        HXSliceBlock header;
        memcpy(&header, block, sizeof header);
        const uint16_t *rows = (const uint16_t *)(block + HX_BLOCK_HEADER_BYTES);
        for (uint32_t r = 0; r < header.rows; ++r) {
            const int y = *rows++;
            int state = *rows++;
            /* A row stores no run count; it ends when its lengths add up to the region's width. */
            for (int x = x0; x < x0 + width; state ^= 1) {
                const int length = *rows++;
                if (state) {
                    visit(user, x, y, (int)header.z, length, index);
                    index += length;
                }
                x += length;
            }
        }
        block += HX_BLOCK_HEADER_BYTES + header.rowBytes;
    }
}

/* The state handed through hxWalkRuns to the visitors. hxCutOrRestoreRun uses saved and compares
   operation with HXRunsRestore; hxMaskRun uses mask and compares it with HXAddOperation. */
typedef struct RunWalk {
    HXVolume *volume;
    VoxelType *saved;
    int operation;
    uint32_t *mask;
} RunWalk;

static void hxCutOrRestoreRun(void *user, int x, int y, int z, int length, int64_t index)
{
    const RunWalk *walk = user;
    const HXVolume *volume = walk->volume;
    /* A voxel's address is the sum of one offset per axis. Neighbours in x need not be adjacent in
       the bricks, so each voxel is looked up through offsetX and copied singly. */
    uint8_t *row = volume->cpuBricks + volume->offsetY[y] + volume->offsetZ[z];
    const int64_t *offsetX = volume->offsetX + x;
    VoxelType *saved = walk->saved ? walk->saved + index : NULL;
    /* Restoring reads the saved values without a test, so the record must have been built with
       saveValues and already used for a cut. */
    if (walk->operation == HXRunsRestore) {
        for (int i = 0; i < length; ++i)
            memcpy(row + offsetX[i], &saved[i], sizeof(VoxelType));
        return;
    }
    const VoxelType zero = 0;
    for (int i = 0; i < length; ++i) {
        /* The value must be saved before the zero is stored. A second cut with the same record,
           without a restore in between, would replace the saved values with those zeros. */
        if (saved)
            memcpy(&saved[i], row + offsetX[i], sizeof(VoxelType));
        memcpy(row + offsetX[i], &zero, sizeof(VoxelType));
    }
}

void hxApplyRuns(HXVolume *volume, HXRLEData *record, int operation)
{
    RunWalk walk = { volume, record->savedValues, operation, NULL };
    hxWalkRuns(record, hxCutOrRestoreRun, &walk);
}

/* Sets the run's bits for HXAddOperation and clears them for any other operation. A run at x = 30
   of length 40 changes bits 30 and 31 singly, word 1 at once, and bits 64 to 69 singly. */
static void hxMaskRun(void *user, int x, int y, int z, int length, int64_t index)
{
    (void)index;
    const RunWalk *walk = user;
    uint32_t *row = walk->mask + ((int64_t)z * walk->volume->ny + y) * walk->volume->maskRowWords;
    for (int i = x; i < x + length;) {
        /* Whole words where the run covers them. */
        if ((i & 31) == 0 && i + 32 <= x + length) {
            row[i >> 5] = walk->operation == HXAddOperation ? 0xffffffffu : 0u;
            i += 32;
            continue;
        }
        if (walk->operation == HXAddOperation)
            HX_SET_BIT(row, i);
        else
            HX_CLEAR_BIT(row, i);
        ++i;
    }
}

void hxUpdateMaskFromRuns(const HXVolume *volume, const HXRLEData *record, uint32_t *mask, HXEnum operation)
{
    /* The cast only fits the shared struct; hxMaskRun reads the volume's dimensions and writes
       nothing but the mask. */
    RunWalk walk = { (HXVolume *)volume, NULL, operation, mask };
    hxWalkRuns(record, hxMaskRun, &walk);
}

/* Fills six values, the first x, y, z and then the inclusive last x, y, z. A record built over the
   whole volume by default gives HXErrorNoResult, and box is left untouched. */
HXError hxGetRLEDataBox(const HXRLEData *record, int *box)
{
    if (!record || !box)
        return HXErrorBadValue;
    if (!(record->flags & HX_RLE_REGION_GIVEN))
        return HXErrorNoResult;
    for (int a = 0; a < 3; ++a) {
        box[a] = record->region.first[a];
        box[a + 3] = record->region.last[a];
    }
    return HXNoError;
}

/* Applies one block to a plain slice of nx voxels per row, where a run is contiguous and can be
   copied whole. newValues and savedValues are cursors that advance past each run, so consecutive
   blocks can share them across calls. Both arguments must be valid pointers; a null cursor behind
   them means zeroing the voxels or saving nothing. The return value points just past the rows,
   where the next block's header starts. */
const uint8_t *hxApplyBlockRows(const HXRLEData *record, const HXSliceBlock *header, const uint8_t *rows,
                                VoxelType *slice, int nx, const VoxelType **newValues, VoxelType **savedValues)
{
    const uint16_t *item = (const uint16_t *)rows;
    const int x0 = record->region.first[0];
    const int end = record->region.last[0] + 1;
    for (uint32_t r = 0; r < header->rows; ++r) {
        const int y = *item++;
        int state = *item++;
        VoxelType *row = slice + (size_t)y * (size_t)nx;
        for (int x = x0; x < end; state ^= 1) {
            const int length = *item++;
            if (state) {
                /* Saving comes first, since the step below overwrites the same voxels. */
                if (*savedValues) {
                    memcpy(*savedValues, row + x, (size_t)length * sizeof(VoxelType));
                    *savedValues += length;
                }
                if (*newValues) {
                    memcpy(row + x, *newValues, (size_t)length * sizeof(VoxelType));
                    *newValues += length;
                } else {
                    memset(row + x, 0, (size_t)length * sizeof(VoxelType));
                }
            }
            x += length;
        }
    }
    return rows + header->rowBytes;
}
