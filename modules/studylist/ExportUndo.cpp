#include "ExportUndo.h"

#include "Logger.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

QString ExportUndo::makeFolders(const QString &path)
{
    // Not cleaned as text: ".." after a linked folder is that folder's real
    // parent, as the system takes it when the files are written.
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString &part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(current);
        struct stat status = {};
        if (::stat(name.constData(), &status) == 0) {
            if (!S_ISDIR(status.st_mode))
                return qt_error_string(ENOTDIR);
            continue;
        }
        if (errno != ENOENT)
            return qt_error_string(errno);
        if (::mkdir(name.constData(), 0777) != 0) {
            // Made by someone else meanwhile: theirs, and usable.
            if (errno == EEXIST && ::stat(name.constData(), &status) == 0 && S_ISDIR(status.st_mode))
                continue;
            return qt_error_string(errno);
        }
        m_folders << current;
    }
    return QString();
}

void ExportUndo::undo()
{
    for (const QString &file : qAsConst(m_files)) {
        if (::unlink(QFile::encodeName(file).constData()) != 0 && errno != ENOENT) {
            const QString cause = qt_error_string(errno);
            Logger::warn() << "ExportUndo::undo() - Can't remove " << file << ": " << cause;
        }
    }
    for (auto folder = m_folders.crbegin(); folder != m_folders.crend(); ++folder) {
        if (::rmdir(QFile::encodeName(*folder).constData()) != 0 && errno != ENOENT) {
            const QString cause = qt_error_string(errno);
            Logger::warn() << "ExportUndo::undo() - Can't remove " << *folder << ": " << cause;
        }
    }
    m_files.clear();
    m_folders.clear();
}
