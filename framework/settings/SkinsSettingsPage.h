#pragma once

#include "SettingsPage.h"

#include <QList>

class QButtonGroup;
class QRadioButton;
class SkinPreviewWidget;

// The three skins with a live preview. A click stores and applies the skin
// at once, so the page never holds anything to save.
class SkinsSettingsPage : public SettingsPage
{
    Q_OBJECT

public:
    explicit SkinsSettingsPage(QWidget *dialog);

    bool save() override { return true; }
    void load() override;
    bool isModified() override { return false; }

    QList<QRadioButton *> buttons() const { return m_buttons; }
    SkinPreviewWidget *preview() const { return m_preview; }

private slots:
    void onSkinChanged();

private:
    QButtonGroup *m_group = nullptr;
    QList<QRadioButton *> m_buttons;
    SkinPreviewWidget *m_preview = nullptr;
};
