#include "SaveTemporaries.h"

#include "RealLocation.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// '-' and '~' are in no UID and no DICOM file ID, nor are lower-case letters.
const QLatin1String kNewContent(".orbilux-new~");
const QLatin1String kOriginal(".orbilux-original~");
constexpr int kRandomLength = 6;
// Room left for the marker within the longest name a file system takes.
constexpr int kLongestBase = 200;
// A longer name keeps its start and, after '~', a digest of all of it, so
// that files whose names share their first bytes do not share copies.
constexpr int kDigestLength = 16;

QString randomSuffix()
{
    static const char characters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    for (int i = 0; i < kRandomLength; ++i)
        suffix += QLatin1Char(characters[QRandomGenerator::global()->bounded(int(sizeof characters) - 1)]);
    return suffix;
}

} // namespace

namespace SaveTemporaries {

bool isMarked(const QString &name)
{
    static const QRegularExpression marked(QStringLiteral("^\\..*\\.orbilux-(new|original)~[A-Za-z0-9]{6}$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    return marked.match(name).hasMatch();
}

QString nameBase(const QString &fileName)
{
    const QByteArray encoded = QFile::encodeName(fileName);
    if (encoded.size() <= kLongestBase)
        return fileName;
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(encoded, QCryptographicHash::Sha256).toHex().left(kDigestLength));
    QString base = fileName;
    // Whole characters only: half of a surrogate pair would be encoded as
    // '?', which FAT and exFAT refuse in a name.
    while (QFile::encodeName(base).size() > kLongestBase - 1 - kDigestLength)
        base.chop(base.size() >= 2 && base.at(base.size() - 1).isLowSurrogate() ? 2 : 1);
    return base + QLatin1Char('~') + digest;
}

QString copyBase(const QString &name, Kind kind)
{
    if (!isMarked(name))
        return QString();
    const QLatin1String marker = kind == Kind::NewContent ? kNewContent : kOriginal;
    const int end = name.size() - marker.size() - kRandomLength;
    if (end <= 1 || name.midRef(end, marker.size()) != marker)
        return QString();
    return name.mid(1, end - 1);
}

} // namespace SaveTemporaries

SaveTemporary::SaveTemporary(const QString &target, SaveTemporaries::Kind kind, mode_t mode)
{
    // In the real folder of the file it is renamed over or kept beside,
    // whatever links led there.
    const RealLocation file = realLocation(target);
    if (file.error != 0) {
        m_error = file.error;
        return;
    }
    create(file, kind, mode);
}

SaveTemporary::SaveTemporary(const RealLocation &file, SaveTemporaries::Kind kind, mode_t mode)
{
    create(file, kind, mode);
}

void SaveTemporary::create(const RealLocation &file, SaveTemporaries::Kind kind, mode_t mode)
{
    m_folder = file.folder.duplicate();
    if (!m_folder.isOpen()) {
        m_error = errno;
        return;
    }
    // The name tells the user whose content it holds.
    const QString prefix = QLatin1Char('.') + SaveTemporaries::nameBase(QFile::decodeName(file.name))
                           + (kind == SaveTemporaries::Kind::NewContent ? kNewContent : kOriginal);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = QFile::encodeName(prefix + randomSuffix());
        m_fd = ::openat(m_folder.fd(), name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            m_name = name;
            RealLocation made;
            made.folderPath = file.folderPath;
            made.name = name;
            m_path = made.path();
            return;
        }
        if (errno != EEXIST)
            break;
    }
    m_error = errno;
}

SaveTemporary::~SaveTemporary()
{
    discard();
}

void SaveTemporary::discard()
{
    close();
    if (!m_kept && !m_name.isEmpty())
        ::unlinkat(m_folder.fd(), m_name.constData(), 0);
    m_name.clear();
}

int SaveTemporary::close()
{
    if (m_fd < 0)
        return 0;
    const int closed = ::close(m_fd);
    m_fd = -1;
    return closed != 0 && errno != EINTR ? errno : 0;
}

int SaveTemporary::renameWithoutReplacing(const QByteArray &name)
{
    const int folder = m_folder.fd();
    int renamed = ::renameat2(folder, m_name.constData(), folder, name.constData(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EINVAL) {
        // A file system without the flag (NFS): a second name, which the
        // system refuses where the name is taken, and the temporary's
        // name taken off. A look and then a rename would replace a file
        // made in between.
        renamed = ::linkat(folder, m_name.constData(), folder, name.constData(), 0);
        if (renamed == 0) {
            ::unlinkat(folder, m_name.constData(), 0);
        } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOSYS) {
            // Nor hard links: the look is all there is.
            struct stat current = {};
            if (::fstatat(folder, name.constData(), &current, AT_SYMLINK_NOFOLLOW) == 0)
                return EEXIST;
            renamed = ::renameat(folder, m_name.constData(), folder, name.constData());
        }
    }
    if (renamed != 0)
        return errno;
    keep();
    return 0;
}
