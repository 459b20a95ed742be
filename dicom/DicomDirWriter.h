#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

#include <QByteArray>
#include <QList>
#include <QSharedPointer>
#include <QString>

class DicomObject;
class MediumFolders;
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
// rest of its path, without following a link. With `held`, the folders the
// caller made there and holds, each file is opened from its held folder
// instead, and the write fails, naming the folder, where one of them is no
// longer at its name as the DICOMDIR is put in place.
bool createDicomDirByStudyList(const RealLocation &folder, const QString &filesRoot,
                               StudyCollection *collection, QString &error,
                               MethodController *controller, const MediumFolders *held = nullptr);
// The studies' objects appended to the folder's DICOMDIR, which is
// created when there is none.
bool updateDicomDirByStudyList(const QString &folder,
                               const QList<QSharedPointer<Study>> &studies,
                               QString &error, MethodController *controller);
// Makes a file copied from a read-only medium writable by its owner. A
// link is not followed, nor is the file changed by its name.
void resetFileAttributes(const QString &path);
// The same for the entry `name` of the open folder `folder`.
void resetFileAttributes(int folder, const QByteArray &name);

} // namespace DicomUtils
