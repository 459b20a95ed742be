#!/usr/bin/python3
"""Times vtkClipPolyData with a vtkImplicitSelectionLoop for bench_mesh_section.

Usage: vtk-loop-clip-timing.py BASE LOOP. Reads BASE.vertices (float64
x, y, z) and BASE.triangles (int32 triples) and LOOP (float64 x, y, z per
loop point, in order). Clips the surface by the loop's implicit function
(normal generated from the loop) and prints the seconds of one clip, the
best of 3, and the number of cells kept. VTK is used here only, never
linked.
"""
import sys
import time

import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk, numpy_to_vtkIdTypeArray

base, loop_path = sys.argv[1], sys.argv[2]
points = np.fromfile(base + ".vertices", dtype="<f8").reshape(-1, 3)
triangles = np.fromfile(base + ".triangles", dtype="<i4").reshape(-1, 3)
loop_points = np.fromfile(loop_path, dtype="<f8").reshape(-1, 3)
cells = np.hstack([np.full((len(triangles), 1), 3), triangles]).astype(np.int64).ravel()
poly = vtk.vtkPolyData()
vtk_points = vtk.vtkPoints()
vtk_points.SetData(numpy_to_vtk(points, deep=True))
poly.SetPoints(vtk_points)
polys = vtk.vtkCellArray()
polys.SetCells(len(triangles), numpy_to_vtkIdTypeArray(cells, deep=True))
poly.SetPolys(polys)

loop = vtk.vtkPoints()
loop.SetData(numpy_to_vtk(loop_points, deep=True))
selection = vtk.vtkImplicitSelectionLoop()
selection.SetLoop(loop)
selection.AutomaticNormalGenerationOn()

clip = vtk.vtkClipPolyData()
clip.SetInputData(poly)
clip.SetClipFunction(selection)

best = float("inf")
for _ in range(3):
    clip.Modified()
    start = time.perf_counter()
    clip.Update()
    best = min(best, time.perf_counter() - start)
print(best, clip.GetOutput().GetNumberOfCells())
