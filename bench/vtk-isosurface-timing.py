#!/usr/bin/python3
"""Times VTK's iso-surfaces for bench_geometry_shell.

SOURCE is the head CT's matrix.dat (int16, 108 x 256 x 256), "phantom"
(a ball of radius 200 in 512^3) or "halvex:PATH", the 512^3 uint16 phantom
that halvex-phantom.py writes; FILTER is "flyingedges" or
"marchingcubes"; VALUE the iso-value. Prints the best of ROUNDS runs in
seconds and the triangle count.
"""
import sys
import time

import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk

source, name, value, rounds = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
if source == "phantom":
    d = np.arange(512, dtype=np.float32) - 256
    volume = ((d[:, None, None] ** 2 + d[None, :, None] ** 2 + d[None, None, :] ** 2) <= 200 * 200).astype(np.int16)
elif source.startswith("halvex:"):
    volume = np.fromfile(source[len("halvex:"):], dtype="<u2").reshape(512, 512, 512).astype(np.int16)
else:
    volume = np.fromfile(source, dtype="<i2").reshape(108, 256, 256)
image = vtk.vtkImageData()
image.SetDimensions(volume.shape[2], volume.shape[1], volume.shape[0])
image.GetPointData().SetScalars(numpy_to_vtk(volume.ravel(), deep=True, array_type=vtk.VTK_SHORT))
best, triangles = float("inf"), 0
for _ in range(rounds):
    surface = vtk.vtkFlyingEdges3D() if name == "flyingedges" else vtk.vtkMarchingCubes()
    surface.SetInputData(image)
    surface.SetValue(0, value)
    surface.ComputeNormalsOff()
    start = time.perf_counter()
    surface.Update()
    best = min(best, time.perf_counter() - start)
    triangles = surface.GetOutput().GetNumberOfCells()
print(best, triangles)
