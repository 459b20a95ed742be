#!/usr/bin/python3
"""Writes the volume loading benchmark's series: COUNT synthetic CT slices of
512 x 512 signed 16-bit values (a smooth phantom, no patient data), axial,
1 mm apart, uncompressed, labelled DERIVED and SYNTHETIC.

Usage: make-volume-bench-series.py OUTPUT_FOLDER [COUNT]
The folder is rewritten only when its stamp is missing.
"""
import os
import shutil
import sys

import numpy
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import CTImageStorage, ExplicitVRLittleEndian, generate_uid

folder = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 512
stamp = os.path.join(folder, ".complete-%d" % count)
if os.path.exists(stamp):
    sys.exit(0)
shutil.rmtree(folder, ignore_errors=True)
os.makedirs(folder)
study, series = generate_uid(), generate_uid()
y, x = numpy.mgrid[0:512, 0:512].astype(numpy.float64)
for z in range(count):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = CTImageStorage
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(None, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID, ds.SOPInstanceUID = CTImageStorage, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
    ds.PatientName, ds.PatientID, ds.Modality = "Synthetic^Phantom", "SYNTHETIC", "CT"
    ds.ImageType = ["DERIVED", "SECONDARY", "SYNTHETIC"]
    ds.SeriesDescription = "synthetic volume loading benchmark"
    ds.InstanceNumber = z + 1
    ds.ImagePositionPatient = [-250.0, -250.0, float(z)]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.PixelSpacing = [0.9765625, 0.9765625]
    ds.SliceThickness = 1.0
    ds.Rows, ds.Columns = 512, 512
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
    ds.RescaleSlope, ds.RescaleIntercept = 1, -1024
    r = numpy.hypot(x - 256, y - 256) + 0.2 * z
    pixels = 1024 + 1000 * numpy.cos(r / 20.0) * numpy.exp(-r / 300.0)
    ds.PixelData = pixels.astype("<i2").tobytes()
    ds.save_as(os.path.join(folder, "IM%04d.dcm" % z), write_like_original=False)
open(stamp, "w").close()
