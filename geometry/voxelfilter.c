/*
 * Morphs and prunes bit-packed voxel maps, where a voxel's index is (z * sizeY + y) * sizeX + x.
 * Erosion and ball stamping run as slice jobs through runParallelSlices; gap filling, region
 * removal and the ray search stay on the calling thread. A dilation works on a widened copy: it
 * erodes the copy to find the boundary, stamps the ball at the boundary voxels and copies the
 * overlap back. An opening is two such dilations, first of the empty voxels, then of what they
 * leave. setCount is kept apart from the bits, so code that changes bits must adjust it; gap
 * filling leaves that to its caller.
 */
#include "voxelfilter.h"

#include "bitrange.h"
#include "log.h"
#include "voxelclean.h"
#include "voxelregion.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Bits are numbered from the low end of each 32-bit word: index 70 is bit 6 of word 2. */
static int testBit(const uint32_t *bits, uint64_t index)
{
    return (bits[index >> 5] >> (index & 31)) & 1u;
}

/* A plain read-modify-write of the whole word, so two threads must not set bits of the same word
   at once. The two phases of runParallelSlices keep the jobs apart for this. */
static void setBit(uint32_t *bits, uint64_t index)
{
    bits[index >> 5] |= 1u << (index & 31);
}

/* Aims at two chunks per thread, because each phase runs only every other chunk. A job reports
   failure with a negative result, which becomes the -1 returned here. */
int64_t runParallelSlices(VoxelJobPool *pool, void (*job)(void *), void *argument, int32_t minimumChunk, int32_t z0,
                          int32_t z1, int32_t alignment)
{
    if (z1 < z0)
        return 0;
    const int32_t slices = z1 - z0 + 1;
    const int threads = pool ? pool->threadCount : 1;
    int32_t chunk = threads > 1 ? slices / (2 * threads) : slices;
    /* The caller's alignment is the number of slices a chunk is a multiple of. */
    const int32_t multiple = alignment > 1 ? alignment : 1;
    /* Takes in the remainder of the division when that saves a chunk. With 4 threads and 100
       slices the chunk is 12, which would need 9 jobs; 7 * 13 = 91 is below 100, so 13 is used and
       8 jobs are enough. */
    if (threads > 1 && multiple == 1 && (int64_t)(2 * threads - 1) * (chunk + 1) < slices)
        ++chunk;
    /* Few slices are not worth splitting at the minimum size: with a minimum of 11, up to 33
       slices become one chunk, while 34 give chunks of 11. */
    if (chunk < minimumChunk)
        chunk = (int64_t)3 * minimumChunk >= slices ? slices : minimumChunk;
    if (chunk < 1)
        chunk = 1;
    /* Rounds up, so the minimum still holds: 13 with a multiple of 8 becomes 16. */
    chunk = (chunk + multiple - 1) / multiple * multiple;
    /* A single job runs directly on the calling thread and needs no allocation, so without a pool
       the only failure is one the job itself reports. */
    if (threads < 2 || chunk >= slices) {
        VoxelSliceJob one = { argument, z0, z1, 0 };
        job(&one);
        return one.result;
    }
    const int32_t count = (slices + chunk - 1) / chunk;
    /* Zeroed, so each result starts at 0. The records must stay in place until the second wait
       returns, since the pool holds pointers to them. */
    VoxelSliceJob *jobs = calloc((size_t)count, sizeof *jobs);
    if (!jobs)
        return -1;
    for (int32_t k = 0; k < count; ++k) {
        jobs[k].argument = argument;
        jobs[k].firstZ = z0 + k * chunk;
        /* The last chunk may be shorter; its end is cut at z1. */
        jobs[k].lastZ = jobs[k].firstZ + chunk - 1 < z1 ? jobs[k].firstZ + chunk - 1 : z1;
    }
    /* Even chunks first, then odd ones: jobs running together never share
     * or touch a chunk. */
    for (int phase = 0; phase < 2; ++phase) {
        for (int32_t k = phase; k < count; k += 2)
            pool->submit(pool->context, job, &jobs[k]);
        /* The odd chunks may start only after this wait, because they border on the even ones. */
        pool->wait(pool->context);
    }
    int64_t total = 0;
    /* Stops at the first failed job, so a failure can't be hidden by later positive counts. */
    for (int32_t k = 0; k < count && total >= 0; ++k)
        total = jobs[k].result < 0 ? -1 : total + jobs[k].result;
    free(jobs);
    return total;
}

/* Works on runs rather than single voxels. For each run of set voxels in a row, the same stretch
   of the 8 surrounding rows is ANDed together; a voxel is interior where that AND is set at x - 1,
   x and x + 1. Bits are only ever set in the output, so the caller clears it first. */
