#!/usr/bin/python3
"""Reads a surface file with VTK's reader for its extension (.stl, .ply,
.obj), independently of the writer under test. Prints "points N", "cells M",
"volume V" (vtkMassProperties), then one line "c" with the nine coordinates
of each triangle's corners in order and, for a PLY file with colours, one
line "rgb" per point. Exit 77 when VTK is missing."""
import sys

try:
    import vtk
except ImportError:
    sys.exit(77)

path = sys.argv[1]
extension = path.rsplit(".", 1)[-1].lower()
reader = {"stl": vtk.vtkSTLReader, "ply": vtk.vtkPLYReader, "obj": vtk.vtkOBJReader}[extension]()
reader.SetFileName(path)
reader.Update()
polydata = reader.GetOutput()
mass = vtk.vtkMassProperties()
mass.SetInputData(polydata)
mass.Update()
out = ["points %d" % polydata.GetNumberOfPoints(), "cells %d" % polydata.GetNumberOfPolys(),
       "volume %.17g" % mass.GetVolume()]
points = polydata.GetPoints()
cells = polydata.GetPolys()
cells.InitTraversal()
ids = vtk.vtkIdList()
while cells.GetNextCell(ids):
    corners = []
    for k in range(ids.GetNumberOfIds()):
        corners.extend("%.9g" % value for value in points.GetPoint(ids.GetId(k)))
    out.append("c " + " ".join(corners))
colours = polydata.GetPointData().GetScalars()
if colours is not None and colours.GetNumberOfComponents() >= 3:
    for i in range(colours.GetNumberOfTuples()):
        out.append("rgb %d %d %d" % tuple(int(colours.GetComponent(i, k)) for k in range(3)))
print("\n".join(out))
