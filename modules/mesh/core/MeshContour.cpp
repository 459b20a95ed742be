/*
 * Holds a closed contour on a surface as corners, as geodesic sections joining them and as a flat
 * list of projected points, and converts it to and from XML. The corners are the source:
 * computeSections derives one section per corner from a model, and rebuildProjection flattens the
 * sections, so it has to run after them. The crossing tests work on sections and need the owner's
 * mesh to look inside faces. Writing stores the sections of a valid contour and the projection of
 * an invalid one, while reading takes back corners, validity and orientation.
 */
#include "MeshContour.h"

#include "GeometryHelpers.h"
#include "MeshModel.h"

#include "primitives.h"
#include "trianglemesh.h"

#include <QDomElement>
#include <QXmlStreamWriter>

namespace {

// Six significant digits are kept, so 123.456789 is written as 123.457 and a point read back can
// differ slightly from the one written.
QString number(double value)
{
    return QString::number(value, 'g', 6);
}

// A missing, malformed or negative attribute gives -1, the value for no index.
int32_t readIndex(const QDomElement &element, const QString &name)
{
    bool ok = false;
    const int value = element.attribute(name).toInt(&ok);
    return ok && value >= 0 ? value : -1;
}

// Face f's corners, or false for a face the mesh cannot resolve.
bool faceCorners(const TriangleMesh *mesh, int32_t f, const double **corners)
{
    // The pointers lead into the mesh's own vertex array and hold only as long as it does. After a
    // false result some of them may already be set.
    if (!mesh || f < 0 || f >= mesh->faceCount)
        return false;
    for (int k = 0; k < 3; ++k) {
        const int32_t v = mesh->faces[f].v[k];
        if (v < 0 || v >= mesh->vertexCount)
            return false;
        corners[k] = mesh->vertices[v].position;
    }
    return true;
}

// Gives the point's coordinates along the frame's first two axes, measured from the origin; the
// third axis is dropped. With the unit axes as frame and origin (1, 0, 0), the point (3, 2, 5)
// becomes (2, 2).
void toFrame(const double *frame, const double *origin, const MeshPoint &p, double *out)
{
    const double d[3] = {p.x - origin[0], p.y - origin[1], p.z - origin[2]};
    out[0] = frame[0] * d[0] + frame[1] * d[1] + frame[2] * d[2];
    out[1] = frame[3] * d[0] + frame[4] * d[1] + frame[5] * d[2];
}

} // namespace

void writeMeshPoint(const MeshPoint &point, QXmlStreamWriter &writer)
{
    writer.writeStartElement(QStringLiteral("point"));
    writer.writeAttribute(QStringLiteral("x"), number(point.x));
    writer.writeAttribute(QStringLiteral("y"), number(point.y));
    writer.writeAttribute(QStringLiteral("z"), number(point.z));
    // Negative indices are left out, and readIndex turns the missing attribute into -1 again.
    if (point.node >= 0)
        writer.writeAttribute(QStringLiteral("node"), QString::number(point.node));
    if (point.edge >= 0)
        writer.writeAttribute(QStringLiteral("edge"), QString::number(point.edge));
    if (point.triangle >= 0)
        writer.writeAttribute(QStringLiteral("triangle"), QString::number(point.triangle));
    writer.writeEndElement();
}

// A missing or unreadable coordinate becomes 0; no error is reported.
MeshPoint readMeshPoint(const QDomElement &element)
{
    MeshPoint point;
    point.x = element.attribute(QStringLiteral("x")).toDouble();
    point.y = element.attribute(QStringLiteral("y")).toDouble();
    point.z = element.attribute(QStringLiteral("z")).toDouble();
    point.node = readIndex(element, QStringLiteral("node"));
    point.edge = readIndex(element, QStringLiteral("edge"));
    point.triangle = readIndex(element, QStringLiteral("triangle"));
    return point;
}

// A contour without orientation stays without one.
void MeshContour::reverseOrientation()
{
    if (m_orientation == Forward)
        m_orientation = Backward;
    else if (m_orientation == Backward)
        m_orientation = Forward;
}

// The sections and the projection are not touched and describe the old corner until they are
// rebuilt.
bool MeshContour::setPoint(int i, const QVector3D &point)
{
    if (i < 0 || i >= m_points.size())
        return false;
    m_points[i] = point;
    return true;
}

