// Element text: "*ELTYPE", the type line ("1,21" triangles, "1,31"
// tetrahedra), "*NODES" with node lines, "*ELEMENT" with two-line element
// records.
#include "MeshModel.h"

#include "MeshPointers.h"
#include "MeshTextLines.h"

#include "tetramesh.h"
#include "trianglemesh.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct NodeLine
{
    int32_t number = 0;
    double position[3] = {0.0, 0.0, 0.0};
};

// "%d,,,, %lf, %lf, %lf"
bool scanNode(const std::string &line, NodeLine &node)
{
    const char *cursor = line.c_str();
    return scanInt(cursor, node.number) && scanLiteral(cursor, ",,,,") && scanDouble(cursor, node.position[0])
        && scanLiteral(cursor, ",") && scanDouble(cursor, node.position[1]) && scanLiteral(cursor, ",")
        && scanDouble(cursor, node.position[2]);
}

// "%d,%d,%d" or "%d,%d,%d,%d"
bool scanElementNodes(const std::string &line, int count, int32_t *nodes)
{
    const char *cursor = line.c_str();
    for (int k = 0; k < count; ++k)
        if ((k > 0 && !scanLiteral(cursor, ",")) || !scanInt(cursor, nodes[k]))
            return false;
    return true;
}

bool isFinite(const double *p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The file's sections as lines: the node lines before "*ELEMENT" and the
// element lines up to the next line beginning with "*" or the end.
struct ElementText
{
    bool tetrahedra = false;
    std::vector<std::string> nodeLines;
    std::vector<std::string> elementLines;
};

bool readSections(const QString &path, ElementText &text)
{
    MeshTextReader reader(path);
    if (!reader.isOpen())
        return false;
    std::string line;
    bool tooLong = false;
    auto nextLine = [&]() { return reader.next(line, tooLong) && !tooLong; };
    if (!nextLine() || line != "*ELTYPE" || !nextLine())
        return false;
    if (line == "1,31")
        text.tetrahedra = true;
    else if (line != "1,21")
        return false;
    if (!nextLine() || line != "*NODES")
        return false;
    for (;;) {
        if (!nextLine())
            return false;
        if (!line.empty() && line[0] == '*')
            break;
        text.nodeLines.push_back(line);
    }
    if (line != "*ELEMENT")
        return false;
    while (reader.next(line, tooLong)) {
        if (!line.empty() && line[0] == '*')
            return true;
        if (tooLong)
            return false;
        text.elementLines.push_back(line);
    }
    return !reader.failed();
}

// Node lines up to the first that does not match; a non-finite coordinate
// fails the file.
bool readNodes(const ElementText &text, std::vector<NodeLine> &nodes)
{
    for (const std::string &line : text.nodeLines) {
        NodeLine node;
        if (!scanNode(line, node))
            break;
        if (!isFinite(node.position))
            return false;
        nodes.push_back(node);
    }
    return true;
}

// Records until a header without its leading number; a header whose node
// line is missing or does not match fails the file.
bool readElements(const ElementText &text, int count, std::vector<int32_t> &nodes)
{
    for (size_t i = 0; i < text.elementLines.size(); i += 2) {
        const char *cursor = text.elementLines[i].c_str();
        int32_t number = 0;
        if (!scanInt(cursor, number))
            break;
        int32_t element[4];
        if (i + 1 >= text.elementLines.size() || !scanElementNodes(text.elementLines[i + 1], count, element))
            return false;
        nodes.insert(nodes.end(), element, element + count);
    }
    return true;
}

} // namespace

bool MeshModel::readElementMesh(const QString &path)
{
    const CLocaleScope cLocale;
    ElementText text;
    std::vector<NodeLine> nodes;
    std::vector<int32_t> elements;
    if (!readSections(path, text) || !readNodes(text, nodes)
        || !readElements(text, text.tetrahedra ? 4 : 3, elements))
        return false;
    if (text.nodeLines.size() >= (size_t)INT32_MAX / 2 || text.elementLines.size() >= (size_t)INT32_MAX / 2)
        return false;

    if (text.tetrahedra) {
        // Nodes in file order, counted from 1 by the elements.
        const int32_t nodeCount = (int32_t)nodes.size();
        std::vector<double> positions;
        positions.reserve(nodes.size() * 3);
        for (const NodeLine &node : nodes)
            positions.insert(positions.end(), node.position, node.position + 3);
        for (int32_t &n : elements) {
            if (n < 1 || n > nodeCount)
                return false;
            --n;
        }
        const int32_t elementCount = (int32_t)(elements.size() / 4);
        QSharedPointer<TetraMesh> mesh = sharedTetraMesh(
            createTetraMesh(positions.empty() ? nullptr : positions.data(), 0, nodeCount,
                            elements.empty() ? nullptr : elements.data(), elementCount));
        if (!mesh)
            return false;
        if (nodeCount > 0 && elementCount > 0) {
            freeTetraMeshNodeIncidence(mesh.data());
            // The node normals come from the boundary faces.
            markTetraMeshBoundary(mesh.data());
            computeTetraMeshNormals(mesh.data());
        }
        setTetraMesh(mesh);
        return true;
    }

    // Node numbers index the vertex array as written: a number outside what
    // the node lines can fill would size the array from one line.
    const int64_t nodeLineCount = (int64_t)text.nodeLines.size();
    int32_t vertexCount = 0;
    for (const NodeLine &node : nodes) {
        if (node.number < 0 || node.number > nodeLineCount)
            return false;
        vertexCount = std::max(vertexCount, node.number + 1);
    }
    std::vector<double> positions((size_t)vertexCount * 3, 0.0);
    std::vector<bool> given((size_t)vertexCount, false);
    for (const NodeLine &node : nodes) {
        std::copy(node.position, node.position + 3, positions.begin() + (ptrdiff_t)node.number * 3);
        given[(size_t)node.number] = true;
    }
    for (int32_t n : elements)
        if (n < 0 || n >= vertexCount || !given[(size_t)n])
            return false;
    const int32_t faceCount = (int32_t)(elements.size() / 3);
    QSharedPointer<TriangleMesh> mesh = sharedTriangleMesh(
        createMeshFromArrays(1, positions.empty() ? nullptr : positions.data(), 0, vertexCount,
                             elements.empty() ? nullptr : elements.data(), 0, faceCount, nullptr, 0));
    if (!mesh)
        return false;
    // Vertices that no face uses keep the flag.
    setMeshVertexFlags(mesh.data(), MeshVertexDeleted);
    for (int32_t f = 0; f < mesh->faceCount; ++f)
        for (int k = 0; k < 3; ++k)
            if (mesh->faces[f].v[k] >= 0)
                mesh->vertices[mesh->faces[f].v[k]].flags &= ~MeshVertexDeleted;
    if (mesh->faceCount > 0) {
        const int64_t edges = (int64_t)mesh->faceCount * 3 / 2;
        if (edges > INT32_MAX || !buildMeshLinksEx(mesh.data(), 0) || !reserveMeshEdges(mesh.data(), (int32_t)edges)
            || !buildMeshEdges(mesh.data()))
            return false;
    }
    computeMeshVertexNormals(mesh.data());
    computeMeshBounds(mesh.data());
    setMesh(mesh, QSharedPointer<BspTree>());
    return true;
}
