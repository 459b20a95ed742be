"""Study counts of a DICOMDIR per patient name search, read with pydicom's FileSet.

Usage: dicomdir_name_oracle.py DICOMDIR NAME...
Prints one line per name: the number of study records whose patient's name,
its components joined by spaces, holds the name in any case.
"""
import sys

from pydicom.fileset import FileSet


def study_names(path):
    names = []
    for patient in FileSet(path)._tree.children:
        name = " ".join(str(patient._record.get("PatientName", "")).split("^")).strip()
        names.extend(name for study in patient.children if study._record.DirectoryRecordType == "STUDY")
    return names


def main():
    names = study_names(sys.argv[1])
    for wanted in sys.argv[2:]:
        print(sum(1 for name in names if wanted.lower() in name.lower()))


if __name__ == "__main__":
    main()
