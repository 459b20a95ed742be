#pragma once

// One mesh for display, picking and export: a triangle surface with its
// polygon tree, or a tetrahedral mesh, owned through shared pointers whose
// deleters are the geometry library's free functions.

#include "MeshPicking.h"

#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVector3D>
#include <QVector>

struct BspTree;
struct MeshPoint;
class DerivedMeshModel;
class MeshContour;
struct GeodesicMesh;
struct TetraMesh;
struct TriangleMesh;
struct TriangleOctree;

class MeshModel : public QObject
{
    Q_OBJECT

public:
    enum Kind { Empty = 0, Triangles = 1, Tetrahedra = 2 };

    MeshModel();
    ~MeshModel() override;

    virtual QSharedPointer<BspTree> polygonMesh() const;
    // Triangles of the polygon tree's polygons drawn as fans.
    virtual int triangleCount() const;

    // Each replaces the whole content, then emits meshChanged once. A null
    // mesh (or one without vertices) leaves the bounds as they were.
    void setMesh(const QSharedPointer<TriangleMesh> &mesh, const QSharedPointer<BspTree> &polygonMesh);
    void setTetraMesh(const QSharedPointer<TetraMesh> &mesh);
    // Every structure released; kind, bounds, name and the number of
    // geodesic slots stay. No signal.
    void clear();
    QSharedPointer<TriangleMesh> takeMesh();
    void setEdgeMesh(const QSharedPointer<TriangleMesh> &mesh) { m_edgeMesh = mesh; }
    void setPolygonMesh(const QSharedPointer<BspTree> &tree) { m_polygonMesh = tree; }
    void setName(const QString &name) { m_name = name; }

    QSharedPointer<TriangleMesh> mesh() const { return m_mesh; }
    QSharedPointer<TetraMesh> tetraMesh() const { return m_tetraMesh; }
    QSharedPointer<TriangleMesh> edgeMesh() const { return m_edgeMesh; }
    QSharedPointer<TriangleOctree> tetraOctree() const { return m_octree; }
    // min x, min y, min z, max x, max y, max z of every vertex or node.
    void bounds(double *out) const;
    int kind() const { return m_kind; }
    const QString &name() const { return m_name; }
    // For callers that serialise access to the structures; the model's own
    // operations do not take it.
    QMutex &mutex() { return m_mutex; }
    // Enclosed volume of a closed, consistently oriented surface (excluded
    // faces included), or the sum of the tetrahedra; 0 when empty.
    double volume() const;

    void notifyMeshChanged() { emit meshChanged(); }
    void requestModel() { emit modelRequested(); }

    // Picking and building.
    QVector<MeshHit> pick(const double *p1, const double *p2) const;
    QSharedPointer<BspTree> ensurePolygonMesh(bool centroidClassification);

    // Geodesic slots: a computation per slot index, entries may be null.
    // The further points go to the library as its targets: the run may
    // stop once it has reached them all.
    bool computeGeodesic(int slot, const double *source, const QVector<QVector3D> &furtherSources = {});
    // -1 for a missing or empty slot, or a vertex outside the computation.
    double geodesicDistance(int slot, int32_t vertex) const;
    double geodesicDistanceToPoint(int slot, const double *point, int32_t face) const;
    // From the slot's source to the point, at most 1024 points; empty when
    // there is no path.
    QVector<MeshPoint> geodesicPath(int slot, const double *point) const;
    // The main mesh cut along the valid contours' sections, one side of each
    // contour marked for removal; null when the cut fails.
    QSharedPointer<DerivedMeshModel> createSectionModel(const QVector<MeshContour> &contours, int32_t removalMark);
    void clearGeodesic(int slot);
    int geodesicSlotCount() const { return m_geodesics.size(); }
    QSharedPointer<GeodesicMesh> geodesic(int slot) const;

    // Tetrahedral meshes and points on the surface.
    QSharedPointer<TriangleOctree> buildTetraOctree();
    bool pickTetrahedron(const double *p1, const double *p2) const;
    bool containsPoint(double x, double y, double z) const;
    bool interpolatedNormal(const double *point, int32_t face, double *normal) const;
    // Flag 4 on every vertex that no face sharing no bit with the mask uses.
    void markUnusedVertices(uint32_t faceMask);
    void markEdges(uint32_t required, uint32_t excluded, uint32_t set, uint32_t clear);

    // Files: false with the model unchanged on any failure.
    bool writeObjMesh(const QString &path) const;
    bool readObjMesh(const QString &path);
    bool readElementMesh(const QString &path);

signals:
    void meshChanged();
    void modelRequested();

private:
    QSharedPointer<TriangleMesh> m_mesh;
    QSharedPointer<TetraMesh> m_tetraMesh;
    QSharedPointer<TriangleMesh> m_edgeMesh;
    QSharedPointer<TriangleOctree> m_octree;
    QSharedPointer<BspTree> m_polygonMesh;
    QVector<QSharedPointer<GeodesicMesh>> m_geodesics;
    double m_bounds[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    QMutex m_mutex;
    int m_kind = Empty;
    QString m_name;
};
