#pragma once

#include <QString>
#include <QStringList>

class QDomElement;
class QXmlStreamWriter;
class RenderConfig;

// A sub-menu of configurations: every configuration of the group's type that
// carries all required tags (compared without regard to case).
class RenderConfigGroup
{
public:
    // Origin 1 (default) and type 0 (absolute).
    RenderConfigGroup(const QString &name = QString(), const QStringList &requiredTags = QStringList());

    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    const QStringList &requiredTags() const { return m_requiredTags; }
    void setRequiredTags(const QStringList &tags) { m_requiredTags = tags; }
    int origin() const { return m_origin; }
    void setOrigin(int origin) { m_origin = origin; }
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }

    bool matches(const RenderConfig &config) const;

    // The "group" element of the presets file. read() answers whether the
    // group came out complete (name and required tags).
    bool read(const QDomElement &element);
    void write(QXmlStreamWriter &writer) const;

private:
    QString m_name;
    QStringList m_requiredTags;
    int m_origin;
    int m_type;
};
