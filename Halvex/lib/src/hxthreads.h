/* Worker pool internals: parallel ranges on native threads started per range,
 * and the library-wide device lock. */
#ifndef HXTHREADS_H
#define HXTHREADS_H

#include "Halvex.h"

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A pool never runs more native threads at once than this. */
#define HX_MAX_POOL_THREADS 64
/* A parallel range forms at most this many chunks. */
#define HX_MAX_CHUNKS 256

/* One chunk of a parallel range, handed to the task function. */
typedef struct HXParallelTask {
    void *user;
    int64_t first;
    int64_t last; /* inclusive */
    int32_t chunk;
    int32_t reserved;
    int32_t result; /* 0 at start; a task reports failure here */
} HXParallelTask;

typedef void (*HXTaskFunction)(void *record);

typedef struct HXThreadSlot HXThreadSlot;

typedef struct HXThreadSet {
    HXThreadSlot *slots; /* null while capacity < 2 */
    int32_t running;     /* tasks handed out and not finished */
    int32_t capacity;
    int32_t stopping;
    pthread_mutex_t lock;
    pthread_cond_t slotFinished;
} HXThreadSet;

typedef int (*HXSpawnFunction)(HXThreadSet *set, HXTaskFunction task, void *record);
typedef void (*HXJoinFunction)(HXThreadSet *set);

struct HXThreads {
    HXThreadSet *set; /* created by hxStartThreads */
    HXSpawnFunction spawn;
    HXJoinFunction join;
    int32_t threadCount;
    int32_t started;
};

int hxDefaultThreadCount(void);

/* Runs task over [first, last] in chunks, one native thread per chunk, and
 * returns the result of the lowest-numbered chunk that failed, else 0.
 * Without a pool the whole range runs as chunk 0 on the calling thread. */
int hxParallelFor(HXThreads *threads, HXTaskFunction task, int64_t first, int64_t last, void *user,
                  int minChunks);

/* A thread set of the given capacity (at most 64; below 2 every task runs on
 * the calling thread), or null when out of memory. */
HXThreadSet *hxCreateThreadSet(int capacity);
void hxFreeThreadSet(HXThreadSet *set);
HXError hxResizeThreadSet(HXThreadSet *set, int capacity);

/* Runs task(record) on an idle worker of the set, starting one while fewer
 * than capacity exist, else first waiting for any running task to finish.
 * A worker that cannot be started runs the task on the calling thread, so no
 * chunk is ever skipped. Returns 0. */
int hxSpawnThread(HXThreadSet *set, HXTaskFunction task, void *record);
/* Waits until every task handed to the set has finished. */
void hxJoinThreads(HXThreadSet *set);

/* The library-wide lock that serialises device work. */
void hxInitDeviceLock(void);
void hxLockDevices(void);
void hxUnlockDevices(void);

#ifdef __cplusplus
}
#endif

#endif /* HXTHREADS_H */
