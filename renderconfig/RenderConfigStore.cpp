#include "RenderConfigStore.h"

#include "RenderConfigPlaceholders.h"

int RenderConfigStore::addConfig(const RenderConfig &config)
{
    const int id = m_nextConfigId++;
    m_configs.insert(id, config);
    return id;
}

int RenderConfigStore::addGroup(const RenderConfigGroup &group)
{
    const int id = m_nextGroupId++;
    m_groups.insert(id, group);
    return id;
}

bool RenderConfigStore::removeConfig(int id)
{
    return m_configs.remove(id) > 0;
}

bool RenderConfigStore::removeGroup(int id)
{
    return m_groups.remove(id) > 0;
}

bool RenderConfigStore::setConfig(int id, const RenderConfig &config)
{
    const auto it = m_configs.find(id);
    if (it == m_configs.end())
        return false;
    *it = config;
    return true;
}

RenderConfig &RenderConfigStore::config(int id)
{
    const auto it = m_configs.find(id);
    return it != m_configs.end() ? *it : emptyRenderConfig();
}

const RenderConfig &RenderConfigStore::config(int id) const
{
    const auto it = m_configs.constFind(id);
    return it != m_configs.constEnd() ? *it : emptyRenderConfig();
}

RenderConfigGroup &RenderConfigStore::group(int id)
{
    const auto it = m_groups.find(id);
    return it != m_groups.end() ? *it : emptyRenderConfigGroup();
}

QList<int> RenderConfigStore::configIds() const
{
    return m_configs.keys();
}

QList<RenderConfig> RenderConfigStore::configs() const
{
    return m_configs.values();
}

int RenderConfigStore::configCount() const
{
    return m_configs.size();
}

bool RenderConfigStore::containsConfig(int id) const
{
    return m_configs.contains(id);
}

QList<int> RenderConfigStore::groupIds() const
{
    return m_groups.keys();
}

QList<RenderConfigGroup> RenderConfigStore::groups() const
{
    return m_groups.values();
}

int RenderConfigStore::findGroup(const RenderConfig &config) const
{
    for (auto it = m_groups.constBegin(); it != m_groups.constEnd(); ++it) {
        if (it->matches(config))
            return it.key();
    }
    return -1;
}
