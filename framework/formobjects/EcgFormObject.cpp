/*
 * Adds its own type name to what StudyFormObject carries.
 */
#include "EcgFormObject.h"

EcgFormObject::EcgFormObject() = default;

EcgFormObject::~EcgFormObject() = default;

QString EcgFormObject::typeName() const
{
    return QStringLiteral("ECG_FORM_OBJECT");
}
