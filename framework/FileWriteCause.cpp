#include "FileWriteCause.h"

#include <QFile>

QString fileWriteCause(const QFileDevice &file, int error)
{
    const QString said = file.errorString();
    // A device with no cause of its own says what a new one says.
    if (error != 0 && (said.isEmpty() || said == QFile().errorString()))
        return qt_error_string(error);
    return said;
}
