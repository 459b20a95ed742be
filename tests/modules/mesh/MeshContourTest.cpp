/*
 * Checks closed contours on triangle meshes, from editing and XML to cutting the mesh along them.
 * A contour holds corner points; computeSections joins each corner to the next, and the last to
 * the first, by a shortest path over a model's surface. Those sections feed the crossing tests,
 * the snapping of points and createSectionModel, which also wants the contour valid and gives a
 * derived model of the cut mesh. The derived model depends on its base: it empties when the base
 * reports a change, and it is drawn in the order of the base's faces. Flat squares and unit cubes
 * serve as surfaces because their distances and areas are known exactly.
 */
#include "DerivedMeshModel.h"
#include "MeshContour.h"
#include "MeshModel.h"
#include "MeshTestMeshes.h"
#include "MeshViewModel.h"

#include "GeodesicMeshes.h"
#include "log.h"
#include "meshsection.h"

#include <QDomDocument>
#include <QSignalSpy>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// Silences the geometry library for one scope. The constructor stores the global before clearing
// it and the destructor puts it back, so a test that returns early on a failed ASSERT leaves the
// setting as it found it.
struct Quiet
{
    Quiet() : saved(geometryVerbose) { geometryVerbose = 0; }
    ~Quiet() { geometryVerbose = saved; }
    int saved;
};

QSharedPointer<MeshModel> modelOf(const geodesic_fixtures::Mesh &fixture)
{
    QSharedPointer<MeshModel> model(new MeshModel);
    model->setMesh(makeMesh(fixture.positions, fixture.triangles), {});
    return model;
}

QString written(const MeshContour &contour)
{
    QString text;
    QXmlStreamWriter writer(&text);
    writeContour(contour, writer);
    return text;
}

// The caller supplies the document so that the tree outlives this call together with the returned
// element.
QDomElement parsed(const QString &text, QDomDocument &document)
{
    document.setContent(text);
    return document.documentElement();
}

MeshContour contourOf(const QVector<QVector3D> &points)
{
    MeshContour contour;
    for (const QVector3D &p : points)
        contour.appendPoint(p);
    return contour;
}

// Around the unit cube at height 0.3, counter-clockwise seen from above.
MeshContour cubeBelt()
{
    return contourOf({{0.5f, 0.0f, 0.3f}, {1.0f, 0.5f, 0.3f}, {0.5f, 1.0f, 0.3f}, {0.0f, 0.5f, 0.3f}});
}

// Sums the straight pieces between neighbouring points; a section of one point or none has length
// 0.
double length(const MeshContourSection &section)
{
    double sum = 0.0;
    for (int j = 1; j < section.points.size(); ++j) {
        const MeshPoint &a = section.points[j - 1], &b = section.points[j];
        sum += std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
    }
    return sum;
}

// Leaves z and edge at MeshPoint's defaults, which is enough for the flat mesh in
// CrossingSections. A node of -1 means that the point is not on a vertex.
MeshPoint meshPoint(double x, double y, int32_t node, int32_t triangle)
{
    MeshPoint p;
    p.x = x;
    p.y = y;
    p.node = node;
    p.triangle = triangle;
    return p;
}

} // namespace

