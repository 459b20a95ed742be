/*
 * Splits an index range into chunks, runs them on a small pool of parked threads and waits for
 * them, and keeps one process-wide lock for devices. hxParallelFor hands each chunk to
 * hxSpawnThread, which gives it to a slot, and hxJoinThreads then waits until the set's running
 * count is back to 0. One mutex per set guards that count and the slots' states. Whenever no pool
 * is available, the work runs on the calling thread, so callers get the same result either way.
 * hxStartThreads has to come before hxParallelFor for any work to leave the calling thread.
 */
#include "hxthreads.h"

#include <stdlib.h>

/* Workers are started on the first task that finds no idle one and then
 * stay parked until the set is resized or freed: on a busy machine a thread
 * start costs milliseconds, a wake-up a fraction of that. */
enum { SlotIdle = 0, SlotBusy = 1 };

/* One worker and the single task it can hold. Each slot has its own wake condition, so handing
   over a task wakes only the chosen worker. */
struct HXThreadSlot {
    pthread_t thread;
    pthread_cond_t wake;
    HXThreadSet *set;
    HXTaskFunction task;
    void *record;
    int started; /* all guarded by the set's lock */
    int state;
};

int hxDefaultThreadCount(void)
{
    return 6;
}

/* Only records the count, with anything below 1 replaced by the default. Until hxStartThreads
   succeeds, started is 0 and hxParallelFor calls its tasks directly. */
HXThreads *hxCreateThreads(int threadCount)
{
    HXThreads *threads = calloc(1, sizeof *threads);
    if (!threads)
        return NULL;
    threads->threadCount = threadCount < 1 ? hxDefaultThreadCount() : threadCount;
    return threads;
}

HXError hxStartThreads(HXThreads *threads)
{
    if (!threads)
        return HXErrorBadValue;
    if (threads->started)
        return HXNoError;
    HXThreadSet *set = hxCreateThreadSet(0);
    if (!set)
        return HXErrorOutOfMemory;
    /* A count above 64 is refused by the set, which keeps capacity 0: all
     * work then runs on the calling thread. */
    const HXError resized = hxResizeThreadSet(set, threads->threadCount);
    if (resized == HXErrorOutOfMemory) {
        hxFreeThreadSet(set);
        return HXErrorOutOfMemory;
    }
    threads->set = set;
    threads->spawn = hxSpawnThread;
    threads->join = hxJoinThreads;
    threads->started = 1;
    return HXNoError;
}

void hxDestroyThreads(HXThreads *threads)
{
    if (!threads)
        return;
    hxFreeThreadSet(threads->set);
    free(threads);
}

HXThreadSet *hxCreateThreadSet(int capacity)
{
    HXThreadSet *set = calloc(1, sizeof *set);
    if (!set)
        return NULL;
    if (pthread_mutex_init(&set->lock, NULL) != 0) {
        free(set);
        return NULL;
    }
    if (pthread_cond_init(&set->slotFinished, NULL) != 0) {
        pthread_mutex_destroy(&set->lock);
        free(set);
        return NULL;
    }
    /* Capacity 0 is what calloc already left, so it needs no resize. */
    if (capacity != 0 && hxResizeThreadSet(set, capacity) != HXNoError) {
        hxFreeThreadSet(set);
        return NULL;
    }
    return set;
}

/* Ends the parked workers and frees the slots; nothing may be running. */
static void hxReleaseSlots(HXThreadSet *set)
{
    if (!set->slots)
        return;
    pthread_mutex_lock(&set->lock);
    /* The flag is set under the lock, so a worker either sees it before it waits or is already
       waiting and gets the signal. */
    set->stopping = 1;
    for (int i = 0; i < set->capacity; ++i)
        pthread_cond_signal(&set->slots[i].wake);
    pthread_mutex_unlock(&set->lock);
    /* A worker must have ended before its condition is destroyed and the slots are freed, as it
       uses both. */
    for (int i = 0; i < set->capacity; ++i) {
        if (set->slots[i].started)
            pthread_join(set->slots[i].thread, NULL);
        pthread_cond_destroy(&set->slots[i].wake);
    }
    free(set->slots);
    set->slots = NULL;
    /* Cleared again because the set may get new slots, whose workers would otherwise exit as soon
       as they were idle. */
    set->stopping = 0;
    set->running = 0;
}

