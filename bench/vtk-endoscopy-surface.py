#!/usr/bin/python3
"""VTK's side of bench_endoscopy_surface.

Usage: vtk-endoscopy-surface.py MASK NX NY NZ MAXIMUM
MASK holds one byte per voxel (x fastest), 1 for the kept region. Runs
vtkFlyingEdges3D at 0.5, one vtkWindowedSincPolyDataFilter pass and, above
MAXIMUM triangles, vtkQuadricDecimation to MAXIMUM, and prints the seconds
of the three together and the triangle count.
"""
import os
import sys
import time

import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk

# VTK's messages go to standard output, where the bench reads the figures:
# they go to standard error instead.
figures = os.fdopen(os.dup(1), "w")
os.dup2(2, 1)

path, nx, ny, nz, maximum = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
mask = np.fromfile(path, dtype=np.uint8)
image = vtk.vtkImageData()
image.SetDimensions(nx, ny, nz)
image.GetPointData().SetScalars(numpy_to_vtk(mask, deep=True, array_type=vtk.VTK_UNSIGNED_CHAR))

start = time.perf_counter()
surface = vtk.vtkFlyingEdges3D()
surface.SetInputData(image)
surface.SetValue(0, 0.5)
surface.ComputeNormalsOff()
smooth = vtk.vtkWindowedSincPolyDataFilter()
smooth.SetInputConnection(surface.GetOutputPort())
smooth.SetNumberOfIterations(1)
smooth.Update()
result = smooth.GetOutput()
if result.GetNumberOfPolys() > maximum:
    decimation = vtk.vtkQuadricDecimation()
    decimation.SetInputData(result)
    decimation.SetTargetReduction(1.0 - maximum / result.GetNumberOfPolys())
    decimation.Update()
    result = decimation.GetOutput()
seconds = time.perf_counter() - start
print(seconds, result.GetNumberOfPolys(), file=figures)
figures.close()
