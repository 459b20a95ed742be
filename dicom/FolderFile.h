#pragma once

// One file of a folder scan as read on any thread: the UIDs and texts the
// study list shows, decoded, and its object with the pixel description read.
// Adding it to a collection is then left with the collection's own work,
// done in listing order on one thread.

#include <QString>

#include <memory>

class DicomObject;

// The study list's patient and study fields of one file.
struct FolderStudyTexts
{
    QString patientId;
    QString patientName;
    QString patientSex;
    QString patientBirthDate;
    QString patientAge;
    QString accessionNumber;
    QString modality;
    QString bodyPartExamined;
    QString studyDate;
    QString studyTime;
    QString studyDescription;
    QString institutionName;
};

// Its series fields; the description as a plain series shows it.
struct FolderSeriesTexts
{
    QString description;
    QString date;
    QString time;
    QString number;
    QString modality;
    QString bodyPartExamined;
};

struct FolderFile
{
    FolderFile();
    ~FolderFile();
    FolderFile(const FolderFile &) = delete;
    FolderFile &operator=(const FolderFile &) = delete;

    QString path;
    // Empty where the file has none; the scan refuses it then.
    QString studyUid;
    QString seriesUid;
    QString instanceUid;
    int kind = 0;
    FolderStudyTexts study;
    FolderSeriesTexts series;
    // Made for an instance the collection does not hold yet.
    std::unique_ptr<DicomObject> object;
};
