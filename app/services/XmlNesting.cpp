#include "XmlNesting.h"

#include <QHash>
#include <QIODevice>
#include <QRegularExpression>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <climits>

namespace {

using XmlNesting::Excess;

// Where the character at offset lies, as the streaming reader counts it:
// lines from 1, columns from 0.
void textPosition(const QString &text, int offset, qint64 *line, qint64 *column)
{
    if (line)
        *line = text.leftRef(offset).count(QLatin1Char('\n')) + 1;
    if (column)
        *column = offset - (text.lastIndexOf(QLatin1Char('\n'), offset - 1) + 1);
}

// The text as Qt's readers decode it: by a byte order mark, UTF-16 that
// begins "<", or the encoding the XML declaration names where Qt knows it
// (in UTF-7, "+AD0-" is a "="). Otherwise only the markup characters
// matter, and any ASCII-based encoding reads as UTF-8 here.
QString decodedText(const QByteArray &bytes)
{
    QTextCodec *codec = QTextCodec::codecForUtfText(bytes, nullptr);
    if (!codec && bytes.startsWith(QByteArray("<\0", 2)))
        codec = QTextCodec::codecForName("UTF-16LE");
    else if (!codec && bytes.startsWith(QByteArray("\0<", 2)))
        codec = QTextCodec::codecForName("UTF-16BE");
    if (!codec && bytes.startsWith("<?xml")) {
        static const QRegularExpression declared(
            QStringLiteral("^<\\?xml[^>]*?\\sencoding\\s*=\\s*[\"']([A-Za-z][A-Za-z0-9._-]*)[\"']"));
        const int end = bytes.indexOf("?>");
        const QRegularExpressionMatch match =
            declared.match(QString::fromLatin1(bytes.left(end < 0 ? 256 : end)));
        if (match.hasMatch())
            codec = QTextCodec::codecForName(match.captured(1).toLatin1());
    }
    return (codec ? codec : QTextCodec::codecForName("UTF-8"))->toUnicode(bytes);
}

// The first bound the markup goes past, and the offset of the tag or
// declaration that does.
struct Finding
{
    Excess excess = Excess::None;
    int offset = -1;
};

// The offset just past a declaration that began at offset (after "<!"); an
// internal subset in brackets, quoted literals, comments and processing
// instructions in it may hold any character. The streaming reader gives an
// element every default of its attribute list declarations, so their
// literals are counted per element name; and the DOM parser reads the tags
// in an entity's text, so the "=" and character references there (any of
// which may stand for "=") are counted per entity.
int skipDeclaration(const QString &text, int offset, int maxAttributes, Finding *finding)
{
    enum class Markup { None, AttributeList, Entity, Other };
    Markup markup = Markup::None;
    int markupStart = 0;
    QString element;
    QHash<QString, int> defaults;
    int entityCount = 0;
    auto exceeds = [&](int count) {
        if (count <= maxAttributes)
            return false;
        finding->excess = Excess::Attributes;
        finding->offset = markupStart;
        return true;
    };

    int brackets = 0;
    QChar quote;
    for (const int size = text.size(); offset < size; ++offset) {
        const QChar c = text.at(offset);
        if (markup == Markup::Entity
            && (c == QLatin1Char('=') || (c == QLatin1Char('&') && text.midRef(offset + 1, 1) == QLatin1String("#")))
            && exceeds(++entityCount)) {
            return size;
        }
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (brackets > 0 && markup == Markup::None && c == QLatin1Char('<')) {
            const QStringRef rest = text.midRef(offset);
            const char *terminator = rest.startsWith(QLatin1String("<!--")) ? "-->"
                                     : rest.startsWith(QLatin1String("<?")) ? "?>"
                                                                            : nullptr;
            if (terminator) {
                offset = text.indexOf(QLatin1String(terminator), offset + 2);
                if (offset < 0)
                    return size;
                offset += int(qstrlen(terminator)) - 1;
                continue;
            }
            markupStart = offset;
            if (rest.startsWith(QLatin1String("<!ATTLIST"))) {
                markup = Markup::AttributeList;
                int start = offset + 9;
                while (start < size && text.at(start).isSpace())
                    ++start;
                int end = start;
                while (end < size && !text.at(end).isSpace() && text.at(end) != QLatin1Char('>')
                       && text.at(end) != QLatin1Char('"') && text.at(end) != QLatin1Char('\''))
                    ++end;
                element = text.mid(start, end - start);
                offset = end - 1;
            } else if (rest.startsWith(QLatin1String("<!ENTITY"))) {
                markup = Markup::Entity;
                entityCount = 0;
                offset += 7;
            } else {
                markup = Markup::Other;
            }
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            if (markup == Markup::AttributeList && exceeds(++defaults[element]))
                return size;
        } else if (c == QLatin1Char('[')) {
            ++brackets;
        } else if (c == QLatin1Char(']') && brackets > 0) {
            --brackets;
        } else if (c == QLatin1Char('>')) {
            if (markup != Markup::None)
                markup = Markup::None;
            else if (brackets == 0)
                return offset + 1;
        }
    }
    return text.size();
}

// The nesting and the attributes of each element by tags alone: for the
// attributes before any Qt reader sees the file, and for the nesting of a
// file the streaming reader gave up on. The DOM parser is more lenient than
// the streaming reader (undeclared namespace prefixes, a repeated attribute,
// XML 1.1), so a stop of the streaming reader is no sign that the DOM parser
// will stop too. Every tag the DOM can nest is a "<name ...>" outside
// comments, CDATA, processing instructions and the document type, which is
// what is counted here; an attribute is an "=" in its tag outside quotes,
// counted as it comes, so an unclosed tag is measured too.
Finding scanTags(const QString &text, int maxDepth, int maxAttributes)
{
    Finding finding;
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
                return finding;
            offset += int(qstrlen(terminator));
            continue;
        }
        if (rest.startsWith(QLatin1String("<!"))) {
            offset = skipDeclaration(text, offset + 2, maxAttributes, &finding);
            if (finding.excess != Excess::None)
                return finding;
            continue;
        }
        const int tagStart = offset;
        const bool endTag = rest.startsWith(QLatin1String("</"));
        int attributes = 0;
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
            } else if (c == QLatin1Char('=') && !endTag && ++attributes > maxAttributes) {
                finding.excess = Excess::Attributes;
                finding.offset = tagStart;
                return finding;
            }
        }
        if (offset >= size)
            return finding;
        const bool emptyElement = text.at(offset - 1) == QLatin1Char('/');
        ++offset;
        if (endTag) {
            depth = qMax(0, depth - 1);
        } else if (!emptyElement && ++depth > maxDepth) {
            finding.excess = Excess::Depth;
            finding.offset = tagStart;
            return finding;
        }
    }
    return finding;
}