bool MeshContour::removePoint(int i)
{
    if (i < 0 || i >= m_points.size() || m_points.size() == 3)
        return false;
    m_points.remove(i);
    if (i < m_sections.size())
        m_sections.remove(i);
    return true;
}

int MeshContour::segmentCount() const
{
    int count = 0;
    // A path of n points has n - 1 segments, so sections of 4 and 3 points give 3 + 2 = 5. An
    // empty section is skipped because it would count as -1.
    for (const MeshContourSection &section : m_sections)
        if (!section.points.isEmpty())
            count += section.points.size() - 1;
    return count;
}

int MeshContour::sectionPointCount(int i) const
{
    return i >= 0 && i < m_sections.size() ? m_sections[i].points.size() : 0;
}

QVector3D MeshContour::sectionPoint(int i, int j) const
{
    return sectionMeshPoint(i, j).toVector3D();
}

MeshPoint MeshContour::sectionMeshPoint(int i, int j) const
{
    if (i < 0 || i >= m_sections.size())
        return MeshPoint();
    // An index j outside the section gives a default point: the origin, with node, edge and
    // triangle at -1.
    return m_sections[i].points.value(j);
}

int32_t MeshContour::sectionFlags(int i) const
{
    return i >= 0 && i < m_sections.size() ? m_sections[i].flags : 0;
}

void MeshContour::setSectionFlags(int i, int32_t flags)
{
    if (i >= 0 && i < m_sections.size())
        m_sections[i].flags = flags;
}

void MeshContour::rebuildProjection()
{
    m_projection.clear();
    // The loop starts at 1 because a section begins at the corner where the one before it ended;
    // the last section closes the ring. Sections of 4, 3 and 2 points give 3 + 2 + 1 = 6 points
    // without repeated corners.
    for (const MeshContourSection &section : m_sections)
        for (int j = 1; j < section.points.size(); ++j)
            m_projection.append(section.points[j].toVector3D());
}

// Section points carry vertex, edge and face numbers of one mesh, so they are dropped by default;
// keepSections suits a new owner with the same numbering.
void MeshContour::setOwner(MeshModel *owner, bool keepSections)
{
    m_owner = owner;
    if (!keepSections)
        m_sections.clear();
}

void MeshContour::scale(const QVector3D &factors)
{
    // Uneven factors can change which path is shortest, so the sections are dropped rather than
    // scaled. The corners and the projection are scaled per axis about the origin.
    m_sections.clear();
    for (QVector3D &p : m_points)
        p *= factors;
    for (QVector3D &p : m_projection)
        p *= factors;
}

bool MeshContour::computeSections(MeshModel *model)
{
    m_sections.clear();
    if (!model)
        return false;
    const int n = m_points.size();
    QVector<MeshContourSection> sections;
    for (int i = 0; i < n; ++i) {
        // The modulo closes the ring: three corners give the pairs 0-1, 1-2 and 2-0.
        const QVector3D from = m_points[i], to = m_points[(i + 1) % n];
        const double source[3] = {from.x(), from.y(), from.z()};
        // geodesicPath is given only the target, so the geodesic from this corner has to be
        // computed first, once per corner.
        if (!model->computeGeodesic(0, source))
            return false;
        const double target[3] = {to.x(), to.y(), to.z()};
        MeshContourSection section;
        section.points = model->geodesicPath(0, target);
        if (section.points.isEmpty())
            return false;
        sections.append(section);
    }
    // The sections are stored only once all pairs are joined, so a failure on the way leaves none
    // instead of a partial ring.
    m_sections = sections;
    return true;
}

bool MeshContour::snapPointsToSections(MeshModel *model)
{
    // Only the owner is accepted, since existing sections are reused below and belong to its
    // surface.
    if (!model || model != m_owner)
        return false;
    if (m_sections.isEmpty() && !computeSections(model))
        return false;
    // Section i starts at corner i, so its first point is that corner's place on the surface.
    for (int i = 0; i < m_points.size() && i < m_sections.size(); ++i)
        if (!m_sections[i].points.isEmpty())
            m_points[i] = m_sections[i].points.first().toVector3D();
    return true;
}