TEST(MeshContourTest, PointEditsAndXmlForm)
{
    MeshContour four = contourOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    four.computeSections(nullptr);
    EXPECT_EQ(four.sectionCount(), 0);
    MeshContour three = contourOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    // Three points are the least a contour keeps, so the removal is refused and the count stays.
    // The refusals on the four-point contour come from the index instead: 0 to 3 are valid there.
    EXPECT_FALSE(three.removePoint(1));
    EXPECT_EQ(three.pointCount(), 3);
    EXPECT_FALSE(four.removePoint(4));
    EXPECT_FALSE(four.removePoint(-1));
    EXPECT_FALSE(four.setPoint(4, {}));

    // Sections come from a model; one for each corner of a square.
    Quiet quiet;
    QSharedPointer<MeshModel> model = modelOf(geodesic_fixtures::flatSquare(4, 1.0));
    ASSERT_TRUE(four.computeSections(model.data()));
    ASSERT_EQ(four.sectionCount(), 4);
    // Section 2 runs from point 2 to point 3. Removing point 1 merges sections 0 and 1 into one
    // from point 0 to point 2, so the old section 2 must turn up unchanged as section 1.
    const QVector3D secondStart = four.sectionPoint(2, 0);
    EXPECT_TRUE(four.removePoint(1));
    EXPECT_EQ(four.pointCount(), 3);
    ASSERT_EQ(four.sectionCount(), 3);
    EXPECT_EQ(four.sectionPoint(1, 0), secondStart);
    EXPECT_EQ(four.sectionPointCount(7), 0);
    four.setSectionFlags(7, 5); // nothing to write to
    four.setSectionFlags(0, 5);
    EXPECT_EQ(four.sectionFlags(0), 5);
    EXPECT_EQ(four.sectionFlags(7), 0);

    // A valid contour writes its sections, an invalid one its projection.
    four.rebuildProjection();
    EXPECT_EQ(four.projection().size(), four.segmentCount());
    for (bool valid : {true, false}) {
        four.setValid(valid);
        QDomDocument document;
        const QDomElement contour = parsed(written(four), document);
        const QDomElement projection = contour.firstChildElement("projection");
        EXPECT_EQ(contour.attribute("valid"), valid ? "true" : "false");
        EXPECT_FALSE(contour.hasAttribute("orientation"));
        // elementsByTagName searches the whole subtree, so the points inside the projection are
        // taken off to leave the contour's own three corners.
        EXPECT_EQ(contour.elementsByTagName("point").size() - projection.elementsByTagName("point").size(), 3);
        if (valid) {
            EXPECT_EQ(projection.childNodes().size(), 3);
            const QDomElement first = projection.firstChildElement("section");
            // Only section 0 was given flags. A section whose flags are 0 writes no attribute, as
            // its neighbour shows.
            EXPECT_EQ(first.attribute("flags"), "5");
            EXPECT_FALSE(first.nextSiblingElement("section").hasAttribute("flags"));
            EXPECT_TRUE(first.firstChildElement("point").hasAttribute("triangle"));
        } else {
            EXPECT_TRUE(projection.firstChildElement("section").isNull());
            EXPECT_EQ(projection.childNodes().size(), four.projection().size());
        }
    }
}

