#pragma once

#include <QByteArray>
#include <QString>

class QTextCodec;

// Specific Character Sets with ISO 2022 code extensions (several values, or
// an "ISO 2022 IR" term) switch character sets inside a value by escape
// sequences, which no single Qt codec follows. Null when the term uses no
// code extensions. The codec lives as long as the process.
QTextCodec *codeExtensionCodec(const QByteArray &term);

// A Person Name value: with code extensions the character set also returns
// to the initial one at each "^" and "="; empty trailing component groups
// are dropped, so "A^B=C^D=" reads as "A^B=C^D".
QString decodePersonName(QTextCodec *codec, const QByteArray &value);
