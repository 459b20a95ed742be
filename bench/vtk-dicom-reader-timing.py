#!/usr/bin/python3
"""Seconds that VTK's vtkDICOMImageReader takes to read a folder of DICOM
slices into one volume: the best of three runs, on one line."""
import sys
import time

import vtk

best = None
for _ in range(3):
    reader = vtk.vtkDICOMImageReader()
    reader.SetDirectoryName(sys.argv[1])
    start = time.perf_counter()
    reader.Update()
    elapsed = time.perf_counter() - start
    dims = reader.GetOutput().GetDimensions()
    best = elapsed if best is None else min(best, elapsed)
print("%.4f %d %d %d" % (best, dims[0], dims[1], dims[2]))
