/*
 * Adds a configuration index and an object type to the image object, and nests that object's whole
 * text inside its own.
 */
#include "RenderConfigFormObject.h"

RenderConfigFormObject::RenderConfigFormObject() = default;

RenderConfigFormObject::~RenderConfigFormObject() = default;

QString RenderConfigFormObject::typeName() const
{
    return QStringLiteral("RENDER_CONFIG_FORM_OBJECT");
}

QString RenderConfigFormObject::toString() const
{
    return QStringLiteral("(%1;config_idx=%2;objectType=%3)")
        .arg(DcmImageFormObject::toString())
        .arg(m_configIdx)
        .arg(m_objectType);
}
