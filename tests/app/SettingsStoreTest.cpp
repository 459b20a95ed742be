/*
 * Checks the settings store from its built-in defaults through the settings file to XML export and
 * import, and adds a few checks of constant lists. The store is a single shared object, so the
 * fixture opens a clean file before each test and switches back to the program's own file
 * afterwards. Tests of persistence follow one path: set values, sync(), call replaceSettings() to
 * open the file again, then read. The XML reader is static and fills a map, leaving the store
 * alone.
 */
#include "Constants.h"
#include "SettingsStore.h"
#include "TestLog.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QSettings>

#include <sys/stat.h>

namespace {

// The tests share one store, so whatever a test leaves behind has to be cleared here.
class SettingsStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = SettingsStore::instance();
        // Each test program has a private profile; start every test from a clean one.
        // A file that an earlier test left malformed is never rewritten by
        // QSettings, whatever keys are removed: remove the file itself.
        store->replaceSettings(QStringLiteral("Tarvelon"), QStringLiteral("Orbilux"));
        // The file name is asked for after the switch above, since an earlier test may have left
        // the store on another file. The store is then opened once more to start without the
        // removed file.
        QFile::remove(store->fileName());
        store->replaceSettings(QStringLiteral("Tarvelon"), QStringLiteral("Orbilux"));
        // childGroups() returns a list of its own, so removing groups inside the loop does not
        // disturb it.
        for (const QString &group : store->childGroups())
            store->remove(group);
        for (const QString &key : store->childKeys())
            store->remove(key);
    }

    // Some cases point the store at another file; the next test of the
    // program finds it on the program's own again.
    void TearDown() override
    {
        store->replaceSettings(QStringLiteral("Tarvelon"), QStringLiteral("Orbilux"));
    }

    // Borrowed from the singleton; the fixture does not delete it.
    SettingsStore *store = nullptr;
};

// The type is kept beside the value because QVariant converts numbers when comparing: int 1 equals
// double 1.0, so a default of the wrong type would pass a comparison of values alone.
struct DefaultCase
{
    const char *key;
    int type;
    QVariant value;
};

