/*
 * Turns a volume into a cavity surface on a worker thread. run() has buildSurface() make a map of
 * visible voxels, strip the regions at the corners, keep the main volume and convert it to a
 * finished mesh, then wraps the mesh in a model and a tree item. A failure leaves a message and a
 * model without a mesh. At the end the results are moved to the thread that owns this object and
 * the volume is released.
 */
#include "CreateEndoscopySurfaceThread.h"

#include "MeshBuilding.h"
#include "MeshModel.h"
#include "MeshTreeItem.h"
#include "VolumeModel.h"
#include "WindowLevel.h"

#include "meshdecimate.h"
#include "trianglemesh.h"
#include "voxelfilter.h"
#include "voxelmap.h"
#include "voxelregion.h"

#include <QColor>

#include <cstdlib>
#include <memory>

namespace {

// Lets a unique_ptr free the map on every early return of buildSurface().
struct FreeVoxelMap
{
    void operator()(VoxelMap *map) const { freeVoxelMap(map); }
};
using VoxelMapPointer = std::unique_ptr<VoxelMap, FreeVoxelMap>;

} // namespace

CreateEndoscopySurfaceThread::CreateEndoscopySurfaceThread() = default;

CreateEndoscopySurfaceThread::~CreateEndoscopySurfaceThread() = default;

bool CreateEndoscopySurfaceThread::removeCornerRegions(VoxelMap *map, const int *box)
{
    if (!map)
        return true;
    VoxelRegionBuffer *buffer = createVoxelRegionBuffer(map, 0);
    if (!buffer)
        return true;
    // Hidden voxels count as taken, so a region grows over visible ones only.
    invertVoxelMapBits(map, buffer->visited, map->bits);
    bool complete = true;
    // The bits of k choose the corner, bit 0 for x, bit 1 for y and bit 2 for z: k = 5 gives x1,
    // y0, z1.
    for (int k = 0; k < 8 && complete; ++k) {
        const int x = (k & 1) ? box[3] : box[0];
        const int y = (k & 2) ? box[4] : box[1];
        const int z = (k & 4) ? box[5] : box[2];
        // A corner outside the map has no voxel, and its index below would be meaningless.
        if (x < map->xMin || x > map->xMax || y < map->yMin || y > map->yMax || z < map->zMin || z > map->zMax)
            continue;
        // Linear index with x running fastest, widened to 64 bits before multiplying. In a map of
        // 100 x 80 voxels per slice starting at 0, the corner (99, 0, 1) gives (1 * 80 + 0) * 100
        // + 99 = 8099.
        const uint64_t seed = (uint64_t(z - map->zMin) * uint64_t(map->sizeY) + uint64_t(y - map->yMin))
                * uint64_t(map->sizeX)
            + uint64_t(x - map->xMin);
        // The visited bits remember the earlier corners' regions: the runs
        // themselves are needed only until they are cleared.
        buffer->runCount = 0;
        const int64_t collected = collectVoxelRegion(buffer, map, seed, nullptr);
        // A negative count ends the loop, but the regions of earlier corners are already cleared
        // from the map. Zero means there is nothing to remove here.
        if (collected < 0)
            complete = false;
        else if (collected > 0)
            transferVoxelRegionRuns(map->bits, nullptr, buffer->runs, 0, buffer->runCount);
    }
    free(buffer);
    return complete;
}

void CreateEndoscopySurfaceThread::finishSurface(TriangleMesh *mesh, int32_t maximumTriangles)
{
    if (!mesh)
        return;
    smoothMeshVertices(mesh);
    // Decimation needs the topology; if that cannot be built, the mesh keeps all its triangles,
    // even above the limit.
    if (mesh->faceCount > maximumTriangles && buildMeshTopology(mesh, 0)) {
        decimateSurface(mesh, maximumTriangles, 1);
        compactMesh(mesh);
    }
    // These two come last because smoothing and decimation change the geometry they describe.
    markDegenerateTriangles(mesh);
    computeMeshVertexNormals(mesh);
}

QSharedPointer<TriangleMesh> CreateEndoscopySurfaceThread::buildSurface()
{
    const auto *volume = static_cast<const VolumeModel *>(m_volume.data());
    if (!volume || !volume->volume()) {
        m_errorMessage = tr("Invalid thread parameters");
        return {};
    }
    VoxelMapPointer map(volume->createVisibleVoxelMap(m_renderConfig, WindowLevel(0.0f, 0.0f, 0.0f),
                                                      VoxelMapBitsOnly));
    if (!map) {
        m_errorMessage = tr("Not enough memory");
        return {};
    }
    int box[6];
    volume->voxelBounds(box);
    if (!removeCornerRegions(map.get(), box)) {
        m_errorMessage = tr("Not enough memory");
        return {};
    }
    // Empty when everything visible was connected to a corner.
    if (countVoxelMapBits(map.get()) == 0) {
        m_errorMessage = tr("No surface found");
        return {};
    }
    if (!removeSecondaryVolumes(map.get())) {
        m_errorMessage = tr("Not enough memory");
        return {};
    }
    // If padding fails, the surface is built from the unpadded map without gap filling.
    if (VoxelMap *padded = padVoxelMap(map.get())) {
        map.release();
        map.reset(padded);
        fillVoxelGaps(map.get());
    }
    QSharedPointer<TriangleMesh> surface = createSurfaceFromVoxels(map.get(), 6, QVector3D(0, 0, 0), 1.0);
    // Frees the map before the smoothing and decimation.
    map.reset();
    if (!surface) {
        m_errorMessage = tr("Not enough memory");
        return {};
    }
    finishSurface(surface.data(), kMaximumTriangles);
    return surface;
}

void CreateEndoscopySurfaceThread::run()
{
    const QSharedPointer<TriangleMesh> surface = buildSurface();

    // Model and item are created even after a failure, so the form gets valid pointers and must
    // check the error message.
    m_meshModel = QSharedPointer<MeshModel>::create();
    if (surface)
        m_meshModel->setMesh(surface,
                             buildSearchableMesh(surface.data(), surface->faceCount > kCentroidTreeTriangles));
    m_treeItem = QSharedPointer<MeshTreeItem>::create();
    m_treeItem->setDrawFlags(MeshViewModel::DrawFill, false);
    // Opacity is one minus transparency, kept within 0 to 1: 0.3 gives 0.7, and 1.2 gives 0.
    m_treeItem->setColor(QColor::fromRgbF(1.0, 1.0, 1.0, qBound(0.0, 1.0 - m_transparency, 1.0)), false);
    m_treeItem->setMeshModel(m_meshModel);
    if (!m_meshModel->mesh() && m_errorMessage.isEmpty())
        m_errorMessage = tr("Not enough memory");

    // The form uses them on its own thread: left with this finished worker,
    // they would receive the model's signals as calls queued to a thread
    // without an event loop.
    m_meshModel->moveToThread(thread());
    // thread() is the thread this object belongs to, not the one executing run(). Qt lets an
    // object be moved only from the thread it lives in, so this has to happen here.
    m_treeItem->viewModel()->moveToThread(thread());
    m_treeItem->moveToThread(thread());
    // A finished worker waits for its deletion on the form's thread: it
    // must not keep the volume in the cache meanwhile.
    m_volume.release();
}
