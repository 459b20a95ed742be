#include "DicomObjectLoad.h"
#include "DicomWriter.h"
#include "WriterTestSupport.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace WriterTestSupport;

namespace {

struct TreeLink
{
    const char *at;
    QByteArray text;
};

// A name that has no text in the locale's encoding (Latin-1 bytes on a UTF-8
// system, as old archives and shares have them).
const QByteArray kUntextedName("caf\xe9");

// A user's study folder linked into an archive whose images are links to a
// folder beside the study's (as archives and PACS exports link them), and,
// where `decoy`, a folder named like that one beside the user's link, which
// a path cleaned as text would lead to.
class LinkedTree
{
public:
    LinkedTree(const QString &root, bool decoy)
        : m_root(QFile::encodeName(root))
    {
        const QDir top(root);
        top.mkpath(QStringLiteral("data/studies/s1"));
        top.mkpath(QStringLiteral("data/studies/shared"));
        top.mkpath(decoy ? QStringLiteral("home/shared") : QStringLiteral("home"));
        if (decoy) {
            QFile file(root + QStringLiteral("/home/shared/IM1"));
            if (!file.open(QIODevice::WriteOnly) || file.write("decoy") != 5)
                return;
        }
        if (::mkdir(untextedFolder().constData(), 0755) != 0)
            return;
        for (const QByteArray &name : {untextedFolder() + "/IM5", untextedFile()}) {
            const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, "old", 3) != 3 || ::close(fd) != 0)
                return;
        }
        const int depth = root.count(QLatin1Char('/'));
        const std::vector<TreeLink> links = {
            {"data/studies/s1/IM1", "../shared/IM1"},
            {"data/studies/s1/IM2", "IM1"},
            {"data/studies/s1/NEW", "../shared/NEW.dcm"},
            {"data/studies/s1/FAR", QByteArray("../").repeated(depth + 4) + m_root.mid(1) + "/data/studies/shared/IM1"},
            {"data/studies/s1/UNTEXTED", "../shared/" + kUntextedName},
            {"home/study", m_root + "/data/studies/s1"},
            {"home/relative", "../data/studies/s1"},
            {"home/alias", "study/IM2"},
            {"home/loop", "loop2"},
            {"home/loop2", "loop"},
            {"home/untexted", untextedFolder()},
        };
        for (const TreeLink &link : links) {
            if (::symlink(link.text.constData(), (m_root + '/' + link.at).constData()) != 0)
                return;
        }
        m_links = links;
    }
    // Qt cannot name, and so not remove, what has no text.
    ~LinkedTree()
    {
        if (DIR *folder = ::opendir(untextedFolder().constData())) {
            while (const struct dirent *entry = ::readdir(folder))
                ::unlinkat(::dirfd(folder), entry->d_name, 0);
            ::closedir(folder);
        }
        ::rmdir(untextedFolder().constData());
        ::unlink(untextedFile().constData());
    }
    LinkedTree(const LinkedTree &) = delete;
    LinkedTree &operator=(const LinkedTree &) = delete;

    // Empty when the tree could not be made.
    const std::vector<TreeLink> &links() const { return m_links; }

private:
    QByteArray untextedFolder() const { return m_root + "/data/" + kUntextedName; }
    QByteArray untextedFile() const { return m_root + "/data/studies/shared/" + kUntextedName; }

    QByteArray m_root;
    std::vector<TreeLink> m_links;
};

