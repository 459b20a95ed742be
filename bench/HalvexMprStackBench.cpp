// Stacks of 107 images of the head CT (256 x 256 x 108) at 256^2 samples,
// the library's slab query on one thread against vtkImageReslice (trilinear,
// one thread) making the same images, in interleaved rounds: each iteration
// is one round, our stack and then VTK's (vtk-mpr-stacks.py, timed inside
// python3-vtk9), each in its thread's CPU time. Stacks: axial planes on the voxel grid, the same shifted
// half a voxel in depth and along all three axes, planes turned 30 degrees
// about y and 20 about x, and axial slabs of five planes (maximum, mean).
// Counters: vtk_ms (median), ours_over_vtk (median of the rounds' ratios,
// with their min and max) and max_diff, the largest difference from VTK's
// picture over samples inside the volume (slabs wholly inside). Pin to one
// core with taskset. ORBILUX_BENCH_DATA_DIR overrides the data folder,
// HALVEX_MPR_ROUNDS the rounds (7).
#include <Halvex.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

const int kNx = 256, kNy = 256, kNz = 108;
const int kImages = 107;
const int kSide = 256;

struct StackVolume {
    HXVolume *volume = nullptr;
    std::string voxelsPath; // the clamped voxels, for VTK
    std::string error;
};

const StackVolume &headVolume()
{
    static StackVolume loaded = [] {
        StackVolume result;
        const char *folder = std::getenv("ORBILUX_BENCH_DATA_DIR");
        const std::string path =
            std::string(folder ? folder : ORBILUX_BENCH_DATA_DIR) + "/invesalius/cranium/matrix.dat";
        std::vector<int16_t> voxels(size_t(kNx) * kNy * kNz);
        FILE *file = std::fopen(path.c_str(), "rb");
        const bool read = file && std::fread(voxels.data(), 2, voxels.size(), file) == voxels.size();
        if (file)
            std::fclose(file);
        if (!read) {
            result.error = "no head CT at " + path;
            return result;
        }
        // Both sides see the densities the library stores.
        for (int16_t &v : voxels)
            v = int16_t(std::clamp<int>(v, -1024, 3071));
        result.voxelsPath = "/tmp/halvex-mpr-stacks-" + std::to_string((long long)getpid()) + ".raw";
        FILE *out = std::fopen(result.voxelsPath.c_str(), "wb");
        const bool written = out && std::fwrite(voxels.data(), 2, voxels.size(), out) == voxels.size();
        if (out)
            std::fclose(out);
        HXVolume *volume = hxCreateVolume();
        hxSetVolumeDimensions(volume, kNx, kNy, kNz, 0.9570312, 0.9570312, 1.5);
        hxSetVolumeDensityRange(volume, -1024, 3071);
        bool loadedAll = written && hxAllocateVolume(volume, 0, 0) == HXNoError;
        for (int z = 0; z < kNz && loadedAll; ++z)
            loadedAll = hxAddVolumeSlice(volume, voxels.data() + size_t(z) * kNx * kNy, HXTypeSigned16) == HXNoError;
        if (!loadedAll || hxGetVolumeSize(volume, HXZAxis) != kNz) {
            hxDestroyVolume(volume);
            result.error = "could not load the head CT";
            return result;
        }
        result.volume = volume;
        return result;
    }();
    return loaded;
}

struct StackImage {
    double origin[3], u[3], v[3];
};

enum StackKind { OnGrid, HalfVoxelDepth, HalfVoxelAll, Oblique, MaxSlab, MeanSlab };
const int kSlabSlices = 5;

std::vector<StackImage> stackImages(int kind)
{
    std::vector<StackImage> images;
    const double a = 30 * M_PI / 180, b = 20 * M_PI / 180;
    const double u[3] = { std::cos(a), 0, -std::sin(a) };
    const double v[3] = { std::sin(a) * std::sin(b), std::cos(b), std::cos(a) * std::sin(b) };
    const double n[3] = { u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0] };
    const double centre[3] = { (kNx - 1) / 2.0, (kNy - 1) / 2.0, (kNz - 1) / 2.0 };
    for (int k = 0; k < kImages; ++k) {
        StackImage image = { { 0, 0, double(k) }, { 1, 0, 0 }, { 0, 1, 0 } };
        if (kind == HalfVoxelDepth)
            image.origin[2] += 0.5;
        if (kind == HalfVoxelAll)
            image = { { 0.5, 0.5, k + 0.5 }, { 1, 0, 0 }, { 0, 1, 0 } };
        if (kind == Oblique) {
            for (int i = 0; i < 3; ++i) {
                image.origin[i] = centre[i] + (k - kImages / 2) * n[i] - kSide / 2.0 * (u[i] + v[i]);
                image.u[i] = u[i];
                image.v[i] = v[i];
            }
        }
        images.push_back(image);
    }
    return images;
}

HXEnum stackMethod(int kind)
{
    return kind == MaxSlab ? HXTraceMIP : kind == MeanSlab ? HXTraceAIP : HXTraceMPR;
}

