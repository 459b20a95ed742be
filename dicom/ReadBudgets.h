#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/offile.h>

#include <QtGlobal>

#include <cstdint>

// The budgets under every DICOM read of the viewer (the bounded stream
// counts the read against them): each follows the file's bytes on disk and
// lies far above what the densest real files take, so that what a read
// refuses depends on the file alone, never on the machine's load.

// DCMTK parses a nested sequence by recursion, a few frames per level, with
// no bound of its own: a file of a few hundred kilobytes that nests items
// thousands deep overflows the reading thread's stack and ends the process.
// The parse asks its stream for every tag, length and value it reads, so the
// stream measures the stack the parse has taken since the stream was made
// and, past a budget no real file's nesting comes near (about seven hundred
// levels), fails: each level then returns the error and the parse unwinds.
// This holds for a deflated dataset too, whose inflating filter sits below
// this stream.
namespace StackBound {

// The stack a parse may take, below the frame that made its stream.
constexpr std::uintptr_t Budget = 1024 * 1024;

// Empty elements of tag (0000,0000) an inflated dataset may hold, where an
// element budget is set.
constexpr qint64 EmptyElementBudget = 4096;

OFCondition exceededCondition();
OFCondition overBudgetCondition();
OFCondition deflatedCondition();
OFCondition tooManyElementsCondition();
OFCondition outOfOrderCondition();
OFCondition creatorLookupsCondition();
OFCondition parseTimeCondition();
OFCondition memoryCondition();
OFCondition machineMemoryCondition();
OFCondition stoppedCondition();

// The memory a parse may take, counted as DCMTK takes it: each element and
// item it reads (a mark the parse sets) an object of ObjectBytes, and each
// byte it loads (a deflated value as soon as its length is read), but for
// the Pixel Data's value, which its header declares. Bounded first by what
// the machine can still give (ReadMemory), and then by the file's bytes on
// disk at MemoryPerDiskByte, or for a small file by MemoryFloor.
// Measured in a release build (glibc): an empty private element takes 233
// bytes, an item of one empty element 489, an element of an 8-byte value
// 265. Deflated objects of many small elements are the densest: a
// measurement report of measurement groups counts 914 bytes a byte on disk
// (1 249 with undefined lengths), an enhanced MR of every functional group
// per frame 504 (638), a vendor's per-frame layout 462. The rate is over
// six times the densest, so that no valid file is refused for how densely
// its bytes pack its elements; a crafted file then costs what DCMTK's parse
// of as many elements costs, within what the machine can give.
// The floor is the objects of the element allowance (half a million; the
// largest headers take 240 000), of which 60 000 per-frame items deflated
// to 170 KB count 112 MB (420 000 marks).
constexpr qint64 ObjectBytes = 256;
constexpr qint64 MemoryPerDiskByte = 8192;
constexpr qint64 MemoryFloor = (qint64(1) << 19) * ObjectBytes;

// A hang guard, not a bound a file is judged by: the processor time the
// reading thread may spend in one parse, a floor, a rate per byte the parse
// reads of the file's bytes on disk, a rate per byte a deflated dataset
// inflates to past those (for at most InflatedBytesCredited a byte on disk)
// and one per byte of its Pixel Data's value. The counted budgets decide
// every refusal; this only ends a parse some path none of them foresees
// holds far longer than anything counted allows. Only bytes the parse
// reads buy time: a sparse hole is no bytes on disk, and a run of empty
// elements passed over buys nothing.
struct ParseTimeAllowance
{
    qint64 floorNanoseconds;
    qint64 nanosecondsPerByte;
    qint64 nanosecondsPerInflatedByte;
    qint64 nanosecondsPerPixelByte;
};
// Under the sanitizers, on a machine loaded three times over, the densest
// layouts of the tests took up to 1.8 microseconds a byte read, 0.46 an
// inflated byte and 15 nanoseconds a byte of a deflated image's pixels;
// the first read of all, the dictionary's load in it, 70 ms. The guard's
// rates are 25 to 70 times those, its floor two minutes: no load reaches
// it on a file the counted budgets let through.
constexpr ParseTimeAllowance DefaultParseTime{qint64(120) * 1000 * 1000 * 1000, 50000, 20000, 1000};
// How many inflated bytes a byte on disk may buy time for, and how many
// times its size a large deflated header may inflate to: four times what
// the densest real deflated headers inflate to (a measurement report, 54 to
// 1; a vendor's per-frame items, 24 to 1), far below what DEFLATE can reach
// (1032 to 1), which a file of a few kilobytes made to inflate to megabytes
// of elements takes.
constexpr qint64 InflatedBytesCredited = 256;
// The bytes of the open file of this size that are not in holes: what a
// read of it takes from the disk. Its blocks would say less on a file
// system that compresses; one that knows no holes has none. Past a few
// thousand holes the rest counts as one. The file's offset is kept.
qint64 bytesOnDisk(int fd, qint64 size);
ParseTimeAllowance parseTimeAllowance();
// For tests, which show the guard ends a parse with its cause.
void setParseTimeAllowance(ParseTimeAllowance allowance);
// The reading thread's processor time, in nanoseconds.
qint64 threadCpuNanoseconds();

// Bytes the bounded streams of this thread have delivered, read or skipped
// (inflated bytes where the dataset is deflated): what a read took, for
// the tests that bound it. Counted as each stream ends.
offile_off_t bytesTaken();
void countTaken(offile_off_t bytes);
// Elements and items the bounded streams of this thread have had parsed
// (the marks the parse set): what a read cost DCMTK, for the same tests.
qint64 elementsTaken();
void countElements(qint64 elements);

// The current position in this thread's stack (which grows downwards).
std::uintptr_t position();

// Where a read ended: its place in the file (-1 where the dataset was
// inflated, whose places are not the file's) and the last bytes it read,
// where they are an element's or item's tag and length (what the parse
// read since it last marked the stream, at most TailSize of them). A read
// that stops at the Pixel Data ends with the element's tag and length, and
// its value starts at that place.
struct ReadEnd
{
    static constexpr int TailSize = 12;
    offile_off_t offset = -1;
    unsigned char tail[TailSize] = {};
    int tailSize = 0;

    // The length the Pixel Data declares when the read ended with its tag
    // and length, read in the dataset's transfer syntax; -1 when it did not,
    // or when the length is undefined (encapsulated data).
    qint64 pixelDataLength(E_TransferSyntax syntax) const;
};

} // namespace StackBound
