#pragma once

#include "TableSeries.h"

#include "DicomUtils.h"
#include "Study.h"
#include "StudyCollection.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace VolumeTestSupport {

// The first series found in a folder, its headers read and its frames
// sorted as the viewer's loader leaves them.
struct FolderSeries
{
    std::unique_ptr<StudyCollection> collection;
    QSharedPointer<Series> series;
};

inline FolderSeries loadFolderSeries(const QString &folder)
{
    FolderSeries result;
    result.collection = std::make_unique<StudyCollection>();
    if (!DicomUtils::createStudyListByFolder(folder, result.collection.get(), nullptr))
        return result;
    if (result.collection->count() < 1 || result.collection->studyAt(0)->seriesCount() < 1)
        return result;
    result.series = result.collection->studyAt(0)->seriesAt(0);
    DicomUtils::loadSeriesHeaders(result.series.data(), 1);
    return result;
}

// Runs a Python script of Debian's python3 (pydicom and numpy); its standard
// output, or a failure with its error output.
inline QString runPython(const QString &script, const QStringList &arguments, bool *ok)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList() << QStringLiteral("-c") << script << arguments);
    *ok = process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (!*ok)
        ADD_FAILURE() << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace VolumeTestSupport
