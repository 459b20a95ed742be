#pragma once

// What the mesh view draws of one mesh model: the drawn and the edge mesh,
// the colours and material, and the index and coordinate arrays prepared
// from the meshes. The model is held weakly: when it goes, the arrays empty.

#include <QColor>
#include <QObject>
#include <QSharedPointer>
#include <QWeakPointer>

#include <cstdint>
#include <vector>

class MeshModel;
struct TriangleMesh;

class MeshViewModel : public QObject
{
    Q_OBJECT

public:
    enum DrawFlag { DrawLines = 2, DrawFill = 4 };

    explicit MeshViewModel(const QSharedPointer<MeshModel> &model = {});
    ~MeshViewModel() override;

    void setMeshModel(const QSharedPointer<MeshModel> &model);
    // Null when the model is gone; otherwise the model also announces the
    // request (modelRequested).
    QSharedPointer<MeshModel> meshModel() const;
    // Replaces the arrays; a null edge mesh takes the lines from the drawn
    // mesh. Drops the per-vertex and per-face colours.
    void setMeshes(const QSharedPointer<TriangleMesh> &display, const QSharedPointer<TriangleMesh> &edge);
    QSharedPointer<TriangleMesh> drawnMesh() const;
    QSharedPointer<TriangleMesh> displayMesh() const { return m_displayMesh; }
    QSharedPointer<TriangleMesh> edgeMesh() const { return m_edgeMesh; }

    void setDrawFlags(int flags) { m_drawFlags = flags; }
    int drawFlags() const { return m_drawFlags; }
    void setVisible(bool visible) { m_visible = visible; }
    bool isVisible() const { return m_visible; }
    void setColor(const QColor &color) { m_color = color; }
    QColor color() const { return m_color; }
    void setLineColor(const QColor &color) { m_lineColor = color; }
    QColor lineColor() const { return m_lineColor; }
    void setSpareColor(const QColor &color) { m_spareColor = color; }
    QColor spareColor() const { return m_spareColor; }
    void setSpecular(float specular) { m_specular = specular; }
    float specular() const { return m_specular; }
    void setShininess(float shininess) { m_shininess = shininess; }
    float shininess() const { return m_shininess; }

    // Four bytes r, g, b, a per drawn-mesh vertex; null clears.
    void setVertexColors(const unsigned char *rgba);
    // One packed colour per drawn-mesh face, 0 for the fill colour; null clears.
    void setFaceColors(const uint32_t *colors);
    void setVertexColor(int index, const QColor &color);
    QColor vertexColor(int index) const;
    std::vector<uint32_t> vertexColors() const { return m_vertexColors; }
    std::vector<uint32_t> faceColors() const { return m_faceColors; }
    static uint32_t packColor(const QColor &color);

    bool needsDepthOrder() const;
    // Back-to-front triangles of the model's polygon tree for an eye point,
    // or for an eye infinitely far along a direction: the polygon order, or
    // null when the model has no tree. The ordered arrays then hold
    // orderedTriangleCount() triangles.
    const int32_t *orderForEye(double x, double y, double z);
    const int32_t *orderForDirection(double x, double y, double z);

    const unsigned int *lineIndices() const { return m_lineIndices.data(); }
    int lineCount() const { return m_lineCount; }
    int lineIndexCount() const { return 2 * m_lineCount; }
    const unsigned int *triangleIndices() const { return m_triangleIndices.data(); }
    int triangleCount() const { return m_triangleCount; }
    int triangleIndexCount() const { return 3 * m_triangleCount; }
    const double *flatPositions() const { return m_flatPositions.data(); }
    const double *flatNormals() const { return m_flatNormals.data(); }
    int flatTriangleCount() const { return m_flatTriangleCount; }
    const unsigned int *orderedIndices() const { return m_orderedIndices.data(); }
    const unsigned int *orderedPolygonIds() const { return m_orderedPolygonIds.data(); }
    int orderedTriangleCount() const { return m_orderedTriangleCount; }
    // Own copies when filled, otherwise the polygon tree's points; null
    // without either.
    const double *orderedPositions() const;
    const double *orderedNormals() const;

signals:
    void meshChanged();

public slots:
    void onMeshChanged();
    void onMeshModelDestroyed();

private:
    const int32_t *order(const double *point, bool direction);
    void buildLines(const TriangleMesh *mesh);
    void buildTriangles(const TriangleMesh *mesh);

    QWeakPointer<MeshModel> m_model;
    QSharedPointer<TriangleMesh> m_displayMesh;
    QSharedPointer<TriangleMesh> m_edgeMesh;
    std::vector<int32_t> m_polygonOrder;
    std::vector<unsigned int> m_orderedIndices;
    std::vector<unsigned int> m_orderedPolygonIds;
    std::vector<double> m_orderedPositions;
    std::vector<double> m_orderedNormals;
    std::vector<unsigned int> m_triangleIndices;
    std::vector<double> m_flatPositions;
    std::vector<double> m_flatNormals;
    std::vector<unsigned int> m_lineIndices;
    int m_lineCount = 0;
    int m_triangleCount = 0;
    int m_orderedTriangleCount = 0;
    int m_flatTriangleCount = 0;
    int m_drawFlags = DrawLines | DrawFill;
    bool m_visible = true;
    std::vector<uint32_t> m_vertexColors;
    std::vector<uint32_t> m_faceColors;
    QColor m_spareColor = Qt::red;
    QColor m_color = Qt::white;
    QColor m_lineColor = QColor(50, 50, 50, 255);
    float m_specular = 1.0f;
    float m_shininess = 50.0f;
    bool m_vertexAlpha = false;
    bool m_faceAlpha = false;
    bool m_faceDefault = true;
};
