// The picking octree on the head CT's surface_0 (399 757 triangles) and on
// the head's bone shell at 226 HU: build, serial picks and nearest points.
// The *VsVtk cases alternate, round by round, one run of ours with one run of
// VTK's vtkStaticCellLocator on the same triangles (timed inside a
// python3-vtk9 process, VTK on one thread) and report the medians, their
// ratio and the load average; the agreement case checks that the hits agree.
#include "GeometryHeadShell.h"
#include "octree.h"
#include "primitives.h"
#include "trianglemesh.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Times building and querying a face octree, alone and against a Python script that runs VTK, and
// compares the answers of the two. Meshes come from raw arrays through buildMesh, which adds the
// octree only on request, as the build cases make and free their own trees. Picks walk the tree
// leaf by leaf, while nearest points come from one library call. In the comparisons versusVtk
// alternates our timed function with vtkSeconds, and a negative time from the script ends the
// case. Cases skip when their arrays are absent.
const std::string kBase = ORBILUX_BENCH_DATA_DIR "/invesalius/cranium/surface_0";
// Also passed to the script, so that both sides answer the same number of queries.
constexpr int kQueries = 10000;

template <typename T> void readRaw(const std::string &path, std::vector<T> &out)
{
    // The file is opened at its end to learn its size. When it can't be opened, out stays empty,
    // and the callers test for that.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return;
    const std::streamsize size = file.tellg();
    out.resize((size_t)size / sizeof(T));
    file.seekg(0);
    file.read(reinterpret_cast<char *>(out.data()), size);
}

struct Surface {
    std::vector<double> vertices;
    std::vector<int32_t> triangles;
};

const Surface &surface0()
{
    // Read at the first call and shared by every later case in the process.
    static const Surface s = [] {
        Surface a;
        readRaw(kBase + ".vertices", a.vertices);
        readRaw(kBase + ".triangles", a.triangles);
        return a;
    }();
    return s;
}

TriangleMesh *buildMesh(const std::vector<double> &vertices, const std::vector<int32_t> &triangles,
                        bool withOctree)
{
    const int32_t faces = (int32_t)(triangles.size() / 3);
    TriangleMesh *mesh = createMeshFromArrays(1, vertices.data(), 0, (int32_t)(vertices.size() / 3),
                                              triangles.data(), 0, faces, nullptr, 0);
    // The bounds must be known first: they are the octree's box below, and randomPoints draws from
    // them.
    computeMeshBounds(mesh);
    if (!withOctree)
        return mesh;
    const double box[6] = { mesh->boundsMin[0], mesh->boundsMin[1], mesh->boundsMin[2],
                            mesh->boundsMax[0], mesh->boundsMax[1], mesh->boundsMax[2] };
    // The block size is a fortieth of the face count but at least 10 000. With 399 757 faces the
    // quotient is 9993, so 10 000 is used; 600 000 faces would give 15 000.
    mesh->faceOctree = createTriangleOctreeInBox(mesh, OctreeSourceMesh, OctreeTriangles,
                                                 faces / 40 > 10000 ? faces / 40 : 10000, box);
    insertMeshFacesIntoOctree(mesh, nullptr, 0);
    return mesh;
}

TriangleMesh *buildMesh(bool withOctree)
{
    return buildMesh(surface0().vertices, surface0().triangles, withOctree);
}

// Segments between points of the bounds widened by 10 %, as the VTK script
// draws them (same seed, same order).
std::vector<double> randomPoints(const TriangleMesh *mesh, int count, unsigned seed)
{
    // A fixed seed gives the same points on each run, so timings and hit counts can be compared
    // between runs.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> points;
    for (int i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            const double extent = mesh->boundsMax[a] - mesh->boundsMin[a];
            // Bounds of 0 to 100 give values from -10 up to 110, so some points lie outside the
            // surface's box.
            points.push_back(mesh->boundsMin[a] - 0.1 * extent + unit(random) * 1.2 * extent);
        }
    return points;
}

