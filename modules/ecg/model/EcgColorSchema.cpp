/*
 * Keeps the colour schemas in one map shared by the whole process and moves them between that map
 * and an XML file. Loading replaces the map's contents, saving writes all of it under the element
 * names that loading looks for, and the lookups read it. Position in kColorElements ties an
 * element to its colour, so a change of order there has to be made in both loadColorSchemas and
 * saveColorSchemas.
 */
#include "EcgColorSchema.h"

#include "XmlNesting.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QXmlStreamWriter>

namespace {

// The element names are those of existing files, the misspelt one included.
const char *const kColorElements[] = {"common_graphic_color", "section_paper_color", "background_color",
                                      "legend_text_color", "inteval_bounds_color"};

// A missing or non-numeric attribute counts as 0, so r="10" alone gives (10, 0, 0). One component
// outside 0 to 255 makes the whole colour invalid.
QColor readColor(const QDomElement &element)
{
    const int r = element.attribute(QStringLiteral("r")).toInt();
    const int g = element.attribute(QStringLiteral("g")).toInt();
    const int b = element.attribute(QStringLiteral("b")).toInt();
    const auto inRange = [](int v) { return v >= 0 && v <= 255; };
    if (!inRange(r) || !inRange(g) || !inRange(b))
        return QColor();
    return QColor(r, g, b, 255);
}

void writeColor(QXmlStreamWriter &writer, const char *name, const QColor &color)
{
    writer.writeStartElement(QLatin1String(name));
    writer.writeAttribute(QStringLiteral("r"), QString::number(color.red()));
    writer.writeAttribute(QStringLiteral("g"), QString::number(color.green()));
    writer.writeAttribute(QStringLiteral("b"), QString::number(color.blue()));
    writer.writeEndElement();
}

} // namespace

EcgColorSchemaList &ecgColorSchemaList()
{
    // Created on the first call, so it does not depend on the initialisation order of other
    // statics.
    static EcgColorSchemaList list;
    return list;
}

bool loadColorSchemas(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument document;
    // The nesting check comes first and short-circuits, so the DOM tree is built only after it
    // reports None.
    if (XmlNesting::measure(&file) != XmlNesting::Excess::None || !document.setContent(&file))
        return false;

    EcgColorSchemaList &list = ecgColorSchemaList();
    // Cleared only here, after the last exit that returns false.
    list.clear();
    for (QDomNode node = document.documentElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement element = node.toElement();
        if (element.isNull() || element.tagName() != QLatin1String("schema"))
            continue;
        EcgColorSchema schema;
        schema.setName(element.attribute(QStringLiteral("name")));
        // These start out invalid, so an element missing from the file leaves its colour invalid.
        QColor colors[5];
        for (int i = 0; i < 5; ++i) {
            const QDomElement child = element.firstChildElement(QLatin1String(kColorElements[i]));
            if (!child.isNull())
                colors[i] = readColor(child);
        }
        schema.setCommonGraphicColor(colors[0]);
        schema.setSectionPaperColor(colors[1]);
        schema.setBackgroundColor(colors[2]);
        schema.setLegendTextColor(colors[3]);
        schema.setIntervalBoundsColor(colors[4]);
        // A later schema with the same name replaces the earlier one; a schema without a name
        // attribute is stored under the empty name.
        list.insert(schema.name(), schema);
    }
    return true;
}

bool saveColorSchemas(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("ecg_color_schema_list"));
    // The map iterates in key order, so the schemas are written sorted by name.
    for (const EcgColorSchema &schema : qAsConst(ecgColorSchemaList())) {
        writer.writeStartElement(QStringLiteral("schema"));
        writer.writeAttribute(QStringLiteral("name"), schema.name());
        writeColor(writer, kColorElements[0], schema.commonGraphicColor());
        writeColor(writer, kColorElements[1], schema.sectionPaperColor());
        writeColor(writer, kColorElements[2], schema.backgroundColor());
        writeColor(writer, kColorElements[3], schema.legendTextColor());
        writeColor(writer, kColorElements[4], schema.intervalBoundsColor());
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    // Closing flushes the buffered text, so the error is read afterwards to include a failure of
    // that last write.
    file.close();
    return file.error() == QFileDevice::NoError;
}

const EcgColorSchema *colorSchemaByName(const QString &name)
{
    EcgColorSchemaList &list = ecgColorSchemaList();
    auto found = list.constFind(name);
    // The pointer refers to the map's own entry, so it must not be kept across a reload, which
    // clears the map.
    return found == list.constEnd() ? nullptr : &found.value();
}

QStringList colorSchemaNames()
{
    return ecgColorSchemaList().keys();
}
