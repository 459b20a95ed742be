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
// so that the original can be put back by renaming it; nothing here restores
// or removes anything.
namespace KeptOriginals {

struct Copies
{
    // Copies of the file's original that read, oldest first: a second save
    // killed after the first copied the half-written file, not the original.
    QStringList originals;
    // Copies of its original that do not read.
    QStringList unreadable;
    // The whole new content a killed save had written, that reads.
    QStringList newContents;

    // Whether no unfinished save left the file behind.
    bool isEmpty() const { return originals.isEmpty() && unreadable.isEmpty(); }
};

// What unfinished saves left beside the file at `path` (in the folder of the
// file its links lead to), and beside the name a save killed in its
// overwrite marked the file with (KeptOriginalMark), whichever name `path`
// is. Nothing where the file is missing, nor where the save was killed before
// it touched the file: the copies are then all newer than the file, which
// holds its original whole.
Copies of(const QString &path);

// What is said of a file with such copies: "an unfinished save kept its
// original in …"; empty where there are none.
QString note(const Copies &copies);

// note(of(path)).
QString noteFor(const QString &path);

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
