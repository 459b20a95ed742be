/*
 * Builds the lists of text lines shown in the corners of an image and picks the template class for
 * a modality. The base versions fill three corners from the series, its study and the window kept
 * by setWindowLevel(), and leave the bottom right empty for a derived class to fill.
 * setWindowLevel() has to run before topRightLines(), which reads what it stored. Missing values
 * add no line, so a list may come back short or empty.
 */
#include "DicomInfoTemplate.h"

#include "ImageDicomInfoTemplate.h"
#include "MRImageDicomInfoTemplate.h"
#include "Series.h"
#include "Study.h"
#include "TomographyImageDicomInfoTemplate.h"
#include "USImageDicomInfoTemplate.h"

DicomInfoTemplate::DicomInfoTemplate(QObject *parent) : QObject(parent) {}

void DicomInfoTemplate::setWindowLevel(int width, int center)
{
    m_windowWidth = width;
    m_windowCenter = center;
}

QString DicomInfoTemplate::joined(const QString &first, const QString &second)
{
    if (second.isEmpty())
        return first;
    if (first.isEmpty())
        return second;
    return first + QLatin1Char(' ') + second;
}

QStringList DicomInfoTemplate::topLeftLines(Series *series, const ImageFrameInfo &)
{
    QStringList lines;
    if (!series)
        return lines;
    const QSharedPointer<Study> study = series->study();
    auto append = [&lines](const QString &line) {
        if (!line.isEmpty())
            lines.append(line);
    };
    QString date;
    // The date of the series wins; the study's date stands in when the series has none. Without a
    // study the date is not printed, as that branch below adds the modality alone.
    if (!series->seriesDate().isEmpty())
        date = series->formattedSeriesDate();
    if (study) {
        append(joined(study->patientId(),
                      study->patientName().isEmpty() ? QString() : study->formattedPatientName()));
        if (!study->patientBirthDate().isEmpty())
            append(study->formattedPatientBirthDate());
        if (series->seriesDate().isEmpty())
            date = study->formattedStudyDate();
        append(joined(series->modality(), date));
    } else {
        append(series->modality());
    }
    // Fractions of seconds say nothing to a reader of the image.
    if (!series->seriesTime().isEmpty())
        lines.append(series->formattedSeriesTime().section(QLatin1Char('.'), 0, 0));
    return lines;
}

QStringList DicomInfoTemplate::topRightLines(Series *, const ImageFrameInfo &)
{
    QStringList lines;
    // Zero is the width before setWindowLevel() is called, so an unset window prints nothing.
    if (m_windowWidth > 0)
        lines.append(tr("W/L: %1 / %2").arg(m_windowWidth).arg(m_windowCenter));
    return lines;
}

QStringList DicomInfoTemplate::bottomLeftLines(Series *series, const ImageFrameInfo &)
{
    QStringList lines;
    if (!series)
        return lines;
    if (const QSharedPointer<Study> study = series->study()) {
        const QString description = study->studyDescription();
        if (!description.isEmpty())
            lines.append(description);
    }
    // The data model answers a placeholder for a series without description:
    // that is no text to print over the image.
    const QString description = series->seriesDescription();
    // Series::tr() looks the placeholder up in the translation context of Series. A plain tr()
    // would use this class's context and could miss the translated text.
    if (!description.isEmpty() && description != Series::tr("No Data"))
        lines.append(description);
    return lines;
}

QStringList DicomInfoTemplate::bottomRightLines(Series *, const ImageFrameInfo &)
{
    return QStringList();
}

DicomInfoTemplate *createDicomInfoTemplate(const QString &modality)
{
    if (modality == QLatin1String("CT"))
        return new TomographyImageDicomInfoTemplate();
    if (modality == QLatin1String("MR"))
        return new MRImageDicomInfoTemplate();
    if (modality == QLatin1String("US"))
        return new USImageDicomInfoTemplate();
    // These modalities share one template. Others, an empty name or "ct" in lower case among them,
    // get the base class, which adds no image number, size or field of view.
    static const char *const plainImages[] = { "CR", "XA", "MG", "RF", "NM", "SC", "OT" };
    for (const char *name : plainImages) {
        if (modality == QLatin1String(name))
            return new ImageDicomInfoTemplate();
    }
    return new DicomInfoTemplate();
}
