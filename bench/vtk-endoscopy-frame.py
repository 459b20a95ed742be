#!/usr/bin/python3
"""VTK's fixed-point ray caster on bench_endoscopy_flight's pharynx frame:
the head CT's matrix.dat (256 x 256 x 108 int16, 0.957 x 0.957 x 1.5 mm,
rows as in the file, as the bench adds them), under "CT Skin" of
resources/hx_config.xml with its shading, the camera at the eye looking
along +z with a 90 degree view angle and the endoscope's clipping range,
the sample distance one slice (1.5 mm) as bench_halvex_render's centre ray
along z; a warm-up frame, then FRAMES frames.

usage: vtk-endoscopy-frame.py HEAD_RAW EYE_X EYE_Y EYE_Z NEAR_MM FAR_MM SIZE THREADS FRAMES [PNG]
EYE in voxel indices. Prints the median milliseconds of a frame.
"""
import statistics
import sys
import time

import vtk

SPACING = (0.957, 0.957, 1.5)
# "CT Skin": density, opacity, colour (0..255).
POINTS = ((-1024, 0.0, (0, 0, 0)), (-500, 0.0, (230, 170, 140)), (-200, 0.9, (240, 185, 155)),
          (200, 0.95, (245, 200, 170)), (3071, 0.95, (255, 235, 220)))


def main():
    path = sys.argv[1]
    eye = [float(v) * s for v, s in zip(sys.argv[2:5], SPACING)]
    near, far = float(sys.argv[5]), float(sys.argv[6])
    size, threads, frames = int(sys.argv[7]), int(sys.argv[8]), int(sys.argv[9])
    reader = vtk.vtkImageReader2()
    reader.SetFileName(path)
    reader.SetDataScalarTypeToShort()
    reader.SetDataByteOrderToLittleEndian()
    reader.SetFileDimensionality(3)
    reader.SetDataExtent(0, 255, 0, 255, 0, 107)
    reader.SetDataSpacing(*SPACING)
    reader.SetNumberOfScalarComponents(1)
    reader.SetFileLowerLeft(True)
    reader.Update()
    opacity = vtk.vtkPiecewiseFunction()
    colour = vtk.vtkColorTransferFunction()
    for density, alpha, rgb in POINTS:
        opacity.AddPoint(density, alpha)
        colour.AddRGBPoint(density, *[c / 255.0 for c in rgb])
    prop = vtk.vtkVolumeProperty()
    prop.SetScalarOpacity(opacity)
    prop.SetScalarOpacityUnitDistance(min(SPACING))
    prop.SetColor(colour)
    prop.SetInterpolationTypeToLinear()
    prop.ShadeOn()
    prop.SetAmbient(0.3)
    prop.SetDiffuse(0.7)
    prop.SetSpecular(0.2)
    prop.SetSpecularPower(20)
    mapper = vtk.vtkFixedPointVolumeRayCastMapper()
    mapper.SetInputConnection(reader.GetOutputPort())
    mapper.SetNumberOfThreads(threads)
    mapper.SetAutoAdjustSampleDistances(0)
    mapper.SetImageSampleDistance(1.0)
    mapper.SetSampleDistance(SPACING[2])
    volume = vtk.vtkVolume()
    volume.SetMapper(mapper)
    volume.SetProperty(prop)
    renderer = vtk.vtkRenderer()
    renderer.AddVolume(volume)
    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(size, size)
    window.AddRenderer(renderer)
    camera = renderer.GetActiveCamera()
    camera.SetPosition(*eye)
    camera.SetFocalPoint(eye[0], eye[1], eye[2] + 1.0)
    camera.SetViewUp(0, -1, 0)
    camera.SetViewAngle(90.0)
    camera.SetClippingRange(near, far)
    window.Render()  # warm-up: gradients, min/max volume, tables
    if len(sys.argv) > 10:
        grab = vtk.vtkWindowToImageFilter()
        grab.SetInput(window)
        grab.Update()
        png = vtk.vtkPNGWriter()
        png.SetFileName(sys.argv[10])
        png.SetInputConnection(grab.GetOutputPort())
        png.Write()
    times = []
    for _ in range(frames):
        camera.Modified()
        start = time.perf_counter()
        window.Render()
        times.append((time.perf_counter() - start) * 1000)
    print("%.2f" % statistics.median(times), flush=True)


if __name__ == "__main__":
    main()
