/*
 * Builds the collection an export works on by cloning each chosen study and removing from the
 * clone the series that are not to be copied. The chosen studies stay as they are, and what is
 * left out for want of objects is noted in a line of text.
 */
#include "ExportSelection.h"

#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ExportSelection", text);
}

QString studyName(const Study &study)
{
    return tr("study \"%1\" of %2 (%3)")
        .arg(study.studyDescription(), study.patientName(), study.studyInstanceUid());
}

} // namespace

ExportSelection selectForExport(const StudyCollection &chosen)
{
    ExportSelection selection;
    selection.studies = QSharedPointer<StudyCollection>::create();
    StudyCollection *copies = selection.studies.data();
    for (int i = 0; i < chosen.count(); ++i) {
        const QSharedPointer<Study> study = chosen.studyAt(i);
        if (!study)
            continue;
        const QSharedPointer<Study> copy = study->clone(study->studyInstanceUid(), copies, true);
        // Walks the original while removing from the copy, so the removals do not shift the index.
        for (int s = 0; s < study->seriesCount(); ++s) {
            const QSharedPointer<Series> series = study->seriesAt(s);
            if (!series)
                continue;
            const bool fused = series->seriesType() != 0;
            if (!fused && series->objectCount() == 0) {
                selection.nothingToCopy << tr("series %1 \"%2\" (%3) of the %4: no object to copy")
                                               .arg(series->seriesNumber(), series->seriesDescription(),
                                                    series->seriesInstanceUid(), studyName(*study));
            }
            if (fused || series->objectCount() == 0)
                copy->removeSeries(series->seriesInstanceUid());
        }
        // A study left empty is not added. It gets a line only if it had no series from the start,
        // since series without objects were named above.
        if (copy->seriesCount() == 0) {
            if (study->seriesCount() == 0)
                selection.nothingToCopy << tr("the %1: no series to copy").arg(studyName(*study));
            continue;
        }
        copies->addStudy(copy);
    }
    return selection;
}
