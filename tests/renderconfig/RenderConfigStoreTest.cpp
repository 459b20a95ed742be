/*
 * Checks how RenderConfigStore numbers configurations and groups, loads them from XML and saves
 * them again. The small helpers turn a configuration into lines of text, so one comparison covers
 * many fields and a failure prints readable differences. A load puts six built-in configurations
 * at ids 0 to 5 and one built-in group at id 0, so what the fixture adds starts at configuration 6
 * and group 1. Many tests use plain file names and so need a writable working folder. Where a
 * whole log is compared, the LogCapture is made just before the calls whose messages count.
 */
#include "LogCapture.h"
#include "RenderConfigStore.h"
#include "ScratchDisk.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>
#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The macro must expand to a string literal, because it is joined to the path by literal
// concatenation.
const QString kFixture = QStringLiteral(ORBILUX_RENDERCONFIG_TEST_DIR "/data/presets_fixture.xml");
// Listed in id order: expectOnlyBuiltIns uses the id as the index.
const QStringList kBuiltInNames = {"[WL]Grey level",  "[WL]Grey level (inverse)", "[WL]Grey sigmoid",
                                   "[WL]Spectrum",    "[WL]Spectrum(cubic)",      "[WL]Spectrum 2D"};

QByteArray readAll(const QString &fileName)
{
    QFile file(fileName);
    // A file that can't be opened reads the same as an empty one, so comparing with non-empty
    // bytes also fails when the file is missing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &fileName, const QByteArray &bytes)
{
    QFile file(fileName);
    // Truncate drops earlier contents, so tests can write the same name repeatedly; a short write
    // counts as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Gives density, opacity, the three colour parts, then ambient, diffuse and specular. As text, a
// NaN equals another NaN, which lets the tests compare unset numbers.
QString pointText(const ChartPoint &p)
{
    return QStringList({p.density.toString(), p.opacity.toString(), p.r.toString(), p.g.toString(),
                        p.b.toString(), p.ambient.toString(), p.diffuse.toString(), p.specular.toString()})
        .join(' ');
}

// Writes charts with their points, then lights, then one shininess line. Callers rely on this
// order and on one line per item: LoadsTheFixture skips the charts by counting lines.
QStringList functionText(const TransferFunction &function)
{
    QStringList lines;
    for (const RenderConfigChart &chart : function.charts) {
        lines << "chart " + chart.name;
        for (const ChartPoint &p : chart.points)
            lines << "  " + pointText(p);
    }
    for (const RenderLight &l : function.lights) {
        // Colour comes before position: "light Key on 1 0.5 0 0 -1 2" has colour 1 0.5 0 and
        // position 0 -1 2.
        lines << QStringList({"light", l.name, l.enabled ? "on" : "off", l.r.toString(), l.g.toString(),
                              l.b.toString(), l.x.toString(), l.y.toString(), l.z.toString()})
                     .join(' ');
    }
    lines << "shiny " + function.shininess.toString();
    return lines;
}

// Everything the file keeps of a configuration.
QStringList configText(const RenderConfig &config)
{
    // The marked flag and the enabled state of charts are left out on purpose, since a reload does
    // not bring them back.
    QStringList lines = {QStringLiteral("%1 type %2 mode %3 origin %4 key %5 tags %6")
                             .arg(config.name())
                             .arg(config.type())
                             .arg(config.mode())
                             .arg(config.origin())
                             .arg(config.defaultHotkey(), config.tags().join(','))};
    lines << functionText(config.currentTransferFunction());
    // Separates the two functions, so a chart that slips from the current one into the default one
    // still shows as a difference.
    lines << "default";
    lines << functionText(config.defaultTransferFunction());
    return lines;
}

// Describes the store after a load that added nothing, whether the file was refused or held no
// presets. Ids map to hot keys by one: id 0 has Shift+F1, id 5 has Shift+F6.
void expectOnlyBuiltIns(RenderConfigStore &store)
{
    EXPECT_EQ(store.configIds(), QList<int>({0, 1, 2, 3, 4, 5}));
    for (int id = 0; id < 6; ++id) {
        EXPECT_EQ(store.config(id).name(), kBuiltInNames[id]);
        EXPECT_EQ(store.config(id).defaultHotkey(), QStringLiteral("Shift+F%1").arg(id + 1));
        EXPECT_EQ(store.config(id).origin(), RenderConfig::BuiltInOrigin);
    }
    // A failed ASSERT leaves only this helper, not the calling test; here it keeps the group
    // checks from reading a placeholder.
    ASSERT_EQ(store.groupIds(), QList<int>({0}));
    EXPECT_EQ(store.group(0).name(), "WL");
    EXPECT_EQ(store.group(0).origin(), RenderConfig::BuiltInOrigin);
}

} // namespace

TEST(RenderConfigStoreTest, IdsAndPlaceholders)
{
    // A store that has not loaded anything is empty, without even the built-ins, so the first id
    // handed out is 0.
    RenderConfigStore store;
    RenderConfig a;
    a.setName("A");
    EXPECT_EQ(store.addConfig(a), 0);
    // The same configuration may be added twice; names need not be unique.
    EXPECT_EQ(store.addConfig(a), 1);
    EXPECT_TRUE(store.removeConfig(1));
    EXPECT_FALSE(store.removeConfig(1));
    EXPECT_EQ(store.addConfig(a), 2) << "ids are never reused";
    EXPECT_EQ(store.configIds(), QList<int>({0, 2}));
    EXPECT_EQ(store.configCount(), 2);
    // Setting a removed id is refused rather than bringing the entry back.
    EXPECT_FALSE(store.setConfig(1, a));

    // Changes through an unknown id never reach anyone.
    store.config(7).setName("Changed");
    store.config(7).addChart(RenderConfigChart());
    // This is a fresh lookup after the rename above. A shared placeholder that was not reset
    // between calls would show "Changed" here.
    EXPECT_TRUE(store.config(7).name().isEmpty());
    EXPECT_TRUE(store.config(7).chartNames().isEmpty());
    EXPECT_TRUE(store.config(7).marked());
    // Looking up an unknown id must not create an entry, even after the placeholder was written
    // to.
    EXPECT_FALSE(store.containsConfig(7));
    store.group(3).setName("Changed");
    EXPECT_TRUE(store.group(3).name().isEmpty());
    EXPECT_EQ(store.group(3).origin(), RenderConfig::DefaultOrigin);

    store.config(0).setName("Edited");
    EXPECT_EQ(store.configs().first().name(), "Edited") << "known ids are edited in place";

    RenderConfig windowConfig;
    windowConfig.setType(RenderConfig::WindowType);
    windowConfig.setTags({"Lung"});
    EXPECT_EQ(store.findGroup(windowConfig), -1);
    store.addGroup(RenderConfigGroup("Absolute", {}));
    RenderConfigGroup lungs("Lungs", {"lung"});
    lungs.setType(RenderConfig::WindowType);
    store.addGroup(lungs);
    store.addGroup(RenderConfigGroup("All", {}));
    // Group 1 matches although its tag is "lung" and the configuration has "Lung", so case does
    // not count. Group 0 comes earlier and requires no tags, yet is passed over because its type
    // is not the window type.
    EXPECT_EQ(store.findGroup(windowConfig), 1);
    EXPECT_TRUE(store.removeGroup(1));
    // Group 2 also requires no tags and still does not match, so an empty tag list does not make
    // up for a different type.
    EXPECT_EQ(store.findGroup(windowConfig), -1);
    EXPECT_EQ(store.groupIds(), QList<int>({0, 2}));
}

TEST(RenderConfigStoreTest, MissingEmptyAndBrokenFiles)
{
    {
        // Other tests of the program write this file in the same folder.
        QFile::remove("hx_config.xml");
        LogCapture log;
        RenderConfigStore store;
        EXPECT_FALSE(store.load("hx_config.xml"));
        expectOnlyBuiltIns(store);
        EXPECT_EQ(log.lines(), QStringList({"ERROR Can't open file: hx_config.xml"}));
    }
    {
        LogCapture log;
        ASSERT_TRUE(writeAll("other-root.xml", "<?xml version=\"1.0\"?>\n<something/>\n"));
        RenderConfigStore store;
        // A well-formed file with a foreign root is no error: the load succeeds, adds nothing and
        // logs nothing.
        EXPECT_TRUE(store.load("other-root.xml"));
        expectOnlyBuiltIns(store);
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
    }
    // The first input is the fixture cut off after 700 bytes; the second is an empty file, which
    // opens but has no root element.
    for (const QByteArray &broken : {readAll(kFixture).left(700), QByteArray()}) {
        LogCapture log;
        ASSERT_TRUE(writeAll("broken.xml", broken));
        RenderConfigStore store;
        EXPECT_FALSE(store.load("broken.xml"));
        // Nothing read ahead of the error may stay in the store.
        expectOnlyBuiltIns(store);
        const QStringList lines = log.lines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("ERROR Can't parse dicom render settings. ")) << lines[0].toStdString();
        // The message ends in line and column; the parser's wording in between is left open.
        EXPECT_TRUE(QRegularExpression(" at \\d+:\\d+$").match(lines[0]).hasMatch()) << lines[0].toStdString();
    }
}

