#pragma once

#include "RenderConfig.h"

#include <QList>
#include <QMap>
#include <QObject>

// The process-wide owner of the render configurations, by integer id. Ids are
// never reused, and each configuration has a hot-key command named after it.
class RenderConfigManager : public QObject
{
    Q_OBJECT

public:
    static bool createInstance();
    static RenderConfigManager *instance();
    static void destroyInstance();
    static void setSaveEnabled(bool enabled);

    QList<RenderConfig> renderConfigs() const;
    int addRenderConfig(const RenderConfig &config);

signals:
    void renderConfigAdded(int id);

private:
    RenderConfigManager();
    ~RenderConfigManager() override;

    QMap<int, RenderConfig> m_configs;
    int m_nextConfigId = 0;
};
