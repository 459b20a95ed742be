#!/usr/bin/python3
"""Writes the head CT volume of Debian's invesalius-examples as a DICOM series.

Usage: make-head-ct-series.py CRANIUM_FOLDER OUTPUT_FOLDER

CRANIUM_FOLDER holds main.plist and matrix.dat as scripts/fetch-geometry-data.sh
unpacks them (int16 Hounsfield units, shape [z, y, x], rows running posterior
to anterior). OUTPUT_FOLDER receives one CT file per slice, "CT0000" on:
rows flipped into DICOM's order (anterior first), the pixel spacing and slice
distance of main.plist, signed 16-bit values with Rescale Slope 1 and Rescale
Intercept 0, axial planes climbing by the slice distance, new UIDs, and every
instance labelled DERIVED so that nobody takes it for a patient's images.
The file names are DICOM file IDs and every attribute a DICOMDIR record needs
is written, so `dcmmkdir +r +id .` indexes the folder as it is.
The folder is rewritten only when its stamp does not match.
"""
import os
import plistlib
import shutil
import sys

import numpy
import pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.uid import CTImageStorage, ExplicitVRLittleEndian, generate_uid

# Raised whenever the files written here change.
VERSION = "2"


def read_volume(folder):
    with open(os.path.join(folder, "main.plist"), "rb") as handle:
        plist = plistlib.load(handle)
    matrix = plist["matrix"]
    if matrix["dtype"] != "int16":
        raise SystemExit("matrix.dat is not int16")
    shape = tuple(int(n) for n in matrix["shape"])
    path = os.path.join(folder, matrix["filename"])
    voxels = numpy.fromfile(path, dtype="<i2")
    if voxels.size != shape[0] * shape[1] * shape[2]:
        raise SystemExit("matrix.dat does not hold %s voxels" % (shape,))
    spacing = [float(v) for v in plist["spacing"]]  # x, y, z in mm
    return voxels.reshape(shape), spacing, plist.get("modality", "CT")


def slice_dataset(study_uid, series_uid, frame_uid, index, pixels, spacing):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CTImageStorage
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(None, Dataset(), file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.SOPClassUID = CTImageStorage
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.ImageType = ["DERIVED", "SECONDARY", "AXIAL"]
    ds.DerivationDescription = "Head CT of invesalius-examples (Cranium.inv3) written as a series"
    ds.StudyInstanceUID = study_uid
    ds.SeriesInstanceUID = series_uid
    ds.FrameOfReferenceUID = frame_uid
    ds.Modality = "CT"
    ds.PatientName = "DERIVED^HEADCT"
    ds.PatientID = "DERIVEDHEADCT"
    ds.StudyID = "1"
    ds.StudyDate = "20120914"
    ds.StudyTime = "120000"
    ds.SeriesNumber = 1
    ds.SeriesDescription = "Derived head CT"
    ds.InstanceNumber = index + 1
    ds.ImagePositionPatient = [0.0, 0.0, round(index * spacing[2], 6)]
    ds.ImageOrientationPatient = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
    ds.SliceLocation = round(index * spacing[2], 6)
    ds.SliceThickness = spacing[2]
    ds.PixelSpacing = [spacing[1], spacing[0]]  # between rows, then between columns
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows, ds.Columns = pixels.shape
    ds.BitsAllocated = 16
    ds.BitsStored = 16
    ds.HighBit = 15
    ds.PixelRepresentation = 1
    ds.RescaleSlope = 1
    ds.RescaleIntercept = 0
    ds.RescaleType = "HU"
    ds.WindowCenter = 40
    ds.WindowWidth = 400
    ds.PixelData = numpy.ascontiguousarray(pixels, dtype="<i2").tobytes()
    return ds


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    source, target = sys.argv[1:3]
    stamp = os.path.join(target, ".complete")
    if os.path.isfile(stamp) and open(stamp).read().strip() == VERSION:
        return
    voxels, spacing, modality = read_volume(source)
    if modality != "CT":
        raise SystemExit("main.plist names modality %s" % modality)
    if os.path.isdir(target):
        shutil.rmtree(target)
    os.makedirs(target)
    study_uid, series_uid, frame_uid = generate_uid(), generate_uid(), generate_uid()
    for index in range(voxels.shape[0]):
        # matrix.dat's rows run posterior to anterior; DICOM's run anterior first.
        pixels = voxels[index, ::-1, :]
        ds = slice_dataset(study_uid, series_uid, frame_uid, index, pixels, spacing)
        ds.save_as(os.path.join(target, "CT%04d" % index), write_like_original=False)
    with open(stamp, "w") as handle:
        handle.write(VERSION + "\n")


if __name__ == "__main__":
    main()
