/*
 * Pins how key=value text turns into the source path, source mode and logo path held by
 * StartConfig. That state is shared and outlives a single test, so it is cleared before each load
 * or setter sequence. One table drives the file grammar through loadText, and two further tests
 * cover a failed load and the setters.
 */
#include "StartConfig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

// Clearing first keeps one case's values out of the next. False means either that the file could
// not be written or that load refused it.
bool loadText(const QByteArray &content)
{
    StartConfig::clear();
    const QString name = QDir::current().filePath(QStringLiteral("startConfig.cfg"));
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(content);
    // Closing flushes the buffered bytes; load opens the file by name and could otherwise read it
    // short.
    file.close();
    return StartConfig::load(name);
}

} // namespace

TEST(StartConfigTest, Grammar)
{
    struct Case
    {
        const char *name;
        QByteArray content;
        QString path;
        // 0 when no source was named, 1 for a DICOMDIR folder, 2 for an XML index.
        int mode;
        QString logo;
    };
    // Keys match by their case-sensitive beginning and the value starts after the first "=", so
    // "dicomdirXYZ=/media/cd" gives "/media/cd" with mode 1. The binary row passes its length, 11,
    // because its first byte is zero and would end a plain C string.
    const Case cases[] = {
        {"folder of a DICOMDIR", "dicomdir=/media/cd\n", "/media/cd", 1, ""},
        {"XML index", "dicomxml=/data/index.xml\n", "/data/index.xml", 2, ""},
        {"the last source line wins", "dicomdir=/media/cd\ndicomxml=/data/index.xml\n", "/data/index.xml", 2, ""},
        {"an empty last value still decides", "dicomxml=/data/index.xml\ndicomdir=", "", 1, ""},
        {"blank before the = is part of the key", "dicomdir =/media/cd\n", "/media/cd", 1, ""},
        {"blank after the = stays in the path", "dicomdir= /media/cd\n", " /media/cd", 1, ""},
        {"further = stay in the value", "logo=/img/a=b.png\n", "", 0, "/img/a=b.png"},
        {"more letters after the key", "dicomdirXYZ=/media/cd\n", "/media/cd", 1, ""},
        {"capitals are another key", "DICOMDIR=/media/cd\n", "", 0, ""},
        {"a leading blank is another key", " dicomdir=/media/cd\n", "", 0, ""},
        {"no = gives an empty value", "dicomdir\n", "", 1, ""},
        {"unknown keys are ignored", "theme=dark\nlogo=/l.png\n", "", 0, "/l.png"},
        {"CRLF line ends", "dicomdir=/media/cd\r\nlogo=/l.png\r\n", "/media/cd", 1, "/l.png"},
        {"UTF-8 byte order mark", "\xef\xbb\xbf" "dicomdir=/media/\xc3\xa9tude\n", QString::fromUtf8("/media/\xc3\xa9tude"), 1, ""},
        {"empty file", "", "", 0, ""},
        {"binary file", QByteArray("\x00\x01\x02\xff\xfe\x89PNG\n\x00", 11), "", 0, ""},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(loadText(c.content)) << c.name;
        EXPECT_EQ(StartConfig::sourcePath(), c.path) << c.name;
        EXPECT_EQ(StartConfig::sourceMode(), c.mode) << c.name;
        EXPECT_EQ(StartConfig::logoPath(), c.logo) << c.name;
    }
}

TEST(StartConfigTest, MissingFileIsNotRead)
{
    StartConfig::clear();
    // A value set beforehand shows that a failed load leaves path and mode untouched.
    StartConfig::setDicomDirPath(QStringLiteral("/kept"));
    EXPECT_FALSE(StartConfig::load(QDir::current().filePath(QStringLiteral("no-such.cfg"))));
    EXPECT_EQ(StartConfig::sourcePath(), "/kept");
    EXPECT_EQ(StartConfig::sourceMode(), 1);
}

TEST(StartConfigTest, Setters)
{
    StartConfig::clear();
    StartConfig::setXmlIndexPath(QStringLiteral("/x.xml"));
    EXPECT_EQ(StartConfig::sourceMode(), 2);
    // The later setter replaces path and mode together, so mode goes from 2 to 1.
    StartConfig::setDicomDirPath(QStringLiteral("/cd"));
    EXPECT_EQ(StartConfig::sourceMode(), 1);
    EXPECT_EQ(StartConfig::sourcePath(), "/cd");
    StartConfig::setLogoPath(QStringLiteral("/logo.png"));
    EXPECT_EQ(StartConfig::logoPath(), "/logo.png");
}
