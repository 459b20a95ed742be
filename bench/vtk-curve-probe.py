#!/usr/bin/python3
"""VTK's side of bench_mpr_curve_tool.

Usage: vtk-curve-probe.py VOLUME NX NY NZ POINTS [REPEATS]
  VOLUME: the head CT's voxels, signed 16-bit, x fastest; POINTS: float32
  triples in voxel coordinates (the curved frame's sample positions).
  Times vtkProbeFilter (trilinear) of the points in the volume, best of
  REPEATS (default 3), and prints: seconds, points.
"""
import sys
import time

import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk
from vtk_reslice_stack import load_volume

# One thread, as the section renderer's own comparison runs on its pool.
if not vtk.vtkSMPTools.SetBackend("Sequential"):
    vtk.vtkSMPTools.Initialize(1)


def main():
    volume_path, nx, ny, nz, points_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    repeats = int(sys.argv[6]) if len(sys.argv) > 6 else 3
    image = load_volume(volume_path, nx, ny, nz)
    points = np.fromfile(points_path, dtype="<f4").reshape(-1, 3).astype(np.float64)
    vtk_points = vtk.vtkPoints()
    vtk_points.SetData(numpy_to_vtk(points, deep=True))
    poly = vtk.vtkPolyData()
    poly.SetPoints(vtk_points)
    best = float("inf")
    for _ in range(repeats):
        probe = vtk.vtkProbeFilter()
        probe.SetSourceData(image)
        probe.SetInputData(poly)
        start = time.perf_counter()
        probe.Update()
        best = min(best, time.perf_counter() - start)
    print(best, len(points))


if __name__ == "__main__":
    main()
