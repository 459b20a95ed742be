#!/usr/bin/python3
"""Times VTK drawing raw triangle arrays in a window, for bench_mesh_view.

Usage: vtk-mesh-frame-timing.py BASE opaque|translucent WIDTH HEIGHT FRAMES.
Reads BASE.vertices (float64 x, y, z) and BASE.triangles (int32 triples),
draws them white on black with vtkPolyDataMapper (translucent: opacity
160/255, triangles sorted back to front by vtkDepthSortPolyData from the
camera every frame), turns the camera a little before each frame, and
prints the mean seconds of one frame (render and finish), the best of 3
rounds. VTK is used here only, never linked.
"""
import sys
import time

import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk, numpy_to_vtkIdTypeArray

base, mode = sys.argv[1], sys.argv[2]
width, height, frames = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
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
normals = vtk.vtkPolyDataNormals()
normals.SetInputData(poly)
normals.SplittingOff()
normals.ConsistencyOff()
normals.Update()

renderer = vtk.vtkRenderer()
renderer.SetBackground(0, 0, 0)
mapper = vtk.vtkPolyDataMapper()
actor = vtk.vtkActor()
actor.SetMapper(mapper)
actor.GetProperty().SetColor(1, 1, 1)
if mode == "translucent":
    sort = vtk.vtkDepthSortPolyData()
    sort.SetInputConnection(normals.GetOutputPort())
    sort.SetCamera(renderer.GetActiveCamera())
    sort.SetDirectionToBackToFront()
    sort.SetDepthSortModeToParametricCenter()
    mapper.SetInputConnection(sort.GetOutputPort())
    mapper.ScalarVisibilityOff()
    actor.GetProperty().SetOpacity(160.0 / 255.0)
else:
    mapper.SetInputConnection(normals.GetOutputPort())
renderer.AddActor(actor)
window = vtk.vtkRenderWindow()
window.SetSize(width, height)
window.AddRenderer(renderer)
renderer.ResetCamera()
window.Render()

best = float("inf")
for _ in range(3):
    start = time.perf_counter()
    for _ in range(frames):
        renderer.GetActiveCamera().Azimuth(2.9)
        if mode == "translucent":
            sort.Modified()
        window.Render()
        window.WaitForCompletion()
    best = min(best, time.perf_counter() - start)
print(best / frames)
