#pragma once

#include "HotkeyCommand.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// The process-wide table of keyboard commands: their default keys, the keys the
// user chose instead, and the records the hot-key settings page lists.
// A command that something above this table defines (a colour table of the
// render configurations): its id, which is also its description, and its
// default key as native text, empty for none.
struct HotkeyProvidedCommand
{
    QString id;
    QString defaultKeyText;
};
using HotkeyCommandProvider = QVector<HotkeyProvidedCommand> (*)();

class HotkeySettings
{
    Q_DECLARE_TR_FUNCTIONS(HotkeySettings)

public:
    enum Category { General = 1, Tools = 2, WindowLevelPresets = 5, ColorLookupTables = 6 };

    // Public so that a test can start from an empty table; the program uses instance().
    HotkeySettings();

    static HotkeySettings *instance();

    QKeySequence keySequence(const QString &id) const;
    QKeySequence defaultKeySequence(const QString &id) const;
    HotkeyCommand commandInfo(const QString &id) const;

    QList<Category> categories() const;
    QString categoryName(Category category) const;
    QStringList commandIds(Category category) const;
    // The category is accepted for callers that pass one; the highest order is
    // taken over every category, so a new command sorts after all others.
    int maxCommandOrder(int category = 0) const;

    void addCommand(const QString &id, const HotkeyCommand &command, const QKeySequence &defaultKey);
    void removeCommand(const QString &id);
    HotkeyCommand takeCommand(const QString &id);
    void setCustomKeySequence(const QString &id, const QKeySequence &key);

    void saveCustomKeys();
    void loadCustomKeys();
    bool isKeySequenceUsed(const QKeySequence &key) const;

    void loadHotkeys();

    static QString customKeysGroup();

    // The colour-table commands that loadHotkeys lists, asked of the render
    // configurations, which register here when their manager is created.
    static void setColorLookupTableCommands(HotkeyCommandProvider provider);

private:
    void registerBuiltInCommands();
    void registerRenderConfigCommands();
    void applyRenderConfigDefaultKeys();

    QMap<QString, QKeySequence> m_defaultKeys;
    // Only keys that differ from the default; an empty sequence means the user removed the key.
    QMap<QString, QKeySequence> m_customKeys;
    QMap<QString, HotkeyCommand> m_commands;
    QMap<Category, QString> m_categoryNames;
};
