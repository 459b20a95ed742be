// Colour tables as the 2-D views build them for 16-bit data: one entry per
// stored value over 65 536 values.
#include "RenderConfigPresets.h"
#include "Rescale.h"
#include "WindowLevel.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

static void runArgb32Table(benchmark::State &state, const RenderConfig &config,
                           const WindowLevel &window = WindowLevel(40.0f, 400.0f, 0.0f))
{
    const Rescale rescale(1.0, -1024.0);
    for (auto _ : state) {
        unsigned char *table = config.createArgb32Table(-32768, 32767, rescale, window);
        benchmark::DoNotOptimize(table);
        std::free(table);
    }
    state.SetItemsProcessed(state.iterations() * 65536);
}

static void BM_Argb32TableGreyLevel(benchmark::State &state)
{
    runArgb32Table(state, createGreyLevelConfig(false));
}
BENCHMARK(BM_Argb32TableGreyLevel)->Unit(benchmark::kMicrosecond);

static void BM_Argb32TableGreySigmoid(benchmark::State &state)
{
    runArgb32Table(state, createGreySigmoidConfig());
}
BENCHMARK(BM_Argb32TableGreySigmoid)->Unit(benchmark::kMicrosecond);

// The worst case: a window over the whole range, so every entry is interpolated.
static void BM_Argb32TableGreyLevelFullRamp(benchmark::State &state)
{
    runArgb32Table(state, createGreyLevelConfig(false), WindowLevel(-1024.0f, 65536.0f, 0.0f));
}
BENCHMARK(BM_Argb32TableGreyLevelFullRamp)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
