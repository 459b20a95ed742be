#pragma once

#include "SettingsPage.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The log file: its folder, its name and its level; the budget of the frame
// cache. A changed setting takes effect at once on save.
class GeneralSettingsPage : public SettingsPage
{
    Q_OBJECT

public:
    explicit GeneralSettingsPage(QWidget *dialog);

    bool save() override;
    void load() override;
    bool isModified() override;

    bool hasChanges() const;
    bool hasLogChanges() const;
    bool hasCacheChanges() const;

    // The level box entry that shows the stored level as the logger acts on it.
    static int levelEntry(const QVariant &storedLevel);

private slots:
    void onLogPathSelect();
    void onLogLevelChanged(int index);

private:
    int storedCacheEntry() const;

    QLineEdit *m_pathEdit = nullptr;
    QLineEdit *m_nameEdit = nullptr;
    QComboBox *m_levelBox = nullptr;
    QPushButton *m_browseButton = nullptr;
    // MiB; 0 shows "Automatic", the budget found from the machine's memory.
    QSpinBox *m_cacheBox = nullptr;
};