bool sectionsCross(const MeshContourSection &a, const MeshContourSection &b, const TriangleMesh *mesh)
{
    if (a.points.size() < 2 || b.points.size() < 2)
        return false;
    // The test for a node of 0 or more is needed: two points that lie on no vertex both hold -1
    // and would otherwise count as shared.
    for (const MeshPoint &p : a.points)
        for (const MeshPoint &q : b.points)
            if (p.node >= 0 && p.node == q.node)
                return true;
    // A path point carries the face of the segment that leaves it.
    for (int i = 1; i < a.points.size(); ++i) {
        const int32_t face = a.points[i - 1].triangle;
        const double *corners[3];
        if (!faceCorners(mesh, face, corners))
            continue;
        // Both segments lie in one face, so the test is done in that face's plane. A face for
        // which no frame can be built is skipped.
        double frame[9];
        if (!buildTriangleFrame(corners[0], corners[1], corners[2], frame))
            continue;
        double a0[2], a1[2];
        toFrame(frame, corners[0], a.points[i - 1], a0);
        toFrame(frame, corners[0], a.points[i], a1);
        for (int j = 1; j < b.points.size(); ++j) {
            // Face -1 cannot match here, because faceCorners has already turned it away for the
            // first path.
            if (b.points[j - 1].triangle != face)
                continue;
            double b0[2], b1[2], s = 0.0, t = 0.0;
            toFrame(frame, corners[0], b.points[j - 1], b0);
            toFrame(frame, corners[0], b.points[j], b1);
            // The test runs with the segments in both roles, and both runs have to report a hit.
            if (intersectSegments2D(a0, a1, b0, b1, &s) && intersectSegments2D(b0, b1, a0, a1, &t))
                return true;
        }
    }
    return false;
}

bool MeshContour::crosses(int i, const MeshContour &other) const
{
    if (i < 0 || i >= m_sections.size())
        return false;
    // This contour's owner supplies the mesh for both contours, so the other one has to lie on the
    // same surface. Without an owner only shared vertices count.
    const TriangleMesh *mesh = m_owner ? m_owner->mesh().data() : nullptr;
    for (const MeshContourSection &section : other.m_sections)
        if (sectionsCross(m_sections[i], section, mesh))
            return true;
    return false;
}

bool MeshContour::crosses(int i, const QVector<MeshContour> &others) const
{
    for (const MeshContour &other : others)
        if (crosses(i, other))
            return true;
    return false;
}

void MeshContour::write(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("contour"));
    writer.writeAttribute(QStringLiteral("valid"), m_valid ? QStringLiteral("true") : QStringLiteral("false"));
    if (m_orientation == Forward)
        writer.writeAttribute(QStringLiteral("orientation"), QStringLiteral("forward"));
    else if (m_orientation == Backward)
        writer.writeAttribute(QStringLiteral("orientation"), QStringLiteral("backward"));
    for (const QVector3D &p : m_points)
        writePoint3D(p, writer);
    writer.writeStartElement(QStringLiteral("projection"));
    // Sections keep their flags and the vertex, edge and face numbers of their points; the
    // projection has bare coordinates only.
    if (m_valid) {
        for (const MeshContourSection &section : m_sections) {
            writer.writeStartElement(QStringLiteral("section"));
            if (section.flags != 0)
                writer.writeAttribute(QStringLiteral("flags"), QString::number(section.flags));
            for (const MeshPoint &p : section.points)
                writeMeshPoint(p, writer);
            writer.writeEndElement();
        }
    } else {
        for (const QVector3D &p : m_projection)
            writePoint3D(p, writer);
    }
    writer.writeEndElement();
    writer.writeEndElement();
}

void writeContour(const MeshContour &contour, QXmlStreamWriter &writer)
{
    contour.write(writer);
}

MeshContour readContour(const QDomElement &element)
{
    MeshContour contour;
    // A missing attribute, or a value other than true in any letter case, makes the contour
    // invalid.
    contour.setValid(element.attribute(QStringLiteral("valid")).compare(QLatin1String("true"), Qt::CaseInsensitive)
                     == 0);
    const QString orientation = element.attribute(QStringLiteral("orientation"));
    if (orientation.compare(QLatin1String("forward"), Qt::CaseInsensitive) == 0)
        contour.setOrientation(MeshContour::Forward);
    else if (orientation.compare(QLatin1String("backward"), Qt::CaseInsensitive) == 0)
        contour.setOrientation(MeshContour::Backward);
    // Only direct children are visited, so the points nested inside the projection element are not
    // mistaken for corners. The contour comes back without sections, projection or owner;
    // computeSections can derive the sections from the corners.
    for (QDomElement child = element.firstChildElement(QStringLiteral("point")); !child.isNull();
         child = child.nextSiblingElement(QStringLiteral("point")))
        contour.appendPoint(readPoint3D(child));
    return contour;
}