std::string linkTextOf(const QString &path)
{
    char text[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
    return length < 0 ? std::string("<not a link>") : std::string(text, size_t(length));
}

std::string patientOf(const QString &path)
{
    DcmFileFormat fileFormat;
    OFString name;
    if (DicomUtils::loadFile(&fileFormat, path, EXS_Unknown).bad()
        || fileFormat.getDataset()->findAndGetOFString(DCM_PatientName, name).bad())
        return "<unreadable>";
    return name.c_str();
}

// Watches the user's folders, where a save through the links has nothing to
// make, write or move.
class FolderWatch
{
public:
    explicit FolderWatch(const QStringList &folders)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const QString &folder : folders) {
            if (QFileInfo(folder).isDir())
                ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                    IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE);
        }
    }
    ~FolderWatch() { ::close(m_fd); }
    FolderWatch(const FolderWatch &) = delete;
    FolderWatch &operator=(const FolderWatch &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // The names touched since the last look.
    std::string touched()
    {
        std::string names;
        alignas(struct inotify_event) char buffer[8192];
        for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                names += std::string(names.empty() ? "" : ", ") + (event->len > 0 ? event->name : "?");
                at += ssize_t(sizeof(struct inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int m_fd;
};

OFCondition saveThrough(DcmFileFormat &fileFormat, const QString &path)
{
    return DicomUtils::saveFile(&fileFormat, path, EXS_LittleEndianExplicit, EET_UndefinedLength);
}

} // namespace

// Links are followed as the system follows them: `..` after a linked folder
// is that folder's real parent, whether a link's text or the user typed it.
// The file the system opens is the one saved, its temporary is made beside
// it, and the links stay; a folder named like the real one on the links' side
// is never written.
TEST(DicomWriterLinks, ASaveReachesTheFileTheSystemOpens)
{
    for (const bool decoy : {false, true}) {
        SCOPED_TRACE(decoy ? "a folder named like the real one beside the user's link" : "no such folder");
        QTemporaryDir dir;
        const QString root = dir.path();
        const LinkedTree tree(root, decoy);
        ASSERT_FALSE(tree.links().empty());
        const QString real = root + QStringLiteral("/data/studies/shared/IM1");
        DcmFileFormat fileFormat;
        makeImage(fileFormat, "Before", 0x11, 1024);
        ASSERT_TRUE(saveThrough(fileFormat, real).good());
        FolderWatch watch({root + QStringLiteral("/home"), root + QStringLiteral("/home/shared")});
        ASSERT_TRUE(watch.isOpen());

        struct Case
        {
            const char *what;
            QString typed;
            QString saved;
        };
        const Case cases[] = {
            {"a relative link in a linked folder", QStringLiteral("home/study/IM1"), real},
            {"the same through a relative folder link", QStringLiteral("home/relative/IM1"), real},
            {"a link to that link", QStringLiteral("home/study/IM2"), real},
            {"a link to a link in a linked folder", QStringLiteral("home/alias"), real},
            {"a link climbing past the root", QStringLiteral("home/study/FAR"), real},
            {"'..' typed after a linked folder", QStringLiteral("home/study/../shared/IM1"), real},
            {"'.' and doubled slashes typed", QStringLiteral("home/./study/.//IM1"), real},
            {"'..' typed past the root", QStringLiteral("/../..") + root + QStringLiteral("/home/study/IM1"), real},
            {"a dangling relative link in a linked folder", QStringLiteral("home/study/NEW"),
             root + QStringLiteral("/data/studies/shared/NEW.dcm")},
            {"a linked folder whose name has no text", QStringLiteral("home/untexted/IM5"),
             root + QStringLiteral("/home/untexted/IM5")},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            const std::string patient = "Saved^" + std::to_string(&c - cases);
            makeImage(fileFormat, patient.c_str(), 0x22, 1024);
            const QString typed = c.typed.startsWith(QLatin1Char('/')) ? c.typed : root + QLatin1Char('/') + c.typed;
            const OFCondition status = saveThrough(fileFormat, typed);
            EXPECT_TRUE(status.good()) << status.text();
            EXPECT_EQ(patientOf(c.saved), patient);
            EXPECT_TRUE(QFileInfo(c.saved).isFile() && !QFileInfo(c.saved).isSymLink());
            EXPECT_EQ(watch.touched(), "");
        }
        for (const TreeLink &link : tree.links())
            EXPECT_EQ(linkTextOf(root + QLatin1Char('/') + QLatin1String(link.at)), link.text.toStdString()) << link.at;
        // Nothing of the saves' own is left beside the saved files.
        for (const char *folder : {"/data/studies/shared", "/home/untexted"}) {
            const QStringList left = QDir(root + QLatin1String(folder))
                                         .entryList(QDir::Files | QDir::Hidden)
                                         .filter(QRegularExpression(QStringLiteral("^\\.")));
            EXPECT_EQ(left.join(QLatin1String(", ")).toStdString(), "") << folder;
        }
        if (decoy) {
            EXPECT_EQ(readAllOf(root + QStringLiteral("/home/shared/IM1")).toStdString(), "decoy");
        }
    }
}

// A path the system cannot follow is refused with its cause, and writes
// nothing anywhere, however its text would read once cleaned.
TEST(DicomWriterLinks, APathTheSystemCannotFollowIsRefused)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    const LinkedTree tree(root, true);
    ASSERT_FALSE(tree.links().empty());
    const QString real = root + QStringLiteral("/data/studies/shared/IM1");
    DcmFileFormat fileFormat;
    makeImage(fileFormat, "Before", 0x11, 1024);
    ASSERT_TRUE(saveThrough(fileFormat, real).good());
    const QByteArray before = readAllOf(real);
    FolderWatch watch({root + QStringLiteral("/home"), root + QStringLiteral("/home/shared"),
                       root + QStringLiteral("/data/studies/shared")});
    ASSERT_TRUE(watch.isOpen());

    struct Case
    {
        const char *typed;
        const char *refusal;
    };
    const Case cases[] = {
        {"home/loop/IM1", "Can't examine the file: Too many levels of symbolic links"},
        // No text names the file it leads to: any other would be written.
        {"home/study/UNTEXTED", "Can't examine the file: Invalid or incomplete multibyte or wide character"},
        {"home/study/../missing/../shared/IM1", "Can't create a file beside it: No such file or directory"},
        {"home/missing/IM1", "Can't create a file beside it: No such file or directory"},
        {"home/study/IM1/..", "Can't examine the file: Not a directory"},
    };
    makeImage(fileFormat, "After", 0x22, 1024);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const OFCondition status = saveThrough(fileFormat, root + QLatin1Char('/') + QLatin1String(c.typed));
        EXPECT_STREQ(status.text(), c.refusal);
        EXPECT_EQ(watch.touched(), "");
    }
    EXPECT_EQ(readAllOf(real), before);
    EXPECT_EQ(readAllOf(root + QStringLiteral("/home/shared/IM1")).toStdString(), "decoy");
}

