#pragma once

// One node of the tree a mesh view shows: the drawing data of one mesh
// model, its transform, the cached bounds of its mesh, an optional rotation
// point, and the child items it owns. Mesh and rotation-point changes travel
// up the tree, so a view connected to the root hears about every item.

#include "Matrix4d.h"
#include "MeshViewModel.h"

#include <QObject>
#include <QSharedPointer>
#include <QVector3D>

#include <vector>

class MeshModel;

class MeshTreeItem : public QObject
{
    Q_OBJECT

public:
    explicit MeshTreeItem(MeshTreeItem *parent = nullptr);
    ~MeshTreeItem() override;

    // Whether the item's mesh has bounds afterwards.
    bool setMeshModel(const QSharedPointer<MeshModel> &model);
    QSharedPointer<MeshModel> meshModel() const { return m_viewModel.meshModel(); }
    MeshViewModel *viewModel() { return &m_viewModel; }
    const MeshViewModel *viewModel() const { return &m_viewModel; }

    void setColor(const QColor &color, bool recursive);
    QColor color() const { return m_viewModel.color(); }
    void setDrawFlags(int flags, bool recursive);
    int drawFlags() const { return m_viewModel.drawFlags(); }

    void setRotationPoint(const QVector3D &point);
    // The own point when finite, else the mean of the visible children's.
    QVector3D rotationPoint() const;

    // Takes ownership; the child's index.
    int addChild(MeshTreeItem *child);
    void setParentItem(MeshTreeItem *parent);
    MeshTreeItem *parentItem() const { return m_parentItem; }
    void deleteChildren();
    int childCount() const { return (int)m_children.size(); }
    MeshTreeItem *child(int index) const;
    // Depth-first, pre-order; null after the last item.
    MeshTreeItem *nextItem() const;

    const Matrix4d &globalMatrix() const { return m_globalMatrix; }
    const Matrix4d &localMatrix() const { return m_localMatrix; }
    const double *viewBounds() const { return m_viewBounds; }
    const double *meshBounds() const { return m_meshBounds; }
    bool hasViewBounds() const { return m_hasViewBounds; }
    bool hasMeshBounds() const { return m_hasMeshBounds; }
    // Six values, or null to drop the view bounds.
    void setViewBounds(const double *bounds);
    bool computeBounds();

    void setDisplayMeshes(const QSharedPointer<TriangleMesh> &display, const QSharedPointer<TriangleMesh> &edge);
    void setVertexColors(const unsigned char *rgba) { m_viewModel.setVertexColors(rgba); }
    void setFaceColors(const uint32_t *colors) { m_viewModel.setFaceColors(colors); }

    // The union of the item's and its descendants' bounds (mesh or view).
    static bool treeBounds(const MeshTreeItem *item, double *out, bool useMeshBounds);

signals:
    void itemMeshChanged(MeshTreeItem *item);
    void rotationPointChanged(const QVector3D &point);

public slots:
    void setEnabled(bool enabled) { m_viewModel.setVisible(enabled); }
    void onMeshModelChanged();
    void onItemMeshChanged(MeshTreeItem *item);
    void onItemRotationPointChanged(const QVector3D &point);

private:
    void updateChildMatrices();

    MeshTreeItem *m_parentItem = nullptr;
    std::vector<MeshTreeItem *> m_children;
    MeshViewModel m_viewModel;
    Matrix4d m_localMatrix;
    Matrix4d m_globalMatrix;
    double m_viewBounds[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    double m_meshBounds[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    bool m_hasViewBounds = false;
    bool m_hasMeshBounds = false;
    QVector3D m_rotationPoint;
};
