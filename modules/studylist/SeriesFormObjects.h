#pragma once

#include "BaseFormObject.h"

#include <QItemSelection>
#include <QModelIndex>
#include <QSharedPointer>
#include <QString>

class Form;

// The form object for the series at the index's row of a series list
// model's study; null for an invalid index, another model or a series that
// yields none (no objects).
QSharedPointer<BaseFormObject> createFormObjectForSeriesIndex(const QModelIndex &index, int monitorIndex,
                                                              Form *sourceForm, const QString &sourceInfo);

// One object per index of a selection of series-model indexes that yields
// one, in the selection's order.
SharedFormObjectsList createFormObjectsForSelection(const QItemSelection &selection, int monitorIndex,
                                                    Form *sourceForm, const QString &sourceInfo);
