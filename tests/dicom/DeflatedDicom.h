#pragma once

// Deflated datasets as the deflated transfer syntax stores them (raw
// deflate), of any inflated size: a run of zeros is one compressed piece
// repeated, so gigabytes of them are written in a few megabytes without
// being compressed each time.
#include "SyntheticDicom.h"

#include <QByteArray>

#include <zlib.h>

namespace DeflatedDicom {

const QByteArray Syntax("1.2.840.10008.1.2.1.99");

// The bytes compressed from a fresh state and flushed whole, ending on a
// byte and not final: such pieces join into one stream, which end() closes.
inline QByteArray piece(const QByteArray &bytes)
{
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out(int(deflateBound(&stream, uLong(bytes.size())) + 64), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int flushed = deflate(&stream, Z_FULL_FLUSH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return flushed == Z_OK && stream.avail_in == 0 ? out : QByteArray();
}

// An empty final block.
inline QByteArray end()
{
    return QByteArray("\x03\x00", 2);
}

inline QByteArray zeros(quint64 count)
{
    constexpr int Chunk = 1 << 20;
    const QByteArray whole = piece(QByteArray(Chunk, '\0'));
    QByteArray out;
    out.reserve(int(count / Chunk * quint64(whole.size()) + 1024));
    for (quint64 i = 0; i < count / Chunk; ++i)
        out += whole;
    if (count % Chunk != 0)
        out += piece(QByteArray(int(count % Chunk), '\0'));
    return out;
}

// A Part 10 file whose deflated dataset is `before`, an element of `count`
// zeros (a VR of the long form, count even) and `after`.
inline QByteArray fileWithZeros(const QByteArray &before, quint16 group, quint16 number, const char *vr,
                                quint32 count, const QByteArray &after = QByteArray())
{
    QByteArray head;
    SyntheticDicom::appendLittle(head, group, 2);
    SyntheticDicom::appendLittle(head, number, 2);
    head += QByteArray(vr, 2) + QByteArray(2, '\0');
    SyntheticDicom::appendLittle(head, count, 4);
    return SyntheticDicom::part10(Syntax, piece(before + head) + zeros(count)
                                              + (after.isEmpty() ? QByteArray() : piece(after)) + end());
}

// A whole dataset, deflated.
inline QByteArray file(const QByteArray &dataset)
{
    return SyntheticDicom::part10(Syntax, piece(dataset) + end());
}

} // namespace DeflatedDicom
