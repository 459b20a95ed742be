// The readers of XML files of outside origin, whole, as the application
// calls them: files within the bounds of their pre-scan are read, in time
// linear in what they hold.
#include "DicomXmlIndexReader.h"
#include "EcgColorSchema.h"
#include "NamespaceHeavyXml.h"
#include "RenderConfigStore.h"
#include "SettingsStore.h"
#include "StudyCollection.h"
#include "TestLog.h"
#include "XmlNesting.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QVariant>

namespace {

struct Reader
{
    const char *name;
    bool (*read)(const QString &path);
};

const Reader kReaders[] = {
    {"study index", [](const QString &path) {
         StudyCollection collection;
         return DicomUtils::createStudyListByXml(path, &collection, nullptr);
     }},
    {"presets", [](const QString &path) { return RenderConfigStore().load(path); }},
    {"ECG colour schemas", [](const QString &path) { return loadColorSchemas(path); }},
    {"settings", [](const QString &path) {
         QMap<QString, QVariant> values;
         return SettingsStore::readXml(path, values);
     }},
};

QString writeFile(const QTemporaryDir &dir, const QByteArray &bytes)
{
    const QString path = dir.filePath(QStringLiteral("read.xml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

} // namespace

TEST(XmlReaders, NamespaceDeclarationsInScopeCostLinearTime)
{
    TestLog log;
    QTemporaryDir dir;
    const QString path = writeFile(dir, namespaceHeavyXml("Settings", 1600000));
    ASSERT_FALSE(path.isEmpty());
    for (const Reader &reader : kReaders) {
        SCOPED_TRACE(reader.name);
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(reader.read(path));
        // Only guards a hang (the pre-scan's own time is checked with its
        // test): a read takes about a second under the sanitizers.
        EXPECT_LT(timer.elapsed(), 60000);
    }
}

// The "=" signs and character references in an entity's text are no
// attributes of any element, whether the entity is used or not.
TEST(XmlReaders, EntityTextsAreNoAttributes)
{
    TestLog log;
    const QByteArray equals = QByteArray("a=b ").repeated(300);
    const QByteArray references = QByteArray("&#61;&#169;").repeated(150);
    const QByteArray smallTags = QByteArray("<e a='1' b='2' c='3'/>").repeated(100);
    const struct
    {
        const char *name;
        QByteArray entity;
        bool used;
    } forms[] = {
        {"equals signs, unused", equals, false},
        {"equals signs, used", equals, true},
        {"character references, unused", references, false},
        {"character references, used", references, true},
        {"a reference to an equals sign, used", QByteArray("&#38;#61;").repeated(300), true},
        {"many elements of few attributes, used", smallTags, true},
        {"a parameter entity of equals signs", "%" + equals, false},
    };
    QTemporaryDir dir;
    for (const auto &form : forms) {
        const bool parameter = form.entity.startsWith('%');
        const QByteArray bytes = "<?xml version=\"1.0\"?>\n<!DOCTYPE Settings [\n<!ENTITY "
                                 + QByteArray(parameter ? "% " : "") + "e \"" + form.entity.mid(parameter ? 1 : 0)
                                 + "\">\n]>\n<Settings><Value>" + (form.used ? "&e;" : "x") + "</Value></Settings>\n";
        const QString path = writeFile(dir, bytes);
        ASSERT_FALSE(path.isEmpty());
        for (const Reader &reader : kReaders) {
            SCOPED_TRACE(std::string(form.name) + " / " + reader.name);
            EXPECT_TRUE(reader.read(path));
        }
    }
    EXPECT_TRUE(log.linesContaining(QStringLiteral("too many attributes")).isEmpty());
}

namespace {

QByteArray entityUsedOften(int length)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE Settings [<!ENTITY e \"" + QByteArray(length, 'x')
           + "\">]>\n<Settings><Value a='&e;'>" + QByteArray("&e;").repeated(100000) + "</Value></Settings>\n";
}

QByteArray manyDeclarations(const char *declaration)
{
    QString declarations;
    for (int i = 0; i < 25000; ++i)
        declarations += QString::fromLatin1(declaration).arg(i);
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE Settings [\n" + declarations.toLatin1()
           + "]>\n<Settings><Value>x</Value></Settings>\n";
}

} // namespace

// Document types that took the readers out of all proportion to the file,
// each refused by the pre-check with its cause.
TEST(XmlReaders, DocumentTypesOutOfProportionAreRefused)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
        const char *cause;
    } files[] = {
        // A file of 400 KB: each DOM reader took a quarter of a minute and
        // two gigabytes before it aborted.
        {"an entity of 100 000 characters used 100 000 times", entityUsedOften(100000),
         "entity references expand to too much text"},
        // The streaming reader's own bound on an entity lets this one by.
        {"an entity of 4 000 characters used 100 000 times", entityUsedOften(4000),
         "entity references expand to too much text"},
        // 600 KB: half a minute in each DOM reader.
        {"25 000 entity declarations", manyDeclarations("<!ENTITY e%1 'value'>\n"),
         "too many declarations in the document type"},
        // Seconds in the settings reader, growing by the square.
        {"25 000 attribute lists", manyDeclarations("<!ATTLIST e%1 a CDATA '1'>\n"),
         "too many declarations in the document type"},
    };
    QTemporaryDir dir;
    for (const auto &file : files) {
        TestLog log;
        const QString path = writeFile(dir, file.bytes);
        ASSERT_FALSE(path.isEmpty());
        for (const Reader &reader : kReaders) {
            SCOPED_TRACE(std::string(file.name) + " / " + reader.name);
            QElapsedTimer timer;
            timer.start();
            EXPECT_FALSE(reader.read(path));
            // Only guards a hang.
            EXPECT_LT(timer.elapsed(), 8000);
        }
        // The ECG colour schemas are refused without a log line.
        EXPECT_EQ(log.linesContaining(QString::fromLatin1(file.cause)).size(), 3) << file.name;
    }
}

// The pre-check measures a file whole in memory: one of a gigabyte once
// aborted it, as no string holds its text decoded.
TEST(XmlReaders, FilesPastTheSizeBoundAreRefused)
{
    TestLog log;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("read.xml"));
    for (const qint64 size : {XmlNesting::MaxFileSize + 1, qint64(1) << 30}) {
        {
            // Sparse: no disk space or memory taken.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write("<Settings>"), 10);
            ASSERT_TRUE(file.resize(size));
        }
        for (const Reader &reader : kReaders) {
            SCOPED_TRACE(std::to_string(size) + " / " + reader.name);
            EXPECT_FALSE(reader.read(path));
        }
    }
    // The ECG colour schemas are refused without a log line.
    EXPECT_EQ(log.linesContaining(QStringLiteral("file too large")).size(), 6);
}
