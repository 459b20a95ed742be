#pragma once

#include <QColor>

class VolumeRenderView;

// Another section drawn in an MPR view: whose plane it is, the colour of its
// line, what of it is under the cursor and which view of the form it is.
struct MPRPlane
{
    // 0 none, 1 the plane line, 2 a slab boundary, 3 and 4 the rotation
    // handles at the first and second end.
    enum HoverState { NoHover = 0, LineHover = 1, SlabHover = 2, FirstHandleHover = 3, SecondHandleHover = 4 };
    // The kind of the curved view's plane; the others carry their view's index.
    static constexpr int CurvedKind = 3;

    VolumeRenderView *view = nullptr;
    QColor color = Qt::black;
    int state = NoHover;
    int kind = -1;
};