void hxFreeThreadSet(HXThreadSet *set)
{
    if (!set)
        return;
    hxJoinThreads(set);
    hxReleaseSlots(set);
    pthread_cond_destroy(&set->slotFinished);
    pthread_mutex_destroy(&set->lock);
    free(set);
}

HXError hxResizeThreadSet(HXThreadSet *set, int capacity)
{
    if (!set)
        return HXErrorBadValue;
    /* An unchanged capacity keeps the parked workers instead of ending and restarting them. */
    if (capacity == set->capacity)
        return HXNoError;
    if (capacity > HX_MAX_POOL_THREADS)
        return HXErrorBadValue;
    /* Running tasks have to finish first, because their slots are freed by the next call. */
    hxJoinThreads(set);
    hxReleaseSlots(set);
    set->capacity = capacity < 0 ? 0 : capacity;
    /* One worker would gain nothing over the caller, so a capacity of 1 gets no slots and
       hxSpawnThread runs its tasks inline. */
    if (set->capacity >= 2) {
        HXThreadSlot *slots = calloc((size_t)set->capacity, sizeof *slots);
        int initialised = 0;
        /* Counts the conditions that were created, so that a failure destroys exactly those. */
        while (slots && initialised < set->capacity
               && pthread_cond_init(&slots[initialised].wake, NULL) == 0)
            ++initialised;
        if (!slots || initialised < set->capacity) {
            for (int i = 0; i < initialised; ++i)
                pthread_cond_destroy(&slots[i].wake);
            free(slots);
            set->capacity = 0;
            return HXErrorOutOfMemory;
        }
        for (int i = 0; i < set->capacity; ++i)
            slots[i].set = set;
        set->slots = slots;
    }
    return HXNoError;
}

static void *hxWorkerMain(void *argument)
{
    HXThreadSlot *slot = argument;
    HXThreadSet *set = slot->set;
    pthread_mutex_lock(&set->lock);
    for (;;) {
        /* The loop guards against spurious wake-ups. A busy slot leaves it even while stopping, so
           an assigned task is still run; a slot found idle afterwards can only mean stopping. */
        while (slot->state == SlotIdle && !set->stopping)
            pthread_cond_wait(&slot->wake, &set->lock);
        if (slot->state == SlotIdle)
            break;
        HXTaskFunction task = slot->task;
        void *record = slot->record;
        /* The lock is released during the task, or no two tasks could run at once. */
        pthread_mutex_unlock(&set->lock);
        task(record);
        pthread_mutex_lock(&set->lock);
        slot->state = SlotIdle;
        --set->running;
        /* Broadcast, because both hxJoinThreads and an hxSpawnThread waiting for a slot sleep on
           this condition. */
        pthread_cond_broadcast(&set->slotFinished);
    }
    pthread_mutex_unlock(&set->lock);
    return NULL;
}

/* Prefers a parked worker, then starts a new one, and with all slots busy waits for one to finish.
   It always returns 0; a task's own outcome lies in its record, which must stay valid until
   hxJoinThreads returns. */
int hxSpawnThread(HXThreadSet *set, HXTaskFunction task, void *record)
{
    if (!set || set->capacity < 2 || !set->slots) {
        task(record);
        return 0;
    }
    pthread_mutex_lock(&set->lock);
    for (;;) {
        HXThreadSlot *unstarted = NULL;
        for (int i = 0; i < set->capacity; ++i) {
            HXThreadSlot *slot = &set->slots[i];
            if (slot->started && slot->state == SlotIdle) {
                slot->task = task;
                slot->record = record;
                slot->state = SlotBusy;
                ++set->running;
                pthread_cond_signal(&slot->wake);
                pthread_mutex_unlock(&set->lock);
                return 0;
            }
            /* Only remembered for now, as a later slot may hold a parked worker that is cheaper to
               wake. */
            if (!slot->started && !unstarted)
                unstarted = slot;
        }
        if (unstarted) {
            unstarted->task = task;
            unstarted->record = record;
            /* The slot is filled before the thread exists, so the new worker finds its task
               without a signal. */
            unstarted->state = SlotBusy;
            unstarted->started = 1;
            ++set->running;
            const int error = pthread_create(&unstarted->thread, NULL, hxWorkerMain, unstarted);
            if (error != 0) {
                /* Undone so that the slot can be tried again and hxJoinThreads does not wait for a
                   task that never started. */
                unstarted->started = 0;
                unstarted->state = SlotIdle;
                --set->running;
                pthread_mutex_unlock(&set->lock);
                /* Skipping the chunk would report success for work never done. */
                task(record);
                return 0;
            }
            pthread_mutex_unlock(&set->lock);
            return 0;
        }
        pthread_cond_wait(&set->slotFinished, &set->lock);
    }
}

