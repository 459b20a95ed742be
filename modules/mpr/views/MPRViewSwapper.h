#pragma once

class MPRView;

// A form whose cells may be exchanged by dragging one title onto another.
// The cells sit below the form, so they reach it through this interface; a
// form without it refuses drops.
class MPRViewSwapper
{
public:
    virtual ~MPRViewSwapper() = default;
    // source is the dragged cell, target the one it was dropped on.
    virtual void swapViews(MPRView *source, MPRView *target) = 0;
};
