#include "RealLocation.h"

#include <QByteArrayList>
#include <QFile>

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links that lead to a folder: more are taken for a loop, as the system
// takes them.
constexpr int kMostLinks = 40;

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QByteArray joined(const QByteArray &folder, const QByteArray &name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray parentOf(const QByteArray &folder)
{
    const int slash = folder.lastIndexOf('/');
    return slash <= 0 ? QByteArrayLiteral("/") : folder.left(slash);
}

QByteArrayList componentsOf(const QByteArray &path)
{
    QByteArrayList components;
    for (const QByteArray &component : path.split('/')) {
        if (!component.isEmpty() && component != ".")
            components << component;
    }
    return components;
}

// The folder `path` names, each of its links followed under
// linkFollowError's rule: 0, or the errno of the step that failed.
int resolveFolder(const QByteArray &path, QByteArray *resolved)
{
    QByteArray current = QByteArrayLiteral("/");
    if (!path.startsWith('/')) {
        char *workingFolder = ::getcwd(nullptr, 0);
        if (!workingFolder)
            return errno;
        current = workingFolder;
        std::free(workingFolder);
    }
    QByteArrayList rest = componentsOf(path);
    int links = 0;
    while (!rest.isEmpty()) {
        const QByteArray name = rest.takeFirst();
        if (name == "..") {
            // The real parent: `current` holds no link.
            current = parentOf(current);
            continue;
        }
        const QByteArray next = joined(current, name);
        struct stat status = {};
        if (::lstat(next.constData(), &status) != 0)
            return errno;
        if (S_ISLNK(status.st_mode)) {
            if (++links > kMostLinks)
                return ELOOP;
            if (const int error = linkFollowError(current, status))
                return error;
            QByteArray text(int(status.st_size > 0 ? status.st_size : 4096) + 1, '\0');
            const ssize_t length = ::readlink(next.constData(), text.data(), size_t(text.size()));
            if (length < 0)
                return errno;
            if (length >= text.size())
                return ENAMETOOLONG;
            text.truncate(int(length));
            rest = componentsOf(text) + rest;
            if (text.startsWith('/'))
                current = QByteArrayLiteral("/");
            continue;
        }
        if (!S_ISDIR(status.st_mode))
            return ENOTDIR;
        current = next;
    }
    *resolved = current;
    return 0;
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

int linkFollowError(const QByteArray &folder, const struct stat &link)
{
    struct stat status = {};
    if (::stat(folder.constData(), &status) != 0)
        return errno;
    const bool shared = (status.st_mode & S_ISVTX) && (status.st_mode & S_IWOTH);
    if (!shared || link.st_uid == status.st_uid || link.st_uid == ::geteuid())
        return 0;
    return EACCES;
}

RealLocation realLocation(const QString &path)
{
    RealLocation location;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    location.name = path.mid(slash + 1);
    const QString folder = slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
    QByteArray real;
    location.error = resolveFolder(QFile::encodeName(folder), &real);
    if (location.error != 0) {
        location.folder = folder;
        return location;
    }
    // A name outside the locale's encoding has no text that names it: such
    // a folder is left for the system to find from the path as given, which
    // leads to the same folder.
    const QString decoded = QFile::decodeName(real);
    location.folder = QFile::encodeName(decoded) == real ? decoded : folder;
    return location;
}
