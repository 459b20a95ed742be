// Volume queries on the 512^3 uint16 phantom (0.7 mm): a 512^2 oblique MPR
// plane on one core, 10 mm and 50 mm MIP slabs, and a contour cut of half
// the phantom with its undo. Run by halvex-query-vs-vtk.sh, which times
// VTK's vtkImageReslice on the same planes in the same run.
#include <Halvex.h>
#include <hxcut.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int kSize = 512;
const double kVoxel = 0.7;

HXVolume *phantom(std::string &error)
{
    static HXVolume *volume = nullptr;
    static std::string failure;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        const char *path = std::getenv("HALVEX_PHANTOM");
        FILE *file = path ? std::fopen(path, "rb") : nullptr;
        if (!file) {
            failure = "HALVEX_PHANTOM names no raw phantom (run bench/halvex-query-vs-vtk.sh)";
        } else {
            HXThreads *threads = hxCreateThreads(8);
            hxStartThreads(threads);
            volume = hxCreateVolume();
            hxSetVolumeDimensions(volume, kSize, kSize, kSize, kVoxel, kVoxel, kVoxel);
            hxSetVolumeDensityRange(volume, 0, 4095);
            hxSetVolumeThreads(volume, threads);
            hxAllocateVolume(volume, 0, 0);
            std::vector<uint16_t> slice(size_t(kSize) * kSize);
            for (int z = 0; z < kSize && failure.empty(); ++z) {
                if (std::fread(slice.data(), 2, slice.size(), file) != slice.size())
                    failure = "phantom file too short";
                else
                    hxAddVolumeSlice(volume, slice.data(), HXTypeUnsigned16);
            }
            std::fclose(file);
        }
    }
    error = failure;
    return failure.empty() ? volume : nullptr;
}

// The oblique plane of the VTK script: through the centre, turned 30 degrees
// about y and 20 about x, one voxel per pixel.
void obliquePlane(double *origin, double *axes)
{
    const double a = 30 * M_PI / 180, b = 20 * M_PI / 180;
    const double u[3] = { std::cos(a), 0, -std::sin(a) };
    const double v[3] = { std::sin(a) * std::sin(b), std::cos(b), std::cos(a) * std::sin(b) };
    const double c = (kSize - 1) / 2.0;
    for (int i = 0; i < 3; ++i) {
        axes[i] = u[i];
        axes[3 + i] = v[i];
        origin[i] = c - (kSize / 2.0) * (u[i] + v[i]);
    }
}

void BM_ObliquePlane(benchmark::State &state)
{
    std::string error;
    HXVolume *volume = phantom(error);
    if (!volume) {
        state.SkipWithError(error.c_str());
        return;
    }
    const HXEnum method = HXEnum(state.range(0));
    const double millimetres = double(state.range(1));
    double origin[3], axes[6];
    obliquePlane(origin, axes);
    std::vector<uint16_t> image(size_t(kSize) * kSize);
    for (auto _ : state) {
        hxGetVolumeSlab(volume, origin, axes, kSize, kSize, method, float(millimetres / kVoxel), image.data(),
                        HXTypeUnsigned16);
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_ObliquePlane)
    ->ArgNames({ "method", "mm" })
    ->Args({ HXTraceMPR, 0 })
    ->Args({ HXTraceMIP, 10 })
    ->Args({ HXTraceMIP, 50 })
    ->Unit(benchmark::kMillisecond);

// A contour over the left half of a 1024^2 view straight along z, cut and
// restored (the undo keeps the phantom for the next iteration).
void BM_ContourCutHalf(benchmark::State &state)
{
    std::string error;
    HXVolume *volume = phantom(error);
    if (!volume) {
        state.SkipWithError(error.c_str());
        return;
    }
    HXContext *context = hxCreateContext();
    std::vector<uint32_t> image(size_t(1024) * 1024);
    hxSetLayerVolume(context, 0, volume);
    hxSetOutputImage(context, image.data(), 1024, 1024, 4096);
    hxSetProjection(context, HXParallelProjection, -0.5, 0.5, -0.5, 0.5, -2, 2);
    const double contour[8] = { -10.3, -10.7, 511.6, -10.7, 511.6, 1034.2, -10.3, 1034.2 };
    double cutMs = 0;
    int64_t voxels = 0;
    for (auto _ : state) {
        HXRLEData *record = nullptr;
        const auto start = std::chrono::steady_clock::now();
        hxCutVolumeByContour(context, volume, contour, 4, &record, 0);
        cutMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        voxels = record ? record->voxelCount : 0;
        if (record)
            hxRevertVolumeCut(volume, record);
        std::free(record);
    }
    state.counters["cut_ms"] = cutMs;
    state.counters["cut_voxels"] = double(voxels);
    hxDestroyContext(context);
}
BENCHMARK(BM_ContourCutHalf)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
