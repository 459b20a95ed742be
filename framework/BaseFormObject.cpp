/*
 * Supplies defaults a concrete object may override: a type list of its own name, and a
 * class-and-address text.
 */
#include "BaseFormObject.h"

BaseFormObject::BaseFormObject() = default;

BaseFormObject::~BaseFormObject() = default;

QStringList BaseFormObject::typeNames() const
{
    return QStringList{typeName()};
}

QString BaseFormObject::toString() const
{
    return QStringLiteral("%1(0x%2)")
        .arg(QString::fromLatin1(metaObject()->className()))
        .arg(reinterpret_cast<quintptr>(this), 0, 16);
}
