#include "ResourceIcons.h"

#include <QCoreApplication>
#include <QHash>
#include <QImageReader>
#include <QPixmap>
#include <QThread>

namespace {

bool hasSuffix(const QString &path)
{
    const int name = path.lastIndexOf(QLatin1Char('/'));
    return path.indexOf(QLatin1Char('.'), name + 1) > name + 1;
}

QIcon readIcon(const QString &path)
{
    if (hasSuffix(path))
        return QIcon(path);
    // What QIcon does for a single-image file, without the guess of the type.
    QImageReader reader(path);
    QImage image;
    if (!reader.read(&image))
        return QIcon();
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

} // namespace

QIcon ResourceIcons::icon(const QString &path)
{
    if (path.isEmpty())
        return QIcon();
    // Embedded images never change; files may.
    const QCoreApplication *application = QCoreApplication::instance();
    if (!path.startsWith(QLatin1String(":/")) || !application || QThread::currentThread() != application->thread())
        return readIcon(path);
    static QHash<QString, QIcon> icons;
    const auto found = icons.constFind(path);
    if (found != icons.constEnd())
        return found.value();
    const QIcon icon = readIcon(path);
    icons.insert(path, icon);
    return icon;
}
