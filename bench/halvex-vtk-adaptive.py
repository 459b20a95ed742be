#!/usr/bin/python3
"""VTK's fixed-point ray caster with automatic sample distances on the frames
of bench_halvex_render's adaptive-quality cases: a 1024 x 1024 shaded view of
each volume, 8 threads, desired update rates 20 (dragging) and 1 (at rest).
The mapper adjusts its image sample distance from the times of its earlier
frames, so each case first renders WARM turned frames, then times TURNS.
Volumes, transfer functions, camera and light come from halvex-vtk-render.py.

usage: halvex-vtk-adaptive.py PHANTOM HEAD_CT TURNS [WARM]
Prints "volume state median_ms image_sample_distance rays" per case.
"""
import importlib.util
import math
import os
import statistics
import sys
import time

import vtk

here = os.path.dirname(os.path.abspath(__file__))
spec_ = importlib.util.spec_from_file_location("halvex_vtk_render", os.path.join(here, "halvex-vtk-render.py"))
render = importlib.util.module_from_spec(spec_)
spec_.loader.exec_module(render)


def main():
    paths = {"phantom": sys.argv[1], "head": sys.argv[2]}
    turns = int(sys.argv[3])
    warm = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    size = 1024
    print("volume state median_ms image_sample_distance rays", flush=True)
    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(size, size)
    for name in ("phantom", "head"):
        spec = render.VOLUMES[name]
        reader = render.read(paths[name], spec)
        for state, rate in (("drag", 20.0), ("rest", 1.0)):
            mapper = vtk.vtkFixedPointVolumeRayCastMapper()
            mapper.SetInputConnection(reader.GetOutputPort())
            mapper.SetNumberOfThreads(8)
            mapper.SetAutoAdjustSampleDistances(1)
            volume = vtk.vtkVolume()
            volume.SetMapper(mapper)
            volume.SetProperty(render.volume_property(spec, True))
            renderer = vtk.vtkRenderer()
            renderer.AddVolume(volume)
            window.AddRenderer(renderer)
            window.SetDesiredUpdateRate(rate)
            rest = spec["rest"]
            mapper.SetSampleDistance(render.step_mm(spec, rest))
            render.place_camera(renderer, spec, rest)
            times = []
            for turn in range(warm + turns):
                degrees = rest + 10.0 * (turn + 1)
                start = time.perf_counter()
                mapper.SetSampleDistance(render.step_mm(spec, degrees))
                render.place_camera(renderer, spec, degrees)
                window.Render()
                if turn >= warm:
                    times.append((time.perf_counter() - start) * 1000)
            distance = mapper.GetImageSampleDistance()
            rays = math.ceil(size / distance) ** 2
            print("%s %s %.2f %.3f %d" % (name, state, statistics.median(times), distance, rays), flush=True)
            window.RemoveRenderer(renderer)


main()
