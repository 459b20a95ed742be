#pragma once

#include "BaseFormObject.h"

#include <QSharedPointer>
#include <QString>

class Form;
class Series;
class Study;

// A new object of the kind that suits the series (image, waveform or plain
// study), or null for a null or empty series. The caller owns it.
BaseFormObject *createFormObjectForSeries(Series *series);

// The filled object for one series of a study, pointing at the series' first
// object; null when the study lacks the series or the series has no objects.
QSharedPointer<BaseFormObject> createSeriesFormObject(const QSharedPointer<Study> &study, const QString &seriesUid,
                                                      int monitorIndex, Form *sourceForm,
                                                      const QString &sourceInfo);
