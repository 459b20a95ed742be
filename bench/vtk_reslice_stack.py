"""Stacks of vtkImageReslice images for the benchmarks' VTK sides: a signed
16-bit volume (x fastest) and one reslice per plane, each plane its first
sample and two in-plane unit axes in voxel coordinates, WIDTH x HEIGHT
samples one voxel apart, trilinear."""
import sys

import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk


def load_volume(path, nx, ny, nz):
    voxels = np.fromfile(path, dtype="<i2")
    if voxels.size != nx * ny * nz:
        sys.exit("volume size mismatch")
    image = vtk.vtkImageData()
    image.SetDimensions(nx, ny, nz)
    image.GetPointData().SetScalars(numpy_to_vtk(voxels, deep=True, array_type=vtk.VTK_SHORT))
    return image


def make_reslices(image, planes, width, height, threads=0, slab_mode=None, slices=1):
    """threads 0 leaves VTK its own choice; slab_mode max, min or mean
    projects slices planes one voxel apart along the axes' cross product."""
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
        if slab_mode:
            {"max": reslice.SetSlabModeToMax, "min": reslice.SetSlabModeToMin,
             "mean": reslice.SetSlabModeToMean}[slab_mode]()
            reslice.SetSlabNumberOfSlices(slices)
        if threads > 0:
            reslice.SetNumberOfThreads(threads)
            reslice.SetEnableSMP(False)
        reslices.append(reslice)
    return reslices
