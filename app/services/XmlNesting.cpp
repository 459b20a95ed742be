#include "XmlNesting.h"

#include <QIODevice>
#include <QTextCodec>
#include <QXmlStreamReader>

namespace {

// Where the character at offset lies, as the streaming reader counts it:
// lines from 1, columns from 0.
void textPosition(const QString &text, int offset, qint64 *line, qint64 *column)
{
    if (line)
        *line = text.leftRef(offset).count(QLatin1Char('\n')) + 1;
    if (column)
        *column = offset - (text.lastIndexOf(QLatin1Char('\n'), offset - 1) + 1);
}

// The offset just past a declaration that began at offset (after "<!"); an
// internal subset in brackets, quoted literals and comments in it may hold
// any character.
int skipDeclaration(const QString &text, int offset)
{
    int brackets = 0;
    QChar quote;
    for (const int size = text.size(); offset < size; ++offset) {
        const QChar c = text.at(offset);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (brackets > 0 && text.midRef(offset, 4) == QLatin1String("<!--")) {
            offset = text.indexOf(QLatin1String("-->"), offset + 4);
            if (offset < 0)
                return size;
            offset += 2;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('[')) {
            ++brackets;
        } else if (c == QLatin1Char(']') && brackets > 0) {
            --brackets;
        } else if (c == QLatin1Char('>') && brackets == 0) {
            return offset + 1;
        }
    }
    return text.size();
}

// The nesting by tags alone, for a file the streaming reader gave up on. The
// DOM parser is more lenient than the streaming reader (undeclared namespace
// prefixes, a repeated attribute, XML 1.1), so a stop of the streaming
// reader is no sign that the DOM parser will stop too. Every tag the DOM can
// nest is a "<name ...>" outside comments, CDATA, processing instructions
// and the document type, which is what is counted here.
bool isWithinDepthByTags(const QString &text, int maxDepth, qint64 *line, qint64 *column)
{
    const int size = text.size();
    int depth = 0;
    int offset = 0;
    while ((offset = text.indexOf(QLatin1Char('<'), offset)) >= 0) {
        const QStringRef rest = text.midRef(offset);
        const char *terminator = nullptr;
        int skip = 0;
        if (rest.startsWith(QLatin1String("<!--"))) {
            terminator = "-->";
            skip = 4;
        } else if (rest.startsWith(QLatin1String("<![CDATA["))) {
            terminator = "]]>";
            skip = 9;
        } else if (rest.startsWith(QLatin1String("<?"))) {
            terminator = "?>";
            skip = 2;
        }
        if (terminator) {
            offset = text.indexOf(QLatin1String(terminator), offset + skip);
            if (offset < 0)
                return true;
            offset += int(qstrlen(terminator));
            continue;
        }
        if (rest.startsWith(QLatin1String("<!"))) {
            offset = skipDeclaration(text, offset + 2);
            continue;
        }
        const int tagStart = offset;
        const bool endTag = rest.startsWith(QLatin1String("</"));
        QChar quote;
        for (++offset; offset < size; ++offset) {
            const QChar c = text.at(offset);
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('>')) {
                break;
            }
        }
        if (offset >= size)
            return true;
        const bool emptyElement = text.at(offset - 1) == QLatin1Char('/');
        ++offset;
        if (endTag) {
            depth = qMax(0, depth - 1);
        } else if (!emptyElement && ++depth > maxDepth) {
            textPosition(text, tagStart, line, column);
            return false;
        }
    }
    return true;
}

} // namespace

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
    if (within && xml.hasError()) {
        device->seek(0);
        const QByteArray bytes = device->readAll();
        // Only the markup characters matter: any ASCII-based encoding reads
        // as UTF-8 here; UTF-16 comes with a byte order mark or begins "<".
        QTextCodec *codec = QTextCodec::codecForUtfText(bytes, nullptr);
        if (!codec && bytes.startsWith(QByteArray("<\0", 2)))
            codec = QTextCodec::codecForName("UTF-16LE");
        else if (!codec && bytes.startsWith(QByteArray("\0<", 2)))
            codec = QTextCodec::codecForName("UTF-16BE");
        const QString text = (codec ? codec : QTextCodec::codecForName("UTF-8"))->toUnicode(bytes);
        within = isWithinDepthByTags(text, maxDepth, line, column);
    }
    device->seek(0);
    return within;
}