void erodeRowsJob(void *record)
{
    VoxelSliceJob *job = record;
    const ErodeRows *a = job->argument;
    const VoxelMap *map = a->map;
    const uint64_t sx = (uint64_t)map->sizeX, sy = (uint64_t)map->sizeY, sz = (uint64_t)map->sizeZ;
    const uint64_t words = sx / 32 + 2;
    /* One allocation holds two row buffers: the running AND and the row being fetched. Each job
       has its own, so jobs share no scratch memory. */
    uint32_t *together = malloc(2 * words * sizeof *together);
    if (!together) {
        job->result = -1;
        return;
    }
    uint32_t *row = together + words;
    const uint64_t x0 = a->x0 > 0 ? (uint64_t)a->x0 : 0;
    const uint64_t x1 = (uint64_t)a->x1 < sx ? (uint64_t)a->x1 : sx - 1;
    int64_t count = 0;
    for (int64_t z = job->firstZ; z <= job->lastZ; ++z)
        for (int64_t y = a->y0; y <= a->y1; ++y) {
            /* Rows outside the map count as empty: nothing next to them is
             * interior, and they are never read. */
            if (z <= 0 || y <= 0 || (uint64_t)z + 1 >= sz || (uint64_t)y + 1 >= sy || x1 < x0 + 2)
                continue;
            const uint64_t start = ((uint64_t)z * sy + (uint64_t)y) * sx;
            /* The row itself is not in the list, since the run already shows it is set there. */
            const uint64_t around[8] = { start - sx, start + sx, start - sx * sy - sx, start - sx * sy,
                                         start - sx * sy + sx, start + sx * sy - sx, start + sx * sy,
                                         start + sx * sy + sx };
            uint64_t x = x0;
            while (x <= x1) {
                const int64_t first = findFirstSetBit(a->input, start + x, x1 - x + 1);
                if (first < 0)
                    break;
                const uint64_t runStart = (uint64_t)first - start;
                /* The search stops at x1, so a run that goes on past the box is cut there. The
                   voxels at x0 and x1 therefore never count as interior. */
                const int64_t clear = findFirstClearBit(a->input, (uint64_t)first, x1 - runStart + 1);
                const uint64_t runEnd = clear < 0 ? x1 + 1 : (uint64_t)clear - start;
                x = runEnd;
                const uint64_t length = runEnd - runStart;
                /* A run of one or two voxels has no voxel with set neighbours on both sides. */
                if (length < 3)
                    continue;
                /* Each stretch is moved to bit 0 of its buffer, so rows with different bit
                   alignments can be combined word by word. */
                extractBits(together, a->input, around[0] + runStart, length);
                const uint64_t used = (length + 31) / 32;
                for (int n = 1; n < 8; ++n) {
                    extractBits(row, a->input, around[n] + runStart, length);
                    for (uint64_t w = 0; w < used; ++w)
                        together[w] &= row[w];
                }
                /* Inside every stretch of at least three, all but its ends. */
                uint64_t p = 0;
                while (p < length) {
                    const int64_t s = findFirstSetBit(together, p, length - p);
                    if (s < 0)
                        break;
                    const int64_t e = findFirstClearBit(together, (uint64_t)s, length - (uint64_t)s);
                    const uint64_t end = e < 0 ? length : (uint64_t)e;
                    if (end - (uint64_t)s >= 3) {
                        /* With s = 0 and end = 5 this sets positions 1 to 3, and the count grows
                           by 5 - 0 - 2 = 3. */
                        setBitRange(a->output, start + runStart + (uint64_t)s + 1, start + runStart + end - 2);
                        count += (int64_t)(end - (uint64_t)s - 2);
                    }
                    p = end;
                }
            }
        }
    free(together);
    job->result = count;
}

/* Only the box is eroded: voxels of work1 outside it, and those on its x faces, go to work2 as
   boundary. */
int extractVoxelMapBoundary(VoxelMap *map, int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t z0, int32_t z1)
{
    if (!map->work1 || !map->work2 || !map->work3)
        return 0;
    /* The erosion only adds bits, so anything left in work3 would be taken for interior. */
    clearVoxelMapBits(map, map->work3);
    ErodeRows rows = { map, x0, x1, y0, y1, map->work1, map->work3 };
    if (runParallelSlices(map->pool, erodeRowsJob, &rows, 1, z0, z1, 1) < 0)
        return 0;
    for (uint64_t w = 0; w < map->wordCount; ++w)
        map->work2[w] = map->work1[w] & ~map->work3[w];
    return 1;
}

/* Runs of a ball list in the target's index space: pairs {first, last} for
 * runs of at least 4 along x, single offsets for shorter pieces. */
typedef struct {
    /* Offsets are relative to the stamped voxel's index and hold only for the row and slice sizes
       they were built with. Both arrays are freed by dilateInside. */
    int64_t *runs;
    int64_t runCount;
    int64_t *singles;
    int64_t singleCount;
} StampList;

/* Membership in a ball: analytic, or an array of a ball map when given. */
typedef struct {
    int64_t r;
    const VoxelMap *map;
    /* Null selects the analytic test. Otherwise a cube of side 2r + 1 whose first bit is the
       corner (-r, -r, -r). */
    const uint32_t *bits;
} BallShape;

