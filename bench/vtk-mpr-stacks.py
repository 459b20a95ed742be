#!/usr/bin/python3
"""VTK's side of bench_halvex_mpr_stacks: one round of a stack of planes or
slabs with vtkImageReslice (trilinear) on one thread.

Usage: vtk-mpr-stacks.py VOLUME NX NY NZ PLANES WIDTH HEIGHT MODE SLICES [RESULT]
  VOLUME: signed 16-bit voxels, x fastest; PLANES: one line per image with
  its first sample and its two in-plane unit axes (nine numbers, voxel
  coordinates); MODE: plane, max, min or mean, a slab of SLICES planes one
  voxel apart along the axes' cross product. Makes every image once untimed,
  then times one pass over the stack and prints its seconds (the
  thread's CPU time: VTK runs on this thread); RESULT, when
  given, receives the images (signed 16-bit, the stack's order).
"""
import sys
import time

import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk, vtk_to_numpy


def main():
    volume_path, nx, ny, nz = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    planes = np.loadtxt(sys.argv[5], ndmin=2)
    width, height, mode, slices = int(sys.argv[6]), int(sys.argv[7]), sys.argv[8], int(sys.argv[9])
    result = sys.argv[10] if len(sys.argv) > 10 else None
    vtk.vtkMultiThreader.SetGlobalMaximumNumberOfThreads(1)
    voxels = np.fromfile(volume_path, dtype="<i2")
    if voxels.size != nx * ny * nz:
        sys.exit("volume size mismatch")
    image = vtk.vtkImageData()
    image.SetDimensions(nx, ny, nz)
    image.GetPointData().SetScalars(numpy_to_vtk(voxels, deep=True, array_type=vtk.VTK_SHORT))
    reslices = []
    for plane in planes:
        origin, x_axis, y_axis = plane[0:3], plane[3:6], plane[6:9]
        z_axis = np.cross(x_axis, y_axis)
        reslice = vtk.vtkImageReslice()
        reslice.SetInputData(image)
        reslice.SetResliceAxesDirectionCosines(*x_axis, *y_axis, *z_axis)
        reslice.SetResliceAxesOrigin(*origin)
        reslice.SetOutputDimensionality(2)
        reslice.SetOutputSpacing(1.0, 1.0, 1.0)
        reslice.SetOutputOrigin(0.0, 0.0, 0.0)
        reslice.SetOutputExtent(0, width - 1, 0, height - 1, 0, 0)
        reslice.SetInterpolationModeToLinear()
        if mode != "plane":
            {"max": reslice.SetSlabModeToMax, "min": reslice.SetSlabModeToMin,
             "mean": reslice.SetSlabModeToMean}[mode]()
            reslice.SetSlabNumberOfSlices(slices)
        reslice.SetNumberOfThreads(1)
        reslice.SetEnableSMP(False)
        reslice.Update()
        reslices.append(reslice)
    start = time.thread_time()
    for reslice in reslices:
        reslice.Modified()
        reslice.Update()
    seconds = time.thread_time() - start
    if result:
        images = [vtk_to_numpy(r.GetOutput().GetPointData().GetScalars()) for r in reslices]
        np.concatenate(images).astype("<i2").tofile(result)
    print(seconds, flush=True)


if __name__ == "__main__":
    main()
