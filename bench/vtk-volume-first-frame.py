#!/usr/bin/python3
"""Seconds from nothing to VTK's first volume-rendered frame of a folder of
DICOM slices: vtkDICOMImageReader reads it, vtkFixedPointVolumeRayCastMapper
renders it once into an off-screen window of the given size, with a bone-like
ramp and shading. The best of three runs, then the read and render parts of
that run, on one line."""
import sys
import time

import vtk

folder, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
best = None
for _ in range(3):
    start = time.perf_counter()
    reader = vtk.vtkDICOMImageReader()
    reader.SetDirectoryName(folder)
    reader.Update()
    read = time.perf_counter() - start
    opacity = vtk.vtkPiecewiseFunction()
    opacity.AddPoint(-1000, 0.0)
    opacity.AddPoint(150, 0.0)
    opacity.AddPoint(400, 0.8)
    opacity.AddPoint(3000, 1.0)
    color = vtk.vtkColorTransferFunction()
    color.AddRGBPoint(150, 0.9, 0.85, 0.75)
    color.AddRGBPoint(3000, 1.0, 1.0, 1.0)
    prop = vtk.vtkVolumeProperty()
    prop.SetScalarOpacity(opacity)
    prop.SetColor(color)
    prop.ShadeOn()
    prop.SetInterpolationTypeToLinear()
    mapper = vtk.vtkFixedPointVolumeRayCastMapper()
    mapper.SetInputConnection(reader.GetOutputPort())
    volume = vtk.vtkVolume()
    volume.SetMapper(mapper)
    volume.SetProperty(prop)
    renderer = vtk.vtkRenderer()
    renderer.AddVolume(volume)
    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(width, height)
    window.AddRenderer(renderer)
    renderer.ResetCamera()
    window.Render()
    total = time.perf_counter() - start
    if best is None or total < best[0]:
        best = (total, read, total - read)
print("%.4f %.4f %.4f" % best)
