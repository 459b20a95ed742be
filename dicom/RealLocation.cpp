#include "RealLocation.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>

namespace {

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

QString RealLocation::path() const
{
    return joined(folder, name);
}

QString RealLocation::pathOfLinkText(const QString &text) const
{
    return text.startsWith(QLatin1Char('/')) ? text : joined(folder, text);
}

RealLocation realLocation(const QString &path)
{
    RealLocation location;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    location.name = path.mid(slash + 1);
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
    char *resolved = ::realpath(QFile::encodeName(folder).constData(), nullptr);
    if (!resolved) {
        location.error = errno;
        location.folder = folder;
        return location;
    }
    const QByteArray real(resolved);
    std::free(resolved);
    // A name outside the locale's encoding has no text that names it: such
    // a folder is left for the system to find from the path as given, which
    // leads to the same folder.
    const QString decoded = QFile::decodeName(real);
    location.folder = QFile::encodeName(decoded) == real ? decoded : folder;
    return location;
}
