#pragma once

// How failures show Qt's strings: as text, not as the bytes of their
// characters.
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList &texts, std::ostream *out)
{
    *out << '{';
    for (int i = 0; i < texts.size(); ++i) {
        *out << (i ? ", " : "");
        PrintTo(texts.at(i), out);
    }
    *out << '}';
}
