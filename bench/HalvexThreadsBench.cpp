// The thread start cost every CPU frame pays: tasks spawned on a pool and
// joined, as the ray caster does with its row chunks.
#include <Halvex.h>
#include <hxthreads.h>

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <vector>

namespace {

void emptyTask(void *)
{
}

void BM_SpawnAndJoinEmptyTasks(benchmark::State &state)
{
    HXThreads *threads = hxCreateThreads(static_cast<int>(state.range(1)));
    hxStartThreads(threads);
    const int tasks = static_cast<int>(state.range(0));
    HXParallelTask records[256] = {};
    for (auto _ : state) {
        for (int i = 0; i < tasks; ++i)
            hxSpawnThread(threads->set, emptyTask, &records[i]);
        hxJoinThreads(threads->set);
    }
    state.SetItemsProcessed(state.iterations() * tasks);
    hxDestroyThreads(threads);
}
BENCHMARK(BM_SpawnAndJoinEmptyTasks)->Args({ 64, 8 })->Args({ 8, 8 })->Args({ 256, 8 })
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

void *emptyThread(void *)
{
    return nullptr;
}

// What a plain implementation pays instead: one native thread per task.
void BM_PthreadPerTask(benchmark::State &state)
{
    const int tasks = static_cast<int>(state.range(0));
    std::vector<pthread_t> running(8);
    for (auto _ : state) {
        for (int i = 0; i < tasks; i += 8) {
            for (int k = 0; k < 8; ++k)
                pthread_create(&running[k], nullptr, emptyThread, nullptr);
            for (int k = 0; k < 8; ++k)
                pthread_join(running[k], nullptr);
        }
    }
    state.SetItemsProcessed(state.iterations() * tasks);
}
BENCHMARK(BM_PthreadPerTask)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

void sumTask(void *record)
{
    auto *task = static_cast<HXParallelTask *>(record);
    int64_t sum = 0;
    for (int64_t i = task->first; i <= task->last; ++i)
        sum += i;
    benchmark::DoNotOptimize(sum);
}

// The whole primitive: one range of 8 chunks, against the same loop inline.
void BM_ParallelForRange(benchmark::State &state)
{
    HXThreads *threads = state.range(0) ? hxCreateThreads(8) : nullptr;
    if (threads)
        hxStartThreads(threads);
    for (auto _ : state)
        hxParallelFor(threads, sumTask, 0, 99999, nullptr, 1);
    hxDestroyThreads(threads);
}
BENCHMARK(BM_ParallelForRange)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
