#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class MethodController;
class QFileInfo;
class StudyCollection;

// A study list from the files below a folder.

namespace DicomUtils {

// Every regular file below the folder, each read and added; false only
// when the folder is missing or on a stop. Files that became no object
// (not DICOM, unreadable, without meta header or UIDs; a DICOMDIR is no
// such file) are counted into skippedFiles when given, and logged. Each
// file, read or not, beside which an unfinished save kept its original
// is logged with the copy, and given in keptOriginals as
// "<file>: <note>".
bool createStudyListByFolder(const QString &folder, StudyCollection *collection,
                             MethodController *controller,
                             int *skippedFiles = nullptr, QStringList *keptOriginals = nullptr);
// Depth first, a folder's files before its subfolders, each by name
// ignoring case; hidden entries included, links and special files not.
void listFilesRecursively(const QString &folder, QList<QFileInfo> *files,
                          MethodController *controller);

} // namespace DicomUtils
