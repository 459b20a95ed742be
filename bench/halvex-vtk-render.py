#!/usr/bin/python3
"""VTK's fixed-point ray caster on the volumes of bench_halvex_render, one
round: the same cases in the same order, each one warm-up frame at rest and
TURNS frames turned by 10 degrees each, printing the median per case.

Work made equal with bench_halvex_render:
- orientation: the raw files are read with their first row at y = 0, as
  Halvex adds its slices (vtkImageReader2 would otherwise flip y);
- camera: placed from the numbers bench_halvex_render uses (bounding sphere
  of the box with its longest side as unit, view angle 30 / 1.3 degrees),
  not from ResetCamera, whose sphere follows the real box;
- samples per ray: the sample distance is set per frame to the physical
  length of Halvex's step along the centre ray, one voxel plane along the
  major axis of the ray (the step_mm counter of bench_halvex_render);
- opacity: corrected for that sample distance against the smallest spacing,
  as Halvex corrects its tables per frame;
- shading: ambient 0.1, diffuse 0.7, specular 0.2 of power 10 under a
  headlight, as bench_halvex_render's light along the view.

Then the head from every side, as bench_halvex_render's BM_SideView: the
views of SIDE_VIEWS, parallel, the head filling the frame, unshaded and
shaded composite, TURNS frames of the same view after a warm-up frame; its
cases are named head-viewN.

usage: halvex-vtk-render.py PHANTOM HEAD_CT TURNS FRAMES_FOLDER|- [FILTER]
FILTER, a regular expression, keeps the cases whose "volume mode threads
size" it finds.
Prints "volume mode threads size median_ms step_mm" per case; writes the
rest frame of each 8-thread case as vtk-VOLUME-MODE-SIZE.png unless the
folder is "-".
"""
import math
import re
import statistics
import sys
import time

import vtk

VOLUMES = {
    "phantom": dict(dims=(512, 512, 512), spacing=(0.7, 0.7, 0.7), short=False, rest=0.0,
                    opacity=((0, 0), (1100, 0), (1200, 0.05), (2000, 0.6), (4095, 0.9)),
                    colour=((1100, 0.8, 0.45, 0.3), (4095, 1.0, 1.0, 0.9))),
    "head": dict(dims=(256, 256, 108), spacing=(0.957, 0.957, 1.5), short=True, rest=180.0,
                 opacity=((-1024, 0), (150, 0), (400, 0.8), (3071, 0.9)),
                 colour=((-1024, 1.0, 0.9, 0.8), (3071, 1.0, 0.9, 0.8))),
}
MODES = ("composite", "shaded", "mip", "minip")
# (azimuth, elevation) in degrees and the half-height over the longest
# extent: HalvexRenderCases.h's kSideViews and kSideViewHalfHeight.
SIDE_VIEWS = ((0, 0), (30, 0), (60, 0), (90, 0), (0, 30))
SIDE_VIEW_HALF_HEIGHT = 0.55


def read(path, spec):
    reader = vtk.vtkImageReader2()
    reader.SetFileName(path)
    if spec["short"]:
        reader.SetDataScalarTypeToShort()
    else:
        reader.SetDataScalarTypeToUnsignedShort()
    reader.SetDataByteOrderToLittleEndian()
    reader.SetFileDimensionality(3)
    nx, ny, nz = spec["dims"]
    reader.SetDataExtent(0, nx - 1, 0, ny - 1, 0, nz - 1)
    reader.SetDataSpacing(*spec["spacing"])
    reader.SetNumberOfScalarComponents(1)
    reader.SetFileLowerLeft(True)
    reader.Update()
    return reader


def volume_property(spec, shaded):
    opacity = vtk.vtkPiecewiseFunction()
    for x, a in spec["opacity"]:
        opacity.AddPoint(x, a)
    colour = vtk.vtkColorTransferFunction()
    for x, r, g, b in spec["colour"]:
        colour.AddRGBPoint(x, r, g, b)
    prop = vtk.vtkVolumeProperty()
    prop.SetScalarOpacity(opacity)
    prop.SetScalarOpacityUnitDistance(min(spec["spacing"]))
    prop.SetColor(colour)
    prop.SetInterpolationTypeToLinear()
    if shaded:
        prop.ShadeOn()
        prop.SetAmbient(0.1)
        prop.SetDiffuse(0.7)
        prop.SetSpecular(0.2)
        prop.SetSpecularPower(10)
    return prop


def view_direction(degrees):
    """The centre ray's direction in world axes for a turn about y."""
    t = math.radians(degrees)
    return (math.sin(t), 0.0, math.cos(t))


def step_mm(spec, degrees):
    """One voxel plane along the major axis of the centre ray, in mm."""
    return direction_step_mm(spec, view_direction(degrees))


def side_view_axes(azimuth, elevation):
    """The view direction and up of a side view, the crown up, the face
    toward the volume's last rows."""
    az, el = math.radians(azimuth), math.radians(elevation)
    forward = (math.cos(el) * math.sin(az), -math.cos(el) * math.cos(az), -math.sin(el))
    up = (math.sin(el) * math.sin(az), -math.sin(el) * math.cos(az), math.cos(el))
    return forward, up


def direction_step_mm(spec, d):
    """One voxel plane along the major axis of direction d, in mm."""
    return 1.0 / max(abs(d[i]) / spec["spacing"][i] for i in range(3))


