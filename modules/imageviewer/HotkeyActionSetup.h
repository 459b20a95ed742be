#pragma once

#include <QString>

class QAction;

// The common set-up of a command with a hot key: text and icon where given,
// the user's key for the command name read once, and a tool tip that names
// the key in brackets, or stands alone when the command has no key.
void setupHotkeyAction(QAction *action, const QString &text, const QString &iconPath,
                       const QString &commandName, const QString &toolTip);
