#pragma once

#include <QSharedPointer>
#include <QStringList>

class StudyCollection;

// What an export copies of the chosen studies: clones that point at the same
// files (the export points them at its copies), holding only the series with
// objects of their own. A fused series is left out without a word: its
// objects are those of the series it was made from. A series without any
// object (its records of a type the reader does not take, say), and a study
// left without a series, are named instead: the export must not pass them
// off as copied.
struct ExportSelection
{
    QSharedPointer<StudyCollection> studies;
    // One line for each series or study nothing is copied of.
    QStringList nothingToCopy;
};

ExportSelection selectForExport(const StudyCollection &chosen);
