#include "DescriptorInputStream.h"

#include "DicomFileRead.h"

#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcistrmf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads of a value at least this long go straight into the caller's buffer;
// shorter ones, the parse's tags and lengths, through the window.
constexpr offile_off_t WindowSize = 64 * 1024;
constexpr offile_off_t DirectRead = 4096;

// A file stream factory to DCMTK, which takes the file's name and the place
// from it where it asks for them (a save to the file the values lie in is
// refused by name), but whose streams read through the held descriptor.
class DescriptorStreamFactory : public DcmInputFileStreamFactory
{
public:
    DescriptorStreamFactory(std::shared_ptr<HeldDescriptor> file, offile_off_t offset)
        : DcmInputFileStreamFactory(file->path(), offset), m_file(std::move(file))
    {
    }

    DcmInputStream *create() const override { return new DescriptorInputStream(m_file, getOffset()); }
    DcmInputStreamFactory *clone() const override { return new DescriptorStreamFactory(m_file, getOffset()); }

private:
    std::shared_ptr<HeldDescriptor> m_file;
};

} // namespace

HeldDescriptor::HeldDescriptor(int fd, offile_off_t size, const OFFilename &path, const FileIdentity &identity)
    : m_fd(fd), m_size(size), m_path(path), m_identity(identity)
{
}

HeldDescriptor::~HeldDescriptor()
{
    closeNow();
}

void HeldDescriptor::closeNow()
{
    const int fd = m_fd.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0)
        ::close(fd);
}

std::shared_ptr<HeldDescriptor> HeldDescriptor::open(const OFFilename &path)
{
    if (!path.getCharPointer())
        return nullptr;
    // Not blocking: a named pipe would wait for a writer.
    return adopt(::open(path.getCharPointer(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), path);
}

std::shared_ptr<HeldDescriptor> HeldDescriptor::adopt(int fd, const OFFilename &path)
{
    if (fd < 0)
        return nullptr;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<HeldDescriptor>(
        new HeldDescriptor(fd, offile_off_t(status.st_size), path, FileIdentity::of(status)));
}

// A file renamed over or deleted has no name left: the path holds another
// file or none, though not a byte of this one changed.
bool HeldDescriptor::unchanged() const
{
    struct stat status;
    return ::fstat(fd(), &status) == 0 && status.st_nlink > 0 && FileIdentity::of(status) == m_identity;
}

DescriptorInputStream::DescriptorInputStream(const OFFilename &path)
    : DescriptorInputStream(HeldDescriptor::open(path), 0)
{
}

// The base keeps only the producer's address; the producer is built after it.
DescriptorInputStream::DescriptorInputStream(std::shared_ptr<HeldDescriptor> file, offile_off_t offset)
    : DcmInputStream(&m_producer), m_producer(std::move(file), offset)
{
}

DescriptorInputStream::~DescriptorInputStream() = default;

DcmInputStreamFactory *DescriptorInputStream::newFactory() const
{
    // An inflated dataset's places are not the file's: its values are read
    // now, as DCMTK's file stream does.
    if (!m_producer.file() || currentProducer() != &m_producer)
        return nullptr;
    return new DescriptorStreamFactory(m_producer.file(), tell() + m_producer.start());
}

DescriptorInputStream::Producer::Producer(std::shared_ptr<HeldDescriptor> file, offile_off_t offset)
    : m_file(std::move(file))
{
    if (!m_file) {
        m_status = EC_InvalidFilename;
        return;
    }
    if (offset < 0 || offset > m_file->size()) {
        m_status = EC_InvalidStream;
        return;
    }
    m_start = offset;
    m_position = offset;
    m_end = m_file->size();
}

offile_off_t DescriptorInputStream::Producer::readAt(void *destination, offile_off_t length)
{
    offile_off_t got = 0;
    while (got < length) {
        const ssize_t count = ::pread(m_file->fd(), static_cast<unsigned char *>(destination) + got,
                                      size_t(length - got), off_t(m_position + got));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        got += count;
    }
    if (got < length)
        m_end = m_position + got;
    return got;
}

offile_off_t DescriptorInputStream::Producer::read(void *buffer, offile_off_t length)
{
    if (m_status.bad() || !buffer || length <= 0)
        return 0;
    auto *out = static_cast<unsigned char *>(buffer);
    offile_off_t done = 0;
    while (done < length && m_position < m_end) {
        const offile_off_t wanted = std::min(length - done, m_end - m_position);
        if (m_position >= m_windowStart && m_position < m_windowStart + m_windowSize) {
            const offile_off_t from = m_position - m_windowStart;
            const offile_off_t taken = std::min(wanted, m_windowSize - from);
            std::memcpy(out + done, m_window.data() + from, size_t(taken));
            done += taken;
            m_position += taken;
            continue;
        }
        if (wanted >= DirectRead) {
            const offile_off_t got = readAt(out + done, wanted);
            done += got;
            m_position += got;
            if (got < wanted)
                break;
            continue;
        }
        m_window.resize(size_t(WindowSize));
        m_windowStart = m_position;
        m_windowSize = readAt(m_window.data(), std::min(WindowSize, m_end - m_position));
        if (m_windowSize == 0)
            break;
    }
    return done;
}

offile_off_t DescriptorInputStream::Producer::skip(offile_off_t length)
{
    if (m_status.bad() || length <= 0)
        return 0;
    const offile_off_t skipped = std::min(length, m_end - m_position);
    m_position += skipped;
    return skipped;
}

void DescriptorInputStream::Producer::putback(offile_off_t count)
{
    if (m_status.bad() || count <= 0)
        return;
    if (count > m_position - m_start) {
        m_status = EC_PutbackFailed;
        return;
    }
    m_position -= count;
}
