// A render configuration handed to a library layer for a 16-bit volume whose
// range holds 65,536 densities: the shipped "CT Bone" preset, lit, four
// library calls per density, and the colour and lighting tables alone.
// Beside it, VTK building the same colour and opacity tables from the
// preset's points (vtkColorTransferFunction and vtkPiecewiseFunction,
// GetTable over 65,536 entries; vtk-transfer-function-timing.py) in the same
// run, with the ratio of the upload's time to VTK's.
#include "Halvex.h"
#include "RenderConfig.h"
#include "RenderConfigStore.h"
#include "Rescale.h"
#include "TransferFunctionUpload.h"
#include "WindowLevel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kLow = -32768;
constexpr int kHigh = 32767;
const QString kPreset = QStringLiteral("CT Bone");

RenderConfig s_config;
double s_uploadSeconds = 0.0;

struct Layer
{
    HXContext *context = nullptr;
    HXVolume *volume = nullptr;

    // A small volume whose density range spans all 16 bits.
    Layer()
    {
        volume = hxCreateVolume();
        hxSetVolumeDimensions(volume, 2, 2, 2, 1.0, 1.0, 1.0);
        hxSetVolumeDensityRange(volume, kLow, kHigh);
        hxAllocateVolume(volume, 0, 0);
        const qint16 slice[4] = {0, 0, 0, 0};
        hxAddVolumeSlice(volume, slice, HXTypeSigned16);
        hxAddVolumeSlice(volume, slice, HXTypeSigned16);
        context = hxCreateContext();
        hxSetLayerVolume(context, 0, volume);
    }
    ~Layer()
    {
        hxDestroyContext(context);
        hxDestroyVolume(volume);
    }
};

void BM_UploadTransferFunction(benchmark::State &state)
{
    Layer layer;
    if (hxGetVolumeDensityMin(layer.volume) != kLow || hxGetVolumeDensityMax(layer.volume) != kHigh) {
        state.SkipWithError("the volume did not take the 16-bit range");
        return;
    }
    WindowLevel windowLevel;
    // The preset is lit: an upload that reports no shading did not run.
    if (!uploadTransferFunction(layer.context, 0, &s_config, &windowLevel, 0, Rescale(), kLow, kHigh)) {
        state.SkipWithError("the upload did not run");
        return;
    }
    double best = 1e9;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const bool shaded = uploadTransferFunction(layer.context, 0, &s_config, &windowLevel, 0, Rescale(),
                                                   kLow, kHigh);
        best = std::min(best, timer.nsecsElapsed() / 1e9);
        benchmark::DoNotOptimize(shaded);
    }
    s_uploadSeconds = best;
    state.counters["densities_per_second"] =
        benchmark::Counter(double(kHigh - kLow + 1) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UploadTransferFunction)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColourAndLightingTables(benchmark::State &state)
{
    WindowLevel windowLevel;
    for (auto _ : state) {
        float *colours = s_config.createRgbaFloatTable(kLow, kHigh, Rescale(), windowLevel);
        float *lighting = s_config.createLightingTable(kLow, kHigh, Rescale(), windowLevel);
        benchmark::DoNotOptimize(colours);
        benchmark::DoNotOptimize(lighting);
        std::free(colours);
        std::free(lighting);
    }
}
BENCHMARK(BM_ColourAndLightingTables)->Unit(benchmark::kMillisecond)->UseRealTime();

void compareWithVtk()
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(ORBILUX_BENCH_VTK_SCRIPT), QStringLiteral(ORBILUX_SHIPPED_PRESETS), kPreset,
                   QString::number(kLow), QString::number(kHigh)});
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::printf("VTK transfer function tables: not run (%s)\n",
                    process.readAllStandardError().trimmed().constData());
        return;
    }
    const double vtkSeconds = process.readAllStandardOutput().trimmed().toDouble();
    std::printf("VTK colour and opacity tables over %d densities: %.3f ms\n", kHigh - kLow + 1,
                vtkSeconds * 1e3);
    if (vtkSeconds > 0.0 && s_uploadSeconds > 0.0)
        std::printf("upload %.3f ms / VTK %.3f ms = %.2f\n", s_uploadSeconds * 1e3, vtkSeconds * 1e3,
                    s_uploadSeconds / vtkSeconds);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    RenderConfigStore store;
    if (!store.load(QStringLiteral(ORBILUX_SHIPPED_PRESETS))) {
        std::fprintf(stderr, "the presets file could not be read\n");
        return 1;
    }
    bool found = false;
    for (const RenderConfig &config : store.configs())
        if (config.name() == kPreset) {
            s_config = config;
            found = true;
        }
    if (!found) {
        std::fprintf(stderr, "no preset %s\n", qPrintable(kPreset));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    compareWithVtk();
    benchmark::Shutdown();
    return 0;
}