// In a sticky world-writable folder (/tmp), a link is followed only where it
// is the saver's or the folder owner's, whatever the system's own setting:
// another user's link planted there must not lead root's save to a file
// only root may write, as the file itself or as a folder on the way to it.
TEST(DicomWriterLinks, AnotherUsersLinkInASharedFolderIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "links of another user are made by root";
    const uid_t other = 4242;
    QTemporaryDir dir;
    const QString root = dir.path();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("private")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("shared")));
    const QByteArray shared = QFile::encodeName(root + QStringLiteral("/shared"));
    ASSERT_EQ(::chmod(shared.constData(), 01777), 0);
    const QString secret = root + QStringLiteral("/private/secret.dcm");
    DcmFileFormat fileFormat;
    makeImage(fileFormat, "Only^Root", 0x11, 1024);
    ASSERT_TRUE(saveThrough(fileFormat, secret).good());
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    const QByteArray before = readAllOf(secret);

    struct Case
    {
        const char *what;
        uid_t linkOwner;
        uid_t folderOwner;
        const char *link;
        QByteArray text;
        const char *typed;
        const char *refusal;
    };
    const QByteArray privateFolder = QFile::encodeName(root + QStringLiteral("/private"));
    const Case cases[] = {
        {"another user's link to the file", other, 0, "planted", privateFolder + "/secret.dcm", "planted",
         "Can't follow the link: Permission denied"},
        {"another user's link to its folder", other, 0, "folder", privateFolder, "folder/secret.dcm",
         "Can't examine the file: Permission denied"},
        {"the saver's own link", 0, 0, "own", privateFolder + "/secret.dcm", "own", nullptr},
        {"a link of the folder's owner", other, other, "owners", privateFolder + "/secret.dcm", "owners", nullptr},
    };
    makeImage(fileFormat, "Planted^Save", 0x22, 1024);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chown(shared.constData(), c.folderOwner, 0), 0);
        const QByteArray link = shared + '/' + c.link;
        ASSERT_EQ(::symlink(c.text.constData(), link.constData()), 0);
        ASSERT_EQ(::lchown(link.constData(), c.linkOwner, c.linkOwner), 0);
        const OFCondition status = saveThrough(fileFormat, root + QStringLiteral("/shared/") + QLatin1String(c.typed));
        if (c.refusal) {
            EXPECT_STREQ(status.text(), c.refusal);
            EXPECT_EQ(readAllOf(secret), before);
        } else {
            EXPECT_TRUE(status.good()) << status.text();
            EXPECT_EQ(patientOf(secret), "Planted^Save");
        }
        EXPECT_EQ(QDir(root + QStringLiteral("/private")).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(',')).toStdString(),
                  "secret.dcm");
        EXPECT_EQ(linkTextOf(QFile::decodeName(link)), c.text.toStdString());
    }
}
