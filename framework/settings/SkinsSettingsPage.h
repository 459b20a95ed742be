#pragma once

#include "SettingsPage.h"

// Not built yet: stores nothing and is never modified.
class SkinsSettingsPage : public SettingsPage
{
    Q_OBJECT

public:
    explicit SkinsSettingsPage(QWidget *dialog) : SettingsPage(dialog) {}

    bool save() override { return true; }
    void load() override {}
    bool isModified() override { return false; }
};
