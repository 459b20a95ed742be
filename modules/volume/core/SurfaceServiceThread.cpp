/*
 * Carries out one surface request in run(): building a surface from the volume model, exporting
 * one or importing one. A build extracts the surface, thins it out if it exceeds the triangle
 * limit, smooths it, computes the normals and traces the colours last, because each step needs the
 * vertices the previous one left. An export builds first when no surface was handed in. The
 * results and the error text stay in the members, where the getters find them.
 */
#include "SurfaceServiceThread.h"

#include "TransferFunctionUpload.h"
#include "VolumeModel.h"

#include "Halvex.h"
#include "meshdecimate.h"
#include "octree.h"
#include "surface.h"
#include "trianglemesh.h"

#include <QVector3D>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {

// Bit 2 keeps every shell, not only the largest; bit 4 skips the shell
// builder's repeated repair passes.
const int kShellKeepAll = 2;
const int kShellNoRepair = 4;
// Colours are traced this many voxels into the object.
const int kTraceLength = 10;

// Passes null through, so the result of a call that may fail can be wrapped at once and tested
// afterwards.
QSharedPointer<IndexedSurface> sharedSurface(IndexedSurface *surface)
{
    return surface ? QSharedPointer<IndexedSurface>(surface, freeIndexedSurface) : QSharedPointer<IndexedSurface>();
}

} // namespace

SurfaceServiceThread::SurfaceServiceThread() = default;

SurfaceServiceThread::~SurfaceServiceThread() = default;

void SurfaceServiceThread::surfaceMatrix(double out[16]) const
{
    // The size is that of the member array, 128 bytes; `out` is only a pointer here, and its
    // caller must provide all 16 values.
    std::memcpy(out, m_surfaceMatrix, sizeof m_surfaceMatrix);
}

void SurfaceServiceThread::run()
{
    switch (m_operation) {
    case NoOperation:
        m_errorText = tr("Invalid async operation");
        break;
    case CreateOperation:
        buildSurface();
        break;
    case ExportOperation:
        writeSurface();
        break;
    case ImportOperation:
        importSurface();
        break;
    default:
        break;
    }
}

// Elements 0, 5 and 10 are the diagonal, so the matrix scales uniformly and moves nothing. A voxel
// spacing of 0.5 gives the scale 2.
void SurfaceServiceThread::resetSurfaceMatrix(double scale)
{
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(m_surfaceMatrix, identity, sizeof identity);
    m_surfaceMatrix[0] = m_surfaceMatrix[5] = m_surfaceMatrix[10] = scale;
}

void SurfaceServiceThread::importSurface()
{
    emit reportTotalCount(1, tr("Importing surface..."));
    m_colors.clear();
    m_surface = readStl(m_fileName, &m_errorText);
    // A failed read and a file without triangles both end with no octree, so one of an earlier
    // surface cannot remain beside the new result.
    if (m_surface && m_surface->triangleCount > 0)
        m_octree = buildOctree(m_surface.data(), &m_errorText);
    else
        m_octree.reset();
    const auto *model = static_cast<const VolumeModel *>(m_volumeModel.data());
    resetSurfaceMatrix(model ? 1.0 / double(model->voxelSpacing().x()) : 1.0);
}

