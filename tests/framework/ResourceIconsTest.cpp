#include "ResourceIcons.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>

namespace {

// A synthetic two-colour image, so that a swapped or rescaled picture shows.
QImage sampleImage()
{
    QImage image(24, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(0, 0, 12, 16, Qt::red);
    painter.fillRect(12, 4, 12, 8, Qt::blue);
    return image;
}

QImage shown(const QIcon &icon, QIcon::Mode mode)
{
    return icon.pixmap(QSize(24, 16), mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Resource images are named without a suffix: the icon must be the one QIcon
// makes of the same file, in every mode a button shows.
TEST(ResourceIconsTest, GivesWhatQIconGivesForImagesWithAndWithoutSuffix)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString &name : {QStringLiteral("plain-icon"), QStringLiteral("named.png")}) {
        const QString path = QDir(dir.path()).filePath(name);
        ASSERT_TRUE(sampleImage().save(path, "PNG"));
        const QIcon expected(path);
        const QIcon icon = ResourceIcons::icon(path);
        ASSERT_FALSE(icon.isNull()) << name.toStdString();
        EXPECT_EQ(icon.availableSizes(), expected.availableSizes()) << name.toStdString();
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
            EXPECT_EQ(shown(icon, mode), shown(expected, mode)) << name.toStdString() << " mode " << mode;
        // A file may change: its icon is read again.
        EXPECT_NE(ResourceIcons::icon(path).cacheKey(), icon.cacheKey()) << name.toStdString();
    }
}

TEST(ResourceIconsTest, EmbeddedImagesAreReadOnce)
{
    // One of Qt's own embedded images.
    const QString path = QStringLiteral(":/qt-project.org/styles/commonstyle/images/standardbutton-apply-16.png");
    ASSERT_TRUE(QFile::exists(path));
    const QIcon icon = ResourceIcons::icon(path);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(ResourceIcons::icon(path).cacheKey(), icon.cacheKey());
}

TEST(ResourceIconsTest, NoImageGivesANullIcon)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString text = QDir(dir.path()).filePath(QStringLiteral("not-an-image"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("plain text, no picture");
    file.close();
    for (const QString &path : {QString(), QDir(dir.path()).filePath(QStringLiteral("missing")), text})
        EXPECT_TRUE(ResourceIcons::icon(path).isNull()) << path.toStdString();
}

TEST(ResourceIconsTest, PreloadedImagesNeedNoReadWhenAskedFor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("tools")));
    const QString path = QDir(dir.path()).filePath(QStringLiteral("tools/preloaded-icon"));
    ASSERT_TRUE(sampleImage().save(path, "PNG"));
    const QImage expected = shown(QIcon(path), QIcon::Normal);

    ResourceIcons::preload({dir.path()});
    QThreadPool::globalInstance()->waitForDone();
    // Decoded ahead: the file is no longer needed.
    ASSERT_TRUE(QFile::remove(path));
    const QIcon icon = ResourceIcons::icon(path);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(shown(icon, QIcon::Normal), expected);
    // Taken once: a second icon of a missing file is none.
    EXPECT_TRUE(ResourceIcons::icon(path).isNull());
}
