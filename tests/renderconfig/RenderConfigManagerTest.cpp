/*
 * Exercises the configuration manager through its static instance and checks two outcomes: the
 * data it holds afterwards and the signals it sends on the way. The fixture starts each test
 * without a preset file and with saving off, creates the manager on first use and destroys it at
 * the end. Changes to named configurations are also followed into the hotkey settings, where a
 * command is stored under the configuration's name. The preset file in the current folder is
 * shared state, so a test that needs one has to write it before the manager exists.
 */
#include "HotkeySettings.h"
#include "LogCapture.h"
#include "RenderConfigManager.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMetaMethod>
#include <QSignalSpy>

#include <memory>
#include <vector>

namespace {

// Both sides of a comparison are parsed key sequences, so the spelling of a shortcut does not
// matter. The text goes through fromLatin1, so it has to be plain Latin-1.
QKeySequence key(const char *text)
{
    return QKeySequence::fromString(QString::fromLatin1(text), QKeySequence::NativeText);
}

// Records every signal of the manager by name, in emission order.
class SignalLog
{
public:
    // Starts at methodOffset, which skips the methods inherited from QObject, so destroyed and
    // objectNameChanged are not recorded. Signals sent before the log is built are not seen
    // either.
    explicit SignalLog(RenderConfigManager *manager)
    {
        const QMetaObject *meta = manager->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            m_names.push_back(QString::fromLatin1(method.name()));
            // The "2" is the prefix the SIGNAL macro puts before a signature; the string form of
            // QSignalSpy rejects a signature without it. Name and spy are appended together, so
            // the same index addresses both lists.
            m_spies.push_back(std::make_unique<QSignalSpy>(manager, ("2" + method.methodSignature()).constData()));
        }
    }

    // "name(arguments)" of everything emitted since the last call.
    QStringList take()
    {
        // The result is grouped by signal in the order the class declares them, and only emissions
        // of the same signal keep their order in time. In AddAndRemoveConfigurations, 7 is removed
        // before 8 is added, yet renderConfigRemoved(7) is listed last.
        QStringList result;
        for (size_t i = 0; i < m_spies.size(); ++i) {
            for (const QList<QVariant> &arguments : *m_spies[i]) {
                QStringList texts;
                for (const QVariant &argument : arguments)
                    texts << argument.toString();
                result << m_names[i] + "(" + texts.join(',') + ")";
            }
            // Emptying the spy makes the next call start from here instead of repeating old
            // emissions.
            m_spies[i]->clear();
        }
        return result;
    }

    int signalCount() const { return int(m_spies.size()); }

private:
    std::vector<QString> m_names;
    // A QSignalSpy is a QObject and can be neither copied nor moved, so the vector holds pointers
    // to them.
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
};

class RenderConfigManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A file left by an earlier test would be loaded at creation and shift the ids and counts
        // the tests expect.
        QFile::remove("hx_config.xml");
        QFile::remove("hx_config.xml.bak");
        RenderConfigManager::setSaveEnabled(false);
    }

    void TearDown() override
    {
        // Destruction comes before saving is switched off, so a test that left saving on still
        // writes the file here; the next SetUp removes it.
        RenderConfigManager::destroyInstance();
        RenderConfigManager::setSaveEnabled(false);
    }

    // Creating is harmless when an instance exists, as that one is kept. After destroyInstance the
    // same call builds a new manager, which reads the preset file again.
    static RenderConfigManager *manager()
    {
        RenderConfigManager::createInstance();
        return RenderConfigManager::instance();
    }

    // Everything but the name and the default key keeps its default, so the result is an absolute
    // configuration without tags or charts.
    static RenderConfig named(const QString &name, const QString &hotkey = QString())
    {
        RenderConfig config;
        config.setName(name);
        config.setDefaultHotkey(hotkey);
        return config;
    }
};

} // namespace