TEST(MeshContourTest, ReadsWordsInAnyCaseAndPointsToSixDigits)
{
    // Case does not matter, but the word does: "yes" is not true, and an unknown orientation reads
    // as none.
    const struct
    {
        const char *attributes;
        bool valid;
        int orientation;
    } cases[] = {
        {"valid=\"TRUE\" orientation=\"Forward\"", true, MeshContour::Forward},
        {"valid=\"true\" orientation=\"BACKWARD\"", true, MeshContour::Backward},
        {"valid=\"yes\" orientation=\"sideways\"", false, MeshContour::NoOrientation},
        {"", false, MeshContour::NoOrientation},
    };
    for (const auto &c : cases) {
        QDomDocument document;
        // The point with x = 9 belongs to the projection and must not become a corner, which
        // leaves two. In the first corner "abc" and the absent z both read as 0.
        const MeshContour contour = readContour(
            parsed(QString("<contour %1><point x=\"1\" y=\"abc\"/><projection><point x=\"9\"/></projection>"
                           "<point x=\"2\" y=\"3\" z=\"4\"/></contour>")
                       .arg(c.attributes),
                   document));
        EXPECT_EQ(contour.isValid(), c.valid) << c.attributes;
        EXPECT_EQ(contour.orientation(), c.orientation) << c.attributes;
        ASSERT_EQ(contour.pointCount(), 2);
        EXPECT_EQ(contour.point(0), QVector3D(1, 0, 0));
        EXPECT_EQ(contour.point(1), QVector3D(2, 3, 4));
    }

    MeshContour contour = contourOf({{0.123456789f, -98765.4321f, 1e-7f}, {3.0f, 2.0f, 1.0f}, {7.25f, 0, 0}});
    contour.setOrientation(MeshContour::Backward);
    // Reversing turns Backward into Forward, so the orientation checked below is the reversed one,
    // read back from the XML.
    contour.reverseOrientation();
    QDomDocument document;
    const MeshContour back = readContour(parsed(written(contour), document));
    EXPECT_EQ(back.orientation(), MeshContour::Forward);
    ASSERT_EQ(back.pointCount(), 3);
    // The tolerance is relative because the digits are significant ones, not decimals: -98765.43
    // written as -98765.4 is off by 0.03, well within the 0.99 allowed. For a coordinate of 0 the
    // tolerance is 0 too, so zeros must come back exactly.
    for (int i = 0; i < 3; ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(back.point(i)[a], contour.point(i)[a], 1e-5 * std::abs(contour.point(i)[a]));

    // Indices only when set; missing ones read as -1.
    MeshPoint bare;
    bare.x = 1.5;
    MeshPoint full = bare;
    full.node = 3;
    // Index 0 is a real edge and has to be written; a writer that tested for non-zero would lose
    // it.
    full.edge = 0;
    full.triangle = 12;
    for (const MeshPoint &p : {bare, full}) {
        QString text;
        QXmlStreamWriter writer(&text);
        writeMeshPoint(p, writer);
        QDomDocument pointDocument;
        const QDomElement element = parsed(text, pointDocument);
        // Three attributes for the coordinates, and three more for node, edge and triangle when
        // they are set.
        EXPECT_EQ(element.attributes().size(), p.node < 0 ? 3 : 6);
        const MeshPoint read = readMeshPoint(element);
        EXPECT_EQ(read.x, 1.5);
        EXPECT_EQ(read.node, p.node);
        EXPECT_EQ(read.edge, p.edge);
        EXPECT_EQ(read.triangle, p.triangle);
    }
}

TEST(MeshContourTest, BadContourXmlGivesAContour)
{
    // What counts is the root element's own attributes and direct children. In the second text the
    // inner point is nested in another point, in the third valid="true" sits on a child of the
    // root, and in the fourth the point lies in the projection, so none is valid and none has more
    // than one corner.
    for (const char *text : {"<contour/>", "<contour valid=\"\"><point><point x=\"1\"/></point></contour>",
                             "<other><contour valid=\"true\"/><point x=\"nan\" y=\"1e999\"/></other>",
                             "<contour><projection><section><point node=\"-4\"/></section></projection></contour>"}) {
        QDomDocument document;
        const MeshContour contour = readContour(parsed(text, document));
        EXPECT_FALSE(contour.isValid()) << text;
        EXPECT_LE(contour.pointCount(), 1) << text;
    }
    QDomDocument document;
    EXPECT_EQ(readContour(QDomElement()).pointCount(), 0);
    // A negative node reads as -1, the same as a missing one, so later code has a single value for
    // "not on a vertex".
    EXPECT_EQ(readMeshPoint(parsed("<point node=\"-4\" edge=\"x\" triangle=\"2.5\"/>", document)).node, -1);
}

TEST(MeshContourTest, GeodesicSlotsOnAFlatSquareAreStraight)
{
    Quiet quiet;
    QSharedPointer<MeshModel> model = modelOf(geodesic_fixtures::flatSquare(32, 1.0));
    const double source[3] = {0.3141, 0.2718, 0.0};
    ASSERT_TRUE(model->computeGeodesic(2, source));
    const TriangleMesh *mesh = model->mesh().data();
    // On a flat square the shortest path is a straight line, so the distance at each vertex has to
    // equal the plain planar one, about 1e-9 apart at most.
    for (int32_t v = 0; v < mesh->vertexCount; ++v) {
        const double *p = mesh->vertices[v].position;
        ASSERT_NEAR(model->geodesicDistance(2, v), std::hypot(p[0] - source[0], p[1] - source[1]), 1e-9) << v;
    }
    const double target[3] = {0.9, 0.8, 0.0};
    // The offsets are 0.5859 and 0.5282, which gives about 0.7888. The distance to the point and
    // the length of the path are both held to it.
    const double straight = std::hypot(target[0] - source[0], target[1] - source[1]);
    EXPECT_NEAR(model->geodesicDistanceToPoint(2, target, -1), straight, 1e-9);
    const QVector<MeshPoint> path = model->geodesicPath(2, target);
    ASSERT_GE(path.size(), 2);
    EXPECT_NEAR(path.first().x, source[0], 1e-12);
    EXPECT_NEAR(path.last().x, target[0], 1e-12);
    MeshContourSection section;
    section.points = path;
    EXPECT_NEAR(length(section), straight, 1e-9);
    for (const MeshPoint &p : path) {
        // On the line through source and target, each on one edge or vertex.
        const double cross = (p.x - source[0]) * (target[1] - source[1]) - (p.y - source[1]) * (target[0] - source[0]);
        // The cross product is the point's distance from the line times the line's length of
        // 0.7888, so 1e-9 here allows about 1.3e-9 of sideways drift.
        EXPECT_NEAR(cross, 0.0, 1e-9);
        EXPECT_LT(p.triangle, mesh->faceCount);
    }
    // The two ends are left out: source and target may lie inside a triangle, with neither a node
    // nor an edge.
    for (int j = 1; j + 1 < path.size(); ++j)
        EXPECT_TRUE(path[j].node >= 0 || (path[j].edge >= 0 && path[j].edge < mesh->edgeCount)) << j;

    // Missing slots, vertices outside, models without surface.
    for (int slot : {-1, 0, 1, 3})
        EXPECT_EQ(model->geodesicDistance(slot, 0), -1.0) << slot;
    // Valid vertices are 0 to vertexCount - 1, so these are the first index beyond either end. -1
    // cannot be mistaken for a distance.
    for (int32_t v : {-1, mesh->vertexCount})
        EXPECT_EQ(model->geodesicDistance(2, v), -1.0);
    EXPECT_EQ(model->geodesicDistanceToPoint(3, target, -1), -1.0);
    EXPECT_TRUE(model->geodesicPath(0, target).isEmpty());
    EXPECT_TRUE(model->geodesicPath(5, target).isEmpty());
    // The further points are the library's targets: the run reaches them
    // (and may stop there), at their straight distances.
    const QVector<QVector3D> further = {{0.5f, 0.5f, 0.0f}, {0.1f, 0.9f, 0.0f}};
    // Fills slot 1 and leaves slot 2 as it was; each slot is asked for by its own number.
    ASSERT_TRUE(model->computeGeodesic(1, source, further));
    for (const QVector3D &p : further) {
        const double point[3] = {p.x(), p.y(), p.z()};
        EXPECT_NEAR(model->geodesicDistanceToPoint(1, point, -1), std::hypot(point[0] - source[0], point[1] - source[1]),
                    1e-9);
    }
    MeshModel empty;
    EXPECT_FALSE(empty.computeGeodesic(0, source));
    EXPECT_TRUE(empty.geodesicPath(0, target).isEmpty());
    EXPECT_FALSE(contourOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}).computeSections(&empty));
}

