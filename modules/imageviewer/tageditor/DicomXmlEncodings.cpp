/*
 * Translates between the tag editor's encoding names, DICOM character set terms, XML encoding
 * names and codec names through one constant table. Each lookup walks the rows from the top and
 * returns another column of the first row whose key column matches. Nothing is stored between
 * calls, so they can come in any order. For example, "latin-5" gives "ISO_IR 148", and that term
 * in turn gives "ISO-8859-9".
 */
#include "DicomXmlEncodings.h"

#include <array>

namespace {

struct EncodingRow
{
    const char *name;
    const char *charsetTerm;
    const char *xmlEncoding;
    // As the codec reports its own name, which differs in case for one row.
    const char *codecName;
};

// The row order is the order tagEditorEncodingNames returns, so a new first row changes the
// editor's initial choice. The count must equal the number of rows, as a larger one would end the
// table in rows of null pointers.
constexpr std::array<EncodingRow, 11> kEncodings{{
    {"cp-1251", "Windows-1251", "Windows-1251", "windows-1251"},
    {"latin-1", "ISO_IR 100", "ISO-8859-1", "ISO-8859-1"},
    {"latin-2", "ISO_IR 101", "ISO-8859-2", "ISO-8859-2"},
    {"latin-3", "ISO_IR 109", "ISO-8859-3", "ISO-8859-3"},
    {"latin-4", "ISO_IR 110", "ISO-8859-4", "ISO-8859-4"},
    {"latin-5", "ISO_IR 148", "ISO-8859-9", "ISO-8859-9"},
    {"cyrillic", "ISO_IR 144", "ISO-8859-5", "ISO-8859-5"},
    {"arabic", "ISO_IR 127", "ISO-8859-6", "ISO-8859-6"},
    {"greek", "ISO_IR 126", "ISO-8859-7", "ISO-8859-7"},
    {"hebrew", "ISO_IR 138", "ISO-8859-8", "ISO-8859-8"},
    {"utf-8", "ISO_IR 192", "UTF-8", "UTF-8"},
}};

} // namespace

QStringList tagEditorEncodingNames()
{
    QStringList names;
    for (const EncodingRow &row : kEncodings)
        names << QString::fromLatin1(row.name);
    return names;
}

QString encodingNameToCharsetTerm(const QString &encodingName)
{
    for (const EncodingRow &row : kEncodings)
        if (encodingName == QLatin1String(row.name))
            return QString::fromLatin1(row.charsetTerm);
    return QString();
}

QString charsetTermToXmlEncoding(const QString &charsetTerm)
{
    // The default repertoire is a subset of UTF-8.
    if (charsetTerm == QLatin1String("ISO_IR 6"))
        return QStringLiteral("UTF-8");
    for (const EncodingRow &row : kEncodings)
        if (charsetTerm == QLatin1String(row.charsetTerm))
            return QString::fromLatin1(row.xmlEncoding);
    return QString();
}

QString codecNameToEncodingName(const QString &codecName)
{
    for (const EncodingRow &row : kEncodings)
        if (codecName == QLatin1String(row.codecName))
            return QString::fromLatin1(row.name);
    return QString();
}