static int inShape(const BallShape *ball, int64_t dx, int64_t dy, int64_t dz)
{
    const int64_t r = ball->r;
    /* Must come before the array lookup: buildBallLists also asks about offsets one step past r,
       which would land in another row or outside the array. */
    if (dx < -r || dx > r || dy < -r || dy > r || dz < -r || dz > r)
        return 0;
    if (!ball->bits)
        return dx * dx + dy * dy + dz * dz <= r * r;
    const uint64_t side = (uint64_t)(2 * r + 1);
    /* For r = 2 the side is 5 and the centre is bit (2 * 5 + 2) * 5 + 2 = 62, the middle of 125. */
    return testBit(ball->bits, ((uint64_t)(dz + r) * side + (uint64_t)(dy + r)) * side + (uint64_t)(dx + r));
}

/* The 8 lists of the ball for a target of the given row and slice sizes:
 * list k holds the offsets q for which q + x (bit 0), q + y (bit 1) and
 * q + z (bit 2) all lie outside the ball. Counted, then filled. */
static int buildBallLists(const BallShape *shape, int64_t row, int64_t slice, StampList *lists)
{
    const int64_t r = shape->r;
    for (int k = 0; k < 8; ++k) {
        /* Both passes walk the ball in the same order, so the counts of the first are exactly the
           sizes the second fills. */
        for (int pass = 0; pass < 2; ++pass) {
            int64_t runs = 0, singles = 0;
            for (int64_t dz = -r; dz <= r; ++dz)
                for (int64_t dy = -r; dy <= r; ++dy) {
                    int64_t dx = -r;
                    while (dx <= r) {
                        const int wanted = inShape(shape, dx, dy, dz) && (!(k & 1) || !inShape(shape, dx + 1, dy, dz))
                                           && (!(k & 2) || !inShape(shape, dx, dy + 1, dz))
                                           && (!(k & 4) || !inShape(shape, dx, dy, dz + 1));
                        if (!wanted) {
                            ++dx;
                            continue;
                        }
                        int64_t end = dx;
                        /* Extends the piece with the same test as above, applied to end + 1; the
                           two conditions must be changed together. */
                        while (end + 1 <= r && inShape(shape, end + 1, dy, dz) && (!(k & 1) || !inShape(shape, end + 2, dy, dz))
                               && (!(k & 2) || !inShape(shape, end + 1, dy + 1, dz))
                               && (!(k & 4) || !inShape(shape, end + 1, dy, dz + 1)))
                            ++end;
                        const int64_t base = dz * slice + dy * row;
                        /* For r = 2 the row through the centre is 5 voxels long and becomes a run
                           in list 0. In list 1 only its last voxel is left, as a single. */
                        if (end - dx + 1 >= 4) {
                            if (pass) {
                                lists[k].runs[2 * runs] = base + dx;
                                lists[k].runs[2 * runs + 1] = base + end;
                            }
                            ++runs;
                        } else {
                            for (int64_t x = dx; x <= end; ++x) {
                                if (pass)
                                    lists[k].singles[singles] = base + x;
                                ++singles;
                            }
                        }
                        dx = end + 1;
                    }
                }
            if (!pass) {
                /* The extra element keeps the size above zero, since malloc(0) may return null and
                   would be taken for a failure. */
                lists[k].runs = malloc((size_t)(2 * runs + 1) * sizeof(int64_t));
                lists[k].singles = malloc((size_t)(singles + 1) * sizeof(int64_t));
                if (!lists[k].runs || !lists[k].singles)
                    return 0;
            }
            lists[k].runCount = runs;
            lists[k].singleCount = singles;
        }
    }
    return 1;
}

/* Input and output must be different arrays: a stamp written into the input would be picked up as
   another centre to stamp. */
typedef struct {
    const VoxelMap *work;
    int32_t x0, x1, y0, y1;      /* the source map's box in the work map */
    const uint32_t *input;
    uint32_t *output;
    const StampList *lists;
} StampBall;

/* For each set input voxel, the part of the ball its already stamped
 * neighbours (-x, -y, -z) leave uncovered is set in the output. */