TEST(MeshContourTest, SectionsAroundACubeUnfoldToItsSides)
{
    Quiet quiet;
    QSharedPointer<MeshModel> model = modelOf(geodesic_fixtures::unitCube(16));
    MeshContour belt = cubeBelt();
    ASSERT_TRUE(belt.computeSections(model.data()));
    ASSERT_EQ(belt.sectionCount(), 4);
    for (int i = 0; i < 4; ++i) {
        // Neighbouring corners are the middles of adjacent sides: from (0.5, 0) to (1, 0.5) the
        // path runs 0.5 to the cube's edge and 0.5 beyond it. Unfolded that is a straight line of
        // length 1, whereas a line through the cube would give 0.71.
        EXPECT_NEAR(length(belt.sections()[i]), 1.0, 1e-9) << i;
        // Compared with the float's own value, since 0.3f is about 1.2e-8 above 0.3 and would miss
        // the 1e-9 tolerance.
        for (const MeshPoint &p : belt.sections()[i].points)
            EXPECT_NEAR(p.z, double(0.3f), 1e-9) << i;
        EXPECT_NEAR((belt.sectionPoint(i, 0) - belt.point(i)).length(), 0.0, 1e-6);
        // The modulo closes the belt: section 3 ends at point 0.
        EXPECT_NEAR((belt.sectionPoint(i, belt.sectionPointCount(i) - 1) - belt.point((i + 1) % 4)).length(), 0.0,
                    1e-6);
    }

    MeshContour moved = belt;
    moved.setPoint(0, {0.5f, -0.2f, 0.3f}); // off the surface: snapped onto it
    // The contour has no owner yet, and snapping works only with the model that owns it. The same
    // rule refuses the other cube further down, although the contour has sections by then.
    EXPECT_FALSE(moved.snapPointsToSections(model.data()));
    moved.setOwner(model.data());
    ASSERT_TRUE(moved.snapPointsToSections(model.data()));
    // Exact equality holds because each corner is replaced by the start of its section, not by a
    // nearby point computed separately.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(moved.point(i), moved.sectionPoint(i, 0));
    EXPECT_NEAR((moved.point(0) - QVector3D(0.5f, 0.0f, 0.3f)).length(), 0.0, 1e-6);
    QSharedPointer<MeshModel> other = modelOf(geodesic_fixtures::unitCube(2));
    EXPECT_FALSE(moved.snapPointsToSections(other.data()));

    moved.scale({2, 2, 2});
    // Scaling moves the corners away from the surface the sections were computed on, so the
    // sections are dropped and must be computed again.
    EXPECT_EQ(moved.sectionCount(), 0);
    EXPECT_EQ(moved.point(1), belt.point(1) * 2);
}

