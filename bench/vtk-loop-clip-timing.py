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
from vtk.util.numpy_support import numpy_to_vtk

import vtk_raw_mesh

base, loop_path = sys.argv[1], sys.argv[2]
poly = vtk_raw_mesh.read_poly_data(base)
loop_points = np.fromfile(loop_path, dtype="<f8").reshape(-1, 3)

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
