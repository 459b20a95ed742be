/*
 * Reads a start file into one process-wide record of study source and logo, which the static
 * getters return. load() passes each non-empty line to parseLine(), whose setters write the
 * record. Nothing is reset first, so earlier values stay until a line overwrites them or clear()
 * runs.
 */
#include "StartConfig.h"

#include <QFile>
#include <QTextStream>

namespace {

struct Values
{
    QString sourcePath;
    int sourceMode = StartConfig::NoSource;
    QString logoPath;
};

Values &values()
{
    static Values v;
    return v;
}

} // namespace

bool StartConfig::load(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    // The file is ours to write: UTF-8 whatever the locale, a leading BOM skipped.
    stream.setCodec("UTF-8");
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        if (line.isEmpty())
            continue;
        parseLine(line);
    }
    stream.flush();
    file.close();
    return true;
}

void StartConfig::parseLine(const QString &line)
{
    // Taking everything from field 1 on keeps later "=" signs: "logo=a=b.png" gives "a=b.png". A
    // line without "=" gives an empty value, which is still stored.
    const QString value = line.section(QLatin1Char('='), 1);
    if (line.startsWith(QLatin1String("dicomxml")))
        setXmlIndexPath(value);
    else if (line.startsWith(QLatin1String("dicomdir")))
        setDicomDirPath(value);
    else if (line.startsWith(QLatin1String("logo")))
        setLogoPath(value);
}

QString StartConfig::sourcePath() { return values().sourcePath; }
int StartConfig::sourceMode() { return values().sourceMode; }
QString StartConfig::logoPath() { return values().logoPath; }

void StartConfig::setDicomDirPath(const QString &path)
{
    values().sourcePath = path;
    values().sourceMode = DicomDirSource;
}

void StartConfig::setXmlIndexPath(const QString &path)
{
    // Both source kinds share one path, so the mode must change with it.
    values().sourcePath = path;
    values().sourceMode = XmlIndexSource;
}

void StartConfig::setLogoPath(const QString &path)
{
    values().logoPath = path;
}

void StartConfig::clear()
{
    values() = Values();
}
