#!/usr/bin/python3
"""Distances between a shell and the head CT project's surface_0, recorded
by the shell test (nothing is asserted on them).

Reads SHELL (float64 x, y, z in mm) and SURFACE.vertices (surface_0 after
vtkTriangleFilter; its y runs 0 .. -214.5 mm, so it is flipped) and prints
the mean and the largest distance from each point set to the nearest point
of the other one.
"""
import sys

import numpy as np
from scipy.spatial import cKDTree

shell = np.fromfile(sys.argv[1], dtype="<f8").reshape(-1, 3)
surface = np.fromfile(sys.argv[2], dtype="<f8").reshape(-1, 3) * np.array([1.0, -1.0, 1.0])
to_shell, _ = cKDTree(shell).query(surface)
to_surface, _ = cKDTree(surface).query(shell)
print(f"{to_shell.mean():.3f} {to_shell.max():.3f} {to_surface.mean():.3f} {to_surface.max():.3f}")
