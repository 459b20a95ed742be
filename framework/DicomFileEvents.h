#pragma once

#include <QObject>
#include <QString>

// Tells every form that a DICOM file was rewritten in place, so that what
// they show from its header (a study list's row) is read again. Lives in the
// GUI thread for the whole run.
class DicomFileEvents : public QObject
{
    Q_OBJECT

public:
    static DicomFileEvents *instance();

    void announceSaved(const QString &filePath);

signals:
    // The absolute, clean path of the file.
    void fileSaved(const QString &filePath);

private:
    DicomFileEvents() = default;
};
