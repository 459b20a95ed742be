#include "RealLocation.h"

#include <QByteArrayList>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Links followed on one path: more are taken for a loop, as the system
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

// A path's folder part and its last name ("." where it ends in a slash).
void split(const QByteArray &path, QByteArray *folder, QByteArray *name)
{
    const int slash = path.lastIndexOf('/');
    *name = path.mid(slash + 1);
    if (name->isEmpty())
        *name = QByteArrayLiteral(".");
    *folder = slash < 0 ? QByteArrayLiteral(".") : slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// One resolution: the folder reached, its path, and the names still to take.
struct Walk
{
    FolderDescriptor folder;
    QByteArray text;
    QByteArrayList rest;
    // How many names at the front of `rest` come from links' texts.
    int fromLinks = 0;
    int links = 0;
};

int startAt(Walk &walk, const QByteArray &path)
{
    const bool absolute = path.startsWith('/');
    const int fd = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    walk.folder = FolderDescriptor(fd);
    if (absolute) {
        walk.text = QByteArrayLiteral("/");
        return 0;
    }
    char *workingFolder = ::getcwd(nullptr, 0);
    if (!workingFolder)
        return errno;
    walk.text = workingFolder;
    std::free(workingFolder);
    return 0;
}

// The text of the link held open as `link`, found in the walk's folder,
// once the rule lets it be followed. Owner and text come from the same
// link: one swapped meanwhile is either this one or not read at all.
int readLink(Walk &walk, int link, const struct stat &status, QByteArray *text)
{
    if (++walk.links > kMostLinks)
        return ELOOP;
    if (const int error = linkFollowError(walk.folder.fd(), status))
        return error;
    QByteArray buffer(int(status.st_size > 0 ? status.st_size : 4096) + 1, '\0');
    const ssize_t length = ::readlinkat(link, "", buffer.data(), size_t(buffer.size()));
    if (length < 0)
        return errno;
    if (length >= buffer.size())
        return ENAMETOOLONG;
    buffer.truncate(int(length));
    *text = buffer;
    return 0;
}

// Goes on from the link's folder with the link's text.
int takeLinkText(Walk &walk, const QByteArray &text)
{
    const QByteArrayList components = componentsOf(text);
    walk.rest = components + walk.rest;
    walk.fromLinks += components.size();
    if (!text.startsWith('/'))
        return 0;
    return startAt(walk, text);
}

// The next name taken, once its step is done.
void taken(Walk &walk)
{
    walk.rest.removeFirst();
    if (walk.fromLinks > 0)
        --walk.fromLinks;
}

// Takes the walk's next name, making it a folder where `made` is given and
// it names nothing. A step that fails leaves the name to take.
int step(Walk &walk, const MadeFolder *made)
{
    const QByteArray name = walk.rest.first();
    if (name == "..") {
        // The real parent: the folder held is no link.
        const int fd = ::openat(walk.folder.fd(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        taken(walk);
        walk.folder = FolderDescriptor(fd);
        walk.text = parentOf(walk.text);
        return 0;
    }
    // The entry itself, link or not: what is looked at is what is used.
    int fd = ::openat(walk.folder.fd(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && made && walk.fromLinks == 0) {
        if (::mkdirat(walk.folder.fd(), name.constData(), 0777) == 0)
            (*made)(walk.folder, name, QFile::decodeName(joined(walk.text, name)));
        else if (errno != EEXIST)
            return errno;
        // Made by someone else meanwhile: theirs, and usable.
        fd = ::openat(walk.folder.fd(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        return errno;
    FolderDescriptor entry(fd);
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        return errno;
    if (S_ISLNK(status.st_mode)) {
        QByteArray text;
        if (const int error = readLink(walk, fd, status, &text))
            return error;
        taken(walk);
        return takeLinkText(walk, text);
    }
    if (!S_ISDIR(status.st_mode))
        return ENOTDIR;
    taken(walk);
    walk.folder = std::move(entry);
    walk.text = joined(walk.text, name);
    return 0;
}

int walkAll(Walk &walk, const MadeFolder *made)
{
    while (!walk.rest.isEmpty()) {
        if (const int error = step(walk, made))
            return error;
    }
    return 0;
}

// The walk's folder as the location's, opened for reading where it may be
// (a folder is synced through such a descriptor only).
void settle(Walk &walk, const QByteArray &given, RealLocation *location)
{
    const int readable = ::openat(walk.folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    location->folder = readable >= 0 ? FolderDescriptor(readable) : std::move(walk.folder);
    // A name outside the locale's encoding has no text that names it: the
    // path as given is shown instead.
    const QString decoded = QFile::decodeName(walk.text);
    location->folderPath = QFile::encodeName(decoded) == walk.text ? decoded : QFile::decodeName(given);
}

// Follows the location's last name while it is a link.
int followLastLinks(Walk &walk, RealLocation *location)
{
    for (;;) {
        const int fd = ::openat(walk.folder.fd(), location->name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        // Nothing there, or nothing this user may look at: the look at the
        // file says so.
        if (fd < 0)
            return 0;
        const FolderDescriptor entry(fd);
        struct stat status = {};
        if (::fstat(fd, &status) != 0 || !S_ISLNK(status.st_mode))
            return 0;
        QByteArray text;
        if (const int error = readLink(walk, fd, status, &text)) {
            location->lastLinkRefused = error == EACCES;
            return error;
        }
        // Its file has no text that names it: another file would be shown.
        if (QFile::encodeName(QFile::decodeName(text)) != text)
            return EILSEQ;
        QByteArray folder;
        split(text, &folder, &location->name);
        if (text.lastIndexOf('/') >= 0) {
            if (const int error = takeLinkText(walk, folder))
                return error;
            if (const int error = walkAll(walk, nullptr))
                return error;
        }
    }
}

} // namespace

FolderDescriptor::~FolderDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FolderDescriptor::FolderDescriptor(FolderDescriptor &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{
}

FolderDescriptor &FolderDescriptor::operator=(FolderDescriptor &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FolderDescriptor FolderDescriptor::duplicate() const
{
    return FolderDescriptor(m_fd >= 0 ? ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0) : -1);
}

QString RealLocation::path() const
{
    return joined(folderPath, QFile::decodeName(name));
}

int linkFollowError(int folder, const struct stat &link)
{
    struct stat status = {};
    if (::fstat(folder, &status) != 0)
        return errno;
    const bool shared = (status.st_mode & S_ISVTX) && (status.st_mode & S_IWOTH);
    if (!shared || link.st_uid == status.st_uid || link.st_uid == ::geteuid())
        return 0;
    return EACCES;
}

RealLocation realLocation(const QString &path, LastLink last)
{
    RealLocation location;
    QByteArray folder;
    split(QFile::encodeName(path), &folder, &location.name);
    Walk walk;
    location.error = startAt(walk, folder);
    if (location.error == 0) {
        walk.rest = componentsOf(folder);
        location.error = walkAll(walk, nullptr);
    }
    if (location.error == 0 && last == LastLink::Followed)
        location.error = followLastLinks(walk, &location);
    if (location.error != 0) {
        location.folderPath = QFile::decodeName(folder);
        return location;
    }
    settle(walk, folder, &location);
    return location;
}

RealLocation makeRealFolder(const QString &path, const MadeFolder &made)
{
    RealLocation location;
    const QByteArray folder = QFile::encodeName(path);
    Walk walk;
    location.error = startAt(walk, folder);
    if (location.error == 0) {
        walk.rest = componentsOf(folder);
        location.error = walkAll(walk, &made);
    }
    if (location.error != 0) {
        location.folderPath = path;
        return location;
    }
    settle(walk, folder, &location);
    return location;
}

QString resolvedText(const QString &path)
{
    const QByteArray given = QFile::encodeName(path);
    Walk walk;
    if (startAt(walk, given) != 0)
        return path;
    walk.rest = componentsOf(given);
    walkAll(walk, nullptr);
    QByteArray text = walk.text;
    for (const QByteArray &name : qAsConst(walk.rest))
        text = joined(text, name);
    const QString decoded = QFile::decodeName(text);
    return QFile::encodeName(decoded) == text ? decoded : path;
}

namespace {

std::atomic<bool> g_noDescriptorPaths{false};

} // namespace

QString descriptorPath(int fd)
{
    if (fd < 0 || g_noDescriptorPaths)
        return QString();
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
    struct stat byPath = {}, byDescriptor = {};
    // The same file both ways: a /proc of another kind, or none, is no way.
    if (::stat(path.constData(), &byPath) != 0 || ::fstat(fd, &byDescriptor) != 0
        || byPath.st_dev != byDescriptor.st_dev || byPath.st_ino != byDescriptor.st_ino)
        return QString();
    return QString::fromLatin1(path);
}

void pretendNoDescriptorPaths(bool pretend)
{
    g_noDescriptorPaths = pretend;
}
