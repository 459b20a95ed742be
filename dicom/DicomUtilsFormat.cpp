#include "DicomUtils.h"

// Texts shorter than the stored form are padded with blanks by QString::insert,
// which keeps the separators at fixed columns in the study list.

QString DicomUtils::formatDate(const QString &date)
{
    if (date.isEmpty())
        return QString();
    QString text = date;
    text.insert(4, QLatin1Char('-'));
    text.insert(7, QLatin1Char('-'));
    return text;
}

QString DicomUtils::formatTime(const QString &time)
{
    if (time.isEmpty())
        return QString();
    QString text = time;
    text.insert(2, QLatin1Char(':'));
    text.insert(5, QLatin1Char(':'));
    return text;
}

QString DicomUtils::formatPersonName(const QString &name)
{
    QString text = name;
    text.replace(QLatin1Char('^'), QLatin1Char(' '));
    return text;
}
