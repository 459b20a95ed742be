// The geodesic slots' queries: distances and paths from a slot's source.
#include "MeshContour.h"
#include "MeshGeometry.h"
#include "MeshModel.h"

#include "geodesic.h"
#include "trianglemesh.h"

#include <algorithm>
#include <vector>

namespace {

// Sizes all the arrays in geodesicPath and is the limit passed to the library, so the two cannot
// drift apart.
constexpr int32_t pathCapacity = 1024;

// The library numbers its own edges; a point keeps the surface's edge.
int32_t surfaceEdge(const GeodesicMesh *geodesic, const TriangleMesh *mesh, int32_t edge)
{
    // Covers points that lie on no edge as well as surfaces without an edge table to search.
    if (edge < 0 || edge >= geodesic->edgeCount || !mesh->edges)
        return -1;
    const GeodesicEdge &e = geodesic->edges[edge];
    const int32_t found = findMeshEdge(mesh, e.start, e.end);
    // The two edge tables may name the ends in opposite order, so the reversed pair is tried
    // before giving up.
    return found >= 0 ? found : findMeshEdge(mesh, e.end, e.start);
}

} // namespace

double MeshModel::geodesicDistance(int slot, int32_t vertex) const
{
    // The local shared pointer keeps the computation alive during the query. The vertex is checked
    // against the computation's own count, not the surface's.
    const QSharedPointer<GeodesicMesh> computation = geodesic(slot);
    if (!computation || vertex < 0 || vertex >= computation->vertexCount)
        return -1.0;
    return getGeodesicDistance(computation.data(), vertex, nullptr, -1);
}

double MeshModel::geodesicDistanceToPoint(int slot, const double *point, int32_t face) const
{
    const QSharedPointer<GeodesicMesh> computation = geodesic(slot);
    if (!computation || !point)
        return -1.0;
    // Vertex -1 selects the query by point, the reverse of geodesicDistance. The face is passed on
    // as given, whereas geodesicPath looks it up itself.
    return getGeodesicDistance(computation.data(), -1, point, face);
}

QVector<MeshPoint> MeshModel::geodesicPath(int slot, const double *point) const
{
    const QSharedPointer<GeodesicMesh> computation = geodesic(slot);
    if (!computation || !point || !m_mesh)
        return {};
    std::vector<double> points(3 * pathCapacity);
    // The first three doubles are input as well as output: they carry the query point, which the
    // search moves onto the surface, into the library call that then fills the array.
    std::copy(point, point + 3, points.begin());
    const int32_t face = findNearestMeshFace(m_mesh.data(), points.data());
    if (face < 0)
        return {};
    std::vector<int32_t> nodes(pathCapacity), edges(pathCapacity), faces(pathCapacity);
    const int count = getGeodesicPath(computation.data(), -1, face, points.data(), nodes.data(), edges.data(),
                                      faces.data(), pathCapacity, nullptr);
    if (count <= 0)
        return {};
    // The library walks from the point back to the source.
    QVector<MeshPoint> path;
    path.reserve(count);
    // Reading backwards makes the path start at the source: with a count of 3 the points are
    // appended in the order 2, 1, 0.
    for (int i = count - 1; i >= 0; --i) {
        MeshPoint p;
        p.x = points[3 * i];
        p.y = points[3 * i + 1];
        p.z = points[3 * i + 2];
        p.node = nodes[i];
        // A point on a vertex gets no edge, so a path point names a node or an edge but not both.
        // Other edge numbers are translated, since the library's numbering means nothing to the
        // surface.
        p.edge = nodes[i] >= 0 ? -1 : surfaceEdge(computation.data(), m_mesh.data(), edges[i]);
        p.triangle = faces[i];
        path.append(p);
    }
    return path;
}
