#!/usr/bin/python3
"""Times VTK on the head CT's surface_0 for bench_geometry_mesh.

Reads the raw arrays of scripts/geometry-surface-fixture.py, builds the
vtkPolyData once, then times vtkPolyDataNormals (splitting, consistency and
auto-orientation off: equal-weight vertex normals, as the library computes)
and prints the best of ROUNDS runs in seconds.
"""
import sys
import time

import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk, numpy_to_vtkIdTypeArray

base, rounds = sys.argv[1], int(sys.argv[2])
points = np.fromfile(base + ".vertices", dtype="<f8").reshape(-1, 3)
triangles = np.fromfile(base + ".triangles", dtype="<i4").reshape(-1, 3)
cells = np.hstack([np.full((len(triangles), 1), 3), triangles]).astype(np.int64).ravel()
poly = vtk.vtkPolyData()
vtk_points = vtk.vtkPoints()
vtk_points.SetData(numpy_to_vtk(points, deep=True))
poly.SetPoints(vtk_points)
polys = vtk.vtkCellArray()
polys.SetCells(len(triangles), numpy_to_vtkIdTypeArray(cells, deep=True))
poly.SetPolys(polys)

best = float("inf")
for _ in range(rounds):
    normals = vtk.vtkPolyDataNormals()
    normals.SetInputData(poly)
    normals.SplittingOff()
    normals.ConsistencyOff()
    normals.AutoOrientNormalsOff()
    normals.ComputeCellNormalsOff()
    start = time.perf_counter()
    normals.Update()
    best = min(best, time.perf_counter() - start)
print(best)
