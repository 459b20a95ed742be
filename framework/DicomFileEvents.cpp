/*
 * Signals a saved file by its absolute, cleaned path, so /data/a/../b.dcm goes out as /data/b.dcm;
 * an empty path is not announced.
 */
#include "DicomFileEvents.h"

#include <QDir>
#include <QFileInfo>

DicomFileEvents *DicomFileEvents::instance()
{
    static DicomFileEvents events;
    return &events;
}

void DicomFileEvents::announceSaved(const QString &filePath)
{
    if (!filePath.isEmpty())
        emit fileSaved(QDir::cleanPath(QFileInfo(filePath).absoluteFilePath()));
}
