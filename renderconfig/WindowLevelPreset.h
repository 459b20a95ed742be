#pragma once

#include "WindowLevel.h"

#include <QString>

// One entry of the W/L menu: its text, icon and window.
struct WindowLevelPreset
{
    QString text;
    QString iconPath;
    WindowLevel windowLevel;
};
