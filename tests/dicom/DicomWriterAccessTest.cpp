/*
 * Saves a DICOM data set over an existing file and checks that access rules and extended
 * attributes survive. Small helpers run the ACL tools and wrap the attribute system calls, turning
 * their results into plain strings or flags. Each test prepares a target, takes snapshots of its
 * state, saves different content over it and compares. Both need root and skip themselves where
 * the user, tools or file system fall short.
 */
#include "DicomObjectLoad.h"
#include "DicomWriter.h"
#include "TestData.h"
#include "WriterTestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace WriterTestSupport;

namespace {

std::string aclOf(const QString &path)
{
    // Numeric ids and no header leave only the entries, so two outputs can be compared as text.
    return outputOf(QStringLiteral("getfacl"), {QStringLiteral("-n"), QStringLiteral("--omit-header"), path}).toStdString();
}

bool setAcl(const QString &path, const QStringList &arguments)
{
    return outputOf(QStringLiteral("setfacl"), QStringList(arguments) << path) != "<failed>";
}

std::string attributeOf(const QString &path, const char *name)
{
    char value[256] = {};
    const ssize_t size = ::lgetxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
    return size < 0 ? std::string("<none>") : std::string(value, size_t(size));
}

bool setAttribute(const QString &path, const char *name, const QByteArray &value)
{
    // Flags of 0 create the attribute or replace its value.
    return ::lsetxattr(QFile::encodeName(path).constData(), name, value.constData(), size_t(value.size()), 0) == 0;
}

} // namespace

// A file keeps its ACL and extended attributes, and so who may read and
// write it, when root's save renames a new file over it: a deny entry
// stays, a group entry narrower than the mask stays narrow, and the
// folder's default ACL opens nothing the file did not.
TEST(DicomWriterAccess, AReplacedFileKeepsItsAclAndAttributes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to look at files as another user";
    if (QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty())
        GTEST_SKIP() << "setfacl is missing (package acl)";
    struct Case
    {
        const char *name;
        mode_t mode;
        QStringList fileAcl;
        QStringList folderAcl;
    };
    const Case cases[] = {
        {"nobody denied", 0644, {QStringLiteral("-m"), QStringLiteral("u:nobody:---")}, {}},
        {"the group's read under a read-write mask", 0660,
         {QStringLiteral("-m"), QStringLiteral("g::r--,m::rw-")}, {}},
        {"a default ACL of the folder that the file lacks", 0660, {},
         {QStringLiteral("-d"), QStringLiteral("-m"), QStringLiteral("u:nobody:rw-")}},
    };
    QTemporaryDir dir;
    // QTemporaryDir makes its folder for the owner alone; nobody needs search permission here to
    // reach the target at all.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    DcmFileFormat fileFormat;
    ASSERT_TRUE(DicomUtils::loadFile(&fileFormat, pydicomTestFile("MR_small.dcm"), EXS_Unknown).good());
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(QString::number(++number));
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        const QString target = folder + QStringLiteral("/target.dcm");
        ASSERT_TRUE(QFile::copy(pydicomTestFile("CT_small.dcm"), target));
        const QByteArray path = QFile::encodeName(target);
        // The group is nobody's, so that the group entry is what nobody gets.
        ASSERT_EQ(::chown(path.constData(), 0, kNobody), 0);
        // The mode goes first: once an ACL has a mask, chmod changes the mask instead of the group
        // entry. In the second case 0660 is followed by g::r-- and m::rw-, so st_mode still shows
        // 0660 while the group may only read.
        ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
        // The first case has a file ACL, so a file system without ACLs ends the test here before
        // the folder's ACL is asserted below.
        if (!c.fileAcl.isEmpty() && !setAcl(target, c.fileAcl)) {
            GTEST_SKIP() << "the file system holds no ACLs";
        }
        // Set after the target exists, since a default ACL is inherited only at creation: the
        // target lacks it, but a new file made beside it would get it.
        if (!c.folderAcl.isEmpty()) {
            ASSERT_TRUE(setAcl(folder, c.folderAcl));
        }
        ASSERT_TRUE(setAttribute(target, "user.origin", "scanner 7"));
        const std::string acl = aclOf(target);
        const mode_t mode = statusOf(target).st_mode;
        const std::string access = accessOfNobody(target);

        ASSERT_TRUE(DicomUtils::saveFile(&fileFormat, target, EXS_Unknown, EET_UndefinedLength).good());
        EXPECT_EQ(aclOf(target), acl);
        EXPECT_EQ(statusOf(target).st_mode, mode);
        EXPECT_EQ(accessOfNobody(target), access);
        EXPECT_EQ(attributeOf(target, "user.origin"), "scanner 7");
        // Hidden files are listed too, so a leftover temporary with a leading dot would show.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString(),
                  "target.dcm");
    }
}

// An attribute the saver may not set on a new file (one in the security
// namespace, set by root) is kept by writing the file in place.
TEST(DicomWriterAccess, AnAttributeTheSaverCannotCarryIsKeptInPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to set the attribute and to save as another user";
    QTemporaryDir dir;
    // Lets a user other than root create files in the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString target = dir.filePath(QStringLiteral("labelled.dcm"));
    ASSERT_TRUE(QFile::copy(pydicomTestFile("CT_small.dcm"), target));
    ASSERT_EQ(::chown(QFile::encodeName(target).constData(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    if (!setAttribute(target, "security.orbilux-test", "label"))
        GTEST_SKIP() << "the file system holds no such attributes";
    // A rename over the target would bring another inode, so an unchanged number shows the file
    // was written in place.
    const ino_t inode = statusOf(target).st_ino;
    const QByteArray digest = digestOf(target);
    DcmFileFormat fileFormat;
    ASSERT_TRUE(DicomUtils::loadFile(&fileFormat, pydicomTestFile("MR_small.dcm"), EXS_Unknown).good());

    EXPECT_EQ(saveInChild(fileFormat, target, true), "saved");
    // Without this, a save that wrote nothing would pass the checks on inode, label and mode.
    EXPECT_NE(digestOf(target), digest);
    EXPECT_EQ(statusOf(target).st_ino, inode);
    EXPECT_EQ(attributeOf(target, "security.orbilux-test"), "label");
    // The mask drops the file type bits from st_mode.
    EXPECT_EQ(statusOf(target).st_mode & 07777, 0640u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString(),
              "labelled.dcm");
}
