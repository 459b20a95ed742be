#!/usr/bin/python3
"""VTK's frame time on a folder of DICOM slices: vtkDICOMImageReader reads
it, vtkFixedPointVolumeRayCastMapper renders it into an off-screen window of
SIZE x SIZE with the bone-like ramp and shading of vtk-volume-first-frame.py,
one warm-up frame, then TURNS frames turned by 10 degrees each. Prints the
median frame in milliseconds.

usage: vtk-volume-turns.py FOLDER SIZE TURNS
"""
import statistics
import sys
import time

import vtk

folder, size, turns = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
reader = vtk.vtkDICOMImageReader()
reader.SetDirectoryName(folder)
reader.Update()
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
window.SetSize(size, size)
window.AddRenderer(renderer)
renderer.ResetCamera()
window.Render()
times = []
for _ in range(turns):
    renderer.GetActiveCamera().Azimuth(10)
    start = time.perf_counter()
    window.Render()
    times.append((time.perf_counter() - start) * 1e3)
print("%.2f" % statistics.median(times))
