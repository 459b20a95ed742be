#!/usr/bin/python3
"""Raw arrays of a VTK surface of the head CT project, for the mesh tests.

Reads FOLDER/NAME.vtp, splits its triangle strips with vtkTriangleFilter and
writes NAME.vertices (float64 x, y, z), NAME.triangles (int32 triples) and
NAME.normals (float64 vertex normals of vtkPolyDataNormals with splitting,
consistency and auto-orientation off: the reference for the library's
equal-weight normals). VTK is used here only, never linked.
"""
import sys

import numpy as np
import vtk
from vtk.util.numpy_support import vtk_to_numpy

folder, name = sys.argv[1], sys.argv[2]
reader = vtk.vtkXMLPolyDataReader()
reader.SetFileName(f"{folder}/{name}.vtp")
triangles = vtk.vtkTriangleFilter()
triangles.SetInputConnection(reader.GetOutputPort())
triangles.PassVertsOff()
triangles.PassLinesOff()
normals = vtk.vtkPolyDataNormals()
normals.SetInputConnection(triangles.GetOutputPort())
normals.SplittingOff()
normals.ConsistencyOff()
normals.AutoOrientNormalsOff()
normals.ComputePointNormalsOn()
normals.ComputeCellNormalsOff()
normals.Update()
surface = normals.GetOutput()

points = vtk_to_numpy(surface.GetPoints().GetData()).astype("<f8")
cells = vtk_to_numpy(surface.GetPolys().GetConnectivityArray()).astype("<i4").reshape(-1, 3)
point_normals = vtk_to_numpy(surface.GetPointData().GetNormals()).astype("<f8")
points.tofile(f"{folder}/{name}.vertices")
cells.tofile(f"{folder}/{name}.triangles")
point_normals.tofile(f"{folder}/{name}.normals")
print(name, "vertices", len(points), "triangles", len(cells))
