#pragma once

#include "FixedDecimal.h"

#include <QString>

// A light of a transfer function. Kept, copied, read and written; no renderer
// evaluates it yet.
struct RenderLight
{
    RenderLight();

    QString name;
    bool enabled = false;
    FixedDecimal x;
    FixedDecimal y;
    FixedDecimal z;
    FixedDecimal r;
    FixedDecimal g;
    FixedDecimal b;
};
