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

import vtk

import vtk_raw_mesh

base, mode = sys.argv[1], sys.argv[2]
width, height, frames = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
poly = vtk_raw_mesh.read_poly_data(base)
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
