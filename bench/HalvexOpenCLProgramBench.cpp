// Device programs on PoCL: building each program from source against loading
// the binary a cache would hold. PoCL's own kernel cache is off, so every
// source build compiles.
#include <Halvex.h>
#include <opencl_internal.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

OPENCL_DEVICE_RECORD *poclRecord()
{
    static OPENCL_DEVICE_RECORD *record = [] {
        setenv("HALVEX_OPENCL_CPU_DEVICES", "1", 1);
        setenv("POCL_KERNEL_CACHE", "0", 1);
        return hxGetDeviceCount() > 1 ? hxOpenCLGetDevice(0) : nullptr;
    }();
    return record;
}

void BM_BuildFromSource(benchmark::State &state)
{
    OPENCL_DEVICE_RECORD *record = poclRecord();
    if (!record) {
        state.SkipWithError("no OpenCL device (PoCL with HALVEX_OPENCL_CPU_DEVICES=1)");
        return;
    }
    const int program = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (hxOpenCLBuildRecordProgram(record, program) != HXNoError)
            state.SkipWithError("build failed");
    }
}

void BM_LoadBinary(benchmark::State &state)
{
    OPENCL_DEVICE_RECORD *record = poclRecord();
    if (!record) {
        state.SkipWithError("no OpenCL device (PoCL with HALVEX_OPENCL_CPU_DEVICES=1)");
        return;
    }
    const int program = static_cast<int>(state.range(0));
    void *binary = nullptr;
    size_t size = 0;
    if (!record->programs[program])
        hxOpenCLBuildRecordProgram(record, program);
    if (hxOpenCLGetRecordProgramBinary(record, program, &binary, &size) != HXNoError) {
        state.SkipWithError("no binary");
        return;
    }
    for (auto _ : state) {
        // A fresh record on the same context: the load needs an unbuilt program.
        OPENCL_DEVICE_RECORD fresh = *record;
        for (int p = 0; p < HX_OPENCL_PROGRAM_COUNT; ++p)
            fresh.programs[p] = nullptr;
        if (hxOpenCLLoadRecordProgramBinary(&fresh, program, binary, size) != HXNoError)
            state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    hxFreeDeviceProgramBinary(1, binary);
}

BENCHMARK(BM_BuildFromSource)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadBinary)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
