#pragma once

#include <QString>

class QObject;

// A process-wide table where an optional module offers objects to the
// viewers by name. Used from the GUI thread only.
void registerNamedObject(const QString &name, QObject *object);
// Null when nothing is registered under the name.
QObject *findNamedObject(const QString &name);
