#!/usr/bin/env python3
"""Checks the CUDA objects of the Halvex library: each module's fat binary
holds machine code for every real architecture chosen and PTX for every
virtual one, and the kernels are there by name.

usage: halvex_cuda_fatbin.py "75-real;80-real;...;75-virtual" libhalvex.a
"""
import os
import struct
import subprocess
import sys
import tempfile

KERNELS = {
    "cuda_volume": [
        "shiftDensityKernel", "getHistogramKernel", "getHistogramKernelShared",
        "fillOctreeNodeKernel", "readVoxelsKernel", "updateVoxelsKernel", "clearVolumeKernel",
    ],
    "cuda_volume_slices": [
        "getSliceKernel", "getSlabKernel", "getCurveSliceKernel", "readVolumePointsValuesKernel",
    ],
    "cuda_resample": ["resampleSliceKernel", "resampleImageKernel"],
    "cuda_edit": [
        "checkSectionIntersectVoxelsKernel", "readVisibleVoxelsKernel", "nearestVisibleVoxelKernel",
        "cutContourKernel2D", "cutContourKernel",
    ],
    "cuda_render": [
        "depthBufferResizeKernel", "imageDifferenceKernel", "copyPixelsByMaskKernel",
        "resizeChangesMaskKernelBackward", "resizeChangesMaskKernelForward", "zeroImageMask",
    ],
    "cuda_trace": [
        "castRayKernel", "castRayNoShadeKernel", "castRayFusedKernel", "castRayNoShadeFusedKernel",
        "castRayFusedKernel2", "castRayNoShadeFusedKernel2", "traceRaysKernel",
    ],
}

FATBIN_MAGIC = 0xBA55ED50
KIND_PTX = 1
KIND_ELF = 2


def fatbin_entries(data):
    """(kind, architecture) of every entry of every fat binary in data."""
    entries = []
    offset = 0
    while offset + 16 <= len(data):
        magic, _version, header_size, fat_size = struct.unpack_from("<IHHQ", data, offset)
        if magic != FATBIN_MAGIC:
            offset += 8
            continue
        entry = offset + header_size
        end = entry + fat_size
        while entry < end:
            kind, _, entry_header, size = struct.unpack_from("<HHIQ", data, entry)
            arch = struct.unpack_from("<I", data, entry + 28)[0]
            entries.append((kind, arch))
            entry += entry_header + size
        offset = end
    return entries


def main():
    wanted = sys.argv[1].split(";")
    library = sys.argv[2]
    real = {int(a.split("-")[0]) for a in wanted if not a.endswith("-virtual")}
    virtual = {int(a.split("-")[0]) for a in wanted if a.endswith("-virtual")}
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["ar", "x", os.path.abspath(library)], cwd=folder, check=True)
        for module, kernels in KERNELS.items():
            obj = os.path.join(folder, module + ".cu.o")
            if not os.path.exists(obj):
                failures.append(f"{module}: no object in {library}")
                continue
            section = os.path.join(folder, module + ".fatbin")
            subprocess.run(["objcopy", "-O", "binary", "--only-section=.nv_fatbin", obj, section],
                           check=True)
            with open(section, "rb") as f:
                entries = fatbin_entries(f.read())
            elf = {arch for kind, arch in entries if kind == KIND_ELF}
            ptx = {arch for kind, arch in entries if kind == KIND_PTX}
            if elf != real:
                failures.append(f"{module}: machine code for {sorted(elf)}, wanted {sorted(real)}")
            if ptx != virtual:
                failures.append(f"{module}: PTX for {sorted(ptx)}, wanted {sorted(virtual)}")
            symbols = subprocess.run(["nm", "-C", obj], check=True, capture_output=True, text=True).stdout
            for kernel in kernels:
                if f" {kernel}(" not in symbols:
                    failures.append(f"{module}: no kernel {kernel}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
