#include "DicomCharacterSet.h"

#include <QTextCodec>

#include <iterator>

namespace {

// What one graphic set designates: G0 holds the bytes below 0x80, G1 those
// above. Two-byte sets take their bytes in pairs.
enum class Graphic { None, Ascii, JisRoman, Katakana, SingleByte, Jis0208, Jis0212, Ksc5601, Gb2312 };

struct Designation
{
    Graphic set = Graphic::None;
    const char *codecName = nullptr;   // the upper half of a single-byte set
};

struct State
{
    Designation g0{Graphic::Ascii, nullptr};
    Designation g1;
};

struct Term
{
    const char *number;   // after "ISO 2022 IR " or "ISO_IR "
    bool isG0;
    Designation designation;
};

const Term kTerms[] = {
    {"6", true, {Graphic::Ascii, nullptr}},
    {"13", false, {Graphic::Katakana, nullptr}},
    {"87", true, {Graphic::Jis0208, nullptr}},
    {"159", true, {Graphic::Jis0212, nullptr}},
    {"149", false, {Graphic::Ksc5601, nullptr}},
    {"58", false, {Graphic::Gb2312, nullptr}},
    {"100", false, {Graphic::SingleByte, "ISO-8859-1"}},
    {"101", false, {Graphic::SingleByte, "ISO-8859-2"}},
    {"109", false, {Graphic::SingleByte, "ISO-8859-3"}},
    {"110", false, {Graphic::SingleByte, "ISO-8859-4"}},
    {"144", false, {Graphic::SingleByte, "ISO-8859-5"}},
    {"127", false, {Graphic::SingleByte, "ISO-8859-6"}},
    {"126", false, {Graphic::SingleByte, "ISO-8859-7"}},
    {"138", false, {Graphic::SingleByte, "ISO-8859-8"}},
    {"148", false, {Graphic::SingleByte, "ISO-8859-9"}},
    {"203", false, {Graphic::SingleByte, "ISO-8859-15"}},
    {"166", false, {Graphic::SingleByte, "TIS-620"}},
};

// The final bytes of "ESC - F" for the single-byte upper halves.
struct UpperHalf
{
    char final;
    const char *codecName;
};

const UpperHalf kUpperHalves[] = {
    {'A', "ISO-8859-1"}, {'B', "ISO-8859-2"}, {'C', "ISO-8859-3"}, {'D', "ISO-8859-4"},
    {'L', "ISO-8859-5"}, {'G', "ISO-8859-6"}, {'F', "ISO-8859-7"}, {'H', "ISO-8859-8"},
    {'M', "ISO-8859-9"}, {'b', "ISO-8859-15"}, {'T', "TIS-620"},
};

const Term *findTerm(QByteArray value)
{
    value = value.trimmed();
    for (const char *prefix : {"ISO 2022 IR ", "ISO_IR "}) {
        if (!value.startsWith(prefix))
            continue;
        const QByteArray number = value.mid(int(qstrlen(prefix)));
        for (const Term &term : kTerms) {
            if (number == term.number)
                return &term;
        }
    }
    return nullptr;
}

QTextCodec *codecNamed(const char *name)
{
    QTextCodec *codec = name ? QTextCodec::codecForName(name) : nullptr;
    return codec ? codec : QTextCodec::codecForName("ISO-8859-1");
}

class CodeExtensionCodec : public QTextCodec
{
public:
    // The first value of a term sets the state every value and component
    // group starts in; null (an empty or unknown first value) is the default
    // repertoire. The later values only name what escape sequences may
    // switch to, which decoding follows anyway.
    explicit CodeExtensionCodec(const Term *first)
        : m_name(first ? QByteArray("DICOM ISO 2022 IR ") + first->number : QByteArray("DICOM ISO 2022"))
    {
        if (first) {
            if (first->isG0)
                m_initial.g0 = first->designation;
            else
                m_initial.g1 = first->designation;
            if (first->designation.set == Graphic::Katakana)
                m_initial.g0 = {Graphic::JisRoman, nullptr};
        }
    }

    QByteArray name() const override { return m_name; }
    int mibEnum() const override { return -7702; }

    QString decode(const QByteArray &bytes, bool personName) const;

protected:
    QString convertToUnicode(const char *in, int length, ConverterState *) const override
    {
        return decode(QByteArray::fromRawData(in, length), false);
    }
    // Never used to write DICOM; what cannot be told in Latin-1 becomes "?".
    QByteArray convertFromUnicode(const QChar *in, int length, ConverterState *) const override
    {
        return QString(in, length).toLatin1();
    }

private:
    QByteArray m_name;
    State m_initial;
};

// Collects bytes for one codec at a time and decodes each run whole.
class RunDecoder
{
public:
    void add(QTextCodec *codec, const QByteArray &bytes)
    {
        if (codec != m_codec)
            flush();
        m_codec = codec;
        m_bytes += bytes;
    }
    void addChar(QChar c)
    {
        flush();
        m_text += c;
    }
    QString finish()
    {
        flush();
        return m_text;
    }

private:
    void flush()
    {
        if (m_codec && !m_bytes.isEmpty())
            m_text += m_codec->toUnicode(m_bytes);
        m_bytes.clear();
    }

