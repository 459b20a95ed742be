"""Reference colour tables for the table test, computed with numpy.interp.

Reads the cases the test wrote and writes, per case, every entry's
r/255, g/255, b/255 and opacity as little-endian float64.
"""
import sys

import numpy as np


def read_cases(path):
    cases = []
    with open(path) as source:
        for line in source:
            fields = line.split()
            if not fields:
                continue
            if fields[0] == "case":
                first, last, kind = int(fields[1]), int(fields[2]), int(fields[3])
                slope, intercept, center, width = map(float, fields[4:8])
                cases.append({"from": first, "to": last, "type": kind, "slope": slope,
                              "intercept": intercept, "center": center, "width": width,
                              "valid": fields[8] == "1", "points": []})
            elif fields[0] == "p":
                cases[-1]["points"].append([float(value) for value in fields[1:6]])
    return cases


def mapped_densities(case, densities):
    slope, intercept = case["slope"], case["intercept"]
    if case["type"] != 0 and case["valid"]:
        return (densities * 0.01 - 0.5) * (case["width"] / slope) + (case["center"] - intercept) / slope
    return (densities - intercept) / slope


def table(case):
    points = np.array(case["points"], dtype=np.float64)
    points = points[np.argsort(points[:, 0], kind="stable")]
    xs = mapped_densities(case, points[:, 0])
    order = np.argsort(xs, kind="stable")
    xs = xs[order]
    points = points[order]
    values = np.arange(case["from"], case["to"] + 1, dtype=np.float64)
    columns = [np.interp(values, xs, points[:, 2] / 255.0),
               np.interp(values, xs, points[:, 3] / 255.0),
               np.interp(values, xs, points[:, 4] / 255.0),
               np.interp(values, xs, points[:, 1])]
    return np.stack(columns, axis=1)


def main():
    cases = read_cases(sys.argv[1])
    with open(sys.argv[2], "wb") as target:
        for case in cases:
            target.write(table(case).astype("<f8").tobytes())


if __name__ == "__main__":
    main()
