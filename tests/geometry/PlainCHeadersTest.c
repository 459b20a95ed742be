/* Both plain-C libraries build and link as C11, without Qt. */
#include "Halvex.h"
#include "bitrange.h"
#include "bsptree.h"
#include "geodesic.h"
#include "geometryfiles.h"
#include "memory.h"
#include "meshclip.h"
#include "meshdecimate.h"
#include "meshsection.h"
#include "orderedqueue.h"
#include "octree.h"
#include "primitives.h"
#include "log.h"
#include "rankmap.h"
#include "shell.h"
#include "shellexport.h"
#include "sort.h"
#include "surface.h"
#include "tetramesh.h"
#include "trianglemesh.h"
#include "voxelclean.h"
#include "voxelfilter.h"
#include "voxelmap.h"
#include "voxelregion.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

static int failures = 0;

/* The tolerance is absolute, which suits the small values compared here. A miss is counted rather
   than ending the program, so one run reports them all. */
static void expectNear(const char *what, double actual, double expected)
{
    if (fabs(actual - expected) > 1e-12) {
        fprintf(stderr, "%s: %.17g, expected %.17g\n", what, actual, expected);
        ++failures;
    }
}

int main(void)
{
    const double a[2] = { 0.0, 0.0 };
    const double b[2] = { 2.0, 0.0 };
    /* Distances are squared: from (5, -4) the nearest point is b at (2, 0), giving 3*3 + 4*4 = 25.
       The parameter t runs from 0 at a to 1 at b and is clamped to that range. */
    const struct { double p[2]; double distance; double t; } cases[] = {
        { { 1.0, 1.0 }, 1.0, 0.5 },   /* beside the segment */
        { { -1.0, 1.0 }, 2.0, 0.0 },  /* before a */
        { { 5.0, -4.0 }, 25.0, 1.0 }, /* beyond b */
        { { 2.0, 0.0 }, 0.0, 1.0 },   /* on b */
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* Starts outside the range 0 to 1, so a call that never writes t shows up as a failure. */
        double t = -1.0;
        expectNear("squared distance", squaredDistanceToSegment2D(a, b, cases[i].p, &t), cases[i].distance);
        expectNear("parameter", t, cases[i].t);
    }

    double m[16];
    double inverse[16];
    double product[16];
    if (hxMatrixRotation(m, HXYAxis, 0.3) != HXNoError)
        ++failures;
    /* hxMatrixInvert overwrites its argument, so it gets a copy and m stays available for the
       product. */
    for (int i = 0; i < 16; ++i)
        inverse[i] = m[i];
    if (hxMatrixInvert(inverse) != HXNoError)
        ++failures;
    hxMatrixMultiply(product, m, inverse);
    /* In a 4x4 matrix stored as 16 values, indices 0, 5, 10 and 15 are the diagonal. */
    for (int i = 0; i < 16; ++i)
        expectNear("rotation times inverse", product[i], i % 5 == 0 ? 1.0 : 0.0);

    hxMatrixTranslation(m, 1.0, 2.0, 3.0);
    const double point[4] = { 1.0, 1.0, 1.0, 1.0 };
    double out[4];
    hxMatrixTransformVector(out, m, point);
    /* The point's fourth component is 1, so the translation applies: 1 + 3 = 4. */
    expectNear("translated z", out[2], 4.0);
    hxMatrixIdentity(m);
    expectNear("identity", m[15], 1.0);

    VoxelMap *map = createVoxelMap(0, 9, 0, 9, 0, 9, VoxelMapBitsOnly);
    if (!map)
        ++failures;
    else {
        /* Bounds are inclusive here as in the map's 0 to 9 per axis: the last index is 999 and all
           10 * 10 * 10 voxels get set. */
        setBitRange(map->bits, 0, map->voxelCount - 1);
        expectNear("set voxels", (double)countVoxelMapBits(map), 1000.0);
        VoxelRankMap *ranks = createVoxelRankMap(map->bits, map->voxelCount, 1000);
        /* With every bit set, a voxel's rank equals its index. */
        if (!ranks || lookupVoxelRank(ranks, 999) != 999)
            ++failures;
        freeVoxelRankMap(ranks);
        freeVoxelMap(map);
    }
    const double v0[3] = { 0, 0, 0 }, v1[3] = { 1, 0, 0 }, v2[3] = { 0, 1, 0 }, v3[3] = { 0, 0, 1 };
    expectNear("tetrahedron volume", tetrahedronVolume(v0, v1, v2, v3), 1.0 / 6.0);
    const double corners[9] = { 0, 0, 0, 1, 0, 0, 0, 1, 0 };
    const int32_t triangle[3] = { 0, 1, 2 };
    TriangleMesh *mesh = createMeshFromArrays(1, corners, 0, 3, triangle, 0, 1, NULL, MeshLinkFaces | MeshBuildEdges);
    if (!mesh || mesh->edgeCount != 3 || !checkMeshFace(mesh, 0))
        ++failures;
    /* Skipped without a mesh, which has already been counted as a failure above. */
    IndexedSurface *surface = mesh ? copyIndexedSurface(mesh, 0, 1) : NULL;
    if (!surface || surface->triangleCount != 1)
        ++failures;
    freeIndexedSurface(surface);
    freeMesh(mesh);
    void *memory = checkedCalloc(4, 4);
    if (!memory)
        ++failures;
    free(memory);

    if (failures)
        fprintf(stderr, "%d failures\n", failures);
    /* The count is reduced to 0 or 1 because many systems keep only the low eight bits of an exit
       status, where 256 failures would look like success. */
    return failures ? 1 : 0;
}
