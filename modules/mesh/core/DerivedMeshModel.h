#pragma once

// A mesh model computed from another: a base model's surface cut along
// contours. It shows the cut mesh and forgets it when the base changes.

#include "MeshContour.h"
#include "MeshModel.h"

#include <QSharedPointer>

#include <vector>

struct MeshSection;

// The cut: the library's section record with the cut mesh it describes.
// The record points at the uncut mesh, which is kept alive here with it.
struct MeshSectionResult
{
    QSharedPointer<MeshSection> section;
    QSharedPointer<TriangleMesh> baseMesh;
    QSharedPointer<TriangleMesh> mesh;
    QSharedPointer<TriangleMesh> edgeMesh;

    int32_t faceCount() const;
};

class DerivedMeshModel : public MeshModel
{
    Q_OBJECT

public:
    DerivedMeshModel();
    explicit DerivedMeshModel(const QSharedPointer<MeshSectionResult> &section);
    ~DerivedMeshModel() override;

    // The model's own polygon tree, else the one given with the base section.
    QSharedPointer<BspTree> polygonMesh() const override;
    // The section's face count.
    int triangleCount() const override;

    QSharedPointer<MeshSectionResult> section() const { return m_section; }
    void setSection(const QSharedPointer<MeshSectionResult> &section);
    QSharedPointer<MeshSectionResult> baseSection() const { return m_baseSection; }
    void setBaseSection(const QSharedPointer<MeshSectionResult> &section, const QSharedPointer<BspTree> &polygonMesh);

    QSharedPointer<MeshModel> baseMeshModel() const { return m_baseModel; }
    void setBaseMeshModel(const QSharedPointer<MeshModel> &model);

    const MeshContourSet &contours() const { return m_contours; }
    void setContours(const MeshContourSet &contours) { m_contours = contours; }

    // Built on first use and kept until the section changes; null without
    // a section or when the library cannot build it.
    const int32_t *sectionIndex();
    const int32_t *sectionFlags();
    // The cut mesh's faces made from one face of the base (the polygon
    // tree's source face of a polygon of its second list).
    QVector<int32_t> sectionGroup(int32_t baseFace);
    // ORs the section's face flags into the faces of the model's mesh.
    void applySectionFlags();
    // Back-to-front drawing: each ordered polygon of the tree stands for
    // the group of cut faces made from its source face, each face emitted
    // whole with its own index; the positions and normals become the cut
    // mesh's. False (nothing written) without a cut or its index.
    bool orderSectionTriangles(const BspTree *tree, const int32_t *order, int32_t count,
                               std::vector<unsigned int> &indices, std::vector<unsigned int> &faceIds,
                               std::vector<double> &positions, std::vector<double> &normals);

public slots:
    void onBaseMeshModelChanged();

private:
    void dropCaches();

    QSharedPointer<MeshSectionResult> m_section;
    QSharedPointer<MeshSectionResult> m_baseSection;
    QSharedPointer<MeshModel> m_baseModel;
    QSharedPointer<int32_t> m_sectionIndex;
    QSharedPointer<int32_t> m_sectionFlags;
    QSharedPointer<BspTree> m_derivedPolygonMesh;
    MeshContourSet m_contours;
};
