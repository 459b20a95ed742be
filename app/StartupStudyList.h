#pragma once

#include <QString>

class StudyCollection;
class StudyListForm;

// Shows the start file's studies in the study list as a DICOM CD/DVD source;
// the form takes the collection over; its status names the DICOMDIR's
// records that its hierarchy does not reach. Does nothing for a null form.
void showStartupStudyList(StudyListForm *form, const QString &path, StudyCollection *collection,
                          int unreachedRecords = 0);
