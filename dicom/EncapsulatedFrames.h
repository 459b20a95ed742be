#pragma once

#include <vector>

class DcmPixelItem;
class DcmPixelSequence;

// The fragments that hold one frame of encapsulated pixel data, as item
// indexes of the pixel sequence (item 0 is the Basic Offset Table).
struct FrameFragments
{
    unsigned long first = 0;
    unsigned long count = 0;
};

// Where each frame of a pixel sequence lies, found in one walk over its
// items: DCMTK's getItem() seeks from the first item on every call, so an
// index-by-index walk costs time quadratic in the number of fragments.
//
// A frame may span several fragments. Its fragments are found through the
// Basic Offset Table when that has a consistent entry per frame, else by the
// end-of-image marker (FFD9, the same for JPEG, JPEG-LS and JPEG 2000) that
// closes each frame's last fragment, else one fragment per frame when the
// counts agree. A single frame owns every fragment. No frame is found when
// none of these tells where it lies: guessing could show another frame's
// image.
class EncapsulatedFrameMap
{
public:
    // More fragments than this in one frame is no image any encoder writes
    // (tens of thousands of empty items, say), and DCMTK's decoders would
    // again seek item by item through them.
    static constexpr unsigned long MaxFragmentsPerFrame = 10000;

    // Whether a sequence of that many items can hold that many frames within
    // the bound, told without walking it.
    static bool withinBound(unsigned long items, int frameCount);

    // False when the sequence holds no fragment or more than the bound
    // allows for its frames; the walk is not even started then.
    bool read(DcmPixelSequence *sequence, int frameCount);

    DcmPixelSequence *sequence() const { return m_sequence; }
    int frameCount() const { return m_frameCount; }
    // False when the frame's place is unknown (see above).
    bool frameFragments(int frame, FrameFragments *fragments) const;
    // Null outside the sequence.
    DcmPixelItem *item(unsigned long index) const;

    // A frame whose code stream holds far fewer bytes than the image it
    // declares (the last frame of a cut-off file) still decodes, but only
    // so many of one read: each costs a whole frame's time and memory.
    static constexpr int MostShortFrames = 2;
    // True for a frame already let through, or while fewer than
    // MostShortFrames are; false once one has been turned away.
    bool admitShortFrame(int frame);
    bool shortFrameRefused() const { return m_shortFrameRefused; }

private:
    DcmPixelSequence *m_sequence = nullptr;
    int m_frameCount = 0;
    std::vector<DcmPixelItem *> m_items;
    // First fragment of each frame; empty when unknown.
    std::vector<unsigned long> m_starts;
    std::vector<int> m_shortFrames;
    bool m_shortFrameRefused = false;
};