def place_side_camera(renderer, spec, view):
    extents = [(n - 1) * s for n, s in zip(spec["dims"], spec["spacing"])]
    longest = max(extents)
    centre = [e / 2 for e in extents]
    forward, up = side_view_axes(*view)
    camera = renderer.GetActiveCamera()
    camera.ParallelProjectionOn()
    camera.SetParallelScale(SIDE_VIEW_HALF_HEIGHT * longest)
    camera.SetFocalPoint(*centre)
    camera.SetPosition(*[c - 2.0 * longest * x for c, x in zip(centre, forward)])
    camera.SetViewUp(*up)
    renderer.ResetCameraClippingRange()


def place_camera(renderer, spec, degrees):
    extents = [(n - 1) * s for n, s in zip(spec["dims"], spec["spacing"])]
    longest = max(extents)
    centre = [e / 2 for e in extents]
    distance = 0.5 * math.sqrt(3.0) / math.sin(math.radians(15.0)) * longest
    d = view_direction(degrees)
    camera = renderer.GetActiveCamera()
    camera.SetFocalPoint(*centre)
    camera.SetPosition(*[c - distance * x for c, x in zip(centre, d)])
    camera.SetViewUp(0, 1, 0)
    camera.SetViewAngle(30.0 / 1.3)
    renderer.ResetCameraClippingRange()


def add_renderer(window, reader, spec, mode, threads, size):
    """A renderer of its own for one case, with the mapper it times."""
    mapper = vtk.vtkFixedPointVolumeRayCastMapper()
    mapper.SetInputConnection(reader.GetOutputPort())
    mapper.SetNumberOfThreads(threads)
    mapper.SetAutoAdjustSampleDistances(0)
    mapper.SetImageSampleDistance(1.0)
    if mode == "mip":
        mapper.SetBlendModeToMaximumIntensity()
    elif mode == "minip":
        mapper.SetBlendModeToMinimumIntensity()
    volume = vtk.vtkVolume()
    volume.SetMapper(mapper)
    volume.SetProperty(volume_property(spec, mode == "shaded"))
    renderer = vtk.vtkRenderer()
    renderer.AddVolume(volume)
    window.SetSize(size, size)
    window.AddRenderer(renderer)
    return mapper, renderer


def write_window(window, path):
    grab = vtk.vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.Update()
    png = vtk.vtkPNGWriter()
    png.SetFileName(path)
    png.SetInputConnection(grab.GetOutputPort())
    png.Write()


def side_views(window, reader, turns, frames, keep):
    """The head from every side; see the module's text."""
    spec = VOLUMES["head"]
    for mode in ("composite", "shaded"):
        for index, view in enumerate(SIDE_VIEWS):
            for threads in (1, 8):
                for size in (512, 1024):
                    name = "head-view%d" % index
                    if not keep.search("%s %s %d %d" % (name, mode, threads, size)):
                        continue
                    mapper, renderer = add_renderer(window, reader, spec, mode, threads, size)
                    step = direction_step_mm(spec, side_view_axes(*view)[0])
                    mapper.SetSampleDistance(step)
                    place_side_camera(renderer, spec, view)
                    window.Render()  # warm-up
                    if threads == 8 and frames != "-":
                        write_window(window, "%s/vtk-%s-%s-%d.png" % (frames, name, mode, size))
                    times = []
                    for _ in range(turns):
                        start = time.perf_counter()
                        window.Render()
                        times.append((time.perf_counter() - start) * 1000)
                    print("%s %s %d %d %.2f %.4f" % (name, mode, threads, size, statistics.median(times), step),
                          flush=True)
                    window.RemoveRenderer(renderer)


def main():
    paths = {"phantom": sys.argv[1], "head": sys.argv[2]}
    turns = int(sys.argv[3])
    frames = sys.argv[4]
    keep = re.compile(sys.argv[5] if len(sys.argv) > 5 else "")
    print("volume mode threads size median_ms step_mm", flush=True)
    # One window for every case: a window per case runs the X server out of
    # connections after a few dozen.
    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    for name in ("phantom", "head"):
        spec = VOLUMES[name]
        reader = read(paths[name], spec)
        for mode in MODES:
            for threads in (1, 8):
                for size in (512, 1024):
                    if not keep.search("%s %s %d %d" % (name, mode, threads, size)):
                        continue
                    mapper, renderer = add_renderer(window, reader, spec, mode, threads, size)
                    rest = spec["rest"]
                    mapper.SetSampleDistance(step_mm(spec, rest))
                    place_camera(renderer, spec, rest)
                    window.Render()  # warm-up: gradients, min/max volume, tables
                    if threads == 8 and frames != "-":
                        write_window(window, "%s/vtk-%s-%s-%d.png" % (frames, name, mode, size))
                    times = []
                    first_step = 0.0
                    for turn in range(turns):
                        degrees = rest + 10.0 * (turn + 1)
                        step = step_mm(spec, degrees)
                        if turn == 0:
                            first_step = step
                        start = time.perf_counter()
                        mapper.SetSampleDistance(step)
                        place_camera(renderer, spec, degrees)
                        window.Render()
                        times.append((time.perf_counter() - start) * 1000)
                    print("%s %s %d %d %.2f %.4f" % (name, mode, threads, size, statistics.median(times), first_step),
                          flush=True)
                    window.RemoveRenderer(renderer)
        if name == "head":
            side_views(window, reader, turns, frames, keep)


if __name__ == "__main__":
    main()
