#!/usr/bin/python3
"""Times vtkDepthSortPolyData on raw triangle arrays for bench_geometry_bsp.

Usage: vtk-depth-sort-timing.py BASE EYES. Reads BASE.vertices (float64
x, y, z) and BASE.triangles (int32 triples) and EYES (float64 x, y, z per
eye point). For each eye the triangles are sorted back to front along the
direction from the mesh's centre to the eye, by cell centre (an
approximate sort: what VTK offers for translucent surfaces); prints the
mean seconds of one sort, the best of 3 rounds over all eyes. VTK is used
here only, never linked.
"""
import sys
import time

import numpy as np
import vtk

import vtk_raw_mesh

base, eyes_path = sys.argv[1], sys.argv[2]
points, triangles = vtk_raw_mesh.read_arrays(base)
eyes = np.fromfile(eyes_path, dtype="<f8").reshape(-1, 3)
poly = vtk_raw_mesh.poly_data(points, triangles)
poly.BuildCells()
centre = points.mean(axis=0)

sort = vtk.vtkDepthSortPolyData()
sort.SetInputData(poly)
sort.SetDirectionToSpecifiedVector()
sort.SetDepthSortModeToParametricCenter()
sort.SortScalarsOff()

best = float("inf")
for _ in range(3):
    start = time.perf_counter()
    for eye in eyes:
        # The vector points from the eye into the scene; the origin is the eye.
        sort.SetOrigin(*eye)
        sort.SetVector(*(centre - eye))
        sort.Modified()
        sort.Update()
    best = min(best, time.perf_counter() - start)
assert sort.GetOutput().GetNumberOfCells() == len(triangles)
print(best / len(eyes))
