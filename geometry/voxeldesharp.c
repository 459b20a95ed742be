/* Peeling of protruding voxels whose removal changes no connectivity. */
#include "voxelclean.h"

#include "bitrange.h"
#include "memory.h"

#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

/* Face adjacency of the 27 positions of a 3x3x3 block, x fastest. */
static int blockNeighbours(int position, int *out)
{
    /* Position 14 splits into (2, 1, 1). It has no neighbour at +x and yields 13, 11, 17, 5 and
       23. */
    const int x = position % 3, y = position / 3 % 3, z = position / 9;
    int n = 0;
    if (x > 0)
        out[n++] = position - 1;
    if (x < 2)
        out[n++] = position + 1;
    if (y > 0)
        out[n++] = position - 3;
    if (y < 2)
        out[n++] = position + 3;
    if (z > 0)
        out[n++] = position - 9;
    if (z < 2)
        out[n++] = position + 9;
    return n;
}

/* 6-connected parts of the empty positions. */
static int emptyParts(const int *empty)
{
    int seen[27] = { 0 }, stack[27];
    int parts = 0;
    for (int start = 0; start < 27; ++start) {
        if (!empty[start] || seen[start])
            continue;
        ++parts;
        int top = 0;
        stack[top++] = start;
        seen[start] = 1;
        while (top > 0) {
            int around[6];
            const int n = blockNeighbours(stack[--top], around);
            for (int k = 0; k < n; ++k)
                if (empty[around[k]] && !seen[around[k]]) {
                    /* Marking a position when it is pushed means it enters the stack once, so 27
                       slots are enough. */
                    seen[around[k]] = 1;
                    stack[top++] = around[k];
                }
        }
    }
    return parts;
}

/* Bit d skips the centre, so positions 0 to 12 are bits 0 to 12 and 14 to 26 are bits 13 to 25. In
   a flat plate the empty layers above and below are two parts, which an empty centre joins into
   one, so the voxel is not simple. With all 26 neighbours set the count goes from 0 to 1, with the
   same answer. */
int isSimpleVoxel(uint32_t configuration)
{
    int empty[27];
    for (int position = 0, d = 0; position < 27; ++position) {
        if (position == 13)
            continue;
        empty[position] = !((configuration >> d) & 1u);
        ++d;
    }
    empty[13] = 0;
    const int withCentre = emptyParts(empty);
    empty[13] = 1;
    return emptyParts(empty) == withCentre;
}

/* Decisions for all 2^26 configurations, two bits each (0 not yet decided,
 * 2 keep, else remove), for the whole process. A code only ever goes from 0
 * to its final value, so clean-ups on two threads may fill it together. */
static _Atomic unsigned char decisions[1u << 24];

/* Direction images under the quarter turns about z and the mirror in z. */
static int8_t images[8][26];
static pthread_once_t imagesOnce = PTHREAD_ONCE_INIT;

/* The step must not be (0, 0, 0): position 13 would give 12, which already belongs to (-1, 0, 0). */
static int directionOf(int dx, int dy, int dz)
{
    const int position = (dx + 1) + 3 * (dy + 1) + 9 * (dz + 1);
    return position < 13 ? position : position - 1;
}

static void fillImages(void)
{
    for (int t = 0; t < 8; ++t)
        for (int d = 0; d < 26; ++d) {
            int dx = voxelNeighbourDirections[d][0], dy = voxelNeighbourDirections[d][1];
            int dz = voxelNeighbourDirections[d][2];
            /* The low two bits of t count the quarter turns and bit 2 adds the mirror. For t = 5
               the step (1, 0, 1) turns to (0, 1, 1) and is mirrored to (0, 1, -1), direction 7. t
               = 0 leaves each direction in place. */
            for (int r = 0; r < (t & 3); ++r) {
                const int turned = -dy;
                dy = dx;
                dx = turned;
            }
            if (t & 4)
                dz = -dz;
            images[t][d] = (int8_t)directionOf(dx, dy, dz);
        }
}

/* Four configurations share a byte, so configuration 7 is found in byte 1 at shift 6. Relaxed
   loads suffice because the two bits are the whole answer and no other data depends on them. */
static int isRemovable(uint32_t configuration)
{
    const unsigned shift = (configuration & 3u) * 2;
    unsigned code = (atomic_load_explicit(&decisions[configuration >> 2], memory_order_relaxed) >> shift) & 3u;
    if (code)
        return code != 2;
    pthread_once(&imagesOnce, fillImages);
    code = isSimpleVoxel(configuration) ? 1u : 2u;
    /* Turns and the mirror keep face adjacency, so one computed answer holds for all eight images.
       ORing is harmless when images coincide or another thread was faster, since the same code is
       written again. The identity is among them, so the configuration itself is stored too. */
    for (int t = 0; t < 8; ++t) {
        uint32_t image = 0;
        for (int d = 0; d < 26; ++d)
            if ((configuration >> d) & 1u)
                image |= 1u << images[t][d];
        atomic_fetch_or_explicit(&decisions[image >> 2], (unsigned char)(code << ((image & 3u) * 2)),
                                 memory_order_relaxed);
    }
    return code != 2;
}

/* A voxel set aside is in no list but may return when a neighbour is removed, whereas a removed
   one is final. */
enum { InList = 0, SetAside = 1, Removed = 2 };

