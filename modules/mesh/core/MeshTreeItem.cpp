/*
 * Keeps a tree of mesh items, each with its view model, its matrices and its bounds in global
 * coordinates. Matrices pass down from parent to child, and bounds are recomputed after them.
 * Change signals travel the other way, relayed from each child to its parent up to the root. A
 * parent owns its children and deletes them, so the parent pointer and the parent's child list
 * must be changed together.
 */
#include "MeshTreeItem.h"

#include "GeometryHelpers.h"
#include "MeshModel.h"

#include "tetramesh.h"
#include "trianglemesh.h"

#include <algorithm>

namespace {

// Bounds of the records' positions under the matrix, leaving out those
// flagged deleted: false when none is left.
template <typename Record>
bool mappedBounds(const Record *records, int32_t count, const Matrix4d &matrix, double *bounds)
{
    bool found = false;
    for (int32_t i = 0; i < count; ++i) {
        if (records[i].flags & 1)
            continue;
        double p[3];
        matrix.mapPoint(records[i].position, p);
        for (int a = 0; a < 3; ++a) {
            bounds[a] = found ? std::min(bounds[a], p[a]) : p[a];
            bounds[a + 3] = found ? std::max(bounds[a + 3], p[a]) : p[a];
        }
        // Set only after all three axes, because the first point kept has to start both the
        // minimum and the maximum on each of them.
        found = true;
    }
    return found;
}

} // namespace

MeshTreeItem::MeshTreeItem(MeshTreeItem *parent)
    : m_parentItem(parent), m_rotationPoint(invalidVector3D())
{
    if (parent) {
        m_globalMatrix = parent->m_globalMatrix;
        parent->addChild(this);
    }
    // A model change inside the view model thus refreshes this item's bounds and is announced up
    // the tree.
    connect(&m_viewModel, &MeshViewModel::meshChanged, this, &MeshTreeItem::onMeshModelChanged);
}

