/*
 * Builds small studies and scripts the replies to message boxes, so that view tests need neither
 * files nor a user. UIDs are derived by appending one-based numbers to the study UID, which lets a
 * test compute the UID of a series or image instead of looking it up. The message box helper works
 * through a process-wide hook that its constructor installs and its destructor clears.
 */
#pragma once

#include "../dicom/SeriesFixtures.h"
#include "ViewsTestSupport.h"

#include "Study.h"
#include "ViewMessageBox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSharedPointer>

#include <functional>

// In-memory studies for the series and study views: every series holds
// single-frame 64x64 records placed one millimetre apart, no pixels.
namespace SeriesViewsFixtures {

inline QSharedPointer<Study> studyWithSeries(int seriesCount, int imagesPerSeries,
                                             const QString &studyUid = QStringLiteral("9.1"))
{
    QSharedPointer<Study> study(new Study(studyUid, nullptr));
    study->setPatientId(QStringLiteral("ID7"));
    for (int s = 0; s < seriesCount; ++s) {
        const QString seriesUid = QStringLiteral("%1.%2").arg(studyUid).arg(s + 1);
        QSharedPointer<Series> series = Study::getOrCreateSeries(study, seriesUid);
        series->setModality(QStringLiteral("MR"));
        for (int i = 0; i < imagesPerSeries; ++i) {
            series->addObject(SeriesFixtures::imageObject(
                    QStringLiteral("%1.%2").arg(seriesUid).arg(i + 1),
                    SeriesFixtures::axialAt(double(i)), i + 1));
        }
    }
    return study;
}

inline QString seriesUid(const QSharedPointer<Study> &study, int index)
{
    return study->seriesAt(index)->seriesInstanceUid();
}

// Answers every message box with one button and counts them.
class MessageBoxAnswers
{
public:
    explicit MessageBoxAnswers(QMessageBox::StandardButton answer)
    {
        // The lambda writes to this object's counters, so the object must stay in place while
        // boxes can appear.
        ViewMessageBox::setAnswerer([this, answer](ViewMessageBox::Kind kind, const QString &,
                                                   const QString &text) {
            (kind == ViewMessageBox::Question ? questions : warnings) += 1;
            lastText = text;
            return answer;
        });
    }
    // Without this the hook would keep a pointer to a destroyed object.
    ~MessageBoxAnswers() { ViewMessageBox::setAnswerer(nullptr); }
    int questions = 0;
    int warnings = 0;
    QString lastText;
};

} // namespace SeriesViewsFixtures