TEST_F(SettingsStoreTest, BuiltInDefaultsHaveTheirTypesAndValues)
{
    // The defaults for paths depend on the machine, so they are worked out here and not written as
    // literals.
    const QString home = QDir::homePath();
    const QList<DefaultCase> cases = {
        {"View/Image_arrangement/Column_count", QMetaType::Int, 1},
        {"View/Series_arrangement/Row_count", QMetaType::Int, 0},
        {"General/Log_name", QMetaType::QString, QStringLiteral("orbilux.log")},
        {"General/Log_path", QMetaType::QString, QDir::tempPath()},
        {"General/Log_level", QMetaType::Int, -1},
        {"Skins/Skin_name", QMetaType::QString, QStringLiteral("gray")},
        {"General/MSSQL_instance_name", QMetaType::QString, QStringLiteral(".\\SQLEXPRESS")},
        {"General/Workspace_path", QMetaType::QString, home + "/OrbiluxWorkspace"},
        {"Form/BaseImageForm/Series_linkage_from_selected_view", QMetaType::Bool, true},
        {"Form/BaseImageForm/Series_linkage_current_line_color", QMetaType::QColor, QColor(Qt::darkGreen)},
        {"Form/BaseImageForm/Series_linkage_bound_line_width", QMetaType::Double, 0.5},
        {"StudyList/Compress", QMetaType::QString, QStringLiteral("1")},
        {"StudyList/LastUsedPath", QMetaType::QString, home},
        {"Miscellaneous/Last_capture_type", QMetaType::Int, 2},
        {"Form/BaseImageForm/Export_image_extension", QMetaType::QString, QStringLiteral(".png")},
        {"View/Splitter_proirity", QMetaType::Int, 1},
        {"Volume/Last_used_rotation_angle", QMetaType::Int, 90},
        {"Volume/Saggital_view_index", QMetaType::Int, 1},
        {"Volume/Marker_color", QMetaType::QColor, QColor(Qt::green)},
        {"Volume/Quality_dialog_pos", QMetaType::QPoint, QPoint(-1, -1)},
        {"Tools/Annotation_tool/Line_width", QMetaType::Float, 3.0f},
        {"Tools/Roi_tool/Text_size", QMetaType::Int, 10},
        {"Miscellaneous/Last_used_series_name_volume", QMetaType::QString, QStringLiteral("3D Volume")},
        {"Volume/SeriesSlicesMode", QMetaType::Int, 1},
    };
    for (const DefaultCase &c : cases) {
        const QVariant value = store->value(QString::fromLatin1(c.key));
        EXPECT_EQ(int(value.userType()), c.type) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
    // A key without a default gives an invalid QVariant, not a zero or an empty text, so a caller
    // can tell the two apart.
    EXPECT_FALSE(store->value("Form/BaseImageForm/Default_dsa_width").isValid());
    EXPECT_FALSE(store->value("Form/BaseImageForm/Default_dsa_center").isValid());
    EXPECT_FALSE(store->value("No/Such/Key").isValid());
}

// The value goes from the default -1 to 3 and back to -1 on removal. contains() speaks of stored
// values alone: after the removal it says false although value() still answers.
TEST_F(SettingsStoreTest, StoreReadRemoveFallsBackToDefault)
{
    EXPECT_EQ(store->value("General/Log_level").toInt(), -1);
    store->setValue("General/Log_level", 3);
    EXPECT_EQ(store->value("General/Log_level").toInt(), 3);
    EXPECT_TRUE(store->contains("General/Log_level"));
    store->remove("General/Log_level");
    EXPECT_EQ(store->value("General/Log_level").toInt(), -1);
    EXPECT_FALSE(store->contains("General/Log_level"));
}

// A value read back from the file may be text where a bool or int was stored, which is why the
// checks convert it and do not compare variants.
TEST_F(SettingsStoreTest, ValuesSurviveTheIniFileAsText)
{
    store->setValue("StudyList/Allow_edit_study_fields", true);
    store->setValue("General/Log_level", 4);
    store->sync();
    // Opening the same file again makes the store read what sync() wrote.
    store->replaceSettings(QStringLiteral("Tarvelon"), QStringLiteral("Orbilux"));
    EXPECT_TRUE(store->value("StudyList/Allow_edit_study_fields").toBool());
    EXPECT_EQ(store->value("General/Log_level").toInt(), 4);
}

// Replacing the settings brings the built-in defaults back, so "black" gives way to "gray". A
// default for a key with no built-in one survives, as the 7 shows. A module that overrides a
// built-in default must therefore set it again after such a switch.
TEST_F(SettingsStoreTest, ModuleDefaultReplacesBuiltInUntilSettingsAreReplaced)
{
    store->setDefaultValue("Skins/Skin_name", QStringLiteral("black"));
    store->setDefaultValue("Module/Own_key", 7);
    EXPECT_EQ(store->value("Skins/Skin_name").toString(), "black");
    store->replaceSettings(QStringLiteral("Tarvelon"), QStringLiteral("Orbilux"));
    EXPECT_EQ(store->value("Skins/Skin_name").toString(), "gray");
    EXPECT_EQ(store->value("Module/Own_key").toInt(), 7);
}

TEST_F(SettingsStoreTest, CorruptSettingsFileReadsDefaults)
{
    // Used only to learn the path of the store's file.
    QSettings probe(QSettings::NativeFormat, QSettings::UserScope, "Tarvelon", "Orbilux");
    const QString path = probe.fileName();
    // Opening a file for writing does not create its folder, which may not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x01\x02[General\nLog_level=abc\n=\n[[[\xff\xfe garbage \n");
    file.close();
    store->replaceSettings(QStringLiteral("Tarvelon"), QStringLiteral("Orbilux"));
    EXPECT_EQ(store->value("Skins/Skin_name").toString(), "gray");
    bool ok = true;
    const int level = store->value("General/Log_level").toInt(&ok);
    // Accepts any reading that does not invent a number: the text "abc" fails to convert, or the
    // default -1 is given, or 0.
    EXPECT_TRUE(!ok || level == -1 || level == 0);
}

TEST_F(SettingsStoreTest, MonitorHelpers)
{
    EXPECT_EQ(store->monitorCount(), 0);
    EXPECT_EQ(store->usedMonitorCount(), 0);

    // Six entries make three monitors, two entries for each. Three of them are 1, yet two monitors
    // count as used, so the used count is not simply the number of ones.
    const QList<int> entries = {1, 0, 0, 1, 1, 0};
    store->beginWriteArray("countMonitorUse", entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        store->setArrayIndex(i);
        store->setValue("Monitors", entries.at(i));
    }
    store->endArray();
    EXPECT_EQ(store->monitorCount(), 3);
    EXPECT_EQ(store->usedMonitorCount(), 2);

    // An odd size rounds down: 5 / 2 gives 2, and the entry left over makes no monitor.
    store->beginWriteArray("countMonitorUse", 5);
    store->endArray();
    EXPECT_EQ(store->monitorCount(), 2);

    // Nothing has been stored yet, so this is the default.
    EXPECT_EQ(store->monitorCountSetting(), 1);
    // The pairs hold the stored number and the answer. 101 and 102 both mean 2, while 3 and 1 come
    // back as they are.
    for (const auto &c : QList<QPair<int, int>>{{101, 2}, {102, 2}, {3, 3}, {1, 1}}) {
        store->setValue("Monitor/Monitor_count", c.first);
        EXPECT_EQ(store->monitorCountSetting(), c.second) << c.first;
    }
}

// The percent sign is escaped along with the slash and backslash, or a name that already contains
// "%2f" would decode to something else.
TEST(SettingsKeyEscaping, EncodeAndDecode)
{
    const QList<QPair<QString, QString>> cases = {
        {"plain_name", "plain_name"},
        {"ends/", "ends%2f"},
        {"100%", "100%25"},
        {"back\\slash", "back%5cslash"},
        {"a/b%c\\d", "a%2fb%25c%5cd"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SettingsStore::encodeKey(c.first), c.second) << c.first.toStdString();
        EXPECT_EQ(SettingsStore::decodeKey(c.second), c.first) << c.second.toStdString();
    }
    // The decoder takes any two hex digits, not just the three codes the encoder writes. An
    // incomplete or non-hex sequence is left as it stands, so "ab%4" and "x%zzy" come back
    // unchanged.
    EXPECT_EQ(SettingsStore::decodeKey("%41"), "A");
    EXPECT_EQ(SettingsStore::decodeKey("ab%4"), "ab%4");
    EXPECT_EQ(SettingsStore::decodeKey("x%zzy"), "x%zzy");
    EXPECT_EQ(SettingsStore::decodeKey("%"), "%");
}

TEST_F(SettingsStoreTest, EscapedKeysRoundTripThroughTheIniFile)
{
    // Without escaping, the slash in "copy/paste" would make a group "copy" with a key "paste",
    // and childKeys() below would not list the name.
    const QStringList names = {"copy/paste", "50%", "a\\b", "mixed/%\\"};
    for (const QString &name : names)
        store->setValue("General/Custom_hotkeys/" + SettingsStore::encodeKey(name), name);
    store->sync();
    store->replaceSettings(QStringLiteral("Tarvelon"), QStringLiteral("Orbilux"));
    store->beginGroup("General/Custom_hotkeys");
    const QStringList keys = store->childKeys();
    // The group has to be closed again: the store is shared, and later keys would otherwise be
    // taken relative to it.
    store->endGroup();
    QStringList decoded;
    for (const QString &key : keys)
        decoded << SettingsStore::decodeKey(key);
    // Both lists are sorted because the order of the keys in the store need not be that of names.
    decoded.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(decoded, expected);
}

// The keys under Odd cannot serve as element names: one starts with a digit, one with the reserved
// "xml", one contains a blank. They are written under a fixed element with the real name in an
// attribute, and reading restores them.
TEST_F(SettingsStoreTest, XmlRoundTrip)
{
    store->setValue("A/B", 1);
    store->setValue("A/C", 2);
    store->setValue("Odd/1st", QStringLiteral("digit"));
    store->setValue("Odd/xmlThing", QStringLiteral("reserved"));
    store->setValue("Odd/with blank", QStringLiteral("blank"));

    const QString file = QDir::current().filePath("settings.xml");
    ASSERT_TRUE(store->writeXml(file));

    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(in.readAll());
    // Groups become nested elements, indented by two spaces for each level.
    EXPECT_TRUE(text.contains("<A>\n    <B>1</B>\n    <C>2</C>\n  </A>")) << text.toStdString();
    EXPECT_TRUE(text.contains("<Name_in_attribute Real_name=\"1st\">digit</Name_in_attribute>"));
    EXPECT_TRUE(text.contains("<Name_in_attribute Real_name=\"xmlThing\">reserved</Name_in_attribute>"));
    EXPECT_TRUE(text.contains("<Name_in_attribute Real_name=\"with blank\">blank</Name_in_attribute>"));
    EXPECT_FALSE(text.contains("Skin_name")) << "defaults alone are not exported";

    QMap<QString, QVariant> values;
    ASSERT_TRUE(SettingsStore::readXml(file, values));
    // The file holds text only, so the int 1 comes back as the string "1".
    EXPECT_EQ(values.value("A/B"), QVariant(QStringLiteral("1")));
    EXPECT_EQ(values.value("A/C"), QVariant(QStringLiteral("2")));
    EXPECT_EQ(values.value("Odd/1st").toString(), "digit");
    EXPECT_EQ(values.value("Odd/with blank").toString(), "blank");
}

// The file closes C with the tag of A. B was complete by then and stays in the map, so a caller
// must look at the return value and not at whether the map is empty.
TEST(SettingsXml, MalformedFileKeepsWhatWasReadAndFails)
{
    const QString file = QDir::current().filePath("broken.xml");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("<?xml version=\"1.0\"?><Settings><A><B>1</B><C>2</A></Settings>");
    out.close();
    QMap<QString, QVariant> values;
    EXPECT_FALSE(SettingsStore::readXml(file, values));
    EXPECT_EQ(values.value("A/B").toString(), "1");
    // A missing file is reported in the same way as a malformed one.
    EXPECT_FALSE(SettingsStore::readXml(QDir::current().filePath("missing.xml"), values));
}

TEST(SettingsXml, NestingBeyondTheLimitIsRefusedWithoutQuadraticWork)
{
    const QString file = QDir::current().filePath("deep-settings.xml");
    // Writes elements nested one inside the other, each with the text "x" before its child. The
    // file is closed when the function returns, so it can be read at once.
    const auto write = [&](int levels) {
        QFile out(file);
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && out.write("<Settings>" + QByteArray("<a>x").repeated(levels)
                         + QByteArray("</a>").repeated(levels) + "</Settings>")
            > 0;
    };
    // The root and 255 levels below it are read, each level's key the path to it.
    ASSERT_TRUE(write(255));
    QMap<QString, QVariant> values;
    ASSERT_TRUE(SettingsStore::readXml(file, values));
    EXPECT_EQ(values.size(), 255);
    // The key of the deepest level: "a/" 255 times is 510 characters, and without the last slash
    // 509.
    EXPECT_EQ(values.value(QString("a/").repeated(255).chopped(1)).toString(), "x");

    // 10000 levels (80 KB) once took seconds and hundreds of megabytes.
    ASSERT_TRUE(write(10000));
    // Cleared so that the count below comes from this read and not from the one before.
    values.clear();
    EXPECT_FALSE(SettingsStore::readXml(file, values));
    // Reading stops at the same depth as the accepted file reached, so the same 255 values are
    // there although the result is false.
    EXPECT_EQ(values.size(), 255) << "what was read before stays, as for any malformed file";
}

// Qt's streaming reader takes time by the square of an element's attributes:
// an element with more than a settings file holds is refused before it reads.
TEST_F(SettingsStoreTest, WideSettingsXmlElementIsRefusedBeforeReading)
{
    const QString file = QDir::current().filePath("wide-settings.xml");
    QByteArray wide = "<Settings><A>1</A>\n<B";
    for (int i = 0; i < 1000; ++i)
        wide += " a" + QByteArray::number(i) + "=\"1\"";
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(wide + ">2</B></Settings>");
    out.close();
    TestLog log;
    QMap<QString, QVariant> values;
    EXPECT_FALSE(SettingsStore::readXml(file, values));
    // Not even A is returned, in contrast to a malformed file: the refusal comes before any value
    // is read.
    EXPECT_TRUE(values.isEmpty());
    EXPECT_EQ(log.linesContaining(QStringLiteral(
                  "WARN : SettingsStore::readXml() - too many attributes on one element at line 2")).size(),
              1)
        << qPrintable(log.lines().join('\n'));
}

// Checks positions as well as contents, so inserting an entry before "MR" or at either end of a
// list fails here.
TEST(ConstantLists, ValuesAndOrder)
{
    EXPECT_EQ(Constants::bodyPartList().size(), 31);
    EXPECT_EQ(Constants::bodyPartList().first(), QString());
    EXPECT_EQ(Constants::bodyPartList().last(), "VERTEBRAL SPINE");
    EXPECT_EQ(Constants::modalityList().size(), 16);
    EXPECT_EQ(Constants::modalityList().first(), QString());
    EXPECT_EQ(Constants::modalityList().at(7), "MR");
    EXPECT_EQ(Constants::nonImageModalities(), QStringList({"KO", "PS", "SR"}));
    EXPECT_EQ(Constants::cineSpeedList(), QList<int>({5, 10, 20, 25}));

    const QRegularExpression &date = Constants::dateFilterPattern();
    // Accepts a match only if it covers the whole text, since a pattern without anchors could also
    // match a part of it.
    auto whole = [&](const QString &s) {
        const QRegularExpressionMatch m = date.match(s);
        return m.hasMatch() && m.capturedStart() == 0 && m.capturedLength() == s.size();
    };
    EXPECT_TRUE(whole("2024-03-15"));
    EXPECT_TRUE(whole("2024-**-**"));
    // A star can stand for a single digit, so "3*" is a valid day. The number of places is fixed,
    // which is why "2024-3-15" fails.
    EXPECT_TRUE(whole("****-12-3*"));
    EXPECT_FALSE(whole("2024-3-15"));
    EXPECT_FALSE(whole("2024-03-5"));
}

} // namespace

