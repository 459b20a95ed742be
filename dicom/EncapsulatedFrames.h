#pragma once

class DcmPixelSequence;

// The fragments that hold one frame of encapsulated pixel data, as item
// indexes of the pixel sequence (item 0 is the Basic Offset Table).
struct FrameFragments
{
    unsigned long first = 0;
    unsigned long count = 0;
};

// A frame may span several fragments. Its fragments are found through the
// Basic Offset Table when that has a consistent entry per frame, else by the
// end-of-image marker (FFD9, the same for JPEG, JPEG-LS and JPEG 2000) that
// closes each frame's last fragment, else one fragment per frame when the
// counts agree. A single frame owns every fragment. False when none of these
// tells where the frame lies: guessing could show another frame's image.
bool findFrameFragments(DcmPixelSequence *sequence, int frameCount, int frame,
                        FrameFragments *fragments);