    QTextCodec *m_codec = nullptr;
    QByteArray m_bytes;
    QString m_text;
};

// Length of the escape sequence at bytes[at] (ESC, intermediates, final);
// 1 when it is cut off.
int escapeLength(const QByteArray &bytes, int at)
{
    int i = at + 1;
    while (i < bytes.size() && quint8(bytes[i]) >= 0x20 && quint8(bytes[i]) <= 0x2F)
        ++i;
    if (i < bytes.size() && quint8(bytes[i]) >= 0x30 && quint8(bytes[i]) <= 0x7E)
        return i - at + 1;
    return 1;
}

void applyEscape(const QByteArray &sequence, State *state)
{
    if (sequence == "\x1b(B")
        state->g0 = {Graphic::Ascii, nullptr};
    else if (sequence == "\x1b(J")
        state->g0 = {Graphic::JisRoman, nullptr};
    else if (sequence == "\x1b)I")
        state->g1 = {Graphic::Katakana, nullptr};
    else if (sequence == "\x1b$B")
        state->g0 = {Graphic::Jis0208, nullptr};
    else if (sequence == "\x1b$(D")
        state->g0 = {Graphic::Jis0212, nullptr};
    else if (sequence == "\x1b$)C")
        state->g1 = {Graphic::Ksc5601, nullptr};
    else if (sequence == "\x1b$)A")
        state->g1 = {Graphic::Gb2312, nullptr};
    else if (sequence.size() == 3 && sequence[1] == '-') {
        for (const UpperHalf &half : kUpperHalves) {
            if (sequence[2] == half.final)
                state->g1 = {Graphic::SingleByte, half.codecName};
        }
    }
}

bool isTwoByte(Graphic set)
{
    return set == Graphic::Jis0208 || set == Graphic::Jis0212;
}

bool isDelimiter(char c, bool personName)
{
    switch (c) {
    case '\\': case '\r': case '\n': case '\f': case '\t':
        return true;
    case '^': case '=':
        return personName;
    default:
        return false;
    }
}

QString CodeExtensionCodec::decode(const QByteArray &bytes, bool personName) const
{
    static QTextCodec *const latin1 = codecNamed("ISO-8859-1");
    static QTextCodec *const shiftJis = codecNamed("Shift_JIS");
    static QTextCodec *const eucJp = codecNamed("EUC-JP");
    static QTextCodec *const eucKr = codecNamed("EUC-KR");
    static QTextCodec *const gb = codecNamed("GB18030");

    RunDecoder out;
    State state = m_initial;
    for (int i = 0; i < bytes.size();) {
        const char c = bytes[i];
        const quint8 byte = quint8(c);
        if (c == '\x1b') {
            const int length = escapeLength(bytes, i);
            applyEscape(bytes.mid(i, length), &state);
            i += length;
            continue;
        }
        if (byte < 0x80) {
            // A two-byte set takes every graphic byte as half a character: a
            // delimiter only counts once the writer has switched back.
            if (isTwoByte(state.g0.set) && byte > 0x20 && byte < 0x7F) {
                QByteArray pair;
                if (state.g0.set == Graphic::Jis0212)
                    pair += char(0x8F);
                pair += char(byte | 0x80);
                const bool complete = i + 1 < bytes.size() && quint8(bytes[i + 1]) > 0x20
                    && quint8(bytes[i + 1]) < 0x7F;
                if (!complete) {
                    out.addChar(QChar::ReplacementCharacter);
                    ++i;
                    continue;
                }
                pair += char(quint8(bytes[i + 1]) | 0x80);
                out.add(eucJp, pair);
                i += 2;
                continue;
            }
            if (isDelimiter(c, personName))
                state = m_initial;
            out.add(latin1, QByteArray(1, c));
            ++i;
            continue;
        }
        switch (state.g1.set) {
        case Graphic::Katakana:
            out.add(shiftJis, QByteArray(1, c));
            break;
        case Graphic::SingleByte:
            out.add(codecNamed(state.g1.codecName), QByteArray(1, c));
            break;
        case Graphic::Ksc5601:
            out.add(eucKr, QByteArray(1, c));
            break;
        case Graphic::Gb2312:
            out.add(gb, QByteArray(1, c));
            break;
        default:
            out.add(latin1, QByteArray(1, c));
            break;
        }
        ++i;
    }
    return out.finish();
}

bool usesCodeExtensions(const QByteArray &term)
{
    return term.contains('\\') || term.trimmed().startsWith("ISO 2022");
}

// Qt lists a codec from QTextCodec's own constructor, before the subclass is
// built, and a lookup by a name Qt does not know asks every listed codec its
// name: a codec made while a folder scan's readers look codecs up would be met
// half made. There are only as many of these codecs as first values, so all
// are made before main, while no other thread runs. Qt keeps every codec it
// is given and deletes them at exit.
struct CodeExtensionCodecs
{
    CodeExtensionCodecs()
    {
        byFirstValue[0] = new CodeExtensionCodec(nullptr);
        for (size_t i = 0; i < std::size(kTerms); ++i)
            byFirstValue[i + 1] = new CodeExtensionCodec(&kTerms[i]);
    }

    QTextCodec *forTerm(const QByteArray &term) const
    {
        const Term *first = findTerm(term.split('\\').first());
        return byFirstValue[first ? size_t(first - kTerms) + 1 : 0];
    }

    QTextCodec *byFirstValue[std::size(kTerms) + 1];
};

const CodeExtensionCodecs kCodeExtensionCodecs;

} // namespace

QTextCodec *codeExtensionCodec(const QByteArray &term)
{
    if (!usesCodeExtensions(term))
        return nullptr;
    return kCodeExtensionCodecs.forTerm(term);
}

QString decodePersonName(QTextCodec *codec, const QByteArray &value)
{
    QString name;
    if (auto *extended = dynamic_cast<CodeExtensionCodec *>(codec))
        name = extended->decode(value, true);
    else if (codec)
        name = codec->toUnicode(value);
    else
        name = QString::fromLatin1(value);
    while (name.endsWith(QLatin1Char('=')))
        name.chop(1);
    return name;
}
