/* Voxel lists: binary records of three little-endian int32 and text lines
 * "v x y z". */
#define _POSIX_C_SOURCE 200809L
#include "fileoutput.h"
#include "geometryfiles.h"
#include "log.h"
#include "memory.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* A record is x, y and z at bytes 0, 4 and 8, the same size as three int32 in memory, so this
   constant measures both file records and array entries. */
#define VOXEL_RECORD_BYTES 12
/* Counted in records, not bytes: the text loader's array starts at this size and grows by it,
   12,000,000 bytes a step. */
#define TEXT_LIST_STEP 1000000

/* Bytes are widened to uint32_t before shifting, because a byte promoted to int could be shifted
   into the sign bit. The pattern is then copied, not converted: FE FF FF FF becomes 0xFFFFFFFE and
   reads as -2. */
static int32_t decodeInt32(const unsigned char *bytes)
{
    const uint32_t value = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16
                           | (uint32_t)bytes[3] << 24;
    int32_t result;
    memcpy(&result, &value, sizeof result);
    return result;
}

/* Shifts put the lowest byte first whatever the host's byte order, which makes this the exact
   inverse of decodeInt32. */
static void encodeInt32(unsigned char *bytes, int32_t value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    for (int k = 0; k < 4; ++k)
        bytes[k] = (unsigned char)(bits >> (8 * k));
}

/* The caller owns the returned array of 3 * count values and releases it with free. Each failure
   returns null and leaves count at 0. */
int32_t *loadVoxelList(const char *path, int64_t *count)
{
    *count = 0;
    struct stat status;
    if (!path || stat(path, &status) != 0) {
        logProgress("unable stat file: %s!\n", path ? path : "");
        return NULL;
    }
    FILE *file = fopen(path, "rb");
    if (!file) {
        logProgress("unable open file: %s!\n", path);
        return NULL;
    }
    /* Only whole records count: a 30-byte file gives 2, and its last 6 bytes are ignored. */
    const int64_t records = (int64_t)status.st_size / VOXEL_RECORD_BYTES;
    /* One record at least, so that an empty list is still an array. */
    unsigned char *bytes = checkedMalloc((uint64_t)(records > 0 ? records : 1) * VOXEL_RECORD_BYTES);
    if (!bytes) {
        logProgress("ERROR: loadVoxelList() - no memory!\n");
        fclose(file);
        return NULL;
    }
    /* Zero records satisfy this test, so an empty file loads. A file now shorter than stat
       reported fails instead of giving a partial list. */
    if (fread(bytes, VOXEL_RECORD_BYTES, (size_t)records, file) != (size_t)records) {
        logProgress("error reading file: %s!\n", path);
        free(bytes);
        fclose(file);
        return NULL;
    }
    fclose(file);
    /* Decoded in place: each value is read before its four bytes are written. */
    int32_t *voxels = (int32_t *)(void *)bytes;
    for (int64_t i = 0; i < 3 * records; ++i)
        voxels[i] = decodeInt32(bytes + 4 * i);
    *count = records;
    return voxels;
}

/* Truncation toward zero, for values that have an int32 truncation: NaN,
 * infinities and values outside int32 have none (converting them is
 * undefined). */
static int truncateToInt32(double value, int32_t *out)
{
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return 0;
    *out = (int32_t)value;
    return 1;
}

/* Lines that don't start with 'v' are skipped silently and malformed voxel lines with a warning;
   only open, memory and read failures give null. The array keeps its spare capacity, so count
   alone tells how much of it is filled. */
int32_t *loadVoxelListText(const char *path, int64_t *count)
{
    *count = 0;
    FILE *file = path ? fopen(path, "r") : NULL;
    if (!file) {
        logProgress("unable open file: %s!\n", path ? path : "");
        return NULL;
    }
    int64_t capacity = TEXT_LIST_STEP, records = 0;
    int32_t *voxels = checkedMalloc((uint64_t)capacity * VOXEL_RECORD_BYTES);
    if (!voxels) {
        logProgress("ERROR: loadVoxelList() - no memory!\n");
        fclose(file);
        return NULL;
    }
    CLocaleScope locale;
    /* The %lf conversion takes its decimal separator from the current locale, so the whole parsing
       loop runs inside this scope. The loop leaves by break, not return, so that the scope is
       always closed. */
    enterCLocale(&locale);
    char *line = NULL;
    size_t lineSize = 0;
    ssize_t length;
    int ok = 1;
    /* Whole lines, however long, so a long line never becomes a second one. */
    while ((length = getline(&line, &lineSize, file)) >= 0) {
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            line[--length] = '\0';
        const char *p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p != 'v')
            continue;
        double x, y, z;
        int32_t v[3];
        /* Values are read as doubles and truncated: "v 1.9 -1.9 0" gives 1, -1, 0. Text after the
           third number is ignored, while "vn 0 0 1" passes the 'v' test and is rejected here.
           Filling v first keeps a half-valid record out of the array. */
        if (sscanf(p + 1, "%lf %lf %lf", &x, &y, &z) != 3 || !truncateToInt32(x, &v[0])
            || !truncateToInt32(y, &v[1]) || !truncateToInt32(z, &v[2])) {
            logProgress("WARNING: invalid voxel record: '%s'\n", line);
            continue;
        }
        if (records == capacity) {
            int32_t *grown = NULL;
            /* Keeps the array within UINT32_MAX bytes: capacity stops at 357,000,000 records,
               since 358,000,000 would take 4,296,000,000 bytes. */
            if ((uint64_t)(capacity + TEXT_LIST_STEP) * VOXEL_RECORD_BYTES <= UINT32_MAX)
                grown = realloc(voxels, (size_t)(capacity + TEXT_LIST_STEP) * VOXEL_RECORD_BYTES);
            /* A failed realloc leaves the old block allocated, so voxels still points to it and is
               freed after the loop. */
            if (!grown) {
                logProgress("ERROR: loadVoxelList() - no memory!\n");
                ok = 0;
                break;
            }
            voxels = grown;
            capacity += TEXT_LIST_STEP;
        }
        memcpy(&voxels[3 * records], v, sizeof v);
        ++records;
    }
    leaveCLocale(&locale);
    /* getline returns -1 both at the end of the file and on an error; only ferror tells them
       apart. */
    if (ok && ferror(file)) {
        logProgress("error reading file: %s!\n", path);
        ok = 0;
    }
    free(line);
    fclose(file);
    if (!ok) {
        free(voxels);
        return NULL;
    }
    *count = records;
    return voxels;
}

