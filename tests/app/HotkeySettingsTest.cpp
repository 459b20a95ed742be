/*
 * Tests the hotkey registry against a real settings file: the built-in command table, the custom
 * keys laid over it, and the commands that colour tables add. A case adds its configurations
 * first, because loadHotkeys reads the table, the custom keys and the configurations in one go. It
 * then changes keys, calls saveCustomKeys and often fills a second registry to see what a restart
 * would read. SettingsStore and RenderConfigManager are shared by the whole process, so the cases
 * rely on the fixture to clear both before and after each one.
 */
#include "TestLog.h"

#include "HotkeySettings.h"
#include "RenderConfigManager.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include <memory>

namespace {

// A comma in the text separates chords, so "Ctrl+K, Ctrl+N" becomes one sequence of two chords,
// not two sequences.
QKeySequence key(const char *text)
{
    return QKeySequence::fromString(QString::fromLatin1(text), QKeySequence::NativeText);
}

// The settings as the INI file on disk holds them, after the store wrote them out.
QMap<QString, QString> storedCustomKeys()
{
    // Changes still pending in the store would be missed by the second QSettings object, so they
    // are flushed first.
    SettingsStore::instance()->sync();
    // Serves only to find the path; the reader below parses that file as INI.
    QSettings file(QSettings::NativeFormat, QSettings::UserScope, "Tarvelon", "Orbilux");
    QSettings reader(file.fileName(), QSettings::IniFormat);
    reader.beginGroup(HotkeySettings::customKeysGroup());
    QMap<QString, QString> result;
    // Only direct children are listed: a key with a raw slash would sit in a subgroup and be
    // missing from the result. QSettings undoes its own INI escaping here, so a percent code in a
    // returned key was put there by the registry.
    for (const QString &child : reader.childKeys())
        result.insert(child, reader.value(child).toString());
    // QMap keeps its keys sorted, which is why the cases compare keys() with alphabetical lists
    // whatever the order of saving.
    return result;
}

// A registry as the program has it after a start: the table filled afresh from the settings.
std::unique_ptr<HotkeySettings> startedRegistry()
{
    // A new object instead of the shared instance, so that keys held in memory by an earlier
    // registry cannot hide something that was not saved.
    auto registry = std::make_unique<HotkeySettings>();
    registry->loadHotkeys();
    return registry;
}

// Clears the two shared objects around each case. Cases that need colour tables call addConfig
// before they fill a registry; without such a call there is no manager and the colour table
// category stays empty.
class HotkeySettingsTest : public ::testing::Test
{
protected:
    // As in the program, the presets file is only read. Every case starts
    // from a profile without custom keys and leaves none behind.
    void SetUp() override
    {
        RenderConfigManager::destroyInstance();
        RenderConfigManager::setSaveEnabled(false);
        // The store on the program's own file, which storedCustomKeys reads:
        // a test run before may have pointed it elsewhere.
        SettingsStore::instance()->replaceSettings(QStringLiteral("Tarvelon"), QStringLiteral("Orbilux"));
        // Has to follow replaceSettings: the removal works on whichever file the store points to
        // at that moment.
        forgetCustomKeys();
    }
    void TearDown() override
    {
        RenderConfigManager::destroyInstance();
        forgetCustomKeys();
    }

    static void forgetCustomKeys()
    {
        // The whole group goes, not a list of known commands, so entries under names that the
        // built-in table lacks are cleared too.
        SettingsStore::instance()->remove(HotkeySettings::customKeysGroup());
        SettingsStore::instance()->sync();
    }

