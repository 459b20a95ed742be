#pragma once

#include "BaseFormObject.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QActionGroup;

// One group of create-form actions per object type that a form exports. Owns the groups.
class ObjectActionGroup : public QObject
{
    Q_OBJECT

public:
    explicit ObjectActionGroup(QObject *parent = nullptr);
    ~ObjectActionGroup() override;

    // Takes ownership. A second group for a type merges its actions into the first.
    void addGroup(const QString &objectType, QActionGroup *group);
    QActionGroup *group(const QString &objectType) const;
    QMap<QString, QActionGroup *> groups() const { return m_groups; }
    // Enables the groups of the given types for the objects; every other group is disabled.
    void setFormObjects(const QStringList &objectTypes, const SharedFormObjectsList &objects);

private:
    QMap<QString, QActionGroup *> m_groups;
};