TEST_F(RenderConfigManagerTest, FreshManagerHoldsTheBuiltInPresets)
{
    LogCapture log;
    EXPECT_EQ(RenderConfigManager::instance(), nullptr);
    ASSERT_TRUE(RenderConfigManager::createInstance());
    RenderConfigManager *first = RenderConfigManager::instance();
    // A second creation reports success but keeps the first object, so pointers to it stay valid.
    ASSERT_TRUE(RenderConfigManager::createInstance());
    EXPECT_EQ(RenderConfigManager::instance(), first);

    EXPECT_EQ(first->renderConfigIds(), QList<int>({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(first->renderConfigCount(), 6);
    EXPECT_EQ(first->groupIds(), QList<int>({0}));
    EXPECT_EQ(first->group(0).name(), "WL");
    for (const RenderConfig &config : first->renderConfigs())
        EXPECT_EQ(first->findGroupForRenderConfig(config), 0) << config.name().toStdString();
    EXPECT_EQ(first->chartNames(3), QStringList({"Main"}));
    EXPECT_EQ(first->renderConfig(0).defaultHotkey(), "Shift+F1");
    // The missing file is logged as an error, yet creation succeeds with the built-in presets.
    // Exactly one line also shows that the second createInstance did not try to load again.
    EXPECT_EQ(log.lines(), QStringList({"ERROR Can't open file: hx_config.xml"}));

    RenderConfigManager::destroyInstance();
    EXPECT_EQ(RenderConfigManager::instance(), nullptr);
    EXPECT_FALSE(QFile::exists("hx_config.xml"));
}

TEST_F(RenderConfigManagerTest, PresetsFileOfTheCurrentFolder)
{
    // Written and closed before manager() is called, because the file is read when the instance is
    // created.
    QFile file("hx_config.xml");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<voxelmodel><config name=\"Lungs\" type=\"window\"><tag value=\"CT\"/></config>"
               "<group name=\"Chest\" origin=\"default\"><require>ct</require></group></voxelmodel>");
    file.close();

    RenderConfigManager *m = manager();
    // Loaded entries follow the built-in ones: ids 0 to 5 are taken, so the configuration gets 6,
    // and the group gets 1 after WL.
    EXPECT_EQ(m->renderConfigIds(), QList<int>({0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(m->renderConfig(6).name(), "Lungs");
    EXPECT_EQ(m->groupIds(), QList<int>({0, 1}));
    EXPECT_EQ(m->findGroupForRenderConfig(m->renderConfig(6)), 0) << "WL comes first";
    // renderConfig gives access to the stored configuration, so this edit is seen by the lookup
    // below. As an absolute configuration it no longer fits WL, and the search goes on to Chest,
    // whose required "ct" is met by the tag "CT".
    m->renderConfig(6).setType(RenderConfig::AbsoluteType);
    EXPECT_EQ(m->findGroupForRenderConfig(m->renderConfig(6)), 1);
    // A default configuration is absolute, which rules out WL, and has no tags, which rules out
    // Chest. No match is reported as -1.
    EXPECT_EQ(m->findGroupForRenderConfig(RenderConfig()), -1);
}

TEST_F(RenderConfigManagerTest, AddAndRemoveConfigurations)
{
    RenderConfigManager *m = manager();
    HotkeySettings *hotkeys = HotkeySettings::instance();
    hotkeys->loadHotkeys();
    SignalLog emitted(m);
    EXPECT_EQ(emitted.signalCount(), 13);

    EXPECT_EQ(m->addRenderConfig(named("Six")), 6);
    // Read just before the next addition, because a new command is placed one above the highest
    // order in use.
    const int orderBefore = hotkeys->maxCommandOrder();
    EXPECT_EQ(m->addRenderConfig(named("Seven")), 7);
    const HotkeyCommand command = hotkeys->commandInfo("Seven");
    EXPECT_EQ(command.description, "Seven");
    EXPECT_EQ(command.category, HotkeySettings::ColorLookupTables);
    EXPECT_EQ(command.order, orderBefore + 1);
    EXPECT_EQ(hotkeys->commandIds(HotkeySettings::ColorLookupTables).last(), "Seven");
    EXPECT_TRUE(hotkeys->defaultKeySequence("Seven").isEmpty());

    EXPECT_TRUE(m->removeRenderConfig(7));
    // An order of -1 is how the hotkey settings answer for a command they do not know.
    EXPECT_EQ(hotkeys->commandInfo("Seven").order, -1);
    EXPECT_FALSE(m->removeRenderConfig(7));
    EXPECT_FALSE(m->removeRenderConfig(42));
    // An id is not handed out again after removal: 7 is free at this point, but the next
    // configuration becomes 8.
    EXPECT_EQ(m->addRenderConfig(named("Eight")), 8);
    EXPECT_EQ(m->addRenderConfig(named("Nine")), 9);
    EXPECT_EQ(m->renderConfigIds(), QList<int>({0, 1, 2, 3, 4, 5, 6, 8, 9}));
    EXPECT_EQ(emitted.take(), QStringList({"renderConfigAdded(6)", "renderConfigAdded(7)", "renderConfigAdded(8)",
                                           "renderConfigAdded(9)", "renderConfigRemoved(7)"}));
    EXPECT_FALSE(m->containsRenderConfig(7));
    // Asking for a missing id gives an empty configuration instead of failing, so callers that
    // need to know must use containsRenderConfig.
    EXPECT_TRUE(m->renderConfig(7).name().isEmpty());
}

TEST_F(RenderConfigManagerTest, UnknownIdsNeverReachTheStore)
{
    RenderConfigManager *m = manager();
    SignalLog emitted(m);
    const int unknown = 77;

    m->setRenderConfigTags(unknown, {"x"});
    m->setRenderConfigType(unknown, 1);
    m->setRenderConfigMode(unknown, 3);
    m->setGroupName(unknown, "G");
    m->setGroupRequiredTags(unknown, {"y"});
    m->removeChart(unknown, "Main");
    RenderConfigChart chart;
    chart.name = "Extra";
    m->addChart(unknown, chart);
    m->renameChart(unknown, "Main", "Other");
    m->renameRenderConfig(unknown, "Renamed");
    EXPECT_FALSE(m->removeGroup(unknown));
    // Silence is not the rule for unknown ids: changes of type, tags, group name and required tags
    // and the removal of a chart are still announced with 77. Mode, adding or renaming a chart,
    // renaming a configuration and removing a group send nothing. Receivers must therefore cope
    // with ids that do not exist.
    EXPECT_EQ(emitted.take(),
              QStringList({"renderConfigTypeChanged(77)", "renderConfigTagsChanged(77)", "groupNameChanged(77)",
                           "groupRequiredTagsChanged(77)", "chartRemoved(77)"}));

    EXPECT_TRUE(m->renderConfig(unknown).tags().isEmpty());
    EXPECT_EQ(m->renderConfig(unknown).type(), 0);
    EXPECT_TRUE(m->group(unknown).name().isEmpty());
    // Checked after the lookups above, so it also proves that reading an unknown id does not
    // create an entry.
    EXPECT_EQ(m->renderConfigCount(), 6);
    EXPECT_EQ(HotkeySettings::instance()->commandInfo("Renamed").order, -1);
    // A missing configuration has an empty name, so renaming it could easily leave a command under
    // the empty name.
    EXPECT_EQ(HotkeySettings::instance()->commandInfo(QString()).order, -1);
}

TEST_F(RenderConfigManagerTest, ChartsTagsTypesAndGroups)
{
    RenderConfigManager *m = manager();
    SignalLog emitted(m);
    RenderConfigChart chart;
    chart.name = "Extra";
    m->addChart(1, chart);
    // The name is taken now, so this call changes nothing and chartAdded(1) is expected only once.
    m->addChart(1, chart);
    // Renaming onto the existing "Main" is refused without a signal; only the rename to "Soft" on
    // the next line is reported.
    m->renameChart(1, "Extra", "Main");
    m->renameChart(1, "Extra", "Soft");
    // Removing a chart that does not exist is still announced, which is why chartRemoved(1)
    // appears twice below.
    m->removeChart(1, "Nothing");
    m->removeChart(1, "Soft");
    m->setRenderConfigTags(1, {"CT"});
    m->setRenderConfigType(1, 0);
    m->setRenderConfigMode(1, 4);
    const int group = m->addGroup(RenderConfigGroup("Head", {"ct"}));
    m->setGroupName(group, "Heads");
    m->setGroupRequiredTags(group, {"CT", "Head"});
    // Group ids are stable: with WL gone, the added group keeps id 1 and does not move up to 0.
    EXPECT_TRUE(m->removeGroup(0));

    EXPECT_EQ(emitted.take(), QStringList({"renderConfigTypeChanged(1)", "renderConfigTagsChanged(1)",
                                           "groupAdded(1)", "groupRemoved(0)", "groupNameChanged(1)",
                                           "groupRequiredTagsChanged(1)", "chartAdded(1)", "chartRemoved(1)",
                                           "chartRemoved(1)", "chartNameChanged(Extra,Soft)"}));
    EXPECT_EQ(m->chartNames(1), QStringList({"Main"}));
    EXPECT_EQ(m->renderConfig(1).tags(), QStringList({"CT"}));
    EXPECT_EQ(m->renderConfig(1).mode(), 4);
    EXPECT_EQ(m->groups().size(), 1);
    EXPECT_EQ(m->group(group).requiredTags(), QStringList({"CT", "Head"}));
    // The group requires both CT and Head, and configuration 1 carries only CT. With "head" and
    // "ct" it matches, so neither case nor order of the tags counts.
    EXPECT_EQ(m->findGroupForRenderConfig(m->renderConfig(1)), -1);
    m->setRenderConfigTags(1, {"head", "ct"});
    EXPECT_EQ(m->findGroupForRenderConfig(m->renderConfig(1)), group);
}

TEST_F(RenderConfigManagerTest, RenameKeepsTheHotKeyInStep)
{
    RenderConfigManager *m = manager();
    HotkeySettings *hotkeys = HotkeySettings::instance();
    hotkeys->loadHotkeys();
    ASSERT_EQ(hotkeys->keySequence("[WL]Grey level"), key("Shift+F1"));
    SignalLog emitted(m);

    QString nameSeen;
    // The slot runs during the emission and reads the name back, so the new name has to be stored
    // before the signal is sent.
    QObject::connect(m, &RenderConfigManager::renderConfigNameChanged, m,
                     [&](int id) { nameSeen = m->renderConfig(id).name(); });

    // A custom key moves to the new name.
    hotkeys->setCustomKeySequence("[WL]Grey sigmoid", key("Ctrl+K"));
    // A rename keeps the command's place in the list, unlike an addition, which goes to the end.
    const int sigmoidOrder = hotkeys->commandInfo("[WL]Grey sigmoid").order;
    m->renameRenderConfig(2, "Sigmoid");
    EXPECT_EQ(nameSeen, "Sigmoid");
    EXPECT_EQ(hotkeys->keySequence("Sigmoid"), key("Ctrl+K"));
    EXPECT_EQ(hotkeys->defaultKeySequence("Sigmoid"), key("Shift+F3"));
    EXPECT_EQ(hotkeys->commandInfo("Sigmoid").description, "Sigmoid");
    EXPECT_EQ(hotkeys->commandInfo("Sigmoid").order, sigmoidOrder);
    EXPECT_EQ(hotkeys->commandInfo("[WL]Grey sigmoid").order, -1);

    // No custom key and the same default: the new name has no custom key.
    m->renameRenderConfig(0, "Grey");
    EXPECT_EQ(hotkeys->keySequence("Grey"), key("Shift+F1"));
    EXPECT_EQ(hotkeys->defaultKeySequence("Grey"), key("Shift+F1"));

    // No custom key, another default: the old default becomes the custom key.
    m->renderConfig(3).setDefaultHotkey("Shift+F8");
    m->renameRenderConfig(3, "Rainbow");
    // The key in effect must not change under the user: Shift+F4 was active, the configuration now
    // brings Shift+F8, so Shift+F4 is kept as the custom key.
    EXPECT_EQ(hotkeys->keySequence("Rainbow"), key("Shift+F4"));
    EXPECT_EQ(hotkeys->defaultKeySequence("Rainbow"), key("Shift+F8"));

    hotkeys->saveCustomKeys();
    SettingsStore *settings = SettingsStore::instance();
    const QString group = HotkeySettings::customKeysGroup() + "/";
    // Only keys that differ from their default are stored: Ctrl+K against Shift+F3 and Shift+F4
    // against Shift+F8 are, while Grey uses its default and has no entry.
    EXPECT_TRUE(settings->contains(group + "Sigmoid"));
    EXPECT_FALSE(settings->contains(group + "Grey"));
    EXPECT_TRUE(settings->contains(group + "Rainbow"));
    EXPECT_EQ(emitted.take(), QStringList({"renderConfigNameChanged(2)", "renderConfigNameChanged(0)",
                                           "renderConfigNameChanged(3)"}));
    EXPECT_EQ(m->renderConfig(3).name(), "Rainbow");
}

TEST_F(RenderConfigManagerTest, RemovingOneOfTwoSameNamedConfigurationsKeepsTheCommand)
{
    QFile file("hx_config.xml");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Both configurations are accepted under one name, with ids 6 and 7. Hotkey commands are found
    // by name, so the two share a single command.
    file.write("<voxelmodel><config name=\"Twin\" type=\"window\"/><config name=\"Twin\" type=\"absolute\"/>"
               "</voxelmodel>");
    file.close();
    RenderConfigManager *m = manager();
    HotkeySettings *hotkeys = HotkeySettings::instance();
    hotkeys->loadHotkeys();
    ASSERT_EQ(m->renderConfig(7).name(), "Twin");
    hotkeys->setCustomKeySequence("Twin", key("Ctrl+T"));

    EXPECT_TRUE(m->removeRenderConfig(6));
    EXPECT_EQ(hotkeys->commandInfo("Twin").description, "Twin") << "the other Twin keeps its command";
    EXPECT_EQ(hotkeys->keySequence("Twin"), key("Ctrl+T"));

    EXPECT_TRUE(m->removeRenderConfig(7));
    EXPECT_EQ(hotkeys->commandInfo("Twin").order, -1) << "the last one takes it along";
}

TEST_F(RenderConfigManagerTest, SavingCanBeSwitchedOff)
{
    RenderConfigManager *m = manager();
    m->addRenderConfig(named("Custom"));
    // With saving off the call still returns true, so the result alone does not tell whether a
    // file was written.
    EXPECT_TRUE(m->save("hx_config.xml"));
    EXPECT_FALSE(QFile::exists("hx_config.xml"));
    RenderConfigManager::destroyInstance();
    EXPECT_FALSE(QFile::exists("hx_config.xml")) << "nor on destruction";

    RenderConfigManager::setSaveEnabled(true);
    m = manager();
    m->addRenderConfig(named("Kept"));
    ASSERT_TRUE(m->save("copy.xml"));
    EXPECT_TRUE(QFile::exists("copy.xml"));
    RenderConfigManager::destroyInstance();
    ASSERT_TRUE(QFile::exists("hx_config.xml")) << "written on destruction";

    m = manager();
    // Six built-in presets plus "Kept": reloading a saved file does not double the presets.
    // "Custom" is gone because its manager was destroyed while saving was off.
    EXPECT_EQ(m->renderConfigCount(), 7);
    EXPECT_EQ(m->renderConfig(6).name(), "Kept");
}
