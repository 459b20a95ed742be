#pragma once

#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

// A save killed while it overwrote a file in place leaves the file part new,
// part old, and the whole original beside it in a copy the save made (see
// SaveTemporaries). A file that no longer reads points the user to that
// copy, so it can be put back by renaming it; nothing here restores or
// removes anything.
namespace KeptOriginals {

// The copies of the original of the file at `path` that lie beside it (in
// the folder of the file its links lead to), newest first; none where the
// file is missing.
QStringList of(const QString &path);

// What a refusal of an unreadable file adds to its cause: "an unfinished
// save kept its original in …" naming `kept`; empty where it is empty.
QString note(const QStringList &kept);

// note(of(path)).
QString noteFor(const QString &path);

} // namespace KeptOriginals

// The kept originals a folder walk passes by, found again for the files the
// walk could not read, without listing a folder twice.
class KeptOriginalIndex
{
public:
    // Takes note of `file` where it is a kept original.
    void add(const QFileInfo &file);
    bool isEmpty() const { return m_byFile.isEmpty(); }
    // As KeptOriginals::of, for a file of a walked folder.
    QStringList of(const QString &path) const;

private:
    struct Copy
    {
        QString path;
        qint64 modified = 0;
    };
    // By the folder and name base of the file they were made for.
    QHash<QString, std::vector<Copy>> m_byFile;
};
