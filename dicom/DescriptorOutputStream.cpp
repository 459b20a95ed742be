#include "DescriptorOutputStream.h"

#include "SaveFailure.h"

#include <cerrno>
#include <unistd.h>

namespace {

// Bytes gathered before they are written: DCMTK hands over most elements in
// small pieces.
constexpr size_t kBufferSize = 1 << 16;

} // namespace

DescriptorConsumer::DescriptorConsumer(int fd)
    : m_fd(fd)
{
    m_buffer.reserve(kBufferSize);
}

OFCondition DescriptorConsumer::status() const
{
    if (m_error == 0)
        return EC_Normal;
    return SaveFailure::failure(SaveFailure::kWriteFailed, QStringLiteral("Can't write the file"), m_error);
}

offile_off_t DescriptorConsumer::avail() const
{
    // Unbounded while writing works, as for a file.
    return m_error == 0 ? offile_off_t(1) << 48 : 0;
}

offile_off_t DescriptorConsumer::write(const void *buf, offile_off_t buflen)
{
    if (m_error != 0 || !buf || buflen <= 0)
        return 0;
    const char *data = static_cast<const char *>(buf);
    const size_t size = size_t(buflen);
    if (m_buffer.size() + size > kBufferSize) {
        flush();
        if (m_error != 0)
            return 0;
    }
    if (size >= kBufferSize)
        return writeAll(data, size) ? buflen : 0;
    m_buffer.insert(m_buffer.end(), data, data + size);
    return buflen;
}

void DescriptorConsumer::flush()
{
    if (m_error == 0 && !m_buffer.empty() && writeAll(m_buffer.data(), m_buffer.size()))
        m_buffer.clear();
}

bool DescriptorConsumer::writeAll(const char *data, size_t size)
{
    if (m_stopCheck && m_stopCheck()) {
        m_error = ECANCELED;
        return false;
    }
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            m_error = written < 0 ? errno : EIO;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

DescriptorOutputStream::DescriptorOutputStream(int fd)
    : DcmOutputStream(&m_consumer), m_consumer(fd)
{
}

bool DescriptorOutputStream::finish()
{
    // Each round moves what a stage holds to the next one; a filter that
    // still holds bytes after this many rounds is stuck.
    for (int round = 0; round < 64 && m_consumer.error() == 0; ++round) {
        flush();
        m_consumer.flush();
        if (isFlushed() && m_consumer.isFlushed())
            return true;
    }
    return false;
}
