// A fixed list of render devices in place of the library's.
#pragma once

#include "RenderDeviceList.h"

#include <Halvex.h>

#include <QString>
#include <QVector>

struct FakeRenderDevice
{
    int type;
    QString name;
    QString id;
    double performance;
    // Defaulted so that a test's device list may leave it out.
    quint64 memory = 0;
};

// A device's number is its index in the public vector, which is read at each call: a test may
// append devices after handing the list over.
class FakeRenderDevices : public RenderDeviceList
{
public:
    QVector<FakeRenderDevice> devices;

    int count() const override { return devices.size(); }
    int type(int device) const override { return valid(device) ? devices[device].type : 0; }
    QString name(int device) const override { return valid(device) ? devices[device].name : QString(); }
    QString id(int device) const override { return valid(device) ? devices[device].id : QString(); }
    double performance(int device) const override { return valid(device) ? devices[device].performance : 0.0; }
    quint64 memory(int device) const override { return valid(device) ? devices[device].memory : 0u; }

private:
    // Guards both ends, so -1 or an index past the end yields zero or an empty string.
    bool valid(int device) const { return device >= 0 && device < devices.size(); }
};
