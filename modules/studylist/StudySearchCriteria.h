#pragma once

#include <QString>
#include <QStringList>

// One study search, carried from the search panel to the study filter. Date
// masks are "yyyy-MM-dd" with any digit replaced by "*" where it may be any
// digit; "****-**-**" sets no condition.
struct StudySearchCriteria
{
    static QString anyDate() { return QStringLiteral("****-**-**"); }

    // Parts of the patient's name and ID; empty means any.
    QString name;
    QString patientId;
    // 0 any, 1 "M", 2 "F", 3 "O": the index in the search panel's sex box.
    int sex = 0;
    QString birthDate = anyDate();
    // Accepted codes; an empty list, or one holding the empty text, accepts any.
    QStringList modalities;
    QStringList bodyParts;
    // Lower and upper bound of the study date.
    QStringList studyDates = {anyDate(), anyDate()};
};
