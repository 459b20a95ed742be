#pragma once

#include "QtPrinters.h"
#include "TestLog.h"

// The shared test log, with each line given as "LEVEL text".
class LogCapture : public TestLog
{
public:
    QStringList lines() const
    {
        QStringList result;
        for (QString line : TestLog::lines()) {
            const int separator = line.indexOf(QLatin1String(" : "));
            if (separator >= 0)
                line.replace(separator, 3, QLatin1Char(' '));
            result << line;
        }
        return result;
    }

    QStringList linesContaining(const QString &text) const { return lines().filter(text); }
};
