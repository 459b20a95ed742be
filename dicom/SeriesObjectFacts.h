#pragma once

#include "DicomObject.h"

#include <QtGlobal>

#include <mutex>

// What the series reads of its records' pixel descriptions, each read under
// the record's own lock: a loader thread may be filling the description.
namespace SeriesObjectFacts {

// Every object has at least one frame, whether or not its header says so.
inline int frameCount(const DicomObject *object)
{
    std::lock_guard<std::recursive_mutex> guard(object->mutex());
    return qMax(1, int(object->imagePixelInfo().numberOfFrames));
}

inline bool isLocalizer(const DicomObject *object)
{
    std::lock_guard<std::recursive_mutex> guard(object->mutex());
    return object->imagePixelInfo().isLocalizer;
}

inline ImagePixelInfo pixelInfo(const DicomObject *object)
{
    std::lock_guard<std::recursive_mutex> guard(object->mutex());
    return object->imagePixelInfo();
}

// The image number text as base-10 integer, 0 when it is not a number.
inline int imageNumberValue(const DicomObject *object)
{
    return object->imageNumber().toInt();
}

} // namespace SeriesObjectFacts
