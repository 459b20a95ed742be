// Cutting the head CT's bone surface along a contour around the skull
// (MeshModel::createSectionModel: the cut, its regions and the section
// record), beside VTK clipping the same triangles with the same loop
// (vtkClipPolyData with a vtkImplicitSelectionLoop, vtk-loop-clip-timing.py,
// in the same run). The contour's geodesic sections are computed once,
// outside the timing. Counter "ours_over_vtk" compares one cut each.
#include "MeshBenchSupport.h"

#include "DerivedMeshModel.h"
#include "MeshBuilding.h"
#include "MeshContour.h"
#include "MeshModel.h"

#include "log.h"
#include "shell.h"
#include "trianglemesh.h"
#include "voxelmap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A null model marks a setup that failed, and it is the one field the benchmark tests before using
// the rest.
struct Setup
{
    QSharedPointer<MeshModel> model;
    MeshContour contour;
    std::string base; // raw arrays for the VTK script, empty when not written
};

// Done once, on the first call. Each failure before the files are written returns an empty Setup,
// while failing to write them only leaves the base empty, so our cut is still timed without VTK.
const Setup &setup()
{
    static headshell::ScratchFolder scratch;
    static const Setup s = [] {
        Setup s;
        QSharedPointer<TriangleMesh> mesh = meshbench::boneSurface();
        if (!mesh)
            return s;
        s.model.reset(new MeshModel);
        s.model->setMesh(mesh, {});

        // Corners: the outermost vertex near each of eight directions in a
        // horizontal plane through the upper skull.
        double bounds[6];
        s.model->bounds(bounds);
        const double *low = bounds, *high = bounds + 3;
        const double cx = 0.5 * (low[0] + high[0]), cy = 0.5 * (low[1] + high[1]);
        // Seven tenths of the way up the bounds: from 0 to 100 the plane lies at 70.
        const double z = low[2] + 0.7 * (high[2] - low[2]);
        for (int k = 0; k < 8; ++k) {
            const double angle = k * M_PI / 4.0;
            const double dx = std::cos(angle), dy = std::sin(angle);
            int32_t best = -1;
            // Starting below zero lets a vertex at the centre itself qualify as a first candidate.
            double reach = -1.0;
            for (int32_t v = 0; v < mesh->vertexCount; ++v) {
                const double *p = mesh->vertices[v].position;
                const double rx = p[0] - cx, ry = p[1] - cy;
                // Keeps vertices within 1.0 of the plane's height and within 1.0 sideways of the
                // ray, and no nearer than the best so far. For direction (1, 0) a vertex offset by
                // (80, 0.5) is 0.5 off the ray and reaches 80; one offset by (90, 2) is too far
                // aside. Without the sideways test a vertex of another direction could win.
                if (std::abs(p[2] - z) > 1.0 || std::abs(rx * dy - ry * dx) > 1.0 || rx * dx + ry * dy < reach)
                    continue;
                reach = rx * dx + ry * dy;
                best = v;
            }
            // One direction without a vertex gives up the whole contour. A fresh Setup is returned
            // because s already holds a model and would pass the benchmark's test.
            if (best < 0)
                return Setup();
            const double *p = mesh->vertices[best].position;
            s.contour.appendPoint(QVector3D(float(p[0]), float(p[1]), float(p[2])));
        }
        s.contour.setValid(true);
        // The contour gets a bare pointer; the model it points to lives as long as the static
        // Setup that holds both.
        s.contour.setOwner(s.model.data());
        if (!s.contour.computeSections(s.model.data()))
            return Setup();

        std::vector<double> vertices, loop;
        std::vector<int32_t> triangles;
        for (int32_t v = 0; v < mesh->vertexCount; ++v)
            vertices.insert(vertices.end(), mesh->vertices[v].position, mesh->vertices[v].position + 3);
        for (int32_t f = 0; f < mesh->faceCount; ++f)
            if (!(mesh->faces[f].flags & MeshFaceDeleted))
                triangles.insert(triangles.end(), mesh->faces[f].v, mesh->faces[f].v + 3);
        // The last point of each section is left out, so a corner where the next section starts is
        // not written twice: a section of 5 points adds 4, and one of fewer than 2 adds none.
        for (const MeshContourSection &section : s.contour.sections())
            for (int j = 0; j + 1 < section.points.size(); ++j)
                loop.insert(loop.end(), {section.points[j].x, section.points[j].y, section.points[j].z});
        const std::string base = scratch.path + "/section-bone";
        // All three files must be written before the base is set, since the script is given the
        // arrays and the loop together.
        if (!scratch.path.empty()
            && headshell::writeRaw(base + ".vertices", vertices.data(), vertices.size() * sizeof(double))
            && headshell::writeRaw(base + ".triangles", triangles.data(), triangles.size() * sizeof(int32_t))
            && headshell::writeRaw(base + ".loop", loop.data(), loop.size() * sizeof(double)))
            s.base = base;
        return s;
    }();
    return s;
}

void BM_CreateSectionModel(benchmark::State &state)
{
    const Setup &s = setup();
    if (!s.model) {
        state.SkipWithError("head CT absent or no contour: run scripts/fetch-geometry-data.sh <build>/testdata");
        return;
    }
    const QVector<MeshContour> contours{s.contour};
    // The least time of a single cut over the iterations, taken by hand because the library
    // reports a mean.
    double best = 1e30;
    int32_t faces = 0;
    int regions = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QSharedPointer<DerivedMeshModel> derived = s.model->createSectionModel(contours, 1);
        // The clock is read before the result is checked and counted, so best covers the cut
        // alone, while the library's own time also includes the counting and the release of the
        // derived model.
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!derived) {
            state.SkipWithError("the cut failed");
            return;
        }
        faces = derived->triangleCount();
        regions = derived->contours().regions.size();
        benchmark::DoNotOptimize(derived);
    }
    // Counts face slots, including those flagged as deleted, which the triangle file leaves out.
    state.counters["faces"] = s.model->mesh()->faceCount;
    state.counters["cut_faces"] = faces;
    state.counters["regions"] = regions;
    state.counters["loop_points"] = s.contour.segmentCount();
    if (!s.base.empty()) {
        // One script run supplies both numbers; the second is reported only when the time is
        // valid.
        const std::pair<double, double> vtk = meshbench::runVtkScript(ORBILUX_BENCH_SOURCE_DIR, "vtk-loop-clip-timing.py " + s.base + " " + s.base + ".loop");
        if (vtk.first > 0.0) {
            state.counters["ours_over_vtk"] = best / vtk.first;
            state.counters["vtk_cells"] = vtk.second;
        }
    }
}
BENCHMARK(BM_CreateSectionModel)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
