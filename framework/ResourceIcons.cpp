/*
 * Serves icons by path and keeps those made from embedded resources on the GUI thread. To shorten
 * the first request, preload decodes suffixless images on a pool thread into a map guarded by a
 * mutex; readIcon takes an image from there, or decodes it itself when none is ready. The two
 * therefore work in any order.
 */
#include "ResourceIcons.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QHash>
#include <QImageReader>
#include <QPixmap>
#include <QThread>
#include <QThreadPool>

#include <mutex>

namespace {

// Images decoded ahead by preload(), taken by the first icon of each path.
struct DecodedImages
{
    std::mutex mutex;
    QHash<QString, QImage> images;
};

DecodedImages &decodedImages()
{
    static DecodedImages decoded;
    return decoded;
}

bool hasSuffix(const QString &path)
{
    const int name = path.lastIndexOf(QLatin1Char('/'));
    // The search starts after the last slash, so ":/a.b/icon" has no suffix; a name whose only dot
    // comes first has none either.
    return path.indexOf(QLatin1Char('.'), name + 1) > name + 1;
}

QImage decode(const QString &path)
{
    QImageReader reader(path);
    QImage image;
    reader.read(&image);
    return image;
}

QImage takeDecoded(const QString &path)
{
    DecodedImages &decoded = decodedImages();
    std::lock_guard<std::mutex> lock(decoded.mutex);
    // Removes the entry, so the image is not held here beside the finished icon; an absent path
    // gives a null image.
    return decoded.images.take(path);
}

QIcon readIcon(const QString &path)
{
    if (hasSuffix(path))
        return QIcon(path);
    // What QIcon does for a single-image file, without the guess of the type.
    QImage image = takeDecoded(path);
    if (image.isNull())
        image = decode(path);
    if (image.isNull())
        return QIcon();
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

bool isGuiThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

QHash<QString, QIcon> &madeIcons()
{
    static QHash<QString, QIcon> icons;
    return icons;
}

} // namespace

QIcon ResourceIcons::icon(const QString &path)
{
    if (path.isEmpty())
        return QIcon();
    // Embedded images never change; files may.
    if (!path.startsWith(QLatin1String(":/")) || !isGuiThread())
        return readIcon(path);
    // This cache has no lock: the check above keeps other threads out of it.
    QHash<QString, QIcon> &icons = madeIcons();
    const auto found = icons.constFind(path);
    if (found != icons.constEnd())
        return found.value();
    const QIcon icon = readIcon(path);
    // A null icon is stored too, so a path that failed is not read again.
    icons.insert(path, icon);
    return icon;
}

void ResourceIcons::preload(const QStringList &folders)
{
    QStringList paths;
    for (const QString &folder : folders) {
        QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // Paths with a suffix are skipped because readIcon hands them to QIcon and would never
            // take their images.
            if (!hasSuffix(path) && (!isGuiThread() || !madeIcons().contains(path)))
                paths.append(path);
        }
    }
    if (paths.isEmpty())
        return;
    // Made before the pool, so that it outlives a task still running at exit.
    decodedImages();
    QThreadPool::globalInstance()->start([paths] {
        for (const QString &path : paths) {
            // Decoded before the lock is taken, so a caller of icon() waits for a map insertion at
            // most, not for a whole decode.
            const QImage image = decode(path);
            if (image.isNull())
                continue;
            DecodedImages &decoded = decodedImages();
            std::lock_guard<std::mutex> lock(decoded.mutex);
            decoded.images.insert(path, image);
        }
    });
}
