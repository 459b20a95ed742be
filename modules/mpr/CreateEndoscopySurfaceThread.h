#pragma once

#include "FormThread.h"
#include "PixelDataHandle.h"
#include "RenderConfig.h"

#include <QSharedPointer>
#include <QString>

#include <cstdint>

class MeshModel;
class MeshTreeItem;
struct TriangleMesh;
struct VoxelMap;

// Builds the cavity wall of the endoscopy surface form: the voxels that the
// render configuration shows, less every region reaching a corner of the
// volume (the air around the patient), reduced to the largest region left
// and turned into a smoothed, bounded surface in voxel-index coordinates.
//
// The form fills the inputs before the start and takes the results once the
// thread has finished; nothing is shared while it runs.
class CreateEndoscopySurfaceThread : public FormThread
{
    Q_OBJECT

public:
    static constexpr int32_t kMaximumTriangles = 300000;
    // Above this many triangles the polygon tree sorts by centroids.
    static constexpr int32_t kCentroidTreeTriangles = 100000;

    CreateEndoscopySurfaceThread();
    ~CreateEndoscopySurfaceThread() override;

    void setVolume(const PixelDataHandle &volume) { m_volume = volume; }
    void setTransparency(double transparency) { m_transparency = transparency; }
    void setRenderConfig(const RenderConfig &config) { m_renderConfig = config; }

    QSharedPointer<MeshModel> meshModel() const { return m_meshModel; }
    QSharedPointer<MeshTreeItem> treeItem() const { return m_treeItem; }
    QString errorMessage() const { return m_errorMessage; }

    // Clears every visible region holding one of the eight corner voxels of
    // the box {x0, y0, z0, x1, y1, z1}. False when a region outgrew the run
    // buffer; a buffer that cannot be had removes nothing and is no failure.
    static bool removeCornerRegions(VoxelMap *map, const int *box);
    // Smoothing, decimation above the limit, degenerate faces and normals.
    static void finishSurface(TriangleMesh *mesh, int32_t maximumTriangles);

protected:
    void run() override;

private:
    // The surface of the volume's cavity, or null with the error set.
    QSharedPointer<TriangleMesh> buildSurface();

    PixelDataHandle m_volume;
    QSharedPointer<MeshModel> m_meshModel;
    QSharedPointer<MeshTreeItem> m_treeItem;
    double m_transparency = 0.5;
    RenderConfig m_renderConfig;
    QString m_errorMessage;
};
