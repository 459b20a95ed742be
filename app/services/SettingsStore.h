#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <mutex>

class QSettings;

// The one process-wide access to the user's settings: stored values with a
// table of compiled-in defaults behind them.
class SettingsStore
{
public:
    static SettingsStore *instance();

    QVariant value(const QString &key) const;
    void setValue(const QString &key, const QVariant &value);
    void setDefaultValue(const QString &key, const QVariant &value);
    QVariant defaultValue(const QString &key) const;

    bool contains(const QString &key) const;
    void remove(const QString &key);
    QStringList childGroups() const;
    QStringList childKeys() const;
    void beginGroup(const QString &prefix);
    void endGroup();
    int beginReadArray(const QString &prefix);
    void beginWriteArray(const QString &prefix, int size = -1);
    void setArrayIndex(int i);
    void endArray();
    // Writes the changes to the settings file. False when it cannot be
    // written (read-only, say): the changes then last only until the program
    // ends. The first failure is logged as an ERROR line.
    bool sync();
    // True once after a sync failed, so that the user is told only once.
    bool takeWriteFailureReport();
    QString fileName() const;

    int monitorCount();
    int usedMonitorCount();
    int monitorCountSetting() const;

    void replaceSettings(const QString &organisation, const QString &application);

    static QString encodeKey(const QString &text);
    static QString decodeKey(const QString &text);

    bool writeXml(const QString &fileName) const;
    static bool readXml(const QString &fileName, QMap<QString, QVariant> &values);

private:
    SettingsStore();
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    void registerBuiltInDefaults();

    // QSettings keeps group and array state per object, so every call on it is
    // serialised; recursive because the monitor helpers read values inside an array.
    mutable std::recursive_mutex m_lock;
    QSettings *m_settings = nullptr;
    QMap<QString, QVariant> m_defaults;
    bool m_writeFailed = false;
    bool m_writeFailureReported = false;
};
