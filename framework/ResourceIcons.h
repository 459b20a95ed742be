#pragma once

#include <QIcon>
#include <QString>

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
};
