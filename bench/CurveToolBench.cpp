// The curve tool on the head CT: applying a 20-point curve across the head
// and rendering its 1024 x 512 curved frame, against the planar frame of the
// same size, and against VTK sampling the curved frame's points linearly
// (vtkProbeFilter, timed inside python3-vtk9 by vtk-curve-probe.py) in the
// same run. Offscreen. ORBILUX_BENCH_DATA_DIR overrides the data folder.
#include "CurveTool.h"
#include "HeadCtViewBench.h"
#include "DicomObject.h"
#include "Halvex.h"
#include "LoadVolumeForSeriesThread.h"
#include "MPRRenderView.h"
#include "PixelDataCache.h"
#include "RenderConfigPresets.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "VolumeModel.h"
#include "WindowLevel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

// Times three ways to fill a frame of the same pixel count. Two of them paint a real window from
// makeView, one bent along drawCurve's points and one flat. The third rebuilds the same curve
// without a view, turns it into explicit sample points with curvedFramePoints and hands these and
// the voxels to a Python script through files in /tmp. All of them depend on headCt() holding a
// model and skip with an error when it does not.
extern "C" const char *__asan_default_options()
{
    // The address sanitizer's runtime calls this hook at start-up; the option keeps it from
    // setting up an alternate signal stack.
    return "use_sigaltstack=0";
}

