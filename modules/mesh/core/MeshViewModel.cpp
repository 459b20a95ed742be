/*
 * Turns a mesh model into index, coordinate and colour arrays ready for drawing. Setting a model,
 * or a change signal from it, runs onMeshChanged, which picks the meshes by model kind; setMeshes
 * then empties the old arrays and rebuilds lines and triangles. Colours are sized by the drawn
 * mesh, so they have to be set after the meshes. When needsDepthOrder reports transparency,
 * orderForEye or orderForDirection fills a separate set of ordered arrays from the model's polygon
 * tree.
 */
#include "MeshViewModel.h"

#include "DerivedMeshModel.h"

#include "MeshBuilding.h"
#include "MeshModel.h"

#include "bsptree.h"
#include "primitives.h"
#include "trianglemesh.h"

#include <algorithm>

namespace {
// Edges marked by the model's edge operations for leaving out of the lines.
const int32_t hiddenEdge = 4;
} // namespace

MeshViewModel::MeshViewModel(const QSharedPointer<MeshModel> &model)
{
    setMeshModel(model);
}

MeshViewModel::~MeshViewModel() = default;

void MeshViewModel::setMeshModel(const QSharedPointer<MeshModel> &model)
{
    // Without this the previous model, if still alive, would keep triggering rebuilds here.
    if (QSharedPointer<MeshModel> old = m_model.toStrongRef())
        disconnect(old.data(), nullptr, this, nullptr);
    m_model = model;
    // Runs for a null model too, which empties the arrays and tells listeners about it.
    onMeshChanged();
    if (model) {
        connect(model.data(), &MeshModel::meshChanged, this, &MeshViewModel::onMeshChanged);
        connect(model.data(), &QObject::destroyed, this, &MeshViewModel::onMeshModelDestroyed);
    }
}

QSharedPointer<MeshModel> MeshViewModel::meshModel() const
{
    // The other methods here lock m_model directly, so rebuilding and ordering do not call
    // requestModel.
    QSharedPointer<MeshModel> model = m_model.toStrongRef();
    if (model)
        model->requestModel();
    return model;
}

void MeshViewModel::onMeshChanged()
{
    const QSharedPointer<MeshModel> model = m_model.toStrongRef();
    // The display mesh stays null for triangles, so drawnMesh falls back to the model's own mesh.
    // Tetrahedra get a newly built boundary surface as display mesh, which also supplies the
    // lines.
    if (model && model->kind() == MeshModel::Triangles)
        setMeshes({}, model->edgeMesh());
    else if (model && model->kind() == MeshModel::Tetrahedra)
        setMeshes(createTetraBoundaryMesh(model->tetraMesh().data()), {});
    else
        setMeshes({}, {});
    emit meshChanged();
}

void MeshViewModel::onMeshModelDestroyed()
{
    // Takes the normal path with a null model, so meshChanged is emitted as well.
    setMeshModel({});
}

QSharedPointer<TriangleMesh> MeshViewModel::drawnMesh() const
{
    if (m_displayMesh)
        return m_displayMesh;
    const QSharedPointer<MeshModel> model = m_model.toStrongRef();
    return model ? model->mesh() : QSharedPointer<TriangleMesh>();
}

void MeshViewModel::setMeshes(const QSharedPointer<TriangleMesh> &display, const QSharedPointer<TriangleMesh> &edge)
{
    m_polygonOrder.clear();
    m_orderedIndices.clear();
    m_orderedPolygonIds.clear();
    m_orderedPositions.clear();
    m_orderedNormals.clear();
    m_triangleIndices.clear();
    m_lineIndices.clear();
    m_flatPositions.clear();
    m_flatNormals.clear();
    m_lineCount = m_triangleCount = m_orderedTriangleCount = m_flatTriangleCount = 0;
    // Has to be set before drawnMesh is called below, which prefers it over the model's mesh.
    m_displayMesh = display;
    m_vertexColors.clear();
    m_faceColors.clear();
    const QSharedPointer<TriangleMesh> drawn = drawnMesh();
    m_edgeMesh = edge ? edge : drawn;
    // Everything is already cleared and the counts are zero, so having no mesh leaves a consistent
    // empty state.
    if (!drawn)
        return;
    buildLines(m_edgeMesh.data());
    buildTriangles(drawn.data());
}