// Face octree of every face, with the callers' block size.
void octreeBuild(benchmark::State &state, TriangleMesh *mesh)
{
    // Takes over the mesh and frees it at the end. The mesh must come without an octree, since the
    // loop overwrites the pointer.
    const int32_t faces = mesh->faceCount;
    const double box[6] = { mesh->boundsMin[0], mesh->boundsMin[1], mesh->boundsMin[2],
                            mesh->boundsMax[0], mesh->boundsMax[1], mesh->boundsMax[2] };
    for (auto _ : state) {
        mesh->faceOctree = createTriangleOctreeInBox(mesh, OctreeSourceMesh, OctreeTriangles,
                                                     faces / 40 > 10000 ? faces / 40 : 10000, box);
        insertMeshFacesIntoOctree(mesh, nullptr, 0);
        benchmark::DoNotOptimize(mesh->faceOctree->root);
        // Releasing the tree is part of the timed loop here, unlike in buildVersusVtk, so the two
        // build times aren't directly comparable.
        freeTriangleOctree(mesh->faceOctree);
        // Cleared so that the mesh doesn't hold a freed tree when it is itself freed.
        mesh->faceOctree = nullptr;
    }
    state.counters["triangles"] = faces;
    freeMesh(mesh);
}

void BM_Surface0OctreeBuild(benchmark::State &state)
{
    if (surface0().triangles.empty()) {
        state.SkipWithError("surface_0 arrays absent: run scripts/fetch-geometry-data.sh <build>/testdata");
        return;
    }
    octreeBuild(state, buildMesh(false));
}
BENCHMARK(BM_Surface0OctreeBuild)->Unit(benchmark::kMillisecond);

// The same tree by one insertion per face, as the mesh upkeep inserts.
void BM_Surface0OctreeBuildOneByOne(benchmark::State &state)
{
    if (surface0().triangles.empty()) {
        state.SkipWithError("surface_0 arrays absent");
        return;
    }
    TriangleMesh *mesh = buildMesh(false);
    const double box[6] = { mesh->boundsMin[0], mesh->boundsMin[1], mesh->boundsMin[2],
                            mesh->boundsMax[0], mesh->boundsMax[1], mesh->boundsMax[2] };
    for (auto _ : state) {
        // Same box and block size as in octreeBuild, so the difference in time comes from how the
        // faces are inserted.
        mesh->faceOctree = createTriangleOctreeInBox(mesh, OctreeSourceMesh, OctreeTriangles,
                                                     mesh->faceCount / 40 > 10000 ? mesh->faceCount / 40 : 10000, box);
        for (int32_t f = 0; f < mesh->faceCount; ++f)
            insertMeshFaceIntoOctree(mesh, f);
        benchmark::DoNotOptimize(mesh->faceOctree->root);
        freeTriangleOctree(mesh->faceOctree);
        mesh->faceOctree = nullptr;
    }
    freeMesh(mesh);
}
BENCHMARK(BM_Surface0OctreeBuildOneByOne)->Unit(benchmark::kMillisecond);

void BM_BoneShellOctreeBuild(benchmark::State &state)
{
    const headshell::Triangles &shell = headshell::boneShell();
    if (shell.triangles.empty()) {
        state.SkipWithError("head CT absent: run scripts/fetch-geometry-data.sh <build>/testdata");
        return;
    }
    octreeBuild(state, buildMesh(shell.vertices, shell.triangles, false));
}
BENCHMARK(BM_BoneShellOctreeBuild)->Unit(benchmark::kMillisecond);

