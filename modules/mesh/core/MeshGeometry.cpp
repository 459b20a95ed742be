/*
 * Measures points against planes, tetrahedra and triangle surfaces with plain vector arithmetic on
 * arrays of three doubles. The two tetrahedron tests reduce to four plane tests, one per face, and
 * differ in whether the plane value is divided by the normal's length. The nearest-face search
 * uses the mesh's octree when there is one; otherwise it scans the faces, projecting the point
 * onto each triangle's plane and falling back to the three edges. Nothing is kept between calls,
 * and the searched point is both input and output.
 */
#include "MeshGeometry.h"

#include "octree.h"
#include "primitives.h"
#include "trianglemesh.h"

#include <cmath>

namespace {

void subtract(const double *a, const double *b, double *out)
{
    for (int i = 0; i < 3; ++i)
        out[i] = a[i] - b[i];
}

double dot(const double *a, const double *b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void cross(const double *a, const double *b, double *out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Squared distance from p to the segment a b and its nearest point; a
// segment without length is its end point.
double nearestOnSegment(const double *a, const double *b, const double *p, double *nearest)
{
    double d[3];
    subtract(b, a, d);
    double t = 0.0;
    // Without length there is no direction to project on, so t stays 0 and the nearest point is a.
    if (dot(d, d) > 0.0)
        squaredDistanceToSegment3D(a, b, p, &t);
    for (int i = 0; i < 3; ++i)
        nearest[i] = a[i] + t * d[i];
    // The distance is measured to the point just written, so the returned value and the nearest
    // point agree.
    double e[3];
    subtract(p, nearest, e);
    return dot(e, e);
}

// Squared distance from p to the triangle and its nearest point.
double nearestOnTriangle(const double *a, const double *b, const double *c, const double *p, double *nearest)
{
    double frame[9];
    // The frame is read as two in-plane axes (0 to 2, 3 to 5) and the normal (6 to 8). When no
    // frame can be built, the edges alone decide.
    if (buildTriangleFrame(a, b, c, frame)) {
        double rb[3], rc[3], rp[3];
        subtract(b, a, rb);
        subtract(c, a, rc);
        subtract(p, a, rp);
        // The triangle in its own plane with a at the origin, hence the zero third coordinates.
        const double flat[9] = {0.0, 0.0, 0.0, dot(frame, rb), dot(frame + 3, rb), 0.0,
                                dot(frame, rc), dot(frame + 3, rc), 0.0};
        const double local[3] = {dot(frame, rp), dot(frame + 3, rp), dot(frame + 6, rp)};
        if (isPointInFlatTriangle(flat, local)) {
            // Going back along the normal by the height local[2] gives the foot of the
            // perpendicular. For corners (0,0,0), (1,0,0), (0,1,0) and p = (0.2, 0.2, 3) the foot
            // is (0.2, 0.2, 0) and the result is 9.
            for (int i = 0; i < 3; ++i)
                nearest[i] = p[i] - local[2] * frame[6 + i];
            return local[2] * local[2];
        }
    }
    // The foot lies outside, so the nearest point is on the outline: a b is the first candidate,
    // and b c and c a replace it only when strictly nearer.
    double best = nearestOnSegment(a, b, p, nearest);
    const double *edges[2][2] = {{b, c}, {c, a}};
    for (const auto &edge : edges) {
        double candidate[3];
        const double distance = nearestOnSegment(edge[0], edge[1], p, candidate);
        if (distance < best) {
            best = distance;
            for (int i = 0; i < 3; ++i)
                nearest[i] = candidate[i];
        }
    }
    return best;
}

} // namespace

// Positive on the side from which a, b, c run counter-clockwise: (0,0,0), (1,0,0), (0,1,0) with p
// = (0,0,1) gives 1, and p = (0,0,-1) gives -1.
double scalarTripleProduct(const double *a, const double *b, const double *c, const double *p)
{
    double ab[3], ac[3], ap[3], n[3];
    subtract(b, a, ab);
    subtract(c, a, ac);
    subtract(p, a, ap);
    cross(ab, ac, n);
    return dot(n, ap);
}

double signedTriangleDistance(const double *a, const double *b, const double *c, const double *point)
{
    double ab[3], ac[3], ap[3], n[3];
    subtract(b, a, ab);
    subtract(c, a, ac);
    subtract(point, a, ap);
    cross(ab, ac, n);
    const double length = std::sqrt(dot(n, n));
    return length == 0.0 ? 0.0 : dot(n, ap) / length;
}

bool isPointInTetrahedron(const double *a, const double *b, const double *c, const double *d, const double *point,
                          double tolerance)
{
    // The corner orders turn each face normal inwards when the volume is positive; changing one
    // order flips that test. With a negative volume the normals point outwards and interior points
    // fail.
    return signedTriangleDistance(a, b, c, point) >= -tolerance && signedTriangleDistance(a, d, b, point) >= -tolerance
        && signedTriangleDistance(a, c, d, point) >= -tolerance && signedTriangleDistance(b, d, c, point) >= -tolerance;
}

bool isPointInTetrahedronByVolume(const double *a, const double *b, const double *c, const double *d,
                                  const double *point)
{
    // Uses the same face orders as isPointInTetrahedron. Only the signs matter here, so the square
    // root is saved, and a value of exactly 0, on a face plane, counts as inside.
    return scalarTripleProduct(a, b, c, point) >= 0.0 && scalarTripleProduct(a, d, b, point) >= 0.0
        && scalarTripleProduct(a, c, d, point) >= 0.0 && scalarTripleProduct(b, d, c, point) >= 0.0;
}

int32_t findNearestMeshFace(const TriangleMesh *mesh, double *point)
{
    if (!mesh)
        return -1;
    if (mesh->faceOctree) {
        double nearest[3];
        const int32_t face = findNearestMeshPoint(mesh, point, nearest);
        // The result goes through a separate buffer, so the caller's point stays as it was when no
        // face is found.
        if (face >= 0)
            for (int i = 0; i < 3; ++i)
                point[i] = nearest[i];
        return face;
    }
    int32_t best = -1;
    double bestDistance = INFINITY, bestPoint[3] = {0.0, 0.0, 0.0};
    // A distance of 0 cannot be beaten, so the scan ends there.
    for (int32_t f = 0; f < mesh->faceCount && bestDistance != 0.0; ++f) {
        const MeshFace &face = mesh->faces[f];
        bool resolvable = true;
        for (int k = 0; k < 3; ++k)
            resolvable &= face.v[k] >= 0 && face.v[k] < mesh->vertexCount;
        if (!resolvable)
            continue;
        double nearest[3];
        const double distance = nearestOnTriangle(mesh->vertices[face.v[0]].position,
                                                  mesh->vertices[face.v[1]].position,
                                                  mesh->vertices[face.v[2]].position, point, nearest);
        // The strict comparison keeps the lowest face index among equally near faces.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = f;
            for (int i = 0; i < 3; ++i)
                bestPoint[i] = nearest[i];
        }
    }
    // The point is moved only after the scan, because every face has to be measured from the
    // original position.
    if (best >= 0)
        for (int i = 0; i < 3; ++i)
            point[i] = bestPoint[i];
    return best;
}
