#pragma once

#include <QString>
#include <QStringList>

// The tag editor's encoding names, the DICOM character set terms they stand
// for, and the codec names written in the XML declaration. Every lookup
// compares the whole string, case-sensitively; anything unknown gives an
// empty string.

// The names in the order the encoding panel lists them; the first is the
// one chosen when the editor opens.
QStringList tagEditorEncodingNames();

QString encodingNameToCharsetTerm(const QString &encodingName);
QString charsetTermToXmlEncoding(const QString &charsetTerm);
// From a codec's own name (as QTextCodec::name reports it) back to the
// encoding name.
QString codecNameToEncodingName(const QString &codecName);
