#!/usr/bin/python3
"""VTK's fixed-point ray caster on the benchmark phantom, with the transfer
function and camera of bench_halvex_render: median of 8 frames each turned by
10 degrees after one warm-up frame, per mode and thread count.

usage: halvex-vtk-render.py PHANTOM FRAMES_FOLDER [HEAD_CT]
The head CT (256 x 256 x 108 int16), when given, is rendered shaded with the
bone transfer function of bench_halvex_render's head frame.
"""
import statistics
import sys
import time

import vtk


def render_head(path, frames):
    reader = vtk.vtkImageReader2()
    reader.SetFileName(path)
    reader.SetDataScalarTypeToShort()
    reader.SetDataByteOrderToLittleEndian()
    reader.SetFileDimensionality(3)
    reader.SetDataExtent(0, 255, 0, 255, 0, 107)
    reader.SetDataSpacing(0.957, 0.957, 1.5)
    reader.SetNumberOfScalarComponents(1)
    reader.Update()
    opacity = vtk.vtkPiecewiseFunction()
    for x, a in ((-1024, 0), (150, 0), (400, 0.8), (3071, 0.9)):
        opacity.AddPoint(x, a)
    colour = vtk.vtkColorTransferFunction()
    colour.AddRGBPoint(-1024, 1.0, 0.9, 0.8)
    colour.AddRGBPoint(3071, 1.0, 0.9, 0.8)
    prop = vtk.vtkVolumeProperty()
    prop.SetScalarOpacity(opacity)
    # VTK corrects the opacity for its sample distance against this length;
    # Halvex's opacities hold for a step of the smallest spacing.
    prop.SetScalarOpacityUnitDistance(0.957)
    prop.SetColor(colour)
    prop.SetInterpolationTypeToLinear()
    prop.ShadeOn()
    prop.SetAmbient(0.1)
    prop.SetDiffuse(0.7)
    prop.SetSpecular(0.2)
    prop.SetSpecularPower(10)
    mapper = vtk.vtkFixedPointVolumeRayCastMapper()
    mapper.SetInputConnection(reader.GetOutputPort())
    mapper.SetNumberOfThreads(8)
    mapper.SetAutoAdjustSampleDistances(0)
    mapper.SetSampleDistance(0.957)
    volume = vtk.vtkVolume()
    volume.SetMapper(mapper)
    volume.SetProperty(prop)
    renderer = vtk.vtkRenderer()
    renderer.AddVolume(volume)
    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(1024, 1024)
    window.AddRenderer(renderer)
    renderer.ResetCamera()
    renderer.GetActiveCamera().Zoom(1.3)
    window.Render()
    grab = vtk.vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.Update()
    png = vtk.vtkPNGWriter()
    png.SetFileName("%s/vtk-headct.png" % frames)
    png.SetInputConnection(grab.GetOutputPort())
    png.Write()
    times = []
    for _ in range(8):
        renderer.GetActiveCamera().Azimuth(10)
        start = time.perf_counter()
        window.Render()
        times.append((time.perf_counter() - start) * 1000)
    print("headct 8 %.1f" % statistics.median(times), flush=True)

path, frames = sys.argv[1], sys.argv[2]
if len(sys.argv) > 3:
    render_head(sys.argv[3], frames)
n = 512
reader = vtk.vtkImageReader2()
reader.SetFileName(path)
reader.SetDataScalarTypeToUnsignedShort()
reader.SetDataByteOrderToLittleEndian()
reader.SetFileDimensionality(3)
reader.SetDataExtent(0, n - 1, 0, n - 1, 0, n - 1)
reader.SetDataSpacing(0.7, 0.7, 0.7)
reader.SetNumberOfScalarComponents(1)
reader.Update()


def volume_property(shaded):
    opacity = vtk.vtkPiecewiseFunction()
    for x, a in ((0, 0), (1100, 0), (1200, 0.05), (2000, 0.6), (4095, 0.9)):
        opacity.AddPoint(x, a)
    colour = vtk.vtkColorTransferFunction()
    colour.AddRGBPoint(1100, 0.8, 0.45, 0.3)
    colour.AddRGBPoint(4095, 1.0, 1.0, 0.9)
    prop = vtk.vtkVolumeProperty()
    prop.SetScalarOpacity(opacity)
    prop.SetScalarOpacityUnitDistance(0.7)  # the phantom's spacing, as Halvex takes it
    prop.SetColor(colour)
    prop.SetInterpolationTypeToLinear()
    if shaded:
        prop.ShadeOn()
        prop.SetAmbient(0.1)
        prop.SetDiffuse(0.7)
        prop.SetSpecular(0.2)
        prop.SetSpecularPower(10)
    return prop


print("mode threads median_ms")
for mode in ("composite", "shaded", "mip"):
    for threads in (1, 2, 4, 8):
        mapper = vtk.vtkFixedPointVolumeRayCastMapper()
        mapper.SetInputConnection(reader.GetOutputPort())
        mapper.SetNumberOfThreads(threads)
        mapper.SetAutoAdjustSampleDistances(0)
        mapper.SetSampleDistance(0.7)
        mapper.SetImageSampleDistance(1.0)
        if mode == "mip":
            mapper.SetBlendModeToMaximumIntensity()
        volume = vtk.vtkVolume()
        volume.SetMapper(mapper)
        volume.SetProperty(volume_property(mode == "shaded"))
        renderer = vtk.vtkRenderer()
        renderer.AddVolume(volume)
        window = vtk.vtkRenderWindow()
        window.SetOffScreenRendering(1)
        window.SetSize(1024, 1024)
        window.AddRenderer(renderer)
        renderer.ResetCamera()
        renderer.GetActiveCamera().Zoom(1.3)
        window.Render()
        if threads == 8:
            grab = vtk.vtkWindowToImageFilter()
            grab.SetInput(window)
            grab.Update()
            png = vtk.vtkPNGWriter()
            png.SetFileName("%s/vtk-%s.png" % (frames, mode))
            png.SetInputConnection(grab.GetOutputPort())
            png.Write()
        times = []
        for _ in range(8):
            renderer.GetActiveCamera().Azimuth(10)
            start = time.perf_counter()
            window.Render()
            times.append((time.perf_counter() - start) * 1000)
        print("%s %d %.1f" % (mode, threads, statistics.median(times)), flush=True)
