/*
 * Drops trailing NULs and spaces from stored values; the byte and Latin-1 forms both go through
 * valueLength, so "12 \0" gives "12" and inner spaces stay.
 */
#include "DicomValueText.h"

size_t valueLength(const char *data, size_t length)
{
    while (length > 0 && (data[length - 1] == '\0' || data[length - 1] == ' '))
        --length;
    return length;
}

QByteArray valueBytes(const char *data, size_t length)
{
    if (!data)
        return QByteArray();
    return QByteArray(data, int(valueLength(data, length)));
}

QByteArray valueBytes(const OFString &text)
{
    return valueBytes(text.c_str(), text.length());
}

QString valueLatin1(const OFString &text)
{
    return QString::fromLatin1(valueBytes(text));
}