    // The manager starts with the built-in presets; these cases start from
    // configurations of their own.
    static void addConfig(const QString &name, const QString &hotkey = QString())
    {
        // Only the first call in a case creates the manager and empties it; later calls append to
        // what is there. A failing ASSERT_TRUE leaves just this helper, not the case that called
        // it.
        if (!RenderConfigManager::instance()) {
            ASSERT_TRUE(RenderConfigManager::createInstance());
            for (int id : RenderConfigManager::instance()->renderConfigIds())
                RenderConfigManager::instance()->removeRenderConfig(id);
        }
        RenderConfig config;
        config.setName(name);
        config.setDefaultHotkey(hotkey);
        RenderConfigManager::instance()->addRenderConfig(config);
    }
};

TEST_F(HotkeySettingsTest, BuiltInTableOnFreshProfile)
{
    auto hotkeys = startedRegistry();
    EXPECT_EQ(hotkeys->keySequence("exit_application"), QKeySequence(Qt::CTRL + Qt::Key_Q));
    // An empty sequence has two meanings: a known command without a key, as here, or an ID that
    // does not exist, as with no_such_command. The order in commandInfo tells them apart.
    EXPECT_TRUE(hotkeys->keySequence("previous_series").isEmpty());
    EXPECT_TRUE(hotkeys->keySequence("inverse_polygon_cut_tool").isEmpty());
    EXPECT_TRUE(hotkeys->keySequence("no_such_command").isEmpty());
    EXPECT_TRUE(hotkeys->keySequence(QString()).isEmpty());
    EXPECT_EQ(hotkeys->keySequence("remove_overlay"), QKeySequence(Qt::Key_Delete));
    EXPECT_EQ(hotkeys->keySequence("fly_through_camera"), QKeySequence(Qt::Key_Space));
    EXPECT_EQ(hotkeys->keySequence("previous_image"), QKeySequence(Qt::Key_BracketLeft));
    EXPECT_EQ(hotkeys->keySequence("redo"), QKeySequence(Qt::CTRL + Qt::Key_Y));
    EXPECT_EQ(hotkeys->keySequence("wl_headneck"), QKeySequence(Qt::Key_6));

    // The colour table category is listed even though it has no command on a fresh profile, as the
    // count of 0 below shows.
    EXPECT_EQ(hotkeys->categories(),
              (QList<HotkeySettings::Category>{HotkeySettings::General, HotkeySettings::Tools,
                                               HotkeySettings::WindowLevelPresets, HotkeySettings::ColorLookupTables}));
    EXPECT_EQ(hotkeys->categoryName(HotkeySettings::WindowLevelPresets), "W/L presets");
    EXPECT_EQ(hotkeys->categoryName(HotkeySettings::ColorLookupTables), "Color lookup tables");
    EXPECT_TRUE(hotkeys->categoryName(HotkeySettings::Category(3)).isEmpty());

    const struct
    {
        HotkeySettings::Category category;
        int count;
    } categories[] = {{HotkeySettings::General, 1}, {HotkeySettings::Tools, 58},
                      {HotkeySettings::WindowLevelPresets, 6}, {HotkeySettings::ColorLookupTables, 0}};
    for (const auto &c : categories) {
        const QStringList ids = hotkeys->commandIds(c.category);
        EXPECT_EQ(ids.size(), c.count) << c.category;
        // Orders start at 1 in each category and have no gaps, so the 58 tools run from 1 to 58
        // and the six presets from 1 to 6. A command inserted in the middle of the table shifts
        // those behind it.
        for (int i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(hotkeys->commandInfo(ids.at(i)).order, i + 1) << ids.at(i).toStdString();
            EXPECT_EQ(hotkeys->commandInfo(ids.at(i)).category, c.category);
        }
    }
    EXPECT_EQ(hotkeys->commandIds(HotkeySettings::WindowLevelPresets),
              QStringList({"wl_recommended", "wl_bones", "wl_lungs", "wl_brain", "wl_chest", "wl_headneck"}));
    EXPECT_EQ(hotkeys->commandIds(HotkeySettings::Tools).last(), "fly_through_camera");

    // The system's own texts, misspellings included.
    EXPECT_EQ(hotkeys->commandInfo("flip_image_horizontal_tool").description, "Flip image horizonatal");
    EXPECT_EQ(hotkeys->commandInfo("ellipse_tool").description, "Ellipce");
    EXPECT_EQ(hotkeys->commandInfo("roi_ellipce_tool").description, "ROI ellipse");
    EXPECT_EQ(hotkeys->commandInfo("cut_all_exept_object_tool").description, "Cut all exept object");
    EXPECT_EQ(hotkeys->commandInfo("poligonal_ruler_3d_tool").description, "Polygonal ruler 3D");

    // Asking for an unknown ID is allowed and gives a blank record. Its category 0 says little, so
    // order -1 is the mark to test for.
    const HotkeyCommand unknown = hotkeys->commandInfo("no_such_command");
    EXPECT_TRUE(unknown.description.isEmpty());
    EXPECT_EQ(unknown.category, 0);
    EXPECT_EQ(unknown.order, -1);
    // The 58 comes from the tools. Asking for the presets gives 58 as well, although their own
    // orders end at 6, so the result is not a count of the category's commands.
    EXPECT_EQ(hotkeys->maxCommandOrder(), 58);
    EXPECT_EQ(hotkeys->maxCommandOrder(HotkeySettings::WindowLevelPresets), 58);

    // Shared single-letter defaults of 2-D and 3-D tools are no conflict here.
    EXPECT_EQ(hotkeys->keySequence("text_tool"), hotkeys->keySequence("remove_table_tool"));
    // One holder is enough for a sequence to count as used; here two commands share T.
    EXPECT_TRUE(hotkeys->isKeySequenceUsed(key("T")));
    EXPECT_FALSE(hotkeys->isKeySequenceUsed(key("Ctrl+Alt+F12")));
    // A registry that was never loaded has no commands, so not even the empty sequence is in use.
    EXPECT_FALSE(HotkeySettings().isKeySequenceUsed(QKeySequence()));
}

// commandIds has one place per order number. With b_command and c_command both at 1, only
// c_command is listed, and a_command follows because its order is 2, whatever its ID. Orders must
// therefore differ within a category if every command is to show up.
TEST_F(HotkeySettingsTest, SameOrderKeepsIdThatSortsLast)
{
    HotkeySettings hotkeys;
    hotkeys.addCommand("b_command", HotkeyCommand("B", HotkeySettings::Tools, 1), QKeySequence());
    hotkeys.addCommand("c_command", HotkeyCommand("C", HotkeySettings::Tools, 1), QKeySequence());
    hotkeys.addCommand("a_command", HotkeyCommand("A", HotkeySettings::Tools, 2), QKeySequence());
    EXPECT_EQ(hotkeys.commandIds(HotkeySettings::Tools), QStringList({"c_command", "a_command"}));
}

TEST_F(HotkeySettingsTest, CustomKeysThroughTheIniFile)
{
    auto hotkeys = startedRegistry();
    hotkeys->setCustomKeySequence("exit_application", key("Ctrl+Q"));  // equal to the default
    hotkeys->setCustomKeySequence("undo", QKeySequence());             // the user removed the key
    hotkeys->setCustomKeySequence("previous_series", QKeySequence());  // no default, nothing to remove
    hotkeys->setCustomKeySequence("arrow_tool", key("Ctrl+Shift+A"));
    hotkeys->setCustomKeySequence("next_series", key("Ctrl+K, Ctrl+N")); // two chords
    hotkeys->saveCustomKeys();

    // Five calls leave three entries: a key equal to the default and an empty key for a command
    // without a default are not stored.
    const QMap<QString, QString> stored = storedCustomKeys();
    EXPECT_EQ(stored.keys(), QStringList({"arrow_tool", "next_series", "undo"}));
    // The empty text is a real entry meaning that the key was taken away; with no entry the
    // default Ctrl+Z would return. A missing key would also compare equal to "" here, so it is the
    // check of keys() above that proves the entry exists.
    EXPECT_EQ(stored.value("undo"), QString(""));

    auto restarted = startedRegistry();
    EXPECT_EQ(restarted->keySequence("exit_application"), key("Ctrl+Q"));
    EXPECT_TRUE(restarted->keySequence("undo").isEmpty());
    EXPECT_EQ(restarted->defaultKeySequence("undo"), key("Ctrl+Z"));
    EXPECT_EQ(restarted->keySequence("arrow_tool"), key("Ctrl+Shift+A"));
    EXPECT_EQ(restarted->keySequence("next_series"), key("Ctrl+K, Ctrl+N"));

    // Back to the default: the custom entry goes, and the next save drops it.
    restarted->setCustomKeySequence("arrow_tool", key("A"));
    // Writing the present custom keys is not enough for this to pass: the save also has to delete
    // the arrow_tool entry left in the file by the first registry.
    restarted->saveCustomKeys();
    EXPECT_EQ(storedCustomKeys().keys(), QStringList({"next_series", "undo"}));
}

TEST_F(HotkeySettingsTest, RemoveCommandDeletesStoredKeyAtOnce)
{
    auto hotkeys = startedRegistry();
    hotkeys->setCustomKeySequence("dsa_tool", key("Ctrl+D"));
    hotkeys->setCustomKeySequence("labels", key("Ctrl+L"));
    hotkeys->saveCustomKeys();
    ASSERT_TRUE(storedCustomKeys().contains("dsa_tool"));

    hotkeys->removeCommand("dsa_tool");
    // No saveCustomKeys comes in between, so removeCommand itself has to change the store. The
    // path is written out in full, which also pins where the group lies: renaming it would orphan
    // the keys users have saved.
    EXPECT_FALSE(SettingsStore::instance()->contains("General/Custom_hotkeys/dsa_tool"));
    EXPECT_EQ(storedCustomKeys().keys(), QStringList({"labels"}));
    EXPECT_EQ(hotkeys->commandInfo("dsa_tool").order, -1);
    EXPECT_TRUE(hotkeys->keySequence("dsa_tool").isEmpty());
}

TEST_F(HotkeySettingsTest, OddStoredEntriesAreKeptAndSavedBack)
{
    SettingsStore *settings = SettingsStore::instance();
    const QString group = HotkeySettings::customKeysGroup() + "/";
    // These values go in before the registry is filled, since loadHotkeys is what reads them.
    settings->setValue(group + "retired_command", "Ctrl+G");
    settings->setValue(group + "arrow_tool", "Ctrl+Nonsense+++");
    settings->setValue(group + "text_tool", "@@@\x01");
    settings->setValue(group + "ruler_tool", QStringList({"Ctrl+A", "Ctrl+B"})); // a hand-written list

    auto hotkeys = startedRegistry();
    // The custom key is found although no command has this ID; order -1 confirms that the entry
    // did not create one.
    EXPECT_EQ(hotkeys->keySequence("retired_command"), key("Ctrl+G"));
    EXPECT_EQ(hotkeys->commandInfo("retired_command").order, -1);
    // An unquoted comma in an INI value makes QSettings return a list. The registry joins the
    // items again, so "Ctrl+A" and "Ctrl+B" become a sequence of two chords.
    EXPECT_EQ(hotkeys->keySequence("ruler_tool"), key("Ctrl+A, Ctrl+B"));
    // Whatever the parser made of them, the odd texts still count as custom entries.
    EXPECT_NE(hotkeys->keySequence("arrow_tool"), key("A"));
    EXPECT_NE(hotkeys->keySequence("text_tool"), key("T"));

    hotkeys->saveCustomKeys();
    const QMap<QString, QString> stored = storedCustomKeys();
    // All four entries survive a load and a save, so a key for a command that is currently unknown
    // is not lost.
    EXPECT_EQ(stored.keys(), QStringList({"arrow_tool", "retired_command", "ruler_tool", "text_tool"}));
    EXPECT_EQ(stored.value("retired_command"), "Ctrl+G");
}

TEST_F(HotkeySettingsTest, ColourTableNamesRoundTripAsSettingsKeys)
{
    // Each name has a character that is special in a settings key. A slash would open a subgroup,
    // and the percent sign is the registry's own escape character.
    const QStringList names = {"CT/Bones", "MR\\Brain", "50% grey", "%2f literal"};
    for (const QString &name : names)
        addConfig(name);

    auto hotkeys = startedRegistry();
    EXPECT_EQ(hotkeys->commandIds(HotkeySettings::ColorLookupTables), names);
    for (int i = 0; i < names.size(); ++i)
        hotkeys->setCustomKeySequence(names.at(i), QKeySequence(Qt::ALT + Qt::Key_1 + i));
    hotkeys->saveCustomKeys();
    // Slash is stored as %2f, backslash as %5c and percent as %25. Because the percent sign is
    // escaped too, "%2f literal" turns into "%252f literal" and cannot be read back as a slash.
    // The list is in sorted order, not in the order of names.
    EXPECT_EQ(storedCustomKeys().keys(), QStringList({"%252f literal", "50%25 grey", "CT%2fBones", "MR%5cBrain"}));

    auto restarted = startedRegistry();
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(restarted->keySequence(names.at(i)), QKeySequence(Qt::ALT + Qt::Key_1 + i)) << names.at(i).toStdString();

    // Callers pass the plain name; the registry escapes it itself to find the stored entry.
    restarted->removeCommand("CT/Bones");
    EXPECT_FALSE(storedCustomKeys().contains("CT%2fBones"));
}

TEST_F(HotkeySettingsTest, ColourTableDefaultKeyConflicts)
{
    // Must exist before the registry is filled, because the warnings are written during
    // loadHotkeys.
    TestLog log;
    addConfig("[WL]Grey level", "Shift+F1");
    addConfig("Hot iron", "1");
    addConfig("Copy of grey", "Shift+F1");
    addConfig("Plain");

    auto hotkeys = startedRegistry();
    // A refused key does not cost the table its command: all four are listed in the order they
    // were added.
    EXPECT_EQ(hotkeys->commandIds(HotkeySettings::ColorLookupTables),
              QStringList({"[WL]Grey level", "Hot iron", "Copy of grey", "Plain"}));
    EXPECT_EQ(hotkeys->commandInfo("Hot iron").description, "Hot iron");
    EXPECT_EQ(hotkeys->commandInfo("Hot iron").order, 2);
    // The first table to ask for Shift+F1 keeps it, and "Copy of grey" goes without. "Hot iron"
    // loses "1" to the preset wl_recommended, which is in the table already.
    EXPECT_EQ(hotkeys->keySequence("[WL]Grey level"), key("Shift+F1"));
    EXPECT_TRUE(hotkeys->keySequence("Hot iron").isEmpty());
    EXPECT_TRUE(hotkeys->keySequence("Copy of grey").isEmpty());
    EXPECT_TRUE(hotkeys->keySequence("Plain").isEmpty());
    // The manager's own line about the missing presets file aside.
    EXPECT_EQ(log.lines().filter("WARN : "), QStringList({"WARN : Key sequence \"1\" for clut \"Hot iron\" has potential conflicts",
                                        "WARN : Key sequence \"Shift+F1\" for clut \"Copy of grey\" has potential conflicts"}));

    // Once the user moved the preset away from "1", the table gets it.
    hotkeys->setCustomKeySequence("wl_recommended", key("Ctrl+1"));
    hotkeys->saveCustomKeys();
    // Works only if conflicts are judged by the keys in force, custom ones included. With
    // wl_recommended on Ctrl+1, nothing else holds "1" when "Hot iron" asks for it.
    auto restarted = startedRegistry();
    EXPECT_EQ(restarted->keySequence("Hot iron"), key("1"));
    EXPECT_EQ(restarted->keySequence("wl_recommended"), key("Ctrl+1"));
}

TEST_F(HotkeySettingsTest, AddedColourTableComesLastInItsCategory)
{
    addConfig("First");
    addConfig("Second");
    // The shared instance is needed here: the command for a configuration added later appears in
    // this registry without another loadHotkeys.
    HotkeySettings *hotkeys = HotkeySettings::instance();
    hotkeys->loadHotkeys();
    const int before = hotkeys->maxCommandOrder(HotkeySettings::ColorLookupTables);

    int signalled = -1;
    // The lambda refers to locals of this case and stays connected until the manager is destroyed
    // in TearDown, so no configuration may be added after the body returns.
    QObject::connect(RenderConfigManager::instance(), &RenderConfigManager::renderConfigAdded,
                     [&](int id) {
                         signalled = id;
                         // The command exists by the time listeners hear of the configuration.
                         EXPECT_EQ(hotkeys->commandInfo("Added").category, HotkeySettings::ColorLookupTables);
                     });
    RenderConfig config;
    config.setName("Added");
    const int id = RenderConfigManager::instance()->addRenderConfig(config);
    // Ids 0 to 5 went to the built-in presets.
    EXPECT_EQ(id, 8);
    EXPECT_EQ(signalled, 8);
    EXPECT_EQ(hotkeys->commandInfo("Added").order, before + 1);
    EXPECT_EQ(hotkeys->commandIds(HotkeySettings::ColorLookupTables), QStringList({"First", "Second", "Added"}));
    EXPECT_EQ(RenderConfigManager::instance()->renderConfigs().size(), 3);
}

} // namespace