void MeshViewModel::buildLines(const TriangleMesh *mesh)
{
    // The indices pushed here refer to vertices of the edge mesh, which can differ from the drawn
    // mesh.
    for (int32_t e = 0; e < mesh->edgeCount; ++e) {
        const MeshEdge &edge = mesh->edges[e];
        if (edge.flags & (MeshEdgeDeleted | hiddenEdge))
            continue;
        m_lineIndices.push_back((unsigned int)edge.a);
        m_lineIndices.push_back((unsigned int)edge.b);
    }
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace &face = mesh->faces[f];
        // An excluded face may hold -1 vertices; it has no area to outline.
        if (face.flags & MeshFaceDeleted)
            continue;
        // A side without a neighbour is an open border. Side k runs from v[k] to v[(k + 1) % 3],
        // so side 2 joins v[2] back to v[0].
        for (int k = 0; k < 3; ++k)
            if (face.neighbour[k] == -1) {
                m_lineIndices.push_back((unsigned int)face.v[k]);
                m_lineIndices.push_back((unsigned int)face.v[(k + 1) % 3]);
            }
    }
    m_lineCount = (int)(m_lineIndices.size() / 2);
}

void MeshViewModel::buildTriangles(const TriangleMesh *mesh)
{
    for (int32_t f = 0; f < mesh->faceCount; ++f) {
        const MeshFace &face = mesh->faces[f];
        // Has to come before the vertex lookups, as an excluded face may hold -1 indices.
        if (face.flags & MeshFaceDeleted)
            continue;
        // Such a face gets its own copies of its corners, nine doubles of positions and nine of
        // normals, with the one computed face normal repeated for each corner. It is counted apart
        // and adds nothing to the index array.
        if (face.flags & MeshFaceNoNormal) {
            const double *corners[3] = {mesh->vertices[face.v[0]].position, mesh->vertices[face.v[1]].position,
                                        mesh->vertices[face.v[2]].position};
            double normal[3];
            triangleNormal(corners[0], corners[1], corners[2], normal);
            for (const double *corner : corners) {
                m_flatPositions.insert(m_flatPositions.end(), corner, corner + 3);
                m_flatNormals.insert(m_flatNormals.end(), normal, normal + 3);
            }
            ++m_flatTriangleCount;
            continue;
        }
        for (int k = 0; k < 3; ++k)
            m_triangleIndices.push_back((unsigned int)face.v[k]);
        ++m_triangleCount;
    }
}

uint32_t MeshViewModel::packColor(const QColor &color)
{
    // Red goes in the lowest byte and alpha in the highest: opaque red (255, 0, 0, 255) packs to
    // 0xff0000ff.
    return (uint32_t)color.red() | (uint32_t)color.green() << 8 | (uint32_t)color.blue() << 16 |
           (uint32_t)color.alpha() << 24;
}

void MeshViewModel::setVertexColors(const unsigned char *rgba)
{
    m_vertexAlpha = false;
    const QSharedPointer<TriangleMesh> mesh = drawnMesh();
    if (!mesh)
        return;
    if (!rgba) {
        m_vertexColors.clear();
        return;
    }
    // The input must hold 4 * vertexCount bytes, as the loop reads that far without a check.
    m_vertexColors.assign((size_t)mesh->vertexCount, 0u);
    for (size_t i = 0; i < m_vertexColors.size(); ++i) {
        const unsigned char *c = rgba + 4 * i;
        // One vertex with alpha below 255 is enough to make the whole mesh need depth ordering.
        m_vertexAlpha = m_vertexAlpha || c[3] < 255;
        m_vertexColors[i] = (uint32_t)c[0] | (uint32_t)c[1] << 8 | (uint32_t)c[2] << 16 | (uint32_t)c[3] << 24;
    }
}

void MeshViewModel::setFaceColors(const uint32_t *colors)
{
    m_faceAlpha = m_faceDefault = false;
    const QSharedPointer<TriangleMesh> mesh = drawnMesh();
    if (!mesh)
        return;
    if (!colors) {
        m_faceColors.clear();
        return;
    }
    // Reads faceCount entries, so excluded faces need an entry too.
    m_faceColors.assign(colors, colors + mesh->faceCount);
    for (uint32_t c : m_faceColors) {
        // A zero entry means the fill colour, so its zero alpha byte does not count as
        // transparency. With 0, 0xff0000ff and 0x800000ff, the first sets m_faceDefault, the
        // second nothing, and the third, with alpha 128, sets m_faceAlpha.
        if (c == 0)
            m_faceDefault = true;
        else if ((c >> 24) < 255)
            m_faceAlpha = true;
        if (m_faceDefault && m_faceAlpha)
            break;
    }
}

void MeshViewModel::setVertexColor(int index, const QColor &color)
{
    const QSharedPointer<TriangleMesh> mesh = drawnMesh();
    if (!mesh || index < 0 || index >= mesh->vertexCount)
        return;
    if (m_vertexColors.empty())
        m_vertexColors.assign((size_t)mesh->vertexCount, 0u);
    // The flag is only raised here; setVertexColors works it out again from the full array.
    if (color.alpha() < 255)
        m_vertexAlpha = true;
    m_vertexColors[(size_t)index] = packColor(color);
}