// First hit of a segment through the octree (minimum class 2): leaves come
// in the order the segment enters them, so the walk ends at the first leaf
// entered past the best hit. The parameter along the segment, or infinity.
double firstHit(const TriangleMesh *mesh, const double *s0, const double *s1)
{
    // Infinity stands for no hit, so callers can test the result with <= 1, and the first hit
    // found always replaces it.
    double best = INFINITY;
    OctreeFrame stack[OCTREE_STACK_FRAMES];
    // Reciprocals for the box test, computed once per segment rather than once per leaf. A segment
    // that doesn't move along an axis gets an infinite value there.
    const double inverse[3] = { 1 / (s1[0] - s0[0]), 1 / (s1[1] - s0[1]), 1 / (s1[2] - s0[2]) };
    int top = startOctreeTraversal(mesh->faceOctree, stack);
    // Each call goes on from the stack and returns the frame of the next leaf, or a negative value
    // when none is left.
    while ((top = traverseOctreeBySegment(stack, top, s0, s1, 2)) >= 0) {
        double entry, exit;
        classifySegmentBox(stack[top].box, s0, inverse, &entry, &exit);
        // entry and best are both fractions of the segment, so they compare directly. With a best
        // hit at 0.40, a leaf entered at 0.35 is still searched and one entered at 0.45 ends the
        // walk. The first hit alone can't end it, because its triangle may reach beyond the leaf's
        // box and a later leaf may hold a nearer one.
        if (entry > best)
            break;
        // A leaf's elements may be spread over several linked pieces, so the whole chain has to be
        // read.
        for (const OctreeLeaf *leaf = (const OctreeLeaf *)(*stack[top].node)->link; leaf; leaf = leaf->next)
            for (int32_t j = 0; j < leaf->count; ++j) {
                const MeshFace &f = mesh->faces[leaf->elements[j]];
                double t;
                if (intersectSegmentTriangle(mesh->vertices[f.v[0]].position, mesh->vertices[f.v[1]].position,
                                             mesh->vertices[f.v[2]].position, s0, s1, &t)
                    && t >= 0 && t <= 1 && t < best)
                    best = t;
            }
        // Pops the finished leaf; the traversal must resume from the frame below it.
        --top;
    }
    return best;
}

void BM_Surface0OctreePicks(benchmark::State &state)
{
    if (surface0().triangles.empty()) {
        state.SkipWithError("surface_0 arrays absent");
        return;
    }
    TriangleMesh *mesh = buildMesh(true);
    // Two points make a segment, so segment i starts at ends[6 * i] and stops at ends[6 * i + 3].
    const std::vector<double> ends = randomPoints(mesh, 2 * kQueries, 1);
    int64_t hits = 0;
    for (auto _ : state) {
        // Set back in each iteration so that the counter is the hits of one pass, whatever the
        // number of iterations.
        hits = 0;
        for (int i = 0; i < kQueries; ++i)
            hits += firstHit(mesh, &ends[6 * i], &ends[6 * i + 3]) <= 1;
    }
    state.counters["hits"] = (double)hits;
    // The flag multiplies by the iterations and divides by the time: 10 000 picks at 20 ms per
    // iteration show as 500 000 per second.
    state.counters["picks/s"] = benchmark::Counter((double)kQueries, benchmark::Counter::kIsIterationInvariantRate);
    freeMesh(mesh);
}
BENCHMARK(BM_Surface0OctreePicks)->Unit(benchmark::kMillisecond);

void BM_Surface0NearestPoints(benchmark::State &state)
{
    if (surface0().triangles.empty()) {
        state.SkipWithError("surface_0 arrays absent");
        return;
    }
    TriangleMesh *mesh = buildMesh(true);
    // Another seed than the picks use, and one point per query rather than two.
    const std::vector<double> points = randomPoints(mesh, kQueries, 2);
    for (auto _ : state)
        for (int i = 0; i < kQueries; ++i) {
            double nearest[3];
            // The returned value is kept alive so that the compiler can't drop the search as
            // unused.
            benchmark::DoNotOptimize(findNearestMeshPoint(mesh, &points[3 * i], nearest));
        }
    state.counters["points/s"] = benchmark::Counter((double)kQueries, benchmark::Counter::kIsIterationInvariantRate);
    freeMesh(mesh);
}
BENCHMARK(BM_Surface0NearestPoints)->Unit(benchmark::kMillisecond);

// An odd number, so each median is a measured round and not a mean of two.
constexpr int kRounds = 5;

// Seconds of one run of the VTK script, or -1.
double vtkSeconds(const std::string &base, const char *what)
{
    // The script gets the arrays' base path, the name of the measurement and the query count, in
    // that order.
    const std::string command = "/usr/bin/python3 " ORBILUX_BENCH_SOURCE_DIR "/vtk-locator-timing.py " + base + " "
                                + what + " " + std::to_string(kQueries);
    FILE *pipe = popen(command.c_str(), "r");
    double seconds = -1;
    // A pipe that doesn't open and output without a number both end as -1. The pipe is still
    // closed below in the second case, so the child process is waited for.
    if (!pipe || fscanf(pipe, "%lf", &seconds) != 1)
        seconds = -1;
    // A script that prints a time but exits with an error counts as failed.
    if (pipe && pclose(pipe) != 0)
        seconds = -1;
    return seconds;
}

