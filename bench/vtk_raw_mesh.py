"""The raw triangle arrays that the benches write for the VTK scripts:
BASE.vertices (float64 x, y, z) and BASE.triangles (int32 triples)."""
import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk, numpy_to_vtkIdTypeArray


def read_arrays(base):
    points = np.fromfile(base + ".vertices", dtype="<f8").reshape(-1, 3)
    triangles = np.fromfile(base + ".triangles", dtype="<i4").reshape(-1, 3)
    return points, triangles


def poly_data(points, triangles):
    cells = np.hstack([np.full((len(triangles), 1), 3), triangles]).astype(np.int64).ravel()
    poly = vtk.vtkPolyData()
    vtk_points = vtk.vtkPoints()
    vtk_points.SetData(numpy_to_vtk(points, deep=True))
    poly.SetPoints(vtk_points)
    polys = vtk.vtkCellArray()
    polys.SetCells(len(triangles), numpy_to_vtkIdTypeArray(cells, deep=True))
    poly.SetPolys(polys)
    return poly


def read_poly_data(base):
    return poly_data(*read_arrays(base))
