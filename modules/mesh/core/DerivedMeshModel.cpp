/*
 * Keeps a mesh cut along contours together with the base it came from, and answers which cut faces
 * came from which base face. setSection and setBaseSection supply the two records; the index and
 * flag arrays are derived from them on demand, and both setters drop those caches. sectionGroup
 * reads the index, and orderSectionTriangles uses it to turn a depth order of base polygons into
 * triangles of the cut mesh. A change signal from the base model empties the cut and everything
 * derived from it.
 */
#include "DerivedMeshModel.h"

#include "bsptree.h"
#include "meshsection.h"
#include "trianglemesh.h"

#include <cstdlib>

namespace {

// Takes ownership of an array from the C allocator, so the deleter has to be free and not delete.
// A null array gives an empty pointer, which the callers take as not built yet and try again on
// the next call.
QSharedPointer<int32_t> sharedArray(int32_t *array)
{
    return array ? QSharedPointer<int32_t>(array, [](int32_t *p) { free(p); }) : QSharedPointer<int32_t>();
}

const MeshSection *record(const QSharedPointer<MeshSectionResult> &result)
{
    return result ? result->section.data() : nullptr;
}

} // namespace

int32_t MeshSectionResult::faceCount() const
{
    return section ? section->faceCount : 0;
}

DerivedMeshModel::DerivedMeshModel() = default;

DerivedMeshModel::DerivedMeshModel(const QSharedPointer<MeshSectionResult> &section)
    : m_section(section)
{
    if (!section)
        return;
    setMesh(section->mesh, {});
    setEdgeMesh(section->edgeMesh);
}

DerivedMeshModel::~DerivedMeshModel() = default;

QSharedPointer<BspTree> DerivedMeshModel::polygonMesh() const
{
    const QSharedPointer<BspTree> own = MeshModel::polygonMesh();
    return own ? own : m_derivedPolygonMesh;
}

int DerivedMeshModel::triangleCount() const
{
    return m_section ? m_section->faceCount() : 0;
}

void DerivedMeshModel::dropCaches()
{
    m_sectionIndex.reset();
    m_sectionFlags.reset();
}

void DerivedMeshModel::setSection(const QSharedPointer<MeshSectionResult> &section)
{
    // Both arrays describe the old section's faces and would be read with the new face count if
    // they stayed.
    dropCaches();
    m_section = section;
}

void DerivedMeshModel::setBaseSection(const QSharedPointer<MeshSectionResult> &section,
                                      const QSharedPointer<BspTree> &polygonMesh)
{
    // The index is built from the base section as well as the section, so a new base makes it
    // stale even when the cut is unchanged.
    dropCaches();
    m_baseSection = section;
    m_derivedPolygonMesh = polygonMesh;
}

void DerivedMeshModel::setBaseMeshModel(const QSharedPointer<MeshModel> &model)
{
    // The old base is disconnected first; otherwise its later changes would still empty this
    // model, and setting the same base twice would run the slot twice per change.
    if (m_baseModel)
        disconnect(m_baseModel.data(), nullptr, this, nullptr);
    m_baseModel = model;
    setEdgeMesh(model ? model->edgeMesh() : QSharedPointer<TriangleMesh>());
    if (model)
        connect(model.data(), &MeshModel::meshChanged, this, &DerivedMeshModel::onBaseMeshModelChanged);
}

void DerivedMeshModel::onBaseMeshModelChanged()
{
    // Removing the section first drops the caches, and with no section neither can be rebuilt
    // while the rest is cleared. The base model, its connection and the contours stay.
    setSection({});
    setMesh({}, {});
    m_baseSection.reset();
    m_derivedPolygonMesh.reset();
}

const int32_t *DerivedMeshModel::sectionIndex()
{
    if (!m_sectionIndex && record(m_section))
        m_sectionIndex = sharedArray(buildSectionIndex(record(m_baseSection), record(m_section), nullptr));
    return m_sectionIndex.data();
}

