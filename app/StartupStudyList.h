#pragma once

#include <QString>

class StudyCollection;
class StudyListForm;

// Shows the start file's studies in the study list as a DICOM CD/DVD source;
// the form takes the collection over; its status names the DICOMDIR's
// records that its hierarchy does not reach. Does nothing for a null form.
void showStartupStudyList(StudyListForm *form, const QString &path, StudyCollection *collection,
                          int unreachedRecords = 0);

// The folder whose DICOMDIR a start file's "dicomdir" value means: the value
// itself, or, where it names a DICOMDIR file, that file's folder.
QString startupDicomDirFolder(const QString &path);

// Why the start file's source gave the study list no study, as its status
// says it: what was looked for and where. Empty without a source.
QString startupSourceProblem(const QString &path, int mode);
