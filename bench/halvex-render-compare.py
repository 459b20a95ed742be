#!/usr/bin/python3
"""Sums up halvex-render-vs-vtk.sh: the median over rounds of each case's
per-round median on both sides, the ratio Halvex / VTK, the load averages of
the rounds, and the difference of the rest frames written in the same run
(Halvex's PPM turned into PNG beside VTK's PNG).

usage: halvex-render-compare.py RESULTS_FOLDER FRAMES_FOLDER
RESULTS_FOLDER holds halvex-N.json (Google Benchmark JSON), vtk-N.txt and
load-N.txt for each round N.
"""
import glob
import json
import os
import re
import statistics
import sys

import numpy as np
import vtk
from vtk.util import numpy_support

results, frames = sys.argv[1], sys.argv[2]
VOLUMES = ("phantom", "head")
MODES = ("composite", "shaded", "mip", "minip")

halvex, theirs = {}, {}
steps = {}
for path in sorted(glob.glob(os.path.join(results, "halvex-*.json"))):
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            m = re.match(r"BM_Frame/volume:(\d)/mode:(\d)/threads:(\d+)/size:(\d+)", b["name"])
            if not m or b.get("error_occurred"):
                continue
            key = (VOLUMES[int(m[1])], MODES[int(m[2])], int(m[3]), int(m[4]))
            halvex.setdefault(key, []).append(b["median_ms"])
            steps.setdefault(key, [None, None])[0] = b["step_mm"]
for path in sorted(glob.glob(os.path.join(results, "vtk-*.txt"))):
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) != 6 or parts[0] == "volume":
                continue
            key = (parts[0], parts[1], int(parts[2]), int(parts[3]))
            theirs.setdefault(key, []).append(float(parts[4]))
            steps.setdefault(key, [None, None])[1] = float(parts[5])

print("load averages (1, 5, 15 min) before each side of each round:")
for path in sorted(glob.glob(os.path.join(results, "load-*.txt"))):
    with open(path) as f:
        print("  %s: %s" % (os.path.basename(path)[:-4], " | ".join(line.strip() for line in f)))


def read_image(path):
    reader = vtk.vtkPNGReader() if path.endswith(".png") else vtk.vtkPNMReader()
    reader.SetFileName(path)
    reader.Update()
    image = reader.GetOutput()
    nx, ny, _ = image.GetDimensions()
    array = numpy_support.vtk_to_numpy(image.GetPointData().GetScalars())
    return array.reshape(ny, nx, -1)[:, :, :3].astype(np.int32)


def difference(volume, mode, size):
    """Mean and 99th percentile of |Halvex - VTK| over RGB of the pixels
    either side covers, in 1/255, and the share of pixels covered by only one
    side; the Halvex PPM is written out as PNG beside VTK's."""
    ppm = os.path.join(frames, "halvex-%s-%s-%d.ppm" % (volume, mode, size))
    png = os.path.join(frames, "vtk-%s-%s-%d.png" % (volume, mode, size))
    if not (os.path.exists(ppm) and os.path.exists(png)):
        return None
    ours, vtks = read_image(ppm), read_image(png)
    writer = vtk.vtkPNGWriter()
    reader = vtk.vtkPNMReader()
    reader.SetFileName(ppm)
    writer.SetInputConnection(reader.GetOutputPort())
    writer.SetFileName(ppm[:-4] + ".png")
    writer.Write()
    if ours.shape != vtks.shape:
        return None
    a, b = ours.max(axis=2) > 0, vtks.max(axis=2) > 0
    covered = a | b
    if not covered.any():
        return 0.0, 0.0, 0.0
    diff = np.abs(ours - vtks)[covered]
    return float(diff.mean()), float(np.percentile(diff, 99)), float((a ^ b).sum()) / covered.sum()


print()
print("%-8s %-9s %3s %5s %10s %10s %7s %8s %8s" % ("volume", "mode", "thr", "size", "halvex_ms", "vtk_ms", "ratio",
                                                  "rounds", "step_mm"))
for key in sorted(halvex, key=lambda k: (VOLUMES.index(k[0]), MODES.index(k[1]), k[2], k[3])):
    if key not in theirs:
        continue
    h, v = statistics.median(halvex[key]), statistics.median(theirs[key])
    s = steps.get(key, [None, None])
    same_step = s[0] is not None and s[1] is not None and abs(s[0] - s[1]) < 1e-3
    print("%-8s %-9s %3d %5d %10.1f %10.1f %7.2f %4d/%-3d %8.3f%s" % (
        key[0], key[1], key[2], key[3], h, v, h / v, len(halvex[key]), len(theirs[key]), s[0] or 0,
        "" if same_step else " (VTK %s)" % s[1]))

print()
print("pictures (rest frame, 8 threads): mean |Halvex - VTK| over covered pixels, /255;"
      " 99th percentile; share of pixels only one side covers (MinIP frames are black on both:"
      " every ray crosses air inside the box)")
for volume in VOLUMES:
    for mode in MODES:
        for size in (512, 1024):
            d = difference(volume, mode, size)
            if d is not None:
                print("  %-8s %-9s %5d  mean %6.2f  p99 %5.1f  one-sided %5.1f%%" % (
                    volume, mode, size, d[0], d[1], 100 * d[2]))
print("PNG pairs: %s/halvex-*.png and vtk-*.png" % frames)
