#include "ExportLocation.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdlib>

namespace {

// The kernel's resolution of an existing path; empty where it has none (a
// part missing, or a name without text in the locale's encoding).
QString resolved(const QString &path)
{
    char *real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real)
        return QString();
    const QByteArray bytes(real);
    std::free(real);
    const QString text = QFile::decodeName(bytes);
    return QFile::encodeName(text) == bytes ? text : QString();
}

} // namespace

QString exportLocation(const QString &folder, const QString &name)
{
    const QString given = folder + QLatin1Char('/') + name;
    const QString absolute = QDir::isAbsolutePath(given) ? given : QDir::currentPath() + QLatin1Char('/') + given;
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The longest start of the path that exists; what follows it is made by
    // the export, folders without links, where the text's ".." is the
    // system's.
    for (int kept = parts.size(); kept > 0; --kept) {
        const QString real = resolved(QLatin1Char('/') + parts.mid(0, kept).join(QLatin1Char('/')));
        if (real.isEmpty())
            continue;
        const QStringList rest = parts.mid(kept);
        return rest.isEmpty() ? real : QDir::cleanPath(real + QLatin1Char('/') + rest.join(QLatin1Char('/')));
    }
    return QDir::cleanPath(absolute);
}
