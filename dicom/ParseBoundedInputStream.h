#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcistrma.h>
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dctagkey.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/ofstd/offname.h>

#include "ElementWalk.h"
#include "ReadBudgets.h"
#include "ReadMemory.h"
#include "ReadStopScope.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

// The stream under every DICOM read of the viewer. The parse asks it for
// every tag, length and value it reads, so it counts what DCMTK's parse of
// a hostile file may take and bounds it (ReadBudgets.h): the stack, the
// bytes a deflated dataset inflates to, a value's reservation, the elements
// and empty elements it meets, the list walks it takes to place elements and
// find private creators, and the memory all of it takes. Past a bound it
// fails, or stalls as a stream waiting for data does, and the read ends with
// the bound's cause.
template <class Stream>
class ParseBoundedInputStream : public Stream
{
public:
    template <typename... Args>
    explicit ParseBoundedInputStream(Args &&...args)
        : Stream(std::forward<Args>(args)...), m_base(StackBound::position())
    {
        // A loader's read hears its loader's stop.
        if (ReadStopScope::active())
            m_stopCheck = &ReadStopScope::requested;
    }
    ~ParseBoundedInputStream() override
    {
        StackBound::countTaken(m_taken);
        StackBound::countElements(m_marks);
    }

    // A deflated dataset is inflated as it is read, and DCMTK fills a value
    // of whatever length it declares: a few megabytes of zeros become
    // gigabytes. A read sets how many bytes it may take, counted from the
    // start and bounding only the inflated dataset: a file's own bytes are
    // read, or skipped past its end, as DCMTK does. Past them the stream
    // stalls, as one waiting for data does: the parse then fails instead of
    // padding the value to its length.
    void setByteBudget(offile_off_t bytes) { m_budget = bytes; }
    // What the header declares for its pixels is taken only by the value of
    // a Pixel Data element, beyond the byte budget, and only by a value that
    // fits in what is left of it: a value declaring more is one like any
    // other, within the byte budget. Everything else a deflated dataset
    // inflates to stays within the byte budget, wherever it stands.
    void setPixelAllowance(offile_off_t bytes) { m_pixelAllowance = std::max<offile_off_t>(bytes, 0); }
    // For a read that has no use for a deflated dataset: the meta header is
    // read, the dataset is not.
    void setDeflatedRefused(bool refused) { m_deflatedRefused = refused; }
    // DCMTK parses an element in about a microsecond, whatever its length:
    // a few kilobytes that inflate to millions of empty elements (eight
    // zero bytes each, dropped as duplicates) held a read for a minute. The
    // parse marks the stream before every element and item it reads, so the
    // marks count them; past the budget the stream stalls as it does past
    // its byte budget, and the read fails. A deflated dataset's budget grows
    // by one for each byte it inflates to, as its elements do (a vendor's
    // per-frame items, a hundred elements from eighty bytes on disk): its
    // floods of empty elements meet a bound of their own.
    void setElementBudget(qint64 elements) { m_elementBudget = elements; }
    // The budgets that follow the bytes of the file on disk, `diskBytes`
    // (StackBound::bytesOnDisk), counted from here: the memory the parse may
    // take (StackBound::MemoryPerDiskByte), within what the machine can give
    // (ReadMemory), and the hang guard's processor time
    // (StackBound::parseTimeAllowance), which the bytes the parse reads buy,
    // up to `diskBytes`, and past them what a deflated dataset inflates to.
    // Past either the stream stalls as it does past its other budgets.
    void setDiskBudgets(qint64 diskBytes)
    {
        m_parseTime = StackBound::parseTimeAllowance();
        m_diskBytes = std::max<qint64>(diskBytes, 0);
        m_memoryBudget = std::max(StackBound::MemoryFloor, m_diskBytes * StackBound::MemoryPerDiskByte);
        m_clockStart = StackBound::threadCpuNanoseconds();
        m_timed = true;
    }
    // The memory the parse has taken as counted (StackBound::ObjectBytes),
    // the Pixel Data's value included.
    qint64 memoryTaken() const { return countedMemory() + m_pixelDeclared; }
    // A read the user may stop: asked every StopLookInterval elements; a
    // stop stalls the stream as its budgets do. Replaces the check of the
    // thread's stop scope.
    void setStopCheck(std::function<bool()> stopped) { m_stopCheck = std::move(stopped); }
    StackBound::ReadEnd end() const
    {
        StackBound::ReadEnd ended;
        ended.offset = m_inflating ? -1 : Stream::tell();
        // What was read since the last mark, where all of it was kept.
        if (m_sinceMark > 0 && m_sinceMark <= HeaderSize && m_readSinceMark == m_sinceMark) {
            ended.tailSize = std::min(m_sinceMark, int(StackBound::ReadEnd::TailSize));
            std::memcpy(ended.tail, m_header + m_sinceMark - ended.tailSize, size_t(ended.tailSize));
        }
        return ended;
    }