MeshTreeItem::~MeshTreeItem()
{
    // Children go while this item is still whole; deleteChildren cuts their link to it first.
    deleteChildren();
    // An item deleted on its own leaves no dangling entry in its parent.
    if (m_parentItem) {
        std::vector<MeshTreeItem *> &siblings = m_parentItem->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

// The result tells whether the model left at least one point to take bounds from.
bool MeshTreeItem::setMeshModel(const QSharedPointer<MeshModel> &model)
{
    m_viewModel.setMeshModel(model);
    emit itemMeshChanged(this);
    return computeBounds();
}

void MeshTreeItem::setColor(const QColor &color, bool recursive)
{
    m_viewModel.setColor(color);
    if (recursive)
        for (MeshTreeItem *child : m_children)
            child->setColor(color, true);
}

void MeshTreeItem::setDrawFlags(int flags, bool recursive)
{
    m_viewModel.setDrawFlags(flags);
    if (recursive)
        for (MeshTreeItem *child : m_children)
            child->setDrawFlags(flags, true);
}

void MeshTreeItem::setRotationPoint(const QVector3D &point)
{
    m_rotationPoint = point;
    emit rotationPointChanged(point);
}

// A finite point of the item's own wins. Otherwise it is the average over the visible children,
// found recursively: points (0,0,0) and (4,2,0) give (2,1,0). One visible child without a point
// leaves the whole result invalid, while hidden children do not count.
QVector3D MeshTreeItem::rotationPoint() const
{
    if (isFinite(m_rotationPoint))
        return m_rotationPoint;
    QVector3D sum;
    int visible = 0;
    for (const MeshTreeItem *child : m_children) {
        if (!child->m_viewModel.isVisible())
            continue;
        const QVector3D point = child->rotationPoint();
        if (!isFinite(point))
            return m_rotationPoint;
        sum += point;
        ++visible;
    }
    return visible > 0 ? sum / float(visible) : m_rotationPoint;
}

// Connects the signals and appends, returning the new index. It does not set the child's parent
// pointer: the constructor and setParentItem do that themselves.
int MeshTreeItem::addChild(MeshTreeItem *child)
{
    connect(child, &MeshTreeItem::itemMeshChanged, this, &MeshTreeItem::onItemMeshChanged);
    connect(child, &MeshTreeItem::rotationPointChanged, this, &MeshTreeItem::onItemRotationPointChanged);
    m_children.push_back(child);
    return (int)m_children.size() - 1;
}

void MeshTreeItem::setParentItem(MeshTreeItem *parent)
{
    // One owner at a time: an item listed under two parents would be
    // deleted twice.
    if (m_parentItem) {
        std::vector<MeshTreeItem *> &siblings = m_parentItem->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        // Cuts every signal from this item to the old parent, which would otherwise go on relaying
        // its changes.
        disconnect(this, nullptr, m_parentItem, nullptr);
    }
    m_parentItem = parent;
    if (parent) {
        parent->addChild(this);
        m_globalMatrix = parent->m_globalMatrix * m_localMatrix;
    }
    // Has to follow the new global matrix, since the bounds are taken under it; the descendants'
    // matrices are then derived from the same one.
    computeBounds();
    updateChildMatrices();
}

void MeshTreeItem::updateChildMatrices()
{
    for (MeshTreeItem *child : m_children) {
        // The child's own matrix comes before the recursion, because the grandchildren are
        // multiplied by it.
        child->m_globalMatrix = m_globalMatrix * child->m_localMatrix;
        child->computeBounds();
        child->updateChildMatrices();
    }
}

void MeshTreeItem::deleteChildren()
{
    // The list is moved out before anything is deleted, so the loop runs over a private copy that
    // no destructor can alter.
    const std::vector<MeshTreeItem *> children = std::move(m_children);
    m_children.clear();
    for (MeshTreeItem *child : children) {
        disconnect(child, nullptr, this, nullptr);
        // With no parent set, the child's destructor skips removing itself from this item's list.
        child->m_parentItem = nullptr;
        delete child;
    }
}

MeshTreeItem *MeshTreeItem::child(int index) const
{
    return index >= 0 && index < childCount() ? m_children[(size_t)index] : nullptr;
}

// Steps through the tree with parents before children: the first child if there is one, else the
// next sibling of the item or of its nearest ancestor that has one. A root with children A and B,
// where A holds A1, gives A, A1, B, then null. Started inside a subtree, it goes on past that
// subtree's end.
MeshTreeItem *MeshTreeItem::nextItem() const
{
    if (!m_children.empty())
        return m_children.front();
    const MeshTreeItem *item = this;
    while (const MeshTreeItem *parent = item->m_parentItem) {
        const auto it = std::find(parent->m_children.begin(), parent->m_children.end(), item);
        if (it != parent->m_children.end() && it + 1 != parent->m_children.end())
            return *(it + 1);
        item = parent;
    }
    return nullptr;
}

// Six values, the minimum corner then the maximum. Null withdraws the view bounds. A later
// computeBounds that finds points overwrites what was set here.
void MeshTreeItem::setViewBounds(const double *bounds)
{
    m_hasViewBounds = bounds != nullptr;
    if (bounds)
        std::copy(bounds, bounds + 6, m_viewBounds);
}

// Takes the bounds of the undeleted points under the global matrix, so it must run again whenever
// the matrix or the model changes. Without a usable model only the mesh bounds are dropped and the
// view bounds stay; a model with no point left drops both.
bool MeshTreeItem::computeBounds()
{
    m_hasMeshBounds = false;
    const QSharedPointer<MeshModel> model = m_viewModel.meshModel();
    if (!model)
        return false;
    bool found;
    if (model->kind() == MeshModel::Triangles && model->mesh())
        found = mappedBounds(model->mesh()->vertices, model->mesh()->vertexCount, m_globalMatrix, m_meshBounds);
    else if (model->kind() == MeshModel::Tetrahedra && model->tetraMesh())
        found = mappedBounds(model->tetraMesh()->nodes, model->tetraMesh()->nodeCount, m_globalMatrix,
                             m_meshBounds);
    else
        return false;
    if (found)
        std::copy(m_meshBounds, m_meshBounds + 6, m_viewBounds);
    m_hasMeshBounds = m_hasViewBounds = found;
    return found;
}

void MeshTreeItem::setDisplayMeshes(const QSharedPointer<TriangleMesh> &display,
                                    const QSharedPointer<TriangleMesh> &edge)
{
    m_viewModel.setMeshes(display, edge);
}

// Merges the item's own bounds with those of all its descendants, from either the mesh or the view
// bounds. A branch without bounds is left out instead of counting as a box at the origin. On one
// axis, 0 to 2 here and -1 to 1 in a child give -1 to 2. out holds a result only when true is
// returned.
bool MeshTreeItem::treeBounds(const MeshTreeItem *item, double *out, bool useMeshBounds)
{
    bool found = false;
    if (useMeshBounds && item->m_hasMeshBounds) {
        std::copy(item->m_meshBounds, item->m_meshBounds + 6, out);
        found = true;
    } else if (!useMeshBounds && item->m_hasViewBounds) {
        std::copy(item->m_viewBounds, item->m_viewBounds + 6, out);
        found = true;
    }
    for (const MeshTreeItem *child : item->m_children) {
        double bounds[6];
        if (!treeBounds(child, bounds, useMeshBounds))
            continue;
        for (int a = 0; a < 3; ++a) {
            out[a] = found ? std::min(out[a], bounds[a]) : bounds[a];
            out[a + 3] = found ? std::max(out[a + 3], bounds[a + 3]) : bounds[a + 3];
        }
        found = true;
    }
    return found;
}

void MeshTreeItem::onMeshModelChanged()
{
    // Comes before the signal, so that listeners read the new bounds.
    computeBounds();
    emit itemMeshChanged(this);
}

void MeshTreeItem::onItemMeshChanged(MeshTreeItem *item)
{
    // Passes on the item that changed, not this one, so a listener at the root learns where the
    // change happened.
    emit itemMeshChanged(item);
}

void MeshTreeItem::onItemRotationPointChanged(const QVector3D &point)
{
    // A point of the item's own hides those of its children, so their changes matter only while it
    // is unset. The value sent is the child's point; the average comes from rotationPoint().
    if (!isFinite(m_rotationPoint))
        emit rotationPointChanged(point);
}
