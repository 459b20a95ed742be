#include "XmlNesting.h"

#include <QHash>
#include <QIODevice>
#include <QRegularExpression>
#include <QTextCodec>
#include <QVector>

#include <climits>

namespace {

using XmlNesting::Excess;

// Nested depths of entity texts are summed: kept below this, the sums
// cannot overflow and still lie past any bound.
constexpr int kFar = INT_MAX / 4;

// Parameter entities referred to from parameter entity texts are followed
// this far; Qt's readers refuse deeper ones.
constexpr int kParameterNesting = 8;

// Expanded lengths are summed: kept below this, the sums cannot overflow
// and still lie past any bound.
constexpr qint64 kFarLength = qint64(1) << 60;

int saturated(qint64 value)
{
    return int(qBound<qint64>(0, value, kFar));
}

// Where the character at offset lies, as the streaming reader counts it:
// lines from 1, columns from 0.
void textPosition(const QString &text, int offset, qint64 *line, qint64 *column)
{
    if (line)
        *line = text.leftRef(offset).count(QLatin1Char('\n')) + 1;
    if (column)
        *column = offset - (text.leftRef(offset).lastIndexOf(QLatin1Char('\n')) + 1);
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
        // The declaration ends at its first ">": a "?>" far into the file
        // would otherwise copy most of it to look at a few bytes.
        const int end = bytes.indexOf("?>");
        const QRegularExpressionMatch match =
            declared.match(QString::fromLatin1(bytes.left(qMin(end < 0 ? 256 : end, 1024))));
        if (match.hasMatch())
            codec = QTextCodec::codecForName(match.captured(1).toLatin1());
    }
    return (codec ? codec : QTextCodec::codecForName("UTF-8"))->toUnicode(bytes);
}

bool isNameCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char(':') || c == QLatin1Char('-')
           || c == QLatin1Char('.') || c.unicode() >= 0x80;
}

// The end of the name that starts at offset.
int nameEnd(const QString &text, int offset)
{
    while (offset < text.size() && isNameCharacter(text.at(offset)))
        ++offset;
    return offset;
}

int skipSpace(const QString &text, int offset)
{
    while (offset < text.size() && text.at(offset).isSpace())
        ++offset;
    return offset;
}

// The offset just past the terminator searched from offset, or the end.
int pastTerminator(const QString &text, int offset, const char *terminator)
{
    const int found = text.indexOf(QLatin1String(terminator), offset);
    return found < 0 ? text.size() : found + int(qstrlen(terminator));
}

// The offset of the ">" that ends the markup from offset on, outside quoted
// literals, or the end of the text. visit(at) sees each character outside
// them, opening quotes included, and gives the offset to go on from, or -1
// to stop there.
template <typename Visit>
int markupEnd(const QString &text, int offset, Visit visit)
{
    QChar quote;
    const int size = text.size();
    while (offset < size) {
        const QChar c = text.at(offset);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            ++offset;
            continue;
        }
        if (c == QLatin1Char('>'))
            return offset;
        if (c == QLatin1Char('"') || c == QLatin1Char('\''))
            quote = c;
        offset = visit(offset);
        if (offset < 0)
            return size;
    }
    return size;
}

// The offset just past the next ">" outside quotes.
int pastMarkup(const QString &text, int offset)
{
    return qMin(markupEnd(text, offset, [](int at) { return at + 1; }) + 1, text.size());
}

