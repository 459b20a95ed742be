#!/usr/bin/python3
"""VTK's side of bench_geometry_decimate.

Usage:
  vtk-decimation.py BASE FRACTION          times vtkQuadricDecimation of the
      raw arrays BASE.vertices / BASE.triangles down to FRACTION of the faces
      (best of REPEATS, default 1) and prints: seconds, faces, then the
      quality figures below for its result;
  vtk-decimation.py BASE FRACTION OBJ      prints the quality figures of a
      decimated OBJ file against the same original.
Quality figures: faces, Hausdorff distance to the original (point to cell,
both ways, vtkHausdorffDistancePointSetFilter), volume change and area
change in per cent (vtkMassProperties).
"""
import os
import sys
import time

import vtk

import vtk_raw_mesh

# One thread, as the decimation runs on one.
if not vtk.vtkSMPTools.SetBackend("Sequential"):
    vtk.vtkSMPTools.Initialize(1)


def load(base):
    return vtk_raw_mesh.read_poly_data(base)


def mass(poly):
    properties = vtk.vtkMassProperties()
    properties.SetInputData(poly)
    properties.Update()
    return properties.GetVolume(), properties.GetSurfaceArea()


def quality(original, reduced):
    hausdorff = vtk.vtkHausdorffDistancePointSetFilter()
    hausdorff.SetInputData(0, original)
    hausdorff.SetInputData(1, reduced)
    hausdorff.SetTargetDistanceMethodToPointToCell()
    hausdorff.Update()
    distance = hausdorff.GetOutput(0).GetFieldData().GetArray("HausdorffDistance").GetValue(0)
    volume0, area0 = mass(original)
    volume1, area1 = mass(reduced)
    return "%d %.9g %.9g %.9g" % (reduced.GetNumberOfPolys(), distance, 100.0 * (volume1 - volume0) / volume0,
                                  100.0 * (area1 - area0) / area0)


base, fraction = sys.argv[1], float(sys.argv[2])
original = load(base)
if len(sys.argv) > 3:
    reader = vtk.vtkOBJReader()
    reader.SetFileName(sys.argv[3])
    reader.Update()
    print(quality(original, reader.GetOutput()))
    sys.exit(0)

best, result = float("inf"), None
for _ in range(int(os.environ.get("REPEATS", "1"))):
    decimation = vtk.vtkQuadricDecimation()
    decimation.SetInputData(original)
    decimation.SetTargetReduction(1.0 - fraction)
    start = time.perf_counter()
    decimation.Update()
    seconds = time.perf_counter() - start
    if seconds < best:
        best, result = seconds, decimation.GetOutput()
print("%.9g %s" % (best, quality(original, result)))
