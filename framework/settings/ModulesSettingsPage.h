/*
 * Puts the module table on a settings page, with slots that open a module's dialogs and keep the
 * Settings button in step with the selection. With nothing to store, save() reports success and
 * isModified() reports no change.
 */
#pragma once

#include "SettingsPage.h"

class ModulesListModel;
class ModulesView;
class QItemSelection;
class QPushButton;

// The registered modules, with their information and their own settings
// dialogs. The page itself stores nothing.
class ModulesSettingsPage : public SettingsPage
{
    Q_OBJECT

public:
    explicit ModulesSettingsPage(QWidget *dialog);

    bool save() override { return true; }
    void load() override {}
    bool isModified() override { return false; }

    ModulesView *view() const { return m_view; }
    QPushButton *settingsButton() const { return m_settingsButton; }

private slots:
    void onShowModuleInfo();
    void onShowModuleSettings();
    void onIndexChanged();
    void onNewModuleSelected(const QItemSelection &selected, const QItemSelection &deselected);

private:
    // Answers by building the dialog, so it is not a cheap test.
    bool hasConfigDialog(int row);

    ModulesListModel *m_model = nullptr;
    ModulesView *m_view = nullptr;
    QPushButton *m_settingsButton = nullptr;
};
