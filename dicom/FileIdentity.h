#pragma once

#include <QString>
#include <QtGlobal>

struct stat;

// Whether a file is still the one the viewer read. Kept reads, a read's
// check against the one its record's header came from, refusals and the
// tag editor's stamp compare it; frames, waveforms and volumes are cached
// under a record and its generation (DicomObject::fileGeneration), which
// moves whenever the record finds this identity changed since its header's
// read, and at each of the viewer's own saves, whatever the identity says.
//
// Two identities are the same content when device, inode, size and
// modification time (to the nanosecond) agree. A file replaced by rename
// has another inode; one written in place, another modification time. The
// change time is left out on purpose: a chmod, a new hard link, a user
// attribute or an owner changed moves it without changing a byte, and must
// not make the viewer read a file again and drop its frames. The price: a
// rewrite in place that keeps the size and sets the modification time back
// to the nanosecond is taken for the same file, as build tools and
// rsync's quick check take it.
//
// Not this: the kept-original mark names its file by inode, generation and
// birth time (KeptOriginalMark), to find it again across remounts, where
// the device number may change. That is a different question.
class FileIdentity
{
public:
    // No file: equal only to another no file.
    FileIdentity() = default;

    static FileIdentity of(const struct stat &status);
    // The file an open descriptor reads, whatever is renamed over its path.
    static FileIdentity ofDescriptor(int fd);
    // The file at the path now (links followed); none where there is none.
    static FileIdentity of(const QString &path);

    bool isNull() const { return !m_exists; }
    bool operator==(const FileIdentity &other) const;
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }

private:
    bool m_exists = false;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    qint64 m_size = 0;
    qint64 m_modifiedSeconds = 0;
    qint64 m_modifiedNanoseconds = 0;
};
