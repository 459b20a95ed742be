#pragma once

// Vector forms of the separable resampling passes for the two 16-bit grey
// formats, chosen at run time by what the processor offers (AVX2, SSE4.1, or
// none). Their results are those of the scalar passes, bit for bit: the sums
// are the same 32-bit integer sums, made with 16-bit multiply-adds. Internal
// to the raster library.

#include "ResampleFilter.h"

#include <QtGlobal>

namespace RasterDrawSimd {

enum class InstructionSet { None = 0, Sse41 = 1, Avx2 = 2 };

// What the kernels use: the best the processor has, at most the limit.
InstructionSet instructionSet();
// Caps the instruction set for this process (tests compare the paths with it).
void limitInstructionSet(InstructionSet limit);

// The horizontal pass of a 16-bit image: false when no vector path is
// available and the caller runs the scalar pass instead.
bool horizontalPass16(bool isSigned, const quint16 *src, int srcWidth, int firstRow, int rows,
                      const ResampleWeights &weights, quint16 *intermediate);
// The vertical pass of a 16-bit image, likewise.
bool verticalPass16(bool isSigned, const quint16 *intermediate, int columns, const ResampleWeights &weights,
                    quint16 *dest, int destWidth, int x0, int y0);

// An interior run of the general path for a 16-bit image (every tap inside
// the source), 2 or 4 taps: the same sums per pixel as the scalar run, several
// pixels per step. False when no vector path is available.
bool interiorRun16(bool isSigned, int taps, const quint16 *src, int srcWidth, quint16 *destRow, int xFirst,
                   int xLast, qint64 x, qint64 y, qint64 dx, qint64 dy, const int *table);

} // namespace RasterDrawSimd
