#pragma once

#include <QString>

// One keyboard command as the hot-key registry and its settings page show it.
struct HotkeyCommand
{
    // The forms whose actions carry the command. No form has both the 2-D
    // image tools (image viewer, MPR sections, colour-table slices) and the
    // 3-D volume tools (volume and endoscopy forms), so a key shared by one of
    // each reaches only the one of the form in front.
    enum Forms { AnyForm = 0, ImageForms, VolumeForms };

    HotkeyCommand() = default;
    HotkeyCommand(const QString &description, int category, int order, Forms forms = AnyForm)
        : description(description), category(category), order(order), forms(forms)
    {
    }

    // Whether one key on both commands would make one of them unreachable.
    static bool canClash(Forms a, Forms b) { return a == AnyForm || b == AnyForm || a == b; }

    QString description;
    int category = 0;
    // Position within the category, counted from 1; -1 marks the empty record.
    int order = -1;
    Forms forms = AnyForm;
};