// The largest difference over samples inside the volume, slabs wholly inside.
int largestDifference(const std::vector<StackImage> &images, int kind, const std::vector<int16_t> &ours,
                      const std::vector<int16_t> &theirs)
{
    const double top[3] = { kNx - 1.0, kNy - 1.0, kNz - 1.0 };
    const double reach = stackMethod(kind) == HXTraceMPR ? 0.0 : (kSlabSlices - 1) / 2.0;
    int largest = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        const StackImage &s = images[i];
        if (s.origin[2] - reach < 0 || s.origin[2] + reach > top[2])
            continue;
        for (int r = 0; r < kSide; ++r) {
            for (int c = 0; c < kSide; ++c) {
                bool inside = true;
                for (int k = 0; k < 3; ++k) {
                    const double p = s.origin[k] + c * s.u[k] + r * s.v[k];
                    inside = inside && p > 1e-6 && p < top[k] - 1e-6;
                }
                const size_t at = (i * kSide + r) * kSide + c;
                if (inside)
                    largest = std::max(largest, std::abs(ours[at] - theirs[at]));
            }
        }
    }
    return largest;
}

// CPU time of the calling thread: on a shared machine a round's wall time
// also counts other processes' turns on the core.
double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec * 1e-9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_MprStackVsVtk(benchmark::State &state)
{
    const StackVolume &head = headVolume();
    if (!head.volume) {
        state.SkipWithError(head.error.c_str());
        return;
    }
    const int kind = int(state.range(0));
    const std::vector<StackImage> images = stackImages(kind);
    const HXEnum method = stackMethod(kind);
    const float thickness = method == HXTraceMPR ? 0.0f : float(kSlabSlices - 1);
    const std::string base = head.voxelsPath + "." + std::to_string(kind);
    // A mean over thickness t on the grid averages the t planes from the
    // slab's start, each standing for one voxel of its length; VTK's mean of
    // an even count of slices about the same centre takes those planes.
    const int vtkSlices = kind == MeanSlab ? kSlabSlices - 1 : kSlabSlices;
    FILE *planes = std::fopen((base + ".planes").c_str(), "w");
    for (const StackImage &s : images) {
        if (planes)
            std::fprintf(planes, "%.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", s.origin[0], s.origin[1],
                         s.origin[2], s.u[0], s.u[1], s.u[2], s.v[0], s.v[1], s.v[2]);
    }
    if (!planes || std::fclose(planes) != 0) {
        state.SkipWithError("could not write the planes");
        return;
    }
    const char *modes[] = { "plane", "plane", "plane", "plane", "max", "mean" };
    const std::string command = "/usr/bin/python3 " ORBILUX_BENCH_SOURCE_DIR "/vtk-mpr-stacks.py " + head.voxelsPath
                                + " " + std::to_string(kNx) + " " + std::to_string(kNy) + " " + std::to_string(kNz)
                                + " " + base + ".planes " + std::to_string(kSide) + " " + std::to_string(kSide) + " "
                                + modes[kind] + " " + std::to_string(vtkSlices);
    std::vector<int16_t> ours(size_t(kImages) * kSide * kSide);
    auto stack = [&] {
        for (size_t i = 0; i < images.size(); ++i) {
            const StackImage &s = images[i];
            const double axes[6] = { s.u[0], s.u[1], s.u[2], s.v[0], s.v[1], s.v[2] };
            hxGetVolumeSlab(head.volume, s.origin, axes, kSide, kSide, method, thickness,
                            ours.data() + i * kSide * kSide, HXTypeSigned16);
        }
    };
    stack();
    std::vector<double> vtkMs, ratios;
    bool first = true;
    for (auto _ : state) {
        const double start = threadSeconds();
        stack();
        const double seconds = threadSeconds() - start;
        state.SetIterationTime(seconds);
        FILE *pipe = popen((command + (first ? " " + base + ".vtk" : std::string())).c_str(), "r");
        double vtkSeconds = 0.0;
        const int got = pipe ? std::fscanf(pipe, "%lf", &vtkSeconds) : 0;
        if (!pipe || pclose(pipe) != 0 || got != 1 || !(vtkSeconds > 0.0)) {
            state.SkipWithError("python3-vtk9 reslice failed");
            break;
        }
        if (first) {
            std::vector<int16_t> theirs(ours.size());
            FILE *result = std::fopen((base + ".vtk").c_str(), "rb");
            const bool read = result && std::fread(theirs.data(), 2, theirs.size(), result) == theirs.size();
            if (result)
                std::fclose(result);
            state.counters["max_diff"] = read ? largestDifference(images, kind, ours, theirs) : -1;
            first = false;
        }
        vtkMs.push_back(vtkSeconds * 1e3);
        ratios.push_back(seconds / vtkSeconds);
    }
    std::remove((base + ".planes").c_str());
    std::remove((base + ".vtk").c_str());
    if (ratios.empty())
        return;
    state.counters["vtk_ms"] = median(vtkMs);
    state.counters["ours_over_vtk"] = median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}

int roundCount()
{
    const char *rounds = std::getenv("HALVEX_MPR_ROUNDS");
    return rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : 7;
}

} // namespace

int main(int argc, char **argv)
{
    // Argument: the stack (on grid, half a voxel in depth, half a voxel along
    // every axis, oblique, maximum slab, mean slab).
    benchmark::RegisterBenchmark("BM_MprStackVsVtk", BM_MprStackVsVtk)
        ->ArgName("stack")
        ->DenseRange(OnGrid, MeanSlab)
        ->UseManualTime()
        ->Iterations(roundCount())
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (!headVolume().voxelsPath.empty())
        std::remove(headVolume().voxelsPath.c_str());
    return 0;
}
