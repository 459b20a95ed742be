#!/usr/bin/python3
"""vtkImageReslice on the benchmark phantom: the oblique 512^2 plane of
bench_halvex_query (linear interpolation) and its 10 mm and 50 mm maximum
and mean slabs, median of 7 runs, on one thread and on VTK's default threads.

usage: halvex-query-vtk.py PHANTOM
"""
import math
import statistics
import sys
import time

import vtk

n = 512
spacing = 0.7
reader = vtk.vtkImageReader2()
reader.SetFileName(sys.argv[1])
reader.SetDataScalarTypeToUnsignedShort()
reader.SetDataByteOrderToLittleEndian()
reader.SetFileDimensionality(3)
reader.SetDataExtent(0, n - 1, 0, n - 1, 0, n - 1)
reader.SetDataSpacing(spacing, spacing, spacing)
reader.SetNumberOfScalarComponents(1)
reader.Update()

a, b = math.radians(30), math.radians(20)
u = (math.cos(a), 0.0, -math.sin(a))
v = (math.sin(a) * math.sin(b), math.cos(b), math.cos(a) * math.sin(b))
w = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
centre = (n - 1) / 2 * spacing

print("query threads median_ms")
queries = [("plane", 1, None)]
for mm in (10, 50):
    queries += [("mip%dmm" % mm, int(round(mm / spacing)) + 1, "max"),
                ("aip%dmm" % mm, int(round(mm / spacing)) + 1, "mean")]
for name, slices, mode in queries:
    for threads in (1, 0):
        reslice = vtk.vtkImageReslice()
        reslice.SetInputConnection(reader.GetOutputPort())
        reslice.SetResliceAxesDirectionCosines(*u, *v, *w)
        reslice.SetResliceAxesOrigin(centre, centre, centre)
        reslice.SetOutputDimensionality(2)
        reslice.SetOutputSpacing(spacing, spacing, spacing)
        reslice.SetOutputExtent(-n // 2, n // 2 - 1, -n // 2, n // 2 - 1, 0, 0)
        reslice.SetInterpolationModeToLinear()
        if slices > 1:
            if mode == "max":
                reslice.SetSlabModeToMax()
            else:
                reslice.SetSlabModeToMean()
            reslice.SetSlabNumberOfSlices(slices)
        if threads:
            reslice.SetNumberOfThreads(threads)
        times = []
        for _ in range(7):
            reslice.Modified()
            start = time.perf_counter()
            reslice.Update()
            times.append((time.perf_counter() - start) * 1000)
        print("%s %s %.2f" % (name, threads or "default", statistics.median(times)), flush=True)
