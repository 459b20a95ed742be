#pragma once

// Closed polylines on a triangle surface: the corner points, and between
// consecutive corners the geodesic path on the surface (a section) made of
// points that know the vertex, edge or face they lie on.

#include <QVector3D>
#include <QVector>

#include <cstdint>

class MeshModel;
struct TriangleMesh;
class QDomElement;
class QXmlStreamWriter;

struct MeshPoint
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    int32_t node = -1;
    int32_t edge = -1;
    int32_t triangle = -1;

    QVector3D toVector3D() const { return QVector3D(float(x), float(y), float(z)); }
};

// The geometry library already owns the name MeshSection for its cut
// record, so the contour's geodesic path between two corners goes by this.
struct MeshContourSection
{
    QVector<MeshPoint> points;
    int32_t flags = 0;
};

void writeMeshPoint(const MeshPoint &point, QXmlStreamWriter &writer);
MeshPoint readMeshPoint(const QDomElement &element);

class MeshContour
{
public:
    enum Orientation { NoOrientation = 0, Forward = 1, Backward = 2 };

    bool isValid() const { return m_valid; }
    void setValid(bool valid) { m_valid = valid; }
    int orientation() const { return m_orientation; }
    void setOrientation(int orientation) { m_orientation = orientation; }
    void reverseOrientation();

    int pointCount() const { return m_points.size(); }
    const QVector<QVector3D> &points() const { return m_points; }
    QVector3D point(int i) const { return m_points.value(i); }
    void appendPoint(const QVector3D &point) { m_points.append(point); }
    bool setPoint(int i, const QVector3D &point);
    // A contour keeps at least three corners.
    bool removePoint(int i);

    int sectionCount() const { return m_sections.size(); }
    const QVector<MeshContourSection> &sections() const { return m_sections; }
    int segmentCount() const;
    int sectionPointCount(int i) const;
    QVector3D sectionPoint(int i, int j) const;
    MeshPoint sectionMeshPoint(int i, int j) const;
    int32_t sectionFlags(int i) const;
    // Only existing sections take flags; other indices are ignored.
    void setSectionFlags(int i, int32_t flags);
    void clearSections() { m_sections.clear(); }

    const QVector<QVector3D> &projection() const { return m_projection; }
    void setProjection(const QVector<QVector3D> &projection) { m_projection = projection; }
    void rebuildProjection();

    MeshModel *owner() const { return m_owner; }
    void setOwner(MeshModel *owner, bool keepSections = false);
    void scale(const QVector3D &factors);

    int32_t firstIndex() const { return m_firstIndex; }
    void setFirstIndex(int32_t index) { m_firstIndex = index; }
    int32_t secondIndex() const { return m_secondIndex; }
    void setSecondIndex(int32_t index) { m_secondIndex = index; }

    // Section i is the geodesic path from corner i to the next; false (with
    // the sections cleared) at the first pair the model cannot join.
    bool computeSections(MeshModel *model);
    bool snapPointsToSections(MeshModel *model);

    // Whether section i of this contour crosses any section of the others.
    bool crosses(int i, const MeshContour &other) const;
    bool crosses(int i, const QVector<MeshContour> &others) const;

    void write(QXmlStreamWriter &writer) const;

private:
    bool m_valid = false;
    int32_t m_orientation = NoOrientation;
    QVector<QVector3D> m_points;
    QVector<MeshContourSection> m_sections;
    QVector<QVector3D> m_projection;
    MeshModel *m_owner = nullptr;
    int32_t m_firstIndex = -1;
    int32_t m_secondIndex = -1;
};

void writeContour(const MeshContour &contour, QXmlStreamWriter &writer);
MeshContour readContour(const QDomElement &element);

// Whether two geodesic paths on one surface meet: at a shared vertex, or by
// segments that cross inside a shared face (mesh may be null: vertices only).
bool sectionsCross(const MeshContourSection &a, const MeshContourSection &b, const TriangleMesh *mesh);

struct MeshContourRegion
{
    bool removed = false;
    double measure = 0.0;
    QVector<int32_t> contours;
};

struct MeshContourSet
{
    QVector<MeshContour> contours;
    QVector<MeshContourRegion> regions;
    QVector<int32_t> faceRegions;
};
