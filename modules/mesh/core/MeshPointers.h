/*
 * Ties each library structure to its matching free function, which runs when the last shared
 * pointer goes. Each wrapper takes ownership, so a raw pointer must be wrapped once and not freed
 * by hand. A null pointer stays null, letting callers wrap a creation result first and test it
 * afterwards.
 */
#pragma once

// The geometry library's structures held by shared pointers whose deleters
// are the library's own free functions.

#include "bsptree.h"
#include "geodesic.h"
#include "octree.h"
#include "tetramesh.h"
#include "trianglemesh.h"

#include <QSharedPointer>

inline QSharedPointer<TriangleMesh> sharedTriangleMesh(TriangleMesh *mesh)
{
    return QSharedPointer<TriangleMesh>(mesh, freeMesh);
}

inline QSharedPointer<TetraMesh> sharedTetraMesh(TetraMesh *mesh)
{
    return QSharedPointer<TetraMesh>(mesh, freeTetraMesh);
}

inline QSharedPointer<TriangleOctree> sharedOctree(TriangleOctree *octree)
{
    return QSharedPointer<TriangleOctree>(octree, freeTriangleOctree);
}

inline QSharedPointer<BspTree> sharedBspTree(BspTree *tree)
{
    return QSharedPointer<BspTree>(tree, freeBspTree);
}

inline QSharedPointer<GeodesicMesh> sharedGeodesic(GeodesicMesh *geodesic)
{
    return QSharedPointer<GeodesicMesh>(geodesic, freeGeodesicMesh);
}