TEST(MeshContourTest, CrossingSections)
{
    // Two triangles of the unit square: 0 (0,0) (1,0) (1,1), 1 (0,0) (1,1) (0,1).
    QSharedPointer<TriangleMesh> mesh = makeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3});
    MeshContourSection diagonal, across, apart, touching, single;
    diagonal.points = {meshPoint(0.2, 0.1, -1, 0), meshPoint(0.9, 0.5, -1, 0)};
    across.points = {meshPoint(0.8, 0.1, -1, 0), meshPoint(0.6, 0.5, -1, 0)};
    apart.points = {meshPoint(0.9, 0.1, -1, 0), meshPoint(0.95, 0.2, -1, 0)};
    touching.points = {meshPoint(0.3, 0.5, -1, 1), meshPoint(0.0, 1.0, 3, 1)};
    single.points = {meshPoint(0.0, 1.0, 3, 1)};
    MeshContourSection cornerToo = apart;
    cornerToo.points.append(meshPoint(0.0, 1.0, 3, 0));
    // diagonal and across meet inside triangle 0, near (0.667, 0.367). touching and cornerToo have
    // no triangle in common but share vertex 3, which counts as a crossing. single lies on that
    // vertex too, yet one point makes no piece of line and crosses nothing.
    const struct
    {
        const MeshContourSection &a, &b;
        bool cross;
    } cases[] = {
        {diagonal, across, true},  {diagonal, apart, false},  {touching, cornerToo, true},
        {touching, diagonal, false}, {single, cornerToo, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(sectionsCross(c.a, c.b, mesh.data()), c.cross);
        // The answer must not depend on which section comes first.
        EXPECT_EQ(sectionsCross(c.b, c.a, mesh.data()), c.cross);
    }

    // Through the contours' owner, on a real surface.
    Quiet quiet;
    QSharedPointer<MeshModel> model = modelOf(geodesic_fixtures::flatSquare(8, 1.0));
    MeshContour a = contourOf({{0.1f, 0.1f, 0}, {0.9f, 0.9f, 0}, {0.1f, 0.9f, 0}});
    MeshContour b = contourOf({{0.9f, 0.15f, 0}, {0.15f, 0.8f, 0}, {0.9f, 0.8f, 0}});
    MeshContour far = contourOf({{0.6f, 0.1f, 0}, {0.9f, 0.1f, 0}, {0.9f, 0.3f, 0}});
    // Goes through pointers so that the contours themselves get the owner and sections, not
    // copies. crosses reaches the mesh through the owner.
    for (MeshContour *c : {&a, &b, &far}) {
        c->setOwner(model.data());
        ASSERT_TRUE(c->computeSections(model.data()));
    }
    EXPECT_TRUE(a.crosses(0, b));
    // The list form is true once one contour in it is crossed: section 0 of b meets section 0 of a
    // near (0.498, 0.498).
    EXPECT_TRUE(b.crosses(0, QVector<MeshContour>{far, a}));
    EXPECT_FALSE(a.crosses(0, far));
    EXPECT_FALSE(a.crosses(9, b));
}

