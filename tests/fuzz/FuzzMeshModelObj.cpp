// The mesh model's OBJ-like text; a surface that is read is then written,
// measured, picked and given its polygon tree, so whatever a file can give
// (placeholders, open or non-manifold sides) goes through those too.
#include "GeometryFuzzInput.h"

#include "MeshBuilding.h"
#include "MeshModel.h"

#include "log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    geometryVerbose = 0;
    const std::string path = GeometryFuzzInput::write(data, size);
    if (path.empty())
        return 0;
    MeshModel model;
    if (!model.readObjMesh(QString::fromStdString(path)))
        return 0;
    model.writeObjMesh(QStringLiteral("/dev/null"));
    markDegenerateTriangles(model.mesh().data());
    model.volume();
    const double p1[3] = {0.25, 0.25, -1e3}, p2[3] = {0.25, 0.25, 1e3};
    model.pick(p1, p2);
    model.ensurePolygonMesh(true);
    return 0;
}
