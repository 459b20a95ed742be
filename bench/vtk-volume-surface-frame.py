#!/usr/bin/python3
"""VTK's side of bench_volume_surface_frame: a surface over a shaded volume
in one render window, timed in rounds that the bench asks for on stdin.

usage: vtk-volume-surface-frame.py VOLUME NX NY NZ SX SY SZ SURFACE SIZE
VOLUME holds NX x NY x NZ int16 voxels, x fastest, first row at y = 0, of
spacing SX, SY, SZ mm. SURFACE.vertices (float64 x, y, z in those mm),
.normals (float32), .triangles (int32 triples) and .colours (bytes red,
green, blue, alpha per vertex) are the surface, drawn by vtkPolyDataMapper
with our normals and colours; the volume by
vtkFixedPointVolumeRayCastMapper with the head's shaded transfer function,
samples and camera of halvex-vtk-render.py, the window SIZE x SIZE on the X
display. Prints "ready" after a warm-up frame, then reads lines:
  "SHOWN FRAMES"     renders FRAMES frames turned as the bench turns its
                     view (the surface shown when SHOWN is 1) and prints the
                     mean seconds of one (render and finish);
  "SHOWN grab PATH"  renders the first of them and writes it to PATH (PNG).
VTK is used here only, never linked.
"""
import importlib.util
import os
import sys
import time

import numpy as np
import vtk
from vtk.util.numpy_support import numpy_to_vtk

import vtk_raw_mesh

here = os.path.dirname(os.path.abspath(__file__))
spec_file = importlib.util.spec_from_file_location("halvex_vtk_render", os.path.join(here, "halvex-vtk-render.py"))
render = importlib.util.module_from_spec(spec_file)
spec_file.loader.exec_module(render)


def surface_actor(base):
    poly = vtk_raw_mesh.read_poly_data(base)
    normals = np.fromfile(base + ".normals", dtype="<f4").reshape(-1, 3)
    colours = np.fromfile(base + ".colours", dtype=np.uint8).reshape(-1, 4)
    poly.GetPointData().SetNormals(numpy_to_vtk(normals, deep=True))
    # The painter draws without blending: the alpha byte does not count.
    if len(colours) == poly.GetNumberOfPoints():
        poly.GetPointData().SetScalars(numpy_to_vtk(np.ascontiguousarray(colours[:, :3]), deep=True))
    mapper = vtk.vtkPolyDataMapper()
    mapper.SetInputData(poly)
    mapper.SetColorModeToDirectScalars()
    actor = vtk.vtkActor()
    actor.SetMapper(mapper)
    # The surface painter's light: diffuse 0.7, specular 0.3 of power 50.
    prop = actor.GetProperty()
    prop.SetColor(0.5, 0.5, 0.5)
    prop.SetAmbient(0.0)
    prop.SetDiffuse(0.7)
    prop.SetSpecular(0.3)
    prop.SetSpecularPower(50)
    return actor


def main():
    path = sys.argv[1]
    dims = tuple(int(v) for v in sys.argv[2:5])
    spacing = tuple(float(v) for v in sys.argv[5:8])
    base, size = sys.argv[8], int(sys.argv[9])
    head = render.VOLUMES["head"]
    spec = dict(dims=dims, spacing=spacing, short=True, rest=head["rest"], opacity=head["opacity"],
                colour=head["colour"])
    reader = render.read(path, spec)
    mapper = vtk.vtkFixedPointVolumeRayCastMapper()
    mapper.SetInputConnection(reader.GetOutputPort())
    mapper.SetAutoAdjustSampleDistances(0)
    mapper.SetImageSampleDistance(1.0)
    volume = vtk.vtkVolume()
    volume.SetMapper(mapper)
    volume.SetProperty(render.volume_property(spec, True))
    actor = surface_actor(base)
    renderer = vtk.vtkRenderer()
    renderer.SetBackground(0, 0, 0)
    renderer.AddVolume(volume)
    renderer.AddActor(actor)
    window = vtk.vtkRenderWindow()
    window.SetSize(size, size)
    window.AddRenderer(renderer)

    # Turned as the bench turns: from rest by 360 / frames a round.
    turns = 12

    def frame(index):
        degrees = spec["rest"] + 360.0 / turns * index
        mapper.SetSampleDistance(render.step_mm(spec, degrees))
        render.place_camera(renderer, spec, degrees)
        window.Render()
        window.WaitForCompletion()

    frame(0)  # warm-up: gradients, min/max volume, tables, shaders
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        actor.SetVisibility(words[0] == "1")
        if len(words) > 2 and words[1] == "grab":
            frame(0)
            grab = vtk.vtkWindowToImageFilter()
            grab.SetInput(window)
            grab.ReadFrontBufferOff()
            grab.Update()
            png = vtk.vtkPNGWriter()
            png.SetFileName(words[2])
            png.SetInputConnection(grab.GetOutputPort())
            png.Write()
            print("written", flush=True)
            continue
        frames = int(words[1])
        start = time.perf_counter()
        for index in range(frames):
            frame(index)
        print((time.perf_counter() - start) / frames, flush=True)


if __name__ == "__main__":
    main()
