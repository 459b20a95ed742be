#pragma once

#include "Logger.h"
#include "QtPrinters.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QStringList>

// Routes the process log into a file of the test's working folder for the
// lifetime of the object; lines() gives the bodies of the lines written.
class LogCapture
{
public:
    LogCapture()
    {
        static int counter = 0;
        m_name = QStringLiteral("capture-%1.log").arg(++counter);
        SettingsStore *settings = SettingsStore::instance();
        settings->setValue(QStringLiteral("General/Log_path"), QDir::currentPath());
        settings->setValue(QStringLiteral("General/Log_name"), m_name);
        settings->setValue(QStringLiteral("General/Log_level"), int(Logger::Debug));
        Logger::reinit();
    }

    ~LogCapture() { Logger::destroy(); }

    // Each line without its time and level header, prefixed by the level name.
    QStringList lines() const
    {
        if (Logger *logger = Logger::instance())
            logger->flush();
        QFile file(QDir::current().filePath(m_name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList result;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const int levelEnd = line.indexOf(QLatin1String(" : "));
            const int levelStart = line.lastIndexOf(QLatin1Char(' '), levelEnd - 1) + 1;
            result << line.mid(levelStart, levelEnd - levelStart) + QLatin1Char(' ') + line.mid(levelEnd + 3);
        }
        return result;
    }

    QStringList linesContaining(const QString &text) const
    {
        return lines().filter(text);
    }

private:
    QString m_name;
};
