#pragma once

#include "RenderConfig.h"
#include "RenderConfigGroup.h"
#include "RenderConfigStore.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// The process-wide owner of the render configurations and groups, by integer
// id (ids are never reused). Each configuration has a hot-key command named
// after it, kept in step with its name. GUI thread only.
class RenderConfigManager : public QObject
{
    Q_OBJECT

public:
    // Creates the manager, which loads the built-in presets and "hx_config.xml".
    static bool createInstance();
    static RenderConfigManager *instance();
    static void destroyInstance();
    // With false the presets file is never written during the run.
    static void setSaveEnabled(bool enabled);

    // True without writing while saving is switched off.
    bool save(const QString &fileName);

    // The stored configuration for changing in place (emit renderConfigUpdated
    // afterwards); an empty placeholder for an unknown id.
    RenderConfig &renderConfig(int id);
    QList<int> renderConfigIds() const;
    QList<RenderConfig> renderConfigs() const;
    int renderConfigCount() const;
    bool containsRenderConfig(int id) const;
    QStringList chartNames(int id) const;

    RenderConfigGroup &group(int id);
    QList<int> groupIds() const;
    QList<RenderConfigGroup> groups() const;
    // The first group, in id order, that matches; -1 when none does.
    int findGroupForRenderConfig(const RenderConfig &config) const;

    int addRenderConfig(const RenderConfig &config);
    bool removeRenderConfig(int id);
    void renameRenderConfig(int id, const QString &newName);
    void setRenderConfigMode(int id, int mode);
    void setRenderConfigTags(int id, const QStringList &tags);
    void setRenderConfigType(int id, int type);

    int addGroup(const RenderConfigGroup &group);
    bool removeGroup(int id);
    void setGroupName(int id, const QString &name);
    void setGroupRequiredTags(int id, const QStringList &tags);

    void addChart(int id, const RenderConfigChart &chart);
    void removeChart(int id, const QString &chartName);
    void renameChart(int id, const QString &previousName, const QString &currentName);

signals:
    void renderConfigAdded(int id);
    // Emitted by whoever changed a configuration in place.
    void renderConfigUpdated(int id);
    void renderConfigRemoved(int id);
    void renderConfigNameChanged(int id);
    void renderConfigTypeChanged(int id);
    void renderConfigTagsChanged(int id);
    void groupAdded(int id);
    void groupRemoved(int id);
    void groupNameChanged(int id);
    void groupRequiredTagsChanged(int id);
    void chartAdded(int id);
    void chartRemoved(int id);
    void chartNameChanged(const QString &previousName, const QString &currentName);

private:
    RenderConfigManager();
    ~RenderConfigManager() override;

    RenderConfigStore m_store;
};