QColor MeshViewModel::vertexColor(int index) const
{
    // Also covers the case without vertex colours, where the array is empty and the result is an
    // invalid QColor.
    if (index < 0 || (size_t)index >= m_vertexColors.size())
        return QColor();
    const uint32_t c = m_vertexColors[(size_t)index];
    return QColor(c & 0xff, c >> 8 & 0xff, c >> 16 & 0xff, c >> 24);
}

bool MeshViewModel::needsDepthOrder() const
{
    if (m_vertexAlpha || m_faceAlpha)
        return true;
    if (!m_vertexColors.empty())
        return false;
    // The fill colour matters only if some face uses it. With a half-transparent fill, opaque
    // nonzero face colours give false, but a single 0 entry moves the decision to the fill's
    // alpha.
    if (!m_faceColors.empty() && !m_faceDefault)
        return false;
    return m_color.alpha() < 255;
}

const int32_t *MeshViewModel::orderForEye(double x, double y, double z)
{
    const double eye[3] = {x, y, z};
    return order(eye, false);
}

const int32_t *MeshViewModel::orderForDirection(double x, double y, double z)
{
    const double direction[3] = {x, y, z};
    return order(direction, true);
}

const int32_t *MeshViewModel::order(const double *point, bool direction)
{
    const QSharedPointer<MeshModel> model = m_model.toStrongRef();
    const QSharedPointer<BspTree> tree = model ? model->polygonMesh() : QSharedPointer<BspTree>();
    if (!tree)
        return nullptr;
    // The library writes one entry per node carrying a polygon; the tree may
    // have been replaced since the arrays were prepared.
    const size_t room = (size_t)std::max({tree->nodeCount, tree->polygonCount, 1});
    if (m_polygonOrder.size() < room)
        m_polygonOrder.resize(room);
    // The array may be longer than the result, so only the first count entries are valid.
    const int32_t count = direction ? orderBspPolygonsForDirection(tree.data(), point, m_polygonOrder.data())
                                    : orderBspPolygonsForPoint(tree.data(), point, m_polygonOrder.data());
    auto *derived = qobject_cast<DerivedMeshModel *>(model.data());
    // A derived model may fill the ordered arrays itself; the fan below runs only when it declines
    // or the model is of another type.
    if (derived && derived->orderSectionTriangles(tree.data(), m_polygonOrder.data(), count, m_orderedIndices,
                                                  m_orderedPolygonIds, m_orderedPositions, m_orderedNormals)) {
        m_orderedTriangleCount = (int)m_orderedPolygonIds.size();
        return m_polygonOrder.data();
    }
    m_orderedIndices.clear();
    m_orderedPolygonIds.clear();
    // The clamp keeps a negative count from becoming a huge size_t.
    m_orderedIndices.reserve(3 * (size_t)std::max(model->triangleCount(), 0));
    m_orderedPolygonIds.reserve((size_t)std::max(model->triangleCount(), 0));
    for (int32_t i = 0; i < count; ++i) {
        // A record holds the corner count at 0, the polygon id at 2 and the corner indices from 3
        // on.
        const int32_t *record = bspPolygonRecord(tree.data(), m_polygonOrder[(size_t)i]);
        const int32_t n = record[0];
        const int32_t *p = record + 3;
        // Splits the polygon into a fan around its first corner: five corners give (0,1,2),
        // (0,2,3) and (0,3,4), and fewer than three give nothing. Triangles are appended in
        // polygon order, which keeps the depth order.
        for (int32_t k = 1; k + 1 < n; ++k) {
            m_orderedIndices.insert(m_orderedIndices.end(),
                                    {(unsigned int)p[0], (unsigned int)p[k], (unsigned int)p[k + 1]});
            // The id is repeated for each triangle, so the size of this array is the triangle
            // count.
            m_orderedPolygonIds.push_back((unsigned int)record[2]);
        }
    }
    m_orderedTriangleCount = (int)m_orderedPolygonIds.size();
    // Points into a member array, so the next ordering call overwrites it.
    return m_polygonOrder.data();
}

const double *MeshViewModel::orderedPositions() const
{
    // Filled only through orderSectionTriangles; otherwise the ordered indices refer to the tree's
    // points. The returned pointer does not keep the tree alive.
    if (!m_orderedPositions.empty())
        return m_orderedPositions.data();
    const QSharedPointer<MeshModel> model = m_model.toStrongRef();
    const QSharedPointer<BspTree> tree = model ? model->polygonMesh() : QSharedPointer<BspTree>();
    return tree ? tree->positions : nullptr;
}

const double *MeshViewModel::orderedNormals() const
{
    if (!m_orderedNormals.empty())
        return m_orderedNormals.data();
    const QSharedPointer<MeshModel> model = m_model.toStrongRef();
    const QSharedPointer<BspTree> tree = model ? model->polygonMesh() : QSharedPointer<BspTree>();
    return tree ? tree->normals : nullptr;
}
