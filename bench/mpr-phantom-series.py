#!/usr/bin/python3
"""Writes the 512^3 benchmark phantom of halvex-phantom.py as a DICOM series,
so that the viewer's loader builds it into a volume model for the MPR view's
benchmark: one unsigned 16-bit CT file per slice ("PH0000.dcm" on), 0.7 mm
voxels, axial planes climbing by 0.7 mm, new UIDs, every instance labelled
DERIVED and SYNTHETIC. The folder is rewritten only when its stamp does not
match.

usage: mpr-phantom-series.py PHANTOM OUTPUT_FOLDER
"""
import os
import shutil
import sys

import numpy
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.uid import CTImageStorage, ExplicitVRLittleEndian, generate_uid

# Raised whenever the files written here change.
VERSION = "1"
N = 512
SPACING = 0.7


def slice_dataset(uids, index, pixels):
    study_uid, series_uid, frame_uid = uids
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
    ds.DerivationDescription = "Synthetic benchmark phantom (halvex-phantom.py)"
    ds.StudyInstanceUID = study_uid
    ds.SeriesInstanceUID = series_uid
    ds.FrameOfReferenceUID = frame_uid
    ds.Modality = "CT"
    ds.PatientName = "SYNTHETIC^PHANTOM"
    ds.PatientID = "SYNTHETICPHANTOM"
    ds.StudyID = "1"
    ds.StudyDate = "20260101"
    ds.SeriesNumber = 1
    ds.SeriesDescription = "Synthetic phantom"
    ds.InstanceNumber = index + 1
    ds.ImagePositionPatient = [0.0, 0.0, round(index * SPACING, 6)]
    ds.ImageOrientationPatient = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
    ds.SliceLocation = round(index * SPACING, 6)
    ds.SliceThickness = SPACING
    ds.PixelSpacing = [SPACING, SPACING]
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows, ds.Columns = pixels.shape
    ds.BitsAllocated = 16
    ds.BitsStored = 16
    ds.HighBit = 15
    ds.PixelRepresentation = 0
    ds.RescaleSlope = 1
    ds.RescaleIntercept = 0
    ds.WindowCenter = 1064
    ds.WindowWidth = 2400
    ds.PixelData = numpy.ascontiguousarray(pixels, dtype="<u2").tobytes()
    return ds


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    source, target = sys.argv[1:3]
    stamp = os.path.join(target, ".complete")
    if os.path.isfile(stamp) and open(stamp).read().strip() == VERSION:
        return
    voxels = numpy.memmap(source, dtype="<u2", mode="r", shape=(N, N, N))
    if os.path.isdir(target):
        shutil.rmtree(target)
    os.makedirs(target)
    uids = (generate_uid(), generate_uid(), generate_uid())
    for index in range(N):
        ds = slice_dataset(uids, index, voxels[index])
        ds.save_as(os.path.join(target, "PH%04d.dcm" % index), write_like_original=False)
    with open(stamp, "w") as handle:
        handle.write(VERSION + "\n")


if __name__ == "__main__":
    main()
