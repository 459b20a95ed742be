#include "SaveTemporaries.h"

#include "Logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kSuffix = 6;

bool isSuffixCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// The saved file's name for a temporary's name, or a null string.
QString savedName(const QString &name)
{
    const int dot = name.size() - kSuffix - 1;
    if (dot < 1 || name.at(dot) != QLatin1Char('.'))
        return QString();
    for (int i = dot + 1; i < name.size(); ++i) {
        if (!isSuffixCharacter(name.at(i)))
            return QString();
    }
    return name.left(dot);
}

} // namespace

namespace SaveTemporaries {

bool isTemporaryOf(const QString &name, const QString &fileName)
{
    return !fileName.isEmpty() && savedName(name) == fileName;
}

bool isTemporaryAmong(const QString &name, const QSet<QString> &siblings)
{
    const QString saved = savedName(name);
    return !saved.isEmpty() && siblings.contains(saved);
}

int removeStale(const QString &path, qint64 largest, const QString &keep)
{
    const QFileInfo file(path);
    const QString keptName = QFileInfo(keep).fileName();
    int removed = 0;
    const QStringList names =
        file.absoluteDir().entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (name == keptName || !isTemporaryOf(name, file.fileName()))
            continue;
        const QString candidate = file.absoluteDir().filePath(name);
        struct stat status = {};
        // Only what such a save leaves: never a link, a folder or a file of
        // another user, nor one larger than any save of this file writes.
        if (::lstat(QFile::encodeName(candidate).constData(), &status) != 0
            || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
            || qint64(status.st_size) > largest) {
            continue;
        }
        if (::unlink(QFile::encodeName(candidate).constData()) == 0) {
            ++removed;
            Logger::info() << "SaveTemporaries::removeStale() - removed the temporary of an "
                              "unfinished save: "
                           << candidate;
        }
    }
    return removed;
}

} // namespace SaveTemporaries