    // The stack is measured where the parse reads; the others answer what
    // was found there, at less cost than the parse's calls to them.
    OFBool good() const override { return !stalled() && !m_exceeded && Stream::good(); }
    OFCondition status() const override
    {
        if (m_overBudget)
            return StackBound::overBudgetCondition();
        if (m_tooManyElements)
            return StackBound::tooManyElementsCondition();
        if (m_outOfOrder)
            return StackBound::outOfOrderCondition();
        if (m_tooManyLookups)
            return StackBound::creatorLookupsCondition();
        if (m_tooMuchMemory)
            return StackBound::memoryCondition();
        if (m_noMemoryLeft)
            return StackBound::machineMemoryCondition();
        if (m_tooLong)
            return StackBound::parseTimeCondition();
        if (m_stopped)
            return StackBound::stoppedCondition();
        return m_exceeded ? StackBound::exceededCondition() : Stream::status();
    }
    OFBool eos() override { return !stalled() && (m_exceeded || Stream::eos()); }
    offile_off_t avail() override { return stalled() || m_exceeded ? 0 : Stream::avail(); }
    // The parse calls these for every element, several times: what only
    // some elements need is called apart (not inlined), so that the others
    // do not pay for its frame, which a sanitizer's build sets up on every
    // call.
    void mark() override
    {
        if (m_captureLimit == SyntaxCapture)
            finishSyntaxElement();
        ++m_marks;
        if (m_elementBudget >= 0 && ++m_elements > m_elementBudget
            && (!m_inflating || m_elements > m_elementBudget + m_taken))
            m_tooManyElements = true;
        // Before DCMTK makes the element or item this mark starts, every
        // few marks: what goes uncounted between two looks is a few objects
        // and their values, of at most 4 KB each where they are read from
        // the file (a deflated value counts as its length is read).
        if (m_memoryBudget >= 0 && (m_marks & (MemoryCheckInterval - 1)) == 0)
            checkMemory();
        // A clock read costs a few hundred nanoseconds, a few microseconds
        // in a virtual machine: not every element's. Past the first
        // elements, where a small file's whole parse lies, it is read less
        // often: every 64 elements it took a large header's read 3 % longer.
        if (m_timed && (++m_marksSinceClock & (clockInterval() - 1)) == 0)
            checkParseTime();
        if (m_stopCheck && (m_marks & (StopLookInterval - 1)) == 0 && lookForStop())
            m_stopped = true;
        m_sinceMark = 0;
        m_readSinceMark = 0;
        m_captureLimit = HeaderSize;
        m_pixelValueNoted = false;
        m_zerosSinceMark = true;
        Stream::mark();
        m_markedAt = Stream::tell();
        if (m_elementBudget >= 0 && m_walk.droppedZerosUntil(m_markedAt) != StackBound::ElementWalk::NoRun)
            skipDroppedZeros();
    }
    offile_off_t read(void *buffer, offile_off_t length) override
    {
        if (stalled() || exceeded())
            return 0;
        const offile_off_t got = counted(Stream::read(buffer, allowed(length)), true);
        m_readSinceMark += std::max<offile_off_t>(got, 0);
        m_loaded += std::max<offile_off_t>(got, 0);
        if (m_sinceMark >= 0 && m_sinceMark < m_captureLimit)
            noteElementStart(static_cast<const unsigned char *>(buffer), got);
        return got;
    }
    offile_off_t skip(offile_off_t length) override
    {
        if (stalled() || exceeded())
            return 0;
        if (m_captureLimit == SyntaxCapture && m_sinceMark >= 8 && m_sinceMark < m_captureLimit)
            return passSyntaxValue(length);
        // A skip over a deflated value inflates it; over a file's, it reads
        // nothing.
        const offile_off_t skipped = counted(Stream::skip(allowed(length)), m_inflating);
        m_readSinceMark += std::max<offile_off_t>(skipped, 0);
        return skipped;
    }

