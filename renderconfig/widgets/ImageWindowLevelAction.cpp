/*
 * Offers window/level choices as a menu and applies the chosen one to the configuration panel. One
 * class serves as the menu and as its entries: createSubActions() clones the action and gives each
 * clone a kind, and a preset where needed. The kind then decides the text and icon in
 * updateAppearance() and the effect in perform(). The clones share the panel pointer of the action
 * they came from, and without a panel perform() does nothing.
 */
#include "ImageWindowLevelAction.h"

#include "HotkeySettings.h"
#include "RenderConfigIcons.h"
#include "RenderConfigSelectPanel.h"
#include "ResourceIcons.h"
#include "WLSelectDialog.h"

#include <QIcon>
#include <QPointer>

namespace {

const char *const kRecommendedIcon = ":/BaseImageViewerModule/images/window_level";
const char *const kCustomIcon = ":/BaseImageViewerModule/images/window_level_custom";

struct PresetRow
{
    const char *text;
    const char *iconPath;
    float center;
    float width;
    const char *command;
};

// The texts are only marked for translation here and are translated by tr() when the menu is
// built. The context in the macro must stay equal to the class name, or tr() will not find them.
// The last column is the key under which the shortcut is looked up.
const PresetRow kPresetRows[] = {
    {QT_TRANSLATE_NOOP("ImageWindowLevelAction", "Bones"), ":/BaseImageViewerModule/images/skull", 480.0f, 2500.0f,
     "wl_bones"},
    {QT_TRANSLATE_NOOP("ImageWindowLevelAction", "Lungs"), ":/BaseImageViewerModule/images/lungs", -600.0f, 1500.0f,
     "wl_lungs"},
    {QT_TRANSLATE_NOOP("ImageWindowLevelAction", "Brain"), ":/BaseImageViewerModule/images/brain", 40.0f, 80.0f,
     "wl_brain"},
    {QT_TRANSLATE_NOOP("ImageWindowLevelAction", "Chest"), ":/BaseImageViewerModule/images/chest", 40.0f, 350.0f,
     "wl_chest"},
    {QT_TRANSLATE_NOOP("ImageWindowLevelAction", "Headneck"), ":/BaseImageViewerModule/images/headneck", 80.0f,
     350.0f, "wl_headneck"},
};

} // namespace

// The cast gives null when the parent is not a RenderConfigSelectPanel; the action can still be
// built and shown then.
ImageWindowLevelAction::ImageWindowLevelAction(bool presetsVisible, QObject *parent)
    : Action(parent), m_panel(qobject_cast<RenderConfigSelectPanel *>(parent)), m_presetsVisible(presetsVisible)
{
    registerRenderConfigIcons();
    updateAppearance();
}

ImageWindowLevelAction::ImageWindowLevelAction(const ImageWindowLevelAction &other)
    : Action(other), m_panel(other.m_panel), m_kind(other.m_kind), m_presetsVisible(other.m_presetsVisible)
{
    updateAppearance();
}

ImageWindowLevelAction::~ImageWindowLevelAction() = default;

void ImageWindowLevelAction::setKind(int kind)
{
    m_kind = kind;
    updateAppearance();
}

void ImageWindowLevelAction::setPreset(const WindowLevelPreset &preset)
{
    m_preset = preset;
    updateAppearance();
}

void ImageWindowLevelAction::updateAppearance()
{
    switch (m_kind) {
    case Preset:
        setText(m_preset.text);
        setIcon(ResourceIcons::icon(m_preset.iconPath));
        break;
    case Custom:
        setText(tr("Custom W/L..."));
        setIcon(ResourceIcons::icon(QString::fromLatin1(kCustomIcon)));
        break;
    case Recommended:
        setText(tr("Recommended"));
        setIcon(ResourceIcons::icon(QString::fromLatin1(kRecommendedIcon)));
        break;
    // A kind without a case keeps the text and icon it had.
    default:
        break;
    }
}

Action *ImageWindowLevelAction::clone() const
{
    return new ImageWindowLevelAction(*this);
}

// The order of the calls is the order of the entries: recommended, the presets with a null entry
// after them, then custom. Without presets the null entry is left out as well. The casts hold
// because clone() creates this very class.
void ImageWindowLevelAction::createSubActions()
{
    HotkeySettings *hotkeys = HotkeySettings::instance();
    auto *recommended = static_cast<ImageWindowLevelAction *>(clone());
    recommended->setKind(Recommended);
    recommended->setShortcut(hotkeys->keySequence(QStringLiteral("wl_recommended")));
    appendSubAction(recommended);

    if (m_presetsVisible) {
        for (const PresetRow &row : kPresetRows) {
            auto *entry = static_cast<ImageWindowLevelAction *>(clone());
            entry->setKind(Preset);
            entry->setPreset(WindowLevelPreset{tr(row.text), QString::fromLatin1(row.iconPath),
                                               WindowLevel(row.center, row.width, 0.0f)});
            entry->setShortcut(hotkeys->keySequence(QString::fromLatin1(row.command)));
            appendSubAction(entry);
        }
        appendSubAction(nullptr);
    }

    auto *custom = static_cast<ImageWindowLevelAction *>(clone());
    custom->setKind(Custom);
    appendSubAction(custom);
}

bool ImageWindowLevelAction::hasMenu() const
{
    return true;
}

QString ImageWindowLevelAction::menuTitle() const
{
    return tr("W/L");
}

void ImageWindowLevelAction::perform(bool)
{
    if (!m_panel)
        return;
    switch (m_kind) {
    case Preset:
        m_panel->setWindowLevel(m_preset.windowLevel);
        break;
    case Recommended:
        // Hands over a default-constructed WindowLevel, not the figures of
        // recommendedWindowLevel(), which go only to the dialog below.
        m_panel->setWindowLevel(WindowLevel());
        break;
    case Custom:
        openDialog();
        break;
    default:
        break;
    }
}

// Expects a panel: perform() has already returned if there is none.
void ImageWindowLevelAction::openDialog()
{
    // The modal loop below may delete this action (its widget rebuilt) or the
    // panel (its form closed): only the guarded panel is used afterwards.
    QPointer<RenderConfigSelectPanel> panel = m_panel;
    panel->requestPreviewObject();
    if (!panel)
        return;
    // Lives on the stack and has no parent, so closing the panel's form during exec() cannot
    // delete it a second time.
    WLSelectDialog dialog(m_presetsVisible, nullptr);
    dialog.setRecommendedWindowLevel(panel->recommendedWindowLevel());
    dialog.buildUi();
    // Without a preview frame the dialog still starts from the window in use,
    // so that OK without a change keeps it.
    if (!panel->prepareWindowLevelDialog(dialog))
        dialog.setWindowLevel(panel->windowLevel());
    // The panel is tested after exec() has returned, because it may have gone while the dialog was
    // open; the choice is then dropped.
    if (dialog.exec() == QDialog::Accepted && panel)
        panel->setWindowLevel(dialog.windowLevel());
}
