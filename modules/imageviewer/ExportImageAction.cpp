/*
 * Sets up a command that starts disabled; clone() goes through the same constructor, so a copy
 * gets the same text, icon, hot key and disabled state.
 */
#include "ExportImageAction.h"

#include "HotkeyActionSetup.h"

ExportImageAction::ExportImageAction(Form *form) : FormAction(form)
{
    setupHotkeyAction(this, tr("Export images..."), QStringLiteral(":/BaseImageViewerModule/images/export-image"),
                      QStringLiteral("Sc_dialog"), tr("Export images"));
    setEnabled(false);
}

ExportImageAction::~ExportImageAction() = default;

Action *ExportImageAction::clone() const
{
    return new ExportImageAction(form());
}

bool ExportImageAction::hasMenu() const
{
    return false;
}

void ExportImageAction::perform(bool)
{
}
