#pragma once

#include "TestData.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

// A medium as DCMTK's dcmmkdir writes one: pydicom's 12-lead ECG, listed by
// a WAVEFORM record, and its CT, listed by an IMAGE record, each of its own
// patient, below DATA/. False when the medium could not be made.
inline bool makeEcgMedium(const QString &folder)
{
    if (!QDir().mkpath(folder + QStringLiteral("/DATA"))
        || !QFile::copy(pydicomTestFile(QStringLiteral("waveform_ecg.dcm")), folder + QStringLiteral("/DATA/ECG1"))
        || !QFile::copy(pydicomTestFile(QStringLiteral("CT_small.dcm")), folder + QStringLiteral("/DATA/CT1")))
        return false;
    QProcess dcmmkdir;
    dcmmkdir.setWorkingDirectory(folder);
    // +I: the ECG's series has no Series Number, which the record needs.
    dcmmkdir.start(QStringLiteral("dcmmkdir"), {QStringLiteral("+r"), QStringLiteral("+I"), QStringLiteral("DATA")});
    return dcmmkdir.waitForFinished(60000) && dcmmkdir.exitStatus() == QProcess::NormalExit
        && dcmmkdir.exitCode() == 0 && QFile::exists(folder + QStringLiteral("/DICOMDIR"));
}
