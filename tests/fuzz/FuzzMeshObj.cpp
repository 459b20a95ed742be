// An OBJ mesh file, read leniently and (when that works) strictly; a mesh
// that is read is then decimated and compacted, so whatever topology a file
// can give (open, non-manifold, inconsistently oriented) goes through the
// edge collapses too. Each read starts from arrays of 200 000 records, which
// the sanitizers make slow: a file the lenient read refuses is not read again.
#include "GeometryFuzzInput.h"

#include "geometryfiles.h"
#include "log.h"
#include "meshdecimate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    geometryVerbose = 0;
    const std::string path = GeometryFuzzInput::write(data, size);
    if (path.empty())
        return 0;
    for (int strict = 0; strict < 2; ++strict) {
        TriangleMesh *mesh = readMeshObj(path.c_str(), strict);
        if (!mesh)
            break;
        decimateSurface(mesh, countLiveFaces(mesh) / 2, 1);
        for (int32_t f = 0; f < mesh->faceCount; ++f)
            checkMeshFace(mesh, f);
        freeMesh(mesh);
    }
    return 0;
}