static void stampBallJob(void *record)
{
    VoxelSliceJob *job = record;
    const StampBall *a = job->argument;
    const uint64_t sx = (uint64_t)a->work->sizeX, sy = (uint64_t)a->work->sizeY;
    for (int64_t z = job->firstZ; z <= job->lastZ; ++z)
        for (int64_t y = a->y0; y <= a->y1; ++y) {
            const uint64_t start = ((uint64_t)z * sy + (uint64_t)y) * sx;
            uint64_t from = start + (uint64_t)a->x0;
            const uint64_t end = start + (uint64_t)a->x1 + 1;
            while (from < end) {
                const int64_t found = findFirstSetBit(a->input, from, end - from);
                if (found < 0)
                    break;
                const uint64_t i = (uint64_t)found;
                from = i + 1;
                /* The three tests form the list number: set neighbours at -x and -z, but not at
                   -y, give 1 + 4 = 5. The box must start at least one voxel inside the map for
                   these indices to stay in the right row and slice. */
                const int k = testBit(a->input, i - 1) | testBit(a->input, i - sx) << 1
                              | testBit(a->input, i - sx * sy) << 2;
                const StampList *list = &a->lists[k];
                /* Offsets may be negative, so the sum is formed in signed arithmetic before it
                   goes back to an index. */
                for (int64_t r = 0; r < list->runCount; ++r)
                    setBitRange(a->output, (uint64_t)((int64_t)i + list->runs[2 * r]),
                                (uint64_t)((int64_t)i + list->runs[2 * r + 1]));
                for (int64_t s = 0; s < list->singleCount; ++s)
                    setBit(a->output, (uint64_t)((int64_t)i + list->singles[s]));
            }
        }
    job->result = 0;
}

/* Grows the work map's bits set inside the box (work coordinates; nothing
 * set outside it) by the shape: the boundary of the set voxels goes to
 * work2, and each of its voxels stamps the part of the shape its stamped
 * neighbours leave uncovered. The box needs a margin of the shape's radius
 * inside the work map. */
static int dilateInside(VoxelMap *work, const BallShape *shape, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                        int32_t z0, int32_t z1)
{
    StampList lists[8];
    /* Null pointers let the cleanup below run over all 8 lists even when building them stopped
       partway. */
    memset(lists, 0, sizeof lists);
    int ok = buildBallLists(shape, work->sizeX, (int64_t)work->sizeX * work->sizeY, lists);
    if (ok) {
        clearVoxelMapBits(work, work->work3);
        ErodeRows rows = { work, x0, x1, y0, y1, work->bits, work->work3 };
        ok = runParallelSlices(work->pool, erodeRowsJob, &rows, 1, z0, z1, 1) >= 0;
    }
    if (ok) {
        /* Must be finished before stamping starts, because the stamps change work->bits. */
        for (uint64_t w = 0; w < work->wordCount; ++w)
            work->work2[w] = work->bits[w] & ~work->work3[w];
        StampBall stamp = { work, x0, x1, y0, y1, work->work2, work->bits, lists };
        /* A stamp reaches r slices beyond its job's range, hence chunks of at least 2r + 1. For r
           = 5, a job on slices 0 to 10 writes up to 15, and the next one of the same phase starts
           at 22 and writes down to 17, so they never meet. */
        ok = runParallelSlices(work->pool, stampBallJob, &stamp, (int32_t)(2 * shape->r + 1), z0, z1, 1) >= 0;
    }
    for (int k = 0; k < 8; ++k) {
        free(lists[k].runs);
        free(lists[k].singles);
    }
    return ok;
}

/* A map over the given one's box widened by margin on every side, x a whole
 * number of words, with bits, work2 and work3; null when it does not fit. */
static VoxelMap *widenedMap(const VoxelMap *map, int64_t margin)
{
    const int64_t xMin = (int64_t)map->xMin - margin, xMax = (int64_t)map->xMax + margin;
    /* Padding goes only to the high x side, so the source's first voxel lies at margin on all
       three axes. Bounds 0..49 with a margin of 5 become -5..54, 60 wide; 4 more give 64 and an
       upper bound of 58. */
    const int64_t paddedMax = xMax + (32 - (xMax - xMin + 1) % 32) % 32;
    /* Checked in 64 bits before the casts below narrow the bounds. */
    if (xMin < INT32_MIN || paddedMax > INT32_MAX || (int64_t)map->yMin - margin < INT32_MIN
        || (int64_t)map->yMax + margin > INT32_MAX || (int64_t)map->zMin - margin < INT32_MIN
        || (int64_t)map->zMax + margin > INT32_MAX)
        return NULL;
    VoxelMap *work = createVoxelMap((int32_t)xMin, (int32_t)paddedMax, (int32_t)(map->yMin - margin),
                                    (int32_t)(map->yMax + margin), (int32_t)(map->zMin - margin),
                                    (int32_t)(map->zMax + margin),
                                    VoxelMapNoWork1 | VoxelMapNoWork4 | VoxelMapNoInterior);
    if (work)
        work->pool = map->pool;
    return work;
}

/* The growth happens in a copy, so the map is unchanged when memory runs out. A radius below 1 or
   a map without voxels is a success with nothing to do. */
int dilateVoxelMap(VoxelMap *map, int32_t radius)
{
    if (radius < 1 || !map->voxelCount)
        return 1;
    const int64_t r = radius;
    VoxelMap *work = widenedMap(map, r);
    if (!work)
        return 0;
    copyVoxelMapOverlap(work, map);
    const BallShape shape = { r, NULL, NULL };
    /* The margin equals the radius, so the source box runs from radius to radius + size - 1 on
       each axis and stamps from its faces still fit. */
    const int ok = dilateInside(work, &shape, radius, radius + map->sizeX - 1, radius, radius + map->sizeY - 1,
                                radius, radius + map->sizeZ - 1);
    if (ok) {
        /* Only the overlap comes back, which clips the growth to the map's own box. */
        copyVoxelMapOverlap(map, work);
        map->setCount = countVoxelMapBits(map);
    }
    freeVoxelMap(work);
    return ok;
}

