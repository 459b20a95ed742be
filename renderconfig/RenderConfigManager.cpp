#include "RenderConfigManager.h"

#include "HotkeySettings.h"
#include "Logger.h"

#include <QKeySequence>

#include <atomic>
#include <exception>

namespace {

const QString kPresetsFileName = QStringLiteral("hx_config.xml");

RenderConfigManager *s_instance = nullptr;
std::atomic<bool> s_saveEnabled{true};

// Every configuration is a colour-table command of the hot-key table, named
// after the configuration; none while no manager exists.
QVector<HotkeyProvidedCommand> colorLookupTableCommands()
{
    QVector<HotkeyProvidedCommand> commands;
    if (!s_instance)
        return commands;
    for (const RenderConfig &config : s_instance->renderConfigs())
        commands.append({config.name(), config.defaultHotkey()});
    return commands;
}

} // namespace

RenderConfigManager::RenderConfigManager()
{
    // A missing or broken file leaves the built-in presets and a log line.
    m_store.load(kPresetsFileName);
}

RenderConfigManager::~RenderConfigManager()
{
    if (s_saveEnabled)
        m_store.save(kPresetsFileName);
}

bool RenderConfigManager::createInstance()
{
    if (s_instance)
        return true;
    try {
        s_instance = new RenderConfigManager;
    } catch (const std::exception &error) {
        Logger::error() << "RenderConfigManager::createInstance() - " << error.what();
        s_instance = nullptr;
    } catch (...) {
        Logger::error() << "RenderConfigManager::createInstance() - Cannot create the manager";
        s_instance = nullptr;
    }
    if (s_instance)
        HotkeySettings::setColorLookupTableCommands(colorLookupTableCommands);
    return s_instance != nullptr;
}

RenderConfigManager *RenderConfigManager::instance()
{
    return s_instance;
}

void RenderConfigManager::destroyInstance()
{
    RenderConfigManager *manager = s_instance;
    s_instance = nullptr;
    delete manager;
}

void RenderConfigManager::setSaveEnabled(bool enabled)
{
    s_saveEnabled = enabled;
}

bool RenderConfigManager::save(const QString &fileName)
{
    if (!s_saveEnabled)
        return true;
    return m_store.save(fileName);
}

RenderConfig &RenderConfigManager::renderConfig(int id)
{
    return m_store.config(id);
}

QList<int> RenderConfigManager::renderConfigIds() const
{
    return m_store.configIds();
}

QList<RenderConfig> RenderConfigManager::renderConfigs() const
{
    return m_store.configs();
}

int RenderConfigManager::renderConfigCount() const
{
    return m_store.configCount();
}

bool RenderConfigManager::containsRenderConfig(int id) const
{
    return m_store.containsConfig(id);
}

QStringList RenderConfigManager::chartNames(int id) const
{
    return m_store.config(id).chartNames();
}

RenderConfigGroup &RenderConfigManager::group(int id)
{
    return m_store.group(id);
}

QList<int> RenderConfigManager::groupIds() const
{
    return m_store.groupIds();
}

QList<RenderConfigGroup> RenderConfigManager::groups() const
{
    return m_store.groups();
}

int RenderConfigManager::findGroupForRenderConfig(const RenderConfig &config) const
{
    return m_store.findGroup(config);
}

int RenderConfigManager::addRenderConfig(const RenderConfig &config)
{
    // The command comes first, so listeners of the signal already find its key.
    HotkeySettings *hotkeys = HotkeySettings::instance();
    hotkeys->addCommand(config.name(),
                        HotkeyCommand(config.name(), HotkeySettings::ColorLookupTables,
                                      hotkeys->maxCommandOrder(HotkeySettings::ColorLookupTables) + 1),
                        QKeySequence());
    const int id = m_store.addConfig(config);
    emit renderConfigAdded(id);
    return id;
}

bool RenderConfigManager::removeRenderConfig(int id)
{
    if (!m_store.containsConfig(id))
        return false;
    const QString name = m_store.config(id).name();
    m_store.removeConfig(id);
    // Configurations of one name share their command (a presets file may
    // hold duplicates): it goes with the last of them, custom key and all.
    bool nameKept = false;
    for (const RenderConfig &config : m_store.configs())
        nameKept = nameKept || config.name() == name;
    if (!nameKept)
        HotkeySettings::instance()->removeCommand(name);
    emit renderConfigRemoved(id);
    return true;
}

void RenderConfigManager::renameRenderConfig(int id, const QString &newName)
{
    // The hot-key steps would register a command for the placeholder's empty
    // name: an unknown id changes nothing.
    if (!m_store.containsConfig(id))
        return;
    RenderConfig &config = m_store.config(id);
    const QString oldName = config.name();
    HotkeySettings *hotkeys = HotkeySettings::instance();
    const QKeySequence key = hotkeys->keySequence(oldName);
    HotkeyCommand command = hotkeys->takeCommand(oldName);
    command.description = newName;
    hotkeys->addCommand(newName, command, QKeySequence::fromString(config.defaultHotkey(), QKeySequence::NativeText));
    hotkeys->setCustomKeySequence(newName, key);
    config.setName(newName);
    emit renderConfigNameChanged(id);
}

void RenderConfigManager::setRenderConfigMode(int id, int mode)
{
    m_store.config(id).setMode(mode);
}

void RenderConfigManager::setRenderConfigTags(int id, const QStringList &tags)
{
    m_store.config(id).setTags(tags);
    emit renderConfigTagsChanged(id);
}

void RenderConfigManager::setRenderConfigType(int id, int type)
{
    m_store.config(id).setType(type);
    emit renderConfigTypeChanged(id);
}

int RenderConfigManager::addGroup(const RenderConfigGroup &group)
{
    const int id = m_store.addGroup(group);
    emit groupAdded(id);
    return id;
}

bool RenderConfigManager::removeGroup(int id)
{
    if (!m_store.removeGroup(id))
        return false;
    emit groupRemoved(id);
    return true;
}

void RenderConfigManager::setGroupName(int id, const QString &name)
{
    m_store.group(id).setName(name);
    emit groupNameChanged(id);
}

void RenderConfigManager::setGroupRequiredTags(int id, const QStringList &tags)
{
    m_store.group(id).setRequiredTags(tags);
    emit groupRequiredTagsChanged(id);
}

void RenderConfigManager::addChart(int id, const RenderConfigChart &chart)
{
    if (m_store.containsConfig(id) && m_store.config(id).addChart(chart))
        emit chartAdded(id);
}

void RenderConfigManager::removeChart(int id, const QString &chartName)
{
    m_store.config(id).removeChart(chartName);
    emit chartRemoved(id);
}

void RenderConfigManager::renameChart(int id, const QString &previousName, const QString &currentName)
{
    if (m_store.containsConfig(id) && m_store.config(id).renameChart(previousName, currentName))
        emit chartNameChanged(previousName, currentName);
}
