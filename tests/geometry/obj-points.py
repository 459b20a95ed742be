#!/usr/bin/python3
"""Reads an OBJ file with meshio and with VTK's OBJ reader. Prints the meshio
point and triangle counts and the VTK point and polygon counts on one line,
then each coordinate (x, y, z of every point in order) as read by meshio and
by VTK, one pair a line. Exit 77 when a reader is missing."""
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
print(len(mesh.points), triangles, polydata.GetNumberOfPoints(), polydata.GetNumberOfPolys())
for i, point in enumerate(mesh.points):
    other = polydata.GetPoint(i) if i < polydata.GetNumberOfPoints() else (float("nan"),) * 3
    for k in range(3):
        print("%.17g %.17g" % (point[k], other[k]))
