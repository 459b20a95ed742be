#include "ExportLocation.h"

#include "RealLocation.h"

#include <QDir>

QString exportLocation(const QString &folder, const QString &name)
{
    const QString given = folder + QLatin1Char('/') + name;
    const QString absolute = QDir::isAbsolutePath(given) ? given : QDir::currentPath() + QLatin1Char('/') + given;
    // The part that exists resolved as saves resolve paths; what follows it
    // is made by the export, folders without links, where the text's ".."
    // is the system's.
    return QDir::cleanPath(resolvedText(absolute));
}