// A form that stores the choice it opens with on every opening must not have
// the file rewritten (and flushed to disk) each time.
TEST_F(SettingsStoreTest, StoringTheHeldValueAgainLeavesTheFileAlone)
{
    const QString file = QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tarvelon"),
                                   QStringLiteral("Orbilux"))
                                 .fileName();
    // The file is written anew and renamed into place: a new inode per write.
    auto inode = [&file] {
        struct stat info {};
        // Zero stands for a file that cannot be examined; the assertion after the first write
        // rules that out.
        return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    store->setValue(QStringLiteral("Miscellaneous/Series_sort_key"), QStringLiteral("SeriesTime"));
    store->sync();
    const ino_t written = inode();
    ASSERT_NE(written, ino_t(0));

    store->setValue(QStringLiteral("Miscellaneous/Series_sort_key"), QStringLiteral("SeriesTime"));
    store->sync();
    // The same inode means that sync() found nothing to write.
    EXPECT_EQ(inode(), written);

    store->setValue(QStringLiteral("Miscellaneous/Series_sort_key"), QStringLiteral("SeriesName"));
    store->sync();
    // The counterpart: a changed value does lead to a new file, so the check above is able to
    // notice a write.
    EXPECT_NE(inode(), written);
    EXPECT_EQ(store->value(QStringLiteral("Miscellaneous/Series_sort_key")).toString(), QStringLiteral("SeriesName"));
    EXPECT_EQ(QSettings(file, QSettings::NativeFormat).value(QStringLiteral("Miscellaneous/Series_sort_key")).toString(),
              QStringLiteral("SeriesName"));

    // A value that only converts to the one held is still stored.
    store->setValue(QStringLiteral("Test/Ratio"), 1.5);
    // As a number "1.50" equals 1.5, so a test for sameness that converts would drop this call and
    // keep the double. The stored type must become a string.
    store->setValue(QStringLiteral("Test/Ratio"), QStringLiteral("1.50"));
    EXPECT_EQ(store->value(QStringLiteral("Test/Ratio")), QVariant(QStringLiteral("1.50")));
    EXPECT_EQ(store->value(QStringLiteral("Test/Ratio")).userType(), int(QMetaType::QString));
}

