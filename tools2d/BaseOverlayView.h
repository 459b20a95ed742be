#pragma once

#include "OverlayLocation.h"

// A view that files overlay objects under what it shows now.
class BaseOverlayView
{
public:
    virtual ~BaseOverlayView() = default;

    virtual OverlayLocation currentLocation() const = 0;
};
