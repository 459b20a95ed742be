#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

#include <QList>
#include <QSharedPointer>
#include <QString>

class DicomObject;
class MethodController;
struct RealLocation;
class Study;
class StudyCollection;

// Writing and updating a folder's DICOMDIR.

namespace DicomUtils {

// A new DICOMDIR for every object of the collection, whose files must lie
// below the folder. It replaces the folder's DICOMDIR in one rename once
// whole and on the disk; on any failure or stop the previous DICOMDIR (or
// none) stays as it was. The error text is for the user (empty on a stop).
bool createDicomDirByStudyList(const QString &folder, StudyCollection *collection,
                               QString &error, MethodController *controller);
// The same in the open folder `folder`, whatever its path leads to by
// now, for objects whose paths lie below the path `filesRoot` (one that led
// to that folder): each file is opened from the folder's descriptor by the
// rest of its path, without following a link.
bool createDicomDirByStudyList(const RealLocation &folder, const QString &filesRoot,
                               StudyCollection *collection, QString &error,
                               MethodController *controller);
// The studies' objects appended to the folder's DICOMDIR, which is
// created when there is none.
bool updateDicomDirByStudyList(const QString &folder,
                               const QList<QSharedPointer<Study>> &studies,
                               QString &error, MethodController *controller);
// Makes a file copied from a read-only medium writable by its owner.
void resetFileAttributes(const QString &path);

} // namespace DicomUtils
