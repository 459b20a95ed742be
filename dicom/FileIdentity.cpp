/*
 * Reduces a stat result to device, inode, size and modification time; the descriptor and path
 * lookups both end in that one conversion, so their results compare directly.
 */
#include "FileIdentity.h"

#include <QFile>

#include <sys/stat.h>

FileIdentity FileIdentity::of(const struct stat &status)
{
    FileIdentity identity;
    identity.m_exists = true;
    identity.m_device = quint64(status.st_dev);
    identity.m_inode = quint64(status.st_ino);
    identity.m_size = qint64(status.st_size);
    identity.m_modifiedSeconds = qint64(status.st_mtim.tv_sec);
    identity.m_modifiedNanoseconds = qint64(status.st_mtim.tv_nsec);
    return identity;
}

FileIdentity FileIdentity::ofDescriptor(int fd)
{
    struct stat status = {};
    if (fd < 0 || ::fstat(fd, &status) != 0)
        return FileIdentity();
    return of(status);
}

FileIdentity FileIdentity::of(const QString &path)
{
    struct stat status = {};
    // Any stat failure gives the null identity, not only a missing file: a folder that can't be
    // searched looks the same.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0)
        return FileIdentity();
    return of(status);
}

bool FileIdentity::operator==(const FileIdentity &other) const
{
    // Settled before the fields are compared, so a null identity's zeros are never matched against
    // a file's.
    if (!m_exists || !other.m_exists)
        return m_exists == other.m_exists;
    return m_device == other.m_device && m_inode == other.m_inode && m_size == other.m_size
           && m_modifiedSeconds == other.m_modifiedSeconds && m_modifiedNanoseconds == other.m_modifiedNanoseconds;
}
