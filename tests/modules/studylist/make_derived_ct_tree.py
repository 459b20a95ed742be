#!/usr/bin/python3
"""Writes a tree of derived CT instances made from pydicom's CT_small.dcm.

Usage: make_derived_ct_tree.py OUTPUT_FOLDER [STUDIES [INSTANCES_PER_STUDY]]

Every instance gets new study, series and SOP instance UIDs as its place in
the tree requires, and is marked derived (Image Type DERIVED\\SECONDARY and a
derivation description), so nobody takes it for a real patient's image.
"""
import os
import sys

import pydicom
from pydicom.uid import generate_uid

SOURCE = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm"


def main():
    out = sys.argv[1]
    studies = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    per_study = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    template = pydicom.dcmread(SOURCE)
    template.ImageType = ["DERIVED", "SECONDARY", "AXIAL"]
    template.DerivationDescription = "Synthetic test copy of CT_small.dcm with new UIDs"
    for st in range(studies):
        study_uid = generate_uid()
        series_uid = generate_uid()
        folder = os.path.join(out, "ST%02d" % st)
        os.makedirs(folder, exist_ok=True)
        template.StudyInstanceUID = study_uid
        template.SeriesInstanceUID = series_uid
        template.PatientName = "DERIVED^CT%02d" % st
        template.PatientID = "DERIVED%02d" % st
        template.StudyID = str(st + 1)
        for im in range(per_study):
            uid = generate_uid()
            template.SOPInstanceUID = uid
            template.file_meta.MediaStorageSOPInstanceUID = uid
            template.InstanceNumber = im + 1
            template.save_as(os.path.join(folder, "IM%04d" % im), write_like_original=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