/* Radius 0 gives a single voxel. The caller owns the ball and releases it with freeVoxelMap. */
VoxelMap *createVoxelBall(int32_t radius)
{
    if (radius < 0)
        return NULL;
    VoxelMap *ball = createVoxelMap(-radius, radius, -radius, radius, -radius, radius, 0);
    if (!ball)
        return NULL;
    const BallShape shape = { radius, NULL, NULL };
    /* Runs along with the loops: x changes fastest, then y, then z, which is the order of the
       map's indices. */
    uint64_t i = 0;
    for (int32_t z = -radius; z <= radius; ++z)
        for (int32_t y = -radius; y <= radius; ++y)
            for (int32_t x = -radius; x <= radius; ++x, ++i)
                if (inShape(&shape, x, y, z)) {
                    setBit(ball->bits, i);
                    ++ball->setCount;
                }
    if (removeInternalVoxels(ball, 8) < 0) {
        freeVoxelMap(ball);
        return NULL;
    }
    clearVoxelMapBits(ball, ball->work3);
    return ball;
}

/* Erosion is done as a dilation of the empty voxels, so both halves of the opening use
   dilateInside. All work is on copies, and the map is written only after the opening has
   succeeded. A map without voxels gives 0 here, unlike in dilateVoxelMap. */
int morphVoxelMapByBall(VoxelMap *map, const VoxelMap *ball, int mode, const VoxelMap *secondBall)
{
    if ((mode != 8 && mode != 16) || !ball || !map->voxelCount)
        return 0;
    const int64_t r = ball->xMax;
    /* A second ball without a work1 array is treated as not given. */
    const int64_t second = secondBall && secondBall->work1 ? secondBall->xMax : 0;
    int64_t margin = mode == 8 ? r : 2 * r + 1;
    /* The margin has to hold the stamps of both balls: in mode 8, radii 5 and 8 give a margin of
       8. */
    if (margin < second)
        margin = second;
    if (margin < 1)
        margin = 1;
    VoxelMap *outside = widenedMap(map, margin);
    VoxelMap *result = widenedMap(map, margin);
    int ok = outside && result;
    const int32_t x0 = (int32_t)margin, x1 = (int32_t)(margin + map->sizeX - 1);
    const int32_t y0 = (int32_t)margin, y1 = (int32_t)(margin + map->sizeY - 1);
    const int32_t z0 = (int32_t)margin, z1 = (int32_t)(margin + map->sizeZ - 1);
    if (ok) {
        /* The empty voxels of the box (the margin counts as object) grown by
         * the ball: what they cover is not in the eroded object. */
        setBitRange(outside->bits, 0, outside->voxelCount - 1);
        copyVoxelMapOverlap(outside, map);
        /* Afterwards the margin is clear and only the box's empty voxels are set. An object that
           touches a face of the map is therefore not eroded from that side. */
        invertVoxelMapBits(outside, outside->bits, outside->bits);
        const BallShape full = { r, ball, ball->bits };
        /* A ball of radius 0 changes nothing, so both dilations are skipped. */
        ok = r < 1 || dilateInside(outside, &full, x0, x1, y0, y1, z0, z1);
        if (ok) {
            copyVoxelMapOverlap(result, map);
            /* Takes away every voxel within the ball's reach of an empty one; what is left is the
               eroded object. */
            for (uint64_t w = 0; w < result->wordCount; ++w)
                result->bits[w] &= ~outside->bits[w];
            /* The eroded object grown back by the ball: the opening. */
            ok = r < 1 || dilateInside(result, &full, x0, x1, y0, y1, z0, z1);
        }
    }
    /* With a second ball the opening grows by its interior; the work map
     * for it is had before the caller's map changes. */
    VoxelMap *grown = ok && second > 0 ? widenedMap(map, margin) : NULL;
    if (second > 0 && !grown)
        ok = 0;
    if (ok) {
        const int64_t before = countVoxelMapBits(map);
        copyVoxelMapOverlap(map, result);
        if (grown) {
            const BallShape interior = { second, secondBall, secondBall->work1 };
            /* Starts from the map after the opening was copied back, so this growth adds to the
               opening. */
            copyVoxelMapOverlap(grown, map);
            if (dilateInside(grown, &interior, x0, x1, y0, y1, z0, z1))
                copyVoxelMapOverlap(map, grown);
        }
        const int64_t after = countVoxelMapBits(map);
        const int64_t changed = before > after ? before - after : after - before;
        /* setCount is moved by the difference instead of being recounted, because in mode 16 the
           bits are inverted while setCount still describes the object. If the set bits go from
           1000 to 970, mode 8 lowers setCount by 30; in mode 16 the same 30 voxels join the object
           and it rises by 30. */
        map->setCount += mode == 8 ? -changed : changed;
        if (map->work1)
            clearVoxelMapBits(map, map->work1);
        logProgress("done\n");
    }
    freeVoxelMap(grown);
    freeVoxelMap(outside);
    freeVoxelMap(result);
    return ok;
}

