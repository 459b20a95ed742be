#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrma.h>
#include <dcmtk/ofstd/offname.h>

#include "FileIdentity.h"

#include <QByteArray>

#include <atomic>
#include <memory>
#include <vector>

// A file opened once for a read. The values the read leaves in the file are
// read later through this same descriptor, so they come from the file the
// read parsed however its path changes meanwhile: another program renaming
// a rewritten file over it would otherwise give that file's bytes at the
// read's places. Closed once the read and every value it left in the file
// are gone.
class HeldDescriptor
{
public:
    // Null where the path names no regular file that can be opened.
    static std::shared_ptr<HeldDescriptor> open(const OFFilename &path);
    // The file `fd` opened by the caller, which this takes over (closed when
    // it goes, or here where it is no regular file); `path` names it in
    // messages only.
    static std::shared_ptr<HeldDescriptor> adopt(int fd, const OFFilename &path);
    ~HeldDescriptor();

    HeldDescriptor(const HeldDescriptor &) = delete;
    HeldDescriptor &operator=(const HeldDescriptor &) = delete;

    int fd() const { return m_fd.load(std::memory_order_acquire); }
    // The size as the file was opened: the end of every stream over it.
    offile_off_t size() const { return m_size; }
    const OFFilename &path() const { return m_path; }
    // The file as it was opened.
    const FileIdentity &identity() const { return m_identity; }
    // True while the file under the descriptor still has that identity and
    // a name: a program rewriting it in place, or renaming another file over
    // its only name, changes that. One fstat, no look-up of its name, so it
    // can be asked for every frame.
    bool unchanged() const;
    // Closes the file before this goes, for a read that nothing reads
    // through again while what was parsed of it waits to be freed: its
    // medium can be unmounted meanwhile. A read after it fails.
    void closeNow();

private:
    HeldDescriptor(int fd, offile_off_t size, const OFFilename &path, const FileIdentity &identity);

    std::atomic<int> m_fd;
    const offile_off_t m_size;
    const OFFilename m_path;
    const FileIdentity m_identity;
};

// DCMTK's file stream, reading through a held descriptor: the factories it
// gives for values longer than a read takes at once read through the same
// descriptor, not the file's name.
class DescriptorInputStream : public DcmInputStream
{
public:
    // Opens the file; status() is bad where it could not be.
    explicit DescriptorInputStream(const OFFilename &path);
    // The file from offset on, as a value left in it is read.
    DescriptorInputStream(std::shared_ptr<HeldDescriptor> file, offile_off_t offset);
    ~DescriptorInputStream() override;

    DcmInputStreamFactory *newFactory() const override;
    // Null where the file could not be opened.
    const std::shared_ptr<HeldDescriptor> &file() const { return m_producer.file(); }

private:
    class Producer : public DcmProducer
    {
    public:
        Producer(std::shared_ptr<HeldDescriptor> file, offile_off_t offset);

        OFBool good() const override { return m_status.good(); }
        OFCondition status() const override { return m_status; }
        OFBool eos() override { return m_position >= m_end; }
        offile_off_t avail() override { return m_end - m_position; }
        offile_off_t read(void *buffer, offile_off_t length) override;
        offile_off_t skip(offile_off_t length) override;
        void putback(offile_off_t count) override;
        const std::shared_ptr<HeldDescriptor> &file() const { return m_file; }
        // Where in the file the stream begins.
        offile_off_t start() const { return m_start; }

    private:
        // Reads at the place into destination; fewer bytes mark the end
        // where the file ends now (it was cut since it was opened).
        offile_off_t readAt(void *destination, offile_off_t length);

        std::shared_ptr<HeldDescriptor> m_file;
        OFCondition m_status;
        offile_off_t m_start = 0;
        offile_off_t m_position = 0;
        offile_off_t m_end = 0;
        // The parse's small reads, taken from the file in larger pieces.
        std::vector<unsigned char> m_window;
        offile_off_t m_windowStart = 0;
        offile_off_t m_windowSize = 0;
    };

    Producer m_producer;
};
