#pragma once

#include <QtGlobal>

// The image and tile size (SIZ) segment at the start of a JPEG 2000 code
// stream. OpenJPEG sizes its work and memory by it, so a code stream whose
// SIZ promises more than the frame the header describes is refused before
// OpenJPEG sees it.
namespace J2kCodestreamHeader {

struct Expected
{
    quint32 columns = 0;
    quint32 rows = 0;
    int components = 0;          // samples per pixel
    int maximumPrecision = 0;    // bits allocated
};

enum class Verdict {
    // Decoding costs no more than the frame: the decoded image is still
    // compared with the frame afterwards (a smaller image is refused there).
    Bounded,
    // No SOC and SIZ at the start, a SIZ cut short, a tile grid the format
    // forbids or of more than 65535 tiles, or an image larger than the frame
    // or with more components than it has samples.
    Malformed,
    // A precision beyond the bits allocated: the values cannot fit.
    Unsupported,
};

// Reads the SIZ segment alone; `reason` names the fault found.
Verdict check(const quint8 *bytes, quint64 length, const Expected &expected,
              const char **reason = nullptr);

} // namespace J2kCodestreamHeader
