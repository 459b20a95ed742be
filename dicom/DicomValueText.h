#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofstring.h>

#include <QByteArray>
#include <QString>

// Writers pad values to an even length, some with NUL where the standard
// asks for a space ("-1024\0"); DCMTK hands the padding on. Numbers read
// from such text would convert to 0 and names would show a stray glyph.
// The length of a value without that padding.
size_t valueLength(const char *data, size_t length);
QByteArray valueBytes(const char *data, size_t length);
QByteArray valueBytes(const OFString &text);
// The same, taken byte for byte as Latin-1: for numbers, codes and dates.
QString valueLatin1(const OFString &text);