double median(std::vector<double> values)
{
    // Sorts its own copy, so the caller's rounds keep their order. The input must not be empty:
    // for n = 0 the even branch would index before the start. The values 3, 1, 2 give 2, and 4, 1,
    // 2, 3 give 2.5.
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Rounds of one run of ours, then one of VTK's, so that a change in the
// machine's load falls on both. The reported time is our median.
void versusVtk(benchmark::State &state, const std::string &base, const char *what,
               const std::function<double()> &ours)
{
    for (auto _ : state) {
        std::vector<double> mine, theirs;
        for (int r = 0; r < kRounds; ++r) {
            // The callback returns its own seconds, so it can prepare and clean up without that
            // being counted.
            mine.push_back(ours());
            theirs.push_back(vtkSeconds(base, what));
            // One failed script run gives up the whole case, so no median is taken over fewer
            // rounds.
            if (theirs.back() < 0) {
                state.SkipWithError("python3-vtk9 timing failed");
                return;
            }
        }
        // Takes effect because the cases that come here are registered with UseManualTime.
        state.SetIterationTime(median(mine));
        state.counters["ours_ms"] = 1e3 * median(mine);
        state.counters["vtk_ms"] = 1e3 * median(theirs);
        // Below 1 our run was the faster: 30 ms against 40 ms gives 0.75.
        state.counters["ratio"] = median(mine) / median(theirs);
    }
    // Stays at -1 if the system can't supply a load average. It is sampled once, after the last
    // round.
    double load[1] = { -1 };
    getloadavg(load, 1);
    state.counters["load1"] = load[0];
}

double secondsOf(const std::function<void()> &work)
{
    // The steady clock isn't moved by changes to the system time, so the difference can't turn
    // negative.
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void buildVersusVtk(benchmark::State &state, TriangleMesh *mesh, const std::string &base)
{
    const int32_t faces = mesh->faceCount;
    const double box[6] = { mesh->boundsMin[0], mesh->boundsMin[1], mesh->boundsMin[2],
                            mesh->boundsMax[0], mesh->boundsMax[1], mesh->boundsMax[2] };
    // Building and releasing are separate so that secondsOf measures the build alone.
    auto build = [&] {
        mesh->faceOctree = createTriangleOctreeInBox(mesh, OctreeSourceMesh, OctreeTriangles,
                                                     faces / 40 > 10000 ? faces / 40 : 10000, box);
        insertMeshFacesIntoOctree(mesh, nullptr, 0);
    };
    auto release = [&] {
        benchmark::DoNotOptimize(mesh->faceOctree->root);
        freeTriangleOctree(mesh->faceOctree);
        mesh->faceOctree = nullptr;
    };
    // Lives outside the callback because it collects one value per round and is read after
    // versusVtk returns.
    std::vector<double> faults;
    versusVtk(state, base, "static-build", [&] {
        // the third build in a row, as the script times VTK's
        for (int warm = 0; warm < 2; ++warm) {
            // The two warm-up trees are released before the next build, so memory they gave back
            // can be used again by the timed one.
            build();
            release();
        }
        struct rusage before, after;
        // The process's fault count only grows, so the timed build's share is the difference
        // between two readings. They enclose that build alone and leave out the warm-ups and the
        // release.
        getrusage(RUSAGE_SELF, &before);
        const double seconds = secondsOf(build);
        getrusage(RUSAGE_SELF, &after);
        faults.push_back((double)(after.ru_minflt - before.ru_minflt));
        release();
        return seconds;
    });
    // fresh pages cost tens of microseconds each on a busy virtual machine
    if (!faults.empty())
        state.counters["ours_page_faults"] = median(faults);
    state.counters["triangles"] = faces;
    // The mesh passed in belongs to this function, and the callers don't touch it again.
    freeMesh(mesh);
}

void BM_Surface0BuildVsVtk(benchmark::State &state)
{
    if (surface0().triangles.empty()) {
        state.SkipWithError("surface_0 arrays absent");
        return;
    }
    buildVersusVtk(state, buildMesh(false), kBase);
}

void BM_BoneShellBuildVsVtk(benchmark::State &state)
{
    const headshell::Triangles &shell = headshell::boneShell();
    // Tests base and not the triangles: the script reads the arrays from disk, and base stays
    // empty when they couldn't be written even though they are in memory.
    if (shell.base.empty()) {
        state.SkipWithError("bone shell arrays absent");
        return;
    }
    buildVersusVtk(state, buildMesh(shell.vertices, shell.triangles, false), shell.base);
}

void BM_Surface0PicksVsVtk(benchmark::State &state)
{
    if (surface0().triangles.empty()) {
        state.SkipWithError("surface_0 arrays absent");
        return;
    }
    // The tree is built before the rounds, so only the queries are timed.
    TriangleMesh *mesh = buildMesh(true);
    // the VTK script draws its segments with its own generator: the same
    // distribution, not the same segments
    const std::vector<double> ends = randomPoints(mesh, 2 * kQueries, 1);
    versusVtk(state, kBase, "static-picks", [&] {
        // The outer function is what versusVtk calls each round; the inner one is the work on the
        // clock, all queries together.
        return secondsOf([&] {
            for (int i = 0; i < kQueries; ++i)
                benchmark::DoNotOptimize(firstHit(mesh, &ends[6 * i], &ends[6 * i + 3]));
        });
    });
    freeMesh(mesh);
}

void BM_Surface0NearestVsVtk(benchmark::State &state)
{
    if (surface0().triangles.empty()) {
        state.SkipWithError("surface_0 arrays absent");
        return;
    }
    TriangleMesh *mesh = buildMesh(true);
    // The same count and seed as BM_Surface0NearestPoints, so both cases ask for the same points.
    const std::vector<double> points = randomPoints(mesh, kQueries, 2);
    versusVtk(state, kBase, "static-nearest", [&] {
        return secondsOf([&] {
            for (int i = 0; i < kQueries; ++i) {
                double nearest[3];
                benchmark::DoNotOptimize(findNearestMeshPoint(mesh, &points[3 * i], nearest));
            }
        });
    });
    freeMesh(mesh);
}

// One iteration is enough, as it already holds kRounds rounds of each side.
BENCHMARK(BM_Surface0BuildVsVtk)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoneShellBuildVsVtk)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Surface0PicksVsVtk)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Surface0NearestVsVtk)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// VTK's OBB tree on its own, for scale (one run each).
void vtkFigure(benchmark::State &state, const std::string &base, const char *what)
{
    for (auto _ : state) {
        // A single run without a median, so this figure is more open to noise than the paired
        // ones.
        const double seconds = vtkSeconds(base, what);
        if (seconds < 0) {
            state.SkipWithError("python3-vtk9 timing failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_Surface0VtkOBBTreeBuild(benchmark::State &state)
{
    if (surface0().triangles.empty()) {
        state.SkipWithError("surface_0 arrays absent");
        return;
    }
    vtkFigure(state, kBase, "obb-build");
}

void BM_Surface0VtkOBBTreePicks(benchmark::State &state)
{
    if (surface0().triangles.empty()) {
        state.SkipWithError("surface_0 arrays absent");
        return;
    }
    vtkFigure(state, kBase, "obb-picks");
}
BENCHMARK(BM_Surface0VtkOBBTreeBuild)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Surface0VtkOBBTreePicks)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Not a timing: the first hits and nearest distances beside VTK's on the same
// segments, as counters (largest differences in the data's units).
void BM_Surface0VtkAgreement(benchmark::State &state)
{
    if (surface0().triangles.empty()) {
        state.SkipWithError("surface_0 arrays absent");
        return;
    }
    TriangleMesh *mesh = buildMesh(true);
    // These segments are written to a file for the script, so that here both sides answer the very
    // same queries and can be compared one by one.
    const std::vector<double> ends = randomPoints(mesh, 2 * kQueries, 3);
    // An array and not a literal, because mkstemp writes the chosen name over the X characters.
    char path[] = "/tmp/octree-segmentsXXXXXX";
    const int fd = mkstemp(path);
    FILE *file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    // The tests run in order, so nothing is written to a null file, and closing is checked too
    // because buffered data may fail only then.
    if (!file || fwrite(ends.data(), sizeof(double), ends.size(), file) != ends.size() || fclose(file) != 0) {
        state.SkipWithError("segment file not written");
        freeMesh(mesh);
        return;
    }
    double hitDifference = 0, nearestDifference = 0;
    int64_t presenceDiffers = 0, hits = 0;
    for (auto _ : state) {
        const std::string command = "/usr/bin/python3 " ORBILUX_BENCH_SOURCE_DIR "/vtk-locator-timing.py " + kBase
                                    + " agree " + std::to_string(kQueries) + " " + path;
        FILE *pipe = popen(command.c_str(), "r");
        for (int i = 0; pipe && i < kQueries; ++i) {
            int vtkHit = 0;
            double x[3], vtkDistance2;
            // The script's output holds five values per segment: a hit flag, the hit point and a
            // squared distance. They are read in the order the segments were written, so one short
            // record would shift all later ones; the loop therefore stops at the first.
            if (fscanf(pipe, "%d %lf %lf %lf %lf", &vtkHit, &x[0], &x[1], &x[2], &vtkDistance2) != 5) {
                state.SkipWithError("python3-vtk9 agreement run failed");
                break;
            }
            const double *s0 = &ends[6 * i], *s1 = &ends[6 * i + 3];
            // The same search as firstHit but without the early end: every leaf the traversal
            // returns is tested, so this answer doesn't depend on the order of the leaves.
            double best = INFINITY;
            OctreeFrame stack[OCTREE_STACK_FRAMES];
            int top = startOctreeTraversal(mesh->faceOctree, stack);
            while ((top = traverseOctreeBySegment(stack, top, s0, s1, 2)) >= 0) {
                for (const OctreeLeaf *leaf = (const OctreeLeaf *)(*stack[top].node)->link; leaf; leaf = leaf->next)
                    for (int32_t j = 0; j < leaf->count; ++j) {
                        const MeshFace &f = mesh->faces[leaf->elements[j]];
                        double t;
                        if (intersectSegmentTriangle(mesh->vertices[f.v[0]].position, mesh->vertices[f.v[1]].position,
                                                     mesh->vertices[f.v[2]].position, s0, s1, &t)
                            && t >= 0 && t <= 1 && t < best)
                            best = t;
                    }
                --top;
            }
            // A miss leaves best infinite, so this is false for it.
            const bool ours = best <= 1;
            // Adds 1 when just one side reports a hit. Such segments have no pair of points to
            // compare and stay out of the hit difference.
            presenceDiffers += ours != (vtkHit != 0);
            if (ours && vtkHit) {
                ++hits;
                // The fraction is turned back into a point: from 0 to 10 with best = 0.25 the
                // coordinate is 2.5. The largest gap on a single axis is kept, not the distance
                // between the points.
                for (int a = 0; a < 3; ++a)
                    hitDifference = std::max(hitDifference, std::fabs(s0[a] + best * (s1[a] - s0[a]) - x[a]));
            }
            double nearest[3];
            // The nearest-point query uses the segment's start, so the one file serves both
            // comparisons.
            findNearestMeshPoint(mesh, s0, nearest);
            const double d2 = (nearest[0] - s0[0]) * (nearest[0] - s0[0]) + (nearest[1] - s0[1]) * (nearest[1] - s0[1])
                              + (nearest[2] - s0[2]) * (nearest[2] - s0[2]);
            // The script's value is squared, so both roots are taken first: 25 and 36 differ by 1
            // in the data's units, not by 11.
            nearestDifference = std::max(nearestDifference, std::fabs(std::sqrt(d2) - std::sqrt(vtkDistance2)));
        }
        if (pipe)
            pclose(pipe);
    }
    // The file has to outlast the loop, since the script reads it on each pass.
    remove(path);
    state.counters["hits"] = (double)hits;
    state.counters["hitPresenceDiffers"] = (double)presenceDiffers;
    state.counters["maxHitDifference"] = hitDifference;
    state.counters["maxNearestDifference"] = nearestDifference;
    freeMesh(mesh);
}
BENCHMARK(BM_Surface0VtkAgreement)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
