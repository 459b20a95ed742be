#!/usr/bin/python3
"""Seconds that VTK takes to table a preset of the presets file over a
density range: vtkColorTransferFunction and vtkPiecewiseFunction with the
preset's points, GetTable over one entry per density, the best of ten runs,
on one line. usage: presets-file preset-name low high"""
import sys
import time
import xml.etree.ElementTree as ET

import numpy

import vtk

path, name, low, high = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
config = [c for c in ET.parse(path).getroot().iter('config') if c.get('name') == name][0]
points = [p for p in config.find('chart').findall('color')]
count = high - low + 1

best = None
for _ in range(10):
    start = time.perf_counter()
    colours = vtk.vtkColorTransferFunction()
    opacity = vtk.vtkPiecewiseFunction()
    for p in points:
        density = float(p.get('density'))
        colours.AddRGBPoint(density, float(p.get('r')) / 255, float(p.get('g')) / 255, float(p.get('b')) / 255)
        opacity.AddPoint(density, float(p.get('opacity')))
    rgb = numpy.empty(3 * count, dtype=numpy.float32)
    colours.GetTable(low, high, count, rgb)
    alpha = numpy.empty(count, dtype=numpy.float32)
    opacity.GetTable(low, high, count, alpha)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
print("%.6f" % best)