// Attributes first: Qt's readers take time by the square of their count.
Excess measureUpTo(QIODevice *device, qint64 *line, qint64 *column, int maxDepth, int maxAttributes)
{
    if (!device || !device->seek(0))
        return Excess::None;
    const QString text = decodedText(device->readAll());
    Finding finding = scanTags(text, INT_MAX, maxAttributes);
    if (finding.excess == Excess::None && maxDepth < INT_MAX) {
        device->seek(0);
        QXmlStreamReader xml(device);
        int depth = 0;
        while (!xml.atEnd()) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::StartElement) {
                if (++depth > maxDepth) {
                    finding.excess = Excess::Depth;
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
        if (finding.excess == Excess::None && xml.hasError())
            finding = scanTags(text, maxDepth, INT_MAX);
    }
    if (finding.offset >= 0)
        textPosition(text, finding.offset, line, column);
    device->seek(0);
    return finding.excess;
}

} // namespace

Excess XmlNesting::measure(QIODevice *device, qint64 *line, qint64 *column, int maxDepth, int maxAttributes)
{
    return measureUpTo(device, line, column, maxDepth, maxAttributes);
}

Excess XmlNesting::measureAttributes(QIODevice *device, qint64 *line, qint64 *column, int maxAttributes)
{
    return measureUpTo(device, line, column, INT_MAX, maxAttributes);
}

QString XmlNesting::describe(Excess excess)
{
    switch (excess) {
    case Excess::Depth:
        return QStringLiteral("elements nested too deeply");
    case Excess::Attributes:
        return QStringLiteral("too many attributes on one element");
    case Excess::None:
        break;
    }
    return QString();
}
