/*
 * Measures the volume a triangle mesh encloses, in the mesh's own coordinates without applying the
 * matrix, and converts colour lists between the two byte orders.
 */
#include "FormSurface.h"

#include "primitives.h"
#include "surface.h"

#include <cmath>

void FormSurface::computeVolume()
{
    // Reset first, so a missing mesh gives 0 and not an earlier result.
    volume = 0.0;
    const IndexedSurface *mesh = surface.data();
    if (!mesh || !mesh->vertices || !mesh->triangles)
        return;
    const double origin[3] = {0.0, 0.0, 0.0};
    const auto vertex = [mesh](int32_t index, double out[3]) {
        if (mesh->doublePrecision) {
            // Widened before multiplying, since three times a large index overflows 32 bits.
            const double *v = static_cast<const double *>(mesh->vertices) + 3 * size_t(index);
            out[0] = v[0], out[1] = v[1], out[2] = v[2];
        } else {
            const float *v = static_cast<const float *>(mesh->vertices) + 3 * size_t(index);
            out[0] = v[0], out[1] = v[1], out[2] = v[2];
        }
    };
    double sum = 0.0;
    for (int32_t t = 0; t < mesh->triangleCount; ++t) {
        const int32_t *corners = mesh->triangles + 3 * size_t(t);
        // A triangle with a corner outside the vertex array is left out of the sum.
        if (corners[0] < 0 || corners[1] < 0 || corners[2] < 0 || corners[0] >= mesh->vertexCount
            || corners[1] >= mesh->vertexCount || corners[2] >= mesh->vertexCount)
            continue;
        double a[3], b[3], c[3];
        vertex(corners[0], a);
        vertex(corners[1], b);
        vertex(corners[2], c);
        // On a closed, consistently wound surface the parts outside cancel. For a cube from 1 to 2
        // on each axis, the far faces give 2/3 each and the near ones -1/3, in total 1.
        sum += tetrahedronVolume(a, b, c, origin);
    }
    volume = std::fabs(sum);
}

// 0xFF0000FF becomes 0xFFFF0000; a second call restores it.
QVector<quint32> FormSurface::swapRedBlue(const QVector<quint32> &colors)
{
    QVector<quint32> result(colors.size());
    for (int i = 0; i < colors.size(); ++i)
        result[i] = swapRedBlue(colors[i]);
    return result;
}
