#include "DicomMemoryInputStream.h"

#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcistrmf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

// The base keeps only the producer's address; the producer is built after it.
DicomMemoryInputStream::DicomMemoryInputStream(const void *data, offile_off_t size, bool endOfData,
                                               const OFFilename &file)
    : DcmInputStream(&m_producer), m_producer(data, size, endOfData), m_file(file)
{
}

DicomMemoryInputStream::~DicomMemoryInputStream() = default;

DcmInputStreamFactory *DicomMemoryInputStream::newFactory() const
{
    // An inflated dataset's places are not the file's: its values are read
    // now, as DCMTK's file stream does.
    if (m_file.isEmpty() || currentProducer() != &m_producer)
        return nullptr;
    return new DcmInputFileStreamFactory(m_file, tell());
}

DicomMemoryInputStream::Producer::Producer(const void *data, offile_off_t size, bool endOfData)
    : m_data(static_cast<const unsigned char *>(data)), m_size(data ? size : 0), m_end(m_size), m_endOfData(endOfData)
{
}

void DicomMemoryInputStream::Producer::readOnFrom(int fd, offile_off_t fileSize)
{
    m_fd = fd;
    m_end = std::max(fileSize, m_start + m_size);
    m_endOfData = true;
}

// Reads the file from the place read on into a window of its own: at least
// what is wanted, in pieces large enough that the parse's many small reads
// seldom come here.
void DicomMemoryInputStream::Producer::fill(offile_off_t wanted)
{
    constexpr offile_off_t Piece = 256 * 1024;
    if (m_fd < 0 || m_index >= m_end || m_status.bad())
        return;
    const offile_off_t size = std::min(std::max(wanted, Piece), m_end - m_index);
    m_window.resize(size_t(size));
    offile_off_t got = 0;
    while (got < size) {
        const ssize_t count = ::pread(m_fd, m_window.data() + got, size_t(size - got), off_t(m_index + got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        got += count;
    }
    // A file cut short since its size was taken ends where it ends now.
    if (got < size)
        m_end = m_index + got;
    m_data = m_window.data();
    m_start = m_index;
    m_size = got;
}

OFBool DicomMemoryInputStream::Producer::eos()
{
    return (m_endOfData && m_index >= m_end) || m_status.bad();
}

offile_off_t DicomMemoryInputStream::Producer::avail()
{
    if (m_status.bad())
        return 0;
    // Enough for an element's tag and length, or for a value read at once.
    constexpr offile_off_t Enough = 8192;
    if (held() < Enough && m_fd >= 0 && m_index + held() < m_end)
        fill(Enough);
    return held();
}

offile_off_t DicomMemoryInputStream::Producer::read(void *buffer, offile_off_t length)
{
    if (m_status.bad() || !buffer || length <= 0)
        return 0;
    // The parse reads an element's tag, VR and length a few bytes at a time.
    if (length <= held()) {
        std::memcpy(buffer, m_data + (m_index - m_start), size_t(length));
        m_index += length;
        return length;
    }
    offile_off_t done = 0;
    while (done < length) {
        if (held() == 0)
            fill(length - done);
        const offile_off_t count = std::min(length - done, held());
        if (count <= 0)
            break;
        std::memcpy(static_cast<unsigned char *>(buffer) + done, m_data + (m_index - m_start), size_t(count));
        m_index += count;
        done += count;
    }
    return done;
}

offile_off_t DicomMemoryInputStream::Producer::skip(offile_off_t length)
{
    if (m_status.bad() || length <= 0)
        return 0;
    const offile_off_t end = m_fd >= 0 ? m_end : m_start + m_size;
    const offile_off_t count = std::min(length, end - m_index);
    m_index += count;
    return count;
}

void DicomMemoryInputStream::Producer::putback(offile_off_t count)
{
    if (m_status.bad() || count == 0)
        return;
    // Only bytes already read can be given back; those before the window
    // are read again from the file.
    if (count < 0 || count > m_index || (m_fd < 0 && m_index - count < m_start)) {
        m_status = EC_PutbackFailed;
        return;
    }
    m_index -= count;
}
