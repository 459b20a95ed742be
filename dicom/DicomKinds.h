#pragma once

#include <QString>

// Object kinds and the decoder routes of transfer syntaxes.

namespace DicomUtils {

// Object kinds: 0 not handled, 1 image, 2 key object selection document,
// 3 presentation state, 4 structured report or radiotherapy object,
// 5 waveform.
int objectKindBySopClass(const QString &sopClassUid);
int objectKindByModality(const QString &modality);

// Decoder routes: 0 not decodable, 1 native, 2 JPEG / JPEG-LS,
// 3 JPEG 2000, 4 RLE.
int transferSyntaxKind(const QString &transferSyntaxUid);

} // namespace DicomUtils
