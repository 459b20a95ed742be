/* Smoothing of the boundary between the outside and the cavity by moves of
 * single voxels. */
#include "voxelclean.h"

#include "bitrange.h"
#include "log.h"

#include <stdlib.h>

static int testBit(const uint32_t *bits, uint64_t index)
{
    /* Bits are packed 32 to a word, lowest first: index 37 is bit 5 of word 1. */
    return (bits[index >> 5] >> (index & 31)) & 1u;
}

static void setBit(uint32_t *bits, uint64_t index)
{
    bits[index >> 5] |= 1u << (index & 31);
}

static void clearBit(uint32_t *bits, uint64_t index)
{
    bits[index >> 5] &= ~(1u << (index & 31));
}

/* The face neighbour of v in direction k (-x, -y, -z, +x, +y, +z), or -1
 * outside the map. */
static int64_t faceNeighbour(const VoxelMap *map, uint64_t v, int k)
{
    const uint64_t sx = (uint64_t)map->sizeX, sy = (uint64_t)map->sizeY;
    const uint64_t p[3] = { v % sx, v / sx % sy, v / (sx * sy) };
    const uint64_t size[3] = { sx, sy, (uint64_t)map->sizeZ };
    /* Directions k and k + 3 share an axis, so 1 and 4 are both y. The edge test comes before the
       offset is added, because a step past a row's end would land in the next row. */
    const int axis = k % 3;
    if (k < 3 ? p[axis] == 0 : p[axis] + 1 >= size[axis])
        return -1;
    return (int64_t)v + map->faceOffsets[k];
}

/* The first o entries of outside and the first c of cavity are valid, in ascending direction
   order; the rest are never written. */
typedef struct {
    int outside[6], cavity[6];   /* directions, -1 for one leaving the map */
    int o, c;
} FaceClasses;

/* The face neighbours of v by region; 0 when an empty neighbour of a voxel
 * on the map's outer layer is in neither region. */
static int classify(const VoxelMap *map, uint64_t v, FaceClasses *out)
{
    out->o = out->c = 0;
    const uint64_t sx = (uint64_t)map->sizeX, sy = (uint64_t)map->sizeY;
    const uint64_t p[3] = { v % sx, v / sx % sy, v / (sx * sy) };
    const int inside = p[0] > 0 && p[1] > 0 && p[2] > 0 && p[0] + 1 < sx && p[1] + 1 < sy
                       && p[2] + 1 < (uint64_t)map->sizeZ;
    for (int k = 0; k < 6; ++k) {
        const int64_t n = faceNeighbour(map, v, k);
        if (n < 0) {
            /* Space beyond the map counts as outside, but with no voxel to move into. Callers have
               to test for -1 before they pass the entry to faceNeighbour. */
            out->outside[out->o++] = -1;
            continue;
        }
        if (testBit(map->bits, (uint64_t)n))
            continue;
        /* work2 marks the outside and work1 the cavity. A voxel set in both counts as outside
           because work2 is asked first. */
        if (testBit(map->work2, (uint64_t)n))
            out->outside[out->o++] = k;
        else if (testBit(map->work1, (uint64_t)n))
            out->cavity[out->c++] = k;
        else if (!inside)
            return 0;
    }
    return 1;
}

static int oppositePair(const int *directions)
{
    /* Directions 1 and 4 pass, 1 and 3 do not. The sign tests matter, since -1 and 2 would
       otherwise match: (-1 + 3) % 6 is 2. Both entries must have been filled, so callers check for
       a count of 2 first. */
    return directions[0] >= 0 && directions[1] >= 0 && (directions[0] + 3) % 6 == directions[1];
}

typedef struct {
    int64_t *entries;
    int64_t count, capacity;
} WorkList;

/* Voxels marked done among the set 26 neighbours of v go back on the list;
 * 0 when the list is full (the message is printed once there). */
static int requeueAround(VoxelMap *map, WorkList *list, uint64_t v)
{
    const uint64_t sx = (uint64_t)map->sizeX, sy = (uint64_t)map->sizeY, sz = (uint64_t)map->sizeZ;
    const int64_t p[3] = { (int64_t)(v % sx), (int64_t)(v / sx % sy), (int64_t)(v / (sx * sy)) };
    for (int d = 0; d < 26; ++d) {
        const int8_t *step = voxelNeighbourDirections[d];
        const int64_t x = p[0] + step[0], y = p[1] + step[1], z = p[2] + step[2];
        if (x < 0 || y < 0 || z < 0 || x >= (int64_t)sx || y >= (int64_t)sy || z >= (int64_t)sz)
            continue;
        const uint64_t u = (uint64_t)((z * (int64_t)sy + y) * (int64_t)sx + x);
        if (!testBit(map->bits, u) || !testBit(map->work3, u))
            continue;
        /* Clearing the mark with the requeueing keeps a voxel from being added again while it
           waits on the list. */
        clearBit(map->work3, u);
        /* fillOpposite raises setCount while the allocation stays as it was, so the smaller of the
           two bounds the write. */
        const int64_t limit = map->setCount < list->capacity ? map->setCount : list->capacity;
        if (list->count >= limit) {
            logAlways("ERROR: smoothSurface() - something wrong!\n");
            return 0;
        }
        list->entries[list->count++] = (int64_t)u;
    }
    return 1;
}

/* Moves v's neighbour n into the model and v into `joins`, taking n out of
 * `leaves`; kept when n's classification allows it. */
