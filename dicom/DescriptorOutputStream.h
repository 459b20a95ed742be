#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcostrma.h>

#include <functional>
#include <vector>

// The end of a DCMTK output stream that writes into an open file descriptor
// and keeps the errno of a write that failed. DCMTK's own file stream only
// tells that the stream stopped taking bytes, so a full disk would read as
// "I/O suspension or premature end of stream".
class DescriptorConsumer : public DcmConsumer
{
public:
    explicit DescriptorConsumer(int fd);

    OFBool good() const override { return m_error == 0; }
    OFCondition status() const override;
    OFBool isFlushed() const override { return m_buffer.empty(); }
    offile_off_t avail() const override;
    offile_off_t write(const void *buf, offile_off_t buflen) override;
    void flush() override;

    // errno of the first write that failed, or 0.
    int error() const { return m_error; }
    // Asked before each write to the file: true fails the write with
    // ECANCELED.
    void setStopCheck(std::function<bool()> stopped) { m_stopCheck = std::move(stopped); }

private:
    bool writeAll(const char *data, size_t size);

    int m_fd;
    int m_error = 0;
    std::function<bool()> m_stopCheck;
    std::vector<char> m_buffer;
};

class DescriptorOutputStream : public DcmOutputStream
{
public:
    explicit DescriptorOutputStream(int fd);
    int error() const { return m_consumer.error(); }
    void setStopCheck(std::function<bool()> stopped) { m_consumer.setStopCheck(std::move(stopped)); }

    // Drains every stage down to the file. A compression filter (the deflated
    // syntax) hands its last bytes to the consumer on flush but leaves them in
    // its buffer, so the stream's own flush alone may stop short. Whether all
    // bytes reached the file.
    bool finish();

private:
    DescriptorConsumer m_consumer;
};