TEST(MeshContourTest, SectionModelRemovesOneSideOfTheBelt)
{
    Quiet quiet;
    QSharedPointer<MeshModel> model = modelOf(geodesic_fixtures::unitCube(16));
    model->setName("cube");
    MeshContour belt = cubeBelt();
    belt.setOwner(model.data());
    ASSERT_TRUE(belt.computeSections(model.data()));
    EXPECT_FALSE(model->createSectionModel({belt}, 8)); // not valid: nothing to cut
    belt.setValid(true);
    EXPECT_FALSE(MeshModel().createSectionModel({belt}, 8));
    // Sections of a finer surface name vertices and edges a coarse one does
    // not have; a contour read from XML has no sections at all.
    EXPECT_FALSE(modelOf(geodesic_fixtures::unitCube(2))->createSectionModel({belt}, 8));
    MeshContour strange = contourOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    // Marked valid so that the missing sections alone make the cut fail, not the contour's state.
    strange.setValid(true);
    QDomDocument document;
    EXPECT_FALSE(model->createSectionModel({readContour(parsed(written(strange), document))}, 8));

    // The belt at height 0.3 leaves 1 + 4 * 0.3 = 2.2 of the cube's area below it and 1 + 4 * 0.7
    // = 3.8 above. Forward removes the side left of the direction of travel as seen from outside,
    // here the upper one, and Backward the other. With no orientation the smaller part goes.
    const struct
    {
        int orientation;
        double removed;
    } cases[] = {{MeshContour::NoOrientation, 2.2}, {MeshContour::Forward, 3.8}, {MeshContour::Backward, 2.2}};
    // The corners are single-precision points: the belt lies at 0.3f.
    const double shift = 4.0 * (double(0.3f) - 0.3);
    for (const auto &c : cases) {
        belt.setOrientation(c.orientation);
        QSharedPointer<DerivedMeshModel> derived = model->createSectionModel({belt}, 8);
        ASSERT_TRUE(derived) << c.orientation;
        EXPECT_EQ(derived->name(), "cube");
        const MeshContourSet &set = derived->contours();
        // One closed belt splits the surface in two, and both regions name contour 0 as their
        // border.
        ASSERT_EQ(set.regions.size(), 2);
        double removed = 0.0, total = 0.0;
        for (const MeshContourRegion &region : set.regions) {
            total += region.measure;
            if (region.removed)
                removed += region.measure;
            EXPECT_EQ(region.contours, QVector<int32_t>{0});
        }
        EXPECT_NEAR(total, 6.0, 1e-9);
        // The shift is about 4.8e-8, well above the tolerance. The lower part gains it and the
        // upper part loses it, hence the two signs.
        EXPECT_NEAR(removed, c.removed + (c.removed < 3.0 ? shift : -shift), 1e-9) << c.orientation;
        const int32_t faceCount = derived->section()->faceCount();
        EXPECT_EQ(derived->triangleCount(), faceCount);
        EXPECT_EQ(derived->mesh()->faceCount, faceCount);
        const int32_t *flags = derived->sectionFlags();
        ASSERT_TRUE(flags);
        int marked = 0;
        for (int32_t f = 0; f < faceCount; ++f) {
            // 8 is the flag value handed to createSectionModel. faceRegions leads from a cut face
            // to its region, and the flag has to agree with that region's removed state.
            EXPECT_EQ(flags[f] == 8, set.regions[set.faceRegions[f]].removed);
            marked += flags[f] == 8;
        }
        EXPECT_GT(marked, 0);
        EXPECT_LT(marked, faceCount);
        // Every cut face belongs to the group of the face it came from.
        const int32_t baseFaces = model->mesh()->faceCount;
        int grouped = 0;
        // The group sizes add up to the cut's face count when no face is lost or listed twice.
        // baseFaces itself is one past the last group and gives an empty one.
        for (int32_t f = 0; f < baseFaces; ++f)
            grouped += derived->sectionGroup(f).size();
        EXPECT_EQ(grouped, faceCount);
        EXPECT_TRUE(derived->sectionGroup(baseFaces).isEmpty());
        // New vertices take unit normals of the side they were cut from.
        const TriangleMesh *cut = derived->mesh().data();
        // The vertices made by the cut follow the base's own, so the loop starts at the base's
        // vertex count.
        for (int32_t v = model->mesh()->vertexCount; v < cut->vertexCount; ++v) {
            const double *n = cut->vertices[v].normal;
            EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-9);
        }
    }
}

