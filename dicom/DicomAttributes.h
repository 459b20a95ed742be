#pragma once

#include <QString>

#include <memory>

class DcmItem;
struct FolderFile;
class QTextCodec;
class Series;
class Study;
class StudyCollection;

// Study and series attributes from a dataset, and a folder's files as
// objects of a collection.

namespace DicomUtils {

// Never null: the locale's codec when the term names none Qt knows.
QTextCodec *codecForCharacterSet(const char *term);
QString utf8CharacterSet();
// Only empty fields are filled; a null codec is chosen from the dataset.
void fillStudyAttributes(DcmItem *dataset, Study *study, QTextCodec *codec);
// Every study field from the file's header, replacing what the study
// held (a file rewritten by the tag editor); false when it cannot be read.
bool rereadStudyAttributes(const QString &path, Study *study);
// The description of a plain series is rewritten by every call.
void fillSeriesAttributes(DcmItem *dataset, Series *series, QTextCodec *codec);
// True when the file became an object of the collection. Files that are
// not DICOM or lack a UID are skipped silently.
bool addFolderFileToCollection(const QString &path, StudyCollection *collection);
// The two halves of the above, so that a scan can read files on several
// threads and add them in order on one: the file as a scan needs it (its
// header, or all of it where the header is not enough, with its texts and
// object read), null for a file that cannot become an object; then the
// file added to the collection. memoryShort, where given, tells whether a
// read of the file was refused for the memory the machine had left: read
// again when less is taken beside it, it may read.
std::unique_ptr<FolderFile> readFolderFile(const QString &path, bool *memoryShort = nullptr);
bool addFolderFileToCollection(FolderFile *file, StudyCollection *collection);
// The last four path components with "\" separators, as the XML study
// index stores them; empty when the path has fewer.
QString mediaPathTail(const QString &path);

} // namespace DicomUtils
