#pragma once

#include <QObject>
#include <QSharedPointer>

// A colour map of mesh values; announces palette changes.
class MeshMap : public QObject
{
    Q_OBJECT

signals:
    void paletteChanged();
};
