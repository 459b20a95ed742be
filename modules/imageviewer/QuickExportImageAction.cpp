/*
 * Gives a command its texts, icon and identifier through the shared hotkey setup and leaves it
 * disabled; performing it has no effect.
 */
#include "QuickExportImageAction.h"

#include "HotkeyActionSetup.h"

QuickExportImageAction::QuickExportImageAction(Form *form) : FormAction(form)
{
    setupHotkeyAction(this, tr("Quick export images"), QStringLiteral(":/BaseImageViewerModule/images/export-image"),
                      QStringLiteral("Sc_quick_export"), tr("Quick export image"));
    setEnabled(false);
}

QuickExportImageAction::~QuickExportImageAction() = default;

// The copy is built from the form alone, so it starts disabled whatever the state of its source.
Action *QuickExportImageAction::clone() const
{
    return new QuickExportImageAction(form());
}

bool QuickExportImageAction::hasMenu() const
{
    return false;
}

void QuickExportImageAction::perform(bool)
{
}
