#!/usr/bin/python3
"""Reads an OBJ file with VTK's OBJ reader and counts its boundary and
non-manifold edges with vtkFeatureEdges. Prints: boundary edges,
non-manifold edges, polygons. Exit 77 when VTK is missing."""
import sys

try:
    import vtk
except ImportError:
    sys.exit(77)

reader = vtk.vtkOBJReader()
reader.SetFileName(sys.argv[1])
reader.Update()
polydata = reader.GetOutput()


def count(boundary, non_manifold):
    edges = vtk.vtkFeatureEdges()
    edges.SetInputData(polydata)
    edges.SetBoundaryEdges(boundary)
    edges.SetNonManifoldEdges(non_manifold)
    edges.SetFeatureEdges(False)
    edges.SetManifoldEdges(False)
    edges.Update()
    return edges.GetOutput().GetNumberOfCells()


print(count(True, False), count(False, True), polydata.GetNumberOfPolys())