void SurfaceServiceThread::buildSurface()
{
    emit reportTotalCount(1, tr("Creating surface..."));
    const auto *model = static_cast<const VolumeModel *>(m_volumeModel.data());
    if (!model) {
        m_errorText = tr("There is no volume model!");
        return;
    }
    const double spacing = double(model->voxelSpacing().x());
    const double scale = 1.0 / spacing;
    resetSurfaceMatrix(scale);
    m_octree.reset();

    // The flags are 4 when secondary surfaces are removed and 6 when they are kept.
    const int shellFlags = kShellNoRepair | (m_params.removeSecondarySurfaces ? 0 : kShellKeepAll);
    m_surface = sharedSurface(
        model->buildSurface(m_renderConfig, m_windowLevel, false, shellFlags, QVector3D(0, 0, 0), spacing));
    if (!m_surface) {
        m_errorText = tr("Failed to create surface!");
        return;
    }

    const int limit = m_params.maxTrianglesCount;
    if (limit != 0 && limit < m_surface->triangleCount) {
        TriangleMesh *mesh = createMeshFromSurface(m_surface.data(), 7);
        // If the mesh cannot be made or decimation returns 0, the full surface is kept although it
        // exceeds the limit.
        if (mesh) {
            if (decimateSurface(mesh, limit, 1) != 0) {
                compactMesh(mesh);
                m_surface = sharedSurface(copyIndexedSurface(mesh, 0, 1));
            }
            freeMesh(mesh);
        }
    }
    // Catches a failed copy of the decimated mesh as well as a surface without vertices.
    if (!m_surface || m_surface->vertexCount <= 0) {
        m_surface.reset();
        m_errorText = tr("Failed to create surface!");
        return;
    }

    IndexedSurface *surface = m_surface.data();
    // One bit per vertex, rounded up to whole words: 33 vertices take 2. The bits are cleared
    // after every pass, so the next one, and the normals, start from zeros.
    std::vector<uint32_t> visited(size_t(surface->vertexCount + 31) / 32, 0u);
    for (int pass = 0; pass < m_params.smoothingPassCount; ++pass) {
        smoothSurfaceVertices(surface, visited.data());
        std::fill(visited.begin(), visited.end(), 0u);
    }
    if (!computeSurfaceNormals(surface, visited.data())) {
        m_surface.reset();
        m_errorText = tr("Failed to create surface: out of memory");
        return;
    }
    traceColors(model, scale);
}

// Moves the surface into voxel coordinates in place, traces, and moves it back. Nothing may return
// between the two loops, or the surface would stay scaled with its normals reversed. A failed
// trace only leaves m_colors empty, which the PLY writer takes as no colours.
void SurfaceServiceThread::traceColors(const VolumeModel *model, double scale)
{
    m_colors.clear();
    IndexedSurface *surface = m_surface.data();
    HXVolume *volume = model->volume();
    if (!volume || surface->doublePrecision)
        return;
    float *positions = static_cast<float *>(surface->vertices);
    float *normals = static_cast<float *>(surface->normals);
    const qint64 values = 3 * qint64(surface->vertexCount);
    // The tracer works in voxel coordinates, the rays pointing inwards.
    for (qint64 i = 0; i < values; ++i) {
        positions[i] = float(double(positions[i]) * scale + 0.5);
        normals[i] = -normals[i];
    }

    const Rescale rescale = model->rescale();
    HXContext *context = hxCreateContext();
    if (context) {
        // Held while the library works on the voxels; other readers may hold it at the same time.
        std::shared_lock<std::shared_mutex> lock(model->voxelLock());
        const int densityMin = hxGetVolumeDensityMin(volume);
        const int densityMax = hxGetVolumeDensityMax(volume);
        hxEnable(context, HXFlagDisableOctree);
        if (hxSetLayerCount(context, 1) == HXNoError && hxSetLayerVolume(context, 0, volume) == HXNoError) {
            uploadTransferFunction(context, 0, &m_renderConfig, &m_windowLevel, 0, rescale, densityMin,
                                   densityMax);
            QVector<quint32> colors(surface->vertexCount);
            // The library's colours are 0xAARRGGBB already.
            if (hxTraceRays(context, 0, kTraceLength, positions, normals, colors.data(), surface->vertexCount)
                == HXNoError)
                m_colors = colors;
        }
        lock.unlock();
        hxDestroyContext(context);
    }

    // Undoes the first loop in reverse order: with scale 2, 10 became 20.5 and (20.5 - 0.5) / 2 is
    // 10 again.
    for (qint64 i = 0; i < values; ++i) {
        positions[i] = float(double(positions[i] - 0.5f) / scale);
        normals[i] = -normals[i];
    }
}

void SurfaceServiceThread::writeSurface()
{
    // A surface set by the form is written as it is, with the colours set beside it; only PLY
    // carries them.
    if (!m_surface) {
        buildSurface();
        if (!m_surface) {
            m_errorText = tr("Surface has not been created");
            return;
        }
    }
    emit reportTotalCount(1, tr("Exporting surface..."));
    switch (m_exportFormat) {
    case StlFormat:
        writeStl(m_fileName, m_surface.data(), &m_errorText);
        break;
    case PlyFormat:
        writePly(m_fileName, m_surface.data(), m_colors, &m_errorText);
        break;
    case ObjFormat:
        writeObj(m_fileName, m_surface.data(), &m_errorText);
        break;
    default:
        break;
    }
}
