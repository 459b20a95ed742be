/*
 * Turns load items into frame references one for one, so reference i belongs to item i.
 */
#include "LoadItem.h"

QVector<DicomFrameRef> frameRefsOf(const QList<LoadItem> &items)
{
    QVector<DicomFrameRef> references;
    references.reserve(items.size());
    for (const LoadItem &item : items)
        references.append(DicomFrameRef(item.objectUid, item.frame));
    return references;
}