    // DCMTK asks for a factory before it takes a value longer than it reads
    // at once; an inflating stream has none, and DCMTK then reserves the
    // whole declared length before reading a byte of it: four gigabytes for
    // a few dozen bytes of file. The element's tag, VR and length are what
    // the parse read since its last mark (a deflated dataset is explicit
    // little endian; the VR tells a length of two bytes from one of four,
    // as DCMTK tells them): one longer than the budget leaves is refused
    // here, with a factory that makes DCMTK skip the value, which the
    // stalled stream then fails.
    DcmInputStreamFactory *newFactory() const override
    {
        if (m_inflating && m_budget >= 0) {
            const qint64 declared = declaredLength();
            if (declared > budgetLimit() - offile_off_t(Stream::tell())) {
                m_overBudget = true;
                return new DcmInputFileStreamFactory(OFFilename(), 0);
            }
        }
        return Stream::newFactory();
    }

    OFCondition installCompressionFilter(E_StreamCompression filterType) override
    {
        if (m_deflatedRefused)
            return StackBound::deflatedCondition();
        const OFCondition installed = Stream::installCompressionFilter(filterType);
        m_inflating = installed.good();
        return installed;
    }

    // True once the parse went past the stack budget; it stays so.
    bool exceeded() const
    {
        if (!m_exceeded && m_base > StackBound::position() + StackBound::Budget)
            m_exceeded = true;
        return m_exceeded;
    }

private:
    // An element's tag, VR and length (and its value's first bytes where the
    // length is short).
    static constexpr int HeaderSize = 12;
    // The meta header's transfer syntax UID after its tag, VR and length:
    // all of what its two-byte length may declare (as much of a UN's), as
    // DCMTK takes all of it (loaded when asked where it is long) and drops
    // the white space however much of it there is. Only what is left of the
    // UID is kept.
    static constexpr int SyntaxCapture = HeaderSize + 0xFFFF;
    static constexpr int MostUidChars = 64;
    static constexpr qint64 MemoryCheckInterval = 16;
    static constexpr qint64 ClockInterval = 64;
    static constexpr qint64 SparseClockFrom = 4096;
    static constexpr qint64 SparseClockInterval = 1024;
    static constexpr qint64 StopLookInterval = 1024;
    qint64 clockInterval() const { return m_marks < SparseClockFrom ? ClockInterval : SparseClockInterval; }

