#!/usr/bin/python3
"""Second reference for the tetrahedral clipping tests: VTK's clip of the
same tetrahedra by the same planes, and the volume of what is left.

Usage: tetra-clip-vtk.py FILE. FILE holds cases one after the other, each
"nodes N" and N lines x y z, "elements M" and M lines of four node numbers,
"planes K" and K lines px py pz nx ny nz. Each plane cuts away n . (x - p) > 0; the planes are
applied one after the other with vtkClipDataSet on a vtkUnstructuredGrid
(double points), and the kept part's outer surface (vtkDataSetSurfaceFilter,
vtkTriangleFilter) is measured with vtkMassProperties. The clip's wedges come
in either turn, so vtkPolyDataNormals first orients the surface's triangles
consistently outward. Prints one line per case:
the volume, or "empty" when nothing is left. VTK is used here only, never linked.
"""
import sys

import vtk

lines = open(sys.argv[1]).read().split("\n")
at = 0


def section(name):
    global at
    key, count = lines[at].split()
    assert key == name
    rows = [list(map(float, line.split())) for line in lines[at + 1:at + 1 + int(count)]]
    at += 1 + int(count)
    return rows


def clipped_volume(nodes, elements, planes):
    points = vtk.vtkPoints()
    points.SetDataTypeToDouble()
    for x, y, z in nodes:
        points.InsertNextPoint(x, y, z)
    grid = vtk.vtkUnstructuredGrid()
    grid.SetPoints(points)
    for element in elements:
        ids = vtk.vtkIdList()
        for node in element:
            ids.InsertNextId(int(node))
        grid.InsertNextCell(vtk.VTK_TETRA, ids)
    data = grid
    for px, py, pz, nx, ny, nz in planes:
        plane = vtk.vtkPlane()
        plane.SetOrigin(px, py, pz)
        plane.SetNormal(nx, ny, nz)
        clip = vtk.vtkClipDataSet()
        clip.SetInputData(data)
        clip.SetClipFunction(plane)
        clip.InsideOutOn()
        clip.Update()
        data = clip.GetOutput()
    if data.GetNumberOfCells() == 0:
        return "empty"
    surface = vtk.vtkDataSetSurfaceFilter()
    surface.SetInputData(data)
    triangles = vtk.vtkTriangleFilter()
    triangles.SetInputConnection(surface.GetOutputPort())
    oriented = vtk.vtkPolyDataNormals()
    oriented.SetInputConnection(triangles.GetOutputPort())
    oriented.SplittingOff()
    oriented.ConsistencyOn()
    oriented.AutoOrientNormalsOn()
    mass = vtk.vtkMassProperties()
    mass.SetInputConnection(oriented.GetOutputPort())
    mass.Update()
    return repr(mass.GetVolume())


while at < len(lines) and lines[at].strip():
    nodes = section("nodes")
    elements = section("elements")
    planes = section("planes")
    print(clipped_volume(nodes, elements, planes))
