/* Sorts of key/payload records and the unit-interval split of scaling. */
#ifndef GEOMETRY_SORT_H
#define GEOMETRY_SORT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DoubleKeyRecord {
    double key;
    int64_t payload;
} DoubleKeyRecord;

typedef struct IntKeyRecord {
    int32_t key;
    int32_t payload;
} IntKeyRecord;

/* Ascending by key, in place; not stable. */
void sortByDoubleKey(DoubleKeyRecord *records, int64_t count);
void sortByIntKey(IntKeyRecord *records, int64_t count);

typedef struct UnitIntervalPiece {
    double length;
    int32_t cell;
} UnitIntervalPiece;

/* Splits [a, b] (0 <= a <= b) at whole numbers into pieces {length, cell};
 * returns their number, at most b - a + 2. */
int splitUnitIntervals(UnitIntervalPiece *pieces, double a, double b);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_SORT_H */
