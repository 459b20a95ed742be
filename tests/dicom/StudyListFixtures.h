#pragma once

// Helpers shared by the study-list tests: copies of pydicom's DICOMDIR tree,
// pydicom's own reading of a DICOMDIR as the independent count, a recorder of
// progress reports, a watchdog and a capture of the process log.

#include "DcmtkQuiet.h"
#include "DicomObject.h"
#include "Logger.h"
#include "MethodController.h"
#include "Series.h"
#include "SettingsStore.h"
#include "Study.h"
#include "StudyCollection.h"
#include "TestData.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

inline QString dicomDirTests(const QString &relative = QString())
{
    return pydicomTestFile(QStringLiteral("dicomdirtests")
                           + (relative.isEmpty() ? QString() : QLatin1Char('/') + relative));
}

// Copies a folder tree, every name lower-cased when asked (as Linux may
// mount a medium). Files become writable copies.
inline bool copyTree(const QString &source, const QString &target, bool lowerCase = false)
{
    const QDir from(source);
    QDirIterator it(source, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    if (!QDir().mkpath(target))
        return false;
    while (it.hasNext()) {
        it.next();
        QString relative = from.relativeFilePath(it.filePath());
        if (lowerCase)
            relative = relative.toLower();
        const QString destination = target + QLatin1Char('/') + relative;
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(destination))
                return false;
            continue;
        }
        QDir().mkpath(QFileInfo(destination).path());
        if (!QFile::copy(it.filePath(), destination))
            return false;
        QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return true;
}

// What pydicom's FileSet reads from a DICOMDIR: counts, record types in
// stored order, each instance's SOP Instance UID and path, each study's
// patient name.
struct FileSetOracle
{
    bool valid = false;
    int studies = 0;
    int series = 0;
    QStringList recordTypes;
    QHash<QString, QString> instancePaths;
    QHash<QString, QString> patientNames;
};

inline FileSetOracle readWithPydicom(const QString &dicomDir)
{
    static const char *script = R"PY(
import json, sys, warnings
warnings.simplefilter("ignore")
from pydicom import dcmread
from pydicom.fileset import FileSet
path = sys.argv[1]
fs = FileSet(dcmread(path))
out = {
    "studies": len(fs.find_values("StudyInstanceUID")),
    "series": len(fs.find_values("SeriesInstanceUID")),
    "records": [r.DirectoryRecordType for r in dcmread(path).DirectoryRecordSequence],
    "instances": {i.SOPInstanceUID: str(i.path) for i in fs},
    "patients": {},
}
for i in fs:
    study = i.node.parent.parent
    patient = study.parent
    out["patients"][study._record.StudyInstanceUID] = str(patient._record.get("PatientName", ""))
print(json.dumps(out))
)PY";
    FileSetOracle oracle;
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(script), dicomDir});
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << "pydicom could not read " << qPrintable(dicomDir) << ": "
                      << python.readAllStandardError().constData();
        return oracle;
    }
    const QJsonObject json = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    oracle.valid = !json.isEmpty();
    oracle.studies = json.value(QStringLiteral("studies")).toInt();
    oracle.series = json.value(QStringLiteral("series")).toInt();
    for (const QJsonValue &type : json.value(QStringLiteral("records")).toArray())
        oracle.recordTypes << type.toString();
    const QJsonObject instances = json.value(QStringLiteral("instances")).toObject();
    for (auto it = instances.begin(); it != instances.end(); ++it)
        oracle.instancePaths.insert(it.key(), it.value().toString());
    const QJsonObject patients = json.value(QStringLiteral("patients")).toObject();
    for (auto it = patients.begin(); it != patients.end(); ++it)
        oracle.patientNames.insert(it.key(), it.value().toString());
    return oracle;
}

inline int seriesTotal(const StudyCollection &collection)
{
    int total = 0;
    for (int i = 0; i < collection.count(); ++i)
        total += collection.studyAt(i)->seriesCount();
    return total;
}

// Every object of the collection by SOP Instance UID.
inline QHash<QString, DicomObject *> objectsByUid(const StudyCollection &collection)
{
    QHash<QString, DicomObject *> objects;
    for (int s = 0; s < collection.count(); ++s) {
        const QSharedPointer<Study> study = collection.studyAt(s);
        for (int i = 0; i < study->seriesCount(); ++i) {
            const QSharedPointer<Series> series = study->seriesAt(i);
            for (int k = 0; k < series->objectCount(); ++k) {
                DicomObject *object = series->objectAt(k);
                objects.insert(object->sopInstanceUid(), object);
            }
        }
    }
    return objects;
}

// The reports of one controller, in the order they came.
struct ProgressRecorder
{
    explicit ProgressRecorder(MethodController *controller)
    {
        QObject::connect(controller, &MethodController::reportTotalCount,
                         [this](int count, const QString &message) {
                             totals << qMakePair(count, message);
                         });
        QObject::connect(controller, &MethodController::reportCurrentStep,
                         [this](int step) { steps << step; });
    }

    QList<QPair<int, QString>> totals;
    QList<int> steps;
};

// Runs the call on its own thread; a call that has not returned within the
// time limit fails the test and ends the process, as it would hang otherwise.
template <typename Result>
Result withinSeconds(int seconds, std::function<Result()> call)
{
    std::packaged_task<Result()> task(std::move(call));
    std::future<Result> result = task.get_future();
    std::thread(std::move(task)).detach();
    if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "no result after " << seconds << " s: the call blocks or recurses";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return result.get();
}

// The process log routed to a file of the test's working folder.
class CapturedLog
{
public:
    CapturedLog()
    {
        static int counter = 0;
        m_name = QStringLiteral("study-list-%1.log").arg(++counter);
        SettingsStore *settings = SettingsStore::instance();
        settings->setValue(QStringLiteral("General/Log_path"), QDir::currentPath());
        settings->setValue(QStringLiteral("General/Log_name"), m_name);
        settings->setValue(QStringLiteral("General/Log_level"), int(Logger::Debug));
        Logger::reinit();
    }

    ~CapturedLog() { Logger::destroy(); }

    QStringList lines(const QString &containing) const
    {
        if (Logger *logger = Logger::instance())
            logger->flush();
        QFile file(QDir::current().filePath(m_name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .filter(containing);
    }

private:
    QString m_name;
};
