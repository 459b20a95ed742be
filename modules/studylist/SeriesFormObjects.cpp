/*
 * Turns indexes of a series list into form objects, singly or for a whole selection. The model
 * behind an index supplies the study, and the row picks the series in it.
 */
#include "SeriesFormObjects.h"

#include "FormObjectFactory.h"
#include "SeriesListModel.h"
#include "Study.h"

QSharedPointer<BaseFormObject> createFormObjectForSeriesIndex(const QModelIndex &index, int monitorIndex,
                                                              Form *sourceForm, const QString &sourceInfo)
{
    // The row is used as a position in the study, so indexes must come from the series model
    // itself. An index of a sort proxy fails this cast and gives null.
    const auto *model = index.isValid() ? qobject_cast<const SeriesListModel *>(index.model()) : nullptr;
    if (!model)
        return QSharedPointer<BaseFormObject>();
    const QSharedPointer<Study> study = model->study();
    if (!study)
        return QSharedPointer<BaseFormObject>();
    return createSeriesFormObject(study, study->seriesUidAt(index.row()), monitorIndex, sourceForm, sourceInfo);
}

SharedFormObjectsList createFormObjectsForSelection(const QItemSelection &selection, int monitorIndex,
                                                    Form *sourceForm, const QString &sourceInfo)
{
    SharedFormObjectsList objects;
    const QModelIndexList indexes = selection.indexes();
    for (const QModelIndex &index : indexes) {
        const QSharedPointer<BaseFormObject> object =
            createFormObjectForSeriesIndex(index, monitorIndex, sourceForm, sourceInfo);
        // Nulls are dropped, so the result can be shorter than the selection.
        if (object)
            objects.append(object);
    }
    return objects;
}
