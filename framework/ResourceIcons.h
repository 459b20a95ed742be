#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

// Icons of the embedded images, one per path for the whole program. The
// resource trees name their images without a suffix; QIcon would then ask the
// MIME database about each one's contents, which costs far more than reading
// the image (and a form makes over a hundred icons). The image reader knows
// the formats by their signatures instead.
class ResourceIcons
{
public:
    // The icon of an image file or resource path; a null icon when the path
    // names no readable image. Icons of resource paths are made once and
    // shared on the GUI thread.
    static QIcon icon(const QString &path);

    // Decodes the suffix-less images under these folders (resource trees,
    // whose images never change) on a worker thread, so that the first form
    // to show them does not decode them on the GUI thread. Returns at once; an
    // icon asked for before its image is ready is decoded where it is asked.
    static void preload(const QStringList &folders);
};
