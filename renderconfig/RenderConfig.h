#pragma once

#include <QString>

// One render configuration (colour lookup table and transfer function). Only
// its identity and default hot key so far; the charts and tables come with the
// render-configuration subsystem.
class RenderConfig
{
public:
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

    // Key-sequence text in native format offered as the default key of the
    // configuration's hot-key command; empty when it has none.
    QString defaultHotkey() const { return m_defaultHotkey; }
    void setDefaultHotkey(const QString &text) { m_defaultHotkey = text; }

private:
    QString m_name;
    QString m_defaultHotkey;
};
