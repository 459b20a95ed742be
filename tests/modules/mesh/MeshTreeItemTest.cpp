/*
 * Tests the tree of mesh items: how an item measures its model, how bounds, rotation points,
 * colours and draw flags combine over parents and children, and how changes are reported. An item
 * watches its model without keeping it alive, and its signals pass through its ancestors to the
 * root. Parents own their children, so the tests create children with new and leave deletion to
 * the tree. Most models here are loose points, which makes the expected bounds easy to read off.
 */
#include "GeometryHelpers.h"
#include "MeshModel.h"
#include "MeshTestMeshes.h"
#include "MeshTreeItem.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

namespace {

// A model of loose vertices; those listed in flagged are marked deleted.
QSharedPointer<MeshModel> pointModel(const std::vector<double> &positions, const std::vector<int> &flagged = {})
{
    // Without faces makeMesh builds no links or edges. The flags are set after it has computed the
    // mesh's own bounds, so those still cover the flagged vertices and an item that merely copied
    // them would fail.
    QSharedPointer<TriangleMesh> mesh = makeMesh(positions, {});
    for (int v : flagged)
        mesh->vertices[v].flags |= MeshVertexDeleted;
    QSharedPointer<MeshModel> model(new MeshModel);
    model->setMesh(mesh, {});
    return model;
}

std::vector<double> boundsOf(const double *bounds)
{
    // Six values, the three minima before the three maxima.
    return std::vector<double>(bounds, bounds + 6);
}

} // namespace