// The value of a digit of a character reference, or -1.
int digitValue(QChar c, bool hex)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (hex && u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (hex && u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// An entity's replacement text: the character references of its literal
// are replaced as it is declared (so "&#60;" there opens a tag where the
// entity is used), entity references are kept.
QString replacementText(const QStringRef &literal)
{
    QString text;
    text.reserve(literal.size());
    const int size = literal.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = literal.at(i);
        if (c == QLatin1Char('&') && i + 2 < size && literal.at(i + 1) == QLatin1Char('#')) {
            const bool hex = literal.at(i + 2) == QLatin1Char('x');
            const int digits = i + (hex ? 3 : 2);
            int end = digits;
            uint code = 0;
            for (int value; end < size && code <= 0x10FFFF && (value = digitValue(literal.at(end), hex)) >= 0; ++end)
                code = code * (hex ? 16 : 10) + uint(value);
            if (end > digits && end < size && literal.at(end) == QLatin1Char(';') && code <= 0x10FFFF) {
                text += code <= 0xFFFF ? QChar(code) : QChar(QChar::ReplacementCharacter);
                i = end;
                continue;
            }
        }
        text += c;
    }
    return text;
}

// How deep the elements of an entity's text lie below where it is used,
// and how many of them it leaves open.
struct Reach
{
    int deepest = 0;
    int open = 0;
};

struct Entity
{
    enum State { Unmeasured, Measuring, Measured };
    QString text;
    State state = Unmeasured;
    bool declarationsRead = false;
    Reach reach;
    // The characters its text gives where it is used, entities in it
    // expanded.
    State lengthState = Unmeasured;
    qint64 length = 0;
};

// The first bound the markup goes past, and the offset of the tag or
// declaration that does.
struct Finding
{
    Excess excess = Excess::None;
    int offset = -1;
};

// One text being walked: the document, or an entity's text whose reach is
// being measured.
struct Walk
{
    QString text;
    int entity = -1;
    int offset = 0;
    int depth = 0;
    int deepest = 0;
};

// The nesting and the attributes of each element by the markup alone, in
// one pass over the text and at most two over each entity's text, whatever
// the file holds: no Qt reader sees the file before it is measured. Every
// element the DOM parser can nest is a "<name ...>" outside comments, CDATA,
// processing instructions and the document type, in the document or in the
// text of an entity used there; an attribute is an "=" in its tag outside
// quotes, counted as it comes, so an unclosed tag is measured too. The
// streaming reader also gives an element every default of the attribute
// list declarations for its name, counted per name. Malformed markup is left
// to the parser that follows.
class MarkupScan
{
public:
    MarkupScan(const QString &text, int maxDepth, int maxAttributes, int maxDeclarations)
        : m_text(text)
        , m_maxDepth(maxDepth)
        , m_maxAttributes(maxAttributes)
        , m_maxDeclarations(maxDeclarations)
        , m_maxExpansion(qMax(XmlNesting::MinExpansion, qint64(text.size()) * XmlNesting::ExpansionPerCharacter))
    {
    }

    Finding run()
    {
        QVector<Walk> walks{Walk{m_text}};
        while (!walks.isEmpty() && m_finding.excess == Excess::None) {
            const int pending = step(&walks.last());
            if (pending >= 0) {
                m_entities[pending].state = Entity::Measuring;
                walks.append(Walk{m_entities.at(pending).text, pending});
                continue;
            }
            const Walk done = walks.takeLast();
            if (done.entity >= 0) {
                Entity &entity = m_entities[done.entity];
                entity.reach = Reach{done.deepest, done.depth};
                entity.state = Entity::Measured;
            }
        }
        return m_finding;
    }

private:
    void refuse(Excess excess, int offset)
    {
        if (m_finding.excess == Excess::None)
            m_finding = Finding{excess, offset};
    }

    // Walks on until the text ends, a bound is passed, or an entity's
    // reach must be measured first: its index is returned then, and the
    // walk comes back to the reference once it is.
    int step(Walk *walk)
    {
        const QString &text = walk->text;
        const bool inDocument = walk->entity < 0;
        const int size = text.size();
        while (walk->offset < size && m_finding.excess == Excess::None) {
            const int start = walk->offset;
            const QChar c = text.at(start);
            if (c == QLatin1Char('&') || (c == QLatin1Char('%') && !inDocument)) {
                int end = -1;
                const int index = reference(text, start, &end);
                if (end < 0) {
                    ++walk->offset;
                    continue;
                }
                if (index >= 0) {
                    const Entity &entity = m_entities.at(index);
                    if (entity.state == Entity::Unmeasured)
                        return index;
                    // A reference to itself the parser refuses.
                    if (entity.state == Entity::Measured)
                        enter(walk, entity.reach, start);
                    if (inDocument)
                        expand(index, start);
                }
                walk->offset = end + 1;
            } else if (c != QLatin1Char('<')) {
                ++walk->offset;
            } else if (text.midRef(start, 4) == QLatin1String("<!--")) {
                walk->offset = pastTerminator(text, start + 4, "-->");
            } else if (text.midRef(start, 9) == QLatin1String("<![CDATA[")) {
                walk->offset = pastTerminator(text, start + 9, "]]>");
            } else if (text.midRef(start, 2) == QLatin1String("<?")) {
                walk->offset = pastTerminator(text, start + 2, "?>");
            } else if (text.midRef(start, 2) == QLatin1String("<!")) {
                // Declarations in an entity's text the parser refuses.
                walk->offset = inDocument ? documentType(start + 2) : pastMarkup(text, start + 2);
            } else {
                walk->offset = tag(walk, inDocument ? m_maxAttributes : INT_MAX, start);
            }
        }
        return -1;
    }

    // The entity the reference "&name;" or "%name;" at offset names, or -1;
    // *end is then the offset of its ";", or -1 where it is no reference.
    int reference(const QString &text, int offset, int *end) const
    {
        const int nameStop = nameEnd(text, offset + 1);
        if (nameStop == offset + 1 || nameStop >= text.size() || text.at(nameStop) != QLatin1Char(';')) {
            *end = -1;
            return -1;
        }
        *end = nameStop;
        const QHash<QString, int> &names = text.at(offset) == QLatin1Char('&') ? m_general : m_parameter;
        return names.value(text.mid(offset + 1, nameStop - offset - 1), -1);
    }

    // The entity used at offset in the document, in its text or in an
    // attribute value: what it expands to counts against the bound.
    void expand(int index, int offset)
    {
        m_expansion = qMin(m_expansion + expandedLength(index), kFarLength);
        if (m_expansion > m_maxExpansion)
            refuse(Excess::Expansion, offset);
    }

    // The characters of an entity's text with the entities it uses
    // expanded, each text read once whatever the chain or the count of
    // uses. Every reference counts, in markup and quoted values too, and
    // one character more than it gives: a text of references to an empty
    // entity costs the parser as much. One to an entity being measured (a
    // loop the parser refuses) gives nothing else.
    qint64 expandedLength(int index)
    {
        if (m_entities.at(index).lengthState != Entity::Unmeasured)
            return m_entities.at(index).length;
        struct Frame
        {
            int entity;
            int offset;
            qint64 length;
        };
        QVector<Frame> frames{Frame{index, 0, 0}};
        m_entities[index].lengthState = Entity::Measuring;
        while (!frames.isEmpty()) {
            Frame &frame = frames.last();
            const QString &text = m_entities.at(frame.entity).text;
            int pending = -1;
            while (frame.offset < text.size()) {
                const QChar c = text.at(frame.offset);
                int end = -1;
                const int used =
                    c == QLatin1Char('&') || c == QLatin1Char('%') ? reference(text, frame.offset, &end) : -1;
                if (used < 0) {
                    frame.length = qMin(frame.length + (end < 0 ? 1 : end + 1 - frame.offset), kFarLength);
                    frame.offset = end < 0 ? frame.offset + 1 : end + 1;
                    continue;
                }
                const Entity &entity = m_entities.at(used);
                if (entity.lengthState == Entity::Unmeasured) {
                    pending = used;
                    break;
                }
                frame.length = qMin(frame.length + 1 + entity.length, kFarLength);
                frame.offset = end + 1;
            }
            if (pending >= 0) {
                m_entities[pending].lengthState = Entity::Measuring;
                frames.append(Frame{pending, 0, 0});
                continue;
            }
            Entity &done = m_entities[frame.entity];
            done.length = frame.length;
            done.lengthState = Entity::Measured;
            frames.removeLast();
        }
        return m_entities.at(index).length;
    }

    // The elements of an entity used at offset.
    void enter(Walk *walk, const Reach &reach, int offset)
    {
        const int deepest = saturated(qint64(walk->depth) + reach.deepest);
        if (walk->entity < 0 && deepest > m_maxDepth)
            refuse(Excess::Depth, offset);
        walk->deepest = qMax(walk->deepest, deepest);
        walk->depth = saturated(qint64(walk->depth) + reach.open);
    }

    // The tag that starts at offset; the offset just past it.
    int tag(Walk *walk, int maxAttributes, int start)
    {
        const QString &text = walk->text;
        const bool endTag = text.midRef(start, 2) == QLatin1String("</");
        const int end = attributesUpTo(text, start + 1, maxAttributes, endTag ? nullptr : &start);
        // Only a document type's entities expand: most files declare none.
        if (walk->entity < 0 && !endTag && !m_general.isEmpty())
            expandAttributeValues(start, end);
        if (end >= text.size() || m_finding.excess != Excess::None)
            return text.size();
        if (endTag) {
            walk->depth = qMax(0, walk->depth - 1);
        } else {
            const int depth = saturated(qint64(walk->depth) + 1);
            if (walk->entity < 0 && depth > m_maxDepth)
                refuse(Excess::Depth, start);
            walk->deepest = qMax(walk->deepest, depth);
            if (text.at(end - 1) != QLatin1Char('/'))
                walk->depth = depth;
        }
        return end + 1;
    }

    // The entities used in the attribute values of the document's tag from
    // start up to end.
    void expandAttributeValues(int start, int end)
    {
        for (int offset = start; offset < end && m_finding.excess == Excess::None; ++offset) {
            if (m_text.at(offset) != QLatin1Char('&'))
                continue;
            int referenceEnd = -1;
            const int index = reference(m_text, offset, &referenceEnd);
            if (index >= 0)
                expand(index, offset);
        }
    }

    // The offset of the ">" that ends the tag whose name starts at offset,
    // or the end of the text; its attributes are counted where refuseAt is
    // given, and an excess is refused there.
    int attributesUpTo(const QString &text, int offset, int maxAttributes, const int *refuseAt)
    {
        int attributes = 0;
        return markupEnd(text, offset, [&](int at) {
            if (refuseAt && text.at(at) == QLatin1Char('=') && ++attributes > maxAttributes) {
                refuse(Excess::Attributes, *refuseAt);
                return -1;
            }
            return at + 1;
        });
    }

    // A declaration in the document, after its "<!"; the offset just past
    // it. The internal subset of a document type is read for its entities
    // and attribute list declarations.
    int documentType(int offset)
    {
        const int end = markupEnd(m_text, offset, [this](int at) {
            if (m_text.at(at) != QLatin1Char('['))
                return at + 1;
            const int next = subset(m_text, at + 1, -1, 0);
            return m_finding.excess == Excess::None ? next : -1;
        });
        return qMin(end + 1, m_text.size());
    }

    // The declarations of an internal subset, or of a parameter entity's
    // text used between them, from offset; the offset just past the "]"
    // that ends the subset. An excess is refused at the declaration, or at
    // `at` for declarations of a parameter entity's text.
    int subset(const QString &text, int offset, int at, int nesting)
    {
        const int size = text.size();
        while (offset < size && m_finding.excess == Excess::None) {
            const QChar c = text.at(offset);
            const QStringRef rest = text.midRef(offset);
            if (c == QLatin1Char(']')) {
                return offset + 1;
            } else if (c == QLatin1Char('%')) {
                const int end = nameEnd(text, offset + 1);
                const int index = end < size && text.at(end) == QLatin1Char(';')
                                      ? m_parameter.value(text.mid(offset + 1, end - offset - 1), -1)
                                      : -1;
                if (index >= 0 && !m_entities.at(index).declarationsRead && nesting < kParameterNesting) {
                    // Read once: declaring an entity or attribute again
                    // changes nothing.
                    m_entities[index].declarationsRead = true;
                    // A copy: the declarations read add entities.
                    const QString declarations = m_entities.at(index).text;
                    subset(declarations, 0, at >= 0 ? at : offset, nesting + 1);
                }
                offset = qMax(end, offset + 1);
            } else if (rest.startsWith(QLatin1String("<!--"))) {
                offset = pastTerminator(text, offset + 4, "-->");
            } else if (rest.startsWith(QLatin1String("<?"))) {
                offset = pastTerminator(text, offset + 2, "?>");
            } else if (rest.startsWith(QLatin1String("<!ENTITY")) && declare(at >= 0 ? at : offset)) {
                offset = entityDeclaration(text, offset, at >= 0 ? at : offset);
            } else if (rest.startsWith(QLatin1String("<!ATTLIST")) && declare(at >= 0 ? at : offset)) {
                offset = attributeList(text, offset, at >= 0 ? at : offset);
            } else if (c == QLatin1Char('<')) {
                offset = pastMarkup(text, offset + 1);
            } else {
                ++offset;
            }
        }
        return size;
    }

    // One more entity or attribute list declaration, refused at offset past
    // the bound.
    bool declare(int offset)
    {
        if (++m_declarations > m_maxDeclarations)
            refuse(Excess::Declarations, offset);
        return m_finding.excess == Excess::None;
    }

    // "<!ENTITY [%] name 'text'>" at offset; the offset past it. The tags
    // of its text are measured here whether or not it is used.
    int entityDeclaration(const QString &text, int offset, int at)
    {
        offset = skipSpace(text, offset + 8);
        const bool parameter = offset < text.size() && text.at(offset) == QLatin1Char('%');
        if (parameter)
            offset = skipSpace(text, offset + 1);
        const int end = nameEnd(text, offset);
        const QString name = text.mid(offset, end - offset);
        offset = skipSpace(text, end);
        if (offset >= text.size() || (text.at(offset) != QLatin1Char('"') && text.at(offset) != QLatin1Char('\'')))
            return pastMarkup(text, offset); // an external entity: its text is not read
        const int close = text.indexOf(text.at(offset), offset + 1);
        if (close < 0)
            return text.size();
        Entity entity;
        entity.text = replacementText(text.midRef(offset + 1, close - offset - 1));
        tagsOf(entity.text, at);
        QHash<QString, int> &names = parameter ? m_parameter : m_general;
        // The first declaration of a name holds.
        if (!name.isEmpty() && !names.contains(name)) {
            names.insert(name, m_entities.size());
            m_entities.append(entity);
        }
        return pastMarkup(text, close + 1);
    }

    // The attributes of each tag in an entity's text.
    void tagsOf(const QString &text, int at)
    {
        for (int offset = text.indexOf(QLatin1Char('<')); offset >= 0 && m_finding.excess == Excess::None;
             offset = text.indexOf(QLatin1Char('<'), offset + 1)) {
            const QStringRef rest = text.midRef(offset);
            if (rest.startsWith(QLatin1String("<!--")))
                offset = pastTerminator(text, offset + 4, "-->") - 1;
            else if (rest.startsWith(QLatin1String("<![CDATA[")))
                offset = pastTerminator(text, offset + 9, "]]>") - 1;
            else if (rest.startsWith(QLatin1String("<?")))
                offset = pastTerminator(text, offset + 2, "?>") - 1;
            else if (rest.startsWith(QLatin1String("</")) || rest.startsWith(QLatin1String("<!")))
                offset = pastMarkup(text, offset + 1) - 1;
            else
                offset = attributesUpTo(text, offset + 1, m_maxAttributes, &at);
        }
    }

    // "<!ATTLIST element ...>" at offset; the offset past it. Each quoted
    // literal is a default the streaming reader gives the element.
    int attributeList(const QString &text, int offset, int at)
    {
        offset = skipSpace(text, offset + 9);
        int end = offset;
        while (end < text.size() && !text.at(end).isSpace() && text.at(end) != QLatin1Char('>')
               && text.at(end) != QLatin1Char('"') && text.at(end) != QLatin1Char('\''))
            ++end;
        int &defaults = m_defaults[text.mid(offset, end - offset)];
        end = markupEnd(text, end, [&](int literal) {
            const QChar c = text.at(literal);
            if ((c == QLatin1Char('"') || c == QLatin1Char('\'')) && ++defaults > m_maxAttributes) {
                refuse(Excess::Attributes, at);
                return -1;
            }
            return literal + 1;
        });
        return qMin(end + 1, text.size());
    }

    const QString &m_text;
    const int m_maxDepth;
    const int m_maxAttributes;
    const int m_maxDeclarations;
    const qint64 m_maxExpansion;
    qint64 m_expansion = 0;
    int m_declarations = 0;
    QVector<Entity> m_entities;
    QHash<QString, int> m_general;
    QHash<QString, int> m_parameter;
    QHash<QString, int> m_defaults;
    Finding m_finding;
};

Excess measureUpTo(QIODevice *device, qint64 *line, qint64 *column, int maxDepth, int maxAttributes,
                  int maxDeclarations)
{
    if (!device || !device->seek(0))
        return Excess::None;
    if (device->size() > XmlNesting::MaxFileSize)
        return Excess::Size;
    const QString text = decodedText(device->readAll());
    const Finding finding = MarkupScan(text, maxDepth, maxAttributes, maxDeclarations).run();
    if (finding.offset >= 0)
        textPosition(text, finding.offset, line, column);
    device->seek(0);
    return finding.excess;
}

} // namespace
Excess XmlNesting::measure(QIODevice *device, qint64 *line, qint64 *column, int maxDepth, int maxAttributes,
                           int maxDeclarations)
{
    return measureUpTo(device, line, column, maxDepth, maxAttributes, maxDeclarations);
}

Excess XmlNesting::measureAttributes(QIODevice *device, qint64 *line, qint64 *column, int maxAttributes)
{
    return measureUpTo(device, line, column, INT_MAX, maxAttributes, MaxDeclarations);
}

QString XmlNesting::describe(Excess excess)
{
    switch (excess) {
    case Excess::Depth:
        return QStringLiteral("elements nested too deeply");
    case Excess::Attributes:
        return QStringLiteral("too many attributes on one element");
    case Excess::Expansion:
        return QStringLiteral("entity references expand to too much text");
    case Excess::Declarations:
        return QStringLiteral("too many declarations in the document type");
    case Excess::Size:
        return QStringLiteral("file too large");
    case Excess::None:
        break;
    }
    return QString();
}