int64_t desharpVoxelMap(VoxelMap *map, int maxCount)
{
    if (maxCount < 1 || maxCount > 25)
        maxCount = 25;
    /* Slots and list links are 32-bit with -1 as the end mark, so larger models are refused before
       anything is allocated or changed. */
    const int64_t total = countVoxelMapBits(map);
    if (total > INT32_MAX - 1)
        return -1;
    const int32_t n = (int32_t)total;
    int64_t *voxel = malloc((size_t)(n > 0 ? n : 1) * sizeof *voxel);
    uint32_t *configuration = malloc((size_t)(n > 0 ? n : 1) * sizeof *configuration);
    int32_t *next = malloc((size_t)(n > 0 ? n : 1) * sizeof *next);
    int32_t *previous = malloc((size_t)(n > 0 ? n : 1) * sizeof *previous);
    uint8_t *count = malloc((size_t)(n > 0 ? n : 1));
    uint8_t *state = malloc((size_t)(n > 0 ? n : 1));
    /* Only the slots of set voxels are ever read. */
    int32_t *slotOf = checkedMalloc(map->voxelCount * sizeof(int32_t));
    if (!voxel || !configuration || !next || !previous || !count || !state || (!slotOf && map->voxelCount)) {
        free(voxel);
        free(configuration);
        free(next);
        free(previous);
        free(count);
        free(state);
        free(slotOf);
        return -1;
    }

    const int64_t sx = map->sizeX, sy = map->sizeY, sz = map->sizeZ;
    int32_t slots = 0;
    for (uint64_t from = 0; from < map->voxelCount && slots < n;) {
        const int64_t v = findFirstSetBit(map->bits, from, map->voxelCount - from);
        if (v < 0)
            break;
        slotOf[v] = slots;
        voxel[slots++] = v;
        from = (uint64_t)v + 1;
    }
    /* One doubly linked list for each number of set neighbours, 0 to 26. Taking from the lowest
       list that is not empty peels the most exposed voxels first. */
    int32_t head[27];
    for (int c = 0; c < 27; ++c)
        head[c] = -1;
    for (int32_t s = 0; s < slots; ++s) {
        const int64_t v = voxel[s];
        const int64_t x = v % sx, y = v / sx % sy, z = v / (sx * sy);
        uint32_t config = 0;
        for (int d = 0; d < 26; ++d) {
            const int8_t *step = voxelNeighbourDirections[d];
            const int64_t nx = x + step[0], ny = y + step[1], nz = z + step[2];
            /* Directions leaving the map stay 0 in the configuration, so the space around the map
               counts as empty. */
            if (nx < 0 || ny < 0 || nz < 0 || nx >= sx || ny >= sy || nz >= sz)
                continue;
            const uint64_t u = (uint64_t)((nz * sy + ny) * sx + nx);
            if ((map->bits[u >> 5] >> (u & 31)) & 1u)
                config |= 1u << d;
        }
        configuration[s] = config;
        count[s] = (uint8_t)__builtin_popcount(config);
        state[s] = InList;
        previous[s] = -1;
        next[s] = head[count[s]];
        if (next[s] >= 0)
            previous[next[s]] = s;
        head[count[s]] = s;
    }

/* The list is found through count[s], so unlinking must happen before the count changes and
   linking after it. Otherwise the head of the wrong list would be overwritten. */
#define UNLINK(s)                                                                                                \
    do {                                                                                                         \
        if (previous[s] >= 0)                                                                                    \
            next[previous[s]] = next[s];                                                                         \
        else                                                                                                     \
            head[count[s]] = next[s];                                                                            \
        if (next[s] >= 0)                                                                                        \
            previous[next[s]] = previous[s];                                                                     \
    } while (0)
#define LINK(s)                                                                                                  \
    do {                                                                                                         \
        previous[s] = -1;                                                                                        \
        next[s] = head[count[s]];                                                                                \
        if (next[s] >= 0)                                                                                        \
            previous[next[s]] = s;                                                                               \
        head[count[s]] = s;                                                                                      \
    } while (0)

    int64_t removed = 0;
    int c = 0;
    while (c <= maxCount) {
        const int32_t s = head[c];
        if (s < 0) {
            ++c;
            continue;
        }
        UNLINK(s);
        /* Below four set neighbours no test is needed. Cutting a face position off from the other
           empty ones takes at least four set positions, for instance the four edge positions
           around it, so removal cannot join two empty parts. An isolated voxel goes the same way. */
        if (count[s] >= 4 && !isRemovable(configuration[s])) {
            state[s] = SetAside;
            continue;
        }
        const int64_t v = voxel[s];
        map->bits[v >> 5] &= ~(1u << (v & 31));
        state[s] = Removed;
        ++removed;
        const int64_t x = v % sx, y = v / sx % sy, z = v / (sx * sy);
        for (int d = 0; d < 26; ++d) {
            if (!((configuration[s] >> d) & 1u))
                continue;
            const int8_t *step = voxelNeighbourDirections[d];
            /* No range check is needed, because a bit of the configuration is set only for a
               neighbour that lies in the map. */
            const int64_t u = ((z + step[2]) * sy + (y + step[1])) * sx + (x + step[0]);
            const int32_t t = slotOf[u];
            if (state[t] == Removed)
                continue;
            if (state[t] == InList)
                UNLINK(t);
            /* Directions d and 25 - d are opposite, as 0 is (-1, -1, -1) and 25 is (1, 1, 1). This
               clears the removed voxel in its neighbour's view and keeps count equal to the number
               of set bits. */
            configuration[t] &= ~(1u << (25 - d));
            --count[t];
            /* A voxel set aside earlier is queued again, since its changed configuration may now
               allow removal. */
            state[t] = InList;
            LINK(t);
            /* The scan steps back when a neighbour falls into a lower list. Without this the voxel
               would be passed over. */
            if (count[t] < c)
                c = count[t];
        }
    }
#undef UNLINK
#undef LINK
    map->setCount -= removed;
    free(voxel);
    free(configuration);
    free(next);
    free(previous);
    free(count);
    free(state);
    free(slotOf);
    return removed;
}