TEST(MeshTreeItemTest, BoundsSkipFlaggedVerticesAndMergeOverTheTree)
{
    // Vertex 2 at (9, 9, 9) is flagged, so the bounds have to end at (1, 2, 3).
    QSharedPointer<MeshModel> model = pointModel({0, 0, 0, 1, 2, 3, 9, 9, 9}, {2});
    MeshTreeItem item;
    EXPECT_TRUE(item.setMeshModel(model));
    EXPECT_TRUE(item.hasMeshBounds());
    EXPECT_TRUE(item.hasViewBounds());
    EXPECT_EQ(boundsOf(item.meshBounds()), (std::vector<double>{0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(boundsOf(item.viewBounds()), (std::vector<double>{0, 0, 0, 1, 2, 3}));

    // Only flagged vertices: no mesh bounds.
    QSharedPointer<MeshModel> flagged = pointModel({1, 1, 1, 2, 2, 2}, {0, 1});
    MeshTreeItem hidden;
    EXPECT_FALSE(hidden.setMeshModel(flagged));
    EXPECT_FALSE(hidden.hasMeshBounds());
    double out[6];
    // With nothing to measure anywhere in the tree the call reports false, so the contents of out
    // must not be used.
    EXPECT_FALSE(MeshTreeItem::treeBounds(&hidden, out, true));

    // A tetrahedral model is measured by its nodes.
    const double nodes[] = {0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6};
    const int32_t element[] = {0, 1, 2, 3};
    QSharedPointer<MeshModel> tetra(new MeshModel);
    tetra->setTetraMesh(sharedTetraMesh(createTetraMesh(nodes, 0, 4, element, 1)));
    MeshTreeItem solid;
    EXPECT_TRUE(solid.setMeshModel(tetra));
    EXPECT_EQ(boundsOf(solid.meshBounds()), (std::vector<double>{0, 0, 0, 4, 5, 6}));

    // A root without a model over children (0…1) and (2…3).
    QSharedPointer<MeshModel> low = pointModel({0, 0, 0, 1, 1, 1});
    QSharedPointer<MeshModel> high = pointModel({2, 2, 2, 3, 3, 3});
    // The children belong to root, which deletes them when it goes out of scope.
    MeshTreeItem root;
    (new MeshTreeItem(&root))->setMeshModel(low);
    (new MeshTreeItem(&root))->setMeshModel(high);
    EXPECT_FALSE(root.hasMeshBounds());
    for (bool useMeshBounds : {true, false}) {
        SCOPED_TRACE(useMeshBounds);
        ASSERT_TRUE(MeshTreeItem::treeBounds(&root, out, useMeshBounds));
        EXPECT_EQ(boundsOf(out), (std::vector<double>{0, 0, 0, 3, 3, 3}));
    }
    // View bounds set by hand count for the view, not for the mesh.
    const double wide[6] = {-5, -5, -5, 0, 0, 0};
    // The box (-5…0) of the root itself merges with the children's (0…3) to give (-5…3), but only
    // when the last argument asks for view bounds.
    root.setViewBounds(wide);
    ASSERT_TRUE(MeshTreeItem::treeBounds(&root, out, false));
    EXPECT_EQ(boundsOf(out), (std::vector<double>{-5, -5, -5, 3, 3, 3}));
    ASSERT_TRUE(MeshTreeItem::treeBounds(&root, out, true));
    EXPECT_EQ(boundsOf(out), (std::vector<double>{0, 0, 0, 3, 3, 3}));
    // Null takes the bounds set by hand away again.
    root.setViewBounds(nullptr);
    EXPECT_FALSE(root.hasViewBounds());
}

TEST(MeshTreeItemTest, TreeWalkRotationPointAndColours)
{
    // root ─ a ─ a1
    //      └ b
    MeshTreeItem root;
    MeshTreeItem *a = new MeshTreeItem(&root);
    MeshTreeItem *a1 = new MeshTreeItem(a);
    MeshTreeItem *b = new MeshTreeItem(&root);
    EXPECT_EQ(root.childCount(), 2);
    EXPECT_EQ(root.child(1), b);
    EXPECT_EQ(root.child(2), nullptr);
    EXPECT_EQ(root.child(-1), nullptr);
    EXPECT_EQ(a1->parentItem(), a);

    struct Step {
        const MeshTreeItem *from, *to;
    };
    // The walk goes depth first, parent before children. a1 has neither a child nor a next
    // sibling, so the step climbs to a and on to its sibling b; after the last item comes null.
    for (const Step &s : {Step{&root, a}, Step{a, a1}, Step{a1, b}, Step{b, nullptr}})
        EXPECT_EQ(s.from->nextItem(), s.to);

    struct Case {
        const char *name;
        QVector3D a, b;
        bool bVisible;
        QVector3D expected;
    };
    const QVector3D none = invalidVector3D();
    // A root without its own point takes the mean of its visible children: (0 + 2) / 2 = 1. With b
    // hidden only a counts. A visible child lacking a point leaves the root without one too,
    // rather than being skipped.
    const Case cases[] = {
        {"mean of the children", {0, 0, 0}, {2, 0, 0}, true, {1, 0, 0}},
        {"hidden child left out", {0, 0, 0}, {2, 0, 0}, false, {0, 0, 0}},
        {"one child without a point", {0, 0, 0}, none, true, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        a->setRotationPoint(c.a);
        b->setRotationPoint(c.b);
        b->setEnabled(c.bVisible);
        const QVector3D point = root.rotationPoint();
        // Points that are not finite cannot be compared by value, since NaN differs even from
        // itself.
        if (isFinite(c.expected))
            EXPECT_EQ(point, c.expected);
        else
            EXPECT_FALSE(isFinite(point));
    }
    // The item's own point takes precedence over the children, even though b still has no valid
    // one from the last case.
    root.setRotationPoint({5, 5, 5});
    EXPECT_EQ(root.rotationPoint(), QVector3D(5, 5, 5));

    // The second argument decides whether the change reaches the descendants: a stays white after
    // the first call, and the second reaches a1 two levels down.
    root.setColor(Qt::red, false);
    EXPECT_EQ(root.color(), QColor(Qt::red));
    EXPECT_EQ(a->color(), QColor(Qt::white));
    root.setColor(Qt::green, true);
    EXPECT_EQ(a1->color(), QColor(Qt::green));
    // Only root changes here, so b still has the flags it was created with.
    root.setDrawFlags(MeshViewModel::DrawFill, false);
    EXPECT_EQ(b->drawFlags(), 6);
    root.setDrawFlags(MeshViewModel::DrawLines, true);
    EXPECT_EQ(a1->drawFlags(), MeshViewModel::DrawLines);
}

TEST(MeshTreeItemTest, ReparentingKeepsOneOwner)
{
    QSharedPointer<MeshModel> model = pointModel({1, 1, 1, 2, 2, 2});
    // Held by pointer so that the old parent can be deleted while the child lives on under the new
    // one.
    std::unique_ptr<MeshTreeItem> first(new MeshTreeItem);
    MeshTreeItem second;
    MeshTreeItem *child = new MeshTreeItem(first.get());
    child->setMeshModel(model);
    QSignalSpy firstSpy(first.get(), &MeshTreeItem::itemMeshChanged);
    QSignalSpy secondSpy(&second, &MeshTreeItem::itemMeshChanged);

    child->setParentItem(&second);
    EXPECT_EQ(first->childCount(), 0);
    ASSERT_EQ(second.childCount(), 1);
    EXPECT_EQ(second.child(0), child);
    EXPECT_TRUE(child->hasMeshBounds());
    // The child still follows its model after the move, but the signal now reaches the new parent
    // alone.
    model->notifyMeshChanged();
    EXPECT_EQ(firstSpy.count(), 0);
    EXPECT_EQ(secondSpy.count(), 1);
    // Deleting the old parent leaves the child alone (AddressSanitizer
    // would see a second delete when second goes).
    first.reset();
    EXPECT_EQ(second.child(0), child);

    // A child deleted on its own leaves its parent's list.
    delete new MeshTreeItem(&second);
    EXPECT_EQ(second.childCount(), 1);
}

TEST(MeshTreeItemTest, ChangesTravelUpTheTree)
{
    MeshTreeItem root;
    MeshTreeItem *middle = new MeshTreeItem(&root);
    MeshTreeItem *leaf = new MeshTreeItem(middle);
    QSignalSpy meshSpy(&root, &MeshTreeItem::itemMeshChanged);
    QSignalSpy pointSpy(&root, &MeshTreeItem::rotationPointChanged);

    QSharedPointer<MeshModel> model = pointModel({0, 0, 0, 1, 1, 1});
    leaf->setMeshModel(model);
    // Once from the view model's rebuild, once more from the item itself.
    ASSERT_EQ(meshSpy.count(), 2);
    // The argument names the item whose mesh changed, not the ancestor that passed the signal on.
    for (const QList<QVariant> &arguments : meshSpy)
        EXPECT_EQ(arguments.at(0).value<MeshTreeItem *>(), leaf);

    meshSpy.clear();
    // New contents in the same model give one signal, where attaching a model gave two.
    model->setMesh(makeMesh({4, 4, 4, 5, 6, 7}, {}), {});
    ASSERT_EQ(meshSpy.count(), 1);
    EXPECT_EQ(meshSpy.at(0).at(0).value<MeshTreeItem *>(), leaf);
    EXPECT_EQ(boundsOf(leaf->meshBounds()), (std::vector<double>{4, 4, 4, 5, 6, 7}));

    // The model gone: the item has no mesh bounds, and says so up the tree.
    meshSpy.clear();
    // This is the only strong reference, so the model is destroyed here although the item still
    // refers to it.
    model.reset();
    EXPECT_EQ(meshSpy.count(), 1);
    EXPECT_FALSE(leaf->hasMeshBounds());
    EXPECT_EQ(leaf->meshModel(), nullptr);

    // middle has no point of its own yet, so the change at the leaf passes through it to root.
    leaf->setRotationPoint({1, 2, 3});
    ASSERT_EQ(pointSpy.count(), 1);
    EXPECT_EQ(pointSpy.at(0).at(0).value<QVector3D>(), QVector3D(1, 2, 3));
    // An item with its own point keeps its children's points to itself.
    middle->setRotationPoint({0, 0, 0});
    // Cleared after middle's own change, so that only signals caused by the leaf are counted.
    pointSpy.clear();
    leaf->setRotationPoint({3, 2, 1});
    EXPECT_EQ(pointSpy.count(), 0);
}