/* Waits for every task of the set, whoever spawned it. A task must not call it on its own set,
   since its own entry keeps running above 0. */
void hxJoinThreads(HXThreadSet *set)
{
    if (!set || !set->slots)
        return;
    pthread_mutex_lock(&set->lock);
    while (set->running > 0)
        pthread_cond_wait(&set->slotFinished, &set->lock);
    pthread_mutex_unlock(&set->lock);
}

static int hxRunInline(HXTaskFunction task, int64_t first, int64_t last, void *user)
{
    HXParallelTask record = { user, first, last, 0, -1, 0 };
    task(&record);
    return record.result;
}

/* Covers first to last, both inclusive, and returns 0 or the nonzero result of the lowest failing
   chunk. A failure does not stop the other chunks. */
int hxParallelFor(HXThreads *threads, HXTaskFunction task, int64_t first, int64_t last, void *user,
                  int minChunks)
{
    if (!threads)
        return hxRunInline(task, first, last, user);

    const int32_t span = (int32_t)(last - first);
    int32_t chunks = threads->threadCount > minChunks ? threads->threadCount : minChunks;
    /* No more chunks than indices, so none is empty. */
    if ((int64_t)span + 1 < chunks)
        chunks = span + 1;
    if (chunks > HX_MAX_CHUNKS)
        chunks = HX_MAX_CHUNKS;
    if (chunks < 2)
        return hxRunInline(task, first, last, user);

    /* Rounding the size up can leave fewer chunks than asked for: indices 0 to 9 in 6 chunks give
       size 9 / 6 + 1 = 2 and n = 9 / 2 + 1 = 5. */
    const int32_t size = span / chunks + 1;
    int32_t n = span / size + 1;
    if (n > chunks)
        n = chunks;
    if (n < 2)
        return hxRunInline(task, first, last, user);

    /* The records live on this stack frame, so the join below must finish before the function
       returns. */
    HXParallelTask records[HX_MAX_CHUNKS];
    HXThreadSet *set = threads->started ? threads->set : NULL;
    for (int32_t k = 0; k < n; ++k) {
        HXParallelTask *record = &records[k];
        record->user = user;
        record->first = first + (int64_t)k * size;
        /* The last chunk ends at last itself and may be shorter than the others. */
        record->last = k == n - 1 ? last : first + (int64_t)(k + 1) * size - 1;
        record->chunk = k;
        record->reserved = -1;
        record->result = 0;
        if (threads->spawn && set)
            threads->spawn(set, task, record);
        else
            task(record);
    }
    if (threads->join && set)
        threads->join(set);

    for (int32_t k = 0; k < n; ++k) {
        if (records[k].result != 0)
            return records[k].result;
    }
    return 0;
}

static pthread_once_t s_deviceLockOnce = PTHREAD_ONCE_INIT;
static pthread_mutex_t s_deviceLock;

static void hxCreateDeviceLock(void)
{
    pthread_mutex_init(&s_deviceLock, NULL);
}

void hxInitDeviceLock(void)
{
    pthread_once(&s_deviceLockOnce, hxCreateDeviceLock);
}

/* Creates the mutex on first use, so no earlier hxInitDeviceLock is needed. It has default
   attributes: a thread that holds it must not lock it again. */
void hxLockDevices(void)
{
    hxInitDeviceLock();
    pthread_mutex_lock(&s_deviceLock);
}

void hxUnlockDevices(void)
{
    pthread_mutex_unlock(&s_deviceLock);
}
