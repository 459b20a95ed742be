#pragma once

#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

// A save killed while it overwrote a file in place leaves the file part new,
// part old, and beside it the whole original and the whole new content in
// files the save made (see SaveTemporaries). Such a file may still read,
// with wrong pixels: wherever it is shown, the user is pointed to the copies,
// so that the original can be put back by copying it over the file (which
// keeps the file's other names; a rename would restore only one of them);
// nothing here restores or removes anything.
//
// Anyone who may write the folder can give a file a copy's name: each copy
// found is opened once, without following a link or waiting (a FIFO), and
// looked at through that descriptor. Only a regular file on the file's own
// disk, owned by the file's owner or by this user, and where the file's mark
// names a copy, that very one, is offered; what is read of it to see that it
// reads stops at the file's size and a margin. The look lists folders and
// parses files: it is never made on the GUI thread.
namespace KeptOriginals {

struct Copies
{
    // Copies of the file's original that read: the one its mark names
    // first, then the newest first, none older than the last save by the
    // viewer that completed on the file. A second save killed after the
    // first copied the half-written file: each is named with its time.
    QStringList originals;
    // When each of `originals` was copied aside (nanoseconds since the epoch).
    std::vector<qint64> originalTimes;
    // Whether the first of `originals` is the copy the file's mark names.
    bool markedFirst = false;
    // Copies of its original that do not read.
    QStringList unreadable;
    // The whole new content a killed save had written, that reads.
    QStringList newContents;
    // Where the file's mark says the copy of its original was kept, where
    // that copy is gone or no longer the one the save made: the file is
    // still half written.
    QString gone;
    // Where the file is a copy (cp -a, mv to another disk) of a file an
    // unfinished save left half written: the original that save kept, still
    // as the save made it.
    QString copiedFrom;

    // Whether no unfinished save left the file behind.
    bool isEmpty() const
    {
        return originals.isEmpty() && unreadable.isEmpty() && gone.isEmpty() && copiedFrom.isEmpty();
    }
};

// What unfinished saves left beside the file at `path` (in the folder of the
// file its links lead to), and beside the name a save killed in its
// overwrite marked the file with (KeptOriginalMark), whichever name `path`
// is. Nothing where the file is missing, nor where the save was killed before
// it touched the file: the copies are then all newer than the file, which
// holds its original whole; a marked file is named whatever the times. Copies
// older than the last save by the viewer that completed on the file are none
// of its originals.
Copies of(const QString &path);

// The same of the file open at `fd` (a regular file), whose name is `path`:
// its mark and times are those of the open file, however the name changed
// since; copies are looked for beside the name only while it leads there.
Copies of(int fd, const QString &path);

// What is said of a file with such copies: "an unfinished save kept its
// original in …"; empty where there are none.
QString note(const Copies &copies);

// note(of(path)).
QString noteFor(const QString &path);
QString noteFor(int fd, const QString &path);

// The most of a copy read to see whether it reads: the file's size, and as
// much again or this margin, whichever is more (an edit that shortened the
// file). A larger copy is named as one that does not read.
constexpr qint64 kReadMargin = qint64(64) << 20;

// For tests: called on the looking thread as each look begins, with the
// file's path. Null switches it off.
using LookObserver = void (*)(const QString &path);
void setLookObserver(LookObserver observer);

// For tests: called on the looking thread with each listed copy's path just
// before it is opened, and before an opened one is read to see whether it
// reads. Null switches it off.
enum class CopyStep { Opening, Reading };
using CopyObserver = void (*)(CopyStep step, const QString &path);
void setCopyObserver(CopyObserver observer);

} // namespace KeptOriginals

// The save's copies a folder walk passes by, found again for the files the
// walk lists, without listing a folder twice.
class KeptOriginalIndex
{
public:
    // Takes note of `file` where it is a save's copy.
    void add(const QFileInfo &file);
    // Whether a whole folder was taken note of (KeptOriginals::of).
    bool isListed() const { return m_listed; }
    void markListed() { m_listed = true; }
    // As KeptOriginals::of, for a file of a walked folder.
    KeptOriginals::Copies of(const QString &path) const;
    // As KeptOriginals::of, for the file open at `fd` whose name in a walked
    // folder is `path`; an empty path looks only where its mark says.
    KeptOriginals::Copies of(int fd, const QString &path) const;

    struct Copy
    {
        QString path;
        // Nanoseconds since the epoch.
        qint64 modified = 0;
        bool original = false;
    };
    // Those made for the file named `base` (SaveTemporaries::nameBase) in
    // `folder`.
    std::vector<Copy> copiesOf(const QString &folder, const QString &base) const;

private:
    // By the folder and name base of the file they were made for.
    QHash<QString, std::vector<Copy>> m_byFile;
    bool m_listed = false;
};