/* The opening and region removal come first, so the closing can't bridge small pieces back onto
   the region that is kept. A negative radius gives 0, as no ball can be made for it. */
int filterVoxelMapByBalls(VoxelMap *map, int32_t r1, int32_t r2)
{
    VoxelMap *first = createVoxelBall(r1);
    VoxelMap *second = createVoxelBall(r2);
    int ok = first && second;
    if (ok) {
        logProgress("filtering internal volume...\n");
        ok = morphVoxelMapByBall(map, first, 8, NULL) && removeSecondaryVolumesFrom(map, -1, 2);
    }
    if (ok) {
        logProgress("filtering external volume...\n");
        invertVoxelMapBits(map, map->bits, map->bits);
        ok = morphVoxelMapByBall(map, second, 16, NULL);
        /* Runs whether or not the closing succeeded, so the map gets its normal polarity back
           either way. */
        invertVoxelMapBits(map, map->bits, map->bits);
    }
    freeVoxelMap(first);
    freeVoxelMap(second);
    return ok;
}

/* Changes the map in place and returns the same pointer, not a new map. Null does not mean the map
   is unchanged, since the opening may already have been applied, and the caller still owns it. */
VoxelMap *selectVoxelRegionByBall(VoxelMap *map, const double *point, const double *direction, int32_t r)
{
    logProgress("%d voxels on input...\n", (int)map->setCount);
    VoxelMap *ball = createVoxelBall(r);
    if (!ball)
        return NULL;
    logProgress("filtering internal volume...\n");
    int ok = r < 1 || morphVoxelMapByBall(map, ball, 8, NULL);
    freeVoxelMap(ball);
    if (ok && point && direction) {
        /* The ray is cast through the opened map, so parts too thin for the ball are already gone
           and can't be hit. */
        const int64_t seed = findVoxelAlongRay(map, point, direction);
        if (seed < 0) {
            /* A ray that meets nothing is not an error: the result is an empty map. */
            clearVoxelMapBits(map, map->bits);
            map->setCount = 0;
        } else {
            ok = removeSecondaryVolumesFrom(map, seed, 2);
        }
    } else if (ok) {
        ok = removeSecondaryVolumesFrom(map, -1, 2);
    }
    if (ok && r > 0)
        ok = dilateVoxelMap(map, r);
    if (!ok)
        return NULL;
    logProgress("select complete\n");
    return map;
}

/* One pass along x: empty voxels between two set ones in their row. */
static int64_t fillGapsAlongX(VoxelMap *map)
{
    const uint64_t rowWords = (uint64_t)map->sizeX / 32;
    const uint64_t rows = (uint64_t)map->sizeY * (uint64_t)map->sizeZ;
    int64_t filled = 0;
    for (uint64_t r = 0; r < rows; ++r) {
        uint32_t *row = map->bits + r * rowWords;
        uint32_t previous = 0;
        for (uint64_t w = 0; w < rowWords; ++w) {
            const uint32_t current = row[w];
            const uint32_t next = w + 1 < rowWords ? row[w + 1] : 0;
            /* Bit i of left holds voxel i - 1 and bit i of right holds voxel i + 1, with the
               missing end bit taken from the adjoining word. With voxels 0 and 2 set, current is
               5, left 10 and right 2, so gaps is 2 and voxel 1 is filled. Row ends see 0 outside,
               so the first and last voxels are not filled. */
            const uint32_t left = (current << 1) | (previous >> 31);
            const uint32_t right = (current >> 1) | (next << 31);
            const uint32_t gaps = ~current & left & right;
            /* Keeps the word as it was before filling, so each decision rests on the row's
               original voxels. */
            previous = current;
            if (gaps) {
                row[w] = current | gaps;
                filled += __builtin_popcount(gaps);
            }
        }
    }
    return filled;
}

/* One pass across rows: a voxel empty while set in the rows at -step and
 * +step is set; the rows changed. */