const int32_t *DerivedMeshModel::sectionFlags()
{
    if (!m_sectionFlags && record(m_section)) {
        const MeshSection *section = record(m_section);
        const int32_t count = section->faceCount;
        // At least one element is requested, since calloc may return null for zero bytes and a
        // section without faces would then look like a failed build. The zeroed memory also serves
        // a section without marks.
        int32_t *flags = static_cast<int32_t *>(calloc(size_t(count > 0 ? count : 1), sizeof(int32_t)));
        if (flags && section->faceMarks)
            for (int32_t f = 0; f < count; ++f)
                flags[f] = section->faceMarks[f];
        m_sectionFlags = sharedArray(flags);
    }
    return m_sectionFlags.data();
}

QVector<int32_t> DerivedMeshModel::sectionGroup(int32_t baseFace)
{
    // A non-null index implies a section, because setSection drops the cache, so the section's
    // record needs no further test below.
    int32_t *index = const_cast<int32_t *>(sectionIndex());
    if (!index)
        return {};
    const MeshSection *base = record(m_baseSection);
    const int32_t baseFaces = base ? base->faceCount : record(m_section)->base->faceCount;
    if (baseFace < 0 || baseFace >= baseFaces)
        return {};
    const int32_t *offsets = sectionIndexOffsets(base, record(m_section), index);
    if (!offsets || offsets[baseFace] < 0)
        return {};
    // A group starts with its length: the entries 2, 14, 15 give the faces 14 and 15, and a
    // leading 0 gives none.
    const int32_t *group = index + offsets[baseFace];
    QVector<int32_t> faces;
    for (int32_t i = 1; i <= group[0]; ++i)
        faces.append(group[i]);
    return faces;
}

void DerivedMeshModel::applySectionFlags()
{
    const int32_t *flags = sectionFlags();
    const QSharedPointer<TriangleMesh> cut = mesh();
    if (!flags || !cut)
        return;
    // The mesh is set apart from the section, so the smaller face count bounds both arrays.
    const int32_t count = qMin(cut->faceCount, record(m_section)->faceCount);
    for (int32_t f = 0; f < count; ++f)
        cut->faces[f].flags |= flags[f];
}

bool DerivedMeshModel::orderSectionTriangles(const BspTree *tree, const int32_t *order, int32_t count,
                                             std::vector<unsigned int> &indices, std::vector<unsigned int> &faceIds,
                                             std::vector<double> &positions, std::vector<double> &normals)
{
    const QSharedPointer<TriangleMesh> cut = mesh();
    if (!tree || !cut || !sectionIndex())
        return false;
    positions.resize(3 * size_t(cut->vertexCount));
    normals.resize(3 * size_t(cut->vertexCount));
    for (int32_t v = 0; v < cut->vertexCount; ++v)
        for (int c = 0; c < 3; ++c) {
            positions[3 * size_t(v) + c] = cut->vertices[v].position[c];
            normals[3 * size_t(v) + c] = cut->vertices[v].normal[c];
        }
    indices.clear();
    faceIds.clear();
    // The tree splits polygons: a face's group is drawn where it first comes.
    std::vector<bool> drawn;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t source = bspPolygonRecord(tree, order[i])[2];
        if (source < 0)
            continue;
        // The list grows to the highest source face seen so far. For the sources 5, 2, 5 the group
        // of 5 is emitted, then that of 2, and the second 5 is skipped.
        if (size_t(source) >= drawn.size())
            drawn.resize(size_t(source) + 1, false);
        if (drawn[size_t(source)])
            continue;
        drawn[size_t(source)] = true;
        for (int32_t face : sectionGroup(source)) {
            if (face < 0 || face >= cut->faceCount)
                continue;
            const int32_t *v = cut->faces[face].v;
            indices.insert(indices.end(), {(unsigned int)v[0], (unsigned int)v[1], (unsigned int)v[2]});
            faceIds.push_back((unsigned int)face);
        }
    }
    return true;
}