static int tryMove(VoxelMap *map, uint64_t v, uint64_t n, uint32_t *leaves, uint32_t *joins, int limit,
                   int needsCavity)
{
    /* The swap is made first and judged afterwards, so that classify sees v as an empty neighbour
       of n in its new region. One voxel enters and one leaves, hence setCount stays the same. */
    setBit(map->bits, n);
    clearBit(leaves, n);
    clearBit(map->bits, v);
    setBit(joins, v);
    FaceClasses around;
    /* The limit is the number of faces v had on the region it joins: with v touching three cavity
       voxels, n may end up with at most three open faces, v included. An n lying between two
       opposite cavity voxels is refused. */
    const int keep = classify(map, n, &around) && (!needsCavity || limit >= 1)
                     && !(around.c == 2 && oppositePair(around.cavity)) && around.o + around.c <= limit;
    if (keep)
        return 1;
    clearBit(map->bits, n);
    setBit(leaves, n);
    setBit(map->bits, v);
    clearBit(joins, v);
    return 0;
}

/* Rules 3 and 4: the two opposite neighbours join the model (and work4),
 * v leaves it for the region classifyBoundaryVoxel names. */
static void fillOpposite(VoxelMap *map, uint64_t v, uint64_t first, uint64_t second)
{
    const uint64_t added[2] = { first, second };
    for (int i = 0; i < 2; ++i) {
        setBit(map->bits, added[i]);
        setBit(map->work4, added[i]);
        clearBit(map->work1, added[i]);
        clearBit(map->work2, added[i]);
    }
    clearBit(map->bits, v);
    /* The classification is asked for only after both neighbours are in and v is out, so it works
       on the changed map. For a result other than 8 or 16, v joins neither region. */
    const int kind = classifyBoundaryVoxel(map, v);
    if (kind == 8)
        setBit(map->work1, v);
    else if (kind == 16)
        setBit(map->work2, v);
    /* Two voxels enter and one leaves. */
    map->setCount += 1;
}

/* Listed voxels are classified by their six faces and either moved or marked done in work3; a move
   puts done voxels around it back on the list. work1 and work2 must already hold the cavity and
   the outside. Returns the number of moves, or -1 before anything has moved when a bit layer is
   missing, memory runs out or setCount is below the number of set bits. */
int64_t smoothSurface(VoxelMap *map)
{
    if (!map->work1 || !map->work2 || !map->work3 || !map->work4)
        return -1;
    WorkList list;
    list.capacity = map->setCount > 0 ? map->setCount : 0;
    list.count = 0;
    /* At least one entry is requested, because malloc(0) may return null and would look like a
       failure. */
    list.entries = malloc((size_t)(list.capacity > 0 ? list.capacity : 1) * sizeof(int64_t));
    if (!list.entries)
        return -1;
    for (uint64_t from = 0; from < map->voxelCount;) {
        const int64_t v = findFirstSetBit(map->bits, from, map->voxelCount - from);
        if (v < 0)
            break;
        if (list.count >= list.capacity) {
            logAlways("ERROR: smoothSurface() - vmap->cntVoxels invalid(to small)!\n");
            free(list.entries);
            return -1;
        }
        list.entries[list.count++] = v;
        from = (uint64_t)v + 1;
    }

    int64_t changes = 0;
    int full = 0;
    while (list.count > 0) {
        const uint64_t v = (uint64_t)list.entries[0];
        /* The last entry fills the gap, which makes removal cheap but means the list is not worked
           through in the order of entry. */
        list.entries[0] = list.entries[--list.count];
        /* The voxel may have left the model since it was listed. */
        if (!testBit(map->bits, v))
            continue;
        FaceClasses classes;
        if (!classify(map, v, &classes)) {
            setBit(map->work3, v);
            continue;
        }
        /* Voxels put in by fillOpposite skip the two swap branches but can still be taken by the
           opposite-pair branches. */
        const int added = testBit(map->work4, v);
        uint64_t first = 0, second = 0;
        int moved = 0;
        /* A single outside face inside the map: the model shifts outwards by one voxel and v
           becomes cavity. A refused swap ends the turn, so a voxel with one face on each region
           does not go on to the next branch. */
        if (!added && classes.o == 1 && classes.outside[0] >= 0) {
            first = v;
            second = (uint64_t)faceNeighbour(map, v, classes.outside[0]);
            moved = tryMove(map, v, second, map->work2, map->work1, classes.c, 1);
            if (!moved) {
                setBit(map->work3, v);
                continue;
            }
        } else if (!added && classes.c == 1 && classes.o >= 1) {
            /* The mirror case: v has one cavity face, the model shifts into the cavity and v
               becomes outside. */
            first = v;
            second = (uint64_t)faceNeighbour(map, v, classes.cavity[0]);
            moved = tryMove(map, v, second, map->work1, map->work2, classes.o, 0);
            if (!moved) {
                setBit(map->work3, v);
                continue;
            }
        } else if (classes.c == 2 && oppositePair(classes.cavity)) {
            first = (uint64_t)faceNeighbour(map, v, classes.cavity[0]);
            second = (uint64_t)faceNeighbour(map, v, classes.cavity[1]);
            fillOpposite(map, v, first, second);
            moved = 1;
        } else if (classes.o == 2 && oppositePair(classes.outside)) {
            first = (uint64_t)faceNeighbour(map, v, classes.outside[0]);
            second = (uint64_t)faceNeighbour(map, v, classes.outside[1]);
            fillOpposite(map, v, first, second);
            moved = 1;
        } else {
            setBit(map->work3, v);
            continue;
        }
        ++changes;
        /* Once the list has been full, nothing more is requeued, but the entries still on it are
           worked off. */
        if (!full)
            full = !requeueAround(map, &list, first) || !requeueAround(map, &list, second);
    }
    free(list.entries);
    /* Marks left over would let the next call requeue voxels that are already on its list. */
    clearVoxelMapBits(map, map->work3);
    return changes;
}
