#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrma.h>
#include <dcmtk/ofstd/offile.h>

#include <vector>

// A DCMTK input stream over bytes already in memory, for a header read in one
// piece. DcmInputBufferStream takes a kilobyte from the heap for each stream
// to keep bytes across buffers it is handed one after another; here there is
// only one, and that request, made for every file a scan parses, had the
// allocator merge all its freed small blocks each time.
//
// The bytes are the first of the file it is given, where it reopens as
// DCMTK's file stream does, so that DCMTK leaves long values in the file as
// it does reading the file itself; a stream that cannot reopen makes DCMTK
// read every value at once, taking as much memory as a value's declared
// length before it finds the bytes missing. Without the end marked, reading
// past the bytes suspends the parse (EC_StreamNotifyClient) instead of
// ending it as a truncated file, unless the stream reads on from the file.
class DicomMemoryInputStream : public DcmInputStream
{
public:
    DicomMemoryInputStream(const void *data, offile_off_t size, bool endOfData, const OFFilename &file);
    ~DicomMemoryInputStream() override;

    DcmInputStreamFactory *newFactory() const override;
    // Past the bytes given, the parse reads on from the open file, to its
    // size: a header longer than them is read in one parse, not parsed
    // again from the start. The file stays the caller's and open.
    void readOnFrom(int fd, offile_off_t fileSize) { m_producer.readOnFrom(fd, fileSize); }

private:
    class Producer : public DcmProducer
    {
    public:
        Producer(const void *data, offile_off_t size, bool endOfData);

        OFBool good() const override { return m_status.good(); }
        OFCondition status() const override { return m_status; }
        OFBool eos() override;
        offile_off_t avail() override;
        offile_off_t read(void *buffer, offile_off_t length) override;
        offile_off_t skip(offile_off_t length) override;
        void putback(offile_off_t count) override;
        void readOnFrom(int fd, offile_off_t fileSize);

    private:
        // Bytes of the window from the place read on.
        offile_off_t held() const
        {
            return m_index >= m_start && m_index < m_start + m_size ? m_start + m_size - m_index : 0;
        }
        void fill(offile_off_t wanted);

        // The window: m_size bytes of the file from m_start.
        const unsigned char *m_data;
        offile_off_t m_size;
        offile_off_t m_start = 0;
        // The place in the file.
        offile_off_t m_index = 0;
        // The end, where known: the window's, or the file's once read on.
        offile_off_t m_end;
        bool m_endOfData;
        int m_fd = -1;
        std::vector<unsigned char> m_window;
        OFCondition m_status = EC_Normal;
    };

    Producer m_producer;
    OFFilename m_file;
};
