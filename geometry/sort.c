/*
 * Orders keyed records in place and, separately, cuts an interval into pieces one whole-number
 * cell wide. The sort is a single macro body expanded once per record type. Each expansion gives a
 * private insertion sort and a public quicksort, which splits a range until at most 20 records
 * remain and then hands it over. Pending ranges sit in a local array, so there is no recursion and
 * no allocation. The interval split shares nothing with the sort. All state lives in locals and
 * the caller's arrays, so calls on different arrays do not affect each other and need no order.
 */
#include "sort.h"

/* Ranges of up to this many records are finished by insertion sort. */
#define INSERTION_LIMIT 20

/* One quicksort for both record kinds: an explicit stack of pending ranges,
 * the middle record as pivot, the larger part pushed so that the smaller is
 * sorted next (the stack never holds more than log2(count) ranges). */
#define DEFINE_KEY_SORT(name, Record)                                                                   \
    static void name##Insertion(Record *a, int64_t low, int64_t high)                                   \
    {                                                                                                   \
        for (int64_t i = low + 1; i <= high; ++i) {                                                     \
            const Record item = a[i];                                                                   \
            int64_t j = i - 1;                                                                          \
            while (j >= low && a[j].key > item.key) {                                                   \
                a[j + 1] = a[j];                                                                        \
                --j;                                                                                    \
            }                                                                                           \
            a[j + 1] = item;                                                                            \
        }                                                                                               \
    }                                                                                                   \
                                                                                                        \
    void name(Record *a, int64_t count)                                                                 \
    {                                                                                                   \
        int64_t stack[2 * 64];                                                                          \
        int top = 0;                                                                                    \
        if (count < 2)                                                                                  \
            return;                                                                                     \
        stack[top++] = 0;                                                                               \
        stack[top++] = count - 1;                                                                       \
        while (top > 0) {                                                                               \
            int64_t high = stack[--top];                                                                \
            int64_t low = stack[--top];                                                                 \
            while (high - low + 1 > INSERTION_LIMIT) {                                                  \
                const int64_t middle = low + (high - low) / 2;                                          \
                Record swap = a[low];                                                                   \
                a[low] = a[middle];                                                                     \
                a[middle] = swap;                                                                       \
                const Record pivot = a[low];                                                            \
                int64_t i = low, j = high + 1;                                                          \
                int allEqual = 1;                                                                       \
                for (;;) {                                                                              \
                    while (a[++i].key < pivot.key) {                                                    \
                        allEqual = 0;                                                                   \
                        if (i == high)                                                                  \
                            break;                                                                      \
                    }                                                                                   \
                    while (pivot.key < a[--j].key) {                                                    \
                        allEqual = 0;                                                                   \
                        if (j == low)                                                                   \
                            break;                                                                      \
                    }                                                                                   \
                    if (a[i].key != pivot.key || a[j].key != pivot.key)                                 \
                        allEqual = 0;                                                                   \
                    if (i >= j)                                                                         \
                        break;                                                                          \
                    swap = a[i];                                                                        \
                    a[i] = a[j];                                                                        \
                    a[j] = swap;                                                                        \
                }                                                                                       \
                a[low] = a[j];                                                                          \
                a[j] = pivot;                                                                           \
                /* Every key of the range equalled the pivot: it is sorted. */                         \
                if (allEqual)                                                                           \
                    break;                                                                              \
                if (j - low > high - j) {                                                               \
                    stack[top++] = low;                                                                 \
                    stack[top++] = j - 1;                                                               \
                    low = j + 1;                                                                        \
                } else {                                                                                \
                    stack[top++] = j + 1;                                                               \
                    stack[top++] = high;                                                                \
                    high = j - 1;                                                                       \
                }                                                                                       \
            }                                                                                           \
            if (high > low)                                                                             \
                name##Insertion(a, low, high);                                                          \
        }                                                                                               \
    }

/* Both scans stop at a key equal to the pivot, so runs of duplicates are swapped and divided near
   the middle instead of falling to one side. Afterwards the pivot sits at j, its final place, with
   no larger key before it and no smaller one after it, and neither part includes it. With 21 equal
   records the scans cross at j = 10 and allEqual stays 1. The partition loop then ends, and the
   insertion pass still runs over the range but moves nothing, costing one comparison per record. A
   count of zero, one or less than zero returns before the array is touched. */
DEFINE_KEY_SORT(sortByDoubleKey, DoubleKeyRecord)
DEFINE_KEY_SORT(sortByIntKey, IntKeyRecord)

int splitUnitIntervals(UnitIntervalPiece *pieces, double a, double b)
{
    /* The casts drop the fraction, which equals rounding down only because a and b are not
       negative; both values, and k + 1, must fit in int32_t. The caller's array needs room for the
       whole result, as its size is not checked here. For a = 1.25 and b = 4.5, k is 1 and m is 4,
       giving {0.75, 1}, {1.0, 2}, {1.0, 3} and {0.5, 4}. These lengths add up to 3.25, which is b
       - a. */
    const int32_t k = (int32_t)a;
    const int32_t truncatedB = (int32_t)b;
    /* Past the early return below, b is greater than k + 1, so m is then b rounded down: the cell
       where the last, partial piece would lie. */
    const int32_t m = k + 1 > truncatedB ? k + 1 : truncatedB;
    /* The interval ends inside the first cell or exactly on its upper edge: a = 2.25 and b = 3
       give {0.75, 2}. An empty interval also comes this way, so a = b = 2 yields one piece of
       length 0 in cell 2, and the result is never less than 1. */
    if (k + 1 >= b) {
        pieces[0].length = b - a;
        pieces[0].cell = k;
        return 1;
    }
    int n = 0;
    /* The part from a up to the next whole number. When a is itself whole this is a full cell of
       length 1. */
    pieces[n].length = k + 1 - a;
    pieces[n++].cell = k;
    /* Cells that lie wholly inside the interval. The loop does not run when b falls in the very
       next cell: a = 0.5 and b = 1.5 give m = 1, so only the first piece and the tail are written. */
    for (int32_t j = k + 1; j < m; ++j) {
        pieces[n].length = 1.0;
        pieces[n++].cell = j;
    }
    /* The comparison is strict so that a whole b leaves no empty tail: a = 1.25 and b = 4 end
       after cell 3 with three pieces. */
    if (b > m) {
        pieces[n].length = b - m;
        pieces[n++].cell = m;
    }
    return n;
}
