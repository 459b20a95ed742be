#!/usr/bin/python3
"""Writes a synthetic (DERIVED) 4-D CT into FOLDER: 20 axial positions x 10
phases of 32 x 32, instance numbers phase-major, a block of 300 HU that moves
2 voxels along x per phase through air.

usage: make-four-d-ct.py FOLDER
"""
import os, sys, numpy, pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import CTImageStorage, ExplicitVRLittleEndian, generate_uid
folder = sys.argv[1]
series_uid = generate_uid()
os.makedirs(folder, exist_ok=True)
for phase in range(10):
    for z in range(20):
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = CTImageStorage
        meta.MediaStorageSOPInstanceUID = generate_uid()
        meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds = FileDataset(None, {}, file_meta=meta, preamble=b'\0' * 128)
        ds.SOPClassUID, ds.SOPInstanceUID = CTImageStorage, meta.MediaStorageSOPInstanceUID
        ds.ImageType = ['DERIVED', 'SECONDARY', 'AXIAL']
        ds.StudyInstanceUID, ds.SeriesInstanceUID = '1.2.826.0.1.3680043.8.498.115', series_uid
        ds.PatientName, ds.PatientID, ds.Modality = 'Synthetic^FourD', 'SYN4D', 'CT'
        ds.SeriesDescription = 'synthetic 4-D CT'
        ds.InstanceNumber = phase * 20 + z + 1
        ds.ImagePositionPatient = [0, 0, 2.0 * z]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
        ds.PixelSpacing = [1.0, 1.0]
        ds.SliceThickness = 2.0
        ds.Rows, ds.Columns = 32, 32
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, 'MONOCHROME2'
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
        ds.RescaleSlope, ds.RescaleIntercept = 1, -1024
        pixels = numpy.zeros((32, 32), '<i2')
        if 5 <= z < 15:
            pixels[12:20, 4 + 2 * phase:10 + 2 * phase] = 1324
        ds.PixelData = pixels.tobytes()
        ds.save_as(os.path.join(folder, 'IM%04d.dcm' % (phase * 20 + z)), write_like_original=False)
