/*
 * Exercises studies, their series and the collection holding them, without reading any DICOM
 * files. Series enter a study through static functions that take the study's shared pointer, which
 * lets a series point back to its parent. QSignalSpy objects count the change signals; their
 * totals keep growing through a test, so where a spy is created and the order of the calls after
 * it decide each expected number.
 */
#include "DicomObject.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

QSharedPointer<Study> newStudy(const QString &uid = QStringLiteral("1.2.3"))
{
    return QSharedPointer<Study>(new Study(uid, nullptr));
}

// Series emits its change signal only from subclasses; tests raise it here.
void emitSeriesModified(Series *series)
{
    // The signal is found by name at run time, so the string must match the spelling in Series
    // exactly; a wrong one still compiles and emits nothing. The direct connection type emits
    // before this returns, so callers can check their spies at once.
    QMetaObject::invokeMethod(series, "seriesModifyed", Qt::DirectConnection);
}

} // namespace

TEST(Study, GetOrCreateSeriesEmitsOncePerNewSeries)
{
    QSharedPointer<Study> study = newStudy();
    QSignalSpy modified(study.data(), &Study::studyModifyed);

    QSharedPointer<Series> first = Study::getOrCreateSeries(study, QStringLiteral("1.1"));
    // The UID is already there, so this hands back the same object and raises no second signal:
    // the count below stays at 1.
    QSharedPointer<Series> again = Study::getOrCreateSeries(study, QStringLiteral("1.1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first, again);
    EXPECT_EQ(modified.count(), 1);
    EXPECT_EQ(first->study(), study);
    EXPECT_EQ(first->seriesInstanceUid(), QStringLiteral("1.1"));

    Study::getOrCreateSeries(study, QStringLiteral("1.2"));
    EXPECT_EQ(modified.count(), 2);
    EXPECT_EQ(study->seriesCount(), 2);
    EXPECT_EQ(study->seriesUidAt(1), QStringLiteral("1.2"));
    EXPECT_EQ(study->seriesIndex(QStringLiteral("1.2")), 1);
    EXPECT_EQ(study->seriesIndex(QStringLiteral("9.9")), -1);
    EXPECT_EQ(study->series(QStringLiteral("1.1")), first);
    EXPECT_FALSE(study->series(QStringLiteral("9.9")));
}

TEST(Study, AddSeries)
{
    QSharedPointer<Study> study = newStudy();
    Study::getOrCreateSeries(study, QStringLiteral("1.1"));
    QSignalSpy modified(study.data(), &Study::studyModifyed);

    // A series of a UID already present changes nothing.
    QSharedPointer<Series> duplicate(new Series(QStringLiteral("1.1"), QWeakPointer<Study>()));
    Study::addSeries(study, duplicate);
    EXPECT_EQ(modified.count(), 0);
    EXPECT_NE(study->series(QStringLiteral("1.1")), duplicate);
    EXPECT_FALSE(duplicate->study());

    // The cast picks the raw pointer overload and the next call the shared pointer one; both
    // ignore null without a signal.
    Study::addSeries(study, static_cast<Series *>(nullptr));
    Study::addSeries(study, QSharedPointer<Series>());
    EXPECT_EQ(modified.count(), 0);

    // The study takes this very object instead of a copy, as the pointer comparison shows, and
    // sets its parent link. The test does not delete it afterwards.
    Series *made = new Series(QStringLiteral("1.2"), QWeakPointer<Study>());
    Study::addSeries(study, made);
    EXPECT_EQ(modified.count(), 1);
    EXPECT_EQ(study->seriesAt(1).data(), made);
    EXPECT_EQ(made->study(), study);
}

TEST(Study, RemoveSeries)
{
    QSharedPointer<Study> study = newStudy();
    QSharedPointer<Series> series = Study::getOrCreateSeries(study, QStringLiteral("1.1"));
    Study::getOrCreateSeries(study, QStringLiteral("1.2"));
    QSignalSpy modified(study.data(), &Study::studyModifyed);
    QSignalSpy seriesModified(study.data(), &Study::seriesModified);

    // Removing an unknown UID leaves both series in place yet still emits studyModifyed, so a
    // listener cannot take the signal as proof of a change.
    study->removeSeries(QStringLiteral("absent"));
    EXPECT_EQ(modified.count(), 1);
    EXPECT_EQ(study->seriesCount(), 2);

    study->removeSeries(QStringLiteral("1.1"));
    EXPECT_EQ(modified.count(), 2);
    EXPECT_EQ(study->seriesCount(), 1);
    EXPECT_EQ(study->seriesUidAt(0), QStringLiteral("1.2"));
    // The local pointer keeps the removed series alive, which lets the test see that its parent
    // link is cleared and that its later signals no longer reach the study.
    EXPECT_FALSE(series->study());
    emitSeriesModified(series.data());
    EXPECT_EQ(seriesModified.count(), 0);
}

TEST(Study, OutOfRangeIndexes)
{
    QSharedPointer<Study> study = newStudy();
    Study::getOrCreateSeries(study, QStringLiteral("1.1"));
    // With one series the only valid index is 0, so -1 and 1 are the nearest misses on either
    // side. A miss gives a null series or an empty UID.
    for (int index : {-1, 1, 1000}) {
        EXPECT_FALSE(study->seriesAt(index)) << index;
        EXPECT_TRUE(study->seriesUidAt(index).isEmpty()) << index;
    }
}

TEST(Study, SeriesChangesAreForwardedWithTheirUid)
{
    QSharedPointer<Study> study = newStudy();
    QSharedPointer<Series> series = Study::getOrCreateSeries(study, QStringLiteral("1.7"));
    QSignalSpy seriesModified(study.data(), &Study::seriesModified);
    emitSeriesModified(series.data());
    ASSERT_EQ(seriesModified.count(), 1);
    EXPECT_EQ(seriesModified.at(0).at(0).toString(), QStringLiteral("1.7"));

    // Called directly, there is no series sender: ignored.
    study->onSeriesModified();
    EXPECT_EQ(seriesModified.count(), 1);
}

TEST(Study, UpdateModality)
{
    // An empty value takes whatever is offered. SR and SC give way to CT or MR in these rows, as
    // PS does to MR and KO to SC, but SC stands against KO and SR against PS. Once CT is set,
    // neither MR, SC, lower-case ct nor an empty offer replaces it.
    const struct {
        const char *current;
        const char *offered;
        const char *result;
    } cases[] = {
        {"", "CT", "CT"},   {"SR", "CT", "CT"}, {"CT", "SC", "CT"}, {"SC", "MR", "MR"},
        {"SC", "KO", "SC"}, {"CT", "MR", "CT"}, {"CT", "ct", "CT"}, {"KO", "SC", "SC"},
        {"SR", "PS", "SR"}, {"CT", "", "CT"},   {"", "", ""},       {"PS", "MR", "MR"},
    };
    for (const auto &c : cases) {
        Study study(QStringLiteral("1"), nullptr);
        study.setModality(QString::fromLatin1(c.current));
        study.updateModality(QString::fromLatin1(c.offered));
        EXPECT_EQ(study.modality(), QString::fromLatin1(c.result)) << c.current << " + " << c.offered;
    }
}

TEST(Study, DisplayFormsFreezeOnFirstRequest)
{
    Study study(QStringLiteral("1"), nullptr);
    // Asking while the date is still empty must not freeze the empty text, or the check after
    // setStudyDate would see it.
    EXPECT_TRUE(study.formattedStudyDate().isEmpty());
    study.setStudyDate(QStringLiteral("20140512"));
    EXPECT_EQ(study.formattedStudyDate(), QStringLiteral("2014-05-12"));
    study.setStudyDate(QStringLiteral("19991231"));
    EXPECT_EQ(study.studyDate(), QStringLiteral("19991231"));
    // The raw date has moved on to 1999, but the text made by the first non-empty request stays,
    // so a date must be final before its display form is asked for.
    EXPECT_EQ(study.formattedStudyDate(), QStringLiteral("2014-05-12"));

    study.setStudyTime(QStringLiteral("101530.5"));
    EXPECT_EQ(study.formattedStudyTime(), QStringLiteral("10:15:30.5"));
    study.setStudyTime(QStringLiteral("000000"));
    EXPECT_EQ(study.formattedStudyTime(), QStringLiteral("10:15:30.5"));

    study.setPatientBirthDate(QStringLiteral("19700101"));
    EXPECT_EQ(study.formattedPatientBirthDate(), QStringLiteral("1970-01-01"));

    // The name's display form follows every change.
    study.setPatientName(QStringLiteral("Doe^John"));
    EXPECT_EQ(study.formattedPatientName(), QStringLiteral("Doe John"));
    study.setPatientName(QStringLiteral("Roe^Jane"));
    EXPECT_EQ(study.formattedPatientName(), QStringLiteral("Roe Jane"));
    EXPECT_EQ(study.patientName(), QStringLiteral("Roe^Jane"));
}

TEST(Study, InstanceAndObjectCounts)
{
    QSharedPointer<Study> study = newStudy();
    QSharedPointer<Series> a = Study::getOrCreateSeries(study, QStringLiteral("1.1"));
    QSharedPointer<Series> b = Study::getOrCreateSeries(study, QStringLiteral("1.2"));
    a->addObject(new DicomObject(QStringLiteral("1.1.1"), 1));
    a->addObject(new DicomObject(QStringLiteral("1.1.2"), 1));
    // This series holds no objects, only a stated count. The study then has 2 real objects, while
    // its instance count adds 2 from the first series and 5 from here, giving 7.
    b->setInstanceCount(5);

    EXPECT_EQ(study->objectCount(), 2);
    EXPECT_EQ(study->instanceCount(), 7);
    // A non-zero count set on the study replaces the sum over its series; setting 0 lifts it, so
    // the sum of 7 returns.
    study->setInstanceCount(12);
    EXPECT_EQ(study->instanceCount(), 12);
    study->setInstanceCount(0);
    EXPECT_EQ(study->instanceCount(), 7);
}

TEST(Study, CloneAndMerge)
{
    QSharedPointer<Study> study = newStudy(QStringLiteral("1.2.3"));
    study->setPatientId(QStringLiteral("P1"));
    study->setPatientName(QStringLiteral("Doe^John"));
    study->setPatientSex(QStringLiteral("M"));
    study->setPatientBirthDate(QStringLiteral("19700101"));
    study->setPatientAge(QStringLiteral("054Y"));
    study->setAccessionNumber(QStringLiteral("A7"));
    study->setModality(QStringLiteral("CT"));
    study->setBodyPartExamined(QStringLiteral("HEAD"));
    study->setStudyDate(QStringLiteral("20140512"));
    study->setStudyTime(QStringLiteral("101530"));
    study->setStudyDescription(QStringLiteral("Head"));
    study->setInstitutionName(QStringLiteral("Clinic"));
    // Set explicitly so that a copied count can be told from a summed one: the clone without
    // series still reports 3.
    study->setInstanceCount(3);
    Study::getOrCreateSeries(study, QStringLiteral("1.1"));

    StudyCollection collection;
    QSharedPointer<Study> bare = study->clone(QStringLiteral("1.2.3"), &collection, false);
    EXPECT_EQ(bare->collection(), &collection);
    EXPECT_EQ(bare->seriesCount(), 0);
    EXPECT_EQ(bare->patientId(), QStringLiteral("P1"));
    EXPECT_EQ(bare->formattedPatientName(), QStringLiteral("Doe John"));
    EXPECT_EQ(bare->patientSex(), QStringLiteral("M"));
    EXPECT_EQ(bare->formattedPatientBirthDate(), QStringLiteral("1970-01-01"));
    EXPECT_EQ(bare->patientAge(), QStringLiteral("054Y"));
    EXPECT_EQ(bare->accessionNumber(), QStringLiteral("A7"));
    EXPECT_EQ(bare->modality(), QStringLiteral("CT"));
    EXPECT_EQ(bare->bodyPartExamined(), QStringLiteral("HEAD"));
    EXPECT_EQ(bare->formattedStudyDate(), QStringLiteral("2014-05-12"));
    EXPECT_EQ(bare->formattedStudyTime(), QStringLiteral("10:15:30"));
    EXPECT_EQ(bare->studyDescription(), QStringLiteral("Head"));
    EXPECT_EQ(bare->institutionName(), QStringLiteral("Clinic"));
    EXPECT_EQ(bare->instanceCount(), 3);

    // With true as last argument the clone gets series objects of its own, whose parent is the
    // clone and not the source study.
    QSharedPointer<Study> full = study->clone(QStringLiteral("1.2.3"), nullptr, true);
    ASSERT_EQ(full->seriesCount(), 1);
    EXPECT_NE(full->seriesAt(0), study->seriesAt(0));
    EXPECT_EQ(full->seriesAt(0)->study(), full);

    // A study of another UID is not merged.
    QSharedPointer<Study> other = newStudy(QStringLiteral("9.9"));
    Study::getOrCreateSeries(other, QStringLiteral("2.1"));
    QSignalSpy modified(study.data(), &Study::studyModifyed);
    Study::merge(study, other);
    EXPECT_EQ(study->seriesCount(), 1);
    EXPECT_EQ(modified.count(), 0);
}

TEST(StudyCollection, FindOrCreateAndLookups)
{
    StudyCollection collection;
    QSharedPointer<Study> first = collection.findOrCreateStudy(QStringLiteral("1.1"));
    EXPECT_EQ(collection.findOrCreateStudy(QStringLiteral("1.1")), first);
    EXPECT_EQ(collection.count(), 1);
    EXPECT_EQ(first->collection(), &collection);
    EXPECT_EQ(first->studyInstanceUid(), QStringLiteral("1.1"));
    EXPECT_EQ(collection.objectCount(), 0);

    QSharedPointer<Study> second = collection.findOrCreateStudy(QStringLiteral("1.2"));
    EXPECT_EQ(collection.indexOf(QStringLiteral("1.2")), 1);
    EXPECT_EQ(collection.indexOf(QStringLiteral("absent")), -1);
    EXPECT_FALSE(collection.findStudy(QStringLiteral("absent")));
    EXPECT_EQ(collection.studyAt(1), second);
    EXPECT_FALSE(collection.studyAt(-1));
    EXPECT_FALSE(collection.studyAt(collection.count()));

    // The object goes in through the series, and the collection's total, 0 before, still picks it
    // up.
    Study::getOrCreateSeries(second, QStringLiteral("2.1"))
        ->addObject(new DicomObject(QStringLiteral("2.1.1"), 1));
    EXPECT_EQ(collection.objectCount(), 1);
}

TEST(StudyCollection, DuplicateUidsActOnTheFirst)
{
    StudyCollection collection;
    QSharedPointer<Study> first = collection.findOrCreateStudy(QStringLiteral("1.1"));
    // Made by hand, because findOrCreateStudy would return the first study instead of a second one
    // with this UID. addStudy accepts it as a separate entry, and lookups by UID then stop at the
    // earlier one.
    QSharedPointer<Study> duplicate(new Study(QStringLiteral("1.1"), &collection));
    collection.addStudy(duplicate);
    ASSERT_EQ(collection.count(), 2);
    EXPECT_EQ(collection.findStudy(QStringLiteral("1.1")), first);

    // Given a clone (same UID, another object), the first entry goes.
    collection.removeStudy(duplicate->clone(QStringLiteral("1.1"), nullptr, false));
    ASSERT_EQ(collection.count(), 1);
    EXPECT_EQ(collection.studyAt(0), duplicate);
    collection.removeStudy(newStudy(QStringLiteral("absent")));
    collection.removeStudy(QSharedPointer<Study>());
    EXPECT_EQ(collection.count(), 1);
}

TEST(StudyCollection, ClearedStudiesHeldElsewhereLiveOn)
{
    // Declared outside the block so that it outlives the collection: the last checks run after the
    // collection is destroyed, while this pointer still holds the study.
    QSharedPointer<Study> held;
    {
        StudyCollection collection;
        held = collection.findOrCreateStudy(QStringLiteral("1.1"));
        Study::getOrCreateSeries(held, QStringLiteral("1.1.1"));
        collection.clear();
        EXPECT_EQ(collection.count(), 0);
    }
    EXPECT_EQ(held->studyInstanceUid(), QStringLiteral("1.1"));
    EXPECT_EQ(held->seriesCount(), 1);
}