    bool stalled() const
    {
        return m_overBudget || m_tooManyElements || m_outOfOrder || m_tooManyLookups || m_tooMuchMemory
            || m_noMemoryLeft || m_tooLong || m_stopped;
    }
    int captureLimit() const { return m_captureLimit; }
    // The first bytes after a mark are an element's or an item's tag and
    // length, which the walks are followed by. A first read longer than
    // that is no element's (the preamble and its prefix are read at once).
    // Eight zero bytes where an element starts: (0000,0000), empty, which
    // DCMTK keeps once and drops after. No writer deflates a run of them;
    // a bomb of them is refused after a few thousand. An undeflated file
    // (a real one may end in megabytes of zeros) passes them over.
    void noteElementStart(const unsigned char *bytes, offile_off_t count)
    {
        if (m_sinceMark == 0 && count > HeaderSize)
            m_sinceMark = -1;
        if (m_sinceMark < 0 || m_sinceMark >= m_captureLimit)
            return;
        // In runs that end where the tag is whole (it sets how much is
        // captured), where the element's first eight bytes are and where
        // its tag and length are.
        offile_off_t at = 0;
        while (at < count && m_sinceMark < m_captureLimit) {
            int run = int(std::min<offile_off_t>(count - at, m_captureLimit - m_sinceMark));
            if (m_sinceMark < 4)
                run = std::min(run, 4 - m_sinceMark);
            else if (m_sinceMark < 8)
                run = std::min(run, 8 - m_sinceMark);
            else if (m_sinceMark < HeaderSize)
                run = std::min(run, HeaderSize - m_sinceMark);
            if (m_sinceMark >= syntaxValueFrom() && m_captureLimit == SyntaxCapture)
                takeSyntaxValue(bytes + at, run);
            // The run never reaches past the header here. Copied at once and
            // looked at from a local: a store through the header's bytes may
            // alias any member, which a loop over them reloaded every byte.
            if (m_sinceMark < HeaderSize) {
                bool zeros = m_zerosSinceMark;
                for (int i = 0; zeros && i < run && m_sinceMark + i < 8; ++i)
                    zeros = bytes[at + i] == 0;
                m_zerosSinceMark = zeros;
                std::memcpy(m_header + m_sinceMark, bytes + at, size_t(run));
            }
            m_sinceMark += run;
            at += run;
            // (0002,0010), little endian: its value follows.
            static const unsigned char syntaxTag[4] = {0x02, 0x00, 0x10, 0x00};
            if (m_sinceMark == 4 && std::memcmp(m_header, syntaxTag, 4) == 0) {
                m_captureLimit = SyntaxCapture;
                m_syntaxKept = 0;
                m_syntaxEnded = false;
            }
            if (m_sinceMark == 8 && m_elementBudget >= 0)
                noteElement();
            if (m_sinceMark == HeaderSize && m_elementBudget >= 0)
                m_walk.noteLong(m_markedAt, m_header);
        }
        if (m_inflating && !m_pixelValueNoted && m_sinceMark >= 8)
            notePixelValue();
    }
    // An element of a deflated dataset whose tag and length were just read:
    // DCMTK takes memory for all of its value before it reads a byte of it,
    // so the value counts from here. A Pixel Data element's value, where it
    // fits in the allowance left, takes that and not the budget, and its
    // memory is not the file's to bound: only the machine's.
    __attribute__((noinline)) void notePixelValue()
    {
        static const unsigned char pixelDataTag[4] = {0xE0, 0x7F, 0x10, 0x00};
        const qint64 declared = declaredLength();
        if (declared < 0)
            return;
        m_pixelValueNoted = true;
        const char vr[3] = {char(m_header[4]), char(m_header[5]), '\0'};
        const offile_off_t valueFrom = m_markedAt + (DcmVR(vr).usesExtendedLengthEncoding() ? 12 : 8);
        if (std::memcmp(m_header, pixelDataTag, 4) != 0 || declared > m_pixelAllowance) {
            // One longer than the budget leaves is refused before DCMTK
            // reserves it (newFactory); an item's tag and length are no
            // element's, an undefined length no value's.
            const bool item = m_header[0] == 0xFE && m_header[1] == 0xFF;
            if (!item && declared != 0xFFFFFFFF && (m_budget < 0 || declared <= budgetLimit() - valueFrom))
                m_valueEnd = std::max<offile_off_t>(m_valueEnd, valueFrom + declared);
            if (m_memoryBudget >= 0)
                checkMemory();
            return;
        }
        m_pixelDeclared += declared;
        if (m_memoryBudget >= 0)
            checkMemory();
        const offile_off_t reached = std::max(m_taken, offile_off_t(Stream::tell()));
        m_pixelCredit += std::max<offile_off_t>(std::min(reached, m_pixelTo) - m_pixelFrom, 0);
        m_pixelFrom = valueFrom;
        m_pixelTo = m_pixelFrom + declared;
        m_pixelAllowance -= declared;
    }
    // The furthest place the stream may reach: the budget, and beyond it
    // the pixel values it has passed or is in.
    offile_off_t budgetLimit() const
    {
        const offile_off_t limit = m_budget + m_pixelCredit;
        return limit <= m_pixelFrom ? limit : limit + (m_pixelTo - m_pixelFrom);
    }
    void noteElement()
    {
        m_walk.note(m_markedAt, m_header);
        if (m_walk.orderSteps() > StackBound::OrderStepBudget)
            m_outOfOrder = true;
        if (m_walk.creatorSteps() > StackBound::CreatorStepBudget + StackBound::CreatorStepsPerElement * m_elements)
            m_tooManyLookups = true;
        if (m_inflating && m_zerosSinceMark && ++m_emptyElements > StackBound::EmptyElementBudget)
            m_tooManyElements = true;
    }
    __attribute__((noinline)) void finishSyntaxElement() { finishElement(); }
    // DCMTK passes over a value longer than its read length and loads it
    // when asked: the transfer syntax UID so passed is read here all the
    // same, to learn the dataset's byte order as DCMTK learns it then.
    // Past what a UID's two-byte length may declare (an element of that tag
    // and a long VR in the dataset), the rest is passed over as ever.
    __attribute__((noinline)) offile_off_t passSyntaxValue(offile_off_t length)
    {
        unsigned char piece[1024];
        offile_off_t passed = 0;
        while (passed < length && m_sinceMark < m_captureLimit) {
            const offile_off_t wanted =
                std::min({length - passed, offile_off_t(sizeof piece), offile_off_t(m_captureLimit - m_sinceMark)});
            const offile_off_t got = read(piece, wanted);
            if (got <= 0)
                return passed;
            passed += got;
        }
        return passed < length ? passed + skip(length - passed) : passed;
    }
    // The transfer syntax UID's characters as DCMTK keeps them: no white
    // space, up to the first NUL; one more than a UID may hold tells it is
    // none.
    __attribute__((noinline)) void takeSyntaxValue(const unsigned char *bytes, int count)
    {
        for (int i = 0; i < count && !m_syntaxEnded; ++i) {
            if (bytes[i] == 0)
                m_syntaxEnded = true;
            else if (!std::strchr(" \t\n\v\f\r", bytes[i]) && m_syntaxKept <= MostUidChars)
                m_syntaxUid[m_syntaxKept++] = char(bytes[i]);
        }
    }
    // Where the syntax element's value starts: after a four-byte length
    // where its VR is UN, whose value DCMTK reads as the UID its dictionary
    // names (the unknown-VR conversion the viewer turns on).
    int syntaxValueFrom() const { return m_header[4] == 'U' && m_header[5] == 'N' ? HeaderSize : 8; }
    // The meta header's transfer syntax gives the dataset's byte order.
    // DCMTK takes the UID without the white space it may hold anywhere, up
    // to its first NUL: padded with a space, it names a syntax all the same.
    // It keeps the first (0002,0010) it reads and drops any later one as a
    // duplicate, whatever either says.
    void finishElement()
    {
        if (m_sinceMark <= 8 || captureLimit() != SyntaxCapture || m_elementBudget < 0 || !m_walk.inMetaHeader())
            return;
        if (m_syntaxAt >= 0 && m_syntaxAt != m_markedAt)
            return;
        m_syntaxAt = m_markedAt;
        const int from = syntaxValueFrom();
        const qint64 length = from == HeaderSize ? declaredLength() : qint64(m_header[6]) | qint64(m_header[7]) << 8;
        if (length < 0 || m_sinceMark < from + length || m_syntaxKept > MostUidChars)
            return;
        const std::string uid(m_syntaxUid, size_t(m_syntaxKept));
        const DcmXfer syntax(uid.c_str());
        if (syntax.getXfer() != EXS_Unknown)
            m_walk.setBigEndian(syntax.getByteOrder() == EBO_BigEndian);
    }
    // What the parse holds as counted, but for the Pixel Data's value: its
    // elements and items, and the bytes it loaded (all of a deflated
    // dataset's, whose values are never left in the file, up to the end of
    // the value being read).
    qint64 countedMemory() const
    {
        const qint64 objects = m_marks * StackBound::ObjectBytes;
        if (!m_inflating)
            return objects + m_loaded;
        return objects + std::max<qint64>(std::max(m_taken, m_valueEnd) - pixelBytes(), 0);
    }
    // The Pixel Data's bytes among those the stream reached.
    offile_off_t pixelBytes() const
    {
        return m_pixelCredit + std::max<offile_off_t>(std::min(m_taken, m_pixelTo) - m_pixelFrom, 0);
    }
    __attribute__((noinline)) bool lookForStop()
    {
        ReadStopScope::noteLook();
        return m_stopCheck();
    }
    __attribute__((noinline)) void checkMemory()
    {
        const qint64 counted = countedMemory();
        if (counted > m_memoryBudget)
            m_tooMuchMemory = true;
        else if (!m_grant.cover(quint64(counted + m_pixelDeclared)))
            m_noMemoryLeft = true;
    }
    void checkParseTime()
    {
        // The Pixel Data's value is one value however long: what the
        // header declares for it buys no time for the other elements, only
        // the time its own inflation takes.
        const offile_off_t pixels = pixelBytes();
        const qint64 bought = std::max<qint64>(m_bought - pixels, 0);
        const qint64 onDisk = std::min(bought, m_diskBytes);
        const qint64 inflated =
            m_inflating ? std::min(bought - onDisk, m_diskBytes * StackBound::InflatedBytesCredited) : 0;
        const __int128 allowed = __int128(m_parseTime.floorNanoseconds)
            + __int128(onDisk) * m_parseTime.nanosecondsPerByte
            + __int128(inflated) * m_parseTime.nanosecondsPerInflatedByte
            + __int128(pixels) * m_parseTime.nanosecondsPerPixelByte;
        if (StackBound::threadCpuNanoseconds() - m_clockStart > allowed)
            m_tooLong = true;
    }
    // The length the element being read declares, as DCMTK reads it from
    // explicit little endian; -1 where its header was not read whole.
    __attribute__((noinline)) qint64 declaredLength() const
    {
        if (m_sinceMark < 8)
            return -1;
        const char vr[3] = {char(m_header[4]), char(m_header[5]), '\0'};
        if (DcmVR(vr).usesExtendedLengthEncoding()) {
            if (m_sinceMark < 12)
                return -1;
            return qint64(quint32(m_header[8]) | quint32(m_header[9]) << 8 | quint32(m_header[10]) << 16
                          | quint32(m_header[11]) << 24);
        }
        return qint64(quint32(m_header[6]) | quint32(m_header[7]) << 8);
    }
    // Empty elements DCMTK would drop one by one, each a parse of about two
    // microseconds (a VR it does not know, a diagnostic it builds, a walk to
    // the list's start): seconds a megabyte. Passed over in the stream, as
    // if DCMTK had dropped them. The last of a run is left to DCMTK, which
    // then meets the run's end as it would have: the next element, the end
    // of the item being read or of the file. A deflated dataset counts them
    // against its empty-element budget. Read in pieces a deflated stream
    // can put back.
    __attribute__((noinline)) void skipDroppedZeros()
    {
        const offile_off_t limit = m_walk.droppedZerosUntil(m_markedAt);
        if (limit == StackBound::ElementWalk::NoRun)
            return;
        constexpr offile_off_t Piece = 256;
        unsigned char piece[Piece];
        offile_off_t at = m_markedAt;
        offile_off_t skipped = 0;
        while (!stalled() && !exceeded()) {
            offile_off_t want = Piece;
            if (limit >= 0)
                want = std::min(want, (limit - at) / 8 * 8);
            if (want < 16)
                break;
            want = allowed(want);
            Stream::mark();
            // Passing a run buys nothing: its zeros cost only their passing.
            const offile_off_t got = counted(Stream::read(piece, want), false);
            offile_off_t zeros = 0;
            while (zeros + 8 <= got
                   && std::all_of(piece + zeros, piece + zeros + 8, [](unsigned char b) { return b == 0; }))
                zeros += 8;
            const bool runEnds = zeros + 8 <= got;
            const offile_off_t passed = runEnds ? zeros : std::max<offile_off_t>(zeros - 8, 0);
            Stream::putback();
            Stream::skip(passed);
            at += passed;
            skipped += passed;
            if (runEnds || got < Piece || passed == 0)
                break;
        }
        Stream::mark();
        m_markedAt = Stream::tell();
        m_readSinceMark = 0;
        if (m_inflating && (m_emptyElements += skipped / 8) > StackBound::EmptyElementBudget)
            m_tooManyElements = true;
    }
    // A skip over a deflated value inflates all of it at once: the request
    // itself is cut to what the budget leaves, and asking for more than
    // that stalls the stream.
    // Counted from the stream's place: the parse reads a few bytes again
    // after putting them back, which takes nothing more of the dataset.
    offile_off_t allowed(offile_off_t length)
    {
        if (m_budget < 0 || !m_inflating)
            return length;
        const offile_off_t left = budgetLimit() - offile_off_t(Stream::tell());
        if (length <= left)
            return length;
        m_overBudget = true;
        return std::max<offile_off_t>(left, 0);
    }
    // The furthest place the stream has reached: bytes put back and read
    // again are counted once. Those read (or inflated) past it buy the parse
    // processor time.
    offile_off_t counted(offile_off_t bytes, bool buys)
    {
        const offile_off_t at = Stream::tell();
        if (buys && at > m_taken)
            m_bought += at - std::max(m_taken, at - std::max<offile_off_t>(bytes, 0));
        m_taken = std::max(m_taken, at);
        return bytes;
    }


