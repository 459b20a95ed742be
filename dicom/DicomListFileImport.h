#pragma once

#include <QSharedPointer>
#include <QString>
#include <QStringList>

class MethodController;
class Study;
class StudyCollection;

namespace DicomUtils {

// Each list file names the images ("path" or "path^frame" lines) of one
// series, whose key frames they become. List files are deleted once read,
// whatever the outcome.
bool createStudyListByListFiles(const QStringList &listFiles,
                                StudyCollection *collection,
                                MethodController *controller);
// Reads one image file into the collection: the current study is kept
// when the file belongs to it, else replaced by the collection's study of
// the file's UID.
bool addListFileEntry(const QString &path, const QString &seriesUid,
                      StudyCollection *collection, QSharedPointer<Study> &study,
                      QString &objectUid);

} // namespace DicomUtils