// A settings file that cannot be written (a folder in its place: root writes
// read-only files) fails every sync, with one ERROR line and one report.
TEST_F(SettingsStoreTest, AnUnwritableFileFailsTheSyncAndIsReportedOnce)
{
    TestLog log;
    // First a sync that works, to show that success leaves no report behind.
    store->setValue("General/Log_level", 2);
    EXPECT_TRUE(store->sync());
    EXPECT_FALSE(store->takeWriteFailureReport());

    // A file name of its own, so the program's settings file is not touched. TearDown() switches
    // back.
    store->replaceSettings(QStringLiteral("Tarvelon"), QStringLiteral("Unwritable"));
    const QString path = store->fileName();
    // Creates a folder at the very path where the settings file would go.
    ASSERT_TRUE(QDir().mkpath(path));
    store->setValue("General/Log_level", 3);
    EXPECT_FALSE(store->sync());
    // A different value, so that the second sync has something new to write and fails afresh.
    store->setValue("General/Log_level", 4);
    EXPECT_FALSE(store->sync());
    EXPECT_EQ(log.linesContaining(QStringLiteral("ERROR : SettingsStore::sync() - cannot write the settings to ")
                                  + path).size(),
              1)
        << qPrintable(log.lines().join('\n'));
    // Taking the report also clears it: two failed syncs give one true answer, and the next call
    // gives false.
    EXPECT_TRUE(store->takeWriteFailureReport());
    EXPECT_FALSE(store->takeWriteFailureReport());
    // Removes the folder, which would otherwise stay in the profile after the test.
    EXPECT_TRUE(QDir(path).removeRecursively());
}

