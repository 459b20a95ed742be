#include "SeriesWindowAtHand.h"

#include "DicomObject.h"
#include "PixelDataCache.h"
#include "Series.h"
#include "SeriesObjectFacts.h"
#include "WindowLevel.h"

bool seriesWindowAtHand(const Series *series, WindowLevel *window)
{
    if (!series || !window)
        return false;
    const DicomObject *object = series->representativeObject();
    if (object) {
        const ImagePixelInfo info = SeriesObjectFacts::pixelInfo(object);
        if (!object->isLoaded()) {
            // A window the record was given is taken as it is.
            if (info.windowWidth <= 0.0f)
                return false;
        } else if (info.windowCoversStoredRange) {
            // A window of the first frame's values.
            const PixelDataCache *cache = PixelDataCache::instance();
            if (!cache || !cache->holdsData(object->framePixelDataKey(0)))
                return false;
        }
    }
    series->defaultWindowLevel(*window);
    return true;
}
