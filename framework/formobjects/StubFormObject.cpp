/*
 * Returns a fixed type name and holds no state.
 */
#include "StubFormObject.h"

StubFormObject::StubFormObject() = default;

StubFormObject::~StubFormObject() = default;

QString StubFormObject::typeName() const
{
    return QStringLiteral("STUB_FORM_OBJECT");
}
