#pragma once

#include "TestData.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

// pydicom's sample DICOMDIR media: 6 studies, and TINY_ALPHA with one more.
inline QString dicomDirSample()
{
    return pydicomTestFile(QStringLiteral("dicomdirtests"));
}

// The number of study records that dcmdump finds in a DICOMDIR; -1 when it does not run.
inline int dcmdumpStudyRecords(const QString &dicomDir)
{
    QProcess dump;
    dump.start(QStringLiteral("dcmdump"), {dicomDir});
    if (!dump.waitForFinished(60000) || dump.exitCode() != 0)
        return -1;
    return QString::fromLatin1(dump.readAllStandardOutput()).count(QStringLiteral("[STUDY]"));
}

// Copies a folder tree; false on the first failure.
inline bool copyTree(const QString &from, const QString &to)
{
    QDir source(from);
    if (!QDir().mkpath(to))
        return false;
    const auto entries = source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() ? !copyTree(entry.absoluteFilePath(), target)
                          : !QFile::copy(entry.absoluteFilePath(), target))
            return false;
    }
    return true;
}

// 2 000 derived CT instances in 20 studies (tests/modules/studylist/make_derived_ct_tree.py).
inline bool makeDerivedCtTree(const QString &folder, int studies = 20, int perStudy = 100)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(ORBILUX_DERIVED_TREE_SCRIPT), folder, QString::number(studies),
                  QString::number(perStudy)});
    return python.waitForFinished(300000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// A suite sharing one derived tree: making 2 000 files costs seconds, so it is
// made once per suite and removed with it.
template <class Base = ::testing::Test>
class WithDerivedCtTree : public Base
{
protected:
    static void SetUpTestSuite()
    {
        s_temp = new QTemporaryDir();
        s_tree = s_temp->filePath(QStringLiteral("derived-ct-small"));
        s_made = makeDerivedCtTree(s_tree);
    }
    static void TearDownTestSuite()
    {
        delete s_temp;
        s_temp = nullptr;
    }

    static inline QTemporaryDir *s_temp = nullptr;
    static inline QString s_tree;
    static inline bool s_made = false;
};