TEST(MeshContourTest, DerivedModelEmptiesWhenItsBaseChanges)
{
    Quiet quiet;
    QSharedPointer<MeshModel> model = modelOf(geodesic_fixtures::unitCube(8));
    MeshContour belt = cubeBelt();
    belt.setValid(true);
    ASSERT_TRUE(belt.computeSections(model.data()));
    QSharedPointer<DerivedMeshModel> derived = model->createSectionModel({belt}, 1);
    ASSERT_TRUE(derived);
    derived->setBaseMeshModel(model);
    // A tree from createBspTree has to go back through freeBspTree, so the shared pointer is given
    // that as its deleter.
    derived->setBaseSection({}, QSharedPointer<BspTree>(createBspTree(0, 0, 0), freeBspTree));
    // These must be set beforehand, or finding them empty after the change would prove nothing.
    ASSERT_TRUE(derived->polygonMesh());
    ASSERT_TRUE(derived->sectionIndex());
    MeshViewModel view(derived);
    ASSERT_GT(view.triangleCount(), 0);
    QSignalSpy changed(derived.data(), &MeshModel::meshChanged);

    // The signal alone is enough: the base keeps its mesh, yet the derived model drops its mesh,
    // tree, section and index, and the view on it empties as well.
    model->notifyMeshChanged();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(derived->mesh());
    EXPECT_FALSE(derived->polygonMesh());
    EXPECT_FALSE(derived->section());
    EXPECT_FALSE(derived->sectionIndex());
    EXPECT_EQ(derived->triangleCount(), 0);
    EXPECT_EQ(view.triangleCount(), 0);
    EXPECT_EQ(view.lineCount(), 0);

    // Replaced base: the old one no longer reaches the derived model.
    QSharedPointer<MeshModel> next = modelOf(geodesic_fixtures::unitCube(2));
    derived->setBaseMeshModel(next);
    model->notifyMeshChanged();
    // Still 1, so neither the change of base nor the old base's signal reached the derived model's
    // listeners.
    EXPECT_EQ(changed.count(), 1);

    // A cut without faces leaves the bounds alone.
    QSharedPointer<MeshSectionResult> empty(new MeshSectionResult);
    empty->mesh = sharedTriangleMesh(createMeshFromArrays(1, nullptr, 0, 0, nullptr, 0, 0, nullptr, 0));
    DerivedMeshModel blank(empty);
    // Left uninitialised, so the zeros checked below must be written by bounds itself.
    double bounds[6];
    blank.bounds(bounds);
    for (double b : bounds)
        EXPECT_EQ(b, 0.0);
    EXPECT_EQ(blank.triangleCount(), 0);
    EXPECT_FALSE(blank.sectionFlags());
}

