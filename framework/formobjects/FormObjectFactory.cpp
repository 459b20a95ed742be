/*
 * Chooses a form object class from the content of a series and fills the object for a viewer.
 * createSeriesFormObject() looks the series up in the study, lets createFormObjectForSeries() pick
 * the class, then sets the fields.
 */
#include "FormObjectFactory.h"

#include "DcmImageFormObject.h"
#include "DicomObject.h"
#include "EcgFormObject.h"
#include "Series.h"
#include "Study.h"

namespace {

// The object kind of waveforms (ECG).
const int kWaveformKind = 5;

} // namespace

BaseFormObject *createFormObjectForSeries(Series *series)
{
    if (!series || series->objectCount() == 0)
        return nullptr;
    // One image decides: a series of 1 image and 3 other objects gets an image object, whatever
    // comes first in it.
    if (series->imageCount() >= 1)
        return new DcmImageFormObject;
    DicomObject *first = series->objectAt(0);
    if (first && first->kind() == kWaveformKind)
        return new EcgFormObject;
    if (series->objectCount() > 0)
        return new StudyFormObject;
    return nullptr;
}

QSharedPointer<BaseFormObject> createSeriesFormObject(const QSharedPointer<Study> &study, const QString &seriesUid,
                                                      int monitorIndex, Form *sourceForm,
                                                      const QString &sourceInfo)
{
    if (!study)
        return QSharedPointer<BaseFormObject>();
    const QSharedPointer<Series> series = study->series(seriesUid);
    QSharedPointer<BaseFormObject> object(createFormObjectForSeries(series.data()));
    auto *studyObject = qobject_cast<StudyFormObject *>(object.data());
    // A missing or empty series gave a null object, whose cast is null too, so series is known to
    // be non-null below.
    if (!studyObject)
        return QSharedPointer<BaseFormObject>();
    DicomObject *first = series->objectAt(0);
    studyObject->setStudy(study);
    // Virtual: an image object stores the UID with frame 0.
    studyObject->setObjectIdx(first ? first->sopInstanceUid() : QString());
    studyObject->setSeriesUID(seriesUid);
    studyObject->setMonitorIndex(monitorIndex);
    studyObject->setSourceForm(sourceForm);
    studyObject->setSourceInfo(sourceInfo);
    return object;
}
