#pragma once

#include "Logger.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QStringList>

// Points the process log at a fresh file in the test's working directory with
// every level enabled, and reads back the text of its lines.
class TestLog
{
public:
    TestLog()
    {
        static int counter = 0;
        m_name = QStringLiteral("test-%1.log").arg(++counter);
        SettingsStore *settings = SettingsStore::instance();
        settings->setValue(QStringLiteral("General/Log_path"), QDir::currentPath());
        settings->setValue(QStringLiteral("General/Log_name"), m_name);
        settings->setValue(QStringLiteral("General/Log_level"), int(Logger::Debug));
        Logger::reinit();
    }

    ~TestLog() { Logger::destroy(); }

    // "LEVEL : text" of every line written so far.
    QStringList lines() const
    {
        if (Logger *logger = Logger::instance())
            logger->flush();
        QFile file(QDir::current().filePath(m_name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList result;
        for (const QString &line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
            // "[ date ] LEVEL : text"
            result.append(line.mid(line.indexOf(QStringLiteral(" ] ")) + 3));
        }
        return result;
    }

    QStringList linesContaining(const QString &text) const { return lines().filter(text); }

private:
    QString m_name;
};