// The view model draws a derived model's cut faces group by group in the
// order of the base faces they came from.
TEST(MeshContourTest, DerivedModelDrawsEveryCutFaceOnceBackToFront)
{
    Quiet quiet;
    QSharedPointer<MeshModel> model = modelOf(geodesic_fixtures::unitCube(4));
    MeshContour belt = cubeBelt();
    belt.setValid(true);
    ASSERT_TRUE(belt.computeSections(model.data()));
    QSharedPointer<DerivedMeshModel> derived = model->createSectionModel({belt}, 1);
    ASSERT_TRUE(derived);
    // The tree belongs to the base and orders the base's faces; the cut faces follow through their
    // groups.
    QSharedPointer<BspTree> tree = model->ensurePolygonMesh(false);
    ASSERT_TRUE(tree);
    derived->setBaseSection({}, tree);
    MeshViewModel view(derived);
    const double eye[3] = {3.0, -2.0, 4.0};
    ASSERT_TRUE(view.orderForEye(eye[0], eye[1], eye[2]));
    const TriangleMesh *cut = derived->mesh().data();
    // The tree may have split a base face into several pieces, but the cut faces of its group must
    // still be drawn once, not once for each piece.
    ASSERT_EQ(view.orderedTriangleCount(), cut->faceCount);
    std::vector<int> seen(size_t(cut->faceCount), 0);
    for (int t = 0; t < view.orderedTriangleCount(); ++t) {
        const unsigned int face = view.orderedPolygonIds()[t];
        // Asserted rather than expected, because face is used as an index into seen on the next
        // line.
        ASSERT_LT(face, unsigned(cut->faceCount));
        ++seen[face];
        // Corners keep the order they have in the mesh, so the winding survives the sorting.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(view.orderedIndices()[3 * t + k], unsigned(cut->faces[face].v[k]));
    }
    // Counts the faces seen exactly once; together with the total above this rules out both gaps
    // and repeats.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), cut->faceCount);
    for (int32_t v = 0; v < cut->vertexCount; ++v)
        EXPECT_EQ(view.orderedPositions()[3 * v + 2], cut->vertices[v].position[2]);
    // Measured at the triangle's first corner, looked up through the ordered indices.
    const auto distance = [&](int t) {
        const double *p = &view.orderedPositions()[3 * view.orderedIndices()[3 * t]];
        return std::hypot(p[0] - eye[0], p[1] - eye[1], p[2] - eye[2]);
    };
    // The cube's corners lie between about 4.12 and 5.83 from the eye, at (1, 0, 1) and (0, 1, 0).
    // The first triangle drawn must be farther than the last; the order in between is not checked.
    EXPECT_GT(distance(0), distance(view.orderedTriangleCount() - 1));
}
