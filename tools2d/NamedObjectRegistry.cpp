/*
 * Maps names to object pointers it does not own; registering a name again replaces the earlier
 * entry.
 */
#include "NamedObjectRegistry.h"

#include <QHash>
#include <QObject>

namespace {

QHash<QString, QObject *> &registry()
{
    static QHash<QString, QObject *> s_registry;
    return s_registry;
}

} // namespace

void registerNamedObject(const QString &name, QObject *object)
{
    registry().insert(name, object);
}

QObject *findNamedObject(const QString &name)
{
    return registry().value(name, nullptr);
}
