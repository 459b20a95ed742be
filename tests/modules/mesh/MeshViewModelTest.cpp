/*
 * Tests the view model that turns a mesh model into index, position and colour arrays for drawing.
 * Small hand-made meshes check the line, smooth and flat triangle arrays, the rule for when depth
 * sorting is needed, and the drawing order read from a BSP tree. Further tests follow the view
 * model through changes and destruction of its model, and show tetrahedral meshes by their
 * boundary. The ordered arrays are filled by orderForEye or orderForDirection, so one of these has
 * to run before they are read. The last test repeats the ordering on a bone surface from a CT data
 * set.
 */
#include "MeshBuilding.h"
#include "MeshGeometry.h"
#include "MeshModel.h"
#include "MeshTestMeshes.h"
#include "MeshViewModel.h"

#include "HeadBoneSurface.h"
#include "HeadCtData.h"
#include "bsptree.h"
#include "shell.h"
#include "tetramesh.h"
#include "voxelmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// The unit corner tetrahedron as a closed surface, faces facing out.
QSharedPointer<TriangleMesh> closedTetrahedron(const std::vector<int32_t> &extraFaces = {})
{
    // Four faces over four vertices; face 3, (1, 2, 3), is the slanted one. Extra faces go after
    // these, so indices 0 to 3 keep their meaning for the tests that flag them.
    std::vector<int32_t> faces = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    faces.insert(faces.end(), extraFaces.begin(), extraFaces.end());
    return makeMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, faces);
}

QSharedPointer<MeshModel> modelOf(const QSharedPointer<TriangleMesh> &mesh,
                                  const QSharedPointer<BspTree> &tree = {})
{
    QSharedPointer<MeshModel> model(new MeshModel);
    model->setMesh(mesh, tree);
    return model;
}

// Elements turned to the library's orientation (positive volume).
QSharedPointer<TetraMesh> tetraMesh(const std::vector<double> &nodes, std::vector<int32_t> elements)
{
    // Swapping two nodes reverses the sign of the volume and keeps its size. The elements come in
    // by value, so the caller's list stays as it was.
    for (size_t e = 0; e + 3 < elements.size(); e += 4) {
        const double *p[4];
        for (int k = 0; k < 4; ++k)
            p[k] = &nodes[3 * (size_t)elements[e + k]];
        if (scalarTripleProduct(p[0], p[1], p[2], p[3]) < 0)
            std::swap(elements[e + 1], elements[e + 2]);
    }
    return sharedTetraMesh(createTetraMesh(nodes.data(), 0, (int32_t)(nodes.size() / 3), elements.data(),
                                           (int32_t)(elements.size() / 4)));
}

std::vector<unsigned int> indices(const unsigned int *data, int count)
{
    return std::vector<unsigned int>(data, data + count);
}

} // namespace

