#!/usr/bin/python3
"""Reads an OBJ file with meshio and with VTK's OBJ reader, independently of
the writer under test. Prints: meshio vertices, meshio triangles, VTK points,
VTK polygons, VTK enclosed volume. Exit 77 when a reader is missing."""
import sys

try:
    import meshio
    import vtk
except ImportError:
    sys.exit(77)

path = sys.argv[1]
mesh = meshio.read(path, file_format="obj")
triangles = sum(len(block.data) for block in mesh.cells if block.type == "triangle")

reader = vtk.vtkOBJReader()
reader.SetFileName(path)
reader.Update()
polydata = reader.GetOutput()
# vtkMassProperties takes the triangles as they are: its volume is the
# divergence-theorem sum, positive for outward faces.
mass = vtk.vtkMassProperties()
mass.SetInputData(polydata)
mass.Update()
# The signed volume, computed here too, since vtkMassProperties reports its
# magnitude.
points = polydata.GetPoints()
signed = 0.0
cells = polydata.GetPolys()
cells.InitTraversal()
ids = vtk.vtkIdList()
while cells.GetNextCell(ids):
    a, b, c = (points.GetPoint(ids.GetId(k)) for k in range(3))
    signed += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0])
               + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6.0
print(len(mesh.points), triangles, polydata.GetNumberOfPoints(), polydata.GetNumberOfPolys(), mass.GetVolume(), signed)
