#!/usr/bin/python3
"""The head CT's bone by VTK, as the reference of the surface service's voxel
shell: vtkFlyingEdges3D at the threshold on matrix.dat (int16, 108 x 256 x
256) with the CT's spacing, and InVesalius' own surface_0.vtp. Prints for
each: triangles, area, enclosed volume. Exit 77 when VTK or numpy is missing."""
import sys

try:
    import numpy as np
    import vtk
    from vtk.util.numpy_support import numpy_to_vtk
except ImportError:
    sys.exit(77)

folder, threshold = sys.argv[1], float(sys.argv[2])
spacing = (0.9570312, 0.9570312, 1.5)


def measure(polydata):
    triangles = vtk.vtkTriangleFilter()
    triangles.SetInputData(polydata)
    triangles.Update()
    mass = vtk.vtkMassProperties()
    mass.SetInputData(triangles.GetOutput())
    mass.Update()
    return "%d %.6f %.6f" % (triangles.GetOutput().GetNumberOfPolys(), mass.GetSurfaceArea(), mass.GetVolume())


volume = np.fromfile(folder + "/matrix.dat", dtype="<i2").reshape(108, 256, 256)
image = vtk.vtkImageData()
image.SetDimensions(256, 256, 108)
image.SetSpacing(*spacing)
image.GetPointData().SetScalars(numpy_to_vtk(volume.ravel(), deep=True, array_type=vtk.VTK_SHORT))
edges = vtk.vtkFlyingEdges3D()
edges.SetInputData(image)
edges.SetValue(0, threshold)
edges.ComputeNormalsOff()
edges.Update()
print(measure(edges.GetOutput()))

reader = vtk.vtkXMLPolyDataReader()
reader.SetFileName(folder + "/surface_0.vtp")
reader.Update()
print(measure(reader.GetOutput()))