TEST(MeshViewModelTest, ArraysFromTheMeshRecords)
{
    struct Case {
        const char *name;
        std::function<QSharedPointer<TriangleMesh>()> mesh;
        int lines, triangles, flat;
    };
    const Case cases[] = {
        {"closed: one line per edge", [] { return closedTetrahedron(); }, 6, 4, 0},
        // Two triangles of a square: five edges and four border sides.
        {"open: border sides added", [] { return makeMesh({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}); },
         9, 2, 0},
        {"edges flagged 1 or 4 give no line",
         [] {
             QSharedPointer<TriangleMesh> mesh = closedTetrahedron();
             mesh->edges[0].flags |= MeshEdgeDeleted;
             mesh->edges[3].flags |= 4;
             return mesh;
         },
         4, 4, 0},
        // The placeholder is stored with vertices -1 and no neighbours.
        {"placeholder face", [] { return closedTetrahedron({0, 0, 1}); }, 6, 4, 0},
        {"flat face",
         [] {
             QSharedPointer<TriangleMesh> mesh = closedTetrahedron();
             mesh->faces[3].flags |= MeshFaceNoNormal;
             return mesh;
         },
         6, 3, 1},
    };
    // Each case builds its mesh afresh, so flags set for one case do not reach another.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QSharedPointer<TriangleMesh> mesh = c.mesh();
        ASSERT_NE(mesh, nullptr);
        // The model needs a variable of its own: the view model does not keep it alive, and a
        // temporary would be gone before the arrays are read.
        QSharedPointer<MeshModel> model = modelOf(mesh);
        MeshViewModel view(model);
        EXPECT_EQ(view.drawnMesh(), mesh);
        EXPECT_EQ(view.edgeMesh(), mesh);
        EXPECT_EQ(view.lineCount(), c.lines);
        EXPECT_EQ(view.triangleCount(), c.triangles);
        EXPECT_EQ(view.flatTriangleCount(), c.flat);
        const std::vector<unsigned int> lines = indices(view.lineIndices(), view.lineIndexCount());
        // Guards against the placeholder's -1, which as an unsigned index would be 4294967295 and
        // point far outside the four vertices.
        EXPECT_TRUE(std::all_of(lines.begin(), lines.end(), [&](unsigned int v) { return v < 4u; }));
        const std::vector<unsigned int> triangles = indices(view.triangleIndices(), view.triangleIndexCount());
        EXPECT_TRUE(std::all_of(triangles.begin(), triangles.end(), [&](unsigned int v) { return v < 4u; }));
    }

    // The flat face (1, 2, 3) with its normal at each corner, and not among
    // the smooth triangles.
    QSharedPointer<TriangleMesh> mesh = cases[4].mesh();
    QSharedPointer<MeshModel> flatModel = modelOf(mesh);
    MeshViewModel view(flatModel);
    EXPECT_EQ(indices(view.triangleIndices(), view.triangleIndexCount()),
              (std::vector<unsigned int>{0, 2, 1, 0, 1, 3, 0, 3, 2}));
    // The edges (-1, 1, 0) and (-1, 0, 1) of the slanted face have the cross product (1, 1, 1), so
    // each component of the unit normal is 1/√3, about 0.577.
    const double s = 1.0 / std::sqrt(3.0);
    const std::vector<double> corners = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Flat triangles carry their own corners, three vertices of three coordinates, because a
    // normal shared between faces could not show them flat.
    for (int i = 0; i < 9; ++i) {
        EXPECT_DOUBLE_EQ(view.flatPositions()[i], corners[(size_t)i]);
        EXPECT_NEAR(view.flatNormals()[i], s, 1e-12);
    }

    // A separate edge mesh gives the lines, the model's mesh the triangles.
    QSharedPointer<MeshModel> model = modelOf(closedTetrahedron());
    QSharedPointer<TriangleMesh> square = cases[1].mesh();
    model->setEdgeMesh(square);
    model->notifyMeshChanged();
    // Nine lines come from the open square, five edges and four border sides, while the four
    // triangles still belong to the tetrahedron.
    MeshViewModel withEdges(model);
    EXPECT_EQ(withEdges.edgeMesh(), square);
    EXPECT_EQ(withEdges.lineCount(), 9);
    EXPECT_EQ(withEdges.triangleCount(), 4);
}

