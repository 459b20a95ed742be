#pragma once

#include <QColor>
#include <QMap>
#include <QString>
#include <QStringList>

// A named set of the colours the ECG view and its tools draw with. An
// invalid colour leaves the painter's own.
class EcgColorSchema
{
public:
    EcgColorSchema() = default;

    QString name() const { return m_name; }
    QColor commonGraphicColor() const { return m_commonGraphicColor; }
    QColor sectionPaperColor() const { return m_sectionPaperColor; }
    QColor backgroundColor() const { return m_backgroundColor; }
    QColor legendTextColor() const { return m_legendTextColor; }
    QColor intervalBoundsColor() const { return m_intervalBoundsColor; }

    void setName(const QString &name) { m_name = name; }
    void setCommonGraphicColor(const QColor &color) { m_commonGraphicColor = color; }
    void setSectionPaperColor(const QColor &color) { m_sectionPaperColor = color; }
    void setBackgroundColor(const QColor &color) { m_backgroundColor = color; }
    void setLegendTextColor(const QColor &color) { m_legendTextColor = color; }
    void setIntervalBoundsColor(const QColor &color) { m_intervalBoundsColor = color; }

private:
    QString m_name;
    QColor m_commonGraphicColor;
    QColor m_sectionPaperColor;
    QColor m_backgroundColor;
    QColor m_legendTextColor;
    QColor m_intervalBoundsColor;
};

// The process-wide schemas by name. Filled once at start-up, before any ECG
// form exists, so pointers into it stay valid.
using EcgColorSchemaList = QMap<QString, EcgColorSchema>;
EcgColorSchemaList &ecgColorSchemaList();

// Reads the schemas of the file into the list; false, with the list
// unchanged, when the file cannot be opened or is not well-formed XML.
bool loadColorSchemas(const QString &fileName);
bool saveColorSchemas(const QString &fileName);
// Null when no schema has that name.
const EcgColorSchema *colorSchemaByName(const QString &name);
QStringList colorSchemaNames();