TEST(RenderConfigStoreTest, DeepNestingIsRefusedBeforeTheDomIsBuilt)
{
    // Tens of thousands of levels once overflowed the stack inside Qt's DOM
    // parser; the load runs in a child so that a regression fails this test only.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The last three stop Qt's streaming reader at once, but not its DOM
    // parser, which then went down all the levels.
    const QByteArray deepFiles[] = {
        "<configs>" + QByteArray("<a>").repeated(25000),
        "<p:configs>" + QByteArray("<p:a>").repeated(25000) + QByteArray("</p:a>").repeated(25000) + "</p:configs>",
        "<configs x=\"1\" x=\"2\">" + QByteArray("<a>").repeated(25000) + QByteArray("</a>").repeated(25000)
            + "</configs>",
        "<?xml version=\"1.1\"?><configs>" + QByteArray("<a>").repeated(25000) + QByteArray("</a>").repeated(25000)
            + "</configs>",
    };
    // The last three files have an undeclared prefix, a repeated attribute and XML version 1.1. In
    // the threadsafe style the child runs the test body again up to its own EXPECT_EXIT, so
    // deep.xml then holds that round's file.
    for (const QByteArray &deep : deepFiles) {
        ASSERT_TRUE(writeAll("deep.xml", deep));
        // The exit code is 0 when the load is refused and 1 when it is accepted. A stack overflow
        // ends the child by a signal, which ExitedWithCode does not match. std::_Exit skips
        // destructors and exit handlers, so nothing but the load decides the result.
        EXPECT_EXIT(
            {
                RenderConfigStore store;
                std::_Exit(store.load("deep.xml") ? 1 : 0);
            },
            ::testing::ExitedWithCode(0), "")
            << deep.left(40).toStdString();
    }

    LogCapture log;
    RenderConfigStore store;
    EXPECT_FALSE(store.load("deep.xml"));
    expectOnlyBuiltIns(store);
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(QRegularExpression("^ERROR Can't parse dicom render settings. elements nested too "
                                   "deeply at 1:\\d+$")
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();

    // Qt's parsers take time by the square of an element's attributes: an
    // element with more than any presets file holds is refused likewise.
    QByteArray wide = "<configs>\n<config";
    // The names a0 to a999 all differ, so the element is well-formed and only its size can get it
    // refused.
    for (int i = 0; i < 1000; ++i)
        wide += " a" + QByteArray::number(i) + "=\"1\"";
    ASSERT_TRUE(writeAll("wide.xml", wide + "/></configs>"));
    RenderConfigStore wideStore;
    EXPECT_FALSE(wideStore.load("wide.xml"));
    expectOnlyBuiltIns(wideStore);
    // The same capture is still running: the first line came from deep.xml, the second from
    // wide.xml.
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_EQ(log.lines().at(1),
              "ERROR Can't parse dicom render settings. too many attributes on one element at 2:0");
}

TEST(RenderConfigStoreTest, LoadsTheFixture)
{
    LogCapture log;
    RenderConfigStore store;
    ASSERT_TRUE(store.load(kFixture));

    EXPECT_EQ(store.configIds(), QList<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const RenderConfig &bones = store.config(6);
    EXPECT_EQ(bones.name(), "Bones CT");
    EXPECT_EQ(bones.type(), RenderConfig::WindowType);
    EXPECT_EQ(bones.mode(), RenderConfig::MipMode);
    EXPECT_EQ(bones.origin(), RenderConfig::DefaultOrigin);
    EXPECT_EQ(bones.defaultHotkey(), "Shift+F9");
    EXPECT_EQ(bones.tags(), QStringList({"CT", "Bone"}));
    EXPECT_FALSE(bones.marked());
    EXPECT_EQ(bones.chartNames(), QStringList({"Main", "Soft"}));
    const QVector<ChartPoint> main = bones.chartPointsCopy("Main");
    ASSERT_EQ(main.size(), 2);
    EXPECT_EQ(pointText(main[0]), "16.666 0.5 255 10 0 0.2 0.3 0.4");
    EXPECT_EQ(pointText(main[1]), "100 1 0 0 0 1 1 1") << "defaults of a point element";
    const QVector<ChartPoint> soft = bones.chartPointsCopy("Soft");
    ASSERT_EQ(soft.size(), 2) << "the first chart of a name wins, any child element is a point";
    EXPECT_EQ(soft[1].density.toString(), "50");
    EXPECT_TRUE(bones.isChartEnabled("Soft"));
    const TransferFunction &current = bones.currentTransferFunction();
    ASSERT_EQ(current.lights.size(), 2);
    // Skips two charts of one heading and two points each, 2 * 3 = 6 lines, to reach the lights.
    EXPECT_EQ(functionText(current).mid(6),
              QStringList({"light Key on 1 0.5 0 0 -1 2", "light Fill off NaN NaN NaN 1 1 1", "shiny 10"}));
    // The default section is kept apart from the current function, with its own chart and its own
    // shininess of 3.5 against 10.
    EXPECT_EQ(functionText(bones.defaultTransferFunction()),
              QStringList({"chart Main", "  -1024 0.25 0 0 0 1 1 1", "shiny 3.5"}));

    const RenderConfig &plain = store.config(7);
    EXPECT_EQ(plain.type(), RenderConfig::AbsoluteType);
    EXPECT_EQ(plain.mode(), RenderConfig::UnknownMode);
    // The density "1e3" and the opacity "abc" are both rejected, as the log checks below show.
    // Each becomes NaN instead of 0, and the configuration still loads.
    EXPECT_EQ(pointText(plain.chartPointsCopy("Main").first()), "NaN NaN 12 0 0 1 1 1");

    const RenderConfig &bare = store.config(8);
    EXPECT_TRUE(bare.marked()) << "no child element at all";
    EXPECT_EQ(bare.origin(), RenderConfig::CustomOrigin);
    EXPECT_EQ(bare.shininess(), FixedDecimal(0, 3));

    const RenderConfig &fluoro = store.config(9);
    EXPECT_EQ(fluoro.type(), RenderConfig::AbsoluteType);
    EXPECT_EQ(fluoro.mode(), RenderConfig::FluoroscopyMode);
    EXPECT_FALSE(fluoro.marked());
    EXPECT_EQ(fluoro.shininess(), FixedDecimal(2, 3));

    ASSERT_EQ(store.groupIds(), QList<int>({0, 1, 2}));
    EXPECT_EQ(store.group(1).name(), "Head");
    EXPECT_EQ(store.group(1).requiredTags(), QStringList({"CT", "Head"}));
    EXPECT_EQ(store.group(1).origin(), RenderConfig::DefaultOrigin);
    // A group read from a file comes out as absolute; the save test sets another type and sees it
    // lost.
    EXPECT_EQ(store.group(1).type(), RenderConfig::AbsoluteType);
    EXPECT_EQ(store.group(2).name(), "Incomplete");
    EXPECT_EQ(store.group(2).origin(), RenderConfig::CustomOrigin);

    const QStringList lines = log.lines();
    EXPECT_EQ(lines.filter("ERROR").size(), 0);
    EXPECT_EQ(lines.filter("WARN Chart with the name Soft already exists").size(), 1);
    EXPECT_EQ(lines.filter("WARN Chart with the name Main already exists").size(), 1);
    const QStringList unknown = lines.filter("Unknown elements");
    // Unknown elements are gathered into one message that names them together.
    ASSERT_EQ(unknown.size(), 1);
    EXPECT_TRUE(unknown[0].endsWith(": palette, sparkle")) << unknown[0].toStdString();
    const QStringList numbers = lines.filter("Not a number");
    // Only the two bad texts are reported; the NaN colours of the "Fill" light cause no message.
    ASSERT_EQ(numbers.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(numbers[0].contains("config \"Plain\", chart \"Main\", attribute \"density\" = \"1e3\""))
        << numbers[0].toStdString();
    EXPECT_TRUE(numbers[1].contains("attribute \"opacity\" = \"abc\"")) << numbers[1].toStdString();
}

TEST(RenderConfigStoreTest, SaveThenLoadKeepsWhatTheFileHolds)
{
    RenderConfigStore store;
    ASSERT_TRUE(store.load(kFixture));
    // This and the next line change things the file does not hold, so the checks after the reload
    // can show them going back to their defaults.
    store.config(6).setChartEnabled("Soft", false);
    store.group(1).setType(RenderConfig::WindowType);
    ASSERT_TRUE(store.save("saved.xml"));

    // Capturing starts after the fixture was loaded, because that load logs "Not a number" itself.
    LogCapture log;
    RenderConfigStore reloaded;
    ASSERT_TRUE(reloaded.load("saved.xml"));
    EXPECT_TRUE(log.lines().filter("ERROR").isEmpty());
    EXPECT_TRUE(log.lines().filter("Not a number").isEmpty()) << "NaN is written as NaN";
    ASSERT_EQ(reloaded.configIds(), store.configIds());
    for (int id : store.configIds())
        EXPECT_EQ(configText(reloaded.config(id)), configText(store.config(id))) << "id " << id;

    // What the file does not keep.
    EXPECT_TRUE(reloaded.config(6).isChartEnabled("Soft"));
    EXPECT_TRUE(store.config(8).marked());
    // "Bare" was marked because it had no child element. The saved form has an open tag with
    // contents, so it reads back unmarked.
    EXPECT_FALSE(reloaded.config(8).marked());
    EXPECT_EQ(reloaded.group(1).type(), RenderConfig::AbsoluteType);
    EXPECT_EQ(reloaded.group(1).requiredTags(), store.group(1).requiredTags());
    EXPECT_EQ(reloaded.groupIds(), store.groupIds());

    const QString text = QString::fromUtf8(readAll("saved.xml"));
    // Comparing raw text pins the indentation and the order of attributes, which a parsed document
    // would not show.
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<voxelmodel>\n  <config "));
    EXPECT_TRUE(text.contains(
        "<config name=\"Bones CT\" type=\"window\" mode=\"MIP\" origin=\"default\" default_hotkey=\"Shift+F9\">"));
    EXPECT_TRUE(text.contains("<config name=\"Bare\" type=\"absolute\" mode=\"Unknown\" origin=\"custom\">"));
    EXPECT_TRUE(text.contains("<color density=\"16.666\" opacity=\"0.5\" r=\"255\" g=\"10\" b=\"0\" "
                              "ambient=\"0.2\" diffuse=\"0.3\" specular=\"0.4\"/>"));
    EXPECT_TRUE(text.contains("<light name=\"Fill\" enabled=\"false\" r=\"NaN\" g=\"NaN\" b=\"NaN\" x=\"1\" y=\"1\" z=\"1\"/>"));
    EXPECT_TRUE(text.contains("<group name=\"Head\" origin=\"default\">\n    <require>CT</require>"));
    EXPECT_FALSE(text.contains("[WL]")) << "built-in presets are never written";
    EXPECT_FALSE(text.contains("name=\"WL\""));
}

TEST(RenderConfigStoreTest, BuiltInsOnlyWriteAnEmptyModel)
{
    RenderConfigStore store;
    // The load fails, but it is what puts the built-ins into the store; without it, an empty
    // result would prove nothing.
    store.load("absent.xml");
    ASSERT_TRUE(store.save("empty.xml"));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(readAll("empty.xml")));
    EXPECT_EQ(document.documentElement().tagName(), "voxelmodel");
    EXPECT_FALSE(document.documentElement().hasChildNodes());
}

TEST(RenderConfigStoreTest, SaveKeepsTheOldFileAsBackup)
{
    RenderConfigStore store;
    store.load(kFixture);
    ASSERT_TRUE(writeAll("presets.xml", "previous contents"));
    // An older backup must give way. QFile::rename does not replace an existing file, so a save
    // that relies on it has to remove this one first.
    ASSERT_TRUE(writeAll("presets.xml.bak", "stale backup"));
    ASSERT_TRUE(store.save("presets.xml"));
    EXPECT_EQ(readAll("presets.xml.bak"), QByteArray("previous contents"));
    const QByteArray first = readAll("presets.xml");
    EXPECT_TRUE(first.contains("Bones CT"));

    store.removeConfig(6);
    ASSERT_TRUE(store.save("presets.xml"));
    // Only one generation is kept: the second save's backup is the first save's output, and
    // "previous contents" is gone.
    EXPECT_EQ(readAll("presets.xml.bak"), first);
    EXPECT_FALSE(readAll("presets.xml").contains("Bones CT"));
}

TEST(RenderConfigStoreTest, UnwritableTargetLeavesTheOldFile)
{
    QTemporaryDir folder(QDir::tempPath() + "/orbilux-unwritable-XXXXXX");
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath("hx_config.xml");
    ASSERT_TRUE(writeAll(target, "<voxelmodel><config name=\"Kept\"/></voxelmodel>"));
    // Readable and searchable by everyone, writable by nobody but its owner.
    ASSERT_EQ(chmod(QFile::encodeName(folder.path()).constData(), geteuid() == 0 ? 0755 : 0555), 0);

    RenderConfigStore store;
    // Loaded before the capture starts, as the fixture logs warnings, and before the change of
    // user, who may not be able to read it.
    store.load(kFixture);
    LogCapture log;
    // Starts as true so that the check below passes only if save itself reports failure.
    bool saved = true;
    {
        // Root passes every permission check; save as an unprivileged user.
        const bool root = geteuid() == 0;
        // For root the folder has mode 0755, and uid 65534 gets only read and search rights as
        // another user. Otherwise the folder has mode 0555, which takes the write right from its
        // owner too.
        ASSERT_TRUE(!root || seteuid(65534) == 0);
        saved = store.save(target);
        // Root has to be restored before the folder's mode is changed back.
        ASSERT_TRUE(!root || seteuid(0) == 0);
    }
    // The owner needs the write right again, or QTemporaryDir could not delete the file inside.
    chmod(QFile::encodeName(folder.path()).constData(), 0700);

    EXPECT_FALSE(saved);
    EXPECT_EQ(readAll(target), QByteArray("<voxelmodel><config name=\"Kept\"/></voxelmodel>"));
    // Neither a temporary file nor a backup may be left behind.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList({"hx_config.xml"}));
    EXPECT_EQ(log.lines(), QStringList({"ERROR Can't save dicom render settings to file: " + target}));
}

// On a full disk the last buffered write fails only when flushed: the save
// is refused and the old presets file stays, not replaced by a short one.
TEST(RenderConfigStoreTest, AFullDiskLeavesTheOldFile)
{
    QTemporaryDir folder;
    const QString target = folder.filePath("hx_config.xml");
    const QByteArray old("<voxelmodel><config name=\"Kept\"/></voxelmodel>");
    RenderConfigStore store;
    store.load(kFixture);
    // The disk holds 1 << 20 bytes, 1 MiB. The body reports by number: 10 for a failed set-up, 20
    // for a save that claimed success, 21 for a changed old file, 22 for a wrong count of files.
    const int result = ScratchDisk::runOnTmpfs(folder.path(), 1 << 20, [&] {
        // The old file must be written first, while there is still room for it.
        if (!writeAll(target, old) || !ScratchDisk::fillDisk(folder.path(), 0))
            return 10;
        if (store.save(target))
            return 20;
        if (readAll(target) != old)
            return 21;
        // Two files are expected, the presets and the one that fills the disk; hidden ones count
        // too, so a leftover temporary file would show.
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size() == 2 ? 0 : 22;
    });
    if (result == ScratchDisk::kUnavailable)
        GTEST_SKIP() << "no tmpfs could be mounted (needs root and mount namespaces)";
    EXPECT_EQ(result, 0);
}

// A configuration's tags are read once each, compared without case, in the
// order of the file, those of its default section among them; a file of
// tens of thousands keeps them all.
TEST(RenderConfigStoreTest, TagsAreReadOnceEachInTheirOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        QByteArray tags;
        QStringList expected;
    };
    QByteArray many;
    QStringList manyExpected;
    // Makes 40000 tags in the order T0, t0, T1, t1; each lower-case one repeats the one before it,
    // so 20000 remain in their first spelling.
    for (int i = 0; i < 20000; ++i) {
        many += "<tag value=\"T" + QByteArray::number(i) + "\"/><tag value=\"t" + QByteArray::number(i) + "\"/>";
        manyExpected << QStringLiteral("T%1").arg(i);
    }
    // In the first case "ct", "BONE" and "mr" repeat earlier tags and the empty value is skipped.
    // "MR" comes from the default section and keeps its place before "PET". In the second case the
    // default section comes first, so its "A" wins over the later "a".
    const Case cases[] = {
        {"<tag value=\"CT\"/><tag value=\"ct\"/><tag value=\"Bone\"/><tag value=\"\"/>"
         "<default><tag value=\"BONE\"/><tag value=\"MR\"/></default><tag value=\"mr\"/><tag value=\"PET\"/>",
         {"CT", "Bone", "MR", "PET"}},
        {"<default><tag value=\"A\"/></default><tag value=\"a\"/><tag value=\"B\"/>", {"A", "B"}},
        {"<tag/>", {}},
        {many, manyExpected},
    };
    for (const Case &c : cases) {
        // Three tags are enough to tell the cases apart and keep the trace short for the one with
        // 20000.
        SCOPED_TRACE(c.expected.mid(0, 3).join(',').toStdString());
        const QString file = dir.filePath(QStringLiteral("tags.xml"));
        ASSERT_TRUE(writeAll(file, "<?xml version=\"1.0\"?>\n<voxelmodel><config name=\"Tagged\" type=\"window\">"
                                       + c.tags + "</config></voxelmodel>\n"));
        RenderConfigStore store;
        ASSERT_TRUE(store.load(file));
        const QList<int> ids = store.configIds();
        ASSERT_FALSE(ids.isEmpty());
        // The file's only configuration comes after the built-ins, so it has the last id; the name
        // check below catches landing on a built-in instead.
        const RenderConfig &config = store.config(ids.last());
        ASSERT_EQ(config.name(), QStringLiteral("Tagged"));
        EXPECT_EQ(config.tags(), c.expected);
    }
}
