#!/usr/bin/python3
"""Times VTK's locators on a surface's raw arrays for bench_geometry_octree.

Usage: vtk-locator-timing.py BASE WHAT QUERIES. Reads the raw arrays of
scripts/geometry-surface-fixture.py and prints the seconds of one run of
WHAT: static-build (vtkStaticCellLocator BuildLocator), static-picks
(QUERIES IntersectWithLine calls on it), static-nearest (QUERIES
FindClosestPoint calls on it), cell-nearest (the same on a vtkCellLocator),
obb-build (vtkOBBTree BuildLocator) or obb-picks (QUERIES IntersectWithLine
calls on it). VTK runs on one thread (its sequential SMP back end). The
bench alternates one run here with one of its own, so the caller takes the
medians. Segments and points are drawn in the bounds widened by 10 % per
side, like the C++ side; the query loops run in Python, and the time of the
same loop without the VTK call is taken off. vtkOBBTree's picks, which
collect every crossing, run a tenth of the queries and report ten times
their time.
"""
import sys
import time

import numpy as np
import vtk

import vtk_raw_mesh

# One thread, as the octree builds and queries on one.
if not vtk.vtkSMPTools.SetBackend("Sequential"):
    vtk.vtkSMPTools.Initialize(1)
if vtk.vtkSMPTools.GetEstimatedNumberOfThreads() != 1:
    sys.exit("VTK would not run on one thread")

base, what, queries = sys.argv[1], sys.argv[2], int(sys.argv[3])
# "agree FILE": FILE holds QUERIES segments (6 little-endian doubles each);
# prints per segment the first hit of vtkStaticCellLocator (flag, x, y, z)
# and the squared distance of vtkCellLocator's closest point to its start.
agree_file = sys.argv[4] if what == "agree" else None
points, triangles = vtk_raw_mesh.read_arrays(base)
poly = vtk_raw_mesh.poly_data(points, triangles)
poly.BuildCells()

lo = points.min(axis=0)
hi = points.max(axis=0)
extent = hi - lo
rng = np.random.default_rng(1)
ends = lo - 0.1 * extent + rng.random((2 * queries, 3)) * 1.2 * extent


def make(kind):
    locator = {"static": vtk.vtkStaticCellLocator, "cell": vtk.vtkCellLocator, "obb": vtk.vtkOBBTree}[kind]()
    locator.SetDataSet(poly)
    if kind != "obb":
        locator.SetNumberOfCellsPerNode(40)
    return locator


def timed(action, loop_only=None):
    start = time.perf_counter()
    action()
    seconds = time.perf_counter() - start
    if loop_only:
        start = time.perf_counter()
        loop_only()
        seconds -= time.perf_counter() - start
    return seconds


if agree_file:
    segments = np.fromfile(agree_file, dtype="<f8").reshape(-1, 6)
    static = make("static")
    static.BuildLocator()
    cells = make("cell")
    cells.BuildLocator()
    t = vtk.reference(0.0)
    x = [0.0, 0.0, 0.0]
    pcoords = [0.0, 0.0, 0.0]
    sub = vtk.reference(0)
    cell = vtk.reference(0)
    closest = [0.0, 0.0, 0.0]
    dist2 = vtk.reference(0.0)
    out = []
    for s in segments:
        p0 = s[:3].tolist()
        hit = static.IntersectWithLine(p0, s[3:].tolist(), 0.0, t, x, pcoords, sub, cell)
        cells.FindClosestPoint(p0, closest, cell, sub, dist2)
        out.append("%d %.17g %.17g %.17g %.17g" % (hit, x[0], x[1], x[2], float(dist2)))
    print("\n".join(out))
    sys.exit(0)

kind, task = what.split("-")
if task == "build":
    def build():
        make(kind).BuildLocator()
    # Untimed: the third build is the first to find its memory in the heap,
    # as the bench's own builds after its first round do.
    build()
    build()
    print(timed(build))
    sys.exit(0)

locator = make(kind)
locator.BuildLocator()
if task == "picks":
    t = vtk.reference(0.0)
    x = [0.0, 0.0, 0.0]
    pcoords = [0.0, 0.0, 0.0]
    sub = vtk.reference(0)
    cell = vtk.reference(0)
    hits = vtk.vtkPoints()

    count = queries // 10 if kind == "obb" else queries

    def picks():
        for i in range(count):
            p0 = ends[2 * i].tolist()
            p1 = ends[2 * i + 1].tolist()
            if kind == "obb":
                locator.IntersectWithLine(p0, p1, hits, None)
            else:
                locator.IntersectWithLine(p0, p1, 0.0, t, x, pcoords, sub, cell)

    def loop():
        for i in range(count):
            p0 = ends[2 * i].tolist()
            p1 = ends[2 * i + 1].tolist()
    print(timed(picks, loop) * queries / count)
else:
    closest = [0.0, 0.0, 0.0]
    cell = vtk.reference(0)
    sub = vtk.reference(0)
    dist2 = vtk.reference(0.0)

    def nearest():
        for i in range(queries):
            locator.FindClosestPoint(ends[i].tolist(), closest, cell, sub, dist2)

    def loop():
        for i in range(queries):
            ends[i].tolist()
    print(timed(nearest, loop))
