#!/usr/bin/python3
"""Times VTK on the head CT's surface_0 for bench_geometry_mesh.

Reads the raw arrays of scripts/geometry-surface-fixture.py, builds the
vtkPolyData once, then times vtkPolyDataNormals (splitting, consistency and
auto-orientation off: equal-weight vertex normals, as the library computes)
and prints the best of ROUNDS runs in seconds.
"""
import sys
import time

import vtk

import vtk_raw_mesh

base, rounds = sys.argv[1], int(sys.argv[2])
poly = vtk_raw_mesh.read_poly_data(base)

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
