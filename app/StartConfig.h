#pragma once

#include <QString>

// The start file: lines of a key, "=" and a value. "dicomxml" names an XML
// study index, "dicomdir" the folder of a DICOMDIR, "logo" the image of the
// initialisation dialog. Keys are case-sensitive prefixes of the line; the
// value is everything after the first "="; later lines win.
class StartConfig
{
public:
    // False when the file cannot be opened; true otherwise, keys or not.
    static bool load(const QString &fileName);
    static void parseLine(const QString &line);

    enum SourceMode { NoSource = 0, DicomDirSource = 1, XmlIndexSource = 2 };

    static QString sourcePath();
    static int sourceMode();
    static QString logoPath();

    static void setDicomDirPath(const QString &path);
    static void setXmlIndexPath(const QString &path);
    static void setLogoPath(const QString &path);

    // Back to no source and no logo.
    static void clear();
};