/* Written coordinate of relative position p on an axis starting at minimum. */
static double scaledCoordinate(int64_t p, int32_t minimum, double scale)
{
    /* The last term moves from a voxel's low edge to the middle of its enlarged cell. With minimum
       10 and scale 2, p = 3 gives 6 + 10 + 0.5 = 16.5, written as 16; with scale 1 the result is p
       + minimum. */
    return (double)p * scale + minimum + (scale - 1.0) * 0.5;
}

/* 1 when the first and last voxel of every axis, and so every voxel between
 * them, land on int32 coordinates. */
static int coordinatesFit(const VoxelMap *map, double scale)
{
    const int32_t minimum[3] = { map->xMin, map->yMin, map->zMin };
    const int32_t size[3] = { map->sizeX, map->sizeY, map->sizeZ };
    int32_t unused;
    for (int a = 0; a < 3; ++a)
        if (!truncateToInt32(scaledCoordinate(0, minimum[a], scale), &unused)
            || !truncateToInt32(scaledCoordinate(size[a] > 0 ? size[a] - 1 : 0, minimum[a], scale), &unused))
            return 0;
    return 1;
}

/* Writes set voxels in index order, x fastest, as text lines or binary records. */
static int saveVoxels(const VoxelMap *map, const char *path, double scale, int text)
{
    if (!map || !map->bits)
        return 0;
    /* Checked before the output is opened, so a refused map never touches the file. It also lets
       the loop below ignore the results of truncateToInt32. */
    if (!coordinatesFit(map, scale)) {
        logProgress("ERROR: saveVoxelList() - coordinates outside int32!\n");
        return 0;
    }
    FileOutput output;
    if (!openFileOutput(&output, path)) {
        logAlways("ERROR: unable open file: %s\n", path ? path : "");
        return 0;
    }
    const int64_t sizeX = map->sizeX, sizeXY = (int64_t)map->sizeX * map->sizeY;
    int ok = 1;
    for (uint64_t w = 0; w < map->wordCount && ok; ++w) {
        /* Each round handles the lowest set bit and then clears it, so clear voxels cost nothing. */
        for (uint32_t bits = map->bits[w]; bits && ok; bits &= bits - 1) {
            const uint64_t i = w * 32 + (uint64_t)__builtin_ctz(bits);
            /* Indices rise, so the first one past voxelCount means that only tail bits remain. */
            if (i >= map->voxelCount)
                break;
            int32_t v[3] = { 0, 0, 0 };
            /* Undoes the linear index: with sizeX 10 and sizeY 5, index 123 gives x = 3, y = 12 %
               5 = 2, z = 123 / 50 = 2. An empty map has no words, so the divisors are never 0
               here. */
            truncateToInt32(scaledCoordinate((int64_t)(i % (uint64_t)sizeX), map->xMin, scale), &v[0]);
            truncateToInt32(scaledCoordinate((int64_t)(i / (uint64_t)sizeX % (uint64_t)map->sizeY), map->yMin, scale),
                            &v[1]);
            truncateToInt32(scaledCoordinate((int64_t)(i / (uint64_t)sizeXY), map->zMin, scale), &v[2]);
            if (text) {
                ok = fprintf(output.file, "v %d %d %d\n", v[0], v[1], v[2]) >= 0;
            } else {
                unsigned char record[VOXEL_RECORD_BYTES];
                for (int k = 0; k < 3; ++k)
                    encodeInt32(record + 4 * k, v[k]);
                ok = fwrite(record, sizeof record, 1, output.file) == 1;
            }
        }
    }
    /* A failed write has ended both loops through ok, which is handed on here; success also
       depends on the close. */
    return closeFileOutput(&output, ok);
}

int saveVoxelList(const VoxelMap *map, const char *path, double scale)
{
    return saveVoxels(map, path, scale, 0);
}

int saveVoxelListText(const VoxelMap *map, const char *path, double scale)
{
    return saveVoxels(map, path, scale, 1);
}
