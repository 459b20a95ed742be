#pragma once

#include "RenderConfig.h"
#include "RenderConfigGroup.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

class QDomElement;
class QXmlStreamWriter;

// Render configurations and groups under ids that are never reused, and the
// presets file they are loaded from and saved to. No hot keys, no signals.
class RenderConfigStore
{
public:
    int addConfig(const RenderConfig &config);
    int addGroup(const RenderConfigGroup &group);
    bool removeConfig(int id);
    bool removeGroup(int id);
    bool setConfig(int id, const RenderConfig &config);

    // The stored value for changing in place; an empty placeholder for an
    // unknown id.
    RenderConfig &config(int id);
    RenderConfigGroup &group(int id);
    const RenderConfig &config(int id) const;

    QList<int> configIds() const;
    QList<RenderConfig> configs() const;
    int configCount() const;
    bool containsConfig(int id) const;
    QList<int> groupIds() const;
    QList<RenderConfigGroup> groups() const;
    // The id of the first group that matches, -1 when none does.
    int findGroup(const RenderConfig &config) const;

    // Replaces the configurations with the built-in ones, adds the built-in
    // group, then whatever the file holds. False when the file cannot be
    // opened or parsed; nothing of a broken file is kept.
    bool load(const QString &fileName);
    // Writes every configuration and group that is not built in. The previous
    // file is copied to fileName + ".bak" first; the new one replaces it only
    // once completely written.
    bool save(const QString &fileName) const;

private:
    // What one load noticed and reports once at its end.
    struct ReadContext
    {
        QString fileName;
        QSet<QString> unknownElements;
    };

    void readConfig(const QDomElement &element, RenderConfig &config, ReadContext &context) const;
    void readTransferFunction(const QDomElement &element, RenderConfig &config, bool isDefault,
                              ReadContext &context) const;
    static void writeTransferFunction(QXmlStreamWriter &writer, const TransferFunction &function);

    QMap<int, RenderConfig> m_configs;
    QMap<int, RenderConfigGroup> m_groups;
    int m_nextConfigId = 0;
    int m_nextGroupId = 0;
};