    std::uintptr_t m_base;
    offile_off_t m_budget = -1;
    offile_off_t m_taken = 0;
    mutable bool m_overBudget = false;
    // The allowance left, the pixel values passed (their bytes up to the
    // furthest place reached) and the one last met.
    offile_off_t m_pixelAllowance = 0;
    offile_off_t m_pixelCredit = 0;
    offile_off_t m_pixelFrom = 0;
    offile_off_t m_pixelTo = 0;
    bool m_pixelValueNoted = false;
    qint64 m_elementBudget = -1;
    qint64 m_elements = 0;
    qint64 m_marks = 0;
    bool m_tooManyElements = false;
    int m_sinceMark = -1; // -1: not at an element
    bool m_zerosSinceMark = false;
    qint64 m_emptyElements = 0;
    offile_off_t m_markedAt = 0;
    unsigned char m_header[HeaderSize] = {};
    char m_syntaxUid[MostUidChars + 1] = {};
    // Where the first transfer syntax UID of the meta header stands; -1
    // before it.
    offile_off_t m_syntaxAt = -1;
    int m_syntaxKept = 0;
    bool m_syntaxEnded = false;
    StackBound::ElementWalk m_walk;
    bool m_outOfOrder = false;
    bool m_tooManyLookups = false;
    bool m_timed = false;
    StackBound::ParseTimeAllowance m_parseTime = StackBound::DefaultParseTime;
    qint64 m_diskBytes = 0;
    // Bytes read from the file or inflated, each once.
    qint64 m_bought = 0;
    qint64 m_clockStart = 0;
    qint64 m_marksSinceClock = 0;
    bool m_tooLong = false;
    std::function<bool()> m_stopCheck;
    bool m_stopped = false;
    // The memory budget (-1: none), the bytes the parse loaded from a file
    // read as it is, the end of the deflated value being read, the Pixel
    // Data's declared bytes taken, and what the machine granted.
    qint64 m_memoryBudget = -1;
    qint64 m_loaded = 0;
    offile_off_t m_valueEnd = 0;
    qint64 m_pixelDeclared = 0;
    bool m_tooMuchMemory = false;
    bool m_noMemoryLeft = false;
    ReadMemory::Grant m_grant;
    bool m_deflatedRefused = false;
    bool m_inflating = false;
    // Bytes read or skipped since the last mark, of which m_sinceMark are
    // kept in m_header, up to m_captureLimit.
    offile_off_t m_readSinceMark = 0;
    int m_captureLimit = HeaderSize;
    mutable bool m_exceeded = false;
};
