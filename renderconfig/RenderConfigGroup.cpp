#include "RenderConfigGroup.h"

#include "RenderConfig.h"

#include <QDomElement>
#include <QXmlStreamWriter>

RenderConfigGroup::RenderConfigGroup(const QString &name, const QStringList &requiredTags)
    : m_name(name)
    , m_requiredTags(requiredTags)
    , m_origin(RenderConfig::DefaultOrigin)
    , m_type(RenderConfig::AbsoluteType)
{
}

bool RenderConfigGroup::matches(const RenderConfig &config) const
{
    if (config.type() != m_type)
        return false;
    for (const QString &tag : m_requiredTags) {
        if (!config.hasTag(tag))
            return false;
    }
    return true;
}

bool RenderConfigGroup::read(const QDomElement &element)
{
    m_name = element.attribute(QStringLiteral("name"));
    m_origin = element.attribute(QStringLiteral("origin")).compare(QLatin1String("default"), Qt::CaseInsensitive) == 0
        ? RenderConfig::DefaultOrigin
        : RenderConfig::CustomOrigin;
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (child.tagName() == QLatin1String("require"))
            m_requiredTags.append(child.text());
    }
    return !m_name.isEmpty() && !m_requiredTags.isEmpty();
}

void RenderConfigGroup::write(QXmlStreamWriter &writer) const
{
    writer.writeStartElement(QStringLiteral("group"));
    writer.writeAttribute(QStringLiteral("name"), m_name);
    writer.writeAttribute(QStringLiteral("origin"),
                          m_origin == RenderConfig::DefaultOrigin ? QStringLiteral("default")
                                                                  : QStringLiteral("custom"));
    for (const QString &tag : m_requiredTags)
        writer.writeTextElement(QStringLiteral("require"), tag);
    writer.writeEndElement();
}
