#pragma once

#include <QColor>
#include <QString>

// Typed reads of the user's settings where a hand-edited value of the wrong
// type (a word for a number, "nan", a colour that names nothing) must read as
// the key's compiled-in default rather than as zero or an invalid colour.
namespace StoredSetting {

// A colour kept as a colour or as a name QColor understands.
QColor color(const QString &key);
// A finite number.
float number(const QString &key);
int integer(const QString &key);
// A boolean kept as one or as the text "true" or "false".
bool flag(const QString &key);

} // namespace StoredSetting
