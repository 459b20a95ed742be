/*
 * Holds one surface or tetrahedral mesh together with the structures derived from it, and answers
 * bounds, volume, picking and geodesic requests. Both setters empty the model first, then store
 * the mesh, its kind and its bounds, and emit the signal last so that receivers see the finished
 * state. Geodesic computations are made from the current surface and live in numbered slots, so
 * they are dropped whenever that surface is replaced or taken. The kind alone does not prove that
 * a mesh is present, since taking the surface leaves the kind as it was.
 */
#include "MeshModel.h"

#include "MeshBuilding.h"
#include "MeshGeometry.h"
#include "MeshPointers.h"

#include "bsptree.h"
#include "geodesic.h"
#include "primitives.h"
#include "tetramesh.h"
#include "trianglemesh.h"

#include <algorithm>
#include <vector>

namespace {

// Writes the minima to bounds[0..2] and the maxima to bounds[3..5]. The first record seeds both,
// so count must be at least 1; the callers check this.
template <typename Record> void boundsOf(const Record *records, int32_t count, double *bounds)
{
    for (int a = 0; a < 3; ++a)
        bounds[a] = bounds[a + 3] = records[0].position[a];
    for (int32_t i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            bounds[a] = std::min(bounds[a], records[i].position[a]);
            bounds[a + 3] = std::max(bounds[a + 3], records[i].position[a]);
        }
}

} // namespace

MeshModel::MeshModel() = default;

MeshModel::~MeshModel() = default;

QSharedPointer<BspTree> MeshModel::polygonMesh() const
{
    return m_polygonMesh;
}

int MeshModel::triangleCount() const
{
    const BspTree *tree = m_polygonMesh.data();
    if (!tree)
        return 0;
    int count = 0;
    for (int32_t i = 0; i < tree->polygonCount; ++i) {
        const int32_t handle = tree->polygonTable[i];
        // Table entries with a negative handle have no record to read. The record's first value is
        // the corner count, and a fan over n corners has n - 2 triangles: a quad and a triangle
        // add 2 + 1 = 3.
        if (handle >= 0)
            count += bspPolygonRecord(tree, handle)[0] - 2;
    }
    return count;
}

void MeshModel::setMesh(const QSharedPointer<TriangleMesh> &mesh, const QSharedPointer<BspTree> &polygonMesh)
{
    // Clearing comes first because it also drops the polygon tree, edge mesh, octree and geodesics
    // that belonged to the previous content.
    clear();
    m_mesh = mesh;
    m_kind = mesh ? Triangles : Empty;
    if (mesh && mesh->vertexCount > 0)
        boundsOf(mesh->vertices, mesh->vertexCount, m_bounds);
    m_polygonMesh = polygonMesh;
    emit meshChanged();
}

void MeshModel::setTetraMesh(const QSharedPointer<TetraMesh> &mesh)
{
    clear();
    m_tetraMesh = mesh;
    m_kind = mesh ? Tetrahedra : Empty;
    if (!mesh) {
        emit meshChanged();
        return;
    }
    if (mesh->nodeCount > 0)
        boundsOf(mesh->nodes, mesh->nodeCount, m_bounds);
    // Works on the shared mesh itself, not a copy, and before the signal so that receivers find
    // the boundary marked.
    markTetraMeshBoundary(mesh.data());
    emit meshChanged();
}

void MeshModel::clear()
{
    m_mesh.reset();
    m_tetraMesh.reset();
    m_edgeMesh.reset();
    m_octree.reset();
    m_polygonMesh.reset();
    for (QSharedPointer<GeodesicMesh> &slot : m_geodesics)
        slot.reset();
}

// Hands the surface over and drops the geodesics computed on it. Kind, bounds and polygon tree
// stay and no signal is sent, so code that needs the surface must test m_mesh as well as the kind.
QSharedPointer<TriangleMesh> MeshModel::takeMesh()
{
    QSharedPointer<TriangleMesh> mesh = m_mesh;
    m_mesh.reset();
    for (QSharedPointer<GeodesicMesh> &slot : m_geodesics)
        slot.reset();
    return mesh;
}

void MeshModel::bounds(double *out) const
{
    std::copy(m_bounds, m_bounds + 6, out);
}

