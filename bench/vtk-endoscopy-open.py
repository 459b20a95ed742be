#!/usr/bin/python3
"""VTK's side of bench_endoscopy_form_open on a folder of DICOM slices (the
head CT): vtkDICOMImageReader reads it; vtkFixedPointVolumeRayCastMapper
renders one perspective frame of the given size from the eye (90 degree view
angle, looking along +z, "CT Skin" with its shading, every pixel cast and one
sample a slice as vtk-endoscopy-frame.py has it) into an off-screen window; three vtkImageReslice sections (axial,
coronal, sagittal) are cut through the eye. "open" is the best of three runs
from nothing to all of that; "step" the best of ten steps of 1/50 of the
largest extent forward (the Up key's step) with the frame rendered and the
three sections cut again.

usage: vtk-endoscopy-open.py FOLDER EYE_X EYE_Y EYE_Z WIDTH HEIGHT
EYE in voxel indices of the files' rows and columns. Prints "open step read".
"""
import sys
import time

import vtk

# "CT Skin": density, opacity, colour (0..255).
POINTS = ((-1024, 0.0, (0, 0, 0)), (-500, 0.0, (230, 170, 140)), (-200, 0.9, (240, 185, 155)),
          (200, 0.95, (245, 200, 170)), (3071, 0.95, (255, 235, 220)))
AXES = ((1, 0, 0, 0, 1, 0, 0, 0, 1), (1, 0, 0, 0, 0, 1, 0, -1, 0), (0, 1, 0, 0, 0, 1, 1, 0, 0))


def build(folder, voxel, width, height):
    start = time.perf_counter()
    reader = vtk.vtkDICOMImageReader()
    reader.SetDirectoryName(folder)
    reader.Update()
    read = time.perf_counter() - start
    image = reader.GetOutput()
    spacing, origin, dims = image.GetSpacing(), image.GetOrigin(), image.GetDimensions()
    # The reader turns rows bottom-up and the slices round: the files' air
    # of the pharynx is air here too.
    index = (voxel[0], dims[1] - 1 - voxel[1], dims[2] - 1 - voxel[2])
    eye = [o + i * s for o, i, s in zip(origin, index, spacing)]
    opacity = vtk.vtkPiecewiseFunction()
    colour = vtk.vtkColorTransferFunction()
    for density, alpha, rgb in POINTS:
        opacity.AddPoint(density, alpha)
        colour.AddRGBPoint(density, *[c / 255.0 for c in rgb])
    prop = vtk.vtkVolumeProperty()
    prop.SetScalarOpacity(opacity)
    prop.SetColor(colour)
    prop.SetInterpolationTypeToLinear()
    prop.ShadeOn()
    mapper = vtk.vtkFixedPointVolumeRayCastMapper()
    mapper.SetInputConnection(reader.GetOutputPort())
    # Every pixel cast, one sample a slice, as vtk-endoscopy-frame.py does:
    # no coarser image while VTK thinks the user is interacting.
    mapper.SetAutoAdjustSampleDistances(0)
    mapper.SetImageSampleDistance(1.0)
    mapper.SetSampleDistance(spacing[2])
    volume = vtk.vtkVolume()
    volume.SetMapper(mapper)
    volume.SetProperty(prop)
    renderer = vtk.vtkRenderer()
    renderer.AddVolume(volume)
    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(width, height)
    window.AddRenderer(renderer)
    camera = renderer.GetActiveCamera()
    camera.SetViewAngle(90.0)
    extent = max(d * s for d, s in zip(dims, spacing))
    camera.SetClippingRange(0.01 * extent, 1.01 * extent)
    slices = []
    for axes in AXES:
        reslice = vtk.vtkImageReslice()
        reslice.SetInputConnection(reader.GetOutputPort())
        reslice.SetResliceAxesDirectionCosines(*axes)
        reslice.SetOutputDimensionality(2)
        reslice.SetInterpolationModeToLinear()
        slices.append(reslice)

    def show(at):
        camera.SetPosition(*at)
        camera.SetFocalPoint(at[0], at[1], at[2] + 1.0)
        camera.SetViewUp(0, -1, 0)
        camera.SetClippingRange(0.01 * extent, 1.01 * extent)
        window.Render()
        for reslice in slices:
            reslice.SetResliceAxesOrigin(*at)
            reslice.Update()

    show(eye)
    return time.perf_counter() - start, read, show, eye, extent


def main():
    folder = sys.argv[1]
    voxel = [int(round(float(v))) for v in sys.argv[2:5]]
    width, height = int(sys.argv[5]), int(sys.argv[6])
    best = None
    for _ in range(3):
        total, read, show, eye, extent = build(folder, voxel, width, height)
        if best is None or total < best[0]:
            best = (total, read)
    step = None
    for i in range(10):
        forward = [eye[0], eye[1], eye[2] + 0.02 * extent]
        start = time.perf_counter()
        show(forward)
        elapsed = time.perf_counter() - start
        step = elapsed if step is None else min(step, elapsed)
        show(eye)
    print("%.4f %.4f %.4f" % (best[0], step, best[1]))


if __name__ == "__main__":
    main()
