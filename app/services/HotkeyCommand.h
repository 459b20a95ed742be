#pragma once

#include <QString>

// One keyboard command as the hot-key registry and its settings page show it.
struct HotkeyCommand
{
    HotkeyCommand() = default;
    HotkeyCommand(const QString &description, int category, int order)
        : description(description), category(category), order(order)
    {
    }

    QString description;
    int category = 0;
    // Position within the category, counted from 1; -1 marks the empty record.
    int order = -1;
};