namespace {

const QSize kFrame(1024, 512);

// A shown, windowed section view of the head CT at the series' orientation.
std::unique_ptr<MPRRenderView> makeView()
{
    VolumeModel *model = headCt().model;
    if (!model)
        return nullptr;
    auto view = std::make_unique<MPRRenderView>();
    view->setVolumeCount(1);
    view->setVolume(model, 0);
    double m[16];
    model->orientationMatrix(m);
    view->setViewMatrix(m);
    view->resize(kFrame);
    view->show();
    // Gives up when the window is not exposed in time, as a hidden window would not be painted.
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    view->requestRender();
    RenderConfig config = createGreyLevelConfig(false);
    WindowLevel window(40.0f, 400.0f);
    view->applyRenderConfigs(&config, &window, 0);
    view->repaint();
    // A frame of any other size would make the timings incomparable, so it counts as a failure.
    // The std::move is needed because the conditional would otherwise try to copy the unique_ptr.
    return view->embeddedParams()->image.size() == kFrame ? std::move(view) : nullptr;
}

// Any axis other than 0 or 1 means z. The model is used unchecked, so callers must first have seen
// that it is not null.
int volumeSize(int axis)
{
    return hxGetVolumeSize(headCt().model->volume(), axis == 0 ? HXXAxis : axis == 1 ? HXYAxis : HXZAxis);
}

// 20 points winding across the middle axial slice, in voxel coordinates.
void drawCurve(CurveData *curve)
{
    // With i / 19.0 both ends are reached: x runs from 0.1 nx to 0.9 nx, while y makes two full
    // sine waves between 0.3 ny and 0.7 ny. For nx = 512 that is x from 51.2 to 460.8. The integer
    // nz / 2 keeps every point on a whole slice.
    const int nx = volumeSize(0), ny = volumeSize(1), nz = volumeSize(2);
    curve->clear();
    curve->setUpVector(QVector3D(0, 0, 1));
    for (int i = 0; i < 20; ++i) {
        const double t = i / 19.0;
        curve->appendPoint(QVector3D(float(nx * (0.1 + 0.8 * t)), float(ny * (0.5 + 0.2 * std::sin(4.0 * M_PI * t))),
                                     float(nz / 2)));
    }
    curve->setEditState(3);
}

void BM_CurveApplyAndFrame(benchmark::State &state)
{
    auto curved = makeView();
    if (!curved) {
        state.SkipWithError("no head CT series or no 1024 x 512 view");
        return;
    }
    // Declared after the view it points to, so it is destroyed first.
    CurveTool tool(nullptr, curved.get());
    drawCurve(tool.curve());
    for (auto _ : state) {
        if (!tool.applyCurve()) {
            state.SkipWithError("the curve was not applied");
            return;
        }
        // repaint draws before it returns, which keeps the frame inside the timed iteration;
        // update would only queue it.
        curved->repaint();
    }
    state.counters["samples"] = double(curved->curvePoints().size());
}

void BM_PlanarFrame(benchmark::State &state)
{
    auto view = makeView();
    if (!view) {
        state.SkipWithError("no head CT series or no 1024 x 512 view");
        return;
    }
    for (auto _ : state) {
        // refresh takes the place applyCurve has in the curved case.
        view->refresh();
        view->repaint();
    }
}

// The curved frame's pixel centres in voxel coordinates: columns by arc
// length along the samples, rows along the sample's normal, square pixels.
std::vector<float> curvedFramePoints(const QVector<QVector3D> &samples, const QVector<QVector3D> &yAxes)
{
    // arc[i] is the distance along the curve from the first sample to sample i. At least two
    // samples are needed, with a y axis for each, since samples[k + 1] is read below.
    std::vector<double> arc(size_t(samples.size()), 0.0);
    for (int i = 1; i < samples.size(); ++i)
        arc[size_t(i)] = arc[size_t(i - 1)] + double((samples[i] - samples[i - 1]).length());
    const double length = arc.back();
    // The curve's whole length spans the width, and rows use the same step. A length of 512 voxels
    // gives 0.5 per pixel, and row offsets from -127.75 to 127.75.
    const double pixel = length / kFrame.width();
    std::vector<float> points;
    points.reserve(size_t(kFrame.width()) * kFrame.height() * 3);
    int k = 0;
    for (int y = 0; y < kFrame.height(); ++y) {
        // s starts again at the left edge in each row and then only grows, so k can move forward
        // without a new search per pixel.
        k = 0;
        const double offset = (y + 0.5 - kFrame.height() / 2.0) * pixel;
        for (int x = 0; x < kFrame.width(); ++x) {
            const double s = (x + 0.5) * pixel;
            // The bound keeps k + 1 a valid index. With arc = 0, 1, 3 and s = 2, k stops at 1, the
            // span is 2 and f is 0.5.
            while (k + 2 < samples.size() && arc[size_t(k + 1)] < s)
                ++k;
            // Two coincident samples give a zero span; f is then 0 instead of a division by zero.
            const double span = arc[size_t(k + 1)] - arc[size_t(k)];
            const float f = span > 0.0 ? float((s - arc[size_t(k)]) / span) : 0.0f;
            const QVector3D p = samples[k] + f * (samples[k + 1] - samples[k]) + float(offset) * yAxes[k];
            points.insert(points.end(), {p.x(), p.y(), p.z()});
        }
    }
    return points;
}

void BM_VtkProbeCurvedFrame(benchmark::State &state)
{
    if (!headCt().model) {
        state.SkipWithError("no head CT series");
        return;
    }
    CurveData curve;
    drawCurve(&curve);
    const QVector<QVector3D> samples = curve.resample(0.001);
    QVector<QVector3D> yAxes, zAxes;
    if (!computeCurveFrames(samples, curve.upVector(), 0.0, &yAxes, &zAxes)) {
        state.SkipWithError("no frames");
        return;
    }
    // The process id keeps the files of two simultaneous runs apart.
    const std::string base = "/tmp/orbilux-curve-probe-" + std::to_string((long long)getpid());
    const int nx = volumeSize(0), ny = volumeSize(1), nz = volumeSize(2);
    std::vector<qint16> voxels(size_t(nx) * ny * nz);
    const std::vector<float> points = curvedFramePoints(samples, yAxes);
    FILE *volumeFile = std::fopen((base + ".volume").c_str(), "wb");
    FILE *pointsFile = std::fopen((base + ".points").c_str(), "wb");
    // The chain stops at the first failure, so nothing is written unless both files opened and the
    // voxels were read.
    const bool written = volumeFile && pointsFile
                         && hxReadVolumeVoxels(headCt().model->volume(), voxels.data(), HXTypeSigned16) == HXNoError
                         && std::fwrite(voxels.data(), sizeof(qint16), voxels.size(), volumeFile) == voxels.size()
                         && std::fwrite(points.data(), sizeof(float), points.size(), pointsFile) == points.size();
    // Closing flushes the buffers, so it has to come before the script starts reading.
    if (volumeFile)
        std::fclose(volumeFile);
    if (pointsFile)
        std::fclose(pointsFile);
    if (!written) {
        state.SkipWithError("could not write the probe's input");
        return;
    }
    // The volume file holds bare voxels, so its three dimensions go on the command line.
    const std::string command = "/usr/bin/python3 " ORBILUX_BENCH_SOURCE_DIR "/vtk-curve-probe.py " + base
                                + ".volume " + std::to_string(nx) + " " + std::to_string(ny) + " "
                                + std::to_string(nz) + " " + base + ".points";
    for (auto _ : state) {
        FILE *pipe = popen(command.c_str(), "r");
        double seconds = 0.0, count = 0.0;
        const int got = pipe ? std::fscanf(pipe, "%lf %lf", &seconds, &count) : 0;
        // pclose comes before the test of got, so an opened pipe is closed even when the output
        // could not be parsed.
        if (!pipe || pclose(pipe) != 0 || got != 2) {
            state.SkipWithError("python3-vtk9 probe failed");
            // break, not return, so that the input files are still removed below.
            break;
        }
        // The script's own figure becomes the iteration's time, whatever the process took around
        // it.
        state.SetIterationTime(seconds);
        state.counters["points"] = count;
    }
    std::remove((base + ".volume").c_str());
    std::remove((base + ".points").c_str());
}

} // namespace

// Wall time, because CPU time would miss work done on other threads.
BENCHMARK(BM_CurveApplyAndFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlanarFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration, or the library would start the script again and again to fill its minimum time.
BENCHMARK(BM_VtkProbeCurvedFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return runHeadCtViewBench(argc, argv, "offscreen");
}
