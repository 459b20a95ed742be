/*
 * Fills in an action from its arguments and the hot key settings; an empty text or icon path keeps
 * what the action had, whereas shortcut and tool tip are overwritten.
 */
#include "HotkeyActionSetup.h"

#include "HotkeySettings.h"
#include "ResourceIcons.h"

#include <QAction>
#include <QIcon>

void setupHotkeyAction(QAction *action, const QString &text, const QString &iconPath,
                       const QString &commandName, const QString &toolTip)
{
    if (!text.isEmpty())
        action->setText(text);
    if (!iconPath.isEmpty())
        action->setIcon(ResourceIcons::icon(iconPath));
    const QKeySequence key = HotkeySettings::instance()->keySequence(commandName);
    action->setShortcut(key);
    if (key.isEmpty())
        action->setToolTip(toolTip);
    else
        action->setToolTip(toolTip + QStringLiteral(" (%1)").arg(key.toString(QKeySequence::NativeText)));
}