TEST(MeshViewModelTest, DepthOrderFollowsTheTranslucentColours)
{
    const unsigned char opaque[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};
    // Four bytes r, g, b, a for each vertex; only vertex 1 differs from the opaque set, with alpha
    // 200.
    const unsigned char oneTranslucent[16] = {255, 0, 0, 255, 0, 255, 0, 200, 0, 0, 255, 255, 9, 9, 9, 255};
    const uint32_t red = 0xff0000ffu;
    // A face colour of 0 stands for "use the fill colour", so face 1 becomes translucent whenever
    // the fill is.
    const uint32_t withDefault[4] = {red, 0, red, red};
    const uint32_t allOpaque[4] = {red, red, red, red};
    struct Case {
        const char *name;
        int fillAlpha;
        const unsigned char *vertexColors;
        const uint32_t *faceColors;
        bool expected;
    };
    // Vertex or face colours take the place of the fill. A fill alpha of 128 asks for sorting on
    // its own but not under opaque vertex colours, and one translucent vertex is enough even when
    // the fill is opaque.
    const Case cases[] = {
        {"translucent fill", 128, nullptr, nullptr, true},
        {"opaque vertex colours", 128, opaque, nullptr, false},
        {"face colour 0 takes the translucent fill", 100, nullptr, withDefault, true},
        {"opaque face colours", 100, nullptr, allOpaque, false},
        {"translucent vertex colour", 255, oneTranslucent, nullptr, true},
        {"opaque fill", 255, nullptr, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QSharedPointer<MeshModel> model = modelOf(closedTetrahedron());
        MeshViewModel view(model);
        view.setColor(QColor(255, 255, 255, c.fillAlpha));
        view.setVertexColors(c.vertexColors);
        view.setFaceColors(c.faceColors);
        EXPECT_EQ(view.needsDepthOrder(), c.expected);
    }

    // Packed r | g << 8 | b << 16 | a << 24; the single setter sizes the
    // array and ignores indices past the vertices.
    QSharedPointer<MeshModel> model = modelOf(closedTetrahedron());
    MeshViewModel view(model);
    view.setVertexColors(oneTranslucent);
    // Vertex 1 is (0, 255, 0, 200): 255 << 8 gives 0x0000ff00 and 200 << 24 gives 0xc8000000.
    EXPECT_EQ(view.vertexColors()[1], 0xc800ff00u);
    view.setVertexColors(nullptr);
    EXPECT_TRUE(view.vertexColors().empty());
    // The array was just emptied, so this call has to size it for all four vertices before it
    // writes entry 2. Index 4 is one past the end and must change nothing.
    view.setVertexColor(2, QColor(1, 2, 3, 4));
    view.setVertexColor(4, Qt::black);
    ASSERT_EQ(view.vertexColors().size(), 4u);
    EXPECT_EQ(view.vertexColors()[2], 0x04030201u);
    EXPECT_EQ(view.vertexColor(2), QColor(1, 2, 3, 4));
    EXPECT_FALSE(view.vertexColor(4).isValid());
    // Alpha 4 at vertex 2 makes the surface translucent.
    EXPECT_TRUE(view.needsDepthOrder());

    // Without a mesh the colour arrays are not taken.
    MeshViewModel empty;
    empty.setVertexColors(opaque);
    empty.setFaceColors(allOpaque);
    empty.setVertexColor(0, Qt::red);
    EXPECT_TRUE(empty.vertexColors().empty());
    EXPECT_TRUE(empty.faceColors().empty());
    EXPECT_FALSE(empty.needsDepthOrder());
}

TEST(MeshViewModelTest, PolygonOrderBecomesTriangleFans)
{
    // Three polygons on a chain of planes: a quadrilateral (source 7) on
    // z = 0, a two-point piece (8) behind it on the negative side, and a
    // triangle (9) on z = 1.
    const double points[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, -1, 1, 0, -1, 0, 0, 1, 1, 0, 1, 0, 1, 1};
    QSharedPointer<BspTree> tree = sharedBspTree(createBspTree(16, 4, 4));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(addBspPolygonPoints(tree.data(), points, nullptr, 24, 9), 0);
    struct Polygon {
        int32_t source;
        std::vector<int32_t> points;
        double z;
    };
    const Polygon polygons[] = {{7, {0, 1, 2, 3}, 0.0}, {8, {4, 5}, -1.0}, {9, {6, 7, 8}, 1.0}};
    int32_t nodes[3];
    for (int i = 0; i < 3; ++i) {
        const int32_t handle = allocBspPolygon(tree.data(), (int32_t)polygons[i].points.size());
        ASSERT_GE(handle, 0);
        // The record holds two header entries and the source id before the point indices, which
        // start at entry 3. Entry 1 goes into the node as polygonIndex.
        int32_t *record = bspPolygonRecord(tree.data(), handle);
        record[2] = polygons[i].source;
        std::copy(polygons[i].points.begin(), polygons[i].points.end(), record + 3);
        // Normal (0, 0, 1) and offset z, so the positive side of each plane is the one with the
        // larger z.
        const double plane[4] = {0, 0, 1, polygons[i].z};
        nodes[i] = addBspPlaneNode(tree.data(), plane);
        ASSERT_GE(nodes[i], 0);
        tree->nodes[nodes[i]].polygon = handle;
        tree->nodes[nodes[i]].polygonIndex = record[1];
    }
    // The nodes are linked by hand: the quadrilateral's plane at the root, z = -1 on its negative
    // side and z = 1 on its positive side.
    tree->root = nodes[0];
    tree->nodes[nodes[0]].negativeChild = nodes[1];
    tree->nodes[nodes[0]].positiveChild = nodes[2];

    QSharedPointer<MeshModel> model = modelOf(closedTetrahedron(), tree);
    MeshViewModel view(model);
    // The pointers are equal: the view model hands out the tree's own positions, so the ordered
    // indices refer to the tree's points and not to the mesh's vertices.
    EXPECT_EQ(view.orderedPositions(), tree->positions);
    struct Case {
        double eyeZ;
        std::vector<unsigned int> indices, ids;
    };
    // Polygons come far to near. From z = 5 the far side holds only the two-point piece, which
    // yields no triangle; the quadrilateral follows as the fan (0, 1, 2), (0, 2, 3) and the
    // triangle comes last. From z = -5 the triangle comes first. The ids name the source polygon
    // once per triangle, hence 7 twice.
    const Case cases[] = {
        {5.0, {0, 1, 2, 0, 2, 3, 6, 7, 8}, {7, 7, 9}},
        {-5.0, {6, 7, 8, 0, 1, 2, 0, 2, 3}, {9, 7, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.eyeZ);
        // This call fills the arrays checked below; null would mean there is no order to draw.
        ASSERT_NE(view.orderForEye(0.5, 0.5, c.eyeZ), nullptr);
        ASSERT_EQ(view.orderedTriangleCount(), 3);
        EXPECT_EQ(indices(view.orderedIndices(), 9), c.indices);
        EXPECT_EQ(indices(view.orderedPolygonIds(), 3), c.ids);
        // The same order for an eye far along the direction.
        ASSERT_NE(view.orderForDirection(0, 0, c.eyeZ), nullptr);
        EXPECT_EQ(indices(view.orderedIndices(), 9), c.indices);
    }

    // Without a tree, or without any model, there is no order: callers have to expect null and
    // fall back on the unsorted arrays.
    QSharedPointer<MeshModel> plain = modelOf(closedTetrahedron());
    MeshViewModel withoutTree(plain);
    EXPECT_EQ(withoutTree.orderForEye(0, 0, 5), nullptr);
    EXPECT_EQ(withoutTree.orderedPositions(), nullptr);
    EXPECT_EQ(MeshViewModel().orderForEye(0, 0, 5), nullptr);
}

TEST(MeshViewModelTest, FollowsTheModelThroughChangeAndDestruction)
{
    QSharedPointer<MeshModel> model = modelOf(closedTetrahedron());
    MeshViewModel view(model);
    int changes = 0;
    QObject::connect(&view, &MeshViewModel::meshChanged, [&changes] { ++changes; });
    int requests = 0;
    QObject::connect(model.data(), &MeshModel::modelRequested, [&requests] { ++requests; });
    EXPECT_EQ(view.meshModel(), model);
    // The connection was made after the view model was built, so the one request counted comes
    // from the meshModel() call just above.
    EXPECT_EQ(requests, 1);

    const unsigned char rgba[16] = {};
    const uint32_t faces[4] = {1, 2, 3, 4};
    // Colours are set only to show that the next change of the mesh drops them; they belong to the
    // mesh they were given for and have to be set again afterwards.
    view.setVertexColors(rgba);
    view.setFaceColors(faces);
    // Writing a flag into the mesh record tells nobody. The arrays are rebuilt on
    // notifyMeshChanged, which moves face 0 from the smooth triangles to the flat one.
    model->mesh()->faces[0].flags |= MeshFaceNoNormal;
    model->notifyMeshChanged();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(view.triangleCount(), 3);
    EXPECT_EQ(view.flatTriangleCount(), 1);
    EXPECT_TRUE(view.vertexColors().empty());
    EXPECT_TRUE(view.faceColors().empty());

    // A new model: the old one no longer reaches the view model.
    QSharedPointer<MeshModel> other = modelOf(closedTetrahedron());
    view.setMeshModel(other);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(view.triangleCount(), 4);
    // The count stays at 2, so the view model has let go of the old model's signals.
    model->notifyMeshChanged();
    EXPECT_EQ(changes, 2);

    // A weak pointer shows whether the mesh is really freed. The view model holds shared pointers
    // to what it draws and has to drop them when the model dies, or the mesh would outlive it.
    QWeakPointer<TriangleMesh> mesh = other->mesh();
    other.reset();
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(mesh.isNull());
    EXPECT_EQ(view.meshModel(), nullptr);
    EXPECT_EQ(view.drawnMesh(), nullptr);
    EXPECT_EQ(view.edgeMesh(), nullptr);
    EXPECT_EQ(view.lineCount(), 0);
    EXPECT_EQ(view.triangleCount(), 0);
    EXPECT_EQ(view.orderForEye(0, 0, 1), nullptr);
    // With the mesh gone there is nothing to size the colours for, so they are refused as in an
    // empty view model.
    view.setVertexColors(rgba);
    EXPECT_TRUE(view.vertexColors().empty());
}

TEST(MeshViewModelTest, TetrahedralModelShowsItsBoundary)
{
    const std::vector<double> corners = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<double> split = corners;
    // Node 4 lies inside the tetrahedron, so it belongs to no boundary face.
    split.insert(split.end(), {0.2, 0.2, 0.2});
    std::vector<double> cube;
    // The bits of i are the coordinates: corner 5, binary 101, lies at x = 1, y = 0, z = 1.
    for (int i = 0; i < 8; ++i)
        cube.insert(cube.end(), {double(i & 1), double(i >> 1 & 1), double(i >> 2 & 1)});
    struct Case {
        const char *name;
        QSharedPointer<TetraMesh> mesh;
        int triangles, lines;
        std::vector<int> interior;
    };
    // Faces shared by two elements cancel and only the outer ones remain. The cube shows six sides
    // of two triangles, 12 in all, with 12 * 3 / 2 = 18 edges. Splitting the tetrahedron at node 4
    // adds inner faces but leaves the same 4 triangles and 6 lines.
    const Case cases[] = {
        {"one tetrahedron", tetraMesh(corners, {0, 1, 2, 3}), 4, 6, {}},
        {"cube of five", tetraMesh(cube, {0, 1, 2, 4, 3, 1, 7, 2, 5, 1, 4, 7, 6, 2, 7, 4, 1, 2, 4, 7}), 12, 18, {}},
        {"split at an inner node", tetraMesh(split, {4, 1, 2, 3, 0, 4, 2, 3, 0, 1, 4, 3, 0, 1, 2, 4}), 4, 6, {4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.mesh, nullptr);
        QSharedPointer<MeshModel> model(new MeshModel);
        model->setTetraMesh(c.mesh);
        MeshViewModel view(model);
        const QSharedPointer<TriangleMesh> boundary = view.drawnMesh();
        ASSERT_NE(boundary, nullptr);
        EXPECT_EQ(view.displayMesh(), boundary);
        EXPECT_EQ(view.edgeMesh(), boundary);
        // The boundary keeps all nodes, inner ones included, so vertex numbers match node numbers
        // in both meshes.
        EXPECT_EQ(boundary->vertexCount, c.mesh->nodeCount);
        EXPECT_EQ(view.triangleCount(), c.triangles);
        EXPECT_EQ(view.lineCount(), c.lines);
        std::vector<int> interior;
        for (int32_t v = 0; v < boundary->vertexCount; ++v) {
            // Inner nodes are told by flag 4 and have no face to take a normal from; the remaining
            // vertices must have unit normals.
            if (boundary->vertices[v].flags & 4)
                interior.push_back(v);
            else
                EXPECT_NEAR(std::hypot(boundary->vertices[v].normal[0], boundary->vertices[v].normal[1],
                                       boundary->vertices[v].normal[2]),
                            1.0, 1e-9);
        }
        EXPECT_EQ(interior, c.interior);
        EXPECT_LE(boundary->boundsMin[0], 0.0);
        EXPECT_GE(boundary->boundsMax[2], 1.0);
    }

    // Without boundary triangles nothing is drawn.
    QSharedPointer<MeshModel> model(new MeshModel);
    // Nodes without elements leave no boundary, so the view model has to cope with a null mesh.
    model->setTetraMesh(tetraMesh(corners, {}));
    MeshViewModel view(model);
    EXPECT_EQ(view.drawnMesh(), nullptr);
    EXPECT_EQ(view.triangleCount(), 0);
}

TEST(MeshViewModelTest, HeadBoneSurfaceOrdersEveryLiveFaceOnce)
{
    HeadCt ct;
    GEOMETRY_SKIP_WITHOUT_HEAD_CT(ct);
    QSharedPointer<TriangleMesh> mesh = headBoneSurface(ct);
    ASSERT_NE(mesh, nullptr);
    QSharedPointer<MeshModel> model = modelOf(mesh);
    // The polygon mesh has to be there before an order is asked for, since a model without a tree
    // gives null.
    ASSERT_NE(model->ensurePolygonMesh(true), nullptr);
    MeshViewModel view(model);

    std::vector<unsigned int> live;
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        if (!(mesh->faces[f].flags & MeshFaceDeleted))
            live.push_back((unsigned int)f);
    // Each live face is drawn exactly one way, smooth or flat, so the two counts add up to the
    // live faces.
    EXPECT_EQ(view.triangleCount() + view.flatTriangleCount(), (int)live.size());

    const double eyes[][3] = {{128, 128, 54}, {-500, 128, 54}, {128, 900, 54}, {128, 128, -400}, {700, -300, 600}};
    for (const auto &eye : eyes) {
        SCOPED_TRACE(eye[0]);
        ASSERT_NE(view.orderForEye(eye[0], eye[1], eye[2]), nullptr);
        // One ordered triangle per live face also means that no face was cut into several pieces.
        ASSERT_EQ(view.orderedTriangleCount(), (int)live.size());
        std::vector<unsigned int> ids = indices(view.orderedPolygonIds(), view.orderedTriangleCount());
        // The order depends on the eye, so the ids are sorted before the comparison. live is
        // ascending already, and equality rules out missing faces, repeated faces and deleted
        // ones.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, live);
    }
}
