// Cutting the main surface along contours into a derived model.
#include "DerivedMeshModel.h"
#include "MeshPointers.h"

#include "meshsection.h"
#include "primitives.h"
#include "trianglemesh.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

double squaredDistance(const double *a, const double *b)
{
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

// The cut keeps the surface's vertices and adds the edge points after them.
int32_t cutVertexOf(const TriangleMesh *cut, int32_t oldVertexCount, const SectionPolylinePoint &point)
{
    // Old vertices keep their index in the cut, so no search is needed.
    if (point.vertex >= 0)
        return point.vertex;
    int32_t best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    // Only vertices added by the cut are candidates. The nearest one wins with no distance limit,
    // and the result is -1 when the cut added none.
    for (int32_t v = oldVertexCount; v < cut->vertexCount; ++v) {
        const double d = squaredDistance(cut->vertices[v].position, point.position);
        if (d < bestDistance) {
            bestDistance = d;
            best = v;
        }
    }
    return best;
}

// A new vertex takes the normal of the surface where it was cut from.
void interpolateCutNormals(const TriangleMesh *mesh, TriangleMesh *cut, const int32_t *faceMap)
{
    for (int32_t v = mesh->vertexCount; v < cut->vertexCount; ++v) {
        MeshVertex &vertex = cut->vertices[v];
        // One face at the vertex leads through the face map to the original face it was cut from.
        // A vertex without a usable face or map entry keeps the normal it has.
        const int32_t face = vertex.firstFace;
        if (face < 0 || face >= cut->faceCount)
            continue;
        const int32_t old = faceMap[face];
        if (old < 0 || old >= mesh->faceCount)
            continue;
        const int32_t *corners = mesh->faces[old].v;
        double weights[3];
        // The weights blend the three corner normals by the vertex's position within the old face.
        triangleBarycentric(mesh->vertices[corners[0]].position, mesh->vertices[corners[1]].position,
                            mesh->vertices[corners[2]].position, vertex.position, weights);
        double normal[3] = {0.0, 0.0, 0.0};
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                normal[c] += weights[k] * mesh->vertices[corners[k]].normal[c];
        const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        // Opposing corner normals can cancel to zero length; the existing normal then stays, which
        // avoids a division by zero.
        if (length > 0.0)
            for (int c = 0; c < 3; ++c)
                vertex.normal[c] = normal[c] / length;
    }
}

} // namespace

