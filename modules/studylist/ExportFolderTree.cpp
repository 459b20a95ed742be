/*
 * Plans the folder names of an export in memory, without touching the disk. addStudy goes down
 * from patient to study to series and, at each level, reuses the entry with the same identifier or
 * appends a numbered one. The path methods go down the same way but only look up, so they answer
 * just for what was added before.
 */
#include "ExportFolderTree.h"

#include "Series.h"
#include "Study.h"

#include <algorithm>

namespace {

// Pads to six digits: "ST" and 12 give "ST000012". A longer number is not cut, so 1000000 gives
// seven digits.
QString folderName(const char *prefix, int number)
{
    return QLatin1String(prefix) + QStringLiteral("%1").arg(number, 6, 10, QLatin1Char('0'));
}

// The highest number among the siblings plus one, so a new entry never takes
// the name of an existing folder.
template <class Entry>
int nextNumber(const QVector<Entry *> &siblings)
{
    // Starting at 0 gives the first entry number 1 and lets an unnumbered one (-1) count for
    // nothing. Siblings 1 and 4 lead to 5; the gap is not filled.
    int highest = 0;
    for (const Entry *entry : siblings)
        highest = std::max(highest, entry->number);
    return highest + 1;
}

// The key is a pointer to the member to compare, so one search serves all three levels.
template <class Entry, class Key>
Entry *findEntry(const QVector<Entry *> &entries, Key key, const QString &value)
{
    for (Entry *entry : entries) {
        if (entry->*key == value)
            return entry;
    }
    return nullptr;
}

// The entry with the key, made and numbered when there is none (or only one
// that never got a number).
template <class Entry, class Key>
Entry *findOrAdd(QVector<Entry *> &entries, Key key, const QString &value, const char *prefix)
{
    Entry *entry = findEntry(entries, key, value);
    if (entry && entry->number >= 0)
        return entry;
    auto *added = new Entry;
    added->*key = value;
    added->number = nextNumber(entries);
    added->folderName = folderName(prefix, added->number);
    entries.append(added);
    return added;
}

} // namespace

ExportStudyFolder::~ExportStudyFolder()
{
    qDeleteAll(series);
}

ExportPatientFolder::~ExportPatientFolder()
{
    qDeleteAll(studies);
}

ExportFolderTree::~ExportFolderTree()
{
    // Deleting a patient deletes its studies, and each of those its series, so this frees the
    // whole tree. Pointers obtained through patients() end here too.
    qDeleteAll(m_patients);
}

void ExportFolderTree::addStudy(const QSharedPointer<Study> &study)
{
    if (!study)
        return;
    // Growth of the list is how a patient added by this call is told from one found; only the
    // added one is marked new.
    const int patientsBefore = m_patients.size();
    ExportPatientFolder *patient =
        findOrAdd(m_patients, &ExportPatientFolder::patientId, study->patientId(), "PA");
    if (m_patients.size() > patientsBefore)
        patient->isNew = true;
    // Comes before the series loop, so a study without series still gets its folder.
    ExportStudyFolder *studyFolder = findOrAdd(patient->studies, &ExportStudyFolder::studyInstanceUid,
                                               study->studyInstanceUid(), "ST");
    for (int i = 0; i < study->seriesCount(); ++i) {
        const QSharedPointer<Series> series = study->seriesAt(i);
        // A null series is skipped before numbering and uses up no number.
        if (!series)
            continue;
        findOrAdd(studyFolder->series, &ExportSeriesFolder::seriesInstanceUid,
                  series->seriesInstanceUid(), "SE");
    }
}

// The study entry of a patient, or null when either is not in the tree.
static const ExportStudyFolder *findStudyFolder(const QVector<ExportPatientFolder *> &patients,
                                                const QString &patientId, const QString &studyInstanceUid,
                                                const ExportPatientFolder **patient)
{
    *patient = findEntry(patients, &ExportPatientFolder::patientId, patientId);
    // The patient is handed back even when only the study is missing, so callers test the study.
    return *patient ? findEntry((*patient)->studies, &ExportStudyFolder::studyInstanceUid, studyInstanceUid)
                    : nullptr;
}

QString ExportFolderTree::studyPath(const QString &patientId, const QString &studyInstanceUid) const
{
    const ExportPatientFolder *patient = nullptr;
    const ExportStudyFolder *study = findStudyFolder(m_patients, patientId, studyInstanceUid, &patient);
    if (!study)
        return QString();
    return QStringLiteral("%1/%2").arg(patient->folderName, study->folderName);
}

QString ExportFolderTree::seriesPath(const QString &patientId, const QString &studyInstanceUid,
                                     const QString &seriesInstanceUid) const
{
    const ExportPatientFolder *patient = nullptr;
    const ExportStudyFolder *study = findStudyFolder(m_patients, patientId, studyInstanceUid, &patient);
    const ExportSeriesFolder *series =
        study ? findEntry(study->series, &ExportSeriesFolder::seriesInstanceUid, seriesInstanceUid) : nullptr;
    if (!series)
        return QString();
    // A series is found only through its study and patient, so neither pointer is null here.
    return QStringLiteral("%1/%2/%3").arg(patient->folderName, study->folderName, series->folderName);
}
