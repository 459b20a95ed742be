#include "XmlNesting.h"

#include <QIODevice>
#include <QXmlStreamReader>

bool XmlNesting::isWithinDepth(QIODevice *device, int maxDepth, qint64 *line, qint64 *column)
{
    if (!device || !device->seek(0))
        return true;
    QXmlStreamReader xml(device);
    int depth = 0;
    bool within = true;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > maxDepth) {
                within = false;
                if (line)
                    *line = xml.lineNumber();
                if (column)
                    *column = xml.columnNumber();
                break;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    device->seek(0);
    return within;
}
