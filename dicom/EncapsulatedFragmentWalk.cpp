#include "EncapsulatedFragmentWalk.h"

#include "DcmtkGuard.h"
#include "DicomFileRead.h"
#include "EncapsulatedFrames.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

namespace {

constexpr quint16 ItemGroup = 0xFFFE;
constexpr quint16 ItemElement = 0xE000;
constexpr quint16 SequenceDelimiterElement = 0xE0DD;
constexpr quint32 UndefinedLength = 0xFFFFFFFFu;

quint16 word(const uchar *bytes)
{
    return quint16(bytes[0] | bytes[1] << 8);
}

quint32 doubleWord(const uchar *bytes)
{
    return quint32(word(bytes)) | quint32(word(bytes + 2)) << 16;
}

// Where the Pixel Data's value starts in the file: the header is read up to
// the element's tag and length, which must declare the undefined length of
// encapsulated data. -1 otherwise.
qint64 encapsulatedValueStart(const QString &path)
{
    // Only regular files: a named pipe would block the read.
    if (!QFileInfo(path).isFile())
        return -1;
    DcmFileFormat file;
    StackBound::ReadEnd end;
    const QByteArray encoded = QFile::encodeName(path);
    // Encapsulated data is never deflated: a deflated dataset is left unread.
    const OFCondition status = DcmtkGuard::runCondition("walkEncapsulatedFragments", path, [&] {
        return StackBound::readFile(file, OFFilename(encoded.constData()), EXS_Unknown, DicomFileRead::MaxReadLength,
                                    DCM_PixelData, ERM_autoDetect, -1, true, &end);
    });
    if (status.bad() || !DcmXfer(file.getDataset()->getOriginalXfer()).isEncapsulated() || end.offset < 0
        || end.tailSize < 12)
        return -1;
    // Always explicit VR little endian: the tag, the VR, two reserved bytes
    // and a length of four bytes.
    const uchar *element = end.tail + end.tailSize - 12;
    if (word(element) != 0x7FE0 || word(element + 2) != 0x0010 || doubleWord(element + 8) != UndefinedLength)
        return -1;
    return qint64(end.offset);
}

// The eight bytes of an item's tag and length, read through a small window:
// a run of empty items (a million of them in 8 MB) is then a read per few
// hundred items, where a read of each would cost a second; a large fragment
// still costs one read of the window past it, never its whole length.
class ItemHeaders
{
public:
    explicit ItemHeaders(const QString &path) : m_file(path)
    {
        m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isOpen() const { return m_file.isOpen(); }
    qint64 size() const { return m_file.size(); }

    bool read(qint64 position, uchar *header)
    {
        constexpr qint64 headerSize = 8;
        if (position < m_start || position + headerSize > m_start + m_window.size()) {
            m_window.clear();
            if (!m_file.seek(position))
                return false;
            m_window = m_file.read(WindowSize);
            m_start = position;
            if (m_window.size() < headerSize)
                return false;
        }
        std::memcpy(header, m_window.constData() + (position - m_start), headerSize);
        return true;
    }

private:
    static constexpr qint64 WindowSize = 4096;
    QFile m_file;
    QByteArray m_window;
    qint64 m_start = 0;
};

} // namespace

EncapsulatedFragmentWalk walkEncapsulatedFragments(const QString &path, int frameCount)
{
    EncapsulatedFragmentWalk result;
    const qint64 start = encapsulatedValueStart(path);
    if (start < 0)
        return result;
    ItemHeaders headers(path);
    if (!headers.isOpen())
        return result;
    const qint64 size = headers.size();
    qint64 position = start;
    for (qint64 item = 0;; ++item) {
        uchar header[8];
        // A file that ends between items (or inside an item's tag and
        // length) holds every fragment before: whether that is enough is
        // told by their count.
        if (size - position < qint64(sizeof header) || !headers.read(position, header))
            break;
        if (word(header) != ItemGroup)
            return result;
        if (word(header + 2) == SequenceDelimiterElement)
            break;
        const quint32 length = doubleWord(header + 4);
        if (word(header + 2) != ItemElement || length == UndefinedLength)
            return result;
        const qint64 itemEnd = position + qint64(sizeof header) + qint64(length);
        if (itemEnd > size) {
            result.cutItem = item;
            result.itemEnd = itemEnd;
            break;
        }
        if (item > 0)
            ++result.fragments;
        position = itemEnd;
    }
    result.walked = true;
    result.fragmentBound = qint64(std::max(frameCount, 1)) * qint64(EncapsulatedFrameMap::MaxFragmentsPerFrame);
    result.fileSize = size;
    return result;
}