double MeshModel::volume() const
{
    // Each face forms a tetrahedron with the origin. On a closed surface the signed parts outside
    // the body cancel, so the choice of origin does not affect the sum.
    static const double origin[3] = {0.0, 0.0, 0.0};
    double sum = 0.0;
    if (m_kind == Triangles && m_mesh) {
        const TriangleMesh *mesh = m_mesh.data();
        for (int32_t f = 0; f < mesh->faceCount; ++f) {
            const int32_t *v = mesh->faces[f].v;
            // A placeholder face names no vertices and encloses nothing.
            if (std::any_of(v, v + 3, [mesh](int32_t i) { return i < 0 || i >= mesh->vertexCount; }))
                continue;
            sum += tetrahedronVolume(origin, mesh->vertices[v[0]].position, mesh->vertices[v[1]].position,
                                     mesh->vertices[v[2]].position);
        }
    } else if (m_kind == Tetrahedra && m_tetraMesh) {
        const TetraMesh *mesh = m_tetraMesh.data();
        for (int32_t e = 0; e < mesh->elementCount; ++e) {
            // Node indices are used directly, so each element must name four existing nodes.
            const int32_t *n = mesh->elements[e].node;
            sum += tetrahedronVolume(mesh->nodes[n[0]].position, mesh->nodes[n[1]].position,
                                     mesh->nodes[n[2]].position, mesh->nodes[n[3]].position);
        }
    }
    return sum;
}

QVector<MeshHit> MeshModel::pick(const double *p1, const double *p2) const
{
    if (m_kind != Triangles)
        return {};
    return pickMeshTriangles(m_mesh.data(), p1, p2);
}

QSharedPointer<BspTree> MeshModel::ensurePolygonMesh(bool centroidClassification)
{
    if (!m_mesh)
        return {};
    // Every call builds a new tree and stores it in place of the previous one; an existing tree is
    // not reused. The setter sends no signal.
    QSharedPointer<BspTree> tree = buildSearchableMesh(m_mesh.data(), centroidClassification);
    setPolygonMesh(tree);
    return tree;
}

// Prepares a slot in fixed order: reset or create the computation, hand over the targets, then
// start from the source. The source is snapped to the surface first, because the start needs a
// point together with its face.
bool MeshModel::computeGeodesic(int slot, const double *source, const QVector<QVector3D> &furtherSources)
{
    if (m_kind != Triangles || !m_mesh || slot < 0)
        return false;
    // Slots grow on demand: asking for slot 3 in an empty list makes four entries, the first three
    // null.
    if (m_geodesics.size() < slot + 1)
        m_geodesics.resize(slot + 1);
    QSharedPointer<GeodesicMesh> &computation = m_geodesics[slot];
    // An existing computation is reset and reused, which avoids building it from the mesh again.
    if (computation) {
        if (!resetGeodesicState(computation.data()))
            return false;
    } else {
        computation = sharedGeodesic(createGeodesicMeshFromTriangleMesh(m_mesh.data()));
        if (!computation)
            return false;
    }
    if (!furtherSources.isEmpty()) {
        std::vector<double> points;
        points.reserve(3 * furtherSources.size());
        for (const QVector3D &p : furtherSources)
            points.insert(points.end(), {p.x(), p.y(), p.z()});
        if (!setGeodesicTargets(computation.data(), points.data(), nullptr, furtherSources.size()))
            return false;
    }
    // A copy, because findNearestMeshFace moves the point it is given and source belongs to the
    // caller.
    double point[3] = {source[0], source[1], source[2]};
    const int32_t face = findNearestMeshFace(m_mesh.data(), point);
    if (face < 0)
        return false;
    return initGeodesicSource(computation.data(), point, face) != 0;
}

// Only the entry is released; the list keeps its length, so the other slots keep their numbers.
void MeshModel::clearGeodesic(int slot)
{
    if (slot >= 0 && slot < m_geodesics.size())
        m_geodesics[slot].reset();
}

// An index out of range gives the same null as an empty slot, so callers need just one test.
QSharedPointer<GeodesicMesh> MeshModel::geodesic(int slot) const
{
    return slot >= 0 && slot < m_geodesics.size() ? m_geodesics[slot] : QSharedPointer<GeodesicMesh>();
}
