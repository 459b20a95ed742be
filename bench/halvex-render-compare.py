#!/usr/bin/python3
"""Sums up halvex-render-vs-vtk.sh: the median over rounds of each case's
per-round median on both sides, the ratio Halvex / VTK, the load averages of
the rounds, and the difference of the rest frames written in the same run
(Halvex's PPM turned into PNG beside VTK's PNG). Then the render view's
frames (shaded, 1024^2, without and with an OpenGL layer) beside the bare
library's and VTK's 8-thread shaded frames at that size, and the view's rest
frames beside both as difference images.

usage: halvex-render-compare.py RESULTS_FOLDER FRAMES_FOLDER
RESULTS_FOLDER holds halvex-N.json (Google Benchmark JSON), vtk-N.txt,
view-N.json (Google Benchmark JSON of bench_volume_render_view) and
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
# The head from every side (BM_SideView) as volumes of their own.
SIDE_VIEWS = tuple("head-view%d" % i for i in range(5))
VOLUMES = ("phantom", "head") + SIDE_VIEWS
MODES = ("composite", "shaded", "mip", "minip")

halvex, theirs = {}, {}
steps = {}
ceiling = {}
for path in sorted(glob.glob(os.path.join(results, "halvex-*.json"))):
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            c = re.match(r"BM_CpuCeiling/threads:(\d+)", b["name"])
            if c and not b.get("error_occurred") and b.get("run_type", "iteration") == "iteration":
                ceiling.setdefault(int(c[1]), []).append(b["real_time"])
                continue
            m = re.match(r"BM_Frame/volume:(\d)/mode:(\d)/threads:(\d+)/size:(\d+)", b["name"])
            side = re.match(r"BM_SideView/mode:(\d)/view:(\d)/threads:(\d+)/size:(\d+)", b["name"])
            if b.get("error_occurred") or not (m or side):
                continue
            if m:
                key = (VOLUMES[int(m[1])], MODES[int(m[2])], int(m[3]), int(m[4]))
            else:
                key = (SIDE_VIEWS[int(side[2])], MODES[int(side[1])], int(side[3]), int(side[4]))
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


def write_png(array, path):
    """An (rows, columns, 3) array read by read_image, as PNG."""
    ny, nx, _ = array.shape
    image = vtk.vtkImageData()
    image.SetDimensions(nx, ny, 1)
    scalars = numpy_support.numpy_to_vtk(np.ascontiguousarray(array.reshape(-1, 3).astype(np.uint8)), deep=True)
    scalars.SetNumberOfComponents(3)
    image.GetPointData().SetScalars(scalars)
    writer = vtk.vtkPNGWriter()
    writer.SetInputData(image)
    writer.SetFileName(path)
    writer.Write()


def compare_files(ours_path, theirs_path, diff_path=None):
    """Mean and 99th percentile of |ours - theirs| over RGB of the pixels
    either side covers, in 1/255, and the share of pixels covered by only one
    side; a PPM is written out as PNG beside it. With diff_path, the largest
    channel difference of each pixel, times 4, is written there as grey."""
    if not (os.path.exists(ours_path) and os.path.exists(theirs_path)):
        return None
    ours, theirs_image = read_image(ours_path), read_image(theirs_path)
    for path, array in ((ours_path, ours), (theirs_path, theirs_image)):
        if path.endswith(".ppm"):
            write_png(array, path[:-4] + ".png")
    if ours.shape != theirs_image.shape:
        return None
    diff = np.abs(ours - theirs_image)
    if diff_path:
        grey = np.minimum(diff.max(axis=2) * 4, 255)
        write_png(np.repeat(grey[:, :, None], 3, axis=2), diff_path)
    a, b = ours.max(axis=2) > 0, theirs_image.max(axis=2) > 0
    covered = a | b
    if not covered.any():
        return 0.0, 0.0, 0.0
    diff = diff[covered]
    return float(diff.mean()), float(np.percentile(diff, 99)), float((a ^ b).sum()) / covered.sum()


def difference(volume, mode, size):
    return compare_files(os.path.join(frames, "halvex-%s-%s-%d.ppm" % (volume, mode, size)),
                         os.path.join(frames, "vtk-%s-%s-%d.png" % (volume, mode, size)))


print()
print("%-10s %-9s %3s %5s %10s %10s %7s %8s %8s" % ("volume", "mode", "thr", "size", "halvex_ms", "vtk_ms", "ratio",
                                                  "rounds", "step_mm"))
for key in sorted(halvex, key=lambda k: (VOLUMES.index(k[0]), MODES.index(k[1]), k[2], k[3])):
    if key not in theirs:
        continue
    h, v = statistics.median(halvex[key]), statistics.median(theirs[key])
    s = steps.get(key, [None, None])
    same_step = s[0] is not None and s[1] is not None and abs(s[0] - s[1]) < 1e-3
    print("%-10s %-9s %3d %5d %10.1f %10.1f %7.2f %4d/%-3d %8.3f%s" % (
        key[0], key[1], key[2], key[3], h, v, h / v, len(halvex[key]), len(theirs[key]), s[0] or 0,
        "" if same_step else " (VTK %s)" % s[1]))

# The README's rows for the head from every side: the range of the ratio
# over the views.
print()
print("head from every side (parallel, filling the frame): ratio Halvex / VTK over %d views" % len(SIDE_VIEWS))
print("%-9s %3s %5s %14s %14s" % ("mode", "thr", "size", "halvex_ms", "ratio"))
for mode in ("composite", "shaded"):
    for threads in (1, 8):
        for size in (512, 1024):
            keys = [(v, mode, threads, size) for v in SIDE_VIEWS]
            keys = [k for k in keys if k in halvex and k in theirs]
            if not keys:
                continue
            ms = [statistics.median(halvex[k]) for k in keys]
            ratios = [statistics.median(halvex[k]) / statistics.median(theirs[k]) for k in keys]
            print("%-9s %3d %5d %6.1f-%-7.1f %6.2f-%-7.2f" % (mode, threads, size, min(ms), max(ms), min(ratios),
                                                            max(ratios)))

if 1 in ceiling and 8 in ceiling:
    print()
    limit = statistics.median(ceiling[1]) / statistics.median(ceiling[8])
    print("thread scaling, time on 1 thread / time on 8 (medians over rounds); the cores' ceiling, a pure integer"
          " loop split over 8 threads in the same rounds: %.2f" % limit)
    print("%-10s %-9s %5s %8s %8s %10s" % ("volume", "mode", "size", "halvex", "vtk", "halvex/ceil"))
    for volume in VOLUMES:
        for mode in MODES:
            for size in (512, 1024):
                one, eight = (volume, mode, 1, size), (volume, mode, 8, size)
                if one not in halvex or eight not in halvex:
                    continue
                h = statistics.median(halvex[one]) / statistics.median(halvex[eight])
                v = (statistics.median(theirs[one]) / statistics.median(theirs[eight])
                     if one in theirs and eight in theirs else float("nan"))
                print("%-10s %-9s %5d %8.2f %8.2f %10.2f" % (volume, mode, size, h, v, h / limit))

print()
print("pictures (rest frame, 8 threads): mean |Halvex - VTK| over covered pixels, /255;"
      " 99th percentile; share of pixels only one side covers (MinIP frames are black on both:"
      " every ray crosses air inside the box)")
for volume in VOLUMES:
    for mode in MODES:
        for size in (512, 1024):
            d = difference(volume, mode, size)
            if d is not None:
                print("  %-10s %-9s %5d  mean %6.2f  p99 %5.1f  one-sided %5.1f%%" % (
                    volume, mode, size, d[0], d[1], 100 * d[2]))
print("PNG pairs: %s/halvex-*.png and vtk-*.png" % frames)

# The render view: shaded frames at 1024^2 through the view, without and with
# an OpenGL layer, beside the bare library's and VTK's 8-thread shaded frames
# of the same size (the view's worker pool has as many threads as the cores
# it may run on).
view = {}
for path in sorted(glob.glob(os.path.join(results, "view-*.json"))):
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            m = re.match(r"BM_VolumeRenderViewFrame/volume:(\d)/layer:(\d)", b["name"])
            if not m or b.get("error_occurred"):
                continue
            view.setdefault((VOLUMES[int(m[1])], int(m[2])), []).append(b["real_time"])
if view:
    print()
    print("render view, shaded, 1024^2 (bare library and VTK: 8 threads)")
    print("%-8s %-8s %9s %9s %9s %10s %11s %7s" % ("volume", "GL layer", "view_ms", "bare_ms", "vtk_ms", "view/vtk",
                                                   "view/bare", "rounds"))
    for volume in VOLUMES:
        for layer in (0, 1):
            if (volume, layer) not in view:
                continue
            key = (volume, "shaded", 8, 1024)
            w = statistics.median(view[(volume, layer)])
            h = statistics.median(halvex[key]) if key in halvex else float("nan")
            v = statistics.median(theirs[key]) if key in theirs else float("nan")
            print("%-8s %-8s %9.1f %9.1f %9.1f %10.2f %11.2f %7d" % (volume, "yes" if layer else "no", w, h, v, w / v,
                                                                     w / h, len(view[(volume, layer)])))
    print()
    print("render view's rest frames (shaded, 1024^2, no GL layer): mean, 99th percentile, one-sided share;"
          " difference images (largest channel difference x4) as diff-view-*.png")
    for volume in VOLUMES:
        ours = os.path.join(frames, "view-%s-shaded-1024.ppm" % volume)
        for other, path in (("vtk", "vtk-%s-shaded-1024.png"), ("bare", "halvex-%s-shaded-1024.ppm")):
            d = compare_files(ours, os.path.join(frames, path % volume),
                              os.path.join(frames, "diff-view-%s-%s.png" % (other, volume)))
            if d is not None:
                print("  %-8s view - %-5s mean %6.2f  p99 %5.1f  one-sided %5.1f%%" % (
                    volume, other, d[0], d[1], 100 * d[2]))
    print("window screenshots: %s/view-*-window.png" % frames)
