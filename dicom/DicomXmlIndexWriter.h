#pragma once

#include <QSharedPointer>
#include <QString>

class MethodController;
class StudyCollection;

// XML study indexes of a collection.

namespace DicomUtils {

bool createXmlByStudyList(const QString &fileName,
                          const QSharedPointer<StudyCollection> &collection,
                          MethodController *controller);
// All studies under the first study's patient, each image with its full
// entry and its path relative to the index's folder. False for an empty
// collection. Both writers replace the file only once it is complete.
bool createPatientXmlByStudyList(const QString &fileName, StudyCollection *collection);

} // namespace DicomUtils