static int64_t fillGapsAcross(VoxelMap *map, int alongZ)
{
    const uint64_t rowWords = (uint64_t)map->sizeX / 32;
    const uint64_t sy = (uint64_t)map->sizeY, sz = (uint64_t)map->sizeZ;
    const uint64_t step = alongZ ? rowWords * sy : rowWords;
    int64_t changed = 0;
    /* The first and last rows along the chosen axis are left out because they have a neighbour on
       one side only. */
    for (uint64_t z = alongZ ? 1 : 0; z + (alongZ ? 1 : 0) < sz; ++z)
        for (uint64_t y = alongZ ? 0 : 1; y + (alongZ ? 0 : 1) < sy; ++y) {
            uint32_t *row = map->bits + (z * sy + y) * rowWords;
            int rowChanged = 0;
            for (uint64_t w = 0; w < rowWords; ++w) {
                /* Signed, because the row before is reached with a negative offset from this row's
                   pointer. */
                const int64_t at = (int64_t)w;
                const uint32_t gaps = ~row[at] & row[at - (int64_t)step] & row[at + (int64_t)step];
                if (gaps) {
                    row[w] |= gaps;
                    rowChanged = 1;
                }
            }
            changed += rowChanged;
        }
    return changed;
}

/* Later passes see what earlier ones filled, so the order x, y, z affects the result. */
int fillVoxelGapsOnce(VoxelMap *map)
{
    if (map->sizeX % 32 || !map->voxelCount)
        return 0;
    const int64_t x = fillGapsAlongX(map);
    const int64_t y = fillGapsAcross(map, 0);
    const int64_t z = fillGapsAcross(map, 1);
    return x > 0 && y > 0 && z > 0;
}

int fillVoxelGaps(VoxelMap *map)
{
    if (map->sizeX % 32)
        return 0;
    /* Ends because bits are only ever set and each round that continues has set some. A round in
       which just one pass finds nothing is the last, even if the other two filled voxels. */
    while (fillVoxelGapsOnce(map))
        ;
    return 1;
}

/* The seed of the region to keep: by box volume (byVoxels 0) or voxel count
 * (1), the earlier on a tie; or the region holding `seed` when it is set.
 * -1 for an empty map, -2 when memory runs out. */
static int64_t chooseRegion(const VoxelMap *map, VoxelRegionBuffer *buffer, int byVoxels, int64_t seed)
{
    /* Empty voxels and the tail bits count as visited from the start, so a clear bit is a set
       voxel whose region has not been collected yet. */
    invertVoxelMapBits(map, buffer->visited, map->bits);
    setVoxelMapTailBits(map, buffer->visited);
    if (seed >= 0)
        return (uint64_t)seed < map->voxelCount && testBit(map->bits, (uint64_t)seed) ? seed : -1;
    int64_t best = -1, bestMeasure = -1;
    uint64_t from = 0;
    for (;;) {
        const int64_t found = findFirstClearBit(buffer->visited, from, map->voxelCount - from);
        if (found < 0)
            break;
        /* Drops the runs of the region measured before; only the best region's first voxel is
           remembered, and keepRegion collects it again. */
        buffer->runCount = 0;
        int32_t box[6];
        const int64_t size = collectVoxelRegion(buffer, map, (uint64_t)found, box);
        if (size < 0)
            return -2;
        const int64_t measure = byVoxels ? size
                                         : (int64_t)(box[3] - box[0] + 1) * (box[4] - box[1] + 1) * (box[5] - box[2] + 1);
        if (measure > bestMeasure) {
            bestMeasure = measure;
            best = found;
        }
        from = (uint64_t)found + 1;
    }
    return best;
}

/* Keeps the region through the seed voxel; the others go to work2 when the
 * map has it. The number removed, or -1. */
static int64_t keepRegion(VoxelMap *map, VoxelRegionBuffer *buffer, int64_t keep)
{
    /* Rebuilt because chooseRegion has used up the visited marks while searching. */
    invertVoxelMapBits(map, buffer->visited, map->bits);
    setVoxelMapTailBits(map, buffer->visited);
    buffer->runCount = 0;
    uint32_t *kept = calloc((size_t)map->wordCount + 1, sizeof *kept);
    if (!kept)
        return -1;
    if (keep >= 0 && collectVoxelRegion(buffer, map, (uint64_t)keep, NULL) < 0) {
        free(kept);
        return -1;
    }
    setRunsInBitArray(buffer, 0, kept);
    int64_t removed = 0;
    for (uint64_t w = 0; w < map->wordCount; ++w) {
        const uint32_t gone = map->bits[w] & ~kept[w];
        if (!gone)
            continue;
        removed += __builtin_popcount(gone);
        map->bits[w] &= ~gone;
        if (map->work2)
            map->work2[w] |= gone;
    }
    free(kept);
    return removed;
}

int removeSecondaryVolumes(VoxelMap *map)
{
    VoxelRegionBuffer *buffer = createVoxelRegionBuffer(map, 0);
    if (!buffer)
        return 0;
    const int64_t keep = chooseRegion(map, buffer, 0, -1);
    /* Both negative results of chooseRegion, empty map and no memory, end here as a failure with
       the map untouched. */
    int64_t removed = keep >= 0 ? keepRegion(map, buffer, keep) : -1;
    free(buffer);
    if (removed < 0)
        return 0;
    map->setCount -= removed;
    logVerbose("%d secondary volumes voxels removed\n", (int)removed);
    return 1;
}

