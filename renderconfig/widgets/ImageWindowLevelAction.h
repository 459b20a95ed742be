#pragma once

#include "Action.h"
#include "WindowLevelPreset.h"

class RenderConfigSelectPanel;

// The W/L button of the configuration panel and each entry of its menu: an
// anatomical preset, the recommended window, or the W/L dialog. Choosing one
// writes the panel's custom window, which makes the panel emit
// windowLevelChanged().
class ImageWindowLevelAction : public Action
{
    Q_OBJECT

public:
    enum Kind { Preset = 0, Custom = 1, Recommended = 2 };

    // The parent is the panel the action acts on; with another parent, or
    // none, the action does nothing.
    ImageWindowLevelAction(bool presetsVisible, QObject *parent);
    ~ImageWindowLevelAction() override;

    RenderConfigSelectPanel *panel() const { return m_panel; }
    int kind() const { return m_kind; }
    void setKind(int kind);
    WindowLevelPreset preset() const { return m_preset; }
    void setPreset(const WindowLevelPreset &preset);
    void updateAppearance();

    Action *clone() const override;
    void createSubActions() override;
    bool hasMenu() const override;
    virtual QString menuTitle() const;

public slots:
    void perform(bool checked) override;

protected:
    // Same panel, presets flag and kind; no preset.
    ImageWindowLevelAction(const ImageWindowLevelAction &other);

private:
    void openDialog();

    RenderConfigSelectPanel *m_panel = nullptr;
    int m_kind = Custom;
    WindowLevelPreset m_preset;
    bool m_presetsVisible = true;
};
