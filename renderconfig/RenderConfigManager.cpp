#include "RenderConfigManager.h"

#include "HotkeySettings.h"

#include <atomic>
#include <new>

namespace {

RenderConfigManager *s_instance = nullptr;
std::atomic<bool> s_saveEnabled{true};

} // namespace

RenderConfigManager::RenderConfigManager() = default;

RenderConfigManager::~RenderConfigManager() = default;

bool RenderConfigManager::createInstance()
{
    if (!s_instance)
        s_instance = new (std::nothrow) RenderConfigManager;
    return s_instance != nullptr;
}

RenderConfigManager *RenderConfigManager::instance()
{
    return s_instance;
}

void RenderConfigManager::destroyInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

void RenderConfigManager::setSaveEnabled(bool enabled)
{
    s_saveEnabled = enabled;
}

QList<RenderConfig> RenderConfigManager::renderConfigs() const
{
    return m_configs.values();
}

int RenderConfigManager::addRenderConfig(const RenderConfig &config)
{
    // The command comes first, so listeners of the signal already find its key.
    HotkeySettings *hotkeys = HotkeySettings::instance();
    hotkeys->addCommand(config.name(),
                        HotkeyCommand(config.name(), HotkeySettings::ColorLookupTables, hotkeys->maxCommandOrder() + 1),
                        QKeySequence());
    const int id = m_nextConfigId++;
    m_configs.insert(id, config);
    emit renderConfigAdded(id);
    return id;
}