int removeSecondaryVolumesFrom(VoxelMap *map, int64_t seed, int mode)
{
    if (mode != 2)
        return 0;
    logProgress("removing secondary volumes...\n");
    VoxelRegionBuffer *buffer = createVoxelRegionBuffer(map, 0);
    if (!buffer)
        return 0;
    const int64_t keep = chooseRegion(map, buffer, 1, seed);
    /* Only -2 is a failure here. With -1, from an empty map or a seed on an empty voxel,
       keepRegion clears the whole map and the call still succeeds. */
    const int64_t removed = keep == -2 ? -1 : keepRegion(map, buffer, keep);
    free(buffer);
    if (removed < 0)
        return 0;
    map->setCount -= removed;
    logVerbose("%d secondary volumes voxels removed\n", (int)removed);
    return 1;
}

/* The step is used as given, not normalised: (2, 0, 0) tests every second voxel along x. A
   starting point outside the box gives -1 at once, even if the ray would enter the box later. */
int64_t findVoxelAlongRay(const VoxelMap *map, const double *point, const double *step)
{
    double p[3] = { point[0], point[1], point[2] };
    double largest = 0;
    for (int k = 0; k < 3; ++k) {
        /* NaN has to be refused here, because each comparison of the range test below would be
           false for it and let it through. */
        if (!isfinite(p[k]) || !isfinite(step[k]))
            return -1;
        largest = fmax(largest, fabs(step[k]));
    }
    /* Bounded by the steps it takes to cross the box from any point in it. */
    const double box = (double)map->sizeX + map->sizeY + map->sizeZ;
    /* A 64 x 64 x 64 box with a largest component of 0.5 allows 192 / 0.5 + 2 = 386 steps. A zero
       step tests only the starting voxel. */
    const int64_t limit = largest > 0 ? (int64_t)(box / largest) + 2 : 1;
    for (int64_t n = 0; n < limit; ++n) {
        const double x = trunc(p[0]) - map->xMin, y = trunc(p[1]) - map->yMin, z = trunc(p[2]) - map->zMin;
        /* Compared as doubles, before the casts, since converting a negative or too large value to
           an index would not be valid. */
        if (x < 0 || y < 0 || z < 0 || x >= map->sizeX || y >= map->sizeY || z >= map->sizeZ)
            return -1;
        const uint64_t index = ((uint64_t)z * (uint64_t)map->sizeY + (uint64_t)y) * (uint64_t)map->sizeX + (uint64_t)x;
        if (testBit(map->bits, index))
            return (int64_t)index;
        for (int k = 0; k < 3; ++k)
            p[k] += step[k];
    }
    return -1;
}

/* The source is only read; the caller owns the returned map. Null means the widened bounds don't
   fit in 32 bits or the map could not be created. */
VoxelMap *buildShellVoxelMap(const VoxelMap *map)
{
    const int64_t width = (int64_t)map->sizeX + 4;
    /* Rounds the width up to whole words on the high side: a sizeX of 60 gives 64, a sizeX of 61
       gives 65 and so 96. */
    const int64_t xMax = (int64_t)map->xMin - 2 + (width + 31) / 32 * 32 - 1;
    if ((int64_t)map->xMin - 2 < INT32_MIN || xMax > INT32_MAX || (int64_t)map->yMax + 2 > INT32_MAX
        || (int64_t)map->zMax + 2 > INT32_MAX || (int64_t)map->yMin - 2 < INT32_MIN || (int64_t)map->zMin - 2 < INT32_MIN)
        return NULL;
    VoxelMap *shell = createVoxelMap(map->xMin - 2, (int32_t)xMax, map->yMin - 2, map->yMax + 2, map->zMin - 2,
                                     map->zMax + 2, 0);
    if (!shell)
        return NULL;
    shell->pool = map->pool;
    copyVoxelMapOverlap(shell, map);
    /* The empty 26-neighbours of the object: every set voxel is at least
     * two voxels inside the copy. */
    uint64_t from = 0;
    while (from < shell->voxelCount) {
        const int64_t found = findFirstSetBit(shell->bits, from, shell->voxelCount - from);
        if (found < 0)
            break;
        from = (uint64_t)found + 1;
        for (int j = 0; j < 26; ++j)
            setBit(shell->work1, (uint64_t)(found + shell->neighbourOffsets[13][j]));
    }
    /* Needs work1 complete, as this overwrites the object's bits. The neighbours of set voxels are
       marked without checking whether they are set themselves, so the object is masked out here. */
    for (uint64_t w = 0; w < shell->wordCount; ++w)
        shell->bits[w] = (shell->work1[w] & ~shell->bits[w]) | ~shell->interior[w];
    /* The inverted interior can set bits past the last voxel, which would spoil the count below. */
    clearVoxelMapTailBits(shell, shell->bits);
    clearVoxelMapBits(shell, shell->work1);
    shell->setCount = countVoxelMapBits(shell);
    return shell;
}