// Joins the contours into loops, cuts the surface along them, labels the connected regions of the
// result and decides for each loop which side is removed. Removal is only a mark on faces: the cut
// mesh keeps them all. Needs a surface with edges, and returns null when no loop remains or a
// library step fails.
QSharedPointer<DerivedMeshModel> MeshModel::createSectionModel(const QVector<MeshContour> &contours,
                                                               int32_t removalMark)
{
    if (m_kind != Triangles || !m_mesh || !m_mesh->edges)
        return {};
    const TriangleMesh *mesh = m_mesh.data();

    // Each valid contour's sections joined into one closed loop.
    std::vector<SectionPolylinePoint> points;
    // Loop i covers the points from loopStarts[i] up to loopStarts[i + 1], and loopContours[i] is
    // its index in contours. If contours 0 and 2 give 5 and 4 points and contour 1 is invalid, the
    // arrays end as 0, 5, 9 and 0, 2.
    std::vector<int32_t> loopStarts;
    QVector<int> loopContours;
    for (int c = 0; c < contours.size(); ++c) {
        if (!contours[c].isValid())
            continue;
        const size_t start = points.size();
        // The last point of each section is left out because the next section starts there, and
        // the final one closes the loop at its first point.
        for (const MeshContourSection &section : contours[c].sections())
            for (int j = 0; j + 1 < section.points.size(); ++j) {
                const MeshPoint &p = section.points[j];
                SectionPolylinePoint point = {{p.x, p.y, p.z}, p.node, p.node >= 0 ? -1 : p.edge};
                // Exact repeats would make segments without length. The size test limits the
                // comparison to this loop, so the end of the previous loop is never compared.
                if (points.size() > start && squaredDistance(points.back().position, point.position) == 0.0)
                    continue;
                points.push_back(point);
            }
        // Fewer than three points enclose nothing, so the points are taken back and the contour
        // gets no loop.
        if (points.size() - start < 3) {
            points.resize(start);
            continue;
        }
        loopStarts.push_back(int32_t(start));
        loopContours.append(c);
    }
    if (loopStarts.empty())
        return {};
    // The closing entry gives the last loop its end, like the start of a following one.
    loopStarts.push_back(int32_t(points.size()));

    int32_t *faceMapArray = nullptr;
    QSharedPointer<TriangleMesh> cut = sharedTriangleMesh(
        buildSectionMesh(mesh, points.data(), loopStarts.data(), int32_t(loopContours.size()), &faceMapArray));
    // The library's array is released with free, and owning it here covers every return below.
    const QSharedPointer<int32_t> faceMap(faceMapArray, [](int32_t *p) { free(p); });
    if (!cut || !faceMap)
        return {};

    MeshContourSet set;
    set.faceRegions.resize(cut->faceCount);
    // One label per face of the cut, so the label array must be sized before the call.
    const int32_t regionCount = labelMeshComponents(cut.data(), set.faceRegions.data());
    if (regionCount < 0)
        return {};
    set.regions.resize(regionCount);
    // The area is stored as the region's measure, which later decides the side for contours
    // without a set orientation.
    for (int32_t r = 0; r < regionCount; ++r)
        set.regions[r].measure = getLabelledFacesArea(cut.data(), set.faceRegions.data(), r);

    for (int loop = 0; loop < loopContours.size(); ++loop) {
        const int contour = loopContours[loop];
        // The loop's first segment is enough to find both sides: its two points become cut
        // vertices, and the edge between them has one face on each side.
        const int32_t a = cutVertexOf(cut.data(), mesh->vertexCount, points[size_t(loopStarts[size_t(loop)])]);
        const int32_t b = cutVertexOf(cut.data(), mesh->vertexCount, points[size_t(loopStarts[size_t(loop)]) + 1]);
        const int32_t edge = a >= 0 && b >= 0 ? findMeshEdge(cut.data(), a, b) : -1;
        // Without that edge the sides are unknown, so this contour removes nothing and is listed
        // with no region.
        if (edge < 0 || edge >= cut->edgeCount)
            continue;
        const MeshEdge &e = cut->edges[edge];
        // Forward is the side on the left of the contour's direction, seen
        // from the front of the surface: the face whose side runs a to b.
        const int32_t leftFace = e.a == a ? e.faceA : e.faceB;
        const int32_t rightFace = e.a == a ? e.faceB : e.faceA;
        const auto regionOf = [&set](int32_t face) { return face >= 0 ? set.faceRegions[face] : -1; };
        const int32_t forward = regionOf(leftFace), backward = regionOf(rightFace);
        int32_t removed = -1;
        switch (contours[contour].orientation()) {
        case MeshContour::Forward:
            removed = forward;
            break;
        case MeshContour::Backward:
            removed = backward;
            break;
        // With no direction given, the smaller side goes: areas 5 forward and 2 backward remove
        // backward, and equal areas remove forward. If both sides are one region, the contour does
        // not separate the surface and nothing is removed.
        default:
            if (forward >= 0 && backward >= 0 && forward != backward)
                removed = set.regions[backward].measure < set.regions[forward].measure ? backward : forward;
            break;
        }
        // The flag is only ever set, so a region stays removed once one contour has chosen it,
        // whatever the others choose.
        if (removed >= 0)
            set.regions[removed].removed = true;
        // When both sides are the same region, the contains test keeps the contour from being
        // listed twice.
        for (int32_t region : {forward, backward})
            if (region >= 0 && !set.regions[region].contours.contains(contour))
                set.regions[region].contours.append(contour);
    }

    interpolateCutNormals(mesh, cut.data(), faceMap.data());

    QSharedPointer<MeshSectionResult> result(new MeshSectionResult);
    // The result holds both meshes beside the section that is created from them.
    result->baseMesh = m_mesh;
    result->mesh = cut;
    result->section = QSharedPointer<MeshSection>(
        createMeshSection(mesh, cut.data(), nullptr, cut->vertexCount, cut->faceCount),
        [](MeshSection *section) { freeMeshSection(section, 0); });
    if (!result->section)
        return {};
    std::vector<int32_t> vertexMap(size_t(cut->vertexCount)), marks(size_t(cut->faceCount));
    // Old vertices map to themselves and new ones to -1: with 100 surface vertices, 99 maps to 99
    // and 100 to -1.
    for (int32_t v = 0; v < cut->vertexCount; ++v)
        vertexMap[size_t(v)] = v < mesh->vertexCount ? v : -1;
    for (int32_t f = 0; f < cut->faceCount; ++f) {
        const int32_t region = set.faceRegions[f];
        // Faces of regions that stay, and faces without a region, get mark 0.
        marks[size_t(f)] = region >= 0 && set.regions[region].removed ? removalMark : 0;
    }
    if (!setSectionFaceMap(result->section.data(), faceMap.data())
        || !setSectionVertexMap(result->section.data(), vertexMap.data())
        || !setSectionFaceMarks(result->section.data(), marks.data()))
        return {};

    // The full list is stored, skipped contours included, because the regions refer to contours by
    // their index in it.
    set.contours = contours;
    QSharedPointer<DerivedMeshModel> derived(new DerivedMeshModel(result));
    derived->setContours(set);
    derived->setName(m_name);
    return derived;
}
