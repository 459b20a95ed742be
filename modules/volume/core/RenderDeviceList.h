#pragma once

#include <QString>

// The render devices as the ray-tracing library lists them: index 0 the CPU,
// then the CUDA and the OpenCL devices. Tests put a fixed list in its place.
class RenderDeviceList
{
public:
    virtual ~RenderDeviceList();

    virtual int count() const;
    // HXDeviceCPU, HXDeviceCUDA, HXDeviceOpenCL; 0 for an index that names no device.
    virtual int type(int device) const;
    // The driver's texts, unescaped; empty for an index that names no device.
    virtual QString name(int device) const;
    virtual QString id(int device) const;
    virtual double performance(int device) const;
    // The device's whole memory in bytes; 0 for the CPU and an index that
    // names no device.
    virtual quint64 memory(int device) const;
};
