#!/usr/bin/python3
"""Writes one study of derived CT series made from pydicom's CT_small.dcm.

Usage: make_derived_ct_series.py OUTPUT_FOLDER [SERIES [INSTANCES_PER_SERIES]]

Every series gets a new series UID, its number (1, 2, ...), a description
"Derived NN" and a series time a minute after the previous one; every
instance is marked derived (Image Type DERIVED\\SECONDARY and a derivation
description), so nobody takes it for a real patient's image.
"""
import os
import sys

import pydicom
from pydicom.uid import generate_uid

SOURCE = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm"


def main():
    out = sys.argv[1]
    series_count = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    per_series = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    template = pydicom.dcmread(SOURCE)
    template.ImageType = ["DERIVED", "SECONDARY", "AXIAL"]
    template.DerivationDescription = "Synthetic test copy of CT_small.dcm with new UIDs"
    template.StudyInstanceUID = generate_uid()
    template.PatientName = "DERIVED^SERIES"
    template.PatientID = "DERIVEDSERIES"
    template.SeriesDate = "20240102"
    for se in range(series_count):
        template.SeriesInstanceUID = generate_uid()
        template.SeriesNumber = se + 1
        template.SeriesDescription = "Derived %02d" % (se + 1)
        template.SeriesTime = "%02d%02d00" % (8 + se // 60, se % 60)
        folder = os.path.join(out, "SE%02d" % se)
        os.makedirs(folder, exist_ok=True)
        for im in range(per_series):
            uid = generate_uid()
            template.SOPInstanceUID = uid
            template.file_meta.MediaStorageSOPInstanceUID = uid
            template.InstanceNumber = im + 1
            template.save_as(os.path.join(folder, "IM%04d" % im), write_like_original=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
