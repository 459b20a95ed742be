// The mesh model's element text, triangles or tetrahedra; a mesh that is read
// is then measured and picked (tetrahedra through their octree too).
#include "GeometryFuzzInput.h"

#include "MeshModel.h"

#include "log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    geometryVerbose = 0;
    const std::string path = GeometryFuzzInput::write(data, size);
    if (path.empty())
        return 0;
    MeshModel model;
    if (!model.readElementMesh(QString::fromStdString(path)))
        return 0;
    model.volume();
    const double p1[3] = {0.25, 0.25, -1e3}, p2[3] = {0.25, 0.25, 1e3};
    if (model.kind() == MeshModel::Tetrahedra) {
        model.pickTetrahedron(p1, p2);
        model.buildTetraOctree();
        model.pickTetrahedron(p1, p2);
        model.containsPoint(0.25, 0.25, 0.25);
    } else {
        model.pick(p1, p2);
        model.writeObjMesh(QStringLiteral("/dev/null"));
    }
    return 0;
}
