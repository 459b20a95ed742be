#include "DicomMemoryInputStream.h"

#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcistrmf.h>

#include <algorithm>
#include <cstring>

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
    : m_data(static_cast<const unsigned char *>(data)), m_size(data ? size : 0), m_endOfData(endOfData)
{
}

OFBool DicomMemoryInputStream::Producer::eos()
{
    return (m_endOfData && avail() == 0) || m_status.bad();
}

offile_off_t DicomMemoryInputStream::Producer::avail()
{
    return m_status.good() ? m_size - m_index : 0;
}

offile_off_t DicomMemoryInputStream::Producer::read(void *buffer, offile_off_t length)
{
    if (m_status.bad() || !buffer || length <= 0)
        return 0;
    const offile_off_t count = std::min(length, m_size - m_index);
    std::memcpy(buffer, m_data + m_index, size_t(count));
    m_index += count;
    return count;
}

offile_off_t DicomMemoryInputStream::Producer::skip(offile_off_t length)
{
    if (m_status.bad() || length <= 0)
        return 0;
    const offile_off_t count = std::min(length, m_size - m_index);
    m_index += count;
    return count;
}

void DicomMemoryInputStream::Producer::putback(offile_off_t count)
{
    if (m_status.bad() || count == 0)
        return;
    // Only bytes already read can be given back.
    if (count < 0 || count > m_index) {
        m_status = EC_PutbackFailed;
        return;
    }
    m_index -= count;
}
