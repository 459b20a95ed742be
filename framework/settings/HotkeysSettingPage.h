#pragma once

#include "SettingsPage.h"

// Not built yet: stores nothing and is never modified.
class HotkeysSettingPage : public SettingsPage
{
    Q_OBJECT

public:
    explicit HotkeysSettingPage(QWidget *dialog) : SettingsPage(dialog) {}

    bool save() override { return true; }
    void load() override {}
    bool isModified() override { return false; }
};
