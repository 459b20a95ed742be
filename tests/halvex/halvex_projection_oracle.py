#!/usr/bin/python3
"""Exact intensity projections of a raw int16 volume (z, y, x) along given
rays, for the frame tests: trilinear samples in double precision
(scipy.ndimage.map_coordinates, order 1) where the ray caster samples, on
every voxel plane of the ray's major axis between its ends, plus each end
that lies between planes (weighted in an average by its distance to the next
plane inward).

usage:
  halvex_projection_oracle.py VOLUME NX NY NZ METHOD RAYS RESULT
      METHOD mip, minip, aip, or mpr (the sample at the entry alone, the
      plane frames' one sample); mip-steps, minip-steps and aip-steps sample
      where the device slabs do instead: at the entry and each whole step of
      the longest path component after it, plus the exit (weighted in an
      average by the last step's fraction); RAYS float64 records of an entry point and
      the path to the exit (x, y, z each, voxel units, centres at integers),
      NaN for a pixel without a ray; RESULT float64 densities, NaN where
      there is no ray
"""
import math
import sys

import numpy as np
from scipy import ndimage

RESOLUTION = 1.0 / 32768.0


def snap(v):
    nearest = math.floor(v + 0.5)
    return nearest if abs(v - nearest) < RESOLUTION else v


def samples(entry, path, extreme):
    """Positions (x, y, z) and weights of the samples of one ray."""
    m = int(np.argmax(np.abs(path)))
    sign = 1 if path[m] > 0 else -1
    s = snap(entry[m])
    e = snap(entry[m] + path[m])
    fs, fe = s - math.floor(s), e - math.floor(e)
    first = math.floor(s) + 1 if (fs > 0 and sign > 0) else math.floor(s)
    end_plane = math.floor(e) + 1 if (fe > 0 and sign > 0) else math.floor(e)
    last = end_plane
    # Counted as integers: numpy's booleans add as a logical or.
    if first == end_plane and int(fs > 0) + int(fe > 0) < 2:
        last = end_plane + sign
    elif fe == 0 and first != end_plane and extreme:
        last = end_plane + sign
    points, weights = [], []
    if fs > 0:
        points.append(entry)
        weights.append(1 - fs if sign > 0 else fs)
    if fe > 0:
        points.append(entry + path)
        weights.append(fe if sign > 0 else 1 - fe)
    planes = first + sign * np.arange(max((last - first) * sign, 0))
    along = entry + path * ((planes - entry[m]) / path[m])[:, None]
    return np.vstack([np.array(points).reshape(-1, 3), along]), np.concatenate([weights, np.ones(len(planes))])


def unit_steps(entry, path):
    """Positions and weights of the device slabs' samples of one ray."""
    m = float(np.max(np.abs(path)))
    if m == 0.0:
        return entry.reshape(1, 3), np.ones(1)
    n = math.ceil(m)
    last = m - (n - 1)
    steps = np.arange(n)[:, None] * (path / m)[None]
    points = np.vstack([entry + steps, (entry + path).reshape(1, 3)])
    return points, np.concatenate([np.ones(n), [last]])


def main():
    path, nx, ny, nz, method, rays_path, result_path = sys.argv[1:8]
    nx, ny, nz = int(nx), int(ny), int(nz)
    volume = np.fromfile(path, dtype="<i2").reshape(nz, ny, nx).astype(np.float64)
    rays = np.fromfile(rays_path, dtype="<f8").reshape(-1, 6)
    result = np.full(len(rays), np.nan)
    stepped = method.endswith("-steps")
    method = method[: -len("-steps")] if stepped else method
    extreme = method in ("mip", "minip")
    positions, owners, weights = [], [], []
    for r, ray in enumerate(rays):
        if np.isnan(ray).any():
            continue
        if method == "mpr":
            points, w = ray[:3].reshape(1, 3), np.ones(1)
        elif stepped:
            points, w = unit_steps(ray[:3], ray[3:])
        else:
            points, w = samples(ray[:3], ray[3:], extreme)
        positions.append(points)
        weights.append(w)
        owners.append(np.full(len(points), r))
    if positions:
        p = np.vstack(positions)
        values = ndimage.map_coordinates(volume, [p[:, 2], p[:, 1], p[:, 0]], order=1, mode="nearest")
        owners = np.concatenate(owners)
        weights = np.concatenate(weights)
        if method in ("mip", "mpr"):
            result[:] = -np.inf
            np.maximum.at(result, owners, values)
        elif method == "minip":
            result[:] = np.inf
            np.minimum.at(result, owners, values)
        else:
            sums = np.zeros(len(rays))
            total = np.zeros(len(rays))
            np.add.at(sums, owners, values * weights)
            np.add.at(total, owners, weights)
            with np.errstate(invalid="ignore", divide="ignore"):
                result = sums / total
        result[~np.isfinite(result)] = np.nan
    result.astype("<f8").tofile(result_path)


if __name__ == "__main__":
    main()
